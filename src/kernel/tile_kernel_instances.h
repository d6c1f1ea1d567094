#pragma once

#include "kernel/tile_kernel.h"

// The tile kernel's instances, one per instruction set, each compiled from
// tile_kernel.cpp into a namespace of its own; the entry points of
// tile_kernel.h call the one chosen at import (tile_kernel_dispatch.cpp).
namespace stomp {

// Every variant of fold_tile the joins use: X(normalize, kept, indices, banded).
#define KORVANE_TILE_VARIANTS_OF(X, NORMALIZE)  \
    X(NORMALIZE, rows_and_columns, false, true) \
    X(NORMALIZE, rows_and_columns, true, true)  \
    X(NORMALIZE, rows_and_columns, true, false) \
    X(NORMALIZE, rows, false, false)            \
    X(NORMALIZE, rows, true, false)             \
    X(NORMALIZE, columns, false, false)         \
    X(NORMALIZE, columns, true, false)
#define KORVANE_TILE_VARIANTS(X) \
    KORVANE_TILE_VARIANTS_OF(X, true) KORVANE_TILE_VARIANTS_OF(X, false)

#define KORVANE_DECLARE_TILE_INSTANCE(ISA)                                                         \
    namespace ISA {                                                                                \
    template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>                     \
    bool fold_tile(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests, \
                   const tile_shape &shape, double *scratch, band_hook hook) noexcept;             \
    template <bool Normalize>                                                                      \
    std::size_t row_suffix_records(const tile_segment &rows, const tile_segment &columns,          \
                                   const tile_shape &shape, const double *scratch,                 \
                                   tile_record *out) noexcept;                                     \
    }
KORVANE_DECLARE_TILE_INSTANCE(avx2)
KORVANE_DECLARE_TILE_INSTANCE(avx512)
#undef KORVANE_DECLARE_TILE_INSTANCE

}  // namespace stomp
