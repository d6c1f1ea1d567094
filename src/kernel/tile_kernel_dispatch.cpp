/*
 * Forwards tile and lane-triangle calls to the AVX2 or the AVX-512 instance, according to one
 * process-wide atomic that is read afresh on each call. Template arguments, references and scratch
 * pass through unchanged, so both instances see the caller's own data. The helpers that need no
 * vector width (step terms, scratch size, pair count) are computed here, once for both. The
 * explicit instantiations close the file.
 */
#include <atomic>
#include <cstddef>

#include "kernel/tile_kernel_instances.h"

namespace stomp {
namespace {

// The instance every tile runs on. AVX2 until an import chooses: every CPU
// the modules accept has it. Loaded once per tile, so relaxed order suffices.
std::atomic<kernel_isa> chosen_isa{kernel_isa::avx2};

}  // namespace

void use_kernel_isa(kernel_isa isa) noexcept { chosen_isa.store(isa, std::memory_order_relaxed); }

kernel_isa current_kernel_isa() noexcept { return chosen_isa.load(std::memory_order_relaxed); }

template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_tile(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests,
               const tile_shape &shape, double *scratch, band_hook hook) noexcept {
    if (current_kernel_isa() == kernel_isa::avx512)
        return avx512::fold_tile<Normalize, Kept, Indices, Banded>(rows, columns, bests, shape,
                                                                   scratch, hook);
    return avx2::fold_tile<Normalize, Kept, Indices, Banded>(rows, columns, bests, shape, scratch,
                                                             hook);
}

template <bool Normalize>
std::size_t row_suffix_records(const tile_segment &rows, const tile_segment &columns,
                               const tile_shape &shape, const double *scratch,
                               tile_record *out) noexcept {
    if (current_kernel_isa() == kernel_isa::avx512)
        return avx512::row_suffix_records<Normalize>(rows, columns, shape, scratch, out);
    return avx2::row_suffix_records<Normalize>(rows, columns, shape, scratch, out);
}

std::size_t triangle_lanes() noexcept {
    return current_kernel_isa() == kernel_isa::avx512 ? avx512::triangle_lanes()
                                                      : avx2::triangle_lanes();
}

// This call, triangle_lanes and fold_lane_triangles each load the choice separately. A change of
// instruction set between them would pair one instance's lane count or scratch size with the
// other's fold.
std::size_t lane_triangle_scratch_size(std::size_t n, std::size_t m) noexcept {
    return current_kernel_isa() == kernel_isa::avx512 ? avx512::lane_triangle_scratch_size(n, m)
                                                      : avx2::lane_triangle_scratch_size(n, m);
}

template <bool Normalize>
void fold_lane_triangles(const tile_segment *series, double *const *profiles, std::size_t n,
                         std::size_t m, double *scratch) noexcept {
    if (current_kernel_isa() == kernel_isa::avx512)
        avx512::fold_lane_triangles<Normalize>(series, profiles, n, m, scratch);
    else
        avx2::fold_lane_triangles<Normalize>(series, profiles, n, m, scratch);
}

void window_steps(const double *values, const double *mean, std::size_t first, std::size_t l,
                  std::size_t m, double *df, double *dg) {
    if (first >= l) return;
    if (first == 0) df[0] = dg[0] = 0.0;
    // Starting at first > 0 reads values[first - 1] and mean[first - 1], so the window before the
    // range must already have its mean.
    for (std::size_t i = first == 0 ? 1 : first; i < l; ++i) {
        const double entering = values[i + m - 1], leaving = values[i - 1];
        df[i] = 0.5 * (entering - leaving);
        // With m = 3 and values 1, 2, 3, 6, window 1 has df = (6 - 1) / 2 = 2.5 and dg = (6 -
        // 11/3) + (1 - 2) = 4/3. cov(0, 0) = 2 then steps to cov(1, 1) = 2 + 2 * 2.5 * 4/3 = 26/3.
        dg[i] = (entering - mean[i]) + (leaving - mean[i - 1]);
    }
}

std::size_t tile_scratch_size(const tile_shape &shape) {
    // An inverted range would wrap in the unsigned subtractions below.
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return 0;
    // Five rows by ten columns have 14 diagonals, in slots 8 to 21 of the 39 doubles; 17 remain
    // above the last.
    return (shape.c1 - shape.c0) + (shape.r1 - shape.r0) + 3 * widest_lanes;
}

std::size_t tile_pairs(const tile_shape &shape, bool banded) {
    std::size_t pairs = 0;
    for (std::size_t r = shape.r0; r < shape.r1; ++r) {
        std::size_t c = shape.c0;
        if (banded) {
            const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(r) + shape.band_shift;
            if (start > static_cast<std::ptrdiff_t>(c)) c = static_cast<std::size_t>(start);
        }
        // A banded row may start at or beyond c1; it adds nothing, where the bare difference could
        // wrap.
        if (c < shape.c1) pairs += shape.c1 - c;
    }
    return pairs;
}

KORVANE_INSTANTIATE_TILE_KERNEL()

}  // namespace stomp
