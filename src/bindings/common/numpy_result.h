#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "bindings/common/interpreter_lock.h"

namespace korvane_bindings {

namespace nb = nanobind;

template <std::size_t Ndim>
using output_array = nb::ndarray<double, nb::ndim<Ndim>, nb::c_contig, nb::device::cpu, nb::numpy>;

// A result as a zero-filled NumPy array of its own, made with the interpreter
// lock held before the computation and filled by it without the lock.
// NumPy's zeros comes from calloc: a large block comes as fresh zero pages
// from the operating system, so nothing is written at allocation and the
// pages are touched first by the (parallel) computation that fills them.
// Returning the array runs no Python code.
template <std::size_t Ndim>
class numpy_result {
  public:
    KORVANE_CATCHES_FORCED_UNWIND explicit numpy_result(
        const std::array<std::size_t, Ndim> &shape) {
        std::size_t count = 1;
        for (std::size_t extent : shape) {
            // The largest buffer an allocation could give (PTRDIFF_MAX bytes).
            if (extent != 0 && count > max_elements / extent)
                throw std::length_error("cannot create std::vector larger than max_size()");
            count *= extent;
        }
        // NumPy gives the interpreter lock up while calloc runs, and making
        // the shape may run the garbage collector, whose finalizers are Python
        // code that may give the lock up too. A daemon thread that takes it
        // back while the interpreter exits is ended from there (see
        // interpreter_lock.h): it then waits for the exit. The objects are
        // plain pointers declared outside the try block, so that no reference
        // is dropped without the lock on the way to the handler.
        PyObject *extents = nullptr, *array = nullptr;
        try {
            extents = PyTuple_New(Ndim);
            bool complete = extents != nullptr;
            for (std::size_t i = 0; complete && i < Ndim; ++i) {
                PyObject *extent = PyLong_FromSize_t(shape[i]);
                complete = extent != nullptr;
                if (complete) PyTuple_SET_ITEM(extents, i, extent);
            }
            if (complete) array = PyObject_CallOneArg(zeros().ptr(), extents);
        } catch (abi::__forced_unwind &) {
            detail::wait_for_exit();
        }
        Py_XDECREF(extents);
        if (array == nullptr) throw nb::python_error();
        array_ = nb::steal(array);
        Py_buffer view;
        if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0)
            throw nb::python_error();
        data_ = static_cast<double *>(view.buf);
        PyBuffer_Release(&view);
    }

    double *data() const { return data_; }

    // The array, handed over to the caller.
    nb::handle release() { return array_.release(); }

  private:
    static constexpr std::size_t max_elements = PTRDIFF_MAX / sizeof(double);

    // numpy.zeros, looked up once and kept for the life of the process (its
    // reference is never dropped, as the interpreter may be gone by then).
    static nb::handle zeros() {
        static const nb::handle function =
            nb::object(nb::module_::import_("numpy").attr("zeros")).release();
        return function;
    }

    nb::object array_;
    double *data_ = nullptr;
};

}  // namespace korvane_bindings

namespace nanobind::detail {

// Returns a numpy_result's array and shows the array type of the result in the
// function's signature.
template <std::size_t Ndim>
struct type_caster<korvane_bindings::numpy_result<Ndim>> {
    using Value = korvane_bindings::numpy_result<Ndim>;
    using Array = korvane_bindings::output_array<Ndim>;
    static constexpr auto Name = make_caster<Array>::Name;
    template <typename T_>
    using Cast = Value;

    static handle from_cpp(Value &&value, rv_policy, cleanup_list *) noexcept {
        return value.release();
    }
    static handle from_cpp(Value &value, rv_policy policy, cleanup_list *cleanup) noexcept {
        return from_cpp(std::move(value), policy, cleanup);
    }
    bool from_python(handle, uint8_t, cleanup_list *) noexcept { return false; }
};

}  // namespace nanobind::detail
