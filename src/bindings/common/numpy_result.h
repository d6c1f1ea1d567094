#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace korvane_bindings {

namespace nb = nanobind;

template <std::size_t Ndim>
using input_array = nb::ndarray<const double, nb::ndim<Ndim>, nb::c_contig, nb::device::cpu,
                                nb::numpy>;

template <std::size_t Ndim>
using output_array =
    nb::ndarray<double, nb::ndim<Ndim>, nb::c_contig, nb::device::cpu, nb::numpy>;

// Zero-filled storage from calloc: a large block comes as fresh zero pages
// from the operating system, so nothing is written at allocation and the
// pages are touched first by the (parallel) computation that fills them.
template <typename T>
struct zeroed_allocator {
    using value_type = T;
    zeroed_allocator() = default;
    template <typename U>
    zeroed_allocator(const zeroed_allocator<U> &) {}
    T *allocate(std::size_t n) {
        void *p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) { std::free(p); }
    // The elements are zero already: value-initialisation writes nothing.
    template <typename U>
    void construct(U *) noexcept {}
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    std::size_t max_size() const { return PTRDIFF_MAX / sizeof(T); }
    template <typename U>
    bool operator==(const zeroed_allocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const zeroed_allocator<U> &) const { return false; }
};

// A result computed in native memory: a zero-filled buffer and its shape. When
// it is returned to Python it is described as an array without an owner, so
// NumPy receives its own copy and the buffer is freed right after.
template <std::size_t Ndim>
struct numpy_result {
    std::array<std::size_t, Ndim> shape;
    std::vector<double, zeroed_allocator<double>> buffer;

    explicit numpy_result(std::array<std::size_t, Ndim> shape_)
        : shape(shape_), buffer(element_count(shape_)) {}

    double *data() { return buffer.data(); }

  private:
    static std::size_t element_count(const std::array<std::size_t, Ndim> &s) {
        std::size_t count = 1;
        for (std::size_t extent : s) {
            if (extent != 0 && count > buffer_max() / extent)
                throw std::length_error("cannot create std::vector larger than max_size()");
            count *= extent;
        }
        return count;
    }
    static std::size_t buffer_max() {
        return std::vector<double, zeroed_allocator<double>>().max_size();
    }
};

}  // namespace korvane_bindings

namespace nanobind::detail {

// Converts a numpy_result to a new NumPy array and shows the array type of
// the result in the function's signature.
template <std::size_t Ndim>
struct type_caster<korvane_bindings::numpy_result<Ndim>> {
    using Value = korvane_bindings::numpy_result<Ndim>;
    using Array = korvane_bindings::output_array<Ndim>;
    static constexpr auto Name = make_caster<Array>::Name;
    template <typename T_>
    using Cast = Value;

    static handle from_cpp(Value &&value, rv_policy, cleanup_list *cleanup) noexcept {
        Array view(value.data(), Ndim, value.shape.data(), handle());
        return make_caster<Array>::from_cpp(view, rv_policy::automatic, cleanup);
    }
    static handle from_cpp(Value &value, rv_policy policy, cleanup_list *cleanup) noexcept {
        return from_cpp(std::move(value), policy, cleanup);
    }
    bool from_python(handle, uint8_t, cleanup_list *) noexcept { return false; }
};

}  // namespace nanobind::detail
