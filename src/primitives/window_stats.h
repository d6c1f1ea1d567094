#pragma once

#include <cstddef>

#include "export.h"

// Mean and population standard deviation of every window of m values of T,
// for the l = n - m + 1 windows; mean and std hold l entries each.
KORVANE_API void compute_mean_std(const double *T, double *mean, double *std, std::size_t n,
                                  std::size_t m);

// Sum of squares of every window of m values of T; out holds l entries.
KORVANE_API void compute_squared_sum(const double *T, double *out, std::size_t n, std::size_t m);
