#include "joins/abjoin.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/tile_kernel.h"
#include "precision/local_frames.h"

// The rows of an AB-join's tiles are the windows of the first series, whose
// profile the join computes, so a tile keeps row bests only; but when the
// second series is short, its windows become the rows and the tile keeps
// column bests instead, since a row of a few hundred columns spends more on
// starting its diagonal and its steps than a column best costs. The work is
// cut along the longer of the two series into one block per thread: a short
// series against a long one splits the long one's windows, so every thread
// sweeps its own stretch of it once per band instead of all of it; a block
// is folded in strips of columns (tile_kernel.h), so that a band meets each
// strip's column values and dot products in cache. When z-normalized, the
// pairs of the windows too flat for the recurrence in their series' frame
// follow in frames of their own (local_frames.h), into the same partial
// bests.
namespace stomp {
namespace {

template <bool Normalize>
constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

// Below this many windows in the second series, its windows are the rows.
constexpr std::size_t short_row_windows = 1024;

// Block k of t of a join of l_series row windows against l_other column windows: the
// longer side is cut into t blocks.
tile_shape ab_block(std::size_t l_series, std::size_t l_other, std::size_t m, std::size_t t,
                    std::size_t k) {
    const auto cut = [&](std::size_t length, std::size_t i) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(i) * length / t);
    };
    tile_shape s;
    s.m = m;
    if (l_series >= l_other) {
        s.r0 = cut(l_series, k), s.r1 = cut(l_series, k + 1), s.c0 = 0, s.c1 = l_other;
    } else {
        s.r0 = 0, s.r1 = l_series, s.c0 = cut(l_other, k), s.c1 = cut(l_other, k + 1);
    }
    return s;
}

// The local frames of both series of an AB-join and the room their
// correction tiles need, for `threads` threads.
struct ab_join_frames {
    frame_workspace workspace;
    frame_segment series, other;
    std::size_t m;

    ab_join_frames(const double *T1, const prepared_series<true> &series_, const double *T2,
                   const prepared_series<true> &other_, std::size_t m_, std::size_t threads)
        : series{T1, &series_, &workspace.row_frames, 0},
          other{T2, &other_, &workspace.column_frames, 0},
          m(m_) {
        if (series_.local_runs.empty() && other_.local_runs.empty()) return;
        workspace.threads.resize(threads);
        find_local_frames(T1, m, series_, workspace.row_frames, workspace);
        find_local_frames(T2, m, other_, workspace.column_frames, workspace);
    }

    std::size_t pairs() const { return local_frame_pairs<false>(series, other, 0); }

    template <bool Indices>
    bool fold(const std::vector<tile_bests> &bests, band_hook hook) {
        return fold_local_frames<tile_bests_kept::rows, Indices, false>(
            series, other, 0, m, bests.data(), bests.size(), workspace, hook);
    }
};

// Folds block `s` in strips of columns, with the scratch of one strip.
template <bool Normalize, tile_bests_kept Kept, bool Indices>
void fold_in_strips(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests,
                    const tile_shape &s, band_hook hook) {
    if (s.r0 >= s.r1 || s.c0 >= s.c1) return;
    const std::size_t width = strip_columns(s.m);
    tile_shape strip = s;
    strip.c1 = std::min(s.c1, s.c0 + width);
    const std::unique_ptr<double[]> scratch = tile_scratch(strip);
    for (; strip.c0 < s.c1; strip.c0 = strip.c1, strip.c1 = std::min(s.c1, strip.c1 + width))
        if (!fold_tile<Normalize, Kept, Indices, false>(rows, columns, bests, strip, scratch.get(),
                                                        hook))
            return;
}

template <bool Normalize, bool Indices>
std::vector<partial_bests> fold_ab_blocks(const double *T1,
                                          const prepared_series<Normalize> &series,
                                          const double *T2, const prepared_series<Normalize> &other,
                                          std::size_t m, join_progress *progress) {
    const std::size_t l_series = series.windows(), l_other = other.windows();
    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<partial_bests> partials(t);
    for (partial_bests &p : partials)
        p = {std::vector<double>(l_series, sentinel<Normalize>),
             std::vector<std::int64_t>(Indices ? l_series : 0, -1)};
    std::optional<ab_join_frames> frames;
    if constexpr (Normalize) frames.emplace(T1, series, T2, other, m, t);
    if (progress != nullptr) progress->start(l_series * l_other + (frames ? frames->pairs() : 0));
    region_errors errors(t);
    const bool transposed = l_other < short_row_windows && l_other < l_series;
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            double *value = partials[k].value.data();
            std::int64_t *index = Indices ? partials[k].index.data() : nullptr;
            if (transposed) {
                // Rows: every window of other; columns: block k of the series' windows.
                fold_in_strips<Normalize, tile_bests_kept::columns, Indices>(
                    other.segment(), series.segment(), {nullptr, nullptr, value, index},
                    ab_block(l_other, l_series, m, t, k), hook);
            } else {
                fold_in_strips<Normalize, tile_bests_kept::rows, Indices>(
                    series.segment(), other.segment(), {value, index},
                    ab_block(l_series, l_other, m, t, k), hook);
            }
        });
    }
    errors.rethrow_first();
    if (frames) {
        std::vector<tile_bests> bests(t);
        for (std::size_t k = 0; k < t; ++k)
            bests[k] = {partials[k].value.data(), Indices ? partials[k].index.data() : nullptr};
        frames->fold<Indices>(bests, hook);
    }
    if (progress != nullptr) progress->finish();
    for (std::size_t k = 1; k < t; ++k) merge_bests<Normalize>(partials[0], partials[k]);
    return partials;
}

}  // namespace

