#include "precision/working_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stomp {

namespace {

// How many times the typical distance from the centre a value may lie from it
// before the working copy keeps it aside. A diagonal that passes two values
// v and w of the working copy adds and later removes their product, and keeps
// about u |v w| of it (u = 2^-53); where a run of such values meets itself on
// a diagonal that is u v^2 per step. At 2^8 times the typical spread s, a run
// of 25 leaves about 2^-32 s^2 in a dot product: 1e-10 of the squared
// distance of windows that differ by s / 10 per value, inside the raw bound of
// 1e-9 and far inside the z-normalized recurrence's own. Gaussian data never
// come near it (the median distance is 0.67 standard deviations); a larger
// ratio would send fewer windows of heavy-tailed data to the direct pairs,
// which cost m products per pair, at the price of that accuracy.
constexpr double far_ratio = 0x1p8;

// The median of values[0 .. count); reorders them.
double median_in_place(double *values, std::size_t count) {
    if (count == 0) return 0.0;
    double *middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    if (count % 2 == 1) return *middle;
    const double below = *std::max_element(values, middle);
    // Halved first: the sum of two values near the largest double overflows.
    return below / 2 + *middle / 2;
}

// The medians are taken over at most this many values, evenly spaced: as
// robust as the whole series' for a centre and a typical spread, and their
// scratch stays small, so that it neither costs time nor leaves the
// allocator holding memory of the series' size.
constexpr std::size_t sampled_values = 4096;

std::size_t sample_stride(std::size_t n) { return (n + sampled_values - 1) / sampled_values; }

void append_finite(const double *T, std::size_t n, std::vector<double> &out) {
    const std::size_t stride = std::max<std::size_t>(1, sample_stride(n));
    for (std::size_t i = 0; i < n; i += stride)
        if (std::isfinite(T[i])) out.push_back(T[i]);
}

// What rounding leaves out of v = T - centre (Knuth's two-sum), exactly.
double rounding_residual(double T, double centre, double v) {
    const double t = v - T;
    return (T - (v - t)) - (centre + t);
}

}  // namespace

double median_of_finite(const double *T, std::size_t n) {
    std::vector<double> finite;
    finite.reserve(sampled_values);
    append_finite(T, n, finite);
    return median_in_place(finite.data(), finite.size());
}

double median_of_finite(const double *T1, std::size_t n1, const double *T2, std::size_t n2) {
    std::vector<double> finite;
    finite.reserve(2 * sampled_values);
    append_finite(T1, n1, finite);
    append_finite(T2, n2, finite);
    return median_in_place(finite.data(), finite.size());
}

double far_limit(const double *T, std::size_t n, double centre) {
    std::vector<double> distance;
    distance.reserve(sampled_values);
    const std::size_t stride = std::max<std::size_t>(1, sample_stride(n));
    for (std::size_t i = 0; i < n; i += stride) {
        const double d = std::fabs(T[i] - centre);
        if (d > 0.0 && std::isfinite(T[i])) distance.push_back(d);
    }
    if (distance.empty()) return std::numeric_limits<double>::infinity();
    return far_ratio * median_in_place(distance.data(), distance.size());
}

void fill_working_series(const double *T, std::size_t n, std::size_t m, double centre,
                         working_series &w, double limit) {
    w.values.resize(n);
    w.residual.clear();
    w.far.clear();
    w.centre = centre;
    const std::size_t l = n - m + 1;
    w.window_has_nonfinite.assign(l, 0);

    // Index just past the last non-finite value seen so far; window j holds a
    // non-finite value exactly when that index lies in (j, j + m].
    std::size_t last_bad_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i])) {
            const double v = T[i] - centre;
            if (!(std::fabs(v) <= limit)) {
                w.far.push_back({i, T[i]});
                w.values[i] = 0.0;
            } else {
                w.values[i] = v;
            }
        } else {
            w.values[i] = 0.0;
            last_bad_end = i + 1;
        }
        if (i + 1 >= m) {
            const std::size_t j = i + 1 - m;
            w.window_has_nonfinite[j] = last_bad_end > j;
        }
    }
}

void keep_rounding_residuals(const double *T, working_series &w) {
    const std::size_t n = w.values.size();
    w.residual.assign(n, 0.0);
    auto far = w.far.begin();
    for (std::size_t i = 0; i < n; ++i) {
        if (far != w.far.end() && far->position == i) {
            ++far;
            continue;
        }
        if (std::isfinite(T[i])) w.residual[i] = rounding_residual(T[i], w.centre, w.values[i]);
    }
}

void append_working_series(const double *T, std::size_t count, std::size_t m, double centre,
                           working_series &w, std::size_t &finite_run, double limit) {
    w.centre = centre;
    for (std::size_t i = 0; i < count; ++i) {
        const bool finite = std::isfinite(T[i]);
        const double v = finite ? T[i] - centre : 0.0;
        if (finite && !(std::fabs(v) <= limit)) {
            w.far.push_back({w.values.size(), T[i]});
            w.values.push_back(0.0);
            w.residual.push_back(0.0);
        } else {
            w.values.push_back(v);
            w.residual.push_back(finite ? rounding_residual(T[i], centre, v) : 0.0);
        }
        finite_run = finite ? std::min(finite_run + 1, m) : 0;
        // The value completes a window once there are m of them.
        if (w.values.size() >= m) w.window_has_nonfinite.push_back(finite_run < m);
    }
}

}  // namespace stomp
