#pragma once

#include <cstddef>
#include <vector>

#include "export.h"
#include "joins/profile_finish.h"
#include "kernel/join_progress.h"
#include "kernel/tile_kernel.h"
#include "precision/local_frames.h"
#include "precision/prepared_series.h"

namespace stomp {

// Matrix profile of T (n values) against itself for windows of m values;
// out receives l = n - m + 1 distances. Normalize: z-normalized Euclidean
// (true) or raw Euclidean (false) distances. Requires 1 <= m <= n. out is the
// fold's working storage too: after an error its content is unspecified.
template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m);

// Folds every pair (j, c), r0 <= j < r1, j + e < c < l, into the profile P:
// P holds scaled correlations (Normalize, larger is better; stats1 = means,
// stats2 = reciprocal standard deviations) or squared distances (!Normalize,
// smaller is better; stats1 = sums of squares, stats2 unread).
template <bool Normalize>
void selfjoin_rows(const double *T, const double *stats1, const double *stats2, double *P,
                   std::size_t n, std::size_t m, std::size_t e, std::size_t r0, std::size_t r1);

// The banded tile of rows r0 .. r1 - 1 of the self-join triangle of l
// windows of m values: each row against every column to its right beyond the
// exclusion zone.
tile_shape triangle_rows(std::size_t l, std::size_t m, std::size_t r0, std::size_t r1);

// Folds a banded block of the triangle (triangle_rows) in strips of columns
// and each strip a slice of rows at a time, each slice continuing the
// diagonals of the one before, in `scratch`, which it sizes to
// slice_scratch_size(block): one dot product per diagonal of a strip and one
// slice's rows. Returns false if the hook stopped it.
template <bool Normalize, bool Indices>
bool fold_in_slices(const tile_segment &side, const tile_bests &bests, const tile_shape &block,
                    std::vector<double> &scratch, band_hook hook = {});
std::size_t slice_scratch_size(const tile_shape &block);

// The one self-join driver: folds every pair of the triangle of T, prepared
// into `series`, in one block of rows per thread, then the windows with frames
// of their own in those, into `bests` (an entry for every window, set to no
// pair here). With partners (Indices), the row bests receive each window's
// best partner to its right and the column bests the one to its left; without,
// row and column bests are one array that receives the best over both sides.
// The first block folds straight into `bests`; every other block needs partial
// bests of its own, merged into `bests` and freed before the return.
// `progress` may be null; a stopped fold throws join_stopped.
template <bool Normalize, bool Indices>
void fold_self_blocks(const double *T, const prepared_series<Normalize> &series, std::size_t m,
                      join_progress *progress, const tile_bests &bests);

// fold_self_blocks with partners, into `left` and `right`.
template <bool Normalize>
void fold_indexed_selfjoin(const double *T, const prepared_series<Normalize> &series, std::size_t m,
                           join_progress *progress, partial_bests &left, partial_bests &right);

// Folds the pairs of the local frames of a z-normalized self-join of T
// (prepared into `series`) into its profile P of bests, on the calling
// thread, in `scratch` (cut to fit its capacity when it holds at least a few
// ten thousand doubles, so that it is not reallocated).
void fold_self_join_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                           double *P, frame_workspace &workspace, std::vector<double> &scratch);

// The self-join profile with partners, and the left and right profiles.
// `progress` may be null; a stopped join throws join_stopped.
template <bool Normalize>
void indexed_selfjoin(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      join_progress *progress, indexed_profile &profile, indexed_profile &left,
                      indexed_profile &right);

extern template KORVANE_API void selfjoin<true>(const double *, double *, std::size_t, std::size_t);
extern template KORVANE_API void selfjoin<false>(const double *, double *, std::size_t,
                                                 std::size_t);
extern template KORVANE_API void selfjoin_rows<true>(const double *, const double *, const double *,
                                                     double *, std::size_t, std::size_t,
                                                     std::size_t, std::size_t, std::size_t);
extern template void selfjoin_rows<false>(const double *, const double *, const double *, double *,
                                          std::size_t, std::size_t, std::size_t, std::size_t,
                                          std::size_t);

}  // namespace stomp
