#include "stomp/prepared_series.h"

#include <cmath>
#include <limits>

#include "primitives/window_stats.h"

namespace stomp {
namespace {

// The statistic of an excluded window: NaN poisons every pair value the window
// enters, and a NaN pair value never wins a comparison.
constexpr double excluded_statistic = std::numeric_limits<double>::quiet_NaN();

bool is_flat(const flat_rule &flat, std::size_t i, double std) {
    return flat.mask != nullptr ? flat.mask[i] != 0 : !(std > flat.threshold);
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
bool prepared_series<Normalize>::excluded(std::size_t i) const {
    return std::isnan(Normalize ? stats2[i] : stats1[i]);
}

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

    const std::size_t l = n - m + 1;
    const double *values = p.series.values.data();
    p.stats1.resize(l);
    if constexpr (Normalize) {
        p.stats2.resize(l);
        compute_mean_std(values, p.stats1.data(), p.stats2.data(), n, m);
        for (std::size_t i = 0; i < l; ++i) {
            const double std = p.stats2[i];
            const bool usable = !p.has_nonfinite(i) && !is_flat(flat, i, std);
            p.stats2[i] = usable ? 1.0 / std : excluded_statistic;
        }
        p.df.resize(l);
        p.dg.resize(l);
        window_steps(values, p.stats1.data(), l, m, p.df.data(), p.dg.data());
    } else {
        compute_squared_sum(values, p.stats1.data(), n, m);
        for (std::size_t i = 0; i < l; ++i)
            if (p.has_nonfinite(i)) p.stats1[i] = excluded_statistic;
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

}  // namespace stomp
