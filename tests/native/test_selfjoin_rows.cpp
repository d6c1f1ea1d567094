/*
 * Tests the self-join's fold over a range of rows, which updates a caller-owned array of bests in
 * place. Statistics are computed first, the array is preset to the worst possible value, and the
 * result is compared with direct pair values or with another split of the same rows. The
 * normalized variant keeps the largest scaled correlation, the raw one the smallest squared
 * distance. Presets other than the worst value show which entries a call leaves alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "allocation_probe.h"
#include "joins/selfjoin.h"
#include "primitives/window_stats.h"
#include "test_support.h"

namespace {

using test_support::random_walk;

// Starting values for the two folds: any finite correlation beats lowest, and any ordinary squared
// distance beats largest.
constexpr double lowest = std::numeric_limits<double>::lowest();
constexpr double largest = std::numeric_limits<double>::max();

// Means and reciprocal standard deviations, as the z-normalized kernel reads them.
struct normalized_stats {
    // istd first receives the standard deviations and is then inverted in place. A window of zero
    // deviation would end up with an infinite entry.
    std::vector<double> mean, istd;
    normalized_stats(const std::vector<double> &T, std::size_t m)
        : mean(T.size() - m + 1), istd(T.size() - m + 1) {
        compute_mean_std(T.data(), mean.data(), istd.data(), T.size(), m);
        for (double &s : istd) s = 1.0 / s;
    }
};

// Best scaled correlation of every window over the pairs of rows [r0, r1),
// leaving out the window `skip` (if any) as a partner.
std::vector<double> brute_force_correlations(const std::vector<double> &T, std::size_t m,
                                             std::size_t e, std::size_t r0, std::size_t r1,
                                             std::size_t skip = SIZE_MAX) {
    // Each pair is visited once, from its lower window j, with the first partner at j + e + 1, and
    // its value is offered to both windows. A window above r1 can therefore still get a best, as
    // the partner of a row in the range.
    const std::size_t l = T.size() - m + 1;
    std::vector<double> best(l, lowest);
    for (std::size_t j = r0; j < r1; ++j)
        for (std::size_t c = j + e + 1; c < l; ++c) {
            if (j == skip || c == skip) continue;
            const double R = test_support::pair_value(T, j, T, c, m, true);
            best[j] = std::max(best[j], R);
            best[c] = std::max(best[c], R);
        }
    return best;
}

// An empty range comes in two forms, r0 equal to r1 and r0 beyond r1, and the second must not wrap
// into a huge unsigned count. The allocation counter is read before and after, so even scratch
// space would be noticed.
TEST(SelfjoinRows, EmptyRowRangeTouchesAndAllocatesNothing) {
    const std::vector<double> T = random_walk(64, 1);
    const std::size_t m = 8, l = T.size() - m + 1;
    const normalized_stats s(T, m);
    std::vector<double> P(l, 42.0);
    const long before = allocation_probe::allocations;
    stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), P.data(), T.size(), m, 2, 5,
                               5);
    stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), P.data(), T.size(), m, 2, 9,
                               3);
    stomp::selfjoin_rows<false>(T.data(), s.mean.data(), nullptr, P.data(), T.size(), m, 2, 7, 7);
    EXPECT_EQ(allocation_probe::allocations, before);
    EXPECT_EQ(P, std::vector<double>(l, 42.0));
}

// With e = 1, row r pairs with columns from r + 2. Row 0 gives 66, 46 and 97 against windows 2, 3
// and 4, so P[0] is 46; row 1 gives 74 and 43, so P[1] and P[4] are both 43. The raw variant takes
// the sums of squares where the normalized one takes means, and no third statistic.
TEST(SelfjoinRows, RawExample) {
    const std::vector<double> T{3, 1, 4, 1, 5, 9, 2, 6};
    const std::size_t m = 4, l = 5;
    std::vector<double> sumsq(l);
    compute_squared_sum(T.data(), sumsq.data(), T.size(), m);
    std::vector<double> P(l, largest);
    stomp::selfjoin_rows<false>(T.data(), sumsq.data(), nullptr, P.data(), T.size(), m, 1, 0, 3);
    EXPECT_EQ(P, (std::vector<double>{46, 43, 66, 46, 43}));
}

// Long enough for several column chunks and row bands, with ranges that start
// and end at odd places.
TEST(SelfjoinRows, CorrelationsMatchTheDefinition) {
    const std::vector<double> T = random_walk(1300, 2);
    const std::size_t m = 17, e = 5, l = T.size() - m + 1;
    const normalized_stats s(T, m);
    // All rows that have partners, then a single row, then two ranges inside. Windows that no pair
    // of the range touches stay at lowest on both sides, and their difference is 0.
    for (auto [r0, r1] :
         {std::pair<std::size_t, std::size_t>{0, l - e - 1}, {40, 41}, {7, 1100}, {601, 734}}) {
        std::vector<double> P(l, lowest);
        stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), P.data(), T.size(), m, e,
                                   r0, r1);
        const std::vector<double> expected = brute_force_correlations(T, m, e, r0, r1);
        for (std::size_t i = 0; i < l; ++i) EXPECT_NEAR(P[i], expected[i], 1e-9) << i;
    }
}

// Here l is 33, so row 30 would begin at column 30 + 2 + 1 = 33, one past the last window. The
// preset 0.5 is not a starting value, so a reset of the entry would show.
TEST(SelfjoinRows, RowWithoutColumnsWritesItsEntryBackUnchanged) {
    const std::vector<double> T = random_walk(40, 3);
    const std::size_t m = 8, e = 2, l = T.size() - m + 1;
    const normalized_stats s(T, m);
    std::vector<double> P(l, 0.5);
    // Row l - e - 1 is the first without a column outside the exclusion zone.
    stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), P.data(), T.size(), m, e,
                               l - e - 1, l);
    EXPECT_EQ(P, std::vector<double>(l, 0.5));
}

TEST(SelfjoinRows, SplittingTheRowsMatchesOneCall) {
    const std::vector<double> T = random_walk(2000, 4);
    const std::size_t m = 50, e = 13, l = T.size() - m + 1, W = l - e - 1;
    const normalized_stats s(T, m);
    std::vector<double> sumsq(l);
    compute_squared_sum(T.data(), sumsq.data(), T.size(), m);

    // The split calls share one array, which works only because each call folds into the bests
    // already there instead of overwriting them.
    std::vector<double> whole(l, lowest), split(l, lowest);
    stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), whole.data(), T.size(), m, e,
                               0, W);
    for (auto [r0, r1] : {std::pair<std::size_t, std::size_t>{0, 611}, {611, 1203}, {1203, W}})
        stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), split.data(), T.size(),
                                   m, e, r0, r1);
    for (std::size_t i = 0; i < l; ++i) EXPECT_NEAR(split[i], whole[i], 1e-9) << i;

    std::vector<double> raw_whole(l, largest), raw_split(l, largest);
    stomp::selfjoin_rows<false>(T.data(), sumsq.data(), nullptr, raw_whole.data(), T.size(), m, e,
                                0, W);
    stomp::selfjoin_rows<false>(T.data(), sumsq.data(), nullptr, raw_split.data(), T.size(), m, e,
                                0, 999);
    stomp::selfjoin_rows<false>(T.data(), sumsq.data(), nullptr, raw_split.data(), T.size(), m, e,
                                999, W);
    // Squared distances have no fixed scale, so the tolerance is relative, unlike the absolute one
    // used for correlations.
    for (std::size_t i = 0; i < l; ++i)
        EXPECT_NEAR(raw_split[i], raw_whole[i], 1e-9 * raw_whole[i]) << i;
}

TEST(SelfjoinRows, NaNStatisticsKeepAWindowOutOfEveryPair) {
    const std::vector<double> T = random_walk(120, 5);
    const std::size_t m = 10, e = 3, l = T.size() - m + 1, W = l - e - 1;
    normalized_stats s(T, m);
    const std::size_t excluded = 37;
    // One NaN factor makes every correlation with this window NaN, and a NaN never wins a
    // comparison. The window's own entry stays at its start value, and its partners must find
    // their best elsewhere.
    s.istd[excluded] = std::numeric_limits<double>::quiet_NaN();

    std::vector<double> P(l, lowest);
    stomp::selfjoin_rows<true>(T.data(), s.mean.data(), s.istd.data(), P.data(), T.size(), m, e, 0,
                               W);
    EXPECT_EQ(P[excluded], lowest);

    const std::vector<double> expected = brute_force_correlations(T, m, e, 0, W, excluded);
    for (std::size_t i = 0; i < l; ++i) EXPECT_NEAR(P[i], expected[i], 1e-9) << i;
}

}  // namespace
