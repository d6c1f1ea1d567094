#include "kernel/row_blocks.h"

#include <cmath>

namespace stomp {

// Row j holds W - j pairs, so rows [0, b) hold the fraction 1 - (1 - b/W)^2 of
// all pairs; b_k = floor(W (1 - sqrt(1 - k/t))) gives every block about 1/t of
// them. The last block ends at W exactly, whatever the rounding of the formula.
std::size_t row_block_start(std::size_t W, std::size_t t, std::size_t k) {
    if (k >= t) return W;
    const double inv_t = 1.0 / static_cast<double>(t);
    const double untouched = std::sqrt(1.0 - static_cast<double>(k) * inv_t);
    return static_cast<std::size_t>(static_cast<double>(W) * (1.0 - untouched));
}

}  // namespace stomp
