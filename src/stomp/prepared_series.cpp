#include "stomp/prepared_series.h"

#include <cmath>
#include <limits>

#include "primitives/window_stats.h"

namespace stomp {
namespace {

// The statistic of an excluded window: NaN poisons every pair value the window
// enters, and a NaN pair value never wins a comparison.
constexpr double excluded_statistic = std::numeric_limits<double>::quiet_NaN();

}  // namespace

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
    if (Normalize) p.stats2.reserve(l);
}

template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m,
                    prepared_series<Normalize> &p) {
    // Distances do not change when a constant is added to the whole series;
    // centring on the mean of the finite values keeps the running dot products
    // on the scale of the series' spread instead of its offset.
    std::size_t finite_count = 0;
    const double sum = finite_sum(T, n, finite_count);
    const double center = center_of(sum, finite_count);
    fill_working_series(T, n, m, center, p.series);

    const std::size_t l = n - m + 1;
    const double *values = p.series.values.data();
    p.stats1.resize(l);
    if constexpr (Normalize) {
        p.stats2.resize(l);
        compute_mean_std(values, p.stats1.data(), p.stats2.data(), n, m);
        for (std::size_t i = 0; i < l; ++i) {
            const double inv_std = 1.0 / p.stats2[i];
            const bool usable = !p.has_nonfinite(i) && std::isfinite(inv_std);
            p.stats2[i] = usable ? inv_std : excluded_statistic;
        }
    } else {
        compute_squared_sum(values, p.stats1.data(), n, m);
        for (std::size_t i = 0; i < l; ++i)
            if (p.has_nonfinite(i)) p.stats1[i] = excluded_statistic;
    }
}

template struct prepared_series<true>;
template struct prepared_series<false>;
template void reserve_prepared_series<true>(prepared_series<true> &, std::size_t, std::size_t);
template void reserve_prepared_series<false>(prepared_series<false> &, std::size_t,
                                             std::size_t);
template void prepare_series<true>(const double *, std::size_t, std::size_t,
                                   prepared_series<true> &);
template void prepare_series<false>(const double *, std::size_t, std::size_t,
                                    prepared_series<false> &);

}  // namespace stomp
