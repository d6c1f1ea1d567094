#include "precision/prepared_series.h"

#include <cmath>
#include <limits>

#include "primitives/window_stats.h"
#include "precision/recurrence_bound.h"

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
double working_scale(const prepared_series<true> &p, std::size_t m, const double *std) {
    const std::size_t l = p.windows();
    const double *x = p.series.values.data();
    const double *mean = p.stats1.data();
    const double root_2m = std::sqrt(2.0 * static_cast<double>(m));
    side_scale K4;
    K4.add(start_term(root_2m, std[0], mean[0]));
    for (std::size_t w = 1; w < l; ++w) {
        const double g = std::fabs(x[w + m - 1] - mean[w]) + std::fabs(x[w - 1] - mean[w - 1]);
        K4.add(step_term(root_2m, std[w], mean[w], p.df[w], g));
    }
    return K4.value();
}

// Leaves the windows too flat for the recurrence in the working copy's frame
// to local frames and records their runs. A scale that is not finite (values
// beyond the range of squares) leaves every window in the main pass.
void mark_local_windows(prepared_series<true> &p, std::size_t m, const double *std) {
    p.local_runs.clear();
    const std::size_t l = p.windows();
    const double K4 = working_scale(p, m, std);
    if (!std::isfinite(K4)) return;
    for (std::size_t i = 0; i < l; ++i) {
        if (p.use[i] != window_use::compared || trusted(K4, std[i])) continue;
        p.use[i] = window_use::local_frame;
        if (!p.local_runs.empty() && p.local_runs.back().end == i)
            ++p.local_runs.back().end;
        else
            p.local_runs.push_back({i, i + 1});
    }
}

bool is_flat(const flat_rule &flat, std::size_t i, double std) {
    return flat.mask != nullptr ? flat.mask[i] != 0 : !(std > flat.threshold);
}

// Statistics and usable-window marks of the windows of p.series that have
// none yet (those past the end of p.stats1), for a series that grows at its
// end (a stream). A window's statistics only ever contain its own values, so
// preparing them in pieces gives what one pass over the whole series would,
// up to rounding. Flatness is decided on the working copy here, and no window
// gets a frame of its own: a stream keeps its windows in the main pass.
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
    if constexpr (Normalize) {
        p.stats2.resize(l);
        compute_mean_std(values, p.stats1.data() + first, p.stats2.data() + first, n, m);
        for (std::size_t i = first; i < l; ++i) {
            const double std = p.stats2[i];
            if (is_flat(flat, i, std)) p.use[i] = window_use::excluded;
            p.stats2[i] = p.use[i] == window_use::compared ? 1.0 / std : left_out_statistic;
        }
        p.df.resize(l);
        p.dg.resize(l);
        window_steps(p.series.values.data(), p.stats1.data(), first, l, m, p.df.data(),
                     p.dg.data());
    } else {
        compute_squared_sum(values, p.stats1.data() + first, n, m);
        for (std::size_t i = first; i < l; ++i)
            if (p.excluded(i)) p.stats1[i] = left_out_statistic;
    }
}

}  // namespace

double self_join_center(const double *T, std::size_t n) {
    std::size_t count = 0;
    const double sum = finite_sum(T, n, count);
    return center_of(sum, count);
}

template <bool Normalize>
join_centers ab_join_centers(const double *T1, std::size_t n_A, const double *T2,
                             std::size_t n_B) {
    std::size_t count_A = 0, count_B = 0;
    const double sum_A = finite_sum(T1, n_A, count_A);
    const double sum_B = finite_sum(T2, n_B, count_B);
    if (Normalize) return {center_of(sum_A, count_A), center_of(sum_B, count_B)};
    const double common = center_of(sum_A + sum_B, count_A + count_B);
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
        p.local_runs.reserve(l / 2 + 1);
    }
}

template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m, double center,
                    prepared_series<Normalize> &p, const flat_rule &flat) {
    fill_working_series(T, n, m, center, p.series);

    const std::size_t l = n - m + 1;
    const double *values = p.series.values.data();
    p.stats1.resize(l);
    p.use.assign(l, window_use::compared);
    for (std::size_t i = 0; i < l; ++i)
        if (p.has_nonfinite(i)) p.use[i] = window_use::excluded;
    if constexpr (Normalize) {
        exclude_equal_windows(T, n, m, p.use);
        exclude_override(T, n, m, flat, p.use);
        p.stats2.resize(l);
        double *std = p.stats2.data();  // standard deviations until the end
        compute_mean_std(values, p.stats1.data(), std, n, m);
        p.df.resize(l);
        p.dg.resize(l);
        window_steps(values, p.stats1.data(), 0, l, m, p.df.data(), p.dg.data());
        mark_local_windows(p, m, std);
        for (std::size_t i = 0; i < l; ++i)
            std[i] = p.use[i] == window_use::compared ? 1.0 / std[i] : left_out_statistic;
    } else {
        compute_squared_sum(values, p.stats1.data(), n, m);
        for (std::size_t i = 0; i < l; ++i)
            if (p.excluded(i)) p.stats1[i] = left_out_statistic;
    }
}

template <bool Normalize>
void append_prepared_series(const double *T, std::size_t count, std::size_t m, double center,
                            prepared_series<Normalize> &p, std::size_t &finite_run,
                            double flat_threshold) {
    append_working_series(T, count, m, center, p.series, finite_run);
    prepare_new_windows(p, m, flat_rule{nullptr, flat_threshold});
}

template <bool Normalize>
void drop_prepared_front(prepared_series<Normalize> &p, std::size_t count) {
    const auto drop = [count](auto &v) { v.erase(v.begin(), v.begin() + count); };
    drop(p.series.values);
    drop(p.series.window_has_nonfinite);
    drop(p.stats1);
    drop(p.use);
    if (Normalize) {
        drop(p.stats2);
        drop(p.df);
        drop(p.dg);
    }
}

template struct prepared_series<true>;
template struct prepared_series<false>;
template join_centers ab_join_centers<true>(const double *, std::size_t, const double *,
                                            std::size_t);
template join_centers ab_join_centers<false>(const double *, std::size_t, const double *,
                                             std::size_t);
template void reserve_prepared_series<true>(prepared_series<true> &, std::size_t, std::size_t);
template void reserve_prepared_series<false>(prepared_series<false> &, std::size_t,
                                             std::size_t);
template void prepare_series<true>(const double *, std::size_t, std::size_t, double,
                                   prepared_series<true> &, const flat_rule &);
template void prepare_series<false>(const double *, std::size_t, std::size_t, double,
                                    prepared_series<false> &, const flat_rule &);

template void append_prepared_series<true>(const double *, std::size_t, std::size_t, double,
                                           prepared_series<true> &, std::size_t &, double);
template void append_prepared_series<false>(const double *, std::size_t, std::size_t, double,
                                            prepared_series<false> &, std::size_t &, double);
template void drop_prepared_front<true>(prepared_series<true> &, std::size_t);
template void drop_prepared_front<false>(prepared_series<false> &, std::size_t);

}  // namespace stomp
