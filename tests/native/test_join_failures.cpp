#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "allocation_probe.h"
#include "backend/korvane.h"
#include "joins/selfjoin.h"
#include "test_support.h"

namespace {

constexpr double untouched = 7.0;

std::vector<double> sine(std::size_t n) {
    std::vector<double> T(n);
    for (std::size_t i = 0; i < n; ++i) T[i] = std::sin(0.37 * i) + 0.01 * (i % 7);
    return T;
}

class JoinFailures : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        saved_threads_ = omp_get_max_threads();
        omp_set_num_threads(GetParam());
    }
    void TearDown() override { omp_set_num_threads(saved_threads_); }

  private:
    int saved_threads_ = 1;
};

// The self-join's parallel region allocates nothing: every thread's scratch
// and partial bests are made before it, so what the join holds does not
// depend on which thread allocates when.
TEST_P(JoinFailures, SelfjoinAllocatesNothingInsideItsRegion) {
    const std::vector<double> T = sine(500);
    const std::size_t m = 20;
    for (bool normalize : {true, false}) {
        std::vector<double> expected(T.size() - m + 1), out(expected.size());
        korvane::selfjoin(T.data(), expected.data(), T.size(), m, normalize);
        {
            allocation_probe::failing_inside_parallel_regions failing;
            korvane::selfjoin(T.data(), out.data(), T.size(), m, normalize);
        }
        EXPECT_EQ(out, expected) << normalize;
    }
}

// The local frames of near-flat windows are prepared inside the region of
// their own pass (with more than one thread): an allocation failure there
// reaches the caller as std::bad_alloc, after the region. (The profile is the
// first block's working storage: after a failure its content is unspecified.)
TEST_P(JoinFailures, SelfjoinRethrowsAfterTheRegion) {
    std::vector<double> T = test_support::random_walk(500, 4);
    for (std::size_t i = 150; i < 210; ++i) T[i] = 5.0 + 1e-9 * std::sin(0.1 * i);
    const std::size_t m = 20;
    std::vector<double> out(T.size() - m + 1);
    {
        allocation_probe::failing_inside_parallel_regions failing;
        if (GetParam() > 1)
            EXPECT_THROW(stomp::selfjoin<true>(T.data(), out.data(), T.size(), m), std::bad_alloc);
        else
            EXPECT_NO_THROW(stomp::selfjoin<true>(T.data(), out.data(), T.size(), m));
    }

    stomp::selfjoin<true>(T.data(), out.data(), T.size(), m);
    for (double d : out) EXPECT_TRUE(std::isfinite(d));
}

TEST_P(JoinFailures, BatchRethrowsAfterTheRegion) {
    const std::size_t batch = 5, n = 300, m = 16, l = n - m + 1;
    std::vector<double> T;
    for (std::size_t s = 0; s < batch; ++s) {
        const std::vector<double> series = sine(n + s);
        T.insert(T.end(), series.begin() + s, series.end());
    }
    std::vector<double> out(batch * l, untouched);
    {
        allocation_probe::failing_inside_parallel_regions failing;
        for (bool normalize : {true, false})
            EXPECT_THROW(korvane::selfjoin_batch(T.data(), out.data(), batch, n, m, normalize),
                         std::bad_alloc);
    }
    EXPECT_EQ(out, std::vector<double>(batch * l, untouched));

    korvane::selfjoin_batch(T.data(), out.data(), batch, n, m, true);
    for (double d : out) EXPECT_TRUE(std::isfinite(d));
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, JoinFailures, ::testing::Values(1, 3));

}  // namespace
