#pragma once

#include <cstddef>

#include "export.h"

// Native interface of the matrix profile library: lifecycle, devices and the
// computing entry points. Every buffer belongs to the caller; nothing here
// checks lengths or the initialized flag.
namespace korvane {

KORVANE_API void initialize();
KORVANE_API void finalize();

KORVANE_API int get_device_count();
KORVANE_API void use_device(int device);
KORVANE_API int get_current_device();

KORVANE_API void sliding_dot_product(const double *T, const double *Q, double *out, std::size_t n,
                                     std::size_t m);
KORVANE_API void compute_mean_std(const double *T, double *mean, double *std, std::size_t n,
                                  std::size_t m);
KORVANE_API void selfjoin(const double *T, double *out, std::size_t n, std::size_t m,
                          bool normalize);
KORVANE_API void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n,
                                std::size_t m, bool normalize);
KORVANE_API void abjoin(const double *T1, const double *T2, double *out, std::size_t n_A,
                        std::size_t n_B, std::size_t m, bool normalize);

}  // namespace korvane
