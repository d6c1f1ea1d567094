/*
 * Computes one rectangle of a join from two slices of values, holding no state between calls. Both
 * slices are prepared with the caller's centres and far limits, the tile kernel folds their pairs
 * into running best scores, and z-normalized pairs with a window too flat for that pass are then
 * folded into the same bests. Only at the end do the finishing calls turn those scores into
 * distances, so both folds must come before them.
 */
#include "joins/join_tile.h"

#include <limits>
#include <vector>

#include "kernel/profile_rules.h"
#include "kernel/tile_kernel.h"
#include "precision/local_frames.h"

// A tile finds the windows too flat for the recurrence in its own slices, by
// the rule of the whole joins, and computes their pairs in local frames
// (local_frames.h), so that it gives what the whole join gives up to rounding.
namespace stomp {

template <bool Normalize>
void join_tile(const double *rows, std::size_t rows_n, std::int64_t row_start,
               const double *columns, std::size_t columns_n, std::int64_t column_start,
               std::size_t m, bool self_join, double row_centre, double column_centre,
               double row_far_limit, double column_far_limit, const flat_rule &row_flat,
               const flat_rule &column_flat, indexed_profile &row_result,
               indexed_profile &column_result) {
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    prepared_series<Normalize> A, B;
    prepare_series(rows, rows_n, m, row_centre, row_far_limit, A, row_flat);
    prepare_series(columns, columns_n, m, column_centre, column_far_limit, B, column_flat);
    share_rounding_residuals(rows, A, columns, B);
    // A slice of n values holds n - m + 1 windows: 1000 values with m = 100 give 901, so the next
    // tile starts 901 positions on and shares 99 values with this one.
    const std::size_t l_A = A.windows(), l_B = B.windows();

    tile_shape s;
    s.m = m;
    s.r0 = 0, s.r1 = l_A, s.c0 = 0, s.c1 = l_B;
    s.row_origin = row_start;
    s.column_origin = column_start;
    partial_bests row_bests{std::vector<double>(l_A, sentinel), std::vector<std::int64_t>(l_A, -1)};
    // Stays empty unless this is a self-join; column_result is then left as the caller passed it.
    partial_bests column_bests;
    const std::unique_ptr<double[]> scratch = tile_scratch(s);
    // The shift is signed. With row_start 100, column_start 90 and an exclusion zone of 4 it is
    // 15, so row 0 begins at local column 15, global 105; with column_start 200 it is -95 and row
    // 0 may take every column.
    if (self_join) {
        // Row r (global row_start + r) compares columns from global
        // row_start + r + e + 1 on, which is local r + band_shift.
        s.band_shift = static_cast<std::ptrdiff_t>(row_start - column_start) +
                       static_cast<std::ptrdiff_t>(exclusion_zone(m) + 1);
        column_bests = {std::vector<double>(l_B, sentinel), std::vector<std::int64_t>(l_B, -1)};
        fold_tile<Normalize, tile_bests_kept::rows_and_columns, true, true>(
            A.segment(), B.segment(),
            {row_bests.value.data(), row_bests.index.data(), column_bests.value.data(),
             column_bests.index.data()},
            s, scratch.get());
    } else {
        fold_tile<Normalize, tile_bests_kept::rows, true, false>(
            A.segment(), B.segment(), {row_bests.value.data(), row_bests.index.data()}, s,
            scratch.get());
    }

    if constexpr (Normalize) {
        // One flat window on either side is enough to keep a pair out of the recurrence, so both
        // sides are checked.
        if (!A.local_runs.empty() || !B.local_runs.empty()) {
            frame_workspace workspace;
            workspace.threads.resize(1);
            find_local_frames(rows, m, A, workspace.row_frames, workspace);
            find_local_frames(columns, m, B, workspace.column_frames, workspace);
            // These segments point into the workspace and the prepared series, which must outlive
            // the fold.
            const frame_segment row_side{rows, &A, &workspace.row_frames, row_start};
            const frame_segment column_side{columns, &B, &workspace.column_frames, column_start};
            if (self_join) {
                // Points at the arrays the main pass has filled, so a framed pair must beat the
                // bests already found there.
                const tile_bests bests{row_bests.value.data(), row_bests.index.data(),
                                       column_bests.value.data(), column_bests.index.data()};
                fold_local_frames<tile_bests_kept::rows_and_columns, true, true>(
                    row_side, column_side, s.band_shift, m, &bests, 1, workspace);
            } else {
                const tile_bests bests{row_bests.value.data(), row_bests.index.data()};
                fold_local_frames<tile_bests_kept::rows, true, false>(row_side, column_side, 0, m,
                                                                      &bests, 1, workspace);
            }
        }
    }
    // The partners the band allowed: rows to the right beyond the exclusion
    // zone, columns to the left.
    const auto zone = static_cast<std::int64_t>(exclusion_zone(m)) + 1;
    const partner_offsets row_partners =
        self_join ? partner_offsets{zone, std::numeric_limits<std::int64_t>::max()}
                  : partner_offsets{};
    // The roles are swapped here: columns are the windows being finished and rows supply the
    // partners. With a zone of 4, column 105 may name row 100 or earlier.
    if (self_join)
        finish_indexed_abjoin(column_bests, B, columns, rows, rows_n, row_start, m, column_result,
                              A, column_start, {std::numeric_limits<std::int64_t>::min(), -zone});
    finish_indexed_abjoin(row_bests, A, rows, columns, columns_n, column_start, m, row_result, B,
                          row_start, row_partners);
}

// The header only declares the template, so callers link against these two instantiations.
template void join_tile<true>(const double *, std::size_t, std::int64_t, const double *,
                              std::size_t, std::int64_t, std::size_t, bool, double, double, double,
                              double, const flat_rule &, const flat_rule &, indexed_profile &,
                              indexed_profile &);
template void join_tile<false>(const double *, std::size_t, std::int64_t, const double *,
                               std::size_t, std::int64_t, std::size_t, bool, double, double, double,
                               double, const flat_rule &, const flat_rule &, indexed_profile &,
                               indexed_profile &);

}  // namespace stomp
