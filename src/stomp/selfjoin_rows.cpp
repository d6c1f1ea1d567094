#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "stomp/selfjoin.h"
#include "stomp/selfjoin_kernel.h"

// The self-join row kernel (STOMP). Row j of the triangle pairs window j with
// the columns c = j + e + 1 .. l - 1. The dot products are kept in one buffer
// indexed by the diagonal d = c - j: the recurrence
//   QT(j, c) = QT(j - 1, c - 1) + T[j - 1 + m] T[c - 1 + m] - T[j - 1] T[c - 1]
// stays on its diagonal, so every row updates the buffer in place. The first
// row of a call is computed directly; every later row derives its dot products
// from the row before. Four columns go through each vector step.

namespace stomp {
namespace {

using vec = __m256d;
constexpr std::size_t lanes = 4;

// Four consecutive columns, all of which exist.
struct all_lanes {
    vec load(const double *p) const { return _mm256_loadu_pd(p); }
    void store(double *p, vec v) const { _mm256_storeu_pd(p, v); }
    vec only_valid(vec v) const { return v; }
};

// The last 1 to 3 columns of a row: the lanes past the end are neither read
// nor written, and their pair values are made NaN, which never wins.
struct leading_lanes {
    explicit leading_lanes(std::size_t count)
        : mask(_mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)),
                                  _mm256_setr_epi64x(0, 1, 2, 3))) {}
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
    double *qt;  // dot products, indexed by diagonal
    std::size_t l, m, e;
};

// z-normalized: R = (istd[j] istd[c]) (QT - (m mean[j]) mean[c]), m times the
// Pearson correlation; larger is better. An excluded window carries a NaN
// istd, so all its pair values are NaN.
struct correlation_policy {
    struct row_terms {
        vec istd, m_mean;
    };
    static row_terms row(const kernel_args &a, std::size_t j) {
        return {_mm256_set1_pd(a.stats2[j]),
                _mm256_set1_pd(static_cast<double>(a.m) * a.stats1[j])};
    }
    template <class Lanes>
    static vec pair_value(const Lanes &lanes, const row_terms &row, const kernel_args &a,
                          std::size_t c, vec qt) {
        const vec centred = _mm256_fnmadd_pd(row.m_mean, lanes.load(a.stats1 + c), qt);
        return _mm256_mul_pd(_mm256_mul_pd(row.istd, lanes.load(a.stats2 + c)), centred);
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
    struct row_terms {
        vec sumsq;
    };
    static row_terms row(const kernel_args &a, std::size_t j) {
        return {_mm256_set1_pd(a.stats1[j])};
    }
    template <class Lanes>
    static vec pair_value(const Lanes &lanes, const row_terms &row, const kernel_args &a,
                          std::size_t c, vec qt) {
        return _mm256_fnmadd_pd(_mm256_set1_pd(2.0), qt,
                                _mm256_add_pd(row.sumsq, lanes.load(a.stats1 + c)));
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
    _mm256_store_pd(lane, best);
    double result = lane[0];
    for (std::size_t i = 1; i < lanes; ++i) result = Policy::better(lane[i], result);
    return result;
}

// QT(j, c) for the columns of row j, directly: the products T[j + k] T[c + k]
// are added to zero in increasing k, with k outside and the columns inside so
// that every pass streams through consecutive memory.
template <class Lanes>
void add_product(const Lanes &lanes, const kernel_args &a, vec t_jk, std::size_t j,
                 std::size_t k, std::size_t d) {
    lanes.store(a.qt + d, _mm256_fmadd_pd(t_jk, lanes.load(a.T + j + k + d), lanes.load(a.qt + d)));
}

void direct_dot_products(const kernel_args &a, std::size_t j) {
    const std::size_t d_begin = a.e + 1, d_end = a.l - j;
    std::fill(a.qt + d_begin, a.qt + d_end, 0.0);
    for (std::size_t k = 0; k < a.m; ++k) {
        const vec t_jk = _mm256_set1_pd(a.T[j + k]);
        std::size_t d = d_begin;
        for (; d + lanes <= d_end; d += lanes) add_product(all_lanes{}, a, t_jk, j, k, d);
        if (d < d_end) add_product(leading_lanes(d_end - d), a, t_jk, j, k, d);
    }
}

// One vector step of row j at columns c .. c + 3: advance the dot products
// along their diagonals (unless they were just computed directly), then fold
// the pair values into the column entries and the row's running best.
template <class Policy, bool Advance, class Lanes>
void fold_step(const Lanes &lanes, const kernel_args &a, const typename Policy::row_terms &row,
               vec entering, vec leaving, std::size_t j, std::size_t c, vec &best) {
    double *qt_c = a.qt + (c - j);
    vec qt = lanes.load(qt_c);
    if constexpr (Advance) {
        qt = _mm256_fmadd_pd(entering, lanes.load(a.T + c - 1 + a.m), qt);
        qt = _mm256_fnmadd_pd(leaving, lanes.load(a.T + c - 1), qt);
        lanes.store(qt_c, qt);
    }
    const vec v = lanes.only_valid(Policy::pair_value(lanes, row, a, c, qt));
    lanes.store(a.P + c, Policy::better(v, lanes.load(a.P + c)));
    best = Policy::better(v, best);
}

template <class Policy, bool Advance>
void fold_row(const kernel_args &a, std::size_t j) {
    const std::size_t c0 = j + a.e + 1;
    double best = a.P[j];
    if (c0 < a.l) {
        const typename Policy::row_terms row = Policy::row(a, j);
        vec entering = _mm256_setzero_pd(), leaving = _mm256_setzero_pd();
        if constexpr (Advance) {
            entering = _mm256_set1_pd(a.T[j - 1 + a.m]);
            leaving = _mm256_set1_pd(a.T[j - 1]);
        }
        vec row_best = _mm256_set1_pd(best);
        std::size_t c = c0;
        for (; c + lanes <= a.l; c += lanes)
            fold_step<Policy, Advance>(all_lanes{}, a, row, entering, leaving, j, c, row_best);
        if (c < a.l)
            fold_step<Policy, Advance>(leading_lanes(a.l - c), a, row, entering, leaving, j, c,
                                       row_best);
        best = reduce_lanes<Policy>(row_best);
    }
    a.P[j] = best;
}

}  // namespace

template <bool Normalize>
void selfjoin_rows_in_scratch(const double *T, const double *stats1, const double *stats2,
                              double *P, std::size_t n, std::size_t m, std::size_t e,
                              std::size_t r0, std::size_t r1, double *scratch) noexcept {
    if (r0 >= r1) return;
    using Policy = policy_for<Normalize>;
    const kernel_args a{T, stats1, stats2, P, scratch, n - m + 1, m, e};
    if (r0 + e + 1 < a.l) direct_dot_products(a, r0);
    fold_row<Policy, false>(a, r0);
    for (std::size_t j = r0 + 1; j < r1; ++j) fold_row<Policy, true>(a, j);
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
