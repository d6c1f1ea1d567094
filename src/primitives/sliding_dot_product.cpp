#include "primitives/sliding_dot_product.h"

#include <algorithm>
#include <complex>
#include <vector>

// Transforms run on the calling thread; pocketfft's thread pool is not built.
#define POCKETFFT_NO_MULTITHREADING
#include <pocketfft_hdronly.h>

void sliding_dot_product_fft(const double *T, const double *Q, double *out, std::size_t n,
                             std::size_t m) {
    // Transform length exactly 2n >= n + m - 1: the circular convolution
    // computed below equals the linear one, nothing wraps around.
    const std::size_t N = 2 * n;
    std::vector<double> t_buf(N, 0.0);
    std::vector<double> q_buf(N, 0.0);
    std::vector<std::complex<double>> t_spec(n + 1);
    std::vector<std::complex<double>> q_spec(n + 1);

    std::copy(T, T + n, t_buf.begin());
    for (std::size_t k = 0; k < m; ++k) q_buf[k] = Q[m - 1 - k];

    const pocketfft::shape_t shape{N};
    const pocketfft::stride_t real_stride{sizeof(double)};
    const pocketfft::stride_t complex_stride{sizeof(std::complex<double>)};
    pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, q_buf.data(),
                   q_spec.data(), 1.0);
    pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, t_buf.data(),
                   t_spec.data(), 1.0);
    for (std::size_t k = 0; k <= n; ++k) q_spec[k] *= t_spec[k];
    pocketfft::c2r(shape, complex_stride, real_stride, 0, pocketfft::BACKWARD, q_spec.data(),
                   q_buf.data(), 1.0 / static_cast<double>(N));

    // Entry m - 1 + j of the convolution with the reversed query is the dot
    // product of the query with window j.
    if (m - 1 < n) std::copy(q_buf.begin() + (m - 1), q_buf.begin() + n, out);
}

void sliding_dot_product_naive(const double *T, const double *Q, double *out, std::size_t n,
                               std::size_t m) {
    if (m == 0 || m > n) return;
    const std::size_t l = n - m + 1;
    std::fill(out, out + l, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
        const double q = Q[k];
        const double *t = T + k;
        for (std::size_t j = 0; j < l; ++j) out[j] += t[j] * q;
    }
}
