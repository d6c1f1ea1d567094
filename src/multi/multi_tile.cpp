#include "multi/multi_tile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernel/kernel_instance.h"

// This translation unit is compiled once per vector width
// (kernel_instance.h); multi_tile_dispatch.cpp calls the instance chosen at
// import.

// Row r of a tile pairs window r with the columns r + band_shift .. c1 - 1.
// Each channel keeps its running products in a buffer of its own, indexed by
// the diagonal as in the one-dimensional kernel (tile_kernel.h), so that every
// row updates them in place. The rows go in bands and a band passes over the
// columns in chunks, so that a chunk's running products, column terms and
// bests serve every row of the band from the nearer caches.
//
// Partners cost no blends: the sum of k distances of a pair is truncated by
// its 14 lowest mantissa bits and carries there the row's position in its
// band (bits 0 .. 6) and the vector step's position in its chunk
// (bits 7 .. 13). For a given column the step bits are the same for every
// row, so the smaller of two column candidates names its row; for a given
// row and lane the row bits are the same for every column, so the smaller of
// two row candidates names its step. Truncation keeps the order of distinct
// sums (ties are broken by the tag); a sum of +inf becomes NaN, which
// MINPD never keeps.
namespace stomp {
namespace KORVANE_KERNEL_ISA {
namespace {

constexpr std::size_t max_channels = 64;
constexpr std::size_t band_rows = 128;
constexpr std::size_t max_chunk_steps = 128;
constexpr unsigned step_shift = 7;
constexpr std::uint64_t row_bits = band_rows - 1;
constexpr std::uint64_t step_bits = max_chunk_steps - 1;
constexpr std::uint64_t tag_bits = (std::uint64_t{1} << 14) - 1;
static_assert(band_rows == std::size_t{1} << step_shift, "row positions fill bits 0 .. 6");
// Rows whose first pass goes together (squared_rows): a step reads the
// columns' terms once for all of them, and they hand their running products
// down in registers.
constexpr std::size_t rows_per_sweep = 4;
// The column-channels of one chunk: a chunk of w columns of d channels keeps
// about 5 d w doubles (running products, three column terms, bests) in reach.
constexpr std::size_t chunk_cells = 1024;

std::size_t chunk_columns(std::size_t d) {
    std::size_t w = chunk_cells / d;
    w = std::min(w, lanes * max_chunk_steps);
    w = std::max<std::size_t>(w, 16);
    return w / lanes * lanes;
}

// How a step sorts its channel distances: by a network fixed at compile time
// for the channel count (ascending or descending), which keeps the distances
// in registers, or by the order's network at run time (with `include`).
enum class sorting { ascending, descending, at_run_time };

constexpr std::size_t network_size(std::size_t count) {
    std::size_t size = 0;
    batcher_network(0, count, [&](std::size_t, std::size_t) { ++size; });
    return size;
}

struct comparator {
    unsigned char first, second;
};

template <std::size_t Count>
struct fixed_network {
    static constexpr std::size_t size = network_size(Count);
    comparator pairs[size > 0 ? size : 1] = {};
};

template <std::size_t Count>
constexpr fixed_network<Count> make_fixed_network() {
    fixed_network<Count> out{};
    std::size_t at = 0;
    batcher_network(0, Count, [&](std::size_t a, std::size_t b) {
        out.pairs[at++] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
    });
    return out;
}

template <std::size_t Count>
constexpr fixed_network<Count> network_for = make_fixed_network<Count>();

inline void compare_exchange(vec &first, vec &second, bool descending) {
    const vec low = W::min(first, second);
    const vec high = W::max(first, second);
    first = descending ? high : low;
    second = descending ? low : high;
}

// The running products of consecutive columns of a row, all of which exist.
struct all_lanes {
    vec load(const double *p) const { return W::loadu(p); }
    void store(double *p, vec v) const { W::storeu(p, v); }
};

// The first lanes of a step at the end of a row: the others are neither read
// nor written.
struct some_lanes {
    explicit some_lanes(std::size_t count) : mask(W::lanes_between(0, count)) {}
    vec load(const double *p) const { return W::masked_load(mask, p); }
    void store(double *p, vec v) const { W::masked_store(mask, p, v); }
    W::mask mask;
};

// A channel's terms of one row.
struct row_terms {
    vec factor;  // z-normalized: 2 / std of the row's window; raw: its sum of squares
    vec step1;   // z-normalized: df[r], dg[r]; raw: the values entering and leaving
    vec step2;
};

template <bool Normalize>
row_terms terms_of(const tile_segment &s, std::size_t m, std::size_t r, bool advance) {
    const vec zero = W::zero();
    if constexpr (Normalize)
        return {W::broadcast(2.0 * s.stats2[r]), advance ? W::broadcast(s.df[r]) : zero,
                advance ? W::broadcast(s.dg[r]) : zero};
    else
        return {W::broadcast(s.stats1[r]), advance ? W::broadcast(s.values[r - 1 + m]) : zero,
                advance ? W::broadcast(s.values[r - 1]) : zero};
}

struct kernel_args {
    const tile_segment *channels;
    std::size_t d;
    const std::pair<unsigned char, unsigned char> *network;
    std::size_t network_size;
    bool discords;
    multi_bests bests;
    tile_shape s;
    double *scratch;
    std::size_t stride;  // doubles of scratch per channel

