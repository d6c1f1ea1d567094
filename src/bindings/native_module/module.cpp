// korvane._native: the package's own native module, built from the same core
// library as _korvane. It converts and checks arguments, releases the
// interpreter lock around the joins and, while a join runs, lets the
// interpreter handle signals and draw progress.

#include <nanobind/nanobind.h>

#include <stdexcept>

#include "backend/cpu_features.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/native_module/bindings.h"

NB_MODULE(_native, m) {
    if (!korvane::cpu_is_supported()) throw std::runtime_error(korvane::unsupported_cpu_message);
    korvane::use_kernel_isa_of_environment();
    m.doc() = "Native joins of the korvane package: profiles with nearest-neighbour indices.";
    korvane_bindings::quiet_leak_report_of_calls_in_flight_at_exit();
    korvane_bindings::bind_joins(m);
    korvane_bindings::bind_anytime_join(m);
    korvane_bindings::bind_streaming_join(m);
    korvane_bindings::bind_multi_profile(m);
    korvane_bindings::bind_nearest_k(m);
    korvane_bindings::bind_query_distances(m);
    korvane_bindings::bind_kernel_isa(m);
}
