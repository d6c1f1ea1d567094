/*
 * Computes the distance between two windows straight from the caller's values, four doubles at a
 * time with AVX and FMA instructions. The shapes of a series' windows are taken first, and the
 * z-normalized distance then reads one shape per window, while the raw distance needs none. Sums
 * run through one shared accumulator in the ordinary scale; when a sum of squares comes out
 * non-finite, slower scalar routines redo the work in power-of-two scales.
 */
#include "precision/pair_distance.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace stomp {
namespace {

using vec = __m256d;
constexpr std::size_t lanes = 4;

inline double sum_lanes(vec v) {
    alignas(32) double lane[lanes];
    _mm256_store_pd(lane, v);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// sum_k f(k) over k = 0 .. m - 1, four lanes at a time and the rest one by one.
template <class Vector, class Scalar>
double accumulate(std::size_t m, Vector &&vector_term, Scalar &&scalar_term) {
    // Both callbacks must add the same term, since m alone decides which one handles an index:
    // with m = 10, two vector steps take k = 0 to 7 and the scalar one takes 8 and 9.
    vec acc = _mm256_setzero_pd();
    std::size_t k = 0;
    for (; k + lanes <= m; k += lanes) acc = vector_term(k, acc);
    double rest = 0.0;
    for (; k < m; ++k) rest = scalar_term(k, rest);
    return sum_lanes(acc) + rest;
}

// A power of two that brings the largest magnitude of f(k), k < m, to
// [1, 2): exact to apply, and no sum of m scaled values overflows. 0 when a
// value is not finite.
template <class F>
double power_scale(std::size_t m, F &&f) {
    double largest = 0.0;
    for (std::size_t k = 0; k < m; ++k) largest = std::max(largest, std::fabs(f(k)));
    if (!std::isfinite(largest)) return 0.0;
    // For a largest magnitude of 12, ilogb gives 3 and the factor is 1/8, which brings 12 to 1.5.
    // All-zero input gets 1, as zero has no usable exponent.
    return largest > 0.0 ? std::ldexp(1.0, -std::ilogb(largest)) : 1.0;
}

// The shape of a window whose sums overflow in the caller's scale (values
// near the largest double): the mean, the rest and the norm each taken in a
// power-of-two scale of their own, then brought back.
void scaled_shape(const double *x, std::size_t m, double &first, double &rest, double &inv_norm) {
    const double inv_m = 1.0 / static_cast<double>(m);
    const double s1 = power_scale(m, [&](std::size_t k) { return x[k]; });
    if (!(s1 > 0.0)) return;
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += x[k] * s1;
    // Averaging comes before the scale is undone: four values of 2^1023 give a scaled sum of 4,
    // and 4 / s1 would overflow where 1 / s1 does not.
    first = inv_m * sum / s1;
    const double s2 = power_scale(m, [&](std::size_t k) { return x[k] - first; });
    if (!(s2 > 0.0)) return;
    sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += (x[k] - first) * s2;
    rest = inv_m * sum / s2;
    const double s3 = power_scale(m, [&](std::size_t k) { return (x[k] - first) - rest; });
    if (!(s3 > 0.0)) return;
    double squares = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = ((x[k] - first) - rest) * s3;
        squares += d * d;
    }
    // The root is s3 times the true norm, so s3 goes in the numerator to cancel it.
    inv_norm = s3 / std::sqrt(squares);
}

// The raw distance of two windows whose squared differences overflow, in a
// power-of-two scale of its own.
double scaled_distance(const double *x, const double *y, std::size_t m) {
    const double scale = power_scale(m, [&](std::size_t k) { return x[k] - y[k]; });
    // A factor of 0 means an infinite difference, which may also come from subtracting two finite
    // values of opposite sign.
    if (!(scale > 0.0)) return std::numeric_limits<double>::infinity();
    double squares = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = (x[k] - y[k]) * scale;
        squares += d * d;
    }
    return std::sqrt(squares) / scale;
}

}  // namespace

