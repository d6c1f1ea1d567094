#include <gtest/gtest.h>

#include "backend/cpu_features.h"

namespace {

using korvane::cpu_feature;

template <bool Avx2, bool Fma, bool Bmi2>
bool probe(cpu_feature feature) {
    switch (feature) {
        case cpu_feature::avx2:
            return Avx2;
        case cpu_feature::fma:
            return Fma;
        case cpu_feature::bmi2:
            return Bmi2;
    }
    return false;
}

TEST(CpuFeatures, EveryFeatureIsRequired) {
    EXPECT_TRUE(korvane::cpu_is_supported(probe<true, true, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<false, true, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<true, false, true>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<true, true, false>));
    EXPECT_FALSE(korvane::cpu_is_supported(probe<false, false, false>));
}

TEST(CpuFeatures, ThisMachineIsSupported) { EXPECT_TRUE(korvane::cpu_is_supported()); }

}  // namespace
