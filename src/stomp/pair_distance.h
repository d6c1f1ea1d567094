#pragma once

#include <cstddef>

// The distance of one pair of windows, computed directly from the caller's
// values: what a join reports for the pair it found. The recurrence that
// finds the pairs carries rounding from every step before it; recomputing the
// winners directly gives each reported distance the accuracy of one window's
// own arithmetic, which matters most for near-zero distances, where an error
// of 1e-12 in a correlation is already 1e-5 in the distance.
namespace stomp {

// z-normalized: sqrt(m sum_k (u_k - v_k)^2) with u = (x - mean x) / |x - mean x|,
// which equals sqrt(2m (1 - Pearson correlation)) without its cancellation;
// raw: sqrt(sum_k (x_k - y_k)^2). Both windows finite and, z-normalized, not
// flat.
template <bool Normalize>
double pair_distance(const double *x, const double *y, std::size_t m);

}  // namespace stomp
