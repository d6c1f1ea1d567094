/*
 * Declares the array functions that the _korvane module registers. Each one checks the initialized
 * flag and the window size before it computes, and returns newly allocated NumPy results.
 */
#pragma once

#include <cstddef>
#include <utility>

#include "bindings/common/input_array.h"
#include "bindings/common/numpy_result.h"

namespace korvane_bindings {

numpy_result<1> sliding_dot_product(input_array<1> T, input_array<1> Q);
std::pair<numpy_result<1>, numpy_result<1>> compute_mean_std(input_array<1> T, std::size_t m);
numpy_result<1> selfjoin(input_array<1> T, std::size_t m, bool normalize);
numpy_result<2> selfjoin_batch(input_array<2> T, std::size_t m, bool normalize);
numpy_result<1> abjoin(input_array<1> T1, input_array<1> T2, std::size_t m, bool normalize);

}  // namespace korvane_bindings
