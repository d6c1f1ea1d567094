#pragma once

#include <cstddef>

#include "export.h"

// out[j] = sum_k T[j + k] * Q[k] for j = 0 .. n - m (a correlation: Q is not
// reversed). out holds n - m + 1 entries.

// Through real FFTs of length 2n.
KORVANE_API void sliding_dot_product_fft(const double *T, const double *Q, double *out,
                                         std::size_t n, std::size_t m);

// By direct sums, accumulated in increasing k.
KORVANE_API void sliding_dot_product_naive(const double *T, const double *Q, double *out,
                                           std::size_t n, std::size_t m);
