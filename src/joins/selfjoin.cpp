#include "joins/selfjoin.h"

#include <omp.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "precision/local_frames.h"
#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/row_blocks.h"
#include "kernel/tile_kernel.h"

// The rows of the triangle are cut into one block per thread the runtime
// offers, each of about the same number of pairs; a block is one banded tile
// (its rows against every column to their right beyond the exclusion zone).
// Every block folds into partial bests of its own, so the region needs no
// synchronisation. When z-normalized, the pairs of windows too flat for the
// recurrence in the series' frame follow in their own frames (local_frames.h),
// into the same partial bests; the calling thread merges them afterwards and
// only then writes out.
namespace stomp {
namespace {

template <bool Normalize>
constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

// The banded tile of rows r0 .. r1 - 1 of a self-join of l windows.
tile_shape triangle_rows(std::size_t l, std::size_t m, std::size_t r0, std::size_t r1) {
    const std::size_t e = exclusion_zone(m);
    tile_shape s;
    s.m = m;
    s.r0 = r0;
    s.r1 = r1;
    s.c0 = r0 + e + 1;
    s.c1 = l;
    s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
    return s;
}

// The local frames of a self-join's series, in `workspace`, which gets room
// for `threads` threads.
struct self_join_frames {
    frame_side side;
    std::ptrdiff_t band;
    std::size_t m;
    frame_workspace &workspace;

    self_join_frames(const double *T, std::size_t m_, const prepared_series<true> &series,
                     std::size_t threads, frame_workspace &workspace_)
        : side{T, &series, &workspace_.row_frames, 0},
          band(static_cast<std::ptrdiff_t>(exclusion_zone(m_) + 1)),
          m(m_),
          workspace(workspace_) {
        workspace.row_frames.clear();
        if (series.local_runs.empty()) return;
        if (workspace.threads.size() < threads) workspace.threads.resize(threads);
        find_local_frames(T, m, series, workspace.row_frames, workspace);
    }

    std::size_t pairs() const { return local_frame_pairs<true>(side, side, band); }

    // Folds the pairs of the frames into one set of bests per thread: the
    // rows' bests are the right partners, the columns' the left ones.
    template <bool Indices>
    bool fold(const tile_bests *bests, std::size_t threads, band_hook hook = {}) {
        return fold_local_frames<tile_bests_kept::rows_and_columns, Indices, true>(
            side, side, band, m, bests, threads, workspace, hook);
    }
};

}  // namespace

template <bool Normalize>
void selfjoin_rows(const double *T, const double *stats1, const double *stats2, double *P,
                   std::size_t n, std::size_t m, std::size_t e, std::size_t r0,
                   std::size_t r1) {
    const std::size_t l = n - m + 1;
    if (r0 >= r1 || r0 + e + 1 >= l) return;
    tile_shape s = triangle_rows(l, m, r0, r1);
    s.c0 = r0 + e + 1;
    s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
    std::vector<double> scratch(tile_scratch_size(s));
    std::vector<double> df, dg;
    if constexpr (Normalize) {
        df.resize(l);
        dg.resize(l);
        window_steps(T, stats1, 0, l, m, df.data(), dg.data());
    }
    const tile_side side{T, stats1, stats2, df.data(), dg.data()};
    fold_tile<Normalize, tile_bests_kept::rows_and_columns, false, true>(
        side, side, {P, nullptr, P, nullptr}, s, scratch.data());
}

template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m) {
    const std::size_t l = n - m + 1;
    const std::size_t W = row_count(l, exclusion_zone(m));

    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_center(T, n), series);
    const tile_side side = series.side();

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<double> partial(t * l, sentinel<Normalize>);
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            selfjoin_rows<Normalize>(side.values, side.stats1, side.stats2,
                                     partial.data() + k * l, n, m, exclusion_zone(m),
                                     row_block_start(W, t, k), row_block_start(W, t, k + 1));
        });
    }
    errors.rethrow_first();
    if constexpr (Normalize) {
        std::vector<tile_bests> bests(t);
        for (std::size_t k = 0; k < t; ++k) {
            double *P = partial.data() + k * l;
            bests[k] = {P, nullptr, P, nullptr};
        }
        frame_workspace workspace;
        self_join_frames(T, m, series, t, workspace).fold<false>(bests.data(), t);
    }

    partial_bests merged{std::vector<double>(partial.begin(), partial.begin() + l), {}};
    for (std::size_t k = 1; k < t; ++k) {
        const partial_bests block{
            std::vector<double>(partial.begin() + k * l, partial.begin() + (k + 1) * l), {}};
        merge_bests<Normalize>(merged, block);
    }
    finish_selfjoin_profile(merged.value.data(), out, series, m);
}

