/*
 * Checks the row-range kernel of the AB-join, which folds rows of T2's windows into a profile with
 * one entry per window of T1. The raw form keeps the smallest squared distance, the normalized
 * form the largest correlation times m. Two small examples pin down results that can be worked out
 * by hand. A randomized test then compares both forms with pair values computed directly from
 * window statistics. The kernel only improves on what the profile already holds, so each caller
 * fills it with a starting value first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "joins/abjoin.h"

namespace {

// Starting value for a maximum; an entry that still equals it has had no pair folded in.
constexpr double lowest = std::numeric_limits<double>::lowest();
// The same for a minimum.
constexpr double largest = std::numeric_limits<double>::max();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using profile = std::vector<double>;

// Raw: T1 = (1, 2, 3, 4), T2 = (2, 3, 4), m = 2, with the sums of squares of
// every window given.
profile raw_example(std::size_t row_begin, std::size_t row_end) {
    const double T1[] = {1, 2, 3, 4}, T2[] = {2, 3, 4};
    const double sq_A[] = {5, 13, 25}, sq_B[] = {13, 25};
    profile P(3, largest);
    // Pair values are sq_B + sq_A - 2 * dot. Column 0 is window (1, 2): row 0, window (2, 3),
    // gives 13 + 5 - 2 * 8 = 2, and row 1, window (3, 4), gives 25 + 5 - 2 * 11 = 8.
    stomp::abjoin_rows<false>(T1, T2, sq_A, nullptr, sq_B, nullptr, P.data(), 4, 2, row_begin,
                              row_end);
    return P;
}

// Z-normalized: T1 = (1, 2, 3, 4), T2 = (3, 4, 3), m = 2; row 0 rises like
// every column, row 1 falls.
profile correlation_example(std::size_t row_begin, std::size_t row_end, const double *inv_std_B) {
    const double T1[] = {1, 2, 3, 4}, T2[] = {3, 4, 3};
    const double mean_A[] = {1.5, 2.5, 3.5}, inv_std_A[] = {2, 2, 2};
    const double mean_B[] = {3.5, 3.5};
    profile P(3, lowest);
    // A pair is (dot - m * mean_B * mean_A) * inv_std_B * inv_std_A. Column 0 with row 0 gives (11
    // - 2 * 3.5 * 1.5) * 2 * 2 = 2, and with row 1 (10 - 10.5) * 4 = -2; that is m times a
    // correlation of 1 or -1.
    stomp::abjoin_rows<true>(T1, T2, mean_A, inv_std_A, mean_B, inv_std_B, P.data(), 4, 2,
                             row_begin, row_end);
    return P;
}

TEST(AbjoinRows, RawExample) {
    EXPECT_EQ(raw_example(0, 2), (profile{2, 0, 0}));
    // Without row 0, columns 0 and 1 lose their best partner and rise to 8 and 2, so a range that
    // ignored row_begin would show.
    EXPECT_EQ(raw_example(1, 2), (profile{8, 2, 0}));
}

TEST(AbjoinRows, CorrelationExample) {
    const double inv_std_B[] = {2, 2};
    EXPECT_EQ(correlation_example(0, 2, inv_std_B), (profile{2, 2, 2}));
    EXPECT_EQ(correlation_example(1, 2, inv_std_B), (profile{-2, -2, -2}));
}

TEST(AbjoinRows, EmptyRangeAndNanRowsLeaveProfileUnchanged) {
    EXPECT_EQ(raw_example(2, 2), profile(3, largest));
    // A begin past the end counts as empty too; the row count must not wrap around as an unsigned
    // difference.
    EXPECT_EQ(raw_example(2, 1), profile(3, largest));
    const double nan_rows[] = {nan, nan};
    EXPECT_EQ(correlation_example(0, 2, nan_rows), profile(3, lowest));
    // Row 0 is NaN, row 1 still counts.
    const double first_nan[] = {nan, 2};
    EXPECT_EQ(correlation_example(0, 2, first_nan), (profile{-2, -2, -2}));
}

// Window statistics and pair values computed directly, one window at a time.
struct direct_windows {
    // Held by reference, so the vector has to outlive this object.
    const std::vector<double> &T;
    std::size_t m;

    double mean(std::size_t j) const {
        double s = 0;
        for (std::size_t k = 0; k < m; ++k) s += T[j + k];
        return s / m;
    }
    double inv_std(std::size_t j) const {
        double s = 0;
        // The mean is summed again for every term, which is quadratic in m but harmless for the
        // short windows used here.
        for (std::size_t k = 0; k < m; ++k) s += (T[j + k] - mean(j)) * (T[j + k] - mean(j));
        // The deviation divides by m, not m - 1, which is what bounds the pair values by m. A flat
        // window divides by zero and gives infinity.
        return 1 / std::sqrt(s / m);
    }
    double sum_of_squares(std::size_t j) const {
        double s = 0;
        for (std::size_t k = 0; k < m; ++k) s += T[j + k] * T[j + k];
        return s;
    }
};

double dot(const std::vector<double> &T2, std::size_t i, const std::vector<double> &T1,
           std::size_t j, std::size_t m) {
    double s = 0;
    for (std::size_t k = 0; k < m; ++k) s += T2[i + k] * T1[j + k];
    return s;
}

// Every pair computed directly, for column counts that leave every remainder
// modulo four and row ranges that start at row 0 or later.
TEST(AbjoinRows, MatchesDirectPairsForEveryTail) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    for (std::size_t m : {1, 3, 4, 5, 9}) {
        for (std::size_t l_A : {1, 2, 3, 4, 5, 6, 7, 8, 13, 30}) {
            // l windows of length m need l + m - 1 values: 13 windows of length 5 take 17.
            const std::size_t l_B = 11, n_A = l_A + m - 1, n_B = l_B + m - 1;
            std::vector<double> T1(n_A), T2(n_B);
            for (double &x : T1) x = normal(rng);
            for (double &x : T2) x = normal(rng);
            const direct_windows A{T1, m}, B{T2, m};
            std::vector<double> sq_A(l_A), mean_A(l_A), inv_std_A(l_A);
            std::vector<double> sq_B(l_B), mean_B(l_B), inv_std_B(l_B);
            for (std::size_t j = 0; j < l_A; ++j)
                sq_A[j] = A.sum_of_squares(j), mean_A[j] = A.mean(j), inv_std_A[j] = A.inv_std(j);
            for (std::size_t i = 0; i < l_B; ++i)
                sq_B[i] = B.sum_of_squares(i), mean_B[i] = B.mean(i), inv_std_B[i] = B.inv_std(i);

            // With 11 rows, a start at 10 leaves a single row, and a start at 3 needs first dot
            // products away from the beginning of T2.
            for (std::size_t row_begin : {0, 3, 10}) {
                profile raw(l_A, largest), correlation(l_A, lowest);
                stomp::abjoin_rows<false>(T1.data(), T2.data(), sq_A.data(), nullptr, sq_B.data(),
                                          nullptr, raw.data(), n_A, m, row_begin, l_B);
                stomp::abjoin_rows<true>(T1.data(), T2.data(), mean_A.data(), inv_std_A.data(),
                                         mean_B.data(), inv_std_B.data(), correlation.data(), n_A,
                                         m, row_begin, l_B);
                for (std::size_t j = 0; j < l_A; ++j) {
                    double best_d = largest, best_c = lowest;
                    for (std::size_t i = row_begin; i < l_B; ++i) {
                        const double q = dot(T2, i, T1, j, m);
                        best_d = std::min(best_d, sq_B[i] + sq_A[j] - 2 * q);
                        best_c = std::max(
                            best_c, (q - m * mean_B[i] * mean_A[j]) * inv_std_B[i] * inv_std_A[j]);
                    }
                    // The distance is a difference of larger terms, so its rounding error follows
                    // the size of the sums of squares rather than the result, which may be close
                    // to zero.
                    EXPECT_NEAR(raw[j], best_d, 1e-12 * (sq_A[j] + 100.0 * m))
                        << "m=" << m << " l_A=" << l_A << " j=" << j;
                    // m = 1: every window is flat; the driver never passes the
                    // kernel such windows.
                    if (m > 1)
                        EXPECT_NEAR(correlation[j], best_c, 1e-9 * m)
                            << "m=" << m << " l_A=" << l_A << " j=" << j;
                }
            }
        }
    }
}

}  // namespace
