#include "kernel/tile_kernel_instances.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kernel/kernel_instance.h"
#include "kernel/profile_rules.h"

// This translation unit is compiled once per vector width
// (kernel_instance.h); tile_kernel_dispatch.cpp calls the instance chosen at
// import.

// Row r of a tile pairs window r of the row side with the columns
// cfirst(r) .. c1 - 1. The running products (z-normalized: the centred
// products cov(r, c); raw: the dot products QT(r, c)) are kept in one buffer
// indexed by the diagonal d = c - r: their recurrences
//   cov(r, c) = cov(r - 1, c - 1) + df[r] dg[c] + dg[r] df[c],
//   QT(r, c) = QT(r - 1, c - 1) + A[r - 1 + m] B[c - 1 + m] - A[r - 1] B[c - 1]
// stay on their diagonal, so every row updates the buffer in place. Four
// columns (the vector width's lanes) go through
// each vector step.
//
// Cache blocking: the rows go in bands, and a band passes over the columns in
// chunks small enough for L1. A chunk's column values (the two series values
// of the recurrence, the statistics and the column bests) are copied into
// aligned local arrays once and then serve every row of the band, so a pair
// costs L1 traffic only. Within a chunk the rows go in increasing order, and
// the chunks in increasing column order, so every dot product is still derived
// from the one of the previous row, exactly as row by row.
//
// Indices cost little where bests rarely improve:
//  - a row's best over one chunk is compared with its best so far once per
//    chunk; only when it improved is the chunk's row scanned again (from its
//    running products in the buffer, or for a row group from the products
//    the group took) for the column that gave it;
//  - a column best carries the row's position within its band in the lowest
//    mantissa bits of its value, a change of at most 2^-43 of the value (the
//    reported distances are recomputed from their pairs); after the band, a
//    column whose best changed reads its partner from those bits.

