#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

// The tile kernel: every join folds rectangles ("tiles") of the pair matrix
// through it. Rows are windows of one series, columns windows of another (the
// same one in a self-join). A pair value is a scaled correlation (z-normalized:
// m times the Pearson correlation, larger is better) or a squared Euclidean
// distance (raw, smaller is better).
//
// The variants are compile-time choices of one template (tile_kernel.cpp):
//  - the mode: z-normalized or raw;
//  - which bests it keeps: each row's best over the columns, each column's
//    best over the rows, or both;
//  - whether it records the partner (index) of every best;
//  - whether an exclusion band applies: in a self-join tile only the pairs
//    c >= r + band_shift (in the tile's own positions) are compared, which is
//    the part of the triangle above the exclusion zone.
// A tile computes the dot products of its first row directly, then follows
// them down the diagonals (STOMP), computing the first entry of every new
// diagonal directly as well.
namespace stomp {

// One side of a tile: a working series and the statistics of its windows,
// addressed by window position (window w covers values[w .. w + m)). An
// excluded window carries a NaN statistic; every pair value it enters is NaN,
// and the kernel's strict comparisons never store a NaN.
//
// z-normalized, the kernel follows the centred products
//   cov(r, c) = sum_k (A[r + k] - mean[r]) (B[c + k] - mean[c])
// down the diagonals with two terms per step (window_steps below), so that
// rounding stays on the scale of the windows' own spread rather than of their
// level. Raw, it follows the plain dot products.
struct tile_segment {
    const double *values;
    const double *stats1;        // z-normalized: means; raw: sums of squares
    const double *stats2;        // z-normalized: reciprocal standard deviations; raw: unread
    const double *df = nullptr;  // z-normalized: the two per-window terms of a
    const double *dg = nullptr;  // step down a diagonal; raw: unread
};

// The terms of a step from window i - 1 to window i, for the windows
// first .. l - 1 (entry 0 is 0):
//   df[i] = (x[i + m - 1] - x[i - 1]) / 2,
//   dg[i] = (x[i + m - 1] - mean[i]) + (x[i - 1] - mean[i - 1]),
// so that cov(r, c) = cov(r - 1, c - 1) + df[r] dg[c] + dg[r] df[c].
void window_steps(const double *values, const double *mean, std::size_t first, std::size_t l,
                  std::size_t m, double *df, double *dg);

// Where a tile writes its bests. Arrays are addressed by the side's window
// positions and hold the best pair value so far (and, with indices, the
// partner's global window position, -1 before any). A row's partner is a
// column window and vice versa. Without indices, row and column bests may be
// one array (a self-join profile that keeps a single best per window).
struct tile_bests {
    double *row_value = nullptr;
    std::int64_t *row_index = nullptr;
    double *column_value = nullptr;
    std::int64_t *column_index = nullptr;
};

struct tile_shape {
    std::size_t m;
    std::size_t r0, r1;  // rows r0 .. r1 - 1
    std::size_t c0, c1;  // columns c0 .. c1 - 1
    // Banded tiles: row r compares columns c >= r + band_shift only.
    std::ptrdiff_t band_shift = 0;
    // Global window positions of position 0 of each side, for the indices.
    std::int64_t row_origin = 0, column_origin = 0;
    // The first row follows its dot products down the diagonals from the
    // scratch, which holds those of the row before it (as a tile whose last
    // row that was left them, shifted to this tile's layout), instead of
    // computing them directly: a stream adds one row at a time this way.
    bool continue_diagonals = false;
};

// The lanes of the widest vector step of any instance of the kernel.
constexpr std::size_t widest_lanes = 8;

// Where a tile keeps QT(r, c) in its scratch: slots are indexed by the
// diagonal c - r, behind room for a masked step that starts up to
// widest_lanes - 1 columns before a row's first column. The layout is the
// same for every instruction set.
inline std::size_t dot_product_slot(const tile_shape &s, std::size_t r, std::size_t c) {
    return widest_lanes + c + (s.r1 - 1) - s.c0 - r;
}

// Called after each band of rows with the number of pairs it compared;
// returning false stops the tile after that band.
struct band_hook {
    bool (*call)(void *context, std::size_t pairs) = nullptr;
    void *context = nullptr;
    bool operator()(std::size_t pairs) const { return call == nullptr || call(context, pairs); }
};

// The instruction sets the kernels are compiled for: this tile kernel and the
// main pass of the k nearest neighbours (joins/nearest_k_rows.h). Every entry
// point below, and every k-nearest join, runs on the one chosen last (AVX2
// until then); a module chooses once, at import, among those the CPU has
// (backend/cpu_features.h).
enum class kernel_isa { avx2, avx512 };
void use_kernel_isa(kernel_isa isa) noexcept;
kernel_isa current_kernel_isa() noexcept;

// Doubles of scratch a tile needs: its dot products, one per diagonal.
std::size_t tile_scratch_size(const tile_shape &shape);

// Columns of a strip: a long tile is folded as strips of this many columns,
// side by side, so that each band of rows meets a stretch of column values
// and dot products that stays in cache, and its scratch is that of one strip.
// Every row that enters a strip at its left edge starts its diagonal there
// with a direct sum of m products; strips at least strip_columns_per_m * m
// wide keep that to 1 / strip_columns_per_m of the strip's pairs.
inline std::size_t strip_columns(std::size_t m) {
    constexpr std::size_t least_strip_columns = std::size_t{1} << 14;
    constexpr std::size_t strip_columns_per_m = 256;
    return std::max(least_strip_columns, strip_columns_per_m * m);
}

// That scratch, uninitialized: the kernel takes scratch of any content, and
// filling megabytes only for it to be overwritten costs a pass over them.
inline std::unique_ptr<double[]> tile_scratch(const tile_shape &shape) {
    return std::unique_ptr<double[]>(new double[tile_scratch_size(shape)]);
}

// Number of pairs a tile compares.
std::size_t tile_pairs(const tile_shape &shape, bool banded);

enum class tile_bests_kept { rows, columns, rows_and_columns };

// Folds the pairs of a tile into `bests`, in scratch of tile_scratch_size
// doubles of any content. Never allocates and never throws. Returns false if
// the hook stopped it.
template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_tile(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests,
               const tile_shape &shape, double *scratch, band_hook hook = {}) noexcept;

// The self-join triangles of several series of n values at once, one series
// per vector lane: triangle_lanes() series, each with its profile of
// l = n - m + 1 bests (row and column bests in one array, holding the
// sentinel or earlier bests), folded as a banded tile of the series' own
// would fold them (to the sign of a zero), in scratch of
// lane_triangle_scratch_size(n, m) doubles. For short series, whose tiles
// spend as much on each row's set-up as on its pairs.
std::size_t triangle_lanes() noexcept;
std::size_t lane_triangle_scratch_size(std::size_t n, std::size_t m) noexcept;
template <bool Normalize>
void fold_lane_triangles(const tile_segment *series, double *const *profiles, std::size_t n,
                         std::size_t m, double *scratch) noexcept;

// A column of a row whose pair value is better than that of every column to
// its right in the row.
struct tile_record {
    std::int64_t column;  // global window position (column_origin added)
    double value;
};

// After a one-row tile (r1 = r0 + 1, unbanded) whose scratch still holds the
// row's dot products: reads the row's pair values back from the scratch and
// scans them from the last column to the first, writing to `out` every column
// whose pair value beats those of all columns to its right. From one record
// to the next the columns go left and the values improve; the last record is
// the row's best. `out` has room for c1 - c0 records. Returns their count.
template <bool Normalize>
std::size_t row_suffix_records(const tile_segment &rows, const tile_segment &columns,
                               const tile_shape &shape, const double *scratch,
                               tile_record *out) noexcept;

}  // namespace stomp
