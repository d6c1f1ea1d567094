#pragma once

#include <cstddef>

namespace stomp {

// First row of block k when the W rows of the self-join triangle are cut into
// t blocks of about equal numbers of pairs; block k covers the rows
// [row_block_start(W, t, k), row_block_start(W, t, k + 1)) and
// row_block_start(W, t, t) = W.
std::size_t row_block_start(std::size_t W, std::size_t t, std::size_t k);

}  // namespace stomp
