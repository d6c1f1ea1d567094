#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "precision/prepared_series.h"
#include "precision/working_series.h"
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

// The centre and the far limit are order statistics: they must be those of a
// sorted copy, whatever order and repeats the values come in.
namespace {

struct order_case {
    std::string name;
    std::vector<double> (*values)(std::size_t n);
};

double sorted_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t k = v.size() / 2;
    return v.size() % 2 == 1 ? v[k] : v[k - 1] / 2 + v[k] / 2;
}

double sorted_far_limit(const std::vector<double> &T, double centre) {
    std::vector<double> d;
    for (const double x : T)
        if (std::fabs(x - centre) > 0.0) d.push_back(std::fabs(x - centre));
    std::sort(d.begin(), d.end());
    return 256.0 * d[static_cast<std::size_t>(0.75 * static_cast<double>(d.size() - 1))];
}

std::vector<double> walk(std::size_t n) { return test_support::random_walk(n, 31); }
std::vector<double> ascending(std::size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), -3.0);
    return v;
}
std::vector<double> descending(std::size_t n) {
    std::vector<double> v = ascending(n);
    std::reverse(v.begin(), v.end());
    return v;
}
std::vector<double> organ_pipe(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(std::min(i, n - 1 - i));
    return v;
}
std::vector<double> three_levels(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 3) - 1.0;
    return v;
}
std::vector<double> mostly_one_level(std::size_t n) {
    std::vector<double> v = walk(n);
    for (std::size_t i = 0; i < n; i += 4) v[i] = v[i + 1 < n ? i + 1 : i] = 5.0;
    return v;
}
std::vector<double> sawtooth(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 37) * 0.5;
    return v;
}

class OrderStatistics : public ::testing::TestWithParam<order_case> {};

TEST_P(OrderStatistics, AreThoseOfASortedCopy) {
    for (const std::size_t n : {1, 2, 3, 31, 32, 33, 34, 256, 1001, 4096}) {
        const std::vector<double> T = GetParam().values(n);
        const double centre = stomp::median_of_finite(T.data(), n);
        EXPECT_EQ(centre, sorted_median(T)) << n;
        // Each series at most 4,096 values long, so that every value counts.
        const std::vector<double> U = walk(std::min<std::size_t>(n + 7, 4096));
        std::vector<double> both = T;
        both.insert(both.end(), U.begin(), U.end());
        EXPECT_EQ(stomp::median_of_finite(T.data(), n, U.data(), U.size()), sorted_median(both))
            << n;
        const bool moves = std::any_of(T.begin(), T.end(), [&](double x) { return x != centre; });
        if (!moves) continue;
        const double limit = stomp::far_limit(T.data(), n, centre);
        EXPECT_EQ(limit, sorted_far_limit(T, centre)) << n;
        const double own = stomp::own_far_limit(T.data(), n, centre);
        for (const double x : T)
            EXPECT_EQ(std::fabs(x - centre) <= own, std::fabs(x - centre) <= limit) << n;
    }
}

// A short series of 999 values at distance 1 from its centre of 0 and one at
// x: the far limit is 256, and x is far exactly when it lies beyond it, with
// the limit of the series itself as with the join's.
class OwnFarLimit : public ::testing::TestWithParam<double> {};

TEST_P(OwnFarLimit, KeepsAsideWhatTheFarLimitDoes) {
    const double x = GetParam();
    std::vector<double> T(500, -1.0);
    T.push_back(0.0);
    T.insert(T.end(), 499, 1.0);
    T.push_back(x);
    ASSERT_EQ(stomp::self_join_centre(T.data(), T.size()), 0.0);
    ASSERT_EQ(stomp::far_limit(T.data(), T.size(), 0.0), 256.0);
    const double own = stomp::own_far_limit(T.data(), T.size(), 0.0);
    EXPECT_EQ(!(x <= own), x > 256.0);
    EXPECT_EQ(prepared_self_join(T).series.far.size(), x > 256.0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, OwnFarLimit,
                         ::testing::Values(2.0, 255.5, 256.0, std::nextafter(256.0, 512.0), 1e300));

INSTANTIATE_TEST_SUITE_P(
    Orders, OrderStatistics,
    ::testing::Values(order_case{"RandomWalk", walk}, order_case{"Ascending", ascending},
                      order_case{"Descending", descending}, order_case{"OrganPipe", organ_pipe},
                      order_case{"ThreeLevels", three_levels},
                      order_case{"MostlyOneLevel", mostly_one_level},
                      order_case{"Sawtooth", sawtooth}),
    [](const ::testing::TestParamInfo<order_case> &info) { return info.param.name; });

}  // namespace