namespace stomp {
namespace KORVANE_KERNEL_ISA {
namespace {

static_assert(lanes <= widest_lanes, "the scratch layout leaves room for a masked step");
// Columns per chunk: five streams of this many doubles, about 20 KB, stay in
// L1 (48 KB) together with the chunk's stretch of the diagonal buffer.
constexpr std::size_t chunk_columns = 512;
// Rows per band: each column value brought into L1 serves this many rows. At
// 64 the copies of the column values cost about a tenth of the time once the
// series no longer fits in L2 (n = 2^18).
constexpr std::size_t band_rows = 128;
// The lowest mantissa bits of a column best that say which row of its band
// it came from.
constexpr std::uint64_t position_bits = band_rows - 1;
static_assert((band_rows & position_bits) == 0, "band_rows is a power of two");
// Rows per band of an AB-join's tile without indices, which keeps row or
// column bests, not both: with no row tags to bound them, up to this many
// rows share each chunk's copies of the column values, and the chunk's
// stretch of the diagonal buffer grows by 4 KB. (The banded tiles of a
// self-join keep band_rows.)
constexpr std::size_t untagged_band_rows = 512;

inline vec load(const double *p) { return W::load(p); }
inline void store(double *p, vec v) { W::store(p, v); }
// The first address at or after p that a vector load may use.
inline double *lane_aligned(double *p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<double *>((address + W::bytes - 1) / W::bytes * W::bytes);
}

// The dot products of four consecutive columns of a row, all of which exist.
struct all_lanes {
    vec load(const double *p) const { return W::loadu(p); }
    void store(double *p, vec v) const { W::storeu(p, v); }
    vec only_valid(vec v) const { return v; }
};

// The lanes first .. end - 1 of a step at the start or end of a row: the other
// lanes' dot products are neither read nor written, and their pair values are
// made NaN, which never wins.
struct some_lanes {
    some_lanes(std::size_t first, std::size_t end) : mask(W::lanes_between(first, end)) {}
    vec load(const double *p) const { return W::masked_load(mask, p); }
    void store(double *p, vec v) const { W::masked_store(mask, p, v); }
    vec only_valid(vec v) const { return W::nan_outside(mask, v); }
    W::mask mask;
};

// z-normalized: R = istd[r] istd[c] cov(r, c), m times the Pearson
// correlation; larger is better. When only row bests are kept, the row's own
// factor istd[r] is applied once to the row's best instead of to every pair,
// and when only column bests are kept, the column's factor istd[c] once to the
// column's best of each band: a positive factor keeps the order, also after
// rounding, and a step spares a multiplication and the load of the column's
// factor, which leaves it as light as a step of a row best.
struct correlation_policy {
    static constexpr double sentinel = correlation_sentinel;
    struct row_terms {
        vec istd, df, dg;
    };
    static row_terms row(const tile_segment &s, std::size_t, std::size_t r, bool advance) {
        const vec zero = W::zero();
        return {W::broadcast(s.stats2[r]), advance ? W::broadcast(s.df[r]) : zero,
                advance ? W::broadcast(s.dg[r]) : zero};
    }
    // What a step down a diagonal reads of column c >= 1: df[c] and dg[c].
    static const double *step1_of(const tile_segment &s, std::size_t, std::size_t c) {
        return s.df + c;
    }
    static const double *step2_of(const tile_segment &s, std::size_t, std::size_t c) {
        return s.dg + c;
    }
    // The columns' factors in their pair values: their reciprocal deviations.
    static const double *weights(const tile_segment &s) { return s.stats2; }
    static double weight_of(const tile_segment &s, std::size_t c) { return weights(s)[c]; }
    // The values each window is centred on: its mean.
    static const double *centres(const tile_segment &s) { return s.stats1; }
    static double centre(const tile_segment &s, std::size_t w) { return centres(s)[w]; }
    static vec advance(const row_terms &row, vec df, vec dg, vec cov) {
        return W::fmadd(row.dg, df, W::fmadd(row.df, dg, cov));
    }
    static vec pair_value(const row_terms &row, vec istd, vec cov) {
        return W::mul(W::mul(row.istd, istd), cov);
    }
    static vec row_part(const row_terms &, vec istd, vec cov) { return W::mul(istd, cov); }
    static double finish_row_part(const tile_segment &s, std::size_t r, double part) {
        return s.stats2[r] * part;
    }
    static vec column_part(const row_terms &row, vec cov) { return W::mul(row.istd, cov); }
    static double finish_column_part(double weight, double part) { return weight * part; }
    // A row part p with finish_row_part(p) better than `best`: p > the bound.
    static double row_part_bound(const tile_segment &s, std::size_t r, double best) {
        double bound = best / s.stats2[r];
        while (finish_row_part(s, r, bound) > best) bound = std::nextafter(bound, -HUGE_VAL);
        return bound;
    }
    // Strict compare-and-replace: MAXPD returns its second operand unless the
    // first is greater, so a NaN candidate leaves the current value in place.
    static vec better(vec candidate, vec current) { return W::max(candidate, current); }
    static double better(double candidate, double current) {
        return candidate > current ? candidate : current;
    }
    static bool improves(double candidate, double current) { return candidate > current; }
    // The lanes where the candidate improves on the current value.
    static unsigned improving_lanes(vec candidate, vec current) {
        return W::greater(candidate, current);
    }
};

// raw: D = sumsq[r] + sumsq[c] - 2 QT, the squared Euclidean distance;
// smaller is better. When only row bests are kept, sumsq[r] is added once to
// the row's best, and when only column bests are kept, sumsq[c] once to the
// column's best of each band: adding a constant keeps the order, also after
// rounding.
struct squared_distance_policy {
    static constexpr double sentinel = squared_distance_sentinel;
    struct row_terms {
        vec sumsq, entering, leaving;  // A[r - 1 + m] and A[r - 1]
    };
    static row_terms row(const tile_segment &s, std::size_t m, std::size_t r, bool advance) {
        const vec zero = W::zero();
        return {W::broadcast(s.stats1[r]), advance ? W::broadcast(s.values[r - 1 + m]) : zero,
                advance ? W::broadcast(s.values[r - 1]) : zero};
    }
    // What a step down a diagonal reads of column c >= 1: the value that
    // enters window c and the one that left it.
    static const double *step1_of(const tile_segment &s, std::size_t m, std::size_t c) {
        return s.values + (c - 1 + m);
    }
    static const double *step2_of(const tile_segment &s, std::size_t, std::size_t c) {
        return s.values + (c - 1);
    }
    // The columns' terms in their pair values: their sums of squares.
    static const double *weights(const tile_segment &s) { return s.stats1; }
    static double weight_of(const tile_segment &s, std::size_t c) { return weights(s)[c]; }
    // No centre: the values enter the products as they are.
    static const double *centres(const tile_segment &) { return nullptr; }
    static double centre(const tile_segment &, std::size_t) { return 0.0; }
    // The value entering both windows is added first, then the one that left
    // them is subtracted.
    static vec advance(const row_terms &row, vec entering, vec leaving, vec qt) {
        return W::fnmadd(row.leaving, leaving, W::fmadd(row.entering, entering, qt));
    }
    static vec pair_value(const row_terms &row, vec sumsq, vec qt) {
        return W::fnmadd(W::broadcast(2.0), qt, W::add(row.sumsq, sumsq));
    }
    static vec row_part(const row_terms &, vec sumsq, vec qt) {
        return W::fnmadd(W::broadcast(2.0), qt, sumsq);
    }
    static double finish_row_part(const tile_segment &s, std::size_t r, double part) {
        return s.stats1[r] + part;
    }
    static vec column_part(const row_terms &row, vec qt) {
        return W::fnmadd(W::broadcast(2.0), qt, row.sumsq);
    }
    static double finish_column_part(double weight, double part) { return weight + part; }
    // A row part p with finish_row_part(p) better than `best`: p < the bound.
    static double row_part_bound(const tile_segment &s, std::size_t r, double best) {
        double bound = best - s.stats1[r];
        while (finish_row_part(s, r, bound) < best) bound = std::nextafter(bound, HUGE_VAL);
        return bound;
    }
    // MINPD, like MAXPD, keeps its second operand when the first is NaN.
    static vec better(vec candidate, vec current) { return W::min(candidate, current); }
    static double better(double candidate, double current) {
        return candidate < current ? candidate : current;
    }
    static bool improves(double candidate, double current) { return candidate < current; }
    static unsigned improving_lanes(vec candidate, vec current) {
        return W::less(candidate, current);
    }
};

template <bool Normalize>
using policy_for = std::conditional_t<Normalize, correlation_policy, squared_distance_policy>;

template <class Policy>
double reduce_lanes(vec best) {
    alignas(W::bytes) double lane[lanes];
    store(lane, best);
    double result = lane[0];
    for (std::size_t i = 1; i < lanes; ++i) result = Policy::better(lane[i], result);
    return result;
}

// A value with a position in its lowest bits.
inline vec without_position(vec value) { return W::bit_and(value, W::bits(~position_bits)); }
inline vec with_position(vec cleared, vec position) { return W::bit_or(cleared, position); }
inline vec position_vector(std::size_t position) { return W::bits(position); }

inline std::size_t position_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<std::size_t>(bits & position_bits);
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The compile-time variant of one tile.
template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
struct variant {
    using policy = policy_for<Normalize>;
    static constexpr bool rows = Kept != tile_bests_kept::columns;
    static constexpr bool columns = Kept != tile_bests_kept::rows;
    static constexpr bool indices = Indices;
    static constexpr bool banded = Banded;
    static constexpr std::size_t band =
        indices || (rows && columns) ? band_rows : untagged_band_rows;
};

struct tile_args {
    tile_segment A;  // rows
    tile_segment B;  // columns
    tile_bests bests;
    tile_shape s;
    double *scratch;

