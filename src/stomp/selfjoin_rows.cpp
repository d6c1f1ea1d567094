#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "stomp/profile_rules.h"
#include "stomp/selfjoin.h"
#include "stomp/selfjoin_kernel.h"

// The self-join row kernel (STOMP). Row j of the triangle pairs window j with
// the columns c = j + e + 1 .. l - 1. The dot products are kept in one buffer
// indexed by the diagonal d = c - j: the recurrence
//   QT(j, c) = QT(j - 1, c - 1) + T[j - 1 + m] T[c - 1 + m] - T[j - 1] T[c - 1]
// stays on its diagonal, so every row updates the buffer in place. The first
// row of a call is computed directly; every later row derives its dot products
// from the row before. Four columns go through each vector step.
//
// Cache blocking: the rows go in bands, and a band passes over the columns in
// chunks small enough for L1. A chunk's column values (the two series values
// of the recurrence, the statistics and the profile entries) are copied into
// aligned local arrays once and then serve every row of the band, so a pair
// costs L1 traffic only. Within a chunk the rows go in increasing order, and
// the chunks in increasing column order, so every dot product is still derived
// from the one of the previous row, exactly as row by row. The row maxima (raw:
// minima) are kept per row and folded into the profile at the end of the band;
// taking a maximum does not depend on the order, so the profile is the same.

namespace stomp {
namespace {

using vec = __m256d;
constexpr std::size_t lanes = 4;
// Columns per chunk: five streams of this many doubles, about 20 KB, stay in
// L1 (48 KB) together with the chunk's stretch of the diagonal buffer.
constexpr std::size_t chunk_columns = 512;
// Rows per band: each column value brought into L1 serves this many rows. At
// 64 the copies of the column values cost about a tenth of the time once the
// series no longer fits in L2 (n = 2^18).
constexpr std::size_t band_rows = 128;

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

struct kernel_args {
    const double *T;
    const double *stats1;
    const double *stats2;
    double *P;
    double *scratch;
    std::size_t l, m, e;

    // QT(j, c) lives at diagonal c - j, behind one vector of room for the
    // masked first step of a row, which may start up to 3 columns early.
    double *dot_product(std::size_t j, std::size_t c) const { return scratch + (lanes + c - j); }
};

// z-normalized: R = (istd[j] istd[c]) (QT - (m mean[j]) mean[c]), m times the
// Pearson correlation; larger is better. An excluded window carries a NaN
// istd, so all its pair values are NaN.
struct correlation_policy {
    static constexpr bool reads_stats2 = true;
    static constexpr double sentinel = correlation_sentinel;
    struct row_terms {
        vec istd, m_mean;
    };
    static row_terms row(const kernel_args &a, std::size_t j) {
        return {_mm256_set1_pd(a.stats2[j]),
                _mm256_set1_pd(static_cast<double>(a.m) * a.stats1[j])};
    }
    static vec pair_value(const row_terms &row, vec mean, vec istd, vec qt) {
        return _mm256_mul_pd(_mm256_mul_pd(row.istd, istd),
                             _mm256_fnmadd_pd(row.m_mean, mean, qt));
    }
    // Strict compare-and-replace: MAXPD returns its second operand unless the
    // first is greater, so a NaN candidate leaves the current value in place.
    static vec better(vec candidate, vec current) { return _mm256_max_pd(candidate, current); }
    static double better(double candidate, double current) {
        return candidate > current ? candidate : current;
    }
};

// raw: D = sumsq[j] + sumsq[c] - 2 QT, the squared Euclidean distance;
// smaller is better. An excluded window carries a NaN sumsq.
struct squared_distance_policy {
    static constexpr bool reads_stats2 = false;
    static constexpr double sentinel = squared_distance_sentinel;
    struct row_terms {
        vec sumsq;
    };
    static row_terms row(const kernel_args &a, std::size_t j) {
        return {_mm256_set1_pd(a.stats1[j])};
    }
    static vec pair_value(const row_terms &row, vec sumsq, vec, vec qt) {
        return _mm256_fnmadd_pd(_mm256_set1_pd(2.0), qt, _mm256_add_pd(row.sumsq, sumsq));
    }
    // MINPD, like MAXPD, keeps its second operand when the first is NaN.
    static vec better(vec candidate, vec current) { return _mm256_min_pd(candidate, current); }
    static double better(double candidate, double current) {
        return candidate < current ? candidate : current;
    }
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

// QT(j, c) for the columns of row j, directly: the products T[j + k] T[c + k]
// are added to zero in increasing k, with k outside and the columns inside so
// that every pass streams through consecutive memory.
template <class Lanes>
void add_product(const Lanes &lanes, const kernel_args &a, vec t_jk, std::size_t j,
                 std::size_t k, std::size_t c) {
    double *qt = a.dot_product(j, c);
    lanes.store(qt, _mm256_fmadd_pd(t_jk, lanes.load(a.T + k + c), lanes.load(qt)));
}

void direct_dot_products(const kernel_args &a, std::size_t j) {
    const std::size_t c_begin = j + a.e + 1;
    std::fill(a.dot_product(j, c_begin), a.dot_product(j, a.l), 0.0);
    for (std::size_t k = 0; k < a.m; ++k) {
        const vec t_jk = _mm256_set1_pd(a.T[j + k]);
        std::size_t c = c_begin;
        for (; c + lanes <= a.l; c += lanes) add_product(all_lanes{}, a, t_jk, j, k, c);
        if (c < a.l) add_product(some_lanes(0, a.l - c), a, t_jk, j, k, c);
    }
}

// Aligned local copies of the column values of one chunk, columns cb .. cb + w - 1
// at indices 0 .. w - 1, padded to whole vectors.
struct alignas(32) column_chunk {
    static constexpr std::size_t size = chunk_columns + lanes;
    double entering[size];  // T[c - 1 + m], the value that enters window c
    double leaving[size];   // T[c - 1], the value that left it
    double stats1[size];
    double stats2[size];
    double profile[size];  // P[c]

