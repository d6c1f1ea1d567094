#pragma once

#include <cstddef>

#include "joins/neighbour_lists.h"
#include "kernel/tile_kernel.h"

// The main pass of the k-nearest-neighbour joins over one thread's block of
// rows, once per instruction set: nearest_k_rows.cpp is compiled into the
// namespaces stomp::avx2 and stomp::avx512, and the joins (nearest_k.cpp)
// call the instance chosen at import (current_kernel_isa). Both fold every
// pair with the same operations in the same order and offer the scores that
// clear a bar in increasing column order within a row, so that the lists come
// out bit for bit the same.
//
// The pass follows the running products down the diagonals (STOMP) in a
// buffer indexed by the diagonal, a few rows at a time over a vector's lanes
// of columns per step; a pair's score enters a window's list only when it
// beats the list's k-th entry, which after the first rows is rare. Rows and
// columns are windows of prepared series (tile_segment), whose left-out
// windows carry NaN statistics and so never clear a bar. Every list takes
// the pairs that clear its bar in the same order as row by row, so the lists
// do not depend on how many rows go together either.
//
//  - nearest_k_selfjoin_rows: rows r0 .. r1 - 1 of a self-join against the
//    columns past their exclusion zone (e = its size), every pair offered to
//    both windows' lists. products[d] holds the running product of row r0
//    and column r0 + d on entry, for every d > e; the buffer holds l values.
//  - nearest_k_abjoin_rows: rows r0 .. r1 - 1 of an AB-join against all
//    l_columns columns, to the rows' lists. products[(l_rows - 1) + c - r]
//    holds the running product of the diagonal through (r, c): on entry,
//    that of row r0 for every column, and that of every later row of the
//    block for column 0, where its diagonal starts; the buffer holds
//    l_rows + l_columns values.
// Both call `hook` after each band of rows and stop where it returns false.
namespace stomp {

#define KORVANE_DECLARE_NEAREST_K_ROWS(ISA)                                                       \
    namespace ISA {                                                                               \
    template <bool Normalize>                                                                     \
    void nearest_k_selfjoin_rows(const tile_segment &series, std::size_t l, std::size_t m,        \
                                 std::size_t e, std::size_t r0, std::size_t r1, double *products, \
                                 neighbour_lists &lists, band_hook hook);                         \
    template <bool Normalize>                                                                     \
    void nearest_k_abjoin_rows(const tile_segment &rows, std::size_t l_rows,                      \
                               const tile_segment &columns, std::size_t l_columns, std::size_t m, \
                               std::size_t r0, std::size_t r1, double *products,                  \
                               neighbour_lists &lists, band_hook hook);                           \
    }
KORVANE_DECLARE_NEAREST_K_ROWS(avx2)
KORVANE_DECLARE_NEAREST_K_ROWS(avx512)
#undef KORVANE_DECLARE_NEAREST_K_ROWS

}  // namespace stomp