    double *dot_product(std::size_t r, std::size_t c) const {
        return scratch + dot_product_slot(s, r, c);
    }
    template <class V>
    std::size_t first_column(std::size_t r) const {
        if constexpr (V::banded) {
            const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(r) + s.band_shift;
            return start > static_cast<std::ptrdiff_t>(s.c0) ? static_cast<std::size_t>(start)
                                                             : s.c0;
        } else {
            return s.c0;
        }
    }
};

// The running products of row r with the columns c_begin .. c1 - 1,
// directly. With x = A[r .. r + m) - centre[r], whose values sum to s (zero
// but for rounding), the centred product of a column c is
//   sum_k x_k (B[c + k] - centre[c]) = sum_k x_k B[c + k] - s centre[c];
// the sums add x_k B[c + k] to zero in increasing k. A wide tile (a short
// series against a long one) starts most of its diagonals here, so the sums
// of eight vectors of columns stay in registers while k runs: each product
// then costs one load and no store, which leaves the FMA units as the bound.
template <class Policy>
void direct_products(const tile_args &a, std::size_t r, std::size_t c_begin) {
    constexpr std::size_t group = 8;  // vectors of columns summed together
    const std::size_t count = a.s.c1 - c_begin, m = a.s.m;
    // Local pointers: stores through them cannot change where they point.
    double *const products = a.dot_product(r, c_begin);
    const double *const columns = a.B.values + c_begin;
    const double *const row = a.A.values + r;
    const double row_centre = Policy::centre(a.A, r);
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k) s += row[k] - row_centre;
    std::size_t c = 0;
    for (; c + group * lanes <= count; c += group * lanes) {
        vec sum[group];
#pragma GCC unroll 8
        for (std::size_t g = 0; g < group; ++g) sum[g] = W::zero();
        for (std::size_t k = 0; k < m; ++k) {
            const vec x_k = W::broadcast(row[k] - row_centre);
            const double *const b = columns + c + k;
#pragma GCC unroll 8
            for (std::size_t g = 0; g < group; ++g)
                sum[g] = W::fmadd(x_k, W::loadu(b + g * lanes), sum[g]);
        }
#pragma GCC unroll 8
        for (std::size_t g = 0; g < group; ++g) W::storeu(products + c + g * lanes, sum[g]);
    }
    for (; c < count; c += lanes) {
        const some_lanes part(0, count - c);
        vec sum = W::zero();
        for (std::size_t k = 0; k < m; ++k)
            sum = W::fmadd(W::broadcast(row[k] - row_centre), part.load(columns + c + k), sum);
        part.store(products + c, sum);
    }
    if (s != 0.0)
        for (std::size_t i = 0; i < count; ++i) products[i] -= s * Policy::centre(a.B, c_begin + i);
}

// The running products at column c0 of rows first .. end - 1, whose
// diagonals start there, directly, a vector of rows at a time: with
// y = B[c0 .. c0 + m) - centre[c0], summing to s, the centred product of row r
// is sum_k A[r + k] y_k - s centre[r], the sum taken in increasing k. Four
// vectors of rows are summed side by side while there are that many, as one
// chain of dependent FMAs would wait on each.
template <class Policy>
void direct_diagonal_starts(const tile_args &a, std::size_t first, std::size_t end) {
    const std::size_t c0 = a.s.c0, m = a.s.m;
    const double column_centre = Policy::centre(a.B, c0);
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k) s += a.B.values[c0 + k] - column_centre;
    constexpr std::size_t group = 4;
    std::size_t r = first;
    for (; r + group * lanes <= end; r += group * lanes) {
        const double *const x = a.A.values + r;
        vec sum[group];
#pragma GCC unroll 4
        for (std::size_t g = 0; g < group; ++g) sum[g] = W::zero();
        for (std::size_t k = 0; k < m; ++k) {
            const vec y_k = W::broadcast(a.B.values[c0 + k] - column_centre);
#pragma GCC unroll 4
            for (std::size_t g = 0; g < group; ++g)
                sum[g] = W::fmadd(W::loadu(x + g * lanes + k), y_k, sum[g]);
        }
        alignas(W::bytes) double lane[group * lanes];
#pragma GCC unroll 4
        for (std::size_t g = 0; g < group; ++g) store(lane + g * lanes, sum[g]);
        for (std::size_t i = 0; i < group * lanes; ++i)
            *a.dot_product(r + i, c0) = lane[i] - s * Policy::centre(a.A, r + i);
    }
    for (; r < end; r += lanes) {
        const std::size_t count = std::min(lanes, end - r);
        const double *const x = a.A.values + r;
        vec sum = W::zero();
        if (count == lanes) {
            for (std::size_t k = 0; k < m; ++k)
                sum = W::fmadd(W::loadu(x + k), W::broadcast(a.B.values[c0 + k] - column_centre),
                               sum);
        } else {
            const some_lanes part(0, count);
            for (std::size_t k = 0; k < m; ++k)
                sum = W::fmadd(part.load(x + k), W::broadcast(a.B.values[c0 + k] - column_centre),
                               sum);
        }
        alignas(W::bytes) double lane[lanes];
        store(lane, sum);
        for (std::size_t i = 0; i < count; ++i)
            *a.dot_product(r + i, c0) = lane[i] - s * Policy::centre(a.A, r + i);
    }
}

// Aligned local copies of the column values of one chunk, columns cb .. cb + w - 1
// at indices 0 .. w - 1, padded to whole vectors.
struct alignas(W::bytes) column_chunk {
    static constexpr std::size_t size = chunk_columns + lanes;
    double step1[size];  // what a step down a diagonal reads of column c
    double step2[size];
    double weight[size];  // the column's factor or term in its pair values
    double best[size];    // the column bests
    double inputs[size];  // with row indices: a row group's running products as it found them