window_shapes shapes_of(const double *T, std::size_t n, std::size_t m) {
    // Needs 1 <= m <= n, as the unsigned subtraction would wrap for a longer window.
    const std::size_t l = n - m + 1;
    window_shapes s;
    s.first.resize(l);
    s.rest.resize(l);
    s.inv_norm.resize(l);
    const double inv_m = 1.0 / static_cast<double>(m);
    for (std::size_t i = 0; i < l; ++i) {
        const double *x = T + i;
        const double first =
            inv_m *
            accumulate(
                m, [&](std::size_t k, vec a) { return _mm256_add_pd(a, _mm256_loadu_pd(x + k)); },
                [&](std::size_t k, double a) { return a + x[k]; });
        const vec first_v = _mm256_set1_pd(first);
        const double rest =
            inv_m * accumulate(
                        m,
                        [&](std::size_t k, vec a) {
                            return _mm256_add_pd(a, _mm256_sub_pd(_mm256_loadu_pd(x + k), first_v));
                        },
                        [&](std::size_t k, double a) { return a + (x[k] - first); });
        const vec rest_v = _mm256_set1_pd(rest);
        const double squares = accumulate(
            m,
            [&](std::size_t k, vec a) {
                // The two parts are subtracted one after the other, as first + rest would round:
                // with first = 1e16 and rest = 0.5 the sum is 1e16 again. The distance must form
                // its deviations in this same order to match inv_norm.
                const vec d = _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(x + k), first_v), rest_v);
                return _mm256_fmadd_pd(d, d, a);
            },
            [&](std::size_t k, double a) {
                const double d = (x[k] - first) - rest;
                return a + d * d;
            });
        s.first[i] = first;
        s.rest[i] = rest;
        // Deviations that are all zero give an infinite reciprocal, which turns the z-normalized
        // distance into NaN.
        s.inv_norm[i] = 1.0 / std::sqrt(squares);
        if (!std::isfinite(squares)) scaled_shape(x, m, s.first[i], s.rest[i], s.inv_norm[i]);
    }
    return s;
}

// x and y already point at the first values of the windows; i and j only select their shapes.
template <>
double pair_distance<true>(const double *x, const double *y, std::size_t m, const window_shapes &a,
                           std::size_t i, const window_shapes &b, std::size_t j) {
    const double fx = a.first[i], rx = a.rest[i], fy = b.first[j], ry = b.rest[j];
    const double inv_x = a.inv_norm[i], inv_y = b.inv_norm[j];
    const vec vfx = _mm256_set1_pd(fx), vrx = _mm256_set1_pd(rx);
    const vec vfy = _mm256_set1_pd(fy), vry = _mm256_set1_pd(ry);
    const vec ix = _mm256_set1_pd(inv_x), iy = _mm256_set1_pd(inv_y);
    const double sum = accumulate(
        m,
        [&](std::size_t k, vec acc) {
            const vec dx = _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(x + k), vfx), vrx);
            const vec dy = _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(y + k), vfy), vry);
            const vec d = _mm256_fnmadd_pd(dy, iy, _mm256_mul_pd(dx, ix));
            return _mm256_fmadd_pd(d, d, acc);
        },
        [&](std::size_t k, double acc) {
            const double d = ((x[k] - fx) - rx) * inv_x - ((y[k] - fy) - ry) * inv_y;
            return acc + d * d;
        });
    // For x = (1, 3) and y = (3, 1) the unit vectors are opposite, so sum is 4 and the distance
    // sqrt(2 * 4), about 2.83, the largest possible for m = 2.
    return std::sqrt(static_cast<double>(m) * sum);
}

template <>
double pair_distance<false>(const double *x, const double *y, std::size_t m, const window_shapes &,
                            std::size_t, const window_shapes &, std::size_t) {
    const double sum = accumulate(
        m,
        [&](std::size_t k, vec acc) {
            const vec d = _mm256_sub_pd(_mm256_loadu_pd(x + k), _mm256_loadu_pd(y + k));
            return _mm256_fmadd_pd(d, d, acc);
        },
        [&](std::size_t k, double acc) { return acc + (x[k] - y[k]) * (x[k] - y[k]); });
    // Two differences of 2^600 overflow when squared; the fallback scales them to 1 and returns
    // sqrt(2) * 2^600.
    return std::isfinite(sum) ? std::sqrt(sum) : scaled_distance(x, y, m);
}

template <bool Normalize>
double pair_distance(const double *x, const double *y, std::size_t m) {
    if constexpr (Normalize) {
        // Passing m as the series length too yields exactly one window, hence index 0 below.
        const window_shapes a = shapes_of(x, m, m), b = shapes_of(y, m, m);
        return pair_distance<true>(x, y, m, a, 0, b, 0);
    } else {
        return pair_distance<false>(x, y, m, window_shapes{}, 0, window_shapes{}, 0);
    }
}

template double pair_distance<true>(const double *, const double *, std::size_t);
template double pair_distance<false>(const double *, const double *, std::size_t);

}  // namespace stomp
