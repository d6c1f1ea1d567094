#include "stomp/abjoin.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "primitives/window_stats.h"
#include "stomp/profile_rules.h"
#include "stomp/region_errors.h"
#include "stomp/simd_vector.h"
#include "stomp/working_series.h"

namespace stomp {
namespace {

// A window that must take no part in the join gets NaN statistics: every pair
// value it is part of is then NaN, which the kernels' strict tests never let
// into a profile. The finish recognises an excluded column by its NaN.
constexpr double excluded_window = std::numeric_limits<double>::quiet_NaN();

// Statistics of the windows of one working series, as the row kernels read
// them: means and reciprocal standard deviations (z-normalized) or sums of
// squares (raw, `second` empty).
struct window_statistics {
    simd_vector first;
    simd_vector second;

    bool excluded(std::size_t j) const { return std::isnan(first[j]); }
};

// Excluded: windows holding a non-finite value (both modes) and, z-normalized,
// windows whose reciprocal deviation is not finite. A flat window has a
// deviation of exactly 0, and an infinite reciprocal would turn rounding noise
// in its dot products into a winning infinite correlation.
template <bool Normalize>
window_statistics statistics_of(const working_series &w, std::size_t n, std::size_t m) {
    const std::size_t l = n - m + 1;
    window_statistics s;
    s.first.assign(l, 0.0);
    if constexpr (Normalize) {
        s.second.assign(l, 0.0);
        compute_mean_std(w.values.data(), s.first.data(), s.second.data(), n, m);
        for (std::size_t j = 0; j < l; ++j) {
            const double inv_std = 1.0 / s.second[j];
            const bool excluded = w.window_has_nonfinite[j] || !std::isfinite(inv_std);
            s.first[j] = excluded ? excluded_window : s.first[j];
            s.second[j] = excluded ? excluded_window : inv_std;
        }
    } else {
        compute_squared_sum(w.values.data(), s.first.data(), n, m);
        for (std::size_t j = 0; j < l; ++j)
            if (w.window_has_nonfinite[j]) s.first[j] = excluded_window;
    }
    return s;
}

// The constants subtracted from the two series before the join, so that the
// running dot products no longer cancel against a large offset. A raw
// distance only stays the same when both series move together: both get the
// mean of the finite values of both. A z-normalized distance does not change
// when either window moves, so each series gets the mean of its own finite
// values; a common centre would leave two series at different offsets far
// from it, and their correlations would cancel against that distance.
struct centers {
    double A;
    double B;
};

template <bool Normalize>
centers centers_of(const double *T1, std::size_t n_A, const double *T2, std::size_t n_B) {
    std::size_t count_A = 0, count_B = 0;
    const double sum_A = finite_sum(T1, n_A, count_A);
    const double sum_B = finite_sum(T2, n_B, count_B);
    if (Normalize) return {center_of(sum_A, count_A), center_of(sum_B, count_B)};
    const double common = center_of(sum_A + sum_B, count_A + count_B);
    return {common, common};
}

}  // namespace

template <bool Normalize>
void abjoin(const double *T1, const double *T2, double *out, std::size_t n_A,
            std::size_t n_B, std::size_t m) {
    const std::size_t l_A = n_A - m + 1;
    const std::size_t l_B = n_B - m + 1;
    const double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

    const centers c = centers_of<Normalize>(T1, n_A, T2, n_B);
    const working_series A = make_working_series(T1, n_A, m, c.A);
    const working_series B = make_working_series(T2, n_B, m, c.B);
    const window_statistics stats_A = statistics_of<Normalize>(A, n_A, m);
    const window_statistics stats_B = statistics_of<Normalize>(B, n_B, m);

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<double> partials(t * l_A, sentinel);
    region_errors errors(t);

    // Block k holds the rows floor(k l_B / t) .. floor((k + 1) l_B / t) - 1:
    // block sizes differ by at most one row.
    const auto block_start = [&](std::size_t k) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(k) * l_B / t);
    };
#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            abjoin_rows<Normalize>(A.values.data(), B.values.data(), stats_A.first.data(),
                                   stats_A.second.data(), stats_B.first.data(),
                                   stats_B.second.data(), partials.data() + k * l_A, n_A, m,
                                   block_start(k), block_start(k + 1));
        });
    }
    errors.rethrow_first();

    // No partial profile holds NaN, so the order of the merge does not matter.
    for (std::size_t j = 0; j < l_A; ++j) out[j] = partials[j];
    for (std::size_t k = 1; k < t; ++k) {
        const double *partial = partials.data() + k * l_A;
        for (std::size_t j = 0; j < l_A; ++j)
            out[j] = Normalize ? std::max(out[j], partial[j]) : std::min(out[j], partial[j]);
    }

    // An excluded window of T1, and one that no window of T2 could be compared
    // with (every window of T2 excluded), has no nearest neighbour: +inf.
    const double two_m = static_cast<double>(m) + static_cast<double>(m);
    const double inv_m = 1.0 / static_cast<double>(m);
    for (std::size_t j = 0; j < l_A; ++j) {
        if (stats_A.excluded(j) || out[j] == sentinel)
            out[j] = std::numeric_limits<double>::infinity();
        else
            out[j] = Normalize ? correlation_to_distance(out[j], two_m, inv_m)
                               : squared_distance_to_distance(out[j]);
    }
}

template KORVANE_API void abjoin<true>(const double *, const double *, double *, std::size_t,
                                       std::size_t, std::size_t);
template KORVANE_API void abjoin<false>(const double *, const double *, double *,
                                        std::size_t, std::size_t, std::size_t);

}  // namespace stomp
