#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/tile_kernel.h"

// The multi-dimensional tile kernel: the rows of a self-join of d channels
// against every column to their right beyond the exclusion zone. For a pair
// of windows it takes each channel's distance (from the channel's running
// products, as the one-dimensional kernel follows them down the diagonals),
// sorts the d distances, and keeps, for every k = 1 .. d, the best sum of the
// k first of them over each row's and each column's partners. Four pairs go
// through each vector step (eight on AVX-512), the sort is a network of
// compare-exchanges across those vectors. The kernel is compiled once per
// instruction set (multi_tile.cpp, into stomp::avx2 and stomp::avx512);
// fold_multi_tile calls the instance chosen at import (multi_tile_dispatch.cpp).
//
// A channel whose window at either end of a pair is left out of the main pass
// (a NaN statistic) contributes +inf to the pair: that is its distance when
// the window is unusable, and more than its distance when the window is in a
// frame of its own; the driver folds such windows' pairs again with their
// true distances (multi_profile.cpp), which then win.
namespace stomp {

// The order in which a pair's channel distances are summed: channels
// 0 .. included - 1 (the caller's `include`, moved to the front) come first,
// each group sorted ascending, or descending for discords.
struct channel_order {
    std::size_t channels;
    std::size_t included = 0;
    bool discords = false;
};

// Batcher's odd-even merge sort for any count: visit(a, b) for every
// compare-exchange that sorts positions first .. first + count - 1, after
// which position a holds the value that goes first.
template <class Visit>
constexpr void batcher_network(std::size_t first, std::size_t count, Visit &&visit) {
    for (std::size_t p = 1; p < count; p <<= 1)
        for (std::size_t k = p; k >= 1; k >>= 1)
            for (std::size_t j = k % p; j + k < count; j += 2 * k)
                for (std::size_t i = 0; i < std::min(k, count - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        visit(first + i + j, first + i + j + k);
}

// The compare-exchanges of batcher_network as a list.
std::vector<std::pair<unsigned char, unsigned char>> sorting_network(std::size_t first,
                                                                     std::size_t count);

// The network of an order: both groups sorted.
std::vector<std::pair<unsigned char, unsigned char>> order_network(const channel_order &order);

// Where a multi tile writes its bests: channel-major arrays [k * l + w] of
// the best sum of k channel distances (k = 1 .. d as rows 0 .. d - 1) of
// window w, and the partner. The values carry the partner's position in
// their lowest bits (at most 2^-38 of the value), which the driver discards:
// it recomputes the distances of the pairs found.
struct multi_bests {
    std::size_t l;
    double *row_value;
    std::int64_t *row_index;
    double *column_value;
    std::int64_t *column_index;
};

// Best sum before any pair is folded in.
constexpr double multi_sentinel = __builtin_inf();

// Doubles of scratch per channel (a channel's running products) and for a
// multi tile of d channels.
inline std::size_t multi_scratch_stride(const tile_shape &shape) {
    return (tile_scratch_size(shape) + widest_lanes - 1) / widest_lanes * widest_lanes;
}
inline std::size_t multi_scratch_size(const tile_shape &shape, std::size_t d) {
    return multi_scratch_stride(shape) * d;
}

// Folds the pairs (r, c), r0 <= r < r1, r + band_shift <= c < c1, of channels
// channels[0 .. d) into bests; c0 must be r0 + band_shift. Never allocates,
// never throws; returns false if the hook stopped it.
template <bool Normalize>
bool fold_multi_tile(const tile_segment *channels, const channel_order &order,
                     const std::pair<unsigned char, unsigned char> *network,
                     std::size_t network_size, const multi_bests &bests, const tile_shape &shape,
                     double *scratch, band_hook hook = {}) noexcept;

#define KORVANE_DECLARE_MULTI_TILE(ISA)                                                      \
    namespace ISA {                                                                          \
    template <bool Normalize>                                                                \
    bool fold_multi_tile(const tile_segment *channels, const channel_order &order,           \
                         const std::pair<unsigned char, unsigned char> *network,             \
                         std::size_t network_size, const multi_bests &bests,                 \
                         const tile_shape &shape, double *scratch, band_hook hook) noexcept; \
    }
// Both modes' instances, in the namespace where it is expanded: each
// instruction set's and the dispatching entry point.
#define KORVANE_INSTANTIATE_MULTI_TILE()                                                       \
    template bool fold_multi_tile<true>(const tile_segment *, const channel_order &,           \
                                        const std::pair<unsigned char, unsigned char> *,       \
                                        std::size_t, const multi_bests &, const tile_shape &,  \
                                        double *, band_hook) noexcept;                         \
    template bool fold_multi_tile<false>(const tile_segment *, const channel_order &,          \
                                         const std::pair<unsigned char, unsigned char> *,      \
                                         std::size_t, const multi_bests &, const tile_shape &, \
                                         double *, band_hook) noexcept;

KORVANE_DECLARE_MULTI_TILE(avx2)
KORVANE_DECLARE_MULTI_TILE(avx512)
#undef KORVANE_DECLARE_MULTI_TILE

}  // namespace stomp
