#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane_bindings {

// The values of an input array at an address aligned for double. NumPy allows
// arrays whose data is not (a view into a byte buffer at an odd offset), and
// nanobind passes them on in place. Reading a double from such an address is
// undefined behaviour, and vectorised loops that assume the natural alignment
// may fault on it, so such an input is copied into aligned storage; every
// other input is used in place, without a copy.
class aligned_input {
  public:
    template <typename Array>
    explicit aligned_input(const Array &array) : data_(array.data()) {
        if (reinterpret_cast<std::uintptr_t>(data_) % alignof(double) == 0) return;
        copy_.resize(array.size());
        std::memcpy(copy_.data(), static_cast<const void *>(data_), copy_.size() * sizeof(double));
        data_ = copy_.data();
    }

    const double *data() const { return data_; }

  private:
    const double *data_;
    std::vector<double> copy_;
};

}  // namespace korvane_bindings
