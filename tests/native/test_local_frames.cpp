#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "allocation_probe.h"
#include "joins/selfjoin.h"
#include "precision/local_frames.h"
#include "precision/prepared_series.h"
#include "test_support.h"

namespace {

// A random walk whose values 150 .. 209 hold the level 5 with noise of 1e-9.
std::vector<double> walk_with_near_flat_stretch(std::size_t n) {
    std::vector<double> T = test_support::random_walk(n, 4);
    std::mt19937_64 gen(5);
    std::normal_distribution<double> normal;
    for (std::size_t i = 150; i < 210; ++i) T[i] = 5.0 + 1e-9 * normal(gen);
    return T;
}

// selfjoin_batch corrects every series after it has written into its output,
// in the scratch its rows were folded in: once its workspace has held a
// series' frames, the correction of another such series allocates nothing,
// and the scratch it was lent comes back as it was.
TEST(LocalFrames, SelfJoinCorrectionAllocatesNothingOnceWarm) {
    const std::vector<double> T = walk_with_near_flat_stretch(400);
    const std::size_t n = T.size(), m = 16, l = n - m + 1;
    stomp::prepared_series<true> series;
    stomp::prepare_series(T.data(), n, m, stomp::self_join_centre(T.data(), n), series);
    ASSERT_FALSE(series.local_runs.empty());
    for (std::size_t i = 150; i + m <= 210; ++i)
        EXPECT_EQ(series.use[i], stomp::window_use::local_frame) << i;

    stomp::frame_workspace workspace;
    std::vector<double> scratch(2 * l);
    std::vector<double> P(l, std::numeric_limits<double>::lowest());
    stomp::fold_self_join_frames(T.data(), m, series, P.data(), workspace, scratch);
    const double *lent = scratch.data();
    std::fill(P.begin(), P.end(), std::numeric_limits<double>::lowest());
    const long before = allocation_probe::allocations;
    stomp::fold_self_join_frames(T.data(), m, series, P.data(), workspace, scratch);
    EXPECT_EQ(allocation_probe::allocations, before);
    EXPECT_EQ(scratch.data(), lent);
    for (std::size_t i = 150; i + m <= 210; ++i) {
        EXPECT_GT(P[i], -static_cast<double>(m)) << i;  // a pair value was folded in
        EXPECT_LE(P[i], static_cast<double>(m) * (1 + 1e-12)) << i;
    }
}

}  // namespace
