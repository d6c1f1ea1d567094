/*
 * Turns a caller's values into a centred working copy and per-window statistics, marking unusable
 * windows with NaN. The centre is computed first and passed in; a series is then filled once and
 * can grow at the back or shrink at the front. Filling and appending both end in
 * prepare_new_windows, which takes the length of stats1 as the number of windows already done, so
 * the per-window arrays must stay in step.
 */
#include "stomp/prepared_series.h"

#include <cmath>
#include <limits>

#include "primitives/window_stats.h"

namespace stomp {
namespace {

// The statistic of an excluded window: NaN poisons every pair value the window
// enters, and a NaN pair value never wins a comparison.
constexpr double excluded_statistic = std::numeric_limits<double>::quiet_NaN();

// A mask, when given, decides alone and the threshold is ignored. The negated comparison also
// counts a NaN deviation, or one equal to the threshold, as flat.
bool is_flat(const flat_rule &flat, std::size_t i, double std) {
    return flat.mask != nullptr ? flat.mask[i] != 0 : !(std > flat.threshold);
}

// Statistics and usable-window marks of the windows of p.series that have
// none yet (those past the end of p.stats1). A window's statistics only ever
// contain its own values, so preparing them in pieces gives what one pass
// over the whole series would, up to rounding.
template <bool Normalize>
void prepare_new_windows(prepared_series<Normalize> &p, std::size_t m, const flat_rule &flat) {
    const std::size_t first = p.stats1.size();
    const std::size_t l = p.series.window_has_nonfinite.size();
    if (first >= l) return;
    const double *values = p.series.values.data() + first;
    // The new windows overlap by m - 1 values: with l = 10, first = 7 and m = 4, three windows
    // cover 3 + 4 - 1 = 6 values, indices 7 to 12.
    const std::size_t n = l - first + m - 1;
    p.stats1.resize(l);
    if constexpr (Normalize) {
        p.stats2.resize(l);
        compute_mean_std(values, p.stats1.data() + first, p.stats2.data() + first, n, m);
        for (std::size_t i = first; i < l; ++i) {
            const double std = p.stats2[i];
            const bool usable = !p.has_nonfinite(i) && !is_flat(flat, i, std);
            // Until here stats2[i] holds the plain deviation, which is_flat needs; from here on it
            // holds the reciprocal. The mean in stats1 is left as computed even for an excluded
            // window.
            p.stats2[i] = usable ? 1.0 / std : excluded_statistic;
        }
        p.df.resize(l);
        p.dg.resize(l);
        // Unlike compute_mean_std, this gets the arrays from their start and the range as indices,
        // so it must run after the new means are in stats1.
        window_steps(p.series.values.data(), p.stats1.data(), first, l, m, p.df.data(),
                     p.dg.data());
    } else {
        compute_squared_sum(values, p.stats1.data() + first, n, m);
        // The working copy has 0 in place of a non-finite value, so the sum of squares looks
        // ordinary and has to be overwritten.
        for (std::size_t i = first; i < l; ++i)
            if (p.has_nonfinite(i)) p.stats1[i] = excluded_statistic;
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
    // Correlation ignores a shift of either series, so each side can have its own centre. Raw
    // distance does not: 5 and 7 differ by 2, but after subtracting 1 and 4 they would differ by
    // 1, hence one common centre below.
    if (Normalize) return {center_of(sum_A, count_A), center_of(sum_B, count_B)};
    const double common = center_of(sum_A + sum_B, count_A + count_B);
    return {common, common};
}

// Reads the array that prepare_new_windows poisons, so i must be a window already prepared.
template <bool Normalize>
bool prepared_series<Normalize>::excluded(std::size_t i) const {
    return std::isnan(Normalize ? stats2[i] : stats1[i]);
}

// Requires m <= n, since the unsigned window count would wrap otherwise.
template <bool Normalize>
void reserve_prepared_series(prepared_series<Normalize> &p, std::size_t n, std::size_t m) {
    const std::size_t l = n - m + 1;
    p.series.values.reserve(n);
    p.series.window_has_nonfinite.reserve(l);
    p.stats1.reserve(l);
    if (Normalize) {
        p.stats2.reserve(l);
        p.df.reserve(l);
        p.dg.reserve(l);
    }
}

template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m, double center,
                    prepared_series<Normalize> &p, const flat_rule &flat) {
    fill_working_series(T, n, m, center, p.series);

    // Emptying stats1 makes prepare_new_windows start at window 0; left-over entries would pass
    // for finished windows of the new series. Clearing keeps the reserved capacity.
    p.stats1.clear();
    p.stats2.clear();
    p.df.clear();
    p.dg.clear();
    prepare_new_windows(p, m, flat);
}

// The centre must be the one used for the values already held, because new windows can span old
// and new values. Flatness is judged by threshold alone here, and finite_run is the caller's to
// keep between calls.
template <bool Normalize>
void append_prepared_series(const double *T, std::size_t count, std::size_t m, double center,
                            prepared_series<Normalize> &p, std::size_t &finite_run,
                            double flat_threshold) {
    append_working_series(T, count, m, center, p.series, finite_run);
    prepare_new_windows(p, m, flat_rule{nullptr, flat_threshold});
}

// Window i starts at value i, so removing the same count from values and windows keeps them
// aligned: 10 values with m = 4 have 7 windows, and dropping 3 leaves 7 values and 4 windows. The
// count must not exceed the number of windows.
template <bool Normalize>
void drop_prepared_front(prepared_series<Normalize> &p, std::size_t count) {
    const auto drop = [count](auto &v) { v.erase(v.begin(), v.begin() + count); };
    drop(p.series.values);
    drop(p.series.window_has_nonfinite);
    drop(p.stats1);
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