    double *product(std::size_t t, std::size_t r, std::size_t c) const {
        return scratch + t * stride + dot_product_slot(s, r, c);
    }
    std::size_t first_column(std::size_t r) const {
        return r + static_cast<std::size_t>(s.band_shift);
    }
};

// The running products of row r0 with its columns, directly: with
// x = A[r .. r + m) - centre[r], whose values sum to s, the centred product
// of a column c is sum_k x_k B[c + k] - s centre[c] (raw: centres 0).
template <bool Normalize>
void direct_products(const kernel_args &a) {
    const std::size_t r = a.s.r0, first = a.first_column(r), m = a.s.m;
    for (std::size_t t = 0; t < a.d; ++t) {
        const tile_segment &side = a.channels[t];
        double *const out = a.product(t, r, first);
        const std::size_t count = a.s.c1 - first;
        const double centre = Normalize ? side.stats1[r] : 0.0;
        std::fill(out, out + count, 0.0);
        double s = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double x = side.values[r + k] - centre;
            s += x;
            const double *const b = side.values + first + k;
            for (std::size_t c = 0; c < count; ++c) out[c] += x * b[c];
        }
        if (Normalize && s != 0.0)
            for (std::size_t c = 0; c < count; ++c) out[c] -= s * side.stats1[first + c];
    }
}

// A row goes through a chunk in two passes: the first takes every channel's
// squared distances of each step (from the running products) into a buffer,
// the second folds them into the bests. Each pass is a loop of short,
// independent steps; as one loop, a step's chain from its running products
// through its roots, sort and sums was long enough that the processor could
// not keep enough steps in flight to hide it.
//
// Most pairs cannot improve any best: the sum of a pair's k best channels is
// at least k times its smallest channel distance, so a pair whose smallest
// channel distance reaches max_k best_k / k of both its windows (their
// pruning bounds) changes nothing. The second pass takes a step's smallest
// squared channel distances first and goes on to the roots, the sort and
// the sums only where some lane is below its bounds. The bounds are those of
// the bests at the start of the row's chunk; bests only decrease, so a stale
// bound prunes less, never wrongly.

// A pruning bound is widened by this fraction of itself, more than the
// rounding of the roots and sums it stands for and the 2^-38 by which a
// tagged best may lie below its sum, so that a pair is skipped only if its
// sums are surely not below the bests.
constexpr double bound_margin = 0x1p-30;

// The square of a window's pruning bound (+inf while any of its d bests is):
// max over k of its best sum of k channels over k, the best of its row and
// its column side.
double pruning_bound(const multi_bests &b, std::size_t d, std::size_t w) {
    double bound = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
        const double best = std::min(b.row_value[k * b.l + w], b.column_value[k * b.l + w]);
        bound = std::max(bound, best / static_cast<double>(k + 1));
    }
    bound *= 1.0 + bound_margin;
    return bound * bound;
}

// One channel's terms of a vector step of columns, and the two operations of
// the first pass: a step down the diagonals from the row before, and the
// squared distances of the running products.
template <bool Normalize>
struct channel_steps {
    struct columns {
        vec term1;   // z-normalized: dg; raw: the values entering (c - 1 + m)
        vec term2;   // z-normalized: df; raw: the values leaving (c - 1)
        vec weight;  // z-normalized: 1 / std; raw: sums of squares
    };
    // Held by value, as the steps' row terms are: the stores of a step may
    // alias anything, so terms read through a reference would be read again
    // at every step.
    tile_segment side;
    std::size_t m;
    vec two_m;

