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

template <bool Normalize, bool Indices>
self_join_bests fold_self_blocks(const double *T, const prepared_series<Normalize> &series,
                                 std::size_t m, join_progress *progress) {
    const std::size_t l = series.windows();
    const std::size_t W = row_count(l, exclusion_zone(m));
    const tile_side side = series.side();

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    const partial_bests none{std::vector<double>(l, sentinel<Normalize>),
                             std::vector<std::int64_t>(Indices ? l : 0, -1)};
    // Without partners one set of bests per block takes the pairs of both
    // sides; with them, the left bests are kept apart from the right ones.
    std::vector<partial_bests> rights(t, none), lefts(Indices ? t : 0, none);
    const auto block_bests = [&](std::size_t k) -> tile_bests {
        partial_bests &left = Indices ? lefts[k] : rights[k];
        return {rights[k].value.data(), Indices ? rights[k].index.data() : nullptr,
                left.value.data(), Indices ? left.index.data() : nullptr};
    };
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
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            const tile_shape s =
                triangle_rows(l, m, row_block_start(W, t, k), row_block_start(W, t, k + 1));
            if (s.r0 >= s.r1 || s.c0 >= s.c1) return;
            std::vector<double> scratch(tile_scratch_size(s));
            fold_tile<Normalize, tile_bests_kept::rows_and_columns, Indices, true>(
                side, side, block_bests(k), s, scratch.data(), hook);
        });
    }
    errors.rethrow_first();
    if (frames) {
        std::vector<tile_bests> bests(t);
        for (std::size_t k = 0; k < t; ++k) bests[k] = block_bests(k);
        frames->fold<Indices>(bests.data(), t, hook);
    }
    if (progress != nullptr) progress->finish();

    for (std::size_t k = 1; k < t; ++k) {
        merge_bests<Normalize>(rights[0], rights[k]);
        if constexpr (Indices) merge_bests<Normalize>(lefts[0], lefts[k]);
    }
    self_join_bests out;
    out.right = std::move(rights[0]);
    if constexpr (Indices) out.left = std::move(lefts[0]);
    return out;
}

template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_center(T, n), series);
    const self_join_bests bests = fold_self_blocks<Normalize, false>(T, series, m, nullptr);
    finish_selfjoin_profile(bests.right.value.data(), out, series, m);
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
    self_join_bests bests = fold_self_blocks<Normalize, true>(T, series, m, progress);
    left = std::move(bests.left);
    right = std::move(bests.right);
}

template <bool Normalize>
void indexed_selfjoin(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      join_progress *progress, indexed_profile &profile,
                      indexed_profile &left, indexed_profile &right) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_center(T, n), series, flat);
    const self_join_bests bests = fold_self_blocks<Normalize, true>(T, series, m, progress);
    finish_indexed_selfjoin(bests.left, bests.right, series, T, 0, m, profile, left, right);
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