    template <class V>
    void load_columns(const tile_args &a, std::size_t cb, std::size_t w) {
        using P = typename V::policy;
        const std::size_t padded = (w + lanes - 1) / lanes * lanes;
        // Column c0 has no predecessor on its diagonals: every row that
        // reaches it starts a new diagonal, whose product was computed
        // directly. Zero steps leave it exactly as it is (and nothing before
        // the start of the column side is read).
        const std::size_t fresh = cb == a.s.c0 ? 1 : 0;
        step1[0] = step2[0] = 0.0;
        if (w > fresh) {
            const double *from1 = P::step1_of(a.B, a.s.m, cb + fresh);
            const double *from2 = P::step2_of(a.B, a.s.m, cb + fresh);
            std::copy(from1, from1 + (w - fresh), step1 + fresh);
            std::copy(from2, from2 + (w - fresh), step2 + fresh);
        }
        for (std::size_t i = 0; i < w; ++i) weight[i] = P::weight_of(a.B, cb + i);
        std::fill(step1 + w, step1 + padded, 0.0);
        std::fill(step2 + w, step2 + padded, 0.0);
        std::fill(weight + w, weight + padded, 0.0);
        if constexpr (V::rows && V::columns) {
            std::copy(a.bests.column_value + cb, a.bests.column_value + cb + w, best);
            std::fill(best + w, best + padded, 0.0);
        } else if constexpr (V::columns) {
            // The band's best column parts, finished and merged at the end.
            std::fill(best, best + padded, P::sentinel);
        }
    }

