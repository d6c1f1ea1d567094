#pragma once

#include <cstddef>
#include <limits>
#include <vector>

// The kernels never see the caller's series directly: they run on a working
// copy in which
//  - a constant `centre` has been subtracted from every value, so that a large
//    offset does not cancel catastrophically in the running dot products
//    (distances do not change when a constant is added to a whole series);
//  - every non-finite value has been replaced by 0, so that a missing sample
//    cannot poison the dot products along the diagonals that pass it;
//  - every far value (one whose distance from the centre exceeds the far
//    limit, see far_limit) has been replaced by 0 as well and kept aside in
//    `far`: a diagonal that steps over a value of 1e12 in unit-scale data adds
//    and later removes products of that size, and what rounding leaves of
//    them swamps the other windows' dot products. The joins compute the pairs
//    of the windows that hold a far value directly (far_pairs.h).
// The windows that contained a non-finite value are recorded in
// `window_has_nonfinite` (one flag per window); the joins exclude them.
namespace stomp {

// A value of the caller's series kept out of the working copy.
struct far_value {
    std::size_t position;
    double value;  // the caller's value
};

struct working_series {
    std::vector<double> values;
    std::vector<unsigned char> window_has_nonfinite;
    // The far values in increasing position, and the centre they are taken from.
    std::vector<far_value> far;
    double centre = 0.0;
    // Empty, or for every value what rounding left out of values[i],
    // (T[i] - centre) - values[i] exactly (0 for far and non-finite values),
    // so that the direct pairs see a near-flat window's own spread unrounded
    // (keep_rounding_residuals).
    std::vector<double> residual;
};

// The median of the finite values of T (0 when there are none; of a sample of
// at most 4096 of them, spread over a long series): the centre of a working
// copy. Unlike the mean, values far from the rest cannot move it away from
// the data.
double median_of_finite(const double *T, std::size_t n);

// The median of the finite values of two series taken together.
double median_of_finite(const double *T1, std::size_t n1, const double *T2, std::size_t n2);

// The limit beyond which a value of T counts as far from `centre`:
// far_ratio times the upper quartile of the distances from the centre of the
// finite values that differ from it (sampled as for the centre); +inf when
// there are none. A join takes it once for the whole of each series, as it
// takes the centres, so that every part of the join keeps the same values
// aside.
double far_limit(const double *T, std::size_t n, double centre);

// A limit that keeps aside exactly the values of T that far_limit's does, for
// a join that applies it to T alone: far_limit itself, or, when every value of
// T is sampled and none is far, the largest distance from the centre, found
// without the selection that dominates a short series' preparation.
double own_far_limit(const double *T, std::size_t n, double centre);

// Builds the working copy of T for windows of m values (1 <= m <= n) into w,
// without rounding residuals, reusing the capacity of its arrays: it allocates
// nothing when they already have room for n values and l flags (and T holds no
// far value). Values farther than `limit` from the centre are far.
void fill_working_series(const double *T, std::size_t n, std::size_t m, double centre,
                         working_series &w, double limit = std::numeric_limits<double>::infinity());

// Fills w.residual for the working copy w of T built by fill_working_series.
// The direct pairs (far_pairs.h) pair far windows with near-flat ones, of this
// series or of the other side of a join, whose shape the rounding of
// T[i] - centre would swamp. Only a join with far values needs them, and they
// take 8 bytes per value, so the joins ask for them only then
// (prepared_series.h).
void keep_rounding_residuals(const double *T, working_series &w);

// Appends `count` values of the caller's series to a working copy built by
// fill_working_series (or empty), with the same centre: afterwards it is the
// working copy of the longer series. A growing series always keeps its
// rounding residuals: its earlier values are not at hand when a far one comes. `finite_run` carries
// the number of finite values at the end of the series so far, capped at m (0 for an empty one).
// Values farther than `limit` from the centre are far.
void append_working_series(const double *T, std::size_t count, std::size_t m, double centre,
                           working_series &w, std::size_t &finite_run,
                           double limit = std::numeric_limits<double>::infinity());

}  // namespace stomp