template <bool Normalize>
void abjoin(const double *T1, const double *T2, double *out, std::size_t n_series,
            std::size_t n_other, std::size_t m) {
    const join_centres c = ab_join_centres<Normalize>(T1, n_series, T2, n_other);
    prepared_series<Normalize> series, other;
    prepare_series(T1, n_series, m, c.A, series);
    prepare_series(T2, n_other, m, c.B, other);
    share_rounding_residuals(T1, series, T2, other);
    const auto partials = fold_ab_blocks<Normalize, false>(T1, series, T2, other, m, nullptr);
    finish_abjoin_profile(partials[0].value.data(), out, series, other, m);
}

template <bool Normalize>
void indexed_abjoin(const double *T1, const double *T2, std::size_t n_series, std::size_t n_other,
                    std::size_t m, const flat_rule &series_flat, const flat_rule &other_flat,
                    join_progress *progress, indexed_profile &profile) {
    const join_centres c = ab_join_centres<Normalize>(T1, n_series, T2, n_other);
    prepared_series<Normalize> series, other;
    prepare_series(T1, n_series, m, c.A, series, series_flat);
    prepare_series(T2, n_other, m, c.B, other, other_flat);
    share_rounding_residuals(T1, series, T2, other);
    const auto partials = fold_ab_blocks<Normalize, true>(T1, series, T2, other, m, progress);
    finish_indexed_abjoin(partials[0], series, T1, T2, n_other, 0, m, profile, other);
}

template <bool Normalize>
void abjoin_rows(const double *T1, const double *T2, const double *mean_series,
                 const double *inv_std_series, const double *mean_other,
                 const double *inv_std_other, double *P, std::size_t n_series, std::size_t m,
                 std::size_t row_begin, std::size_t row_end) {
    if (row_begin >= row_end) return;
    tile_shape s;
    s.m = m;
    s.r0 = row_begin;
    s.r1 = row_end;
    s.c0 = 0;
    s.c1 = n_series - m + 1;
    const std::unique_ptr<double[]> scratch = tile_scratch(s);
    const std::size_t l_series = n_series - m + 1,
                      l_other = row_end + 0;  // rows read up to row_end - 1
    std::vector<double> df_series, dg_series, df_other, dg_other;
    if constexpr (Normalize) {
        df_series.resize(l_series), dg_series.resize(l_series), df_other.resize(l_other),
            dg_other.resize(l_other);
        window_steps(T1, mean_series, 0, l_series, m, df_series.data(), dg_series.data());
        window_steps(T2, mean_other, 0, l_other, m, df_other.data(), dg_other.data());
    }
    fold_tile<Normalize, tile_bests_kept::columns, false, false>(
        {T2, mean_other, inv_std_other, df_other.data(), dg_other.data()},
        {T1, mean_series, inv_std_series, df_series.data(), dg_series.data()},
        {nullptr, nullptr, P, nullptr}, s, scratch.get());
}

template KORVANE_API void abjoin<true>(const double *, const double *, double *, std::size_t,
                                       std::size_t, std::size_t);
template KORVANE_API void abjoin<false>(const double *, const double *, double *, std::size_t,
                                        std::size_t, std::size_t);
template KORVANE_API void abjoin_rows<true>(const double *, const double *, const double *,
                                            const double *, const double *, const double *,
                                            double *, std::size_t, std::size_t, std::size_t,
                                            std::size_t);
template void abjoin_rows<false>(const double *, const double *, const double *, const double *,
                                 const double *, const double *, double *, std::size_t, std::size_t,
                                 std::size_t, std::size_t);
template void indexed_abjoin<true>(const double *, const double *, std::size_t, std::size_t,
                                   std::size_t, const flat_rule &, const flat_rule &,
                                   join_progress *, indexed_profile &);
template void indexed_abjoin<false>(const double *, const double *, std::size_t, std::size_t,
                                    std::size_t, const flat_rule &, const flat_rule &,
                                    join_progress *, indexed_profile &);

}  // namespace stomp