    // Writes the column bests back; with indices, a column whose best changed
    // in this band takes its partner from the row tag of its new best.
    template <class V>
    void store_columns(const tile_args &a, std::size_t cb, std::size_t w, std::size_t j0) const {
        using P = typename V::policy;
        double *out = a.bests.column_value + cb;
        if constexpr (!V::rows) {
            std::int64_t *index = V::indices ? a.bests.column_index + cb : nullptr;
            for (std::size_t i = 0; i < w; ++i) {
                if (best[i] == P::sentinel) continue;  // no row of the band met the column
                const double value = P::finish_column_part(weight[i], best[i]);
                if (!P::improves(value, out[i])) continue;
                out[i] = value;
                if constexpr (V::indices)
                    index[i] =
                        a.s.row_origin + static_cast<std::int64_t>(j0 + position_of(best[i]));
            }
            return;
        }
        if constexpr (V::indices) {
            std::int64_t *index = a.bests.column_index + cb;
            for (std::size_t i = 0; i < w; ++i) {
                if (!same_bits(best[i], out[i]))
                    index[i] =
                        a.s.row_origin + static_cast<std::int64_t>(j0 + position_of(best[i]));
            }
        }
        std::copy(best, best + w, out);
    }
};

template <class V>
struct band_row {
    typename V::policy::row_terms terms;
    vec position;  // the row's position in its band, as lowest bits
};

// A pair value as a candidate for its column's best: with indices, tagged
// with the row's position in its band.
template <class V>
vec column_candidate(const band_row<V> &row, vec v) {
    return V::indices ? with_position(without_position(v), row.position) : v;
}

// The pair values that the bests are taken over: full values when both row
// and column bests are kept, without the row's own term when only row bests
// are, and without the column's when only column bests are.
template <class V>
vec pair_candidate(const band_row<V> &row, const column_chunk &chunk, std::size_t i, vec product) {
    using P = typename V::policy;
    if constexpr (V::rows && V::columns)
        return P::pair_value(row.terms, load(chunk.weight + i), product);
    else if constexpr (V::rows)
        return P::row_part(row.terms, load(chunk.weight + i), product);
    else
        return P::column_part(row.terms, product);
}

// One vector step of a row at the chunk columns i .. i + 3: advance the
// running products along their diagonals (a product that was just computed
// directly meets zero steps and stays as it is), then fold the pair values
// into the column bests and the row's running best.
template <class V, class Lanes>
void fold_step(const Lanes &lanes, const band_row<V> &row, column_chunk &chunk, std::size_t i,
               double *product_i, vec &best) {
    using P = typename V::policy;
    vec product =
        P::advance(row.terms, load(chunk.step1 + i), load(chunk.step2 + i), lanes.load(product_i));
    lanes.store(product_i, product);
    const vec v = lanes.only_valid(pair_candidate(row, chunk, i, product));
    if constexpr (V::columns) {
        store(chunk.best + i, P::better(column_candidate(row, v), load(chunk.best + i)));
    }
    if constexpr (V::rows) best = P::better(v, best);
}

// Runs step(lanes, i) over the chunk columns first .. w - 1, the partial
// steps at either end masked.
template <class Step>
void for_each_step(std::size_t first, std::size_t w, Step &&step) {
    std::size_t i = first / lanes * lanes;
    if (i < first) {
        step(some_lanes(first - i, w - i), i, true);
        i += lanes;
    }
    for (; i + 2 * lanes <= w; i += 2 * lanes) {
        step(all_lanes{}, i, true);
        step(all_lanes{}, i + lanes, false);
    }
    for (; i + lanes <= w; i += lanes) step(all_lanes{}, i, true);
    if (i < w) step(some_lanes(0, w - i), i, false);
}

// The chunk column whose candidate for row r is `target`, which one of them
// is: the row's running products are still in the buffer.
template <class V>
std::size_t column_of(const tile_args &a, const band_row<V> &row, const column_chunk &chunk,
                      std::size_t r, std::size_t cb, std::size_t first, std::size_t w,
                      double target) {
    const vec wanted = W::broadcast(target);
    std::size_t i = first / lanes * lanes;
    const auto hit = [&](vec v) { return W::equal(v, wanted); };
    if (i < first) {
        const some_lanes part(first - i, w - i);
        const unsigned h = hit(
            part.only_valid(pair_candidate(row, chunk, i, part.load(a.dot_product(r, cb + i)))));
        if (h) return i + static_cast<std::size_t>(__builtin_ctz(h));
        i += lanes;
    }
    for (; i + lanes <= w; i += lanes) {
        const unsigned h = hit(pair_candidate(row, chunk, i, W::loadu(a.dot_product(r, cb + i))));
        if (h) return i + static_cast<std::size_t>(__builtin_ctz(h));
    }
    const some_lanes part(0, w - i);
    const unsigned h =
        hit(part.only_valid(pair_candidate(row, chunk, i, part.load(a.dot_product(r, cb + i)))));
    return i + static_cast<std::size_t>(__builtin_ctz(h));
}

// A row's best within one band, and where it came from.
struct row_best {
    vec running;           // without indices: lane-wise best over all chunks
    double value;          // with indices: the best so far
    std::int64_t partner;  // and its column
};

// Row r over the chunk columns first .. w - 1 (chunk starting at column cb);
// `advance` is false for a row whose products were all computed directly.
template <class V>
void fold_row_in_chunk(const tile_args &a, column_chunk &chunk, std::size_t r, std::size_t j0,
                       std::size_t cb, std::size_t first, std::size_t w, bool advance,
                       row_best &rb) {
    using P = typename V::policy;
    const band_row<V> row{P::row(a.A, a.s.m, r, advance), position_vector(r - j0)};
    // Two running bests, for even and odd steps: one chain of dependent
    // MAXPD/MINPD instructions would bound the loop by their latency.
    const vec start = V::indices ? W::broadcast(P::sentinel) : rb.running;
    vec best_even = start, best_odd = start;
    for_each_step(first, w, [&](const auto &part, std::size_t i, bool even) {
        fold_step<V>(part, row, chunk, i, a.dot_product(r, cb + i), even ? best_even : best_odd);
    });
    const vec best = P::better(best_odd, best_even);
    if constexpr (V::rows && V::indices) {
        // Most chunks improve on no row's best: one compare of the lanes
        // tells, and only a chunk that does is reduced and scanned again.
        if (P::improving_lanes(best, W::broadcast(rb.value)) != 0) {
            const double chunk_best = reduce_lanes<P>(best);
            rb.value = chunk_best;
            rb.partner =
                a.s.column_origin + static_cast<std::int64_t>(
                                        cb + column_of(a, row, chunk, r, cb, first, w, chunk_best));
        }
    } else if constexpr (V::rows) {
        rb.running = best;
    }
}

// Rows that meet every column of a chunk (all rows of a tile without a band,
// and in a banded tile the rows that start at or before the chunk), folded
// this many at a time: their steps, a vector of columns at a time, keep the
// running products in registers. Wider vectors have the registers for more.
constexpr std::size_t grouped_rows = lanes >= 8 ? 4 : 2;

// With row indices, only on the wider vectors: with half the lanes, the
// extra store of the group's products (below) costs more than the group
// saves.
template <class V>
constexpr bool folds_row_groups = !(V::rows && V::indices) || lanes >= 8;

// The chunk column whose candidate for row k of a group is `target`, which
// one of them is: the group's steps again, for its rows 0 .. k only, from the
// running products it found (chunk.inputs, and `entering`, each later row's
// product at column cb - 1).
template <class V>
std::size_t group_column_of(const column_chunk &chunk, const band_row<V> *row, std::size_t k,
                            const double *entering, std::size_t w, double target) {
    using P = typename V::policy;
    const vec wanted = W::broadcast(target);
    vec before[grouped_rows];
    for (std::size_t j = 0; j < k; ++j) before[j] = W::broadcast(entering[j]);
    for (std::size_t i = 0; i < w; i += lanes) {
        const some_lanes part(0, w - i);
        const vec step1 = load(chunk.step1 + i), step2 = load(chunk.step2 + i);
        vec product = part.load(chunk.inputs + i);
        for (std::size_t j = 0; j < k; ++j) {
            product = P::advance(row[j].terms, step1, step2, product);
            const vec next = W::shift_in(before[j], product);
            before[j] = product;
            product = next;
        }
        product = P::advance(row[k].terms, step1, step2, product);
        const unsigned hit =
            W::equal(part.only_valid(pair_candidate(row[k], chunk, i, product)), wanted);
        if (hit != 0) return i + static_cast<std::size_t>(__builtin_ctz(hit));
    }
    return 0;  // not reached: the target is one of the candidates
}

// Rows r .. r + grouped_rows - 1 over the chunk columns 0 .. w - 1 (chunk
// starting at column cb), side by side. Row k + 1 continues on each diagonal
// the product row k left there one column earlier: at the columns of one
// vector that is row k's vector shifted up a lane, with the lane shifted in
// from row k's vector before it. So only the first row loads running products
// and only the last stores them, besides each other row's product at the
// chunk's last column, which the row after it continues in the next chunk. A
// vector of column bests meets the rows' candidates in a register, in row
// order, and each row's lane-wise best stays in one. Every value is the one
// the rows would give one after another. With row indices, the lanes of a
// row's best start at its best so far, and a row whose lanes improve on it
// is run again to find which column did (group_column_of): rarely, as most
// chunks improve on no row's best.
template <class V>
void fold_row_group_in_chunk(const tile_args &a, column_chunk &chunk, std::size_t r, std::size_t j0,
                             std::size_t cb, std::size_t w, std::size_t direct_row,
                             row_best *bests) {
    using P = typename V::policy;
    constexpr std::size_t R = grouped_rows;
    constexpr bool indexed = V::rows && V::indices;
    band_row<V> row[R];
    vec running[R];
    if constexpr (V::rows)
        for (std::size_t k = 0; k < R; ++k)
            running[k] = indexed ? W::broadcast(bests[k].value) : bests[k].running;
    // Row k's products one vector back; first, in the top lane, its product
    // at column cb - 1 (the diagonal's value that row k + 1 continues at cb,
    // still in the buffer: from the previous chunk, or a direct start).
    vec before[R];
    double entering[R];
    for (std::size_t k = 0; k < R; ++k) {
        row[k] = {P::row(a.A, a.s.m, r + k, r + k != direct_row), position_vector(r + k - j0)};
        if (k + 1 < R) {
            entering[k] = *a.dot_product(r + k + 1, cb);
            before[k] = W::broadcast(entering[k]);
        }
    }
    for_each_step(0, w, [&](const auto &part, std::size_t i, bool) {
        const vec step1 = load(chunk.step1 + i), step2 = load(chunk.step2 + i);
        vec best = V::columns ? load(chunk.best + i) : W::zero();
        vec product = part.load(a.dot_product(r, cb + i));
        if constexpr (indexed) part.store(chunk.inputs + i, product);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < R; ++k) {
            product = P::advance(row[k].terms, step1, step2, product);
            const vec v = part.only_valid(pair_candidate(row[k], chunk, i, product));
            if constexpr (V::columns) best = P::better(column_candidate(row[k], v), best);
            if constexpr (V::rows) running[k] = P::better(v, running[k]);
            if (k + 1 < R) {
                const vec next = W::shift_in(before[k], product);
                before[k] = product;
                product = next;
            }
        }
        part.store(a.dot_product(r + R - 1, cb + i), product);
        if constexpr (V::columns) store(chunk.best + i, best);
    });
    for (std::size_t k = 0; k < R; ++k) {
        if constexpr (indexed) {
            row_best &rb = bests[k];
            if (P::improving_lanes(running[k], W::broadcast(rb.value)) == 0) continue;
            rb.value = reduce_lanes<P>(running[k]);
            rb.partner = a.s.column_origin +
                         static_cast<std::int64_t>(
                             cb + group_column_of<V>(chunk, row, k, entering, w, rb.value));
        } else if constexpr (V::rows) {
            bests[k].running = running[k];
        }
    }
    // The last column's products of all rows but the last: the lane of it in
    // each row's last vector.
    const std::size_t last = (w - 1) % lanes;
    for (std::size_t k = 0; k + 1 < R; ++k) {
        alignas(W::bytes) double lane[lanes];
        store(lane, before[k]);
        *a.dot_product(r + k, cb + w - 1) = lane[last];
    }
}

