#pragma once

#include <cstddef>

#include "stomp/prepared_series.h"

namespace stomp {

// Turns the best pair values of a self-join profile (l entries, after every
// row has been folded in) into distances; best and out may be the same array.
//  - a window with a non-finite value: +inf;
//  - a window with no partner outside the exclusion zone at all: the distance
//    of zero correlation sqrt(2m) when z-normalized, +inf when raw;
//  - a flat window (z-normalized) or a window whose every candidate was
//    excluded: +inf;
//  - any other window: the distance of its best pair value.
template <bool Normalize>
void finish_selfjoin_profile(const double *best, double *out,
                             const prepared_series<Normalize> &series, std::size_t m);

}  // namespace stomp
