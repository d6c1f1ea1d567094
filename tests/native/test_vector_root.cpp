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

// The AVX-512 width's square root is an estimate refined by a series, not
// VSQRTPD: it must come within two units in the last place of the true root
// over the whole range the multi-dimensional kernel feeds it (normal positive
// squared distances, and NaN). This file is compiled for AVX-512 and runs its
// tests only on CPUs that have it.
namespace {

using W = stomp::avx512_width;

bool cpu_has_avx512() { return korvane::choose_kernel_isa(nullptr) == stomp::kernel_isa::avx512; }

std::int64_t ordered_bits(double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Roots of the values, eight at a time.
std::vector<double> roots(const std::vector<double> &values) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); i += W::lanes)
        W::storeu(out.data() + i, W::sqrt(W::loadu(values.data() + i)));
    return out;
}

TEST(VectorRoot, WithinTwoUnitsInTheLastPlaceFromTheLeastNormalToHuge) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "the CPU lacks AVX-512";
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-1021.0, 1022.0), mantissa(1.0, 2.0);
    std::vector<double> values;
    for (int i = 0; i < 1 << 16; ++i)
        values.push_back(std::ldexp(mantissa(random), static_cast<int>(exponent(random))));
    // Exact squares, the least normal double, values near 1 and near
    // squared distances of a z-normalized window pair.
    for (double x : {1.0, 4.0, 9.0, 0.25, 1e-300, 400.0, 399.99999999, 1.0 + 1e-15})
        values.push_back(x);
    values.push_back(std::numeric_limits<double>::min());
    values.push_back(std::numeric_limits<double>::max());
    while (values.size() % W::lanes != 0) values.push_back(2.0);
    const auto out = roots(values);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double truth = static_cast<double>(std::sqrt(static_cast<long double>(values[i])));
        const std::int64_t apart = ordered_bits(out[i]) - ordered_bits(truth);
        worst = std::max(worst, apart < 0 ? -apart : apart);
    }
    EXPECT_LE(worst, 2);
}

TEST(VectorRoot, ExactSquaresAndNaN) {
    if (!cpu_has_avx512()) GTEST_SKIP() << "the CPU lacks AVX-512";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto out = roots({4.0, 1.0, nan, 16.0, 0.0625, nan, 1e200, 9.0});
    EXPECT_NEAR(out[0], 2.0, 4e-16);
    EXPECT_NEAR(out[1], 1.0, 2e-16);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_NEAR(out[3], 4.0, 8e-16);
    EXPECT_NEAR(out[4], 0.25, 5e-17);
    EXPECT_TRUE(std::isnan(out[5]));
    EXPECT_NEAR(out[6], 1e100, 2e84);
    EXPECT_NEAR(out[7], 3.0, 6e-16);
}

}  // namespace