// Rows j0 .. j1 - 1, chunk by chunk; row `direct_row` (if in the band) had
// all its products computed directly.
template <class V>
void fold_band(const tile_args &a, column_chunk &chunk, std::size_t j0, std::size_t j1,
               std::size_t direct_row) {
    using P = typename V::policy;
    const std::size_t band_first_column = a.first_column<V>(j0);
    if (band_first_column >= a.s.c1) return;  // no row of the band has a column

    // Rows whose first column is c0 start a new diagonal there.
    const std::size_t fresh_begin = j0 == direct_row ? j0 + 1 : j0;
    std::size_t fresh_end = fresh_begin;
    while (fresh_end < j1 && a.first_column<V>(fresh_end) == a.s.c0) ++fresh_end;
    direct_diagonal_starts<P>(a, fresh_begin, fresh_end);

    // With indices, a chunk's row is scanned again for its partner only when
    // it beats the row's best so far, including its best from earlier tiles:
    // a tile that meets rows again (as an anytime join's do) rescans only the
    // rows it improves.
    row_best rows[V::rows ? V::band : 1];
    if constexpr (V::rows)
        for (std::size_t r = 0; r < j1 - j0; ++r)
            rows[r] = {W::broadcast(P::sentinel), P::sentinel, -1};
    if constexpr (V::rows && V::indices) {
        for (std::size_t r = j0; r < j1; ++r) {
            const double best = a.bests.row_value[r];
            if (best == P::sentinel) continue;
            rows[r - j0].value = V::columns ? best : P::row_part_bound(a.A, r, best);
        }
    }

    for (std::size_t cb = band_first_column; cb < a.s.c1; cb += chunk_columns) {
        const std::size_t w = std::min(chunk_columns, a.s.c1 - cb);
        chunk.load_columns<V>(a, cb, w);
        std::size_t r = j0;
        if constexpr (folds_row_groups<V>)
            for (; r + grouped_rows <= j1 && a.first_column<V>(r + grouped_rows - 1) <= cb;
                 r += grouped_rows)
                fold_row_group_in_chunk<V>(a, chunk, r, j0, cb, w, direct_row,
                                           rows + (V::rows ? r - j0 : 0));
        for (; r < j1; ++r) {
            const std::size_t row_first_column = std::max(cb, a.first_column<V>(r));
            if (row_first_column >= cb + w) break;  // later rows start further right
            fold_row_in_chunk<V>(a, chunk, r, j0, cb, row_first_column - cb, w, r != direct_row,
                                 rows[V::rows ? r - j0 : 0]);
        }
        if constexpr (V::columns) chunk.store_columns<V>(a, cb, w, j0);
    }
    if constexpr (V::rows) {
        for (std::size_t r = j0; r < j1; ++r) {
            const row_best &rb = rows[r - j0];
            double value = V::indices ? rb.value : reduce_lanes<P>(rb.running);
            if (value == P::sentinel) continue;  // the row met no column
            if constexpr (!V::columns) value = P::finish_row_part(a.A, r, value);
            if constexpr (V::indices) {
                if (P::improves(value, a.bests.row_value[r])) {
                    a.bests.row_value[r] = value;
                    a.bests.row_index[r] = rb.partner;
                }
            } else {
                a.bests.row_value[r] = P::better(value, a.bests.row_value[r]);
            }
        }
    }
}

