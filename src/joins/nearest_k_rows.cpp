#include "joins/nearest_k_rows.h"

#include <algorithm>
#include <cstddef>

#include "kernel/vector_width.h"

// This translation unit is compiled once per vector width, as the tile
// kernel's is (tile_kernel.cpp): the build names the width
// (KORVANE_KERNEL_WIDTH, a policy of vector_width.h) and the namespace of its
// instance (KORVANE_KERNEL_ISA). The lists (neighbour_lists.h) are compiled
// once; the pass reads their bars and calls their offers.
#if !defined(KORVANE_KERNEL_WIDTH) || !defined(KORVANE_KERNEL_ISA)
#error "the build defines KORVANE_KERNEL_WIDTH and KORVANE_KERNEL_ISA"
#endif

namespace stomp {
namespace KORVANE_KERNEL_ISA {
namespace {

using W = KORVANE_KERNEL_WIDTH;
using vec = W::vec;
constexpr std::size_t lanes = W::lanes;
// Vector steps per test for a score that clears its bar, which is rare once
// the lists have filled: one branch covers them all.
constexpr std::size_t steps_per_test = 2;
constexpr std::size_t pairs_per_test = steps_per_test * lanes;
// Cache blocking: a band of rows passes over the columns in chunks; the
// chunk's stretch of the column arrays (products, steps, statistics, the
// lists' bars) stays in L1/L2 for every row of the band.
constexpr std::size_t band_rows = 64;
constexpr std::size_t chunk_columns = 1024;

// Consecutive columns of a row, all of which exist.
struct all_lanes {
    vec load(const double *p) const { return W::loadu(p); }
    void store(double *p, vec v) const { W::storeu(p, v); }
};

// The first lanes of a step at the end of a row: the other lanes' values are
// neither read nor written, and their scores are not offered.
struct some_lanes {
    W::mask k;
    vec load(const double *p) const { return W::masked_load(k, p); }
    void store(double *p, vec v) const { W::masked_store(k, p, v); }
};

// Pair values as scores, larger is better: z-normalized, m times the Pearson
// correlation (istd[r] istd[c] cov); raw, minus the squared distance. `row`
// takes the terms of row r, `advance` steps the running products of a vector
// of columns from the row before, `score` turns them into scores.
template <bool Normalize>
struct score_steps;

template <>
struct score_steps<true> {
    struct row_terms {
        vec df, dg, istd;
    };
    static row_terms row(const tile_segment &s, std::size_t, std::size_t r) {
        return {W::broadcast(s.df[r]), W::broadcast(s.dg[r]), W::broadcast(s.stats2[r])};
    }
    template <typename Lanes>
    static vec advance(const row_terms &row, const tile_segment &columns, std::size_t,
                       std::size_t c, vec cov, Lanes step) {
        return W::fmadd(row.dg, step.load(columns.df + c),
                        W::fmadd(row.df, step.load(columns.dg + c), cov));
    }
    template <typename Lanes>
    static vec score(const row_terms &row, const tile_segment &columns, std::size_t c, vec cov,
                     Lanes step) {
        return W::mul(W::mul(row.istd, step.load(columns.stats2 + c)), cov);
    }
};

template <>
struct score_steps<false> {
    struct row_terms {
        vec entering, leaving, sumsq;
    };
    static row_terms row(const tile_segment &s, std::size_t m, std::size_t r) {
        const double *x = s.values;
        return {W::broadcast(r > 0 ? x[r - 1 + m] : 0.0), W::broadcast(r > 0 ? x[r - 1] : 0.0),
                W::broadcast(s.stats1[r])};
    }
    template <typename Lanes>
    static vec advance(const row_terms &row, const tile_segment &columns, std::size_t m,
                       std::size_t c, vec qt, Lanes step) {
        const double *x = columns.values;
        return W::fnmadd(row.leaving, step.load(x + c - 1),
                         W::fmadd(row.entering, step.load(x + c - 1 + m), qt));
    }
    template <typename Lanes>
    static vec score(const row_terms &row, const tile_segment &columns, std::size_t c, vec qt,
                     Lanes step) {
        return W::fmsub(W::broadcast(2.0), qt, W::add(row.sumsq, step.load(columns.stats1 + c)));
    }
};

// Row r against the columns c_begin .. c_end - 1, whose running products sit
// at product[c] (the caller's buffer, shifted so), advanced from the row
// before unless `advance` is false. Every score that beats the bar of the
// row or (self-join) of the column is offered to the lists, in increasing
// column order.
template <bool Normalize, bool SelfJoin>
void fold_row(const tile_segment &rows, const tile_segment &columns, std::size_t m, std::size_t r,
              std::size_t c_begin, std::size_t c_end, double *product, bool advance,
              neighbour_lists &lists) {
    using S = score_steps<Normalize>;
    const typename S::row_terms terms = S::row(rows, m, r);
    // The bar a score must clear to enter the row's list or the column's:
    // the lower of the two k-th scores (only the row's in an AB-join), and
    // in a self-join of the row's right best and the column's left best.
    // The row's part, kept in a register: it changes only when a score enters.
    const auto row_part = [&] {
        if constexpr (SelfJoin)
            return std::min(lists.kth[r], lists.sides.right[r]);
        else
            return lists.kth[r];
    };
    vec row_bar = W::broadcast(row_part());
    const double *column_bar = lists.column_bar.data();
    const auto step = [&](auto lanes_of, std::size_t c, vec &score) {
        vec p = lanes_of.load(product + c);
        if (advance) {
            p = S::advance(terms, columns, m, c, p, lanes_of);
            lanes_of.store(product + c, p);
        }
        score = S::score(terms, columns, c, p, lanes_of);
        if constexpr (SelfJoin)
            return W::greater(score, W::min(row_bar, lanes_of.load(column_bar + c)));
        else
            return W::greater(score, row_bar);
    };
    alignas(W::bytes) double lane[pairs_per_test];
    const auto offer = [&](std::size_t c, std::size_t count) {
        if constexpr (SelfJoin)
            lists.offer_selfjoin_pairs(r, c, lane, count);
        else
            lists.offer_abjoin_pairs(r, c, lane, count);
        row_bar = W::broadcast(row_part());
    };
    std::size_t c = c_begin;
    for (; c + pairs_per_test <= c_end; c += pairs_per_test) {
        vec score[steps_per_test];
        unsigned hit = 0;
        for (std::size_t i = 0; i < steps_per_test; ++i)
            hit |= step(all_lanes{}, c + i * lanes, score[i]);
        if (hit == 0) continue;
        for (std::size_t i = 0; i < steps_per_test; ++i) W::store(lane + i * lanes, score[i]);
        offer(c, pairs_per_test);
    }
    for (; c < c_end; c += lanes) {
        const std::size_t count = std::min(lanes, c_end - c);
        vec score;
        const unsigned hit = step(some_lanes{W::lanes_between(0, count)}, c, score);
        if ((hit & ((1u << count) - 1u)) == 0) continue;
        W::store(lane, score);
        offer(c, count);
    }
}

}  // namespace

template <bool Normalize>
void nearest_k_selfjoin_rows(const tile_segment &series, std::size_t l, std::size_t m,
                             std::size_t e, std::size_t r0, std::size_t r1, double *products,
                             neighbour_lists &lists, band_hook hook) {
    // Bands of rows pass over the columns in chunks that stay in cache;
    // within a chunk the rows go in increasing order, so every product still
    // follows from the row before it. Row r passes the buffer as
    // products - r, addressed by column.
    for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
        const std::size_t j1 = std::min(r1, j0 + band_rows);
        for (std::size_t cb = j0 + e + 1; cb < l; cb += chunk_columns) {
            const std::size_t cw = std::min(l, cb + chunk_columns);
            for (std::size_t r = j0; r < j1; ++r) {
                const std::size_t first = std::max(cb, r + e + 1);
                if (first >= cw) break;  // later rows start further right
                fold_row<Normalize, true>(series, series, m, r, first, cw, products - r, r > r0,
                                          lists);
            }
        }
        std::size_t pairs = 0;
        for (std::size_t r = j0; r < j1; ++r) pairs += l - (r + e + 1);
        if (!hook(pairs)) return;
    }
}

template <bool Normalize>
void nearest_k_abjoin_rows(const tile_segment &rows, std::size_t l_rows,
                           const tile_segment &columns, std::size_t l_columns, std::size_t m,
                           std::size_t r0, std::size_t r1, double *products, neighbour_lists &lists,
                           band_hook hook) {
    // Bands of rows over chunks of columns, as in the self-join.
    for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
        const std::size_t j1 = std::min(r1, j0 + band_rows);
        for (std::size_t cb = 0; cb < l_columns; cb += chunk_columns) {
            const std::size_t cw = std::min(l_columns, cb + chunk_columns);
            for (std::size_t r = j0; r < j1; ++r) {
                double *product = products + (l_rows - 1) - r;
                std::size_t first = cb;
                if (r > r0 && cb == 0) {
                    // Column 0 starts a new diagonal in every row.
                    fold_row<Normalize, false>(rows, columns, m, r, 0, 1, product, false, lists);
                    first = 1;
                }
                fold_row<Normalize, false>(rows, columns, m, r, first, cw, product, r > r0, lists);
            }
        }
        if (!hook((j1 - j0) * l_columns)) return;
    }
}

template void nearest_k_selfjoin_rows<true>(const tile_segment &, std::size_t, std::size_t,
                                            std::size_t, std::size_t, std::size_t, double *,
                                            neighbour_lists &, band_hook);
template void nearest_k_selfjoin_rows<false>(const tile_segment &, std::size_t, std::size_t,
                                             std::size_t, std::size_t, std::size_t, double *,
                                             neighbour_lists &, band_hook);
template void nearest_k_abjoin_rows<true>(const tile_segment &, std::size_t, const tile_segment &,
                                          std::size_t, std::size_t, std::size_t, std::size_t,
                                          double *, neighbour_lists &, band_hook);
template void nearest_k_abjoin_rows<false>(const tile_segment &, std::size_t, const tile_segment &,
                                           std::size_t, std::size_t, std::size_t, std::size_t,
                                           double *, neighbour_lists &, band_hook);

}  // namespace KORVANE_KERNEL_ISA
}  // namespace stomp
