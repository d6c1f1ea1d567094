#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "stomp/abjoin.h"
#include "stomp/simd_vector.h"

// Row kernels of the AB-join. Rows are windows of T2, columns windows of T1.
// The dot products of a row with every column follow from those of the row
// before along the diagonals (STOMP); the first row of a call and column 0 of
// every later row are computed directly. Every column loop runs four doubles
// per step with AVX2 + FMA; the last, partial step of a loop uses masked loads
// and stores, so there is a single code path for every column.
namespace stomp {
namespace {

constexpr std::size_t lanes = 4;

// A band of rows sweeps the columns chunk by chunk. A chunk of 512 columns
// touches about 5 * 512 doubles (dot products, the two T1 runs, mean_A and
// the best row parts): 20 KiB, which stays in a 32-48 KiB L1 while the rows
// of the band pass over it, instead of streaming every array from L3 once
// per row.
// A multiple of four, so that chunks start on 32-byte boundaries.
constexpr std::size_t columns_per_chunk = 512;
constexpr std::size_t rows_per_band = 32;
// The diagonal-indexed dot products drift down one slot per row; they move
// back up (one pass over l_A doubles) at most once per this many rows.
constexpr std::size_t rows_between_moves = 1024;

// Unmasked access for the full steps of a column loop.
struct full_step {
    __m256d load(const double *p) const { return _mm256_loadu_pd(p); }
    void store(double *p, __m256d v) const { _mm256_storeu_pd(p, v); }
};

// Access to the first `count` (< 4) lanes only: masked lanes are neither read
// nor written, so the step never touches memory past the end of an array.
struct partial_step {
    __m256i mask;
    explicit partial_step(std::size_t count)
        : mask(_mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)),
                                  _mm256_setr_epi64x(0, 1, 2, 3))) {}
    __m256d load(const double *p) const { return _mm256_maskload_pd(p, mask); }
    void store(double *p, __m256d v) const { _mm256_maskstore_pd(p, mask, v); }
};

// Runs step(j, access) for j = begin, begin + 4, ... < end, the last step
// masked when the count is not a multiple of four.
template <typename Step>
inline void for_each_column_step(std::size_t begin, std::size_t end, Step &&step) {
    std::size_t j = begin;
    for (; j + lanes <= end; j += lanes) step(j, full_step{});
    if (j < end) step(j, partial_step(end - j));
}

// Pair value of the z-normalized join: the scaled correlation
// c = inv_std_A[j] * (inv_std_B[i] * (q - (m * mean_B[i]) * mean_A[j])),
// m times the Pearson correlation; larger is nearer. Multiplying by the
// positive inv_std_A[j] preserves order also after rounding, so the best c
// of a column over a call's rows is inv_std_A[j] times its best row part:
// the pair loop keeps best row parts and the column factor is applied once.
struct correlation_policy {
    static constexpr double worst = -std::numeric_limits<double>::infinity();
    struct row_constants {
        __m256d m_mean_B;
        __m256d inv_std_B;
    };
    static row_constants row(const double *mean_B, const double *inv_std_B, double m,
                             std::size_t i) {
        return {_mm256_set1_pd(m * mean_B[i]), _mm256_set1_pd(inv_std_B[i])};
    }
    template <typename Access>
    static __m256d row_part(const row_constants &r, __m256d q, const double *mean_A,
                            std::size_t j, Access access) {
        return _mm256_mul_pd(r.inv_std_B,
                             _mm256_fnmadd_pd(r.m_mean_B, access.load(mean_A + j), q));
    }
    template <typename Access>
    static __m256d pair_value(__m256d row_part, const double *, const double *inv_std_A,
                              std::size_t j, Access access) {
        return _mm256_mul_pd(access.load(inv_std_A + j), row_part);
    }
    // MAXPD returns its second operand (the stored value) when the two are
    // equal or when either is NaN: a strict test that never lets NaN in.
    static __m256d keep_better(__m256d candidate, __m256d stored) {
        return _mm256_max_pd(candidate, stored);
    }
};

// Pair value of the raw join: the squared Euclidean distance
// d = sq_A[j] + (sq_B[i] - 2 q); smaller is nearer. Adding sq_A[j] preserves
// order after rounding as well, so it is added once per call.
struct squared_distance_policy {
    static constexpr double worst = std::numeric_limits<double>::infinity();
    struct row_constants {
        __m256d sq_B;
    };
    static row_constants row(const double *sq_B, const double *, double, std::size_t i) {
        return {_mm256_set1_pd(sq_B[i])};
    }
    template <typename Access>
    static __m256d row_part(const row_constants &r, __m256d q, const double *, std::size_t,
                            Access) {
        return _mm256_fnmadd_pd(_mm256_set1_pd(2.0), q, r.sq_B);
    }
    template <typename Access>
    static __m256d pair_value(__m256d row_part, const double *sq_A, const double *,
                              std::size_t j, Access access) {
        return _mm256_add_pd(access.load(sq_A + j), row_part);
    }
    // MINPD, like MAXPD, keeps its second operand on equality and on NaN.
    static __m256d keep_better(__m256d candidate, __m256d stored) {
        return _mm256_min_pd(candidate, stored);
    }
};

// Dot product of two runs of m values, summed in four interleaved partial
// sums (one per lane) that are added at the end.
inline double direct_dot(const double *a, const double *b, std::size_t m) {
    __m256d acc = _mm256_setzero_pd();
    for_each_column_step(0, m, [&](std::size_t k, auto access) {
        acc = _mm256_fmadd_pd(access.load(a + k), access.load(b + k), acc);
    });
    alignas(32) double sums[lanes];
    _mm256_store_pd(sums, acc);
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

}  // namespace

