#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "precision/prepared_series.h"
#include "test_support.h"

// Which values a join keeps aside as far (far_limit): those of a series
// prepared for a self-join, with its own centre and far limit.
namespace {

constexpr std::size_t m = 100;

stomp::prepared_series<true> prepared_self_join(const std::vector<double> &T) {
    stomp::prepared_series<true> p;
    stomp::prepare_series(T.data(), T.size(), m, stomp::self_join_centre(T.data(), T.size()), p);
    return p;
}

// A series of 20,000 values that rests at level 5, with normal noise of
// `noise`, for the first `rest` values of every `period`, and moves in
// between: a random walk that goes on across the rests, or (from_rest) one
// that sets out from the resting level after each.
struct resting_case {
    std::string name;
    std::size_t rest, period;
    double noise;
    bool from_rest;
};

std::vector<double> at_rest(const resting_case &c) {
    const std::size_t n = 20000;
    std::vector<double> T = test_support::random_walk(n, 21);
    std::mt19937_64 gen(22);
    std::normal_distribution<double> normal;
    double start = 0.0;  // the walk's value where the latest rest ends
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t phase = i % c.period;
        if (phase + 1 == c.rest) start = T[i];
        if (phase < c.rest)
            T[i] = 5.0 + c.noise * normal(gen);
        else if (c.from_rest)
            T[i] = 5.0 + (T[i] - start);
    }
    return T;
}

void PrintTo(const resting_case &c, std::ostream *out) { *out << c.name; }

class SeriesAtRest : public ::testing::TestWithParam<resting_case> {};

// The centre lies at the resting level or near it; the values of the events
// are ordinary all the same, and every window stays in the main pass.
TEST_P(SeriesAtRest, KeepNoValueAside) {
    const stomp::prepared_series<true> p = prepared_self_join(at_rest(GetParam()));
    EXPECT_EQ(p.series.far.size(), 0u);
    EXPECT_EQ(p.far_windows, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SeriesAtRest,
    ::testing::Values(resting_case{"Rest16Of40", 16, 40, 1e-5, false},
                      resting_case{"Rest24Of40", 24, 40, 1e-5, false},
                      // A sample at the fixed stride of 5 would see 6 of the 8
                      // phases it meets at rest: three quarters, not 65 %.
                      resting_case{"Rest26Of40", 26, 40, 1e-5, false},
                      resting_case{"EventsFromRest", 16, 40, 1e-5, true},
                      resting_case{"HalfAtRestNoise1e11", 10000, 20000, 1e-11, false}),
    [](const ::testing::TestParamInfo<resting_case> &info) { return info.param.name; });

// A random walk with `count` of its values replaced by `value`: as one run
// from the middle, or scattered at random positions.
struct far_case {
    std::string name;
    std::size_t n;
    double value;
    std::size_t count;
    bool run;
};

void PrintTo(const far_case &c, std::ostream *out) { *out << c.name; }

class FarValues : public ::testing::TestWithParam<far_case> {};

// Exactly the planted values are kept aside, however many of them there are
// up to a quarter of the series.
TEST_P(FarValues, AreExactlyThoseKeptAside) {
    const far_case &c = GetParam();
    std::vector<double> T = test_support::random_walk(c.n, 23);
    std::vector<std::size_t> planted(c.n);
    std::iota(planted.begin(), planted.end(), std::size_t{0});
    if (c.run)
        planted.erase(planted.begin(), planted.begin() + static_cast<std::ptrdiff_t>(c.n / 2));
    else
        std::shuffle(planted.begin(), planted.end(), std::mt19937_64(24));
    planted.resize(c.count);
    std::sort(planted.begin(), planted.end());
    for (const std::size_t i : planted) T[i] = c.value;

    const stomp::prepared_series<true> p = prepared_self_join(T);
    std::vector<std::size_t> kept;
    for (const stomp::far_value &v : p.series.far) kept.push_back(v.position);
    EXPECT_EQ(kept, planted);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FarValues,
    ::testing::Values(far_case{"Scattered13PercentAt1e300", 20000, 1e300, 2600, false},
                      far_case{"Run13PercentAt1e300", 20000, 1e300, 2600, true},
                      far_case{"Scattered13PercentAt1e300Short", 600, 1e300, 78, false},
                      far_case{"Scattered20PercentAt1e12", 600, 1e12, 120, false},
                      far_case{"OneAtMinus9999", 600, -9999.0, 1, false},
                      far_case{"RunOf25AtMinus9999", 600, -9999.0, 25, true}),
    [](const ::testing::TestParamInfo<far_case> &info) { return info.param.name; });

}  // namespace
