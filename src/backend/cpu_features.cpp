#include "backend/cpu_features.h"

namespace korvane {

bool cpu_has(cpu_feature feature) {
    __builtin_cpu_init();
    switch (feature) {
        case cpu_feature::avx2:
            return __builtin_cpu_supports("avx2");
        case cpu_feature::fma:
            return __builtin_cpu_supports("fma");
        case cpu_feature::bmi2:
            return __builtin_cpu_supports("bmi2");
    }
    return false;
}

bool cpu_is_supported(bool (*has)(cpu_feature)) {
    return has(cpu_feature::avx2) && has(cpu_feature::fma) && has(cpu_feature::bmi2);
}

}  // namespace korvane
