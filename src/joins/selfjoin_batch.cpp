#include "joins/selfjoin_batch.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "joins/profile_finish.h"
#include "joins/selfjoin.h"
#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/tile_kernel.h"
#include "precision/prepared_series.h"

namespace stomp {

template <bool Normalize>
void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n, std::size_t m) {
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    const std::size_t l = n - m + 1;
    const std::size_t W = row_count(l, exclusion_zone(m));
    region_errors errors(static_cast<std::size_t>(omp_get_max_threads()));

#pragma omp parallel
    {
        const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t k = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t share = batch / threads, longer = batch % threads;
        const std::size_t count = share + (k < longer ? 1 : 0);
        const std::size_t first = k < longer ? k * (share + 1) : longer + k * share;

        prepared_series<Normalize> series;
        frame_workspace frames;
        std::vector<double> scratch;
        const tile_shape s = triangle_rows(l, m, 0, W);
        if (count > 0) {
            errors.run(k, [&] {
                reserve_prepared_series(series, n, m);
                scratch.resize(tile_scratch_size(s));
            });
        }
#pragma omp barrier
        const bool all_reserved = !errors.any();
        // No slot may change while another thread still reads them.
#pragma omp barrier
        if (count > 0 && all_reserved) {
            // Allocates nothing for the main pass: its arrays were sized above.
            // A series with windows too flat for the recurrence in its frame
            // gets room for its local frames when it needs it, as much as they
            // need.
            errors.run(k, [&] {
                for (std::size_t i = first; i < first + count; ++i) {
                    double *profile = out + i * l;
                    const double *series_values = T + i * n;
                    prepare_series(series_values, n, m, self_join_centre(series_values, n), series);
                    std::fill(profile, profile + l, sentinel);
                    fold_tile<Normalize, tile_bests_kept::rows_and_columns, false, true>(
                        series.segment(), series.segment(), {profile, nullptr, profile, nullptr}, s,
                        scratch.data());
                    if constexpr (Normalize)
                        fold_self_join_frames(series_values, m, series, profile, frames);
                    finish_selfjoin_profile(profile, profile, series, m);
                }
            });
        }
    }
    errors.rethrow_first();
}

template void selfjoin_batch<true>(const double *, double *, std::size_t, std::size_t, std::size_t);
template void selfjoin_batch<false>(const double *, double *, std::size_t, std::size_t,
                                    std::size_t);

}  // namespace stomp
