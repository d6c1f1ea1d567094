#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

// What the native tests share: random walks to compute on, and brute-force
// pair values and distance comparisons to check the results against.
namespace test_support {

// n values of a random walk with standard normal steps from `start`; with
// `noise`, every value gets that much independent standard normal noise on
// top of the walk.
inline std::vector<double> random_walk(std::size_t n, unsigned seed, double start = 0.0,
                                       double noise = 0.0) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> T(n);
    double x = start;
    for (double &v : T) {
        v = x += normal(gen);
        if (noise != 0.0) v += noise * normal(gen);
    }
    return T;
}

// The pair value of window a of A and window b of B (m values each), from
// two-pass sums: m times their Pearson correlation (normalize) or their
// squared Euclidean distance.
inline double pair_value(const std::vector<double> &A, std::size_t a, const std::vector<double> &B,
                         std::size_t b, std::size_t m, bool normalize) {
    if (!normalize) {
        double d = 0;
        for (std::size_t k = 0; k < m; ++k) d += (A[a + k] - B[b + k]) * (A[a + k] - B[b + k]);
        return d;
    }
    double ma = 0, mb = 0;
    for (std::size_t k = 0; k < m; ++k) ma += A[a + k], mb += B[b + k];
    ma /= m, mb /= m;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const double x = A[a + k] - ma, y = B[b + k] - mb;
        sab += x * y, saa += x * x, sbb += y * y;
    }
    return m * sab / std::sqrt(saa * sbb);
}

// Distances agree when their squares do to 1e-9 (relative and absolute), or
// when both are +inf.
inline ::testing::AssertionResult same_distance(double got, double expected) {
    if (std::isinf(got) && std::isinf(expected)) return ::testing::AssertionSuccess();
    const double a = got * got, b = expected * expected;
    if (std::abs(a - b) <= 1e-9 + 1e-9 * std::abs(b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " != " << expected;
}

}  // namespace test_support
