#include "precision/prepared_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "precision/recurrence_bound.h"
#include "primitives/window_stats.h"

namespace stomp {
namespace {

// The statistic of a window the main pass leaves out: NaN poisons every pair
// value the window enters, and a NaN pair value never wins a comparison.
constexpr double left_out_statistic = std::numeric_limits<double>::quiet_NaN();

// Marks as excluded the windows of T whose m values are all equal: those at
// which the run of equal values ending at their last value is m long or more.
// A non-finite value is unequal to everything, NaN even to itself.
void exclude_equal_windows(const double *T, std::size_t n, std::size_t m,
                           std::vector<window_use> &use) {
    // Such a window holds m - 1 equal neighbours; a series with fewer in all
    // has none, which a count that vectorizes shows.
    std::size_t equal_neighbours = 0;
    for (std::size_t i = 1; i < n; ++i) equal_neighbours += T[i] == T[i - 1] ? 1 : 0;
    if (equal_neighbours + 1 < m) return;
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        run = i > 0 && T[i] == T[i - 1] ? run + 1 : 1;
        if (i + 1 >= m && run >= m) use[i + 1 - m] = window_use::excluded;
    }
}

// The flat override: marked windows, or those whose standard deviation, taken
// from the caller's values, is at most the threshold. The statistics of the
// caller's values sum each window relative to a value inside it, so a
// near-flat window's deviation is exact to its own rounding whatever its
// level, unlike the working copy's, which is relative to the series' centre.
void exclude_override(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      std::vector<window_use> &use) {
    const std::size_t l = n - m + 1;
    if (flat.mask != nullptr) {
        for (std::size_t i = 0; i < l; ++i)
            if (flat.mask[i] != 0) use[i] = window_use::excluded;
        return;
    }
    if (!(flat.threshold > 0.0)) return;
    std::vector<double> mean(l), std(l);
    compute_mean_std(T, mean.data(), std.data(), n, m);
    for (std::size_t i = 0; i < l; ++i)
        if (!(std[i] > flat.threshold)) use[i] = window_use::excluded;
}

// The scale K4 of the working copy as one side of a tile (recurrence_bound.h),
// over every window, left out or not: the diagonals step through them all.
// The whole side is at hand, so, unlike side_scale, this takes the largest
// term first and then the sum of the fourth powers relative to it, in eight
// running sums: two passes that vectorize. A term that is not finite makes
// K4 not finite, as with side_scale.
double working_scale(const prepared_series<true> &p, std::size_t m, const double *std) {
    const std::size_t l = p.windows();
    const double *x = p.series.values.data();
    const double *mean = p.stats1.data();
    const double *df = p.df.data();
    const double root_2m = std::sqrt(2.0 * static_cast<double>(m));
    const auto term = [&](std::size_t w) {
        const double g = std::fabs(x[w + m - 1] - mean[w]) + std::fabs(x[w - 1] - mean[w - 1]);
        return step_term(root_2m, std[w], mean[w], df[w], g);
    };
    constexpr std::size_t sums = 8;
    const double first = start_term(root_2m, std[0], mean[0]);
    // The largest term in eight running maxima (a NaN term is passed over,
    // as by one), so that the pass vectorizes.
    double larger[sums];
    std::fill(larger, larger + sums, first);
    std::size_t w = 1;
    for (; w + sums <= l; w += sums)
        for (std::size_t j = 0; j < sums; ++j) larger[j] = std::max(larger[j], term(w + j));
    for (; w < l; ++w) larger[0] = std::max(larger[0], term(w));
    const double largest = *std::max_element(larger, larger + sums);
    if (largest == 0.0) return 0.0;
    const double inverse = 1.0 / largest;
    const auto fourth = [inverse](double K) {
        const double ratio = K * inverse;
        const double ratio2 = ratio * ratio;
        return ratio2 * ratio2;
    };
    double sum[sums] = {fourth(first)};
    for (w = 1; w + sums <= l; w += sums)
        for (std::size_t j = 0; j < sums; ++j) sum[j] += fourth(term(w + j));
    for (; w < l; ++w) sum[0] += fourth(term(w));
    const double total =
        ((sum[0] + sum[1]) + (sum[2] + sum[3])) + ((sum[4] + sum[5]) + (sum[6] + sum[7]));
    return largest * std::sqrt(std::sqrt(total));
}

// Leaves the windows too flat for the recurrence in the working copy's frame
// to local frames and records their runs. A scale that is not finite (values
// beyond the range of squares) leaves every window in the main pass.
void mark_local_windows(prepared_series<true> &p, std::size_t m, const double *std) {
    p.local_runs.clear();
    const std::size_t l = p.windows();
    const double K4 = working_scale(p, m, std);
    if (!std::isfinite(K4)) return;
    // Most series have no such window, which a count that vectorizes shows.
    std::size_t untrusted = 0;
    for (std::size_t i = 0; i < l; ++i)
        untrusted += (p.use[i] == window_use::compared) & !trusted(K4, std[i]) ? 1 : 0;
    if (untrusted == 0) return;
    for (std::size_t i = 0; i < l; ++i) {
        if (p.use[i] != window_use::compared || trusted(K4, std[i])) continue;
        p.use[i] = window_use::local_frame;
        if (!p.local_runs.empty() && p.local_runs.back().end == i)
            ++p.local_runs.back().end;
        else
            p.local_runs.push_back({i, i + 1});
    }
}

// Leaves the windows that hold a far value to the direct pairs, unless they
// are excluded already.
// Windows before `from` are left as they are.
void mark_far_windows(const std::vector<far_value> &far, std::size_t m,
                      std::vector<window_use> &use, std::size_t from = 0) {
    const std::size_t l = use.size();
    for (const far_value &v : far) {
        if (v.position + 1 <= from) continue;
        const std::size_t first = std::max(from, v.position + 1 >= m ? v.position + 1 - m : 0);
        const std::size_t last = std::min(v.position + 1, l);
        for (std::size_t i = first; i < last; ++i)
            if (use[i] == window_use::compared) use[i] = window_use::far;
    }
}

// The reciprocal standard deviations of the compared windows and the left-out
// statistic of the others, in place: every reciprocal first (a zero's is +inf,
// replaced after), in a loop without branches that vectorizes.
void reciprocal_deviations(double *std, const std::vector<window_use> &use) {
    const std::size_t l = use.size();
    for (std::size_t i = 0; i < l; ++i) std[i] = 1.0 / std[i];
    for (std::size_t i = 0; i < l; ++i)
        if (use[i] != window_use::compared) std[i] = left_out_statistic;
}

bool is_flat(const flat_rule &flat, std::size_t i, double std) {
    return flat.mask != nullptr ? flat.mask[i] != 0 : !(std > flat.threshold);
}

// Statistics and usable-window marks of the windows of p.series that have
// none yet (those past the end of p.stats1), for a series that grows at its
// end (a stream). A window's statistics only ever contain its own values, so
// preparing them in pieces gives what one pass over the whole series would,
// up to rounding. Flatness is decided on the working copy here. A window too
// flat for the recurrence by the scale of the windows so far leaves the main
// pass for the direct pairs, like one that holds a far value: a series that
// grows has no fixed runs to cut into frames.
template <bool Normalize>
void prepare_new_windows(prepared_series<Normalize> &p, std::size_t m, const flat_rule &flat) {
    const std::size_t first = p.stats1.size();
    const std::size_t l = p.series.window_has_nonfinite.size();
    if (first >= l) return;
    const double *values = p.series.values.data() + first;
    const std::size_t n = l - first + m - 1;
    p.stats1.resize(l);
    p.use.resize(l, window_use::compared);
    for (std::size_t i = first; i < l; ++i)
        p.use[i] = p.has_nonfinite(i) ? window_use::excluded : window_use::compared;
    mark_far_windows(p.series.far, m, p.use, first);
    if constexpr (Normalize) {
        p.stats2.resize(l);
        compute_mean_std(values, p.stats1.data() + first, p.stats2.data() + first, n, m);
        p.df.resize(l);
        p.dg.resize(l);
        window_steps(p.series.values.data(), p.stats1.data(), first, l, m, p.df.data(),
                     p.dg.data());
        const double *x = p.series.values.data();
        const double *mean = p.stats1.data();
        const double root_2m = std::sqrt(2.0 * static_cast<double>(m));
        for (std::size_t i = first; i < l; ++i) {
            const double std = p.stats2[i];
            if (i == 0) {
                p.grown_scale.add(start_term(root_2m, std, mean[0]));
            } else {
                const double g =
                    std::fabs(x[i + m - 1] - mean[i]) + std::fabs(x[i - 1] - mean[i - 1]);
                p.grown_scale.add(step_term(root_2m, std, mean[i], p.df[i], g));
            }
        }
        const double K4 = p.grown_scale.value();
        for (std::size_t i = first; i < l; ++i) {
            const double std = p.stats2[i];
            if (p.use[i] == window_use::compared && is_flat(flat, i, std))
                p.use[i] = window_use::excluded;
            if (p.use[i] == window_use::compared && std::isfinite(K4) && !trusted(K4, std))
                p.use[i] = window_use::far;
            p.stats2[i] = p.use[i] == window_use::compared ? 1.0 / std : left_out_statistic;
        }
    } else {
        compute_squared_sum(values, p.stats1.data() + first, n, m);
        for (std::size_t i = first; i < l; ++i)
            if (p.use[i] != window_use::compared) p.stats1[i] = left_out_statistic;
    }
    p.far_windows += static_cast<std::size_t>(std::count(
        p.use.begin() + static_cast<std::ptrdiff_t>(first), p.use.end(), window_use::far));
}

}  // namespace

