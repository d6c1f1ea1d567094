#pragma once

#include <cstddef>
#include <vector>

// The distance of one pair of windows, computed directly from the caller's
// values: what a join reports for the pair it found. The recurrence that
// finds the pairs carries rounding from every step before it; recomputing the
// winners directly gives each reported distance the accuracy of the two
// windows' own arithmetic, which matters most for near-zero distances, where
// an error of 1e-12 in a correlation is already 1e-5 in the distance.
namespace stomp {

// The shape of every window of a series for pair_distance: its mean as a
// rounded first estimate plus the mean of the differences from it, and the
// reciprocal of the centred norm |x - mean|. A deviation is taken as
// (x - first) - rest: x - first is exact for a near-flat window (its values
// lie within a factor of two of first), so the deviations are right to the
// rounding of the window's own spread whatever its level, where a mean
// rounded to one double would carry the rounding of the level into each.
// Windows with a non-finite value get NaN; they are never reported.
struct window_shapes {
    std::vector<double> first;
    std::vector<double> rest;
    std::vector<double> inv_norm;
};
window_shapes shapes_of(const double *T, std::size_t n, std::size_t m);

// z-normalized: sqrt(m sum_k (u_k - v_k)^2) with u = (x - mean x) / |x - mean x|,
// which equals sqrt(2m (1 - Pearson correlation)) without its cancellation,
// for window i of the series of `a` and window j of the series of `b`;
// raw: sqrt(sum_k (x_k - y_k)^2), the shapes unread.
template <bool Normalize>
double pair_distance(const double *x, const double *y, std::size_t m, const window_shapes &a,
                     std::size_t i, const window_shapes &b, std::size_t j);

// The same for a single pair, the shapes of its two windows computed here.
template <bool Normalize>
double pair_distance(const double *x, const double *y, std::size_t m);

}  // namespace stomp
