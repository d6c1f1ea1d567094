#pragma once

#include "export.h"
#include "kernel/tile_kernel.h"

// The kernels are compiled for AVX2, FMA and BMI2 at least. The native modules
// check the CPU before anything else runs, so that an older CPU gets an
// ImportError instead of dying of an illegal instruction. The tile kernel and
// the main pass of the k nearest neighbours also have an AVX-512 instance,
// which runs wherever the CPU has it.
namespace korvane {

enum class cpu_feature { avx2, fma, bmi2, avx512f, avx512dq, avx512vl, avx512bw };

// Whether the running CPU has the feature.
bool cpu_has(cpu_feature feature);

// Whether a CPU with the features that `has` reports can run the kernels.
KORVANE_API bool cpu_is_supported(bool (*has)(cpu_feature) = cpu_has);

// The ImportError message of a module imported on a CPU that is not supported.
constexpr const char *unsupported_cpu_message = "korvane needs a CPU with AVX2, FMA and BMI2";

// The environment variable that names the kernels' instruction set.
constexpr const char *kernel_isa_variable = "KORVANE_ISA";

// The kernels' instruction set for a supported CPU: the one
// `requested` names ("avx2" or "avx512"), or the widest the CPU has where
// `requested` is null or empty. Throws std::runtime_error, with a message for
// the ImportError, for any other name or for a set the CPU lacks.
stomp::kernel_isa choose_kernel_isa(const char *requested, bool (*has)(cpu_feature) = cpu_has);

// Chooses the kernels' instruction set by KORVANE_ISA and the running
// CPU; a module calls it once, at import.
void use_kernel_isa_of_environment();

}  // namespace korvane
