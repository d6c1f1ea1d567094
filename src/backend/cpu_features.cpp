/*
 * Finds out what the running CPU offers and combines that with KORVANE_ISA to pick the kernels'
 * instruction set. The decisions take their feature query as a function pointer, so they work for
 * any described CPU; only cpu_has asks the real one.
 */
#include "backend/cpu_features.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvane {
namespace {

bool has_avx512(bool (*has)(cpu_feature)) {
    return has(cpu_feature::avx512f) && has(cpu_feature::avx512dq) && has(cpu_feature::avx512vl) &&
           has(cpu_feature::avx512bw);
}

}  // namespace

bool cpu_has(cpu_feature feature) {
    __builtin_cpu_init();
    // The builtin accepts only a string literal, hence one call spelled out per feature.
    switch (feature) {
        case cpu_feature::avx2:
            return __builtin_cpu_supports("avx2");
        case cpu_feature::fma:
            return __builtin_cpu_supports("fma");
        case cpu_feature::bmi2:
            return __builtin_cpu_supports("bmi2");
        case cpu_feature::avx512f:
            return __builtin_cpu_supports("avx512f");
        case cpu_feature::avx512dq:
            return __builtin_cpu_supports("avx512dq");
        case cpu_feature::avx512vl:
            return __builtin_cpu_supports("avx512vl");
        case cpu_feature::avx512bw:
            return __builtin_cpu_supports("avx512bw");
    }
    return false;
}

bool cpu_is_supported(bool (*has)(cpu_feature)) {
    return has(cpu_feature::avx2) && has(cpu_feature::fma) && has(cpu_feature::bmi2);
}

stomp::kernel_isa choose_kernel_isa(const char *requested, bool (*has)(cpu_feature)) {
    // The null test must come first, as the next one dereferences the pointer. A variable set to
    // nothing thus counts as unset.
    if (requested == nullptr || *requested == '\0')
        return has_avx512(has) ? stomp::kernel_isa::avx512 : stomp::kernel_isa::avx2;
    // Returned without asking `has`: the caller must have established cpu_is_supported beforehand.
    if (std::strcmp(requested, "avx2") == 0) return stomp::kernel_isa::avx2;
    if (std::strcmp(requested, "avx512") == 0) {
        // An explicit request never falls back to AVX2: a CPU with F, DQ and VL but no BW throws
        // here, while an empty request would give it avx2.
        if (has_avx512(has)) return stomp::kernel_isa::avx512;
        throw std::runtime_error(
            "KORVANE_ISA=avx512 needs a CPU with AVX-512 F, DQ, VL and BW, which this one lacks");
    }
    throw std::runtime_error("KORVANE_ISA must be 'avx2' or 'avx512', not '" +
                             std::string(requested) + "'");
}

void use_kernel_isa_of_environment() {
    stomp::use_kernel_isa(choose_kernel_isa(std::getenv(kernel_isa_variable)));
}

}  // namespace korvane
