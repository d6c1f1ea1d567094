/*
 * Checks how rows are cut into contiguous blocks, by collecting all t + 1 boundaries of a split
 * and comparing them with worked values or with the rules of a partition.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "kernel/row_blocks.h"

namespace {

std::vector<std::size_t> boundaries(std::size_t W, std::size_t t) {
    std::vector<std::size_t> b;
    for (std::size_t k = 0; k <= t; ++k) b.push_back(stomp::row_block_start(W, t, k));
    return b;
}

// The values follow W * (1 - sqrt(1 - k / t)) rounded down: for W = 100, t = 4, k = 1 that is
// 13.4, so 13.
TEST(RowBlocks, SquareRootBoundaries) {
    EXPECT_EQ(boundaries(100, 4), (std::vector<std::size_t>{0, 13, 29, 50, 100}));
    EXPECT_EQ(boundaries(1000, 8),
              (std::vector<std::size_t>{0, 64, 133, 209, 292, 387, 500, 646, 1000}));
}

TEST(RowBlocks, CoverEveryRowOnceForAnyBlockCount) {
    for (std::size_t W : {0, 1, 2, 3, 7, 100, 4095})
        for (std::size_t t : {1, 2, 3, 8, 64}) {
            const auto b = boundaries(W, t);
            EXPECT_EQ(b.front(), 0u);
            EXPECT_EQ(b.back(), W);
            for (std::size_t k = 0; k < t; ++k) EXPECT_LE(b[k], b[k + 1]) << W << " " << t;
        }
}

// Boundary 6 is 2 * (1 - sqrt(0.25)) = 1, so only blocks 5 and 7 hold a row.
TEST(RowBlocks, MoreBlocksThanRowsLeavesSomeEmpty) {
    EXPECT_EQ(boundaries(2, 8), (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 1, 1, 2}));
}

}  // namespace
