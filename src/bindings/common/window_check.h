#pragma once

#include <cstddef>
#include <stdexcept>

namespace korvane_bindings {

// Throws the window-size ValueError unless 1 <= m <= n; m = 0 wraps around
// in the unsigned subtraction and fails the same single comparison.
inline void check_window_size(std::size_t n, std::size_t m) {
    if (m - 1 >= n) throw std::invalid_argument("Window size m must satisfy 1 <= m <= len(T).");
}

}  // namespace korvane_bindings
