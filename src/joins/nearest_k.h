#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "joins/profile_finish.h"
#include "kernel/join_progress.h"
#include "precision/prepared_series.h"

// The k nearest neighbours of every window: a self-join (outside the
// exclusion zone) or an AB-join, z-normalized or raw, by the rules of the
// single-neighbour joins (profile_finish.h), with the distances of the pairs
// found recomputed directly (pair_distance.h).
//
// The main pass goes row by row, following the running products down the
// diagonals (STOMP) in a buffer indexed by the diagonal, a vector of columns
// per step (nearest_k_rows.h, compiled once per instruction set); a pair
// value enters a window's list only when it beats the list's k-th entry,
// which after the first rows is rare, so a pair costs about what it costs
// the single-neighbour kernel. In a self-join every pair
// is met once and enters the lists of both its windows. Each thread keeps
// lists of its own, merged at the end. When z-normalized, the windows too
// flat for the recurrence in the series' frame (window_use::local_frame) are
// compared with every other window directly instead.
namespace stomp {

// l windows times k entries, row-major, nearest first; +inf and -1 where a
// window has fewer than k candidates. A self-join also gives the left and
// right profiles of the single nearest neighbour, as the single-neighbour
// self-join does (empty in an AB-join).
struct nearest_k_profile {
    std::size_t k = 0;
    std::vector<double> distance;
    std::vector<std::int64_t> index;
    indexed_profile left, right;
};

template <bool Normalize>
void nearest_k_selfjoin(const double *T, std::size_t n, std::size_t m, std::size_t k,
                        const flat_rule &flat, join_progress *progress, nearest_k_profile &out);

template <bool Normalize>
void nearest_k_abjoin(const double *T1, std::size_t n_A, const double *T2, std::size_t n_B,
                      std::size_t m, std::size_t k, const flat_rule &flat_A,
                      const flat_rule &flat_B, join_progress *progress, nearest_k_profile &out);

}  // namespace stomp