template <class V>
std::size_t band_pairs(const tile_args &a, std::size_t j0, std::size_t j1) {
    std::size_t pairs = 0;
    for (std::size_t r = j0; r < j1; ++r) {
        const std::size_t c = a.first_column<V>(r);
        if (c < a.s.c1) pairs += a.s.c1 - c;
    }
    return pairs;
}

}  // namespace

template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_tile(const tile_segment &rows, const tile_segment &columns, const tile_bests &bests,
               const tile_shape &shape, double *scratch, band_hook hook) noexcept {
    using V = variant<Normalize, Kept, Indices, Banded>;
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return true;
    const tile_args a{rows, columns, bests, shape, scratch};
    column_chunk chunk;
    const std::size_t r0 = shape.r0;
    // The first row starts its diagonals directly, unless it continues them.
    std::size_t direct_row = std::numeric_limits<std::size_t>::max();
    if (!shape.continue_diagonals) {
        direct_row = r0;
        const std::size_t first = a.first_column<V>(r0);
        if (first < shape.c1) direct_products<typename V::policy>(a, r0, first);
    }
    for (std::size_t j0 = r0; j0 < shape.r1; j0 += V::band) {
        const std::size_t j1 = std::min(j0 + V::band, shape.r1);
        fold_band<V>(a, chunk, j0, j1, direct_row);
        if (!hook(band_pairs<V>(a, j0, j1))) return false;
    }
    return true;
}

template <bool Normalize>
std::size_t row_suffix_records(const tile_segment &rows, const tile_segment &columns,
                               const tile_shape &shape, const double *scratch,
                               tile_record *out) noexcept {
    using P = policy_for<Normalize>;
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return 0;
    const std::size_t r = shape.r0, c0 = shape.c0;
    const typename P::row_terms terms = P::row(rows, shape.m, r, false);
    // The running products of (r, c) at qt[c - c0].
    const double *qt = scratch + dot_product_slot(shape, r, c0);
    double best = P::sentinel;
    std::size_t count = 0;
    // A vector of columns at a time from the right; only a step with a lane that
    // beats the best so far is looked at lane by lane.
    const auto scan = [&](const auto &part, std::size_t start, std::size_t width) {
        alignas(W::bytes) double weights[lanes] = {};
        for (std::size_t i = 0; i < width; ++i) weights[i] = P::weight_of(columns, c0 + start + i);
        const vec v = part.only_valid(P::pair_value(terms, load(weights), part.load(qt + start)));
        const vec current = W::broadcast(best);
        const unsigned beats = Normalize ? W::greater(v, current) : W::less(v, current);
        if (beats == 0) return;
        alignas(W::bytes) double lane[lanes];
        store(lane, v);
        for (std::size_t i = width; i-- > 0;) {
            if (P::improves(lane[i], best)) {
                best = lane[i];
                out[count++] = {shape.column_origin + static_cast<std::int64_t>(c0 + start + i),
                                best};
            }
        }
    };
    std::size_t end = shape.c1 - c0;
    for (; end >= lanes; end -= lanes) scan(all_lanes{}, end - lanes, lanes);
    if (end > 0) scan(some_lanes(0, end), 0, end);
    return count;
}

// Entries first .. end - 1 of lane-major `to` (entry w is the vector of the
// lanes' w) from the arrays from[g], which start at entry `first`: lane g of
// entry w is from[g][w - first]. A vector of entries at a time by one
// transpose.
void to_lanes(double *to, const double *const *from, std::size_t first, std::size_t end) {
    std::size_t w = first;
    for (; w + lanes <= end; w += lanes) {
        vec v[lanes];
        for (std::size_t g = 0; g < lanes; ++g) v[g] = W::loadu(from[g] + (w - first));
        W::transpose(v);
        for (std::size_t i = 0; i < lanes; ++i) store(to + (w + i) * lanes, v[i]);
    }
    for (; w < end; ++w)
        for (std::size_t g = 0; g < lanes; ++g) to[w * lanes + g] = from[g][w - first];
}

// The reverse: entries 0 .. count - 1 of lane g of `from` into to[g].
void from_lanes(double *const *to, const double *from, std::size_t count) {
    std::size_t w = 0;
    for (; w + lanes <= count; w += lanes) {
        vec v[lanes];
        for (std::size_t i = 0; i < lanes; ++i) v[i] = load(from + (w + i) * lanes);
        W::transpose(v);
        for (std::size_t g = 0; g < lanes; ++g) W::storeu(to[g] + w, v[g]);
    }
    for (; w < count; ++w)
        for (std::size_t g = 0; g < lanes; ++g) to[g][w] = from[w * lanes + g];
}

// Rows per band and columns per chunk of fold_lane_triangles: a chunk's four
// column terms and the band's stretch of the products, lane-major, take
// 4 * 64 + 96 vectors, 22 KB on AVX-512.
constexpr std::size_t lane_band_rows = 32;
constexpr std::size_t lane_chunk_columns = 64;

