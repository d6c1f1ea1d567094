#pragma once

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
// through each vector step, the sort is a network of compare-exchanges across
// those vectors.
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

// Compare-exchanges that sort positions first .. first + count - 1 (Batcher's
// odd-even merge sort, for any count): after (a, b), position a holds the
// value that goes first.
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

// Doubles of scratch a multi tile of d channels needs.
std::size_t multi_scratch_size(const tile_shape &shape, std::size_t d);

// Folds the pairs (r, c), r0 <= r < r1, r + band_shift <= c < c1, of channels
// channels[0 .. d) into bests; c0 must be r0 + band_shift. Never allocates,
// never throws; returns false if the hook stopped it.
template <bool Normalize>
bool fold_multi_tile(const tile_segment *channels, const channel_order &order,
                     const std::pair<unsigned char, unsigned char> *network,
                     std::size_t network_size, const multi_bests &bests, const tile_shape &shape,
                     double *scratch, band_hook hook = {}) noexcept;

}  // namespace stomp
