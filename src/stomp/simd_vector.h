#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// A std::vector whose storage starts on a 32-byte boundary, so that the
// kernels' four-double loads and stores at multiples of four never straddle
// two cache lines.
namespace stomp {

template <typename T>
struct simd_allocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{32};

    simd_allocator() = default;
    template <typename U>
    simd_allocator(const simd_allocator<U> &) {}

    T *allocate(std::size_t n) {
        return static_cast<T *>(::operator new(n * sizeof(T), alignment));
    }
    void deallocate(T *p, std::size_t) { ::operator delete(p, alignment); }
    // The same limit as std::allocator, so that an oversized request raises
    // the vector's length_error rather than reaching operator new.
    std::size_t max_size() const { return PTRDIFF_MAX / sizeof(T); }

    template <typename U>
    bool operator==(const simd_allocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const simd_allocator<U> &) const { return false; }
};

using simd_vector = std::vector<double, simd_allocator<double>>;

}  // namespace stomp
