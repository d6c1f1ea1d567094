#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "bindings/common/interpreter_lock.h"

namespace korvane_bindings {

namespace nb = nanobind;

// An input series (Ndim = 1) or batch of series (Ndim = 2) of _korvane: C-
// contiguous float64 values on the CPU, read in place.
template <std::size_t Ndim>
struct input_array
    : nb::ndarray<const double, nb::ndim<Ndim>, nb::c_contig, nb::device::cpu, nb::numpy> {
    using array =
        nb::ndarray<const double, nb::ndim<Ndim>, nb::c_contig, nb::device::cpu, nb::numpy>;
    input_array() = default;
    explicit input_array(array &&values) : array(std::move(values)) {}
};

namespace detail {

// A NumPy array of another dtype or layout as C-contiguous float64 values,
// converted the way nanobind converts an argument (astype), or an invalid
// object where nanobind would refuse the argument. nanobind makes that call
// inside its own noexcept frames, and NumPy gives the interpreter lock up
// while it copies a large array: a daemon thread that takes the lock back
// while the interpreter exits is ended there, and the unwinding would end the
// process. Here it waits for the exit instead (interpreter_lock.h).
KORVANE_CATCHES_FORCED_UNWIND inline nb::object converted_to_float64(nb::handle source,
                                                                     std::size_t ndim) noexcept {
    using any_array = nb::ndarray<nb::ro>;
    nb::detail::make_caster<any_array> view;
    if (!view.from_python(source, 0, nullptr)) return {};
    const any_array &values = view.value;
    const auto code = static_cast<nb::dlpack::dtype_code>(values.dtype().code);
    if (values.ndim() != ndim || values.device_type() != nb::device::cpu::value ||
        values.dtype().lanes != 1 || code == nb::dlpack::dtype_code::Complex ||
        code == nb::dlpack::dtype_code::Bcomplex)
        return {};
    // Only NumPy's arrays (by the module of their type) are converted.
    PyObject *module =
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(source.ptr())), "__module__");
    const char *name = module != nullptr ? PyUnicode_AsUTF8(module) : nullptr;
    const bool numpy = name != nullptr && std::strncmp(name, "numpy", 5) == 0;
    Py_XDECREF(module);
    if (!numpy) {
        PyErr_Clear();
        return {};
    }
    PyObject *converted = nullptr;
    try {
        converted = PyObject_CallMethod(source.ptr(), "astype", "ss", "float64", "C");
    } catch (abi::__forced_unwind &) {
        wait_for_exit();
    }
    if (converted == nullptr) PyErr_Clear();
    return nb::steal(converted);
}

}  // namespace detail
}  // namespace korvane_bindings

namespace nanobind::detail {

// Takes an input array as nanobind does (same signature, same arguments
// accepted and refused), except that a NumPy array that needs converting is
// converted by detail::converted_to_float64. Inputs of other array libraries
// are left to nanobind's own conversion.
template <std::size_t Ndim>
struct type_caster<korvane_bindings::input_array<Ndim>> {
    using Array = typename korvane_bindings::input_array<Ndim>::array;
    using ArrayCaster = make_caster<Array>;
    NB_TYPE_CASTER(korvane_bindings::input_array<Ndim>, ArrayCaster::Name)

    bool from_python(handle source, uint32_t flags, cleanup_list *cleanup) noexcept {
        const uint32_t exact = flags & ~static_cast<uint32_t>(cast_flags::convert);
        ArrayCaster array;
        if (!array.from_python(source, exact, cleanup)) {
            if (exact == flags) return false;
            // The imported array holds a reference to the converted one.
            const object converted = korvane_bindings::detail::converted_to_float64(source, Ndim);
            if (converted.is_valid()) {
                if (!array.from_python(converted, exact, cleanup)) return false;
            } else if (!array.from_python(source, flags, cleanup)) {
                return false;
            }
        }
        value = Value(std::move(array.value));
        return true;
    }
};

}  // namespace nanobind::detail
