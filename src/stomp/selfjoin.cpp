#include "stomp/selfjoin.h"

#include <omp.h>

#include <cstddef>
#include <vector>

#include "stomp/prepared_series.h"
#include "stomp/profile_rules.h"
#include "stomp/region_errors.h"
#include "stomp/row_blocks.h"
#include "stomp/selfjoin_finish.h"

namespace stomp {

// The rows of the triangle are cut into one block per thread the runtime
// offers, each of about the same number of pairs. Every block folds its rows
// into a partial profile of its own, so the region needs no synchronisation;
// the calling thread merges the partial profiles afterwards and only then
// writes out.
template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m) {
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    const std::size_t l = n - m + 1;
    const std::size_t e = exclusion_zone(m);
    const std::size_t W = row_count(l, e);

    prepared_series<Normalize> series;
    prepare_series(T, n, m, series);
    const double *values = series.series.values.data();
    const double *stats1 = series.stats1.data();
    const double *stats2 = Normalize ? series.stats2.data() : nullptr;

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<double> partial(t * l, sentinel);
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            selfjoin_rows<Normalize>(values, stats1, stats2, partial.data() + k * l, n, m, e,
                                     row_block_start(W, t, k), row_block_start(W, t, k + 1));
        });
    }
    errors.rethrow_first();

    double *merged = partial.data();
    for (std::size_t k = 1; k < t; ++k) {
        const double *block = partial.data() + k * l;
        for (std::size_t i = 0; i < l; ++i) {
            if constexpr (Normalize)
                merged[i] = block[i] > merged[i] ? block[i] : merged[i];
            else
                merged[i] = block[i] < merged[i] ? block[i] : merged[i];
        }
    }
    finish_selfjoin_profile(merged, out, series, m);
}

template KORVANE_API void selfjoin<true>(const double *, double *, std::size_t, std::size_t);
template KORVANE_API void selfjoin<false>(const double *, double *, std::size_t, std::size_t);

}  // namespace stomp
