#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "backend/korvane.h"
#include "precision/prepared_series.h"
#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "joins/profile_finish.h"
#include "joins/selfjoin.h"
#include "kernel/tile_kernel.h"

namespace stomp {
namespace {

// Self-join of many series of the same length: every series goes whole to one
// thread, which runs the row kernel once over all its rows (and, z-normalized,
// the tiles of its local frames) and finishes the profile straight into its
// output row; no partial profiles, no merge. The
// series are dealt out in contiguous runs, the first batch mod threads runs
// one longer.
//
// Each thread first reserves all the memory it needs and the threads meet at a
// barrier: if any reservation failed, no thread writes anything and the error
// is rethrown after the region, so out is either complete or untouched.
template <bool Normalize>
void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n,
                    std::size_t m) {
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    const std::size_t l = n - m + 1;
    const std::size_t e = exclusion_zone(m);
    const std::size_t W = row_count(l, e);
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
        tile_shape s;
        s.m = m;
        s.r0 = 0;
        s.r1 = W;
        s.c0 = e + 1;
        s.c1 = l;
        s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
        if (count > 0) {
            errors.run(k, [&] {
                reserve_prepared_series(series, n, m);
                if (Normalize) frames.reserve(1, n, m);
                scratch.resize(tile_scratch_size(s));
            });
        }
#pragma omp barrier
        const bool all_reserved = !errors.any();
        // No slot may change while another thread still reads them.
#pragma omp barrier
        if (count > 0 && all_reserved) {
            // Allocates nothing: every array was sized above.
            errors.run(k, [&] {
                for (std::size_t i = first; i < first + count; ++i) {
                    double *profile = out + i * l;
                    const double *series_values = T + i * n;
                    prepare_series(series_values, n, m, self_join_center(series_values, n),
                                   series);
                    std::fill(profile, profile + l, sentinel);
                    fold_tile<Normalize, tile_bests_kept::rows_and_columns, false, true>(
                        series.side(), series.side(), {profile, nullptr, profile, nullptr}, s,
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

}  // namespace
}  // namespace stomp

namespace korvane {

void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n,
                    std::size_t m, bool normalize) {
    if (normalize)
        stomp::selfjoin_batch<true>(T, out, batch, n, m);
    else
        stomp::selfjoin_batch<false>(T, out, batch, n, m);
}

}  // namespace korvane
