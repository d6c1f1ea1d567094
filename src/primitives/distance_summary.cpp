#include "primitives/distance_summary.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace stomp {
namespace {

// Four distances at a time, as the packed doubles of AVX2, on two chains of
// running sums, minima and maxima that take every other four: the passes are
// bound by memory rather than by the latency of one chain.
constexpr std::size_t lanes = 4;
constexpr std::size_t chains = 2;
// The partial sums of the lanes go into the total this often, so that a
// partial sum adds no more than this many values before it starts again.
constexpr std::size_t sum_block = 1024;

double lane_sum(__m256d v) {
    alignas(32) double x[lanes];
    _mm256_store_pd(x, v);
    return (x[0] + x[1]) + (x[2] + x[3]);
}

// All ones in the lanes of x that are finite, all zeros in the others: x - x
// is 0 for a finite x, NaN for +-inf and NaN.
__m256d finite_lanes(__m256d x) {
    return _mm256_cmp_pd(_mm256_sub_pd(x, x), _mm256_setzero_pd(), _CMP_EQ_OQ);
}

// Runs visit(chain, x, finite) over D[0, first) and D[end, l), four
// distances x at a time, on chain 0 and 1 in turn: finite is all ones in the
// lanes whose distance is finite and all zeros in the others (+-inf, NaN,
// and past the end of a range). After every sum_block distances,
// finish_block().
template <typename Visit, typename Finish>
void visit_distances(const double *D, std::size_t l, std::size_t first, std::size_t end,
                     Visit visit, Finish finish_block) {
    const std::size_t ranges[2][2] = {{0, std::min(first, l)}, {std::min(end, l), l}};
    for (const auto &range : ranges) {
        for (std::size_t block = range[0]; block < range[1]; block += sum_block) {
            const std::size_t block_end = std::min(block + sum_block, range[1]);
            std::size_t i = block;
            for (; i + 2 * lanes <= block_end; i += 2 * lanes) {
                const __m256d x = _mm256_loadu_pd(D + i), y = _mm256_loadu_pd(D + i + lanes);
                visit(0, x, finite_lanes(x));
                visit(1, y, finite_lanes(y));
            }
            for (; i + lanes <= block_end; i += lanes) {
                const __m256d x = _mm256_loadu_pd(D + i);
                visit(0, x, finite_lanes(x));
            }
            if (i < block_end) {
                const __m256i inside =
                    _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(block_end - i)),
                                       _mm256_setr_epi64x(0, 1, 2, 3));
                const __m256d x = _mm256_maskload_pd(D + i, inside);
                visit(0, x, _mm256_and_pd(finite_lanes(x), _mm256_castsi256_pd(inside)));
            }
            finish_block();
        }
    }
}

}  // namespace

distance_summary summarize_distances(const double *D, std::size_t l, std::size_t first,
                                     std::size_t end) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const __m256d one = _mm256_set1_pd(1.0), positive = _mm256_set1_pd(inf),
                  negative = _mm256_set1_pd(-inf), zero = _mm256_setzero_pd();
    __m256d count[chains] = {zero, zero}, lowest[chains] = {positive, positive},
            highest[chains] = {negative, negative}, partial[chains] = {zero, zero};
    double total = 0.0;
    const auto add_partials = [&] {
        total += lane_sum(_mm256_add_pd(partial[0], partial[1]));
        partial[0] = partial[1] = zero;
    };
    visit_distances(
        D, l, first, end,
        [&](std::size_t c, __m256d x, __m256d finite) {
            count[c] = _mm256_add_pd(count[c], _mm256_and_pd(finite, one));
            lowest[c] = _mm256_min_pd(_mm256_blendv_pd(positive, x, finite), lowest[c]);
            highest[c] = _mm256_max_pd(_mm256_blendv_pd(negative, x, finite), highest[c]);
            partial[c] = _mm256_add_pd(partial[c], _mm256_and_pd(finite, x));
        },
        add_partials);
    // Exact: every lane counts fewer than 2^53 distances.
    const double finite_count = lane_sum(_mm256_add_pd(count[0], count[1]));
    if (finite_count == 0.0) return {0, nan, nan, nan, nan};
    const double mean = total / finite_count;
    // The deviations from the mean, in a second pass: no cancellation.
    total = 0.0;
    const __m256d centre = _mm256_set1_pd(mean);
    visit_distances(
        D, l, first, end,
        [&](std::size_t c, __m256d x, __m256d finite) {
            const __m256d d = _mm256_and_pd(finite, _mm256_sub_pd(x, centre));
            partial[c] = _mm256_add_pd(partial[c], _mm256_mul_pd(d, d));
        },
        add_partials);
    alignas(32) double low[lanes], high[lanes];
    _mm256_store_pd(low, _mm256_min_pd(lowest[0], lowest[1]));
    _mm256_store_pd(high, _mm256_max_pd(highest[0], highest[1]));
    return {static_cast<std::size_t>(finite_count), *std::min_element(low, low + lanes),
            *std::max_element(high, high + lanes), mean, std::sqrt(total / finite_count)};
}

}  // namespace stomp