    template <class Lanes>
    columns at(const Lanes &part, std::size_t c) const {
        if constexpr (Normalize)
            return {part.load(side.dg + c), part.load(side.df + c), part.load(side.stats2 + c)};
        else
            return {part.load(side.values + (c - 1 + m)), part.load(side.values + (c - 1)),
                    part.load(side.stats1 + c)};
    }
    static vec advance(const row_terms &row, const columns &at, vec product) {
        if constexpr (Normalize)
            return W::fmadd(row.step2, at.term2, W::fmadd(row.step1, at.term1, product));
        else
            return W::fnmadd(row.step2, at.term2, W::fmadd(row.step1, at.term1, product));
    }
    vec squared(const row_terms &row, const columns &at, vec product) const {
        // z-normalized: 2m - (2 / std_r)(1 / std_c) cov, in [0, 4m] but for
        // rounding (a hair above 4m only sums a hair more: the reported
        // distances are recomputed from their pairs).
        if constexpr (Normalize)
            return W::fnmadd(row.factor, W::mul(at.weight, product), two_m);
        else
            return W::fnmadd(W::broadcast(2.0), product, W::add(row.factor, at.weight));
    }
};

// The first pass of row r for one channel over the columns from .. to - 1:
// the squared distances go to out[c - cb] (NaN for an unusable window). The
// running products are advanced from the row before unless `advance` is
// false.
template <bool Normalize>
void squared_row(const kernel_args &a, const channel_steps<Normalize> steps, std::size_t t,
                 const row_terms row, std::size_t r, std::size_t from, std::size_t to,
                 std::size_t cb, double *out, bool advance) {
    double *const product = a.product(t, r, from);
    const auto step = [&](const auto &part, std::size_t c) {
        const auto columns = steps.at(part, c);
        vec p = part.load(product + (c - from));
        if (advance) {
            p = steps.advance(row, columns, p);
            part.store(product + (c - from), p);
        }
        part.store(out + (c - cb), steps.squared(row, columns, p));
    };
    std::size_t c = from;
    for (; c + lanes <= to; c += lanes) step(all_lanes{}, c);
    if (c < to) step(some_lanes(to - c), c);
}

// The first pass of rows r .. r + Rows - 1, all advanced from the row
// before, for one channel over the columns from .. to - 1 at once: a step
// reads the columns' terms once for all the rows, and each row below the
// first takes the new running products of the row above from the registers,
// one lane further along their diagonals, instead of from the buffer. Row
// r + i writes to out + i * row_stride, as squared_row; column from - 1 of
// each row already holds its running product. The buffer ends as after the
// rows one by one: the last row's products, and the others' in the last
// column.
template <bool Normalize, std::size_t Rows>
void squared_rows(const kernel_args &a, const channel_steps<Normalize> steps, std::size_t t,
                  const row_terms *row_terms_of, std::size_t r, std::size_t from, std::size_t to,
                  std::size_t cb, double *out, std::size_t row_stride) {
    row_terms row[Rows];
    std::copy(row_terms_of, row_terms_of + Rows, row);
    double *const first_row_product = a.product(t, r, from);
    double *const last_row_product = a.product(t, r + Rows - 1, from);
    // Each row's running products of the step before; the last lane is the
    // column before the step's first.
    vec before[Rows];
    for (std::size_t i = 0; i < Rows; ++i) before[i] = W::broadcast(*a.product(t, r + i, from - 1));
    const auto step = [&](const auto &part, std::size_t c) {
        const auto columns = steps.at(part, c);
        vec above = part.load(first_row_product + (c - from));
        for (std::size_t i = 0; i < Rows; ++i) {
            const vec p = steps.advance(row[i], columns, above);
            if (i + 1 < Rows) above = W::shift_in(before[i], p);
            before[i] = p;
            part.store(out + i * row_stride + (c - cb), steps.squared(row[i], columns, p));
        }
        part.store(last_row_product + (c - from), before[Rows - 1]);
    };
    std::size_t c = from;
    for (; c + lanes <= to; c += lanes) step(all_lanes{}, c);
    if (c < to) step(some_lanes(to - c), c);
    // The other rows' products in the last column: the diagonals that the
    // rows below continue in the next chunk.
    alignas(W::bytes) double last[lanes];
    for (std::size_t i = 0; i + 1 < Rows; ++i) {
        W::store(last, before[i]);
        *a.product(t, r + i, to - 1) = last[(to - 1 - from) % lanes];
    }
}

// Whether some lane of a step (its squared distances at in + t * chunk) has
// its smallest squared channel distance below the row's bound or its
// column's (at column_bound).
template <std::size_t D>
inline bool may_improve(const kernel_args &a, const double *in, std::size_t chunk, vec row_bound,
                        const double *column_bound) {
    const std::size_t d = D != 0 ? D : a.d;
    // MINPD keeps its second operand for a NaN first one: NaN channels (+inf
    // distances) leave the smallest as it is.
    vec smallest = W::broadcast(multi_sentinel);
    for (std::size_t t = 0; t < d; ++t) smallest = W::min(W::load(in + t * chunk), smallest);
    return W::less(smallest, W::max(row_bound, W::load(column_bound))) != 0;
}

// The second pass at one step: its squared distances (at in + t * chunk) as
// distances sorted and summed; the k-th sum is folded into the row's k-th
// lane bests and the columns' k-th bests (column_best + k * chunk at the
// step's place).
template <std::size_t D, sorting Sort>
inline void fold_distances(const kernel_args &a, const double *in, std::size_t chunk, vec tag,
                           vec *row_best, double *column_best) {
    constexpr std::size_t capacity = D != 0 ? D : max_channels;
    const std::size_t d = D != 0 ? D : a.d;
    vec dist[capacity];
    for (std::size_t t = 0; t < d; ++t) dist[t] = W::root_of_squared(W::load(in + t * chunk));
    if constexpr (Sort == sorting::at_run_time) {
        for (std::size_t i = 0; i < a.network_size; ++i) {
            const auto [x, y] = a.network[i];
            compare_exchange(dist[x], dist[y], a.discords);
        }
    } else {
        constexpr auto &network = network_for<D>;
#pragma GCC unroll 64
        for (std::size_t i = 0; i < network.size; ++i)
            compare_exchange(dist[network.pairs[i].first], dist[network.pairs[i].second],
                             Sort == sorting::descending);
    }
    const vec keep = W::bits(~tag_bits);
    vec sum = dist[0];
    for (std::size_t k = 0; k < d; ++k) {
        if (k > 0) sum = W::add(sum, dist[k]);
        const vec candidate = W::bit_or(W::bit_and(sum, keep), tag);
        row_best[k] = W::min(candidate, row_best[k]);
        double *const cb = column_best + k * chunk;
        W::store(cb, W::min(candidate, W::load(cb)));
    }
}

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// With few channels, about a third of the steps may improve a best, a branch
// per step that the processor mostly fails to predict: the steps that may are
// found first, branch-free, and then folded (d = 3, n = 2^15: 1.06x). With
// more, most steps may (0.87 of them at d = 8), the branch is predictable,
// and finding them first only costs (0.92x).
template <std::size_t D>
constexpr bool steps_found_first = D != 0 && D <= 4;

// Row r's second pass over a chunk of w columns from cb: its squared
// distances (channel t at in + t * chunk) from column `first` on, and its
// best of each k over the chunk against its best so far.
template <std::size_t D, sorting Sort>
void fold_row(const kernel_args &a, std::size_t r, std::size_t j0, std::size_t cb, std::size_t w,
              std::size_t first, std::size_t chunk, double *in, const double *column_bound,
              double *column_best) {
    constexpr std::size_t capacity = D != 0 ? D : max_channels;
    const std::size_t d = D != 0 ? D : a.d;
    const std::size_t l = a.bests.l;
    const std::size_t first_step = (first - cb) / lanes * lanes;
    // The lanes of the first step before the row's first column hold no pair.
    for (std::size_t t = 0; t < d; ++t)
        std::fill(in + t * chunk + first_step, in + t * chunk + (first - cb),
                  std::numeric_limits<double>::quiet_NaN());
    vec row_best[capacity];
    for (std::size_t k = 0; k < d; ++k) row_best[k] = W::broadcast(multi_sentinel);
    const std::uint64_t row_tag = r - j0;
    const vec row_bound = W::broadcast(pruning_bound(a.bests, d, r));
    const auto fold_step = [&](std::size_t i) {
        const vec tag = W::bits(((i / lanes) << step_shift) | row_tag);
        fold_distances<D, Sort>(a, in + i, chunk, tag, row_best, column_best + i);
    };
    if constexpr (steps_found_first<D>) {
        std::uint16_t steps[max_chunk_steps];
        std::size_t count = 0;
        for (std::size_t i = first_step; i < w; i += lanes) {
            steps[count] = static_cast<std::uint16_t>(i);
            count += may_improve<D>(a, in + i, chunk, row_bound, column_bound + i);
        }
        for (std::size_t j = 0; j < count; ++j) fold_step(steps[j]);
    } else {
        for (std::size_t i = first_step; i < w; i += lanes)
            if (may_improve<D>(a, in + i, chunk, row_bound, column_bound + i)) fold_step(i);
    }
    for (std::size_t k = 0; k < d; ++k) {
        alignas(W::bytes) double lane[lanes];
        W::store(lane, row_best[k]);
        double &best = a.bests.row_value[k * l + r];
        for (std::size_t j = 0; j < lanes; ++j) {
            if (!(lane[j] < best)) continue;
            best = lane[j];
            const std::size_t column =
                cb + ((bits_of(lane[j]) >> step_shift) & step_bits) * lanes + j;
            a.bests.row_index[k * l + r] = a.s.column_origin + static_cast<std::int64_t>(column);
        }
    }
}

template <bool Normalize, std::size_t D, sorting Sort>
void fold_band(const kernel_args &a, std::size_t j0, std::size_t j1, double *column_best,
               double *column_bound, double *distances) {
    const std::size_t d = D != 0 ? D : a.d;
    const std::size_t chunk = chunk_columns(d);
    const std::size_t row_stride = d * chunk;  // between the rows of a sweep in `distances`
    const std::size_t l = a.bests.l;
    const vec two_m = W::broadcast(2.0 * static_cast<double>(a.s.m));
    for (std::size_t cb = a.first_column(j0); cb < a.s.c1; cb += chunk) {
        const std::size_t w = std::min(chunk, a.s.c1 - cb), end = cb + w;
        for (std::size_t k = 0; k < d; ++k) {
            double *const local = column_best + k * chunk;
            std::copy(a.bests.column_value + k * l + cb, a.bests.column_value + k * l + end, local);
            std::fill(local + w, local + chunk, multi_sentinel);
        }
        for (std::size_t i = 0; i < w; ++i) column_bound[i] = pruning_bound(a.bests, d, cb + i);
        std::fill(column_bound + w, column_bound + chunk, 0.0);  // lanes past the tile
        // The lanes of the last step past the tile hold no pair.
        const std::size_t steps_end = (w + lanes - 1) / lanes * lanes;
        for (std::size_t b = 0; b < rows_per_sweep * d; ++b)
            std::fill(distances + b * chunk + w, distances + b * chunk + steps_end,
                      std::numeric_limits<double>::quiet_NaN());

        for (std::size_t r = j0; r < j1;) {
            const std::size_t first = std::max(cb, a.first_column(r));
            if (first >= end) break;  // later rows start further right
            // Where the exclusion zone, not the chunk, bounds them, each row
            // starts a column after the one above: the rows above take the
            // columns before the last row's first alone. Row r0's running
            // products were computed directly.
            const std::size_t together = std::max(cb, a.first_column(r + rows_per_sweep - 1));
            const bool sweep = r != a.s.r0 && r + rows_per_sweep <= j1 && together < end;
            // Channel by channel, so that each loop streams through one
            // channel's running products and column terms.
            for (std::size_t t = 0; t < d; ++t) {
                const channel_steps<Normalize> steps{a.channels[t], a.s.m, two_m};
                double *const out = distances + t * chunk;
                if (!sweep) {
                    const bool advance = r != a.s.r0;
                    squared_row(a, steps, t, terms_of<Normalize>(a.channels[t], a.s.m, r, advance),
                                r, first, end, cb, out, advance);
                    continue;
                }
                row_terms row[rows_per_sweep];
                for (std::size_t i = 0; i < rows_per_sweep; ++i) {
                    row[i] = terms_of<Normalize>(a.channels[t], a.s.m, r + i, true);
                    const std::size_t from = std::max(cb, a.first_column(r + i));
                    if (from < together)
                        squared_row(a, steps, t, row[i], r + i, from, together, cb,
                                    out + i * row_stride, true);
                }
                squared_rows<Normalize, rows_per_sweep>(a, steps, t, row, r, together, end, cb, out,
                                                        row_stride);
            }
            const std::size_t rows = sweep ? rows_per_sweep : 1;
            for (std::size_t i = 0; i < rows; ++i)
                fold_row<D, Sort>(a, r + i, j0, cb, w, std::max(cb, a.first_column(r + i)), chunk,
                                  distances + i * row_stride, column_bound, column_best);
            r += rows;
        }
        // Columns whose best changed take their partner from its row bits.
        for (std::size_t k = 0; k < d; ++k) {
            const double *const local = column_best + k * chunk;
            double *const out = a.bests.column_value + k * l + cb;
            std::int64_t *const index = a.bests.column_index + k * l + cb;
            for (std::size_t i = 0; i < w; ++i) {
                if (bits_of(local[i]) == bits_of(out[i])) continue;
                out[i] = local[i];
                index[i] =
                    a.s.row_origin + static_cast<std::int64_t>(j0 + (bits_of(local[i]) & row_bits));
            }
        }
    }
}

template <bool Normalize, std::size_t D, sorting Sort>
bool fold_rows(const kernel_args &a, band_hook hook) {
    // The columns' bests of a chunk's d channels, and the squared distances
    // of a sweep's rows.
    alignas(64) double column_best[chunk_cells + max_channels * 16];
    alignas(64) double distances[rows_per_sweep * (chunk_cells + max_channels * 16)];
    // The pruning bounds of a chunk's columns.
    alignas(64) double column_bound[lanes * max_chunk_steps];
    direct_products<Normalize>(a);
    for (std::size_t j0 = a.s.r0; j0 < a.s.r1; j0 += band_rows) {
        const std::size_t j1 = std::min(j0 + band_rows, a.s.r1);
        fold_band<Normalize, D, Sort>(a, j0, j1, column_best, column_bound, distances);
        std::size_t pairs = 0;
        for (std::size_t r = j0; r < j1; ++r)
            if (a.first_column(r) < a.s.c1) pairs += a.s.c1 - a.first_column(r);
        if (!hook(pairs)) return false;
    }
    return true;
}

// D channels: the fixed network unless some channels are included.
template <bool Normalize, std::size_t D>
bool fold_rows_sorted(const kernel_args &a, const channel_order &order, band_hook hook) {
    if (order.included != 0) return fold_rows<Normalize, D, sorting::at_run_time>(a, hook);
    if (order.discords) return fold_rows<Normalize, D, sorting::descending>(a, hook);
    return fold_rows<Normalize, D, sorting::ascending>(a, hook);
}

}  // namespace

