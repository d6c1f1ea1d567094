#include <gtest/gtest.h>
#include <omp.h>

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

namespace {

// A series with hundreds of near-flat stretches has more frame jobs than the
// threads are handed at a time: every round of jobs still folds its pairs.
TEST(LocalFrames, ManyFramesFoldInRoundsOfJobs) {
    const int saved_threads = omp_get_max_threads();
    omp_set_num_threads(2);
    const std::size_t n = 20000, m = 8, e = 2, l = n - m + 1;
    std::vector<double> T = test_support::random_walk(n, 11);
    std::mt19937_64 gen(12);
    std::normal_distribution<double> normal;
    // Each stretch rests at the level the walk reached, so that the values
    // spread as a walk's do and none is far from the rest.
    for (std::size_t s = 20; s + 16 <= n; s += 40)
        for (std::size_t i = s; i < s + 16; ++i) T[i] = T[s - 1] + 1e-5 * normal(gen);
    stomp::prepared_series<true> series;
    stomp::prepare_series(T.data(), n, m, stomp::self_join_centre(T.data(), n), series);
    ASSERT_GT(series.local_runs.size(), 450u);
    ASSERT_EQ(series.far_windows, 0u);

    std::vector<double> P(l);
    stomp::selfjoin<true>(T.data(), P.data(), n, m);
    omp_set_num_threads(saved_threads);
    // Every seventh run, against brute force (each run falls in another round).
    for (std::size_t k = 0; k < series.local_runs.size(); k += 7) {
        const stomp::window_run &run = series.local_runs[k];
        for (std::size_t i = run.begin; i < run.end; ++i) {
            double best = -static_cast<double>(m);
            for (std::size_t j = 0; j < l; ++j)
                if (j + e < i || j > i + e)
                    best = std::max(best, test_support::pair_value(T, i, T, j, m, true));
            const double expected = std::sqrt(std::max(0.0, 2.0 * (m - best)));
            ASSERT_TRUE(test_support::same_distance(P[i], expected)) << i;
        }
    }
}

}  // namespace
