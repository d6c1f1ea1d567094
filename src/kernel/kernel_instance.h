#pragma once

#include <cstddef>

#include "kernel/vector_width.h"

// Included by the translation units compiled once per vector width (the tile
// kernel, the k-nearest-neighbour pass and the multi-dimensional kernel): the
// build names the width (KORVANE_KERNEL_WIDTH, a policy of vector_width.h)
// and the namespace of the instance (KORVANE_KERNEL_ISA). Each unit defines
// its instance in that namespace, where W, vec and lanes name the width.
#if !defined(KORVANE_KERNEL_WIDTH) || !defined(KORVANE_KERNEL_ISA)
#error "the build defines KORVANE_KERNEL_WIDTH and KORVANE_KERNEL_ISA"
#endif

namespace stomp {
namespace KORVANE_KERNEL_ISA {

using W = KORVANE_KERNEL_WIDTH;
using vec = W::vec;
constexpr std::size_t lanes = W::lanes;

}  // namespace KORVANE_KERNEL_ISA
}  // namespace stomp
