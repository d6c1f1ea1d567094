#pragma once

#include <cstddef>

#include "export.h"
#include "kernel/join_progress.h"
#include "precision/local_frames.h"
#include "precision/prepared_series.h"
#include "joins/profile_finish.h"

namespace stomp {

// Matrix profile of T (n values) against itself for windows of m values;
// out receives l = n - m + 1 distances. Normalize: z-normalized Euclidean
// (true) or raw Euclidean (false) distances. Requires 1 <= m <= n.
template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m);

// Folds every pair (j, c), r0 <= j < r1, j + e < c < l, into the profile P:
// P holds scaled correlations (Normalize, larger is better; stats1 = means,
// stats2 = reciprocal standard deviations) or squared distances (!Normalize,
// smaller is better; stats1 = sums of squares, stats2 unread).
template <bool Normalize>
void selfjoin_rows(const double *T, const double *stats1, const double *stats2, double *P,
                   std::size_t n, std::size_t m, std::size_t e, std::size_t r0,
                   std::size_t r1);

// Folds every pair of the self-join triangle of T, prepared into `series`,
// into the bests of its windows: `right` their best partners to the right
// (the rows' bests), `left` those to the left (the columns'), with partners;
// windows with frames of their own are folded in those. `progress` may be
// null; a stopped fold throws join_stopped.
template <bool Normalize>
void fold_indexed_selfjoin(const double *T, const prepared_series<Normalize> &series,
                           std::size_t m, join_progress *progress, partial_bests &left,
                           partial_bests &right);

// Folds the pairs of the local frames of a z-normalized self-join of T
// (prepared into `series`) into its profile P of bests, on the calling
// thread. Allocates nothing once workspace.reserve(1, n, m) has given it room
// for the series.
void fold_self_join_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                           double *P, frame_workspace &workspace);

// The self-join profile with partners, and the left and right profiles.
// `progress` may be null; a stopped join throws join_stopped.
template <bool Normalize>
void indexed_selfjoin(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      join_progress *progress, indexed_profile &profile,
                      indexed_profile &left, indexed_profile &right);

extern template KORVANE_API void selfjoin<true>(const double *, double *, std::size_t,
                                                std::size_t);
extern template KORVANE_API void selfjoin<false>(const double *, double *, std::size_t,
                                                 std::size_t);
extern template KORVANE_API void selfjoin_rows<true>(const double *, const double *,
                                                     const double *, double *, std::size_t,
                                                     std::size_t, std::size_t, std::size_t,
                                                     std::size_t);
extern template void selfjoin_rows<false>(const double *, const double *, const double *,
                                          double *, std::size_t, std::size_t, std::size_t,
                                          std::size_t, std::size_t);

}  // namespace stomp
