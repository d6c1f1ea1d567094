#include "primitives/query_distances.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Several blocks side by side: lane b of an entry is block b's, so that each
// transform, and every step after it, runs over the blocks of a batch at
// once, as the four packed doubles of AVX2. pocketfft's transforms take
// GCC's vector types, as its own batched transforms do.
constexpr std::size_t blocks_per_batch = 4;
constexpr int all_lanes = (1 << blocks_per_batch) - 1;
using lanes = double __attribute__((vector_size(blocks_per_batch * sizeof(double))));
using lane_mask = std::int64_t __attribute__((vector_size(blocks_per_batch * sizeof(double))));

// sum_k (x[k] - q[k])^2 for window j of block b: no cancellation, rounding
// of m eps of the result.
double direct_squared_distance(const lanes *values, std::size_t b, std::size_t j, const double *q,
                               std::size_t m) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = values[j + k][b] - q[k];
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

    // One plan for every transform of the call (pocketfft's own functions
    // make one per call), run in place on packed doubles, in the packed
    // order of real transforms: the real part of frequency 0, then the real
    // and imaginary parts of frequencies 1 .. N/2 - 1, then the real part of
    // frequency N/2.
    const pocketfft::detail::pocketfft_r<double> plan(N);
    // The reversed query's spectrum, once.
    std::vector<double> query_spectrum(N, 0.0);
    for (std::size_t k = 0; k < m; ++k) query_spectrum[k] = query[m - 1 - k];
    plan.exec(query_spectrum.data(), 1.0, pocketfft::FORWARD);
    const double query_norm = std::sqrt(query_squares);

    // Each block's values (centred, missing ones as 0), their transform and
    // where values are missing (1 or 0), one block per lane.
    std::vector<lanes> values(N), transform(N), missing(N);
    std::vector<lanes> restart_squares((outputs + restart_interval - 1) / restart_interval);
    for (std::size_t first = 0; first < l; first += blocks_per_batch * outputs) {
        std::size_t starts[blocks_per_batch], windows[blocks_per_batch], counts[blocks_per_batch];
        for (std::size_t b = 0; b < blocks_per_batch; ++b) {
            starts[b] = std::min(first + b * outputs, l);
            windows[b] = std::min(outputs, l - starts[b]);
            counts[b] = windows[b] > 0 ? windows[b] + m - 1 : 0;
        }
        lanes block_squares = {};
        for (std::size_t i = 0; i < N; ++i) {
            lanes x;
            for (std::size_t b = 0; b < blocks_per_batch; ++b)
                x[b] = i < counts[b] ? T[starts[b] + i] - centre : 0.0;
            const lane_mask finite = x - x == lanes{};  // false for NaN and +-inf
            values[i] = reinterpret_cast<lanes>(finite & reinterpret_cast<lane_mask>(x));
            missing[i] =
                reinterpret_cast<lanes>(~finite & reinterpret_cast<lane_mask>(lanes{} + 1.0));
            block_squares += values[i] * values[i];
        }
        std::copy(values.begin(), values.end(), transform.begin());
        plan.exec(transform.data(), 1.0, pocketfft::FORWARD);
        transform[0] *= query_spectrum[0];
        for (std::size_t k = 1; k + 1 < N; k += 2) {
            const lanes re = transform[k], im = transform[k + 1];
            transform[k] = re * query_spectrum[k] - im * query_spectrum[k + 1];
            transform[k + 1] = re * query_spectrum[k + 1] + im * query_spectrum[k];
        }
        transform[N - 1] *= query_spectrum[N - 1];
        plan.exec(transform.data(), 1.0 / static_cast<double>(N), pocketfft::BACKWARD);
        // What the rounding of a squared distance of a block stays below:
        // the transforms', and the running sums of squares'. Infinite where
        // values of the block are too large to square.
        lanes bound;
        for (std::size_t b = 0; b < blocks_per_batch; ++b)
            bound[b] = rounding_factor * eps *
                       (log2_N * std::sqrt(block_squares[b]) * query_norm +
                        static_cast<double>(restart_interval) * block_squares[b]);

        lanes missing_in_window = {};
        for (std::size_t k = 0; k + 1 < m; ++k) missing_in_window += missing[k];
        // The direct sums of squares the running ones start again from,
        // side by side: each one in the order of its values, as a running
        // sum is, but not one after another.
        const std::size_t longest = windows[0];
        const std::size_t restarts = (longest + restart_interval - 1) / restart_interval;
        std::fill(restart_squares.begin(), restart_squares.begin() + restarts, lanes{});
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t r = 0; r < restarts; ++r) {
                const lanes x = values[r * restart_interval + k];
                restart_squares[r] += x * x;
            }
        lanes window_squares = {};
        for (std::size_t j = 0; j < longest; ++j) {
            missing_in_window += missing[j + m - 1];
            if (j % restart_interval == 0)
                window_squares = restart_squares[j / restart_interval];
            else
                window_squares +=
                    values[j + m - 1] * values[j + m - 1] - values[j - 1] * values[j - 1];
            // Entry m - 1 + j of the convolution with the reversed query is
            // the dot product of the query with window j.
            const lanes squared = window_squares + query_squares - 2.0 * transform[m - 1 + j];
            const lane_mask settled =
                (squared * recompute_fraction > bound) & (missing_in_window == lanes{});
            if (_mm256_movemask_pd(reinterpret_cast<__m256d>(settled)) == all_lanes &&
                j < windows[blocks_per_batch - 1]) {
                const lanes distance = _mm256_sqrt_pd(squared);
                for (std::size_t b = 0; b < blocks_per_batch; ++b) out[starts[b] + j] = distance[b];
            } else {
                for (std::size_t b = 0; b < blocks_per_batch && j < windows[b]; ++b) {
                    double distance = inf;
                    if (missing_in_window[b] == 0.0) {
                        distance = squared[b];
                        // Also where the bound is infinite or NaN.
                        if (!(distance * recompute_fraction > bound[b]))
                            distance =
                                direct_squared_distance(values.data(), b, j, query.data(), m);
                    }
                    out[starts[b] + j] = std::sqrt(distance);
                }
            }
            missing_in_window -= missing[j];
        }
    }
}

}  // namespace stomp