// The triangles of `lanes` self-joins of one length at once, series g in lane
// g of every vector. Each lane sees the same steps as a banded tile of its own
// series would: the first row's products summed directly in increasing k,
// then each row's step down the diagonals and its pair values through the
// same policy, so a lane's bests are those of its series' tile (to the sign of
// a zero). A short series' rows have few columns, and a tile of its own pays
// for each row's set-up, masked ends and reduction about as much as for its
// steps; in lanes, every step is a full vector and a row needs none of that.
template <bool Normalize>
void fold_lane_triangles(const tile_segment *series, double *const *profiles, std::size_t n,
                         std::size_t m, double *scratch) noexcept {
    using P = policy_for<Normalize>;
    const std::size_t l = n - m + 1, e = exclusion_zone(m), rows = row_count(l, e);
    if (rows == 0) return;
    // Lane-major copies: entry w of an array is the vector of the lanes' w.
    double *x = lane_aligned(scratch);
    double *const step1 = x + n * lanes, *const step2 = step1 + l * lanes;
    double *const weight = step2 + l * lanes, *const centre = weight + l * lanes;
    double *const product = centre + l * lanes, *const best = product + l * lanes;
    double *const centred = best + l * lanes;  // the first row's values less its centre
    // Entries first .. end - 1 of `to` from the arrays array_of(g), which
    // start at entry `first`.
    const auto copy = [&](double *to, std::size_t first, std::size_t end, auto array_of) {
        const double *from[lanes];
        for (std::size_t g = 0; g < lanes; ++g) from[g] = array_of(series[g], g);
        to_lanes(to, from, first, end);
    };
    using segment = const tile_segment &;
    copy(x, 0, n, [](segment t, std::size_t) { return t.values; });
    // Window 0 has no step into it.
    store(step1, W::zero());
    store(step2, W::zero());
    copy(step1, 1, l, [m](segment t, std::size_t) { return P::step1_of(t, m, 1); });
    copy(step2, 1, l, [m](segment t, std::size_t) { return P::step2_of(t, m, 1); });
    copy(weight, 0, l, [](segment t, std::size_t) { return P::weights(t); });
    if (P::centres(series[0]) != nullptr)
        copy(centre, 0, l, [](segment t, std::size_t) { return P::centres(t); });
    else
        std::fill(centre, centre + l * lanes, 0.0);
    copy(best, 0, l, [profiles](segment, std::size_t g) { return profiles[g]; });
    const auto at = [](const double *array, std::size_t w) { return load(array + w * lanes); };
    const auto terms = [&](std::size_t r) {
        return typename P::row_terms{at(weight, r), at(step1, r), at(step2, r)};
    };

    // The first row's products, as direct_products sums them: x_k is the
    // row's value k less its centre, s their sum.
    const std::size_t c0 = e + 1;
    const vec row_centre = at(centre, 0);
    vec s = W::zero();
    for (std::size_t k = 0; k < m; ++k) {
        const vec x_k = W::sub(at(x, k), row_centre);
        store(centred + k * lanes, x_k);
        s = W::add(s, x_k);
    }
    // As there, a lane whose s is 0 is left without the correction.
    const W::mask corrected = W::nonzero_lanes(s);
    // Eight columns' sums side by side: one sum's chain of additions alone
    // would wait on each FMA.
    const auto direct = [&](std::size_t c, auto columns) {
        constexpr std::size_t group = decltype(columns)::value;
        vec sum[group];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < group; ++j) sum[j] = W::zero();
        for (std::size_t k = 0; k < m; ++k) {
            const vec x_k = at(centred, k);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < group; ++j)
                sum[j] = W::fmadd(x_k, at(x, c + j + k), sum[j]);
        }
#pragma GCC unroll 8
        for (std::size_t j = 0; j < group; ++j)
            store(product + (c + j) * lanes,
                  W::select(corrected, sum[j], W::fnmadd(s, at(centre, c + j), sum[j])));
    };
    std::size_t c = c0;
    for (; c + 8 <= l; c += 8) direct(c, std::integral_constant<std::size_t, 8>{});
    for (; c < l; ++c) direct(c, std::integral_constant<std::size_t, 1>{});

    // Row r pairs with the columns c = r + d for the diagonals d = c0 .. l - 1 - r;
    // the products are kept by diagonal. As in a tile, the rows go in bands
    // and a band through the columns in chunks, so that a chunk's column terms
    // serve every row of the band from L1; within a chunk the rows go in
    // increasing order, so every product still steps from the row before's.
    vec row_best[lane_band_rows];
    for (std::size_t r0 = 0; r0 < rows; r0 += lane_band_rows) {
        const std::size_t r1 = std::min(rows, r0 + lane_band_rows);
        for (std::size_t r = r0; r < r1; ++r) row_best[r - r0] = W::broadcast(P::sentinel);
        for (std::size_t cb = r0 + c0; cb < l; cb += lane_chunk_columns) {
            const std::size_t ce = std::min(l, cb + lane_chunk_columns);
            for (std::size_t r = r0; r < r1; ++r) {
                const std::size_t first = std::max(cb, r + c0);
                if (first >= ce) break;  // later rows start further right
                const typename P::row_terms row = terms(r);
                // Row 0's products were just computed directly: its steps
                // leave them as they are.
                const auto fold_row = [&](auto advance) {
                    vec best_even = row_best[r - r0], best_odd = W::broadcast(P::sentinel);
                    const auto step = [&](std::size_t c, vec &running) {
                        double *const p = product + (c - r) * lanes;
                        vec value = load(p);
                        if constexpr (decltype(advance)::value) {
                            value = P::advance(row, at(step1, c), at(step2, c), value);
                            store(p, value);
                        }
                        const vec v = P::pair_value(row, at(weight, c), value);
                        store(best + c * lanes, P::better(v, at(best, c)));
                        running = P::better(v, running);
                    };
                    std::size_t c = first;
                    for (; c + 2 <= ce; c += 2) {
                        step(c, best_even);
                        step(c + 1, best_odd);
                    }
                    if (c < ce) step(c, best_even);
                    row_best[r - r0] = P::better(best_odd, best_even);
                };
                if (r > 0)
                    fold_row(std::true_type{});
                else
                    fold_row(std::false_type{});
            }
        }
        for (std::size_t r = r0; r < r1; ++r)
            store(best + r * lanes, P::better(row_best[r - r0], at(best, r)));
    }
    from_lanes(profiles, best, l);
}

std::size_t lane_triangle_scratch_size(std::size_t n, std::size_t m) noexcept {
    const std::size_t l = n - m + 1;
    return (n + 6 * l + m) * lanes + lanes;  // and room to align the start
}

std::size_t triangle_lanes() noexcept { return lanes; }

KORVANE_INSTANTIATE_TILE_KERNEL()

}  // namespace KORVANE_KERNEL_ISA
}  // namespace stomp
