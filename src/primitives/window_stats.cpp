#include "primitives/window_stats.h"

#include <algorithm>
#include <cmath>

// Both functions split the windows into groups of m consecutive windows. All
// windows of the group that starts at window j0 contain the pivot p = j0 + m - 1,
// so each of them is the union of a left part [j, p], summed backwards from
// the pivot, and a right part [p + 1, j + m - 1], summed forwards from it.
// A window's sums therefore only ever contain that window's own values: no
// running total carries rounding error from a spike or a large offset earlier
// in the series into later windows, and a non-finite value only reaches the
// windows that contain it. The left parts are parked in the output arrays
// between the two passes, so no working memory is needed; every value is read
// twice, which keeps the cost O(n) for every m.

namespace {

// Values are summed relative to the pivot. Every window of a group contains
// the pivot, so the shifted sums stay on the scale of the window's own spread
// and the variance is free of cancellation against a large mean. A flat
// window shifts to exact zeros and so gets a standard deviation of exactly 0.
double pivot_reference(double pivot) { return std::isfinite(pivot) ? pivot : 0.0; }

// The groups of windows j0 .. j0 + G * m - 1, G whole groups side by side:
// each group's sums are a chain of dependent additions, and G independent
// chains keep the adder busy where one would wait on each addition. Every
// group takes exactly the steps it takes alone.
template <std::size_t G>
void mean_std_of_whole_groups(const double *T, double *mean, double *std, std::size_t m,
                              std::size_t j0, double inv_m) {
    double c[G], s[G], q[G];
    for (std::size_t g = 0; g < G; ++g) {
        c[g] = pivot_reference(T[j0 + g * m + m - 1]);
        s[g] = q[g] = 0.0;
    }
    for (std::size_t k = m; k-- > 0;) {
        for (std::size_t g = 0; g < G; ++g) {
            const std::size_t i = j0 + g * m + k;
            const double d = T[i] - c[g];
            s[g] += d;
            q[g] += d * d;
            mean[i] = s[g];
            std[i] = q[g];
        }
    }
    for (std::size_t g = 0; g < G; ++g) s[g] = q[g] = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t g = 0; g < G; ++g) {
            const std::size_t j = j0 + g * m + k;
            if (k > 0) {
                const double d = T[j + m - 1] - c[g];
                s[g] += d;
                q[g] += d * d;
            }
            const double mu = (mean[j] + s[g]) * inv_m;
            const double var = (std[j] + q[g]) * inv_m - mu * mu;
            mean[j] = c[g] + mu;
            std[j] = var;  // its root is taken for all windows at once
        }
    }
}

// The windows j0 .. l - 1 of a last group with fewer than m of them.
void mean_std_of_last_group(const double *T, double *mean, double *std, std::size_t m,
                            std::size_t j0, std::size_t j_end, double inv_m) {
    const std::size_t p = j0 + m - 1;
    const double c = pivot_reference(T[p]);
    double s = 0.0, q = 0.0;
    for (std::size_t i = p + 1; i-- > j0;) {
        const double d = T[i] - c;
        s += d;
        q += d * d;
        if (i < j_end) {
            mean[i] = s;
            std[i] = q;
        }
    }
    s = 0.0;
    q = 0.0;
    for (std::size_t j = j0; j < j_end; ++j) {
        if (j > j0) {
            const double d = T[j + m - 1] - c;
            s += d;
            q += d * d;
        }
        const double mu = (mean[j] + s) * inv_m;
        const double var = (std[j] + q) * inv_m - mu * mu;
        mean[j] = c + mu;
        std[j] = var;
    }
}

}  // namespace

void compute_mean_std(const double *T, double *mean, double *std, std::size_t n, std::size_t m) {
    if (m == 0 || n < m) return;
    const std::size_t l = n - m + 1;
    const double inv_m = 1.0 / static_cast<double>(m);
    constexpr std::size_t side_by_side = 4;
    std::size_t j0 = 0;
    for (; j0 + side_by_side * m <= l; j0 += side_by_side * m)
        mean_std_of_whole_groups<side_by_side>(T, mean, std, m, j0, inv_m);
    for (; j0 + m <= l; j0 += m) mean_std_of_whole_groups<1>(T, mean, std, m, j0, inv_m);
    if (j0 < l) mean_std_of_last_group(T, mean, std, m, j0, l, inv_m);
    // The standard deviations from the variances, in a loop that vectorizes
    // the square roots. Rounding can leave a variance a hair below zero; NaN
    // passes through std::max unchanged.
    for (std::size_t j = 0; j < l; ++j) std[j] = std::sqrt(std::max(std[j], 0.0));
}

void compute_squared_sum(const double *T, double *out, std::size_t n, std::size_t m) {
    if (m == 0 || n < m) return;
    const std::size_t l = n - m + 1;

    for (std::size_t j0 = 0; j0 < l; j0 += m) {
        const std::size_t j_end = std::min(j0 + m, l);
        const std::size_t p = j0 + m - 1;

        double q = 0.0;
        for (std::size_t i = p + 1; i-- > j0;) {
            q += T[i] * T[i];
            if (i < j_end) out[i] = q;
        }

        q = 0.0;
        for (std::size_t j = j0; j < j_end; ++j) {
            if (j > j0) q += T[j + m - 1] * T[j + m - 1];
            out[j] += q;
        }
    }
}
