#pragma once

#include <cstddef>
#include <vector>

// The kernels never see the caller's series directly: they run on a working
// copy in which
//  - a constant `center` has been subtracted from every value, so that a large
//    offset does not cancel catastrophically in the running dot products
//    (distances do not change when a constant is added to a whole series);
//  - every non-finite value has been replaced by 0, so that a missing sample
//    cannot poison the dot products along the diagonals that pass it.
// The windows that contained a non-finite value are recorded in
// `window_has_nonfinite` (one flag per window); the joins exclude them.
namespace stomp {

struct working_series {
    std::vector<double> values;
    std::vector<unsigned char> window_has_nonfinite;
};

// Sum of the finite values of T; `count` receives how many there are.
double finite_sum(const double *T, std::size_t n, std::size_t &count);

// The mean sum / count as the centre of a working copy; 0 when there is
// nothing to average or the sum overflowed, which leaves no usable centre.
double center_of(double sum, std::size_t count);

// Builds the working copy of T for windows of m values (1 <= m <= n).
working_series make_working_series(const double *T, std::size_t n, std::size_t m,
                                   double center);

// Builds the same working copy into w, reusing the capacity of its arrays: it
// allocates nothing when they already have room for n values and l flags.
void fill_working_series(const double *T, std::size_t n, std::size_t m, double center,
                         working_series &w);

// Appends `count` values of the caller's series to a working copy built by
// fill_working_series (or empty), with the same centre: afterwards it is the
// working copy of the longer series. `finite_run` carries the number of finite
// values at the end of the series so far, capped at m (0 for an empty one).
void append_working_series(const double *T, std::size_t count, std::size_t m, double center,
                           working_series &w, std::size_t &finite_run);

}  // namespace stomp
