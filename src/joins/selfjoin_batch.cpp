/*
 * Computes the self-join profiles of a batch of equally long series, spreading whole series over
 * OpenMP threads. The calling thread works out one tile shape for all of them and sizes the
 * buffers; each thread then reuses its own buffers for a contiguous run of series. A series is
 * prepared, its output row doubles as the array of bests while pairs are folded in, and the
 * finishing step turns that row into distances in place.
 */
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
    // With an empty batch, busy would be 0, which num_threads does not accept.
    if (batch == 0) return;
    const std::size_t l = n - m + 1;
    const std::size_t W = row_count(l, exclusion_zone(m));
    const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
    region_errors errors(threads);
    // One row in flight per thread, each with room made here, by the calling
    // thread, for a series of this length and its slices' scratch: the rows
    // then allocate nothing but what far values and local frames need.
    const tile_shape s = triangle_rows(l, m, 0, W);
    const std::size_t busy = std::min(threads, batch);
    std::vector<prepared_series<Normalize>> series(busy);
    std::vector<std::vector<double>> scratch(busy);
    for (std::size_t k = 0; k < busy; ++k) {
        reserve_prepared_series(series[k], n, m);
        scratch[k].resize(slice_scratch_size(s));
    }

#pragma omp parallel num_threads(static_cast<int>(busy))
    {
        // The runs are cut by the team that really started, which may be smaller than busy, so no
        // series is left out.
        const std::size_t team = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t k = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t share = batch / team, longer = batch % team;
        const std::size_t count = share + (k < longer ? 1 : 0);
        // With batch = 10 and team = 4, share and longer are both 2: the counts are 3, 3, 2, 2 and
        // the runs start at 0, 3, 6, 8.
        const std::size_t first = k < longer ? k * (share + 1) : longer + k * share;
        frame_workspace frames;
        if (count > 0) {
            errors.run(k, [&] {
                for (std::size_t i = first; i < first + count; ++i) {
                    double *profile = out + i * l;
                    const double *series_values = T + i * n;
                    prepared_series<Normalize> &row = series[k];
                    prepare_series(series_values, n, m, self_join_centre(series_values, n), row);
                    std::fill(profile, profile + l, sentinel);
                    // Row and column bests are the same array, so each window keeps its best over
                    // partners on both sides.
                    fold_in_slices<Normalize, false>(
                        row.segment(), {profile, nullptr, profile, nullptr}, s, scratch[k]);
                    if constexpr (Normalize)
                        fold_self_join_frames(series_values, m, row, profile, frames, scratch[k]);
                    finish_selfjoin_profile(profile, profile, row, m);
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