double self_join_centre(const double *T, std::size_t n) { return median_of_finite(T, n); }

template <bool Normalize>
join_centres ab_join_centres(const double *T1, std::size_t n_A, const double *T2, std::size_t n_B) {
    if (Normalize) return {median_of_finite(T1, n_A), median_of_finite(T2, n_B)};
    const double common = median_of_finite(T1, n_A, T2, n_B);
    return {common, common};
}

template <bool Normalize>
void reserve_prepared_series(prepared_series<Normalize> &p, std::size_t n, std::size_t m) {
    const std::size_t l = n - m + 1;
    p.series.values.reserve(n);
    p.series.window_has_nonfinite.reserve(l);
    p.stats1.reserve(l);
    p.use.reserve(l);
    if (Normalize) {
        p.stats2.reserve(l);
        p.df.reserve(l);
        p.dg.reserve(l);
    }
}

template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m, double centre, double far_limit,
                    prepared_series<Normalize> &p, const flat_rule &flat) {
    fill_working_series(T, n, m, centre, p.series, far_limit);
    if (!p.series.far.empty()) keep_rounding_residuals(T, p.series);

    const std::size_t l = n - m + 1;
    const double *values = p.series.values.data();
    p.stats1.resize(l);
    p.use.resize(l);
    for (std::size_t i = 0; i < l; ++i)
        p.use[i] = p.has_nonfinite(i) ? window_use::excluded : window_use::compared;
    if constexpr (Normalize) {
        exclude_equal_windows(T, n, m, p.use);
        exclude_override(T, n, m, flat, p.use);
    }
    mark_far_windows(p.series.far, m, p.use);
    p.far_windows =
        static_cast<std::size_t>(std::count(p.use.begin(), p.use.end(), window_use::far));
    if constexpr (Normalize) {
        p.stats2.resize(l);
        double *std = p.stats2.data();  // standard deviations until the end
        compute_mean_std(values, p.stats1.data(), std, n, m);
        p.df.resize(l);
        p.dg.resize(l);
        window_steps(values, p.stats1.data(), 0, l, m, p.df.data(), p.dg.data());
        mark_local_windows(p, m, std);
        reciprocal_deviations(std, p.use);
    } else {
        compute_squared_sum(values, p.stats1.data(), n, m);
        for (std::size_t i = 0; i < l; ++i)
            if (p.use[i] != window_use::compared) p.stats1[i] = left_out_statistic;
    }
}

