/*
 * Checks how the backend decides whether a CPU is supported and which kernel instruction set to
 * run. Both decisions accept a function that answers for one feature at a time, so the tests pass
 * made-up CPUs and, apart from one check of the host, do not depend on the machine. The choice
 * also takes a requested name, which may be null.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/cpu_features.h"

namespace {

using korvane::cpu_feature;
using stomp::kernel_isa;

// The features are template arguments so that each made-up CPU is a plain function with no state
// to carry.
template <bool Avx2, bool Fma, bool Bmi2>
bool probe(cpu_feature feature) {
    switch (feature) {
        case cpu_feature::avx2:
            return Avx2;
        case cpu_feature::fma:
            return Fma;
        case cpu_feature::bmi2:
            return Bmi2;
        // The AVX-512 subsets land here, so a CPU built from this probe never offers them.
        default:
            return false;
    }
}

TEST(CpuFeatures, EveryFeatureIsRequired) {
    EXPECT_TRUE(korvane::cpu_is_supported(probe<true, true, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<false, true, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<true, false, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<true, true, false>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<false, false, false>));
}

// Asks the real CPU, so this fails on a host without AVX2, FMA or BMI2.
TEST(CpuFeatures, ThisMachineIsSupported) { EXPECT_TRUE(korvane::cpu_is_supported()); }

// A CPU with AVX2, FMA and BMI2, and every AVX-512 subset but `Missing`.
template <cpu_feature Missing>
bool avx512_without(cpu_feature feature) {
    return feature != Missing;
}
bool full_avx512(cpu_feature) { return true; }

TEST(KernelIsa, TheWidestTheCpuHasByDefault) {
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, full_avx512), kernel_isa::avx512);
    EXPECT_EQ(korvane::choose_kernel_isa("", full_avx512), kernel_isa::avx512);
    // Lacking AVX-512 is no error when no set was named; the choice falls back to AVX2.
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, probe<true, true, true>), kernel_isa::avx2);
    // Every one of the four subsets is needed.
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, avx512_without<cpu_feature::avx512f>),
              kernel_isa::avx2);
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, avx512_without<cpu_feature::avx512dq>),
              kernel_isa::avx2);
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, avx512_without<cpu_feature::avx512vl>),
              kernel_isa::avx2);
    EXPECT_EQ(korvane::choose_kernel_isa(nullptr, avx512_without<cpu_feature::avx512bw>),
              kernel_isa::avx2);
}

TEST(KernelIsa, ANamedSetIsTakenWhereTheCpuHasIt) {
    // A name can also narrow the choice below what the CPU offers.
    EXPECT_EQ(korvane::choose_kernel_isa("avx2", full_avx512), kernel_isa::avx2);
    EXPECT_EQ(korvane::choose_kernel_isa("avx512", full_avx512), kernel_isa::avx512);
    EXPECT_EQ(korvane::choose_kernel_isa("avx2", probe<true, true, true>), kernel_isa::avx2);
}

TEST(KernelIsa, Avx512OnACpuWithoutItIsRefused) {
    try {
        // Three of the four subsets are present, yet an explicit request must throw rather than
        // quietly fall back to AVX2 as the default does.
        korvane::choose_kernel_isa("avx512", avx512_without<cpu_feature::avx512bw>);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "KORVANE_ISA=avx512 needs a CPU with AVX-512 F, DQ, VL and BW, which this "
                     "one lacks");
    }
}

TEST(KernelIsa, AnUnknownNameIsRefused) {
    // This CPU has every feature, so only the name can be the cause. Matching is exact: a prefix,
    // other case, a longer name or a leading space is refused.
    for (const char *name : {"avx", "AVX2", "avx512f", " avx2"})
        EXPECT_THROW(korvane::choose_kernel_isa(name, full_avx512), std::runtime_error) << name;
}

}  // namespace