template <bool Normalize>
void abjoin_rows(const double *T1, const double *T2, const double *mean_A,
                 const double *inv_std_A, const double *mean_B, const double *inv_std_B,
                 double *P, std::size_t n_A, std::size_t m, std::size_t row_begin,
                 std::size_t row_end) {
    using policy = std::conditional_t<Normalize, correlation_policy, squared_distance_policy>;
    if (row_begin >= row_end) return;

    const std::size_t l_A = n_A - m + 1;
    const double m_d = static_cast<double>(m);
    const std::size_t band_rows = std::min(rows_per_band, l_A);
    const std::size_t headroom = std::min(rows_between_moves, l_A);

    // One allocation: the best row part of every column over this call's
    // rows, then the dot products. These live in one array indexed by
    // diagonal: QT(i, j) sits in slot base_i + j and base_{i+1} = base_i - 1,
    // so QT(i + 1, j + 1), which follows from QT(i, j), replaces it in the same
    // slot. The first row starts at base `headroom`; when a band of rows would
    // run below slot 0, the live l_A slots move back up.
    simd_vector scratch(2 * l_A + headroom, 0.0);
    double *const best = scratch.data();
    double *const q = best + l_A;
    std::fill(best, best + l_A, policy::worst);
    std::size_t base = headroom;

    // Keeps the better of the row parts of columns j .. j+3 of one row.
    const auto fold = [&](const typename policy::row_constants &row, std::size_t j,
                          __m256d qt, auto access) {
        const __m256d part = policy::row_part(row, qt, mean_A, j, access);
        access.store(best + j, policy::keep_better(part, access.load(best + j)));
    };

    // First row: k outer, columns inner, so each pass streams through T1 and
    // the dot-product row once with T2[row_begin + k] fixed.
    {
        double *const row_q = q + base;
        for (std::size_t k = 0; k < m; ++k) {
            const __m256d t2 = _mm256_set1_pd(T2[row_begin + k]);
            for_each_column_step(0, l_A, [&](std::size_t j, auto access) {
                access.store(row_q + j, _mm256_fmadd_pd(access.load(T1 + j + k), t2,
                                                        access.load(row_q + j)));
            });
        }
        const auto row = policy::row(mean_B, inv_std_B, m_d, row_begin);
        for_each_column_step(0, l_A, [&](std::size_t j, auto access) {
            fold(row, j, access.load(row_q + j), access);
        });
    }

    // Later rows go in bands; each band sweeps the columns in chunks that stay
    // in L1 while every row of the band passes over them. Within a chunk the
    // rows run in order, so slot base_i + j always holds QT(i - 1, j - 1)
    // when row i reaches column j.
    for (std::size_t band_begin = row_begin + 1; band_begin < row_end;
         band_begin += band_rows) {
        const std::size_t rows = std::min(band_rows, row_end - band_begin);
        if (base < rows) {
            std::memmove(q + headroom, q + base, l_A * sizeof(double));
            base = headroom;
        }

        // Column 0 has no predecessor on its diagonal: computed directly.
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = band_begin + r;
            double *const row_q = q + base - 1 - r;
            row_q[0] = direct_dot(T1, T2 + i, m);
            fold(policy::row(mean_B, inv_std_B, m_d, i), 0, _mm256_set1_pd(row_q[0]),
                 partial_step(1));
        }

        // Chunks start at multiples of four, so that the column arrays are
        // read and written on 32-byte boundaries; column 0 is done above.
        for (std::size_t c0 = 0; c0 < l_A; c0 += columns_per_chunk) {
            const std::size_t c1 = std::min(c0 + columns_per_chunk, l_A);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t i = band_begin + r;
                double *const row_q = q + base - 1 - r;
                const auto row = policy::row(mean_B, inv_std_B, m_d, i);
                // The value entering both windows is added first, then the one
                // that leaves them is subtracted.
                const __m256d entering = _mm256_set1_pd(T2[i - 1 + m]);
                const __m256d leaving = _mm256_set1_pd(T2[i - 1]);
                for_each_column_step(std::max<std::size_t>(c0, 1), c1, [&](std::size_t j,
                                                                         auto access) {
                    __m256d qt = _mm256_fmadd_pd(entering, access.load(T1 + j - 1 + m),
                                                 access.load(row_q + j));
                    qt = _mm256_fnmadd_pd(leaving, access.load(T1 + j - 1), qt);
                    access.store(row_q + j, qt);
                    fold(row, j, qt, access);
                });
            }
        }
        base -= rows;
    }

    // The column parts, once per column, and the strict test against P.
    for_each_column_step(0, l_A, [&](std::size_t j, auto access) {
        const __m256d candidate =
            policy::pair_value(access.load(best + j), mean_A, inv_std_A, j, access);
        access.store(P + j, policy::keep_better(candidate, access.load(P + j)));
    });
}

template KORVANE_API void abjoin_rows<true>(const double *, const double *, const double *,
                                            const double *, const double *, const double *,
                                            double *, std::size_t, std::size_t, std::size_t,
                                            std::size_t);
template void abjoin_rows<false>(const double *, const double *, const double *,
                                 const double *, const double *, const double *, double *,
                                 std::size_t, std::size_t, std::size_t, std::size_t);

}  // namespace stomp
