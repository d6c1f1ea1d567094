// The global primitives on raw pointers, including the direct sliding dot
// product, which the Python module does not expose.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "primitives/sliding_dot_product.h"
#include "primitives/window_stats.h"

namespace {

// Reference result: every window's products are added up afresh in long double, so no error
// carries over from one window to the next. Q must be no longer than T, because the output length
// is computed in unsigned arithmetic.
std::vector<double> direct_dot_products(const std::vector<double> &T,
                                        const std::vector<double> &Q) {
    std::vector<double> out(T.size() - Q.size() + 1, 0.0);
    for (std::size_t j = 0; j < out.size(); ++j) {
        long double sum = 0;
        for (std::size_t k = 0; k < Q.size(); ++k) sum += (long double)T[j + k] * Q[k];
        out[j] = (double)sum;
    }
    return out;
}

// Neighbouring values add up to 1 + 2, 2 + 3 and 3 + 4, and integers this small are exact in
// double, so plain equality is enough.
TEST(SlidingDotProduct, NaiveGivesExactSmallExample) {
    const double T[] = {1, 2, 3, 4};
    const double Q[] = {1, 1};
    double out[3];
    sliding_dot_product_naive(T, Q, out, 4, 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 7);
}

TEST(SlidingDotProduct, NaiveAndFftAgreeWithDirectSums) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    // The shapes include a single window (n equal to m), a query of one value, and an odd length
    // beside a power of two.
    for (auto [n, m] :
         {std::pair<std::size_t, std::size_t>{1, 1}, {9, 9}, {10, 1}, {1009, 13}, {512, 100}}) {
        std::vector<double> T(n), Q(m);
        for (auto &x : T) x = normal(rng);
        for (auto &x : Q) x = normal(rng);
        const auto expected = direct_dot_products(T, Q);
        std::vector<double> naive(expected.size() + 1, -7.0), fft(expected.size() + 1, -7.0);
        sliding_dot_product_naive(T.data(), Q.data(), naive.data(), n, m);
        sliding_dot_product_fft(T.data(), Q.data(), fft.data(), n, m);
        for (std::size_t j = 0; j < expected.size(); ++j) {
            EXPECT_NEAR(naive[j], expected[j], 1e-12 * m) << n << "," << m << " at " << j;
            EXPECT_NEAR(fft[j], expected[j], 1e-11 * m) << n << "," << m << " at " << j;
        }
        EXPECT_EQ(naive.back(), -7.0);  // nothing written past the last window
        EXPECT_EQ(fft.back(), -7.0);
    }
}

TEST(SlidingDotProduct, QueryLongerThanSeriesWritesNothing) {
    const double T[] = {1, 2};
    const double Q[] = {1, 1, 1};
    double out[1] = {-7.0};
    sliding_dot_product_naive(T, Q, out, 2, 3);
    sliding_dot_product_fft(T, Q, out, 2, 3);
    EXPECT_EQ(out[0], -7.0);
}

// The deviation divides by m, not m - 1: window {1, 2} has variance (0.25 + 0.25) / 2, hence 0.5.
// Its squares add up to 1 + 4 = 5.
TEST(WindowStats, SmallExamples) {
    const double T[] = {1, 2, 3, 4};
    double mean[3], sd[3], sq[3];
    compute_mean_std(T, mean, sd, 4, 2);
    compute_squared_sum(T, sq, 4, 2);
    const double expected_sq[] = {5, 13, 25};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(mean[j], 1.5 + j);
        EXPECT_EQ(sd[j], 0.5);
        EXPECT_EQ(sq[j], expected_sq[j]);
    }
}

// The null outputs turn any store into a crash, so returning at all is the check.
TEST(WindowStats, NothingWrittenWhenNoWindowFits) {
    const double T[] = {1, 2};
    compute_mean_std(T, nullptr, nullptr, 2, 3);
    compute_mean_std(nullptr, nullptr, nullptr, 0, 1);
    compute_squared_sum(T, nullptr, 2, 3);
}

// The square of 1e12 is 1e24, where neighbouring doubles lie about 1e8 apart. A plain running sum
// that added and later subtracted it would lose the small squares after it. The loop starts at 1
// because only window 0 contains the large value.
TEST(WindowStats, SquaredSumKeepsPrecisionAfterLargeValues) {
    std::vector<double> T = {1e12, 3.0, 0.5, 2.0, 1e-3, 4.0, 1.0};
    const std::size_t m = 2, l = T.size() - m + 1;
    std::vector<double> sq(l);
    compute_squared_sum(T.data(), sq.data(), T.size(), m);
    for (std::size_t j = 1; j < l; ++j) {
        const double expected = T[j] * T[j] + T[j + 1] * T[j + 1];
        EXPECT_NEAR(sq[j], expected, 1e-12 * expected) << j;
    }
}

// Window 2 is the four equal values. Its deviation must be exactly 0, not a small residue left by
// 1e10, because a residue would make a flat window look like one with a shape.
TEST(WindowStats, FlatWindowAfterOffsetIsExactlyZero) {
    std::vector<double> T = {1e10, -3.0, 0.1, 0.1, 0.1, 0.1};
    std::vector<double> mean(3), sd(3);
    compute_mean_std(T.data(), mean.data(), sd.data(), T.size(), 4);
    EXPECT_EQ(sd[2], 0.0);
    EXPECT_EQ(mean[2], 0.1);
}

}  // namespace
