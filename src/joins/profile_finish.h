#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "precision/far_pairs.h"
#include "precision/prepared_series.h"

// The last step of every join: partial profiles (one per block of work) are
// merged, and the best pair values become distances.
namespace stomp {

// Best pair values of some windows with, optionally, their partners.
struct partial_bests {
    std::vector<double> value;
    std::vector<std::int64_t> index;  // empty when partners are not kept
};

// Keeps in `into` the better of each of its entries and the entry of `from`;
// a tie keeps `into`'s entry.
template <bool Normalize>
void merge_bests(partial_bests &into, const partial_bests &from);

// The same into arrays of the caller's: `value` has an entry for every entry
// of `from`, and `index` too unless it is null (partners not kept).
template <bool Normalize>
void merge_bests(double *value, std::int64_t *index, const partial_bests &from);

// Distances of a self-join profile from its best pair values (l entries, after
// every pair has been folded in); best and out may be the same array.
//  - a window with a non-finite value: +inf;
//  - a window with no partner outside the exclusion zone at all: the distance
//    of zero correlation sqrt(2m) when z-normalized, +inf when raw;
//  - a flat window (z-normalized) or a window whose every candidate was
//    excluded: +inf;
//  - any other window: the distance of its best pair value.
template <bool Normalize>
void finish_selfjoin_profile(const double *best, double *out,
                             const prepared_series<Normalize> &series, std::size_t m);

// Distances of an AB-join profile of `series` against `other`: +inf for an
// excluded window of the first series and for one that no window of the
// other could be compared with.
template <bool Normalize>
void finish_abjoin_profile(const double *best, double *out,
                           const prepared_series<Normalize> &series,
                           const prepared_series<Normalize> &other, std::size_t m);

// A profile with partners: distances, and the partner of each (-1 exactly
// where the distance is +inf or the window is partnerless).
struct indexed_profile {
    std::vector<double> distance;
    std::vector<std::int64_t> index;
};

// A self-join profile of T (the caller's values, or the working copy: a
// constant shift changes no distance; partner j is the window at
// T + (j - origin)) with its left and right profiles, from
// the bests of the columns (left partners) and of the rows (right partners);
// the rules of finish_selfjoin_profile, every reported distance recomputed
// directly from its pair (pair_distance), and the profile is the nearer side.
template <bool Normalize>
void finish_indexed_selfjoin(const partial_bests &left_bests, const partial_bests &right_bests,
                             const prepared_series<Normalize> &series, const double *T,
                             std::int64_t origin, std::size_t m, indexed_profile &profile,
                             indexed_profile &left, indexed_profile &right);

// The same, the bests' arrays becoming the left and right profiles' (no
// second copy of either side).
template <bool Normalize>
void finish_indexed_selfjoin(partial_bests &&left_bests, partial_bests &&right_bests,
                             const prepared_series<Normalize> &series, const double *T,
                             std::int64_t origin, std::size_t m, indexed_profile &profile,
                             indexed_profile &left, indexed_profile &right);

// Entries from .. to - 1 of one side of a self-join profile (left from the
// columns' bests, right from the rows'), by the rules of
// finish_indexed_selfjoin; `side` already has an entry for every window.
// `offsets` are that side's partners (left_partners or right_partners);
// windows before first_held are nobody's partner.
template <bool Normalize>
void finish_selfjoin_side(const partial_bests &bests, const prepared_series<Normalize> &series,
                          const double *T, std::int64_t origin, std::size_t m, std::size_t from,
                          std::size_t to, indexed_profile &side, const partner_offsets &offsets,
                          std::size_t first_held = 0);

// The offsets of a self-join window's partners to its left, and to its right.
partner_offsets left_partners(std::size_t m);
partner_offsets right_partners(std::size_t m);

// An AB-join profile with partners, from the bests of the windows of T1
// (prepared into `series`, window 0 at global position row_origin) against
// those of T2 (n_B values, prepared into `other`), distances recomputed from
// the pairs; partner j is the window at T2 + (j - origin). `offsets` are the
// partners the bests were allowed (all, unless the pairs come from a band of
// a self-join).
template <bool Normalize>
void finish_indexed_abjoin(const partial_bests &bests, const prepared_series<Normalize> &series,
                           const double *T1, const double *T2, std::size_t n_B, std::int64_t origin,
                           std::size_t m, indexed_profile &profile,
                           const prepared_series<Normalize> &other, std::int64_t row_origin = 0,
                           const partner_offsets &offsets = {});

}  // namespace stomp
