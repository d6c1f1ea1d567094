/*
 * Converts the merged best pair values of a self-join into the distances handed to the caller.
 * Windows that have no usable best are sorted out first, and the rest go through the conversion
 * for their kind of value.
 */
#include "stomp/selfjoin_finish.h"

#include <cmath>
#include <limits>

#include "stomp/profile_rules.h"

namespace stomp {

template <bool Normalize>
void finish_selfjoin_profile(const double *best, double *out,
                             const prepared_series<Normalize> &series, std::size_t m) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    const std::size_t l = series.stats1.size();
    const std::size_t e = exclusion_zone(m);
    // With l = 5 and e = 3 only windows 0 and 4 can pair, so windows 1 to 3 are partnerless. In a
    // longer series W exceeds e and there are none.
    const std::size_t W = row_count(l, e);
    const double two_m = 2.0 * static_cast<double>(m);
    const double inv_m = 1.0 / static_cast<double>(m);
    // Zero correlation gives sqrt(2m (1 - 0)), which is 4 for m = 8.
    const double partnerless_distance = Normalize ? std::sqrt(two_m) : infinity;

    // The order of the tests matters: a non-finite window gets infinity even if partnerless, while
    // a flat partnerless one gets the partnerless distance.
    for (std::size_t i = 0; i < l; ++i) {
        // Windows W .. e have neither a right partner (i >= W) nor a left one
        // (i <= e).
        const bool partnerless = i >= W && i <= e;
        const double value = best[i];
        if (series.has_nonfinite(i))
            out[i] = infinity;
        else if (partnerless)
            out[i] = partnerless_distance;
        else if (series.excluded(i) || value == sentinel)
            out[i] = infinity;
        else if constexpr (Normalize)
            out[i] = correlation_to_distance(value, two_m, inv_m);
        else
            out[i] = squared_distance_to_distance(value);
    }
}

template void finish_selfjoin_profile<true>(const double *, double *,
                                            const prepared_series<true> &, std::size_t);
template void finish_selfjoin_profile<false>(const double *, double *,
                                             const prepared_series<false> &, std::size_t);

}  // namespace stomp
