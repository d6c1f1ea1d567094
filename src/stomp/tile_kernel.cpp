#include "stomp/tile_kernel.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "stomp/profile_rules.h"

// Row r of a tile pairs window r of the row side with the columns
// cfirst(r) .. c1 - 1. The dot products are kept in one buffer indexed by the
// diagonal d = c - r: the recurrence
//   QT(r, c) = QT(r - 1, c - 1) + A[r - 1 + m] B[c - 1 + m] - A[r - 1] B[c - 1]
// stays on its diagonal, so every row updates the buffer in place. Four
// columns go through each vector step.
//
// Cache blocking: the rows go in bands, and a band passes over the columns in
// chunks small enough for L1. A chunk's column values (the two series values
// of the recurrence, the statistics and the column bests) are copied into
// aligned local arrays once and then serve every row of the band, so a pair
// costs L1 traffic only. Within a chunk the rows go in increasing order, and
// the chunks in increasing column order, so every dot product is still derived
// from the one of the previous row, exactly as row by row.
//
// Indices cost next to nothing where bests rarely improve:
//  - a row's best over one chunk is compared with its best so far once per
//    chunk; only when it improved is the chunk's row scanned again (its dot
//    products are still in the buffer) for the column that gave it;
//  - a column best carries the row's position within its band in the lowest
//    mantissa bits of its value (a change of at most 2^-45 of the value,
//    below the rounding of the recurrence); after the band, a column whose
//    best changed reads its partner from those bits.

namespace stomp {
namespace {

using vec = __m256d;
constexpr std::size_t lanes = 4;
// Columns per chunk: five streams of this many doubles, about 20 KB, stay in
// L1 (48 KB) together with the chunk's stretch of the diagonal buffer.
constexpr std::size_t chunk_columns = 512;
// Rows per band: each column value brought into L1 serves this many rows. At
// 64 the copies of the column values cost about a tenth of the time once the
// series no longer fits in L2 (n = 2^18). A row's position within its band is
// what a column best carries in its lowest bits, so this is a power of two.
constexpr std::size_t band_rows = 128;
constexpr std::uint64_t row_tag_bits = band_rows - 1;

inline vec load(const double *p) { return _mm256_load_pd(p); }
inline void store(double *p, vec v) { _mm256_store_pd(p, v); }

// The dot products of four consecutive columns of a row, all of which exist.
struct all_lanes {
    vec load(const double *p) const { return _mm256_loadu_pd(p); }
    void store(double *p, vec v) const { _mm256_storeu_pd(p, v); }
    vec only_valid(vec v) const { return v; }
};

// The lanes first .. end - 1 of a step at the start or end of a row: the other
// lanes' dot products are neither read nor written, and their pair values are
// made NaN, which never wins.
struct some_lanes {
    some_lanes(std::size_t first, std::size_t end) {
        const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
        mask = _mm256_andnot_si256(
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(first)), lane),
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(end)), lane));
    }
    vec load(const double *p) const { return _mm256_maskload_pd(p, mask); }
    void store(double *p, vec v) const { _mm256_maskstore_pd(p, mask, v); }
    vec only_valid(vec v) const {
        return _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), v,
                                _mm256_castsi256_pd(mask));
    }
    __m256i mask;
};