void fold_self_join_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                           double *P, frame_workspace &workspace) {
    if (series.local_runs.empty()) return;
    const tile_bests bests{P, nullptr, P, nullptr};
    self_join_frames(T, m, series, 1, workspace).fold<false>(&bests, 1);
}

template <bool Normalize>
void fold_indexed_selfjoin(const double *T, const prepared_series<Normalize> &series,
                           std::size_t m, join_progress *progress, partial_bests &left,
                           partial_bests &right) {
    const std::size_t l = series.windows();
    const std::size_t W = row_count(l, exclusion_zone(m));
    const tile_side side = series.side();

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    const partial_bests none{std::vector<double>(l, sentinel<Normalize>),
                             std::vector<std::int64_t>(l, -1)};
    std::vector<partial_bests> lefts(t, none), rights(t, none);
    frame_workspace workspace;
    std::optional<self_join_frames> frames;
    if constexpr (Normalize) frames.emplace(T, m, series, t, workspace);
    if (progress != nullptr) {
        std::size_t total = frames ? frames->pairs() : 0;
        for (std::size_t k = 0; k < t; ++k)
            total += tile_pairs(triangle_rows(l, m, row_block_start(W, t, k),
                                              row_block_start(W, t, k + 1)),
                                true);
        progress->start(total);
    }
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            const tile_shape s =
                triangle_rows(l, m, row_block_start(W, t, k), row_block_start(W, t, k + 1));
            if (s.r0 >= s.r1 || s.c0 >= s.c1) return;
            std::vector<double> scratch(tile_scratch_size(s));
            const tile_bests bests{rights[k].value.data(), rights[k].index.data(),
                                   lefts[k].value.data(), lefts[k].index.data()};
            fold_tile<Normalize, tile_bests_kept::rows_and_columns, true, true>(
                side, side, bests, s, scratch.data(),
                progress != nullptr ? progress->hook() : band_hook{});
        });
    }
    errors.rethrow_first();
    if (frames) {
        std::vector<tile_bests> bests(t);
        for (std::size_t k = 0; k < t; ++k)
            bests[k] = {rights[k].value.data(), rights[k].index.data(), lefts[k].value.data(),
                        lefts[k].index.data()};
        frames->fold<true>(bests.data(), t, progress != nullptr ? progress->hook() : band_hook{});
    }
    if (progress != nullptr) progress->finish();

    for (std::size_t k = 1; k < t; ++k) {
        merge_bests<Normalize>(lefts[0], lefts[k]);
        merge_bests<Normalize>(rights[0], rights[k]);
    }
    left = std::move(lefts[0]);
    right = std::move(rights[0]);
}

template <bool Normalize>
void indexed_selfjoin(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      join_progress *progress, indexed_profile &profile,
                      indexed_profile &left, indexed_profile &right) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_center(T, n), series, flat);
    partial_bests left_bests, right_bests;
    fold_indexed_selfjoin(T, series, m, progress, left_bests, right_bests);
    finish_indexed_selfjoin(left_bests, right_bests, series, T, 0, m, profile, left, right);
}

template KORVANE_API void selfjoin<true>(const double *, double *, std::size_t, std::size_t);
template KORVANE_API void selfjoin<false>(const double *, double *, std::size_t, std::size_t);
template KORVANE_API void selfjoin_rows<true>(const double *, const double *, const double *,
                                              double *, std::size_t, std::size_t, std::size_t,
                                              std::size_t, std::size_t);
template void selfjoin_rows<false>(const double *, const double *, const double *, double *,
                                   std::size_t, std::size_t, std::size_t, std::size_t,
                                   std::size_t);
template void fold_indexed_selfjoin<true>(const double *, const prepared_series<true> &,
                                          std::size_t, join_progress *, partial_bests &,
                                          partial_bests &);
template void fold_indexed_selfjoin<false>(const double *, const prepared_series<false> &,
                                           std::size_t, join_progress *, partial_bests &,
                                           partial_bests &);
template void indexed_selfjoin<true>(const double *, std::size_t, std::size_t, const flat_rule &,
                                     join_progress *, indexed_profile &, indexed_profile &,
                                     indexed_profile &);
template void indexed_selfjoin<false>(const double *, std::size_t, std::size_t,
                                      const flat_rule &, join_progress *, indexed_profile &,
                                      indexed_profile &, indexed_profile &);

}  // namespace stomp
