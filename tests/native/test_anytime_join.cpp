/*
 * Checks that an anytime join can be read at any point and ends at the profile of the exact joins.
 * Each test builds a join, calls advance with a target fraction and an optional deadline, and then
 * reads the progress counters or the profile through finish. The exact selfjoin and abjoin serve
 * as references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "anytime/anytime_join.h"
#include "joins/abjoin.h"
#include "joins/selfjoin.h"
#include "kernel/profile_rules.h"
#include "test_support.h"

namespace {

using test_support::same_distance;

std::vector<double> noisy_walk(std::size_t n, unsigned seed) {
    return test_support::random_walk(n, seed, 0.0, 0.1);
}

// Part of the pairs: never below the exact profile. All of them: the exact
// profile, on every side.
TEST(AnytimeJoin, SelfJoinIsAnUpperBoundThenExact) {
    const std::size_t m = 16;
    std::vector<double> T = noisy_walk(1500, 1);
    // With m = 16 this one value lies in windows 485 to 500, so the comparison also covers windows
    // holding a non-finite value.
    T[500] = std::numeric_limits<double>::quiet_NaN();
    stomp::indexed_profile exact, exact_left, exact_right;
    stomp::indexed_selfjoin<true>(T.data(), T.size(), m, {}, nullptr, exact, exact_left,
                                  exact_right);
    stomp::anytime_join<true> join(T.data(), T.size(), nullptr, 0, m, 11);
    // One join object is advanced further each time, so this also checks that finish does not
    // disturb the state later calls build on.
    for (double fraction : {0.0, 0.2, 1.0}) {
        join.advance(fraction, std::nullopt, nullptr);
        EXPECT_GE(join.fraction_done(), fraction);
        stomp::indexed_profile got, left, right;
        join.finish(got, left, right);
        for (std::size_t i = 0; i < exact.distance.size(); ++i) {
            // Squares are compared because a square root magnifies rounding near zero: a slack of
            // 1e-9 in the square is about 3e-5 in the distance.
            EXPECT_GE(got.distance[i] * got.distance[i],
                      exact.distance[i] * exact.distance[i] - 1e-9)
                << "window " << i;
            // Only with all pairs done must the values match; before that a window may still lack
            // its best partner.
            if (fraction == 1.0) {
                EXPECT_TRUE(same_distance(got.distance[i], exact.distance[i])) << "window " << i;
                EXPECT_TRUE(same_distance(left.distance[i], exact_left.distance[i]));
                EXPECT_TRUE(same_distance(right.distance[i], exact_right.distance[i]));
            }
        }
    }
    EXPECT_TRUE(join.complete());
    EXPECT_EQ(join.fraction_done(), 1.0);
}

// The 90 values of A give 71 windows against 2981 of B, a very lopsided set of pairs.
TEST(AnytimeJoin, AbJoinOfAShortSeriesAgainstALongOneIsExactAtTheEnd) {
    const std::size_t m = 20;
    const std::vector<double> A = noisy_walk(90, 2), B = noisy_walk(3000, 3);
    stomp::indexed_profile exact;
    stomp::indexed_abjoin<false>(A.data(), B.data(), A.size(), B.size(), m, {}, {}, nullptr, exact);
    stomp::anytime_join<false> join(A.data(), A.size(), B.data(), B.size(), m, 5);
    join.advance(1.0, std::nullopt, nullptr);
    stomp::indexed_profile got, unused_left, unused_right;
    join.finish(got, unused_left, unused_right);
    ASSERT_EQ(got.distance.size(), exact.distance.size());
    for (std::size_t i = 0; i < exact.distance.size(); ++i)
        EXPECT_TRUE(same_distance(got.distance[i], exact.distance[i])) << "window " << i;
}

TEST(AnytimeJoin, APassedDeadlineLeavesOnlyTheSeedingDone) {
    const std::vector<double> T = noisy_walk(4000, 4);
    stomp::anytime_join<true> join(T.data(), T.size(), nullptr, 0, 32, 0);
    // The deadline is taken just before the call, so it has passed by the time the join can look
    // at the clock, although the target is all pairs.
    join.advance(1.0, stomp::anytime_join<true>::clock::now(), nullptr);
    // Some pairs must be done even so, which gives a caller with no time left a first estimate.
    EXPECT_GT(join.pairs_done(), 0u);
    EXPECT_FALSE(join.complete());
    EXPECT_LT(join.fraction_done(), 1.0);
}

}  // namespace