// z-normalized: R = (istd[r] istd[c]) (QT - (m mean[r]) mean[c]), m times the
// Pearson correlation; larger is better. When only row bests are kept, the
// row's own factor istd[r] is applied once to the row's best instead of to
// every pair: a positive factor keeps the order, also after rounding.
struct correlation_policy {
    static constexpr bool reads_stats2 = true;
    static constexpr double sentinel = correlation_sentinel;
    struct row_terms {
        vec istd, m_mean;
    };
    static row_terms row(const tile_side &s, std::size_t m, std::size_t r) {
        return {_mm256_set1_pd(s.stats2[r]), _mm256_set1_pd(static_cast<double>(m) * s.stats1[r])};
    }
    static vec pair_value(const row_terms &row, vec mean, vec istd, vec qt) {
        return _mm256_mul_pd(_mm256_mul_pd(row.istd, istd), _mm256_fnmadd_pd(row.m_mean, mean, qt));
    }
    static vec row_part(const row_terms &row, vec mean, vec istd, vec qt) {
        return _mm256_mul_pd(istd, _mm256_fnmadd_pd(row.m_mean, mean, qt));
    }
    static double finish_row_part(const tile_side &s, std::size_t r, double part) {
        return s.stats2[r] * part;
    }
    // A row part p with finish_row_part(p) better than `best`: p > the bound.
    static double row_part_bound(const tile_side &s, std::size_t r, double best) {
        double bound = best / s.stats2[r];
        while (finish_row_part(s, r, bound) > best) bound = std::nextafter(bound, -HUGE_VAL);
        return bound;
    }
    // Strict compare-and-replace: MAXPD returns its second operand unless the
    // first is greater, so a NaN candidate leaves the current value in place.
    static vec better(vec candidate, vec current) { return _mm256_max_pd(candidate, current); }
    static double better(double candidate, double current) {
        return candidate > current ? candidate : current;
    }
    static bool improves(double candidate, double current) { return candidate > current; }
};

// raw: D = sumsq[r] + sumsq[c] - 2 QT, the squared Euclidean distance;
// smaller is better. When only row bests are kept, sumsq[r] is added once to
// the row's best: adding a constant keeps the order, also after rounding.
struct squared_distance_policy {
    static constexpr bool reads_stats2 = false;
    static constexpr double sentinel = squared_distance_sentinel;
    struct row_terms {
        vec sumsq;
    };
    static row_terms row(const tile_side &s, std::size_t, std::size_t r) {
        return {_mm256_set1_pd(s.stats1[r])};
    }
    static vec pair_value(const row_terms &row, vec sumsq, vec, vec qt) {
        return _mm256_fnmadd_pd(_mm256_set1_pd(2.0), qt, _mm256_add_pd(row.sumsq, sumsq));
    }
    static vec row_part(const row_terms &, vec sumsq, vec, vec qt) {
        return _mm256_fnmadd_pd(_mm256_set1_pd(2.0), qt, sumsq);
    }
    static double finish_row_part(const tile_side &s, std::size_t r, double part) {
        return s.stats1[r] + part;
    }
    // A row part p with finish_row_part(p) better than `best`: p < the bound.
    static double row_part_bound(const tile_side &s, std::size_t r, double best) {
        double bound = best - s.stats1[r];
        while (finish_row_part(s, r, bound) < best) bound = std::nextafter(bound, HUGE_VAL);
        return bound;
    }
    // MINPD, like MAXPD, keeps its second operand when the first is NaN.
    static vec better(vec candidate, vec current) { return _mm256_min_pd(candidate, current); }
    static double better(double candidate, double current) {
        return candidate < current ? candidate : current;
    }
    static bool improves(double candidate, double current) { return candidate < current; }
};

template <bool Normalize>
using policy_for = std::conditional_t<Normalize, correlation_policy, squared_distance_policy>;

template <class Policy>
double reduce_lanes(vec best) {
    alignas(32) double lane[lanes];
    store(lane, best);
    double result = lane[0];
    for (std::size_t i = 1; i < lanes; ++i) result = Policy::better(lane[i], result);
    return result;
}

// A column best with the row's position in its band in the lowest bits.
inline vec with_row_tag(vec value, vec tag) {
    const vec keep = _mm256_castsi256_pd(_mm256_set1_epi64x(~static_cast<long long>(row_tag_bits)));
    return _mm256_or_pd(_mm256_and_pd(value, keep), tag);
}

inline std::size_t row_tag_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<std::size_t>(bits & row_tag_bits);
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
};

