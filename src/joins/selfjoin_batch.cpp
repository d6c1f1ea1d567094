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

namespace {

// Series of at most this many windows go to the kernel several at a time, one
// per vector lane (tile_kernel.h), which runs every step on whole aligned
// vectors: measured 1.26 to 1.32 times a tile per series from 256 to 4,096
// values on AVX-512, 1.08 to 1.23 on AVX2. A longer series goes whole to a
// tile of its own, whose scratch grows with its strips rather than its
// length; the lanes' copies take 7 * lanes doubles a window, 7 MB a thread
// here on AVX-512.
constexpr std::size_t lane_series_windows = std::size_t{1} << 14;

}  // namespace

template <bool Normalize>
void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n, std::size_t m) {
    constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;
    if (batch == 0) return;
    const std::size_t l = n - m + 1;
    const std::size_t W = row_count(l, exclusion_zone(m));
    const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
    region_errors errors(threads);
    const std::size_t lanes = W > 0 && l <= lane_series_windows ? triangle_lanes() : 1;
    // Each thread's rows in flight (one, or a lane's worth for a thread that
    // gets that many rows), with room made here, by the calling thread, for
    // series of this length and the kernel's scratch: the rows then allocate
    // nothing but what far values and local frames need.
    const tile_shape s = triangle_rows(l, m, 0, W);
    const std::size_t busy = std::min(threads, batch);
    std::vector<std::vector<prepared_series<Normalize>>> series(busy);
    std::vector<std::vector<double>> scratch(busy);
    for (std::size_t k = 0; k < busy; ++k) {
        const std::size_t rows = batch / busy + (k < batch % busy ? 1 : 0);
        const bool in_lanes = lanes > 1 && rows >= lanes;
        series[k].resize(in_lanes ? lanes : 1);
        for (prepared_series<Normalize> &p : series[k]) reserve_prepared_series(p, n, m);
        scratch[k].resize(
            std::max(slice_scratch_size(s), in_lanes ? lane_triangle_scratch_size(n, m) : 0));
    }

#pragma omp parallel num_threads(static_cast<int>(busy))
    {
        const std::size_t team = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t k = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t share = batch / team, longer = batch % team;
        const std::size_t count = share + (k < longer ? 1 : 0);
        const std::size_t first = k < longer ? k * (share + 1) : longer + k * share;
        frame_workspace frames;
        // Series i .. i + rows - 1 into their profiles: prepared, folded (in
        // lanes when there is more than one), finished.
        const auto profiles_of = [&](std::size_t i, std::size_t rows) {
            tile_segment sides[widest_lanes];
            double *profiles[widest_lanes];
            for (std::size_t g = 0; g < rows; ++g) {
                const double *values = T + (i + g) * n;
                prepare_series(values, n, m, self_join_centre(values, n), series[k][g]);
                sides[g] = series[k][g].segment();
                profiles[g] = out + (i + g) * l;
                std::fill(profiles[g], profiles[g] + l, sentinel);
            }
            if (rows > 1)
                fold_lane_triangles<Normalize>(sides, profiles, n, m, scratch[k].data());
            else
                fold_in_slices<Normalize, false>(
                    sides[0], {profiles[0], nullptr, profiles[0], nullptr}, s, scratch[k]);
            for (std::size_t g = 0; g < rows; ++g) {
                if constexpr (Normalize)
                    fold_self_join_frames(T + (i + g) * n, m, series[k][g], profiles[g], frames,
                                          scratch[k]);
                finish_selfjoin_profile(profiles[g], profiles[g], series[k][g], m);
            }
        };
        if (count > 0) {
            errors.run(k, [&] {
                // The lanes as reserved: a team smaller than asked for gives
                // each thread more rows than counted above.
                const std::size_t group = series[k].size();
                std::size_t i = first;
                if (group > 1)
                    for (; i + group <= first + count; i += group) profiles_of(i, group);
                for (; i < first + count; ++i) profiles_of(i, 1);
            });
        }
    }
    errors.rethrow_first();
}

template void selfjoin_batch<true>(const double *, double *, std::size_t, std::size_t, std::size_t);
template void selfjoin_batch<false>(const double *, double *, std::size_t, std::size_t,
                                    std::size_t);

}  // namespace stomp