template <bool Normalize>
void share_rounding_residuals(const double *T1, prepared_series<Normalize> &A, const double *T2,
                              prepared_series<Normalize> &B) {
    if (A.series.far.empty() && B.series.far.empty()) return;
    if (A.series.residual.empty()) keep_rounding_residuals(T1, A.series);
    if (B.series.residual.empty()) keep_rounding_residuals(T2, B.series);
}

template <bool Normalize>
void append_prepared_series(const double *T, std::size_t count, std::size_t m, double centre,
                            prepared_series<Normalize> &p, std::size_t &finite_run,
                            double flat_threshold, double far_limit) {
    append_working_series(T, count, m, centre, p.series, finite_run, far_limit);
    prepare_new_windows(p, m, flat_rule{nullptr, flat_threshold});
}

template <bool Normalize>
void drop_prepared_front(prepared_series<Normalize> &p, std::size_t count) {
    const auto drop = [count](auto &v) { v.erase(v.begin(), v.begin() + count); };
    drop(p.series.values);
    if (!p.series.residual.empty()) drop(p.series.residual);
    drop(p.series.window_has_nonfinite);
    drop(p.stats1);
    p.far_windows -= static_cast<std::size_t>(std::count(
        p.use.begin(), p.use.begin() + static_cast<std::ptrdiff_t>(count), window_use::far));
    drop(p.use);
    std::vector<far_value> &far = p.series.far;
    far.erase(far.begin(), std::find_if(far.begin(), far.end(), [count](const far_value &v) {
                  return v.position >= count;
              }));
    for (far_value &v : far) v.position -= count;
    if (Normalize) {
        drop(p.stats2);
        drop(p.df);
        drop(p.dg);
    }
}

template struct prepared_series<true>;
template struct prepared_series<false>;
template join_centres ab_join_centres<true>(const double *, std::size_t, const double *,
                                            std::size_t);
template join_centres ab_join_centres<false>(const double *, std::size_t, const double *,
                                             std::size_t);
template void reserve_prepared_series<true>(prepared_series<true> &, std::size_t, std::size_t);
template void reserve_prepared_series<false>(prepared_series<false> &, std::size_t, std::size_t);
template void prepare_series<true>(const double *, std::size_t, std::size_t, double, double,
                                   prepared_series<true> &, const flat_rule &);
template void prepare_series<false>(const double *, std::size_t, std::size_t, double, double,
                                    prepared_series<false> &, const flat_rule &);

template void share_rounding_residuals<true>(const double *, prepared_series<true> &,
                                             const double *, prepared_series<true> &);
template void share_rounding_residuals<false>(const double *, prepared_series<false> &,
                                              const double *, prepared_series<false> &);
template void append_prepared_series<true>(const double *, std::size_t, std::size_t, double,
                                           prepared_series<true> &, std::size_t &, double, double);
template void append_prepared_series<false>(const double *, std::size_t, std::size_t, double,
                                            prepared_series<false> &, std::size_t &, double,
                                            double);
template void drop_prepared_front<true>(prepared_series<true> &, std::size_t);
template void drop_prepared_front<false>(prepared_series<false> &, std::size_t);

}  // namespace stomp