struct tile_args {
    tile_side A;  // rows
    tile_side B;  // columns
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

// QT(r, c) for the columns of row r, directly: the products A[r + k] B[c + k]
// are added to zero in increasing k, with k outside and the columns inside so
// that every pass streams through consecutive memory.
template <class Lanes>
void add_product(const Lanes &lanes, const tile_args &a, vec a_rk, std::size_t r,
                 std::size_t k, std::size_t c) {
    double *qt = a.dot_product(r, c);
    lanes.store(qt, _mm256_fmadd_pd(a_rk, lanes.load(a.B.values + k + c), lanes.load(qt)));
}

void direct_dot_products(const tile_args &a, std::size_t r, std::size_t c_begin) {
    const std::size_t c_end = a.s.c1;
    std::fill(a.dot_product(r, c_begin), a.dot_product(r, c_end), 0.0);
    for (std::size_t k = 0; k < a.s.m; ++k) {
        const vec a_rk = _mm256_set1_pd(a.A.values[r + k]);
        std::size_t c = c_begin;
        for (; c + lanes <= c_end; c += lanes) add_product(all_lanes{}, a, a_rk, r, k, c);
        if (c < c_end) add_product(some_lanes(0, c_end - c), a, a_rk, r, k, c);
    }
}

// QT(r, c0) of rows first .. end - 1, whose diagonals start at column c0,
// directly, four rows at a time, summed in increasing k like the first row.
void direct_diagonal_starts(const tile_args &a, std::size_t first, std::size_t end) {
    const std::size_t c0 = a.s.c0;
    for (std::size_t r = first; r < end; r += lanes) {
        const std::size_t count = std::min(lanes, end - r);
        vec sum = _mm256_setzero_pd();
        if (count == lanes) {
            for (std::size_t k = 0; k < a.s.m; ++k)
                sum = _mm256_fmadd_pd(_mm256_loadu_pd(a.A.values + r + k),
                                      _mm256_set1_pd(a.B.values[c0 + k]), sum);
        } else {
            const some_lanes part(0, count);
            for (std::size_t k = 0; k < a.s.m; ++k)
                sum = _mm256_fmadd_pd(part.load(a.A.values + r + k),
                                      _mm256_set1_pd(a.B.values[c0 + k]), sum);
        }
        alignas(32) double lane[lanes];
        store(lane, sum);
        for (std::size_t i = 0; i < count; ++i) *a.dot_product(r + i, c0) = lane[i];
    }
}

// Aligned local copies of the column values of one chunk, columns cb .. cb + w - 1
// at indices 0 .. w - 1, padded to whole vectors.
struct alignas(32) column_chunk {
    static constexpr std::size_t size = chunk_columns + lanes;
    double entering[size];  // B[c - 1 + m], the value that enters window c
    double leaving[size];   // B[c - 1], the value that left it
    double stats1[size];
    double stats2[size];
    double best[size];  // the column bests

    template <class V, bool Advance>
    void load_columns(const tile_args &a, std::size_t cb, std::size_t w) {
        const std::size_t padded = (w + lanes - 1) / lanes * lanes;
        auto copy = [&](const double *from, double *to) {
            std::copy(from + cb, from + cb + w, to);
            std::fill(to + w, to + padded, 0.0);
        };
        if constexpr (Advance) {
            // Column c0 has no predecessor on its diagonals: every row that
            // reaches it in an advancing band starts a new diagonal, whose dot
            // product was computed directly. Zeros make the recurrence step
            // leave it exactly as it is (and nothing before B[0] is read).
            const std::size_t skip = cb == a.s.c0 ? 1 : 0;
            entering[0] = leaving[0] = 0.0;
            const double *B = a.B.values;
            for (std::size_t i = skip; i < w; ++i) {
                entering[i] = B[cb + i - 1 + a.s.m];
                leaving[i] = B[cb + i - 1];
            }
            std::fill(entering + w, entering + padded, 0.0);
            std::fill(leaving + w, leaving + padded, 0.0);
        }
        copy(a.B.stats1, stats1);
        if constexpr (V::policy::reads_stats2) copy(a.B.stats2, stats2);
        if constexpr (V::columns) copy(a.bests.column_value, best);
    }

