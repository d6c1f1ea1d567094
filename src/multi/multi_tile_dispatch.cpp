/*
 * Builds the compare-exchange lists that sort a pair's channel distances, and forwards each tile
 * to the kernel instance of the current instruction set.
 */
#include <cstddef>
#include <utility>
#include <vector>

#include "multi/multi_tile.h"

namespace stomp {

std::vector<std::pair<unsigned char, unsigned char>> sorting_network(std::size_t first,
                                                                     std::size_t count) {
    std::vector<std::pair<unsigned char, unsigned char>> out;
    batcher_network(first, count, [&](std::size_t a, std::size_t b) {
        // Positions are stored as bytes, so first + count may not exceed 256.
        out.emplace_back(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
    });
    return out;
}

std::vector<std::pair<unsigned char, unsigned char>> order_network(const channel_order &order) {
    auto out = sorting_network(0, order.included);
    // The groups share no position, so no exchange crosses them. With 5 channels and 2 included,
    // the list is (0,1), then (2,3), (2,4), (3,4). included must not exceed channels, or the
    // unsigned subtraction wraps.
    const auto rest = sorting_network(order.included, order.channels - order.included);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

template <bool Normalize>
bool fold_multi_tile(const tile_segment *channels, const channel_order &order,
                     const std::pair<unsigned char, unsigned char> *network,
                     std::size_t network_size, const multi_bests &bests, const tile_shape &shape,
                     double *scratch, band_hook hook) noexcept {
    // Any other value takes the AVX2 instance.
    if (current_kernel_isa() == kernel_isa::avx512)
        return avx512::fold_multi_tile<Normalize>(channels, order, network, network_size, bests,
                                                  shape, scratch, hook);
    return avx2::fold_multi_tile<Normalize>(channels, order, network, network_size, bests, shape,
                                            scratch, hook);
}

KORVANE_INSTANTIATE_MULTI_TILE()

}  // namespace stomp
