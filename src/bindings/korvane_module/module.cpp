/*
 * Builds the _korvane Python module from the lifecycle and device functions defined here and the
 * array functions of call_wrappers. The shared flag module_initialized records whether the backend
 * is up: initialize() sets it, finalize() and the capsule's hook clear it, and the device
 * functions check it before they reach the backend. Python code therefore calls initialize()
 * first, and may call it again only after finalize().
 */
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>

#include "backend/cpu_features.h"
#include "backend/korvane.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/common/module_state.h"
#include "bindings/korvane_module/call_wrappers.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

// The _cleanup capsule points here; the pointer is never dereferenced.
const char cleanup_marker = 0;

// The flag is set only after the backend call returns. If that call throws, the module still
// counts as uninitialized and initialize() may be tried again.
void initialize() {
    if (module_initialized)
        throw std::runtime_error("korvane already initialized. Call finalize() first.");
    korvane::initialize();
    module_initialized = true;
}

// A second call in a row throws instead of doing nothing. If the backend call throws, the flag
// stays set, so finalize_hook() still makes its own attempt later.
void finalize() {
    if (!module_initialized) throw std::runtime_error("korvane not initialized.");
    korvane::finalize();
    module_initialized = false;
}

int get_device_count() {
    require_initialized();
    return korvane::get_device_count();
}

void use_device(int device) {
    require_initialized();
    korvane::use_device(device);
}

int get_current_device() {
    require_initialized();
    return korvane::get_current_device();
}

// Runs when the _cleanup capsule is destroyed (at interpreter shutdown, or when
// its last reference goes). Native code may have finalized the backend behind
// the module's back; that error has nowhere to go and is dropped.
void finalize_hook(void *) noexcept {
    // After an explicit finalize() the flag is already false, and the backend is not finalized a
    // second time.
    if (!module_initialized) return;
    // The hook is noexcept, so an exception that got past this block would end the process through
    // std::terminate.
    try {
        korvane::finalize();
    } catch (...) {
    }
    module_initialized = false;
}

}  // namespace
}  // namespace korvane_bindings

// The body runs at import. On an unsupported CPU the throw makes the import fail with that
// message, before a function is registered.
NB_MODULE(_korvane, m) {
    if (!korvane::cpu_is_supported()) throw std::runtime_error(korvane::unsupported_cpu_message);
    // Runs before the functions are registered, so the kernel choice is made before Python can
    // call one of them.
    korvane::use_kernel_isa_of_environment();
    namespace kb = korvane_bindings;
    m.doc() = "Quickly compute matrix profiles";
    kb::quiet_leak_report_of_calls_in_flight_at_exit();

    m.def("initialize", &kb::initialize, R"(
        Initialize the korvane backend.

        Initializes all available devices and selects device 0.
    )");
    m.def("finalize", &kb::finalize, R"(
        Finalize the korvane backend.
    )");
    m.def("get_device_count", &kb::get_device_count, R"(
        Get the number of available devices.

        Returns:
          Number of available devices (ZK: number of ZK devices, CPU: always 1)
    )");
    m.def("use_device", &kb::use_device, "device"_a, R"(
        Switch to the specified device.

        The device is selected per thread. Threads that have not called use_device() use device 0.

        Args:
          device: Device ID to use
    )");
    m.def("get_current_device", &kb::get_current_device, R"(
        Get the device ID selected for the calling thread.

        Returns:
          Currently selected device ID
    )");
    m.def("sliding_dot_product", &kb::sliding_dot_product, "T"_a, "Q"_a, R"(
        Compute the sliding dot product between time series T and Q.

        Args:
          T: Time series
          Q: Time series

        Returns:
          Sliding dot product
    )");
    m.def("compute_mean_std", &kb::compute_mean_std, "T"_a, "m"_a, R"(
        Compute the mean and standard deviation of every subsequence in time series T.

        Args:
          T: Time series
          m: Window size

        Returns:
          Tuple of mean and standard deviation
    )");
    m.def("selfjoin", &kb::selfjoin, "T"_a, "m"_a, "normalize"_a = true, R"(
        Compute the matrix profile for time series T.

        The computation is parallelized over all cores of the device. To compute the matrix
        profiles of many time series, selfjoin_batch() is faster.

        Args:
          T: Time series
          m: Window size
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          Matrix profile
    )");
    m.def("selfjoin_batch", &kb::selfjoin_batch, "T"_a, "m"_a, "normalize"_a = true, R"(
        Compute the matrix profiles for a batch of time series of the same length.

        Time series are processed in parallel, which is faster than calling selfjoin() for each
        time series when there are many of them.

        Args:
          T: 2D array where each row is a time series
          m: Window size
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          2D array where each row is the matrix profile of the corresponding time series
    )");

    m.def("abjoin", &kb::abjoin, "T1"_a, "T2"_a, "m"_a, "normalize"_a = true, R"(
        Compute the matrix profile between time series T1 and T2.

        The computation is parallelized over all cores of the device.

        Args:
          T1: Time series
          T2: Time series
          m: Window size
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          Matrix profile
    )");

    // A capsule cannot hold a null pointer, hence the address of the marker. As a module attribute
    // it normally lives as long as the module, so a backend that the caller left initialized is
    // still finalized when the module goes.
    m.attr("_cleanup") = nb::capsule(&kb::cleanup_marker, &kb::finalize_hook);
}
