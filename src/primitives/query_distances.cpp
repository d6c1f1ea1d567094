#include "primitives/query_distances.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

// Transforms run on the calling thread; pocketfft's thread pool is not built.
#define POCKETFFT_NO_MULTITHREADING
#include <pocketfft_hdronly.h>

namespace stomp {
namespace {

// Shortest FFT block: the block's transform length, a power of two at least
// four times the query, so that three quarters of every block are new windows.
constexpr std::size_t least_block = 4096;
// Below this many windows one transform block costs more than the direct
// sums of the AB-join: a quarter of the shortest block. Above it the
// transforms win for every query length (measured: 2x at n = 10^6 already
// for m = 4, as the join's per-window work outweighs the m multiply-adds).
constexpr std::size_t least_fft_windows = least_block / 4;
// A window's sum of squares runs from one window to the next and starts
// again from a direct sum this often, which bounds its rounding.
constexpr std::size_t restart_interval = 32;
// A window whose squared distance from the FFT could be off by more than
// 2^-24 of itself (about 6e-8) is computed again directly.
constexpr double recompute_fraction = 0x1p-24;
// The rounding of an FFT convolution of length N stays below
// c eps log2(N) |x|_2 |q|_2 for a modest c; this c is generous.
constexpr double rounding_factor = 8.0;

// sum_k (x[k] - q[k])^2: no cancellation, rounding of m eps of the result.
double direct_squared_distance(const double *x, const double *q, std::size_t m) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = x[k] - q[k];
        sum += d * d;
    }
    return sum;
}

}  // namespace

bool query_by_fft(std::size_t n, std::size_t m) { return n - m + 1 >= least_fft_windows; }

void raw_query_distances(const double *T, std::size_t n, const double *Q, std::size_t m,
                         double *out) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double eps = std::numeric_limits<double>::epsilon();
    const std::size_t l = n - m + 1;
    for (std::size_t k = 0; k < m; ++k) {
        if (!std::isfinite(Q[k])) {
            std::fill(out, out + l, inf);
            return;
        }
    }
    // Distances do not change when the query and the windows move by the
    // same constant: centred on the query's mean, a close match's values are
    // small, and so is the cancellation in |x|^2 + |q|^2 - 2 x.q.
    double centre = 0.0;
    for (std::size_t k = 0; k < m; ++k) centre += Q[k];
    centre /= static_cast<double>(m);
    std::vector<double> query(m);
    double query_squares = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        query[k] = Q[k] - centre;
        query_squares += query[k] * query[k];
    }

    std::size_t N = least_block;
    while (N < 4 * m) N *= 2;
    const std::size_t outputs = N - m + 1;  // windows per block
    const double log2_N = std::log2(static_cast<double>(N));

    // The reversed query's spectrum, once.
    const pocketfft::shape_t shape{N};
    const pocketfft::stride_t real_stride{sizeof(double)};
    const pocketfft::stride_t complex_stride{sizeof(std::complex<double>)};
    std::vector<double> values(N, 0.0), products(N);
    std::vector<std::complex<double>> query_spectrum(N / 2 + 1), spectrum(N / 2 + 1);
    for (std::size_t k = 0; k < m; ++k) values[k] = query[m - 1 - k];
    pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, values.data(),
                   query_spectrum.data(), 1.0);
    const double query_norm = std::sqrt(query_squares);

    // Missing values enter the transforms as 0; the windows that hold them
    // get +inf.
    std::vector<unsigned char> missing(N);
    for (std::size_t start = 0; start < l; start += outputs) {
        const std::size_t windows = std::min(outputs, l - start);
        const std::size_t count = windows + m - 1;
        double block_squares = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double x = T[start + i] - centre;
            missing[i] = !std::isfinite(x);
            values[i] = missing[i] ? 0.0 : x;
            block_squares += values[i] * values[i];
        }
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(count), values.end(), 0.0);
        pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, values.data(),
                       spectrum.data(), 1.0);
        for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= query_spectrum[k];
        pocketfft::c2r(shape, complex_stride, real_stride, 0, pocketfft::BACKWARD, spectrum.data(),
                       products.data(), 1.0 / static_cast<double>(N));
        // What the rounding of a squared distance of this block stays below:
        // the transforms', and the running sums of squares'. Infinite where
        // values of the block are too large to square.
        const double bound = rounding_factor * eps *
                             (log2_N * std::sqrt(block_squares) * query_norm +
                              static_cast<double>(restart_interval) * block_squares);

        std::size_t missing_in_window = 0;
        for (std::size_t k = 0; k + 1 < m; ++k) missing_in_window += missing[k];
        double window_squares = 0.0;
        for (std::size_t j = 0; j < windows; ++j) {
            missing_in_window += missing[j + m - 1];
            if (j % restart_interval == 0) {
                window_squares = 0.0;
                for (std::size_t k = j; k < j + m; ++k) window_squares += values[k] * values[k];
            } else {
                window_squares +=
                    values[j + m - 1] * values[j + m - 1] - values[j - 1] * values[j - 1];
            }
            double squared = inf;
            if (missing_in_window == 0) {
                // Entry m - 1 + j of the convolution with the reversed query
                // is the dot product of the query with window j.
                squared = window_squares + query_squares - 2.0 * products[m - 1 + j];
                // Also where the bound is infinite or NaN.
                if (!(squared * recompute_fraction > bound))
                    squared = direct_squared_distance(values.data() + j, query.data(), m);
            }
            out[start + j] = std::sqrt(squared);
            missing_in_window -= missing[j];
        }
    }
}

}  // namespace stomp