template <bool Normalize>
bool fold_multi_tile(const tile_segment *channels, const channel_order &order,
                     const std::pair<unsigned char, unsigned char> *network,
                     std::size_t network_size, const multi_bests &bests, const tile_shape &shape,
                     double *scratch, band_hook hook) noexcept {
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return true;
    const std::size_t stride = multi_scratch_stride(shape);
    const kernel_args a{channels, order.channels, network, network_size, order.discords,
                        bests,    shape,          scratch, stride};
    switch (order.channels) {
        case 1:
            return fold_rows_sorted<Normalize, 1>(a, order, hook);
        case 2:
            return fold_rows_sorted<Normalize, 2>(a, order, hook);
        case 3:
            return fold_rows_sorted<Normalize, 3>(a, order, hook);
        case 4:
            return fold_rows_sorted<Normalize, 4>(a, order, hook);
        case 5:
            return fold_rows_sorted<Normalize, 5>(a, order, hook);
        case 6:
            return fold_rows_sorted<Normalize, 6>(a, order, hook);
        case 7:
            return fold_rows_sorted<Normalize, 7>(a, order, hook);
        case 8:
            return fold_rows_sorted<Normalize, 8>(a, order, hook);
        default:
            return fold_rows<Normalize, 0, sorting::at_run_time>(a, hook);
    }
}

KORVANE_INSTANTIATE_MULTI_TILE()

}  // namespace KORVANE_KERNEL_ISA
}  // namespace stomp
