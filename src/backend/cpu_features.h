#pragma once

#include "export.h"

// The kernels are compiled for AVX2, FMA and BMI2 only. The native modules
// check the CPU before anything else runs, so that an older CPU gets an
// ImportError instead of dying of an illegal instruction.
namespace korvane {

enum class cpu_feature { avx2, fma, bmi2 };

// Whether the running CPU has the feature.
bool cpu_has(cpu_feature feature);

// Whether a CPU with the features that `has` reports can run the kernels.
KORVANE_API bool cpu_is_supported(bool (*has)(cpu_feature) = cpu_has);

// The ImportError message of a module imported on a CPU that is not supported.
constexpr const char *unsupported_cpu_message = "korvane needs a CPU with AVX2, FMA and BMI2";

}  // namespace korvane
