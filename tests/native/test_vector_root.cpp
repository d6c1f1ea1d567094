#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "backend/cpu_features.h"
#include "kernel/vector_width.h"

// The AVX-512 width's root of a squared distance is an estimate refined by a
// series and fixed up by the class of its input, not VSQRTPD: it must come
// within two units in the last place of the true root over every positive
// double, subnormals included, and give what the AVX2 width gives elsewhere
// (0 for zero and negatives, +inf for NaN and +inf). This file is compiled
// for AVX-512 and runs its tests only on CPUs that have it.
namespace {

using W = stomp::avx512_width;
constexpr double inf = std::numeric_limits<double>::infinity();

bool cpu_has_avx512() { return korvane::choose_kernel_isa(nullptr) == stomp::kernel_isa::avx512; }

std::int64_t ordered_bits(double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Roots of the values, eight at a time.
std::vector<double> roots(std::vector<double> values) {
    while (values.size() % W::lanes != 0) values.push_back(1.0);
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); i += W::lanes)
        W::storeu(out.data() + i, W::root_of_squared(W::loadu(values.data() + i)));
    return out;
}

TEST(VectorRoot, WithinTwoUnitsInTheLastPlaceOverEveryPositiveDouble) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "the CPU lacks AVX-512";
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-1074.0, 1023.0), mantissa(1.0, 2.0);
    std::vector<double> values;
    for (int i = 0; i < 1 << 16; ++i)
        values.push_back(std::ldexp(mantissa(random), static_cast<int>(exponent(random))));
    // Exact squares, the extremes, values near squared distances of a
    // z-normalized window pair.
    for (double x : {1.0, 4.0, 9.0, 0.25, 1e-300, 400.0, 399.99999999, 1.0 + 1e-15})
        values.push_back(x);
    values.push_back(std::numeric_limits<double>::min());
    values.push_back(std::numeric_limits<double>::denorm_min());
    values.push_back(std::numeric_limits<double>::max());
    const auto out = roots(values);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double truth = static_cast<double>(std::sqrt(static_cast<long double>(values[i])));
        const std::int64_t apart = ordered_bits(out[i]) - ordered_bits(truth);
        worst = std::max(worst, apart < 0 ? -apart : apart);
    }
    EXPECT_LE(worst, 2);
}

TEST(VectorRoot, ZeroNegativesNaNAndInfinities) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "the CPU lacks AVX-512";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto out = roots({0.0, -0.0, -1e-12, -inf, nan, inf, 4.0, -5.0});
    const std::vector<double> expected = {0.0, 0.0, 0.0, 0.0, inf, inf, 2.0, 0.0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isinf(expected[i]))
            EXPECT_EQ(out[i], inf) << "lane " << i;
        else
            EXPECT_NEAR(out[i], expected[i], 5e-16) << "lane " << i;
        EXPECT_FALSE(std::signbit(out[i])) << "lane " << i;
    }
}

}  // namespace