    // Writes the column bests back; with indices, a column whose best changed
    // in this band takes its partner from the row tag of its new best.
    template <class V>
    void store_columns(const tile_args &a, std::size_t cb, std::size_t w, std::size_t j0) const {
        double *out = a.bests.column_value + cb;
        if constexpr (V::indices) {
            std::int64_t *index = a.bests.column_index + cb;
            for (std::size_t i = 0; i < w; ++i) {
                if (!same_bits(best[i], out[i]))
                    index[i] = a.s.row_origin + static_cast<std::int64_t>(j0 + row_tag_of(best[i]));
            }
        }
        std::copy(best, best + w, out);
    }
};

template <class V>
struct band_row {
    typename V::policy::row_terms terms;
    vec entering, leaving;  // A[r - 1 + m] and A[r - 1]
    vec tag;                // the row's position in its band, as low mantissa bits
};

// The pair values that the row's best is taken over: full values, or without
// the row's own term when only row bests are kept.
template <class V>
vec row_candidate(const band_row<V> &row, const column_chunk &chunk, std::size_t i, vec qt) {
    using P = typename V::policy;
    vec stats2 = _mm256_setzero_pd();
    if constexpr (P::reads_stats2) stats2 = load(chunk.stats2 + i);
    if constexpr (V::columns)
        return P::pair_value(row.terms, load(chunk.stats1 + i), stats2, qt);
    else
        return P::row_part(row.terms, load(chunk.stats1 + i), stats2, qt);
}

// One vector step of a row at the chunk columns i .. i + 3: advance the dot
// products along their diagonals (unless they were just computed directly),
// then fold the pair values into the column bests and the row's running best.
template <class V, bool Advance, class Lanes>
void fold_step(const Lanes &lanes, const band_row<V> &row, column_chunk &chunk,
               std::size_t i, double *qt_i, vec &best) {
    using P = typename V::policy;
    vec qt = lanes.load(qt_i);
    if constexpr (Advance) {
        qt = _mm256_fmadd_pd(row.entering, load(chunk.entering + i), qt);
        qt = _mm256_fnmadd_pd(row.leaving, load(chunk.leaving + i), qt);
        lanes.store(qt_i, qt);
    }
    const vec v = lanes.only_valid(row_candidate(row, chunk, i, qt));
    if constexpr (V::columns) {
        const vec column_v = V::indices ? with_row_tag(v, row.tag) : v;
        store(chunk.best + i, P::better(column_v, load(chunk.best + i)));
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

// A row's best within one band, and where it came from.
struct row_best {
    vec running;           // without indices: lane-wise best over all chunks
    double value;          // with indices: the best so far
    std::int64_t partner;  // and its column
};

// Finds the column of a chunk row whose candidate equals `target` (the
// chunk's best for that row): the row's dot products are still in the buffer.
template <class V>
std::size_t column_of(const tile_args &a, const band_row<V> &row, const column_chunk &chunk,
                      std::size_t r, std::size_t cb, std::size_t first, std::size_t w,
                      double target) {
    const vec wanted = _mm256_set1_pd(target);
    std::size_t found = w;
    for_each_step(first, w, [&](const auto &part, std::size_t i, bool) {
        if (found != w) return;
        const vec v = part.only_valid(row_candidate(row, chunk, i, part.load(a.dot_product(r, cb + i))));
        const int hits = _mm256_movemask_pd(_mm256_cmp_pd(v, wanted, _CMP_EQ_OQ));
        if (hits != 0) found = i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    });
    return found;
}

// Row r over the chunk columns first .. w - 1 (chunk starting at column cb).
template <class V, bool Advance>
void fold_row_in_chunk(const tile_args &a, column_chunk &chunk, std::size_t r, std::size_t j0,
                       std::size_t cb, std::size_t first, std::size_t w, row_best &rb) {
    using P = typename V::policy;
    band_row<V> row{P::row(a.A, a.s.m, r), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(r - j0)))};
    if constexpr (Advance) {
        row.entering = _mm256_set1_pd(a.A.values[r - 1 + a.s.m]);
        row.leaving = _mm256_set1_pd(a.A.values[r - 1]);
    }
    // Two running bests, for even and odd steps: one chain of dependent
    // MAXPD/MINPD instructions would bound the loop by their latency.
    const vec start = V::indices ? _mm256_set1_pd(P::sentinel) : rb.running;
    vec best_even = start, best_odd = start;
    for_each_step(first, w, [&](const auto &part, std::size_t i, bool even) {
        fold_step<V, Advance>(part, row, chunk, i, a.dot_product(r, cb + i),
                              even ? best_even : best_odd);
    });
    const vec best = P::better(best_odd, best_even);
    if constexpr (V::rows && V::indices) {
        const double chunk_best = reduce_lanes<P>(best);
        if (P::improves(chunk_best, rb.value)) {
            rb.value = chunk_best;
            rb.partner = a.s.column_origin +
                         static_cast<std::int64_t>(cb + column_of(a, row, chunk, r, cb, first, w, chunk_best));
        }
    } else {
        rb.running = best;
    }
}

// Rows j0 .. j1 - 1, chunk by chunk.
template <class V, bool Advance>
void fold_band(const tile_args &a, column_chunk &chunk, std::size_t j0, std::size_t j1) {
    using P = typename V::policy;
    const std::size_t band_first_column = a.first_column<V>(j0);
    if (band_first_column >= a.s.c1) return;  // no row of the band has a column

    if constexpr (Advance) {
        // Rows whose first column is c0 start a new diagonal there.
        std::size_t fresh_end = j0;
        while (fresh_end < j1 && a.first_column<V>(fresh_end) == a.s.c0) ++fresh_end;
        direct_diagonal_starts(a, j0, fresh_end);
    }

    // With indices, a chunk's row is scanned again for its partner only when
    // it beats the row's best so far, including its best from earlier tiles:
    // a tile that meets rows again (as an anytime join's do) rescans only the
    // rows it improves.
    row_best rows[band_rows];
    for (std::size_t r = 0; r < j1 - j0; ++r) rows[r] = {_mm256_set1_pd(P::sentinel), P::sentinel, -1};
    if constexpr (V::rows && V::indices) {
        for (std::size_t r = j0; r < j1; ++r) {
            const double best = a.bests.row_value[r];
            if (best == P::sentinel) continue;
            rows[r - j0].value = V::columns ? best : P::row_part_bound(a.A, r, best);
        }
    }

    for (std::size_t cb = band_first_column; cb < a.s.c1; cb += chunk_columns) {
        const std::size_t w = std::min(chunk_columns, a.s.c1 - cb);
        chunk.load_columns<V, Advance>(a, cb, w);
        for (std::size_t r = j0; r < j1; ++r) {
            const std::size_t row_first_column = std::max(cb, a.first_column<V>(r));
            if (row_first_column >= cb + w) break;  // later rows start further right
            fold_row_in_chunk<V, Advance>(a, chunk, r, j0, cb, row_first_column - cb, w,
                                          rows[r - j0]);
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

std::size_t tile_scratch_size(const tile_shape &shape) {
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return 0;
    return (shape.c1 - shape.c0) + (shape.r1 - shape.r0) + 3 * lanes;
}

std::size_t tile_pairs(const tile_shape &shape, bool banded) {
    std::size_t pairs = 0;
    for (std::size_t r = shape.r0; r < shape.r1; ++r) {
        std::size_t c = shape.c0;
        if (banded) {
            const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(r) + shape.band_shift;
            if (start > static_cast<std::ptrdiff_t>(c)) c = static_cast<std::size_t>(start);
        }
        if (c < shape.c1) pairs += shape.c1 - c;
    }
    return pairs;
}

template <bool Normalize, tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_tile(const tile_side &rows, const tile_side &columns, const tile_bests &bests,
               const tile_shape &shape, double *scratch, band_hook hook) noexcept {
    using V = variant<Normalize, Kept, Indices, Banded>;
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return true;
    const tile_args a{rows, columns, bests, shape, scratch};
    column_chunk chunk;
    std::size_t r0 = shape.r0;
    if (!shape.continue_diagonals) {
        const std::size_t first = a.first_column<V>(r0);
        if (first < shape.c1) direct_dot_products(a, r0, first);
        fold_band<V, false>(a, chunk, r0, r0 + 1);
        if (!hook(band_pairs<V>(a, r0, r0 + 1))) return false;
        ++r0;
    }
    for (std::size_t j0 = r0; j0 < shape.r1; j0 += band_rows) {
        const std::size_t j1 = std::min(j0 + band_rows, shape.r1);
        fold_band<V, true>(a, chunk, j0, j1);
        if (!hook(band_pairs<V>(a, j0, j1))) return false;
    }
    return true;
}

template <bool Normalize>
std::size_t row_suffix_records(const tile_side &rows, const tile_side &columns,
                               const tile_shape &shape, const double *scratch,
                               tile_record *out) noexcept {
    using P = policy_for<Normalize>;
    if (shape.r0 >= shape.r1 || shape.c0 >= shape.c1) return 0;
    const std::size_t r = shape.r0, c0 = shape.c0;
    const typename P::row_terms terms = P::row(rows, shape.m, r);
    const double *qt = scratch + dot_product_slot(shape, r, c0);  // QT(r, c) at qt[c - c0]
    const double *stats1 = columns.stats1 + c0;
    const double *stats2 = columns.stats2 + c0;
    double best = P::sentinel;
    std::size_t count = 0;
    // Four columns at a time from the right; only a step with a lane that
    // beats the best so far is looked at lane by lane.
    const auto scan = [&](const auto &part, std::size_t start, std::size_t width) {
        const vec stats2_lanes = P::reads_stats2 ? part.load(stats2 + start) : _mm256_setzero_pd();
        const vec v = part.only_valid(
            P::pair_value(terms, part.load(stats1 + start), stats2_lanes, part.load(qt + start)));
        const vec current = _mm256_set1_pd(best);
        const vec beats = Normalize ? _mm256_cmp_pd(v, current, _CMP_GT_OQ)
                                    : _mm256_cmp_pd(v, current, _CMP_LT_OQ);
        if (_mm256_movemask_pd(beats) == 0) return;
        alignas(32) double lane[lanes];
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

template std::size_t row_suffix_records<true>(const tile_side &, const tile_side &,
                                              const tile_shape &, const double *,
                                              tile_record *) noexcept;
template std::size_t row_suffix_records<false>(const tile_side &, const tile_side &,
                                               const tile_shape &, const double *,
                                               tile_record *) noexcept;

#define KORVANE_TILE(NORMALIZE, KEPT, INDICES, BANDED)                                       \
    template bool fold_tile<NORMALIZE, tile_bests_kept::KEPT, INDICES, BANDED>(               \
        const tile_side &, const tile_side &, const tile_bests &, const tile_shape &, double *, \
        band_hook) noexcept;
#define KORVANE_TILES(NORMALIZE)                                \
    KORVANE_TILE(NORMALIZE, rows_and_columns, false, true)      \
    KORVANE_TILE(NORMALIZE, rows_and_columns, true, true)       \
    KORVANE_TILE(NORMALIZE, rows_and_columns, true, false)      \
    KORVANE_TILE(NORMALIZE, rows, false, false)                 \
    KORVANE_TILE(NORMALIZE, rows, true, false)                  \
    KORVANE_TILE(NORMALIZE, columns, false, false)              \
    KORVANE_TILE(NORMALIZE, columns, true, false)
KORVANE_TILES(true)
KORVANE_TILES(false)
#undef KORVANE_TILES
#undef KORVANE_TILE

}  // namespace stomp
