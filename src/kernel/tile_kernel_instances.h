/*
 * Keeps in one place the list of kernel variants, their explicit instantiations and the
 * declarations of the two instruction-set namespaces. The variant list is a macro that takes
 * another macro and applies it to each combination, so the dispatcher and the instances cannot
 * drift apart in what they instantiate. The structs of tile_kernel.h stay in stomp and are shared
 * by both namespaces, which lets the dispatcher hand its references straight on.
 */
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
// Seven combinations in each of two modes make 14 variants. The header only declares fold_tile, so
// a caller in another translation unit that uses a combination absent from the list compiles but
// fails to link. A new one belongs in the list above, which adds it for both modes.
#define KORVANE_TILE_VARIANTS(X) \
    KORVANE_TILE_VARIANTS_OF(X, true) KORVANE_TILE_VARIANTS_OF(X, false)

// The explicit instantiations of every variant, in the namespace where it
// is expanded: each instruction set's instance and the dispatching entry
// points (tile_kernel.h) instantiate the same set.
#define KORVANE_TILE(NORMALIZE, KEPT, INDICES, BANDED)                                      \
    template bool fold_tile<NORMALIZE, tile_bests_kept::KEPT, INDICES, BANDED>(             \
        const tile_segment &, const tile_segment &, const tile_bests &, const tile_shape &, \
        double *, band_hook) noexcept;
// Expand this after the template bodies, at namespace scope: the unqualified names bind to the
// templates of the enclosing namespace, stomp or one of those nested in it. The semicolons are
// part of the expansion, so its use carries none. triangle_lanes and lane_triangle_scratch_size
// are ordinary functions and need no instantiation.
#define KORVANE_INSTANTIATE_TILE_KERNEL()                                                        \
    KORVANE_TILE_VARIANTS(KORVANE_TILE)                                                          \
    template std::size_t row_suffix_records<true>(const tile_segment &, const tile_segment &,    \
                                                  const tile_shape &, const double *,            \
                                                  tile_record *) noexcept;                       \
    template std::size_t row_suffix_records<false>(const tile_segment &, const tile_segment &,   \
                                                   const tile_shape &, const double *,           \
                                                   tile_record *) noexcept;                      \
    template void fold_lane_triangles<true>(const tile_segment *, double *const *, std::size_t,  \
                                            std::size_t, double *) noexcept;                     \
    template void fold_lane_triangles<false>(const tile_segment *, double *const *, std::size_t, \
                                             std::size_t, double *) noexcept;

// These signatures repeat those of tile_kernel.h, and a changed parameter must change there, here
// and in the instantiation macros together. The hook has no default here, since the dispatcher
// passes one on every call.
#define KORVANE_DECLARE_TILE_INSTANCE(ISA)                                                         \
    namespace ISA {                                                                                \
    template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>                     \
    bool fold_tile(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests, \
                   const tile_shape &shape, double *scratch, band_hook hook) noexcept;             \
    template <bool Normalize>                                                                      \
    std::size_t row_suffix_records(const tile_segment &rows, const tile_segment &columns,          \
                                   const tile_shape &shape, const double *scratch,                 \
                                   tile_record *out) noexcept;                                     \
    std::size_t triangle_lanes() noexcept;                                                         \
    std::size_t lane_triangle_scratch_size(std::size_t n, std::size_t m) noexcept;                 \
    template <bool Normalize>                                                                      \
    void fold_lane_triangles(const tile_segment *series, double *const *profiles, std::size_t n,   \
                             std::size_t m, double *scratch) noexcept;                             \
    }
// Both namespaces are declared whatever the including file is compiled for, because the dispatcher
// names both and picks at run time; both instances must therefore be linked in. The declaring
// macro ends here, while the variant and instantiation macros stay defined for the source files
// that expand them.
KORVANE_DECLARE_TILE_INSTANCE(avx2)
KORVANE_DECLARE_TILE_INSTANCE(avx512)
#undef KORVANE_DECLARE_TILE_INSTANCE

}  // namespace stomp
