/*
 * Lets Python ask which instruction set is in use; the value is read anew at each call, and
 * anything but avx512 is reported as avx2.
 */
#include <nanobind/nanobind.h>

#include "bindings/native_module/bindings.h"
#include "kernel/tile_kernel.h"

namespace korvane_bindings {

void bind_kernel_isa(nanobind::module_ &m) {
    m.def(
        "kernel_isa",
        [] { return stomp::current_kernel_isa() == stomp::kernel_isa::avx512 ? "avx512" : "avx2"; },
        "The instruction set the tile kernel and the k-nearest-neighbour pass run on: 'avx2' or "
        "'avx512' (chosen at import by the CPU and KORVANE_ISA).");
}

}  // namespace korvane_bindings