    template <class Policy, bool Advance>
    void load_columns(const kernel_args &a, std::size_t cb, std::size_t w) {
        const std::size_t padded = (w + lanes - 1) / lanes * lanes;
        auto copy = [&](const double *from, double *to) {
            std::copy(from, from + w, to);
            std::fill(to + w, to + padded, 0.0);
        };
        if constexpr (Advance) {
            copy(a.T + cb - 1 + a.m, entering);
            copy(a.T + cb - 1, leaving);
        }
        copy(a.stats1 + cb, stats1);
        if constexpr (Policy::reads_stats2) copy(a.stats2 + cb, stats2);
        copy(a.P + cb, profile);
    }
    void store_profile(const kernel_args &a, std::size_t cb, std::size_t w) const {
        std::copy(profile, profile + w, a.P + cb);
    }
};

template <class Policy>
struct band_row {
    typename Policy::row_terms terms;
    vec entering, leaving;  // T[j - 1 + m] and T[j - 1]
};

// One vector step of a row at the chunk columns i .. i + 3: advance the dot
// products along their diagonals (unless they were just computed directly),
// then fold the pair values into the column entries and the row's running best.
template <class Policy, bool Advance, class Lanes>
void fold_step(const Lanes &lanes, const band_row<Policy> &row, column_chunk &chunk,
               std::size_t i, double *qt_i, vec &best) {
    vec qt = lanes.load(qt_i);
    if constexpr (Advance) {
        qt = _mm256_fmadd_pd(row.entering, load(chunk.entering + i), qt);
        qt = _mm256_fnmadd_pd(row.leaving, load(chunk.leaving + i), qt);
        lanes.store(qt_i, qt);
    }
    vec stats2 = _mm256_setzero_pd();
    if constexpr (Policy::reads_stats2) stats2 = load(chunk.stats2 + i);
    const vec v =
        lanes.only_valid(Policy::pair_value(row.terms, load(chunk.stats1 + i), stats2, qt));
    store(chunk.profile + i, Policy::better(v, load(chunk.profile + i)));
    best = Policy::better(v, best);
}

// Row j over the chunk columns first .. w - 1 (chunk starting at column cb).
template <class Policy, bool Advance>
void fold_row_in_chunk(const kernel_args &a, column_chunk &chunk, std::size_t j,
                       std::size_t cb, std::size_t first, std::size_t w, vec &best) {
    band_row<Policy> row{Policy::row(a, j), _mm256_setzero_pd(), _mm256_setzero_pd()};
    if constexpr (Advance) {
        row.entering = _mm256_set1_pd(a.T[j - 1 + a.m]);
        row.leaving = _mm256_set1_pd(a.T[j - 1]);
    }
    // Two running bests, for even and odd steps: one chain of dependent
    // MAXPD/MINPD instructions would bound the loop by their latency.
    vec best_even = best, best_odd = best;
    std::size_t i = first / lanes * lanes;
    if (i < first) {
        fold_step<Policy, Advance>(some_lanes(first - i, w - i), row, chunk, i,
                                   a.dot_product(j, cb + i), best_even);
        i += lanes;
    }
    for (; i + 2 * lanes <= w; i += 2 * lanes) {
        fold_step<Policy, Advance>(all_lanes{}, row, chunk, i, a.dot_product(j, cb + i),
                                   best_even);
        fold_step<Policy, Advance>(all_lanes{}, row, chunk, i + lanes,
                                   a.dot_product(j, cb + i + lanes), best_odd);
    }
    for (; i + lanes <= w; i += lanes)
        fold_step<Policy, Advance>(all_lanes{}, row, chunk, i, a.dot_product(j, cb + i),
                                   best_even);
    if (i < w)
        fold_step<Policy, Advance>(some_lanes(0, w - i), row, chunk, i, a.dot_product(j, cb + i),
                                   best_odd);
    best = Policy::better(best_odd, best_even);
}

// Rows j0 .. j1 - 1, chunk by chunk.
template <class Policy, bool Advance>
void fold_band(const kernel_args &a, column_chunk &chunk, std::size_t j0, std::size_t j1) {
    const std::size_t band_first_column = j0 + a.e + 1;
    if (band_first_column >= a.l) return;  // no row of the band has a column

    vec row_best[band_rows];
    for (std::size_t r = 0; r < j1 - j0; ++r) row_best[r] = _mm256_set1_pd(Policy::sentinel);

    for (std::size_t cb = band_first_column; cb < a.l; cb += chunk_columns) {
        const std::size_t w = std::min(chunk_columns, a.l - cb);
        chunk.load_columns<Policy, Advance>(a, cb, w);
        for (std::size_t j = j0; j < j1; ++j) {
            const std::size_t row_first_column = std::max(cb, j + a.e + 1);
            if (row_first_column >= cb + w) break;  // later rows start further right
            fold_row_in_chunk<Policy, Advance>(a, chunk, j, cb, row_first_column - cb, w,
                                               row_best[j - j0]);
        }
        chunk.store_profile(a, cb, w);
    }
    for (std::size_t j = j0; j < j1; ++j)
        a.P[j] = Policy::better(reduce_lanes<Policy>(row_best[j - j0]), a.P[j]);
}

}  // namespace

template <bool Normalize>
void selfjoin_rows_in_scratch(const double *T, const double *stats1, const double *stats2,
                              double *P, std::size_t n, std::size_t m, std::size_t e,
                              std::size_t r0, std::size_t r1, double *scratch) noexcept {
    if (r0 >= r1) return;
    using Policy = policy_for<Normalize>;
    const kernel_args a{T, stats1, stats2, P, scratch, n - m + 1, m, e};
    column_chunk chunk;
    if (r0 + e + 1 < a.l) direct_dot_products(a, r0);
    fold_band<Policy, false>(a, chunk, r0, r0 + 1);
    for (std::size_t j0 = r0 + 1; j0 < r1; j0 += band_rows)
        fold_band<Policy, true>(a, chunk, j0, std::min(j0 + band_rows, r1));
}

template <bool Normalize>
void selfjoin_rows(const double *T, const double *stats1, const double *stats2, double *P,
                   std::size_t n, std::size_t m, std::size_t e, std::size_t r0,
                   std::size_t r1) {
    if (r0 >= r1) return;
    std::vector<double> scratch(selfjoin_rows_scratch_size(n - m + 1));
    selfjoin_rows_in_scratch<Normalize>(T, stats1, stats2, P, n, m, e, r0, r1,
                                        scratch.data());
}

template void selfjoin_rows_in_scratch<true>(const double *, const double *, const double *,
                                             double *, std::size_t, std::size_t, std::size_t,
                                             std::size_t, std::size_t, double *) noexcept;
template void selfjoin_rows_in_scratch<false>(const double *, const double *, const double *,
                                              double *, std::size_t, std::size_t, std::size_t,
                                              std::size_t, std::size_t, double *) noexcept;
template KORVANE_API void selfjoin_rows<true>(const double *, const double *, const double *,
                                              double *, std::size_t, std::size_t, std::size_t,
                                              std::size_t, std::size_t);
template void selfjoin_rows<false>(const double *, const double *, const double *, double *,
                                   std::size_t, std::size_t, std::size_t, std::size_t,
                                   std::size_t);

}  // namespace stomp
