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
// correlation (istd[r] istd[c] cov); raw, minus the squared distance. Made
// for one row: the row's terms, broadcast, and the column arrays it reads,
// held here so that they stay in registers across the row's stores.
// `advance` steps the running products of a vector of columns from the row
// before, `score` turns them into scores.
template <bool Normalize>
struct score_steps;

template <>
struct score_steps<true> {
    vec df, dg, istd;
    const double *column_df, *column_dg, *column_istd;

    score_steps(const tile_segment &rows, const tile_segment &columns, std::size_t, std::size_t r)
        : df(W::broadcast(rows.df[r])),
          dg(W::broadcast(rows.dg[r])),
          istd(W::broadcast(rows.stats2[r])),
          column_df(columns.df),
          column_dg(columns.dg),
          column_istd(columns.stats2) {}
    template <typename Lanes>
    vec advance(std::size_t c, vec cov, Lanes step) const {
        return W::fmadd(dg, step.load(column_df + c), W::fmadd(df, step.load(column_dg + c), cov));
    }
    template <typename Lanes>
    vec score(std::size_t c, vec cov, Lanes step) const {
        return W::mul(W::mul(istd, step.load(column_istd + c)), cov);
    }
};

template <>
struct score_steps<false> {
    vec entering, leaving, sumsq;
    std::size_t m;
    const double *column_values, *column_sumsq;

    score_steps(const tile_segment &rows, const tile_segment &columns, std::size_t m_,
                std::size_t r)
        : entering(W::broadcast(r > 0 ? rows.values[r - 1 + m_] : 0.0)),
          leaving(W::broadcast(r > 0 ? rows.values[r - 1] : 0.0)),
          sumsq(W::broadcast(rows.stats1[r])),
          m(m_),
          column_values(columns.values),
          column_sumsq(columns.stats1) {}
    // Columns c >= 1: the value entering their windows is added first, then
    // the one leaving them is subtracted.
    template <typename Lanes>
    vec advance(std::size_t c, vec qt, Lanes step) const {
        return W::fnmadd(leaving, step.load(column_values + (c - 1)),
                         W::fmadd(entering, step.load(column_values + (c - 1 + m)), qt));
    }
    template <typename Lanes>
    vec score(std::size_t c, vec qt, Lanes step) const {
        return W::fmsub(W::broadcast(2.0), qt, W::add(sumsq, step.load(column_sumsq + c)));
    }
};

// Row r against the columns c_begin .. c_end - 1, whose running products sit
// at product[c] (the caller's buffer, shifted so), advanced from the row
// before unless `advance` is false. Every score that beats the bar of the
// row or (self-join) of the column is offered to the lists, in increasing
// column order. Only the scores that clear their bars when tested are: one
// that does not cannot enter later in the row either, as bars only rise and
// an offer changes the bars of its own row and column only.
template <bool Normalize, bool SelfJoin>
void fold_row(const tile_segment &rows, const tile_segment &columns, std::size_t m, std::size_t r,
              std::size_t c_begin, std::size_t c_end, double *product, bool advance,
              neighbour_lists &lists) {
    const score_steps<Normalize> steps(rows, columns, m, r);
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
    // One vector step: the lanes whose scores clear their bars.
    const auto step = [&](auto lanes_of, std::size_t c, vec &score) {
        vec p = lanes_of.load(product + c);
        if (advance) {
            p = steps.advance(c, p, lanes_of);
            lanes_of.store(product + c, p);
        }
        score = steps.score(c, p, lanes_of);
        if constexpr (SelfJoin)
            return W::greater(score, W::min(row_bar, lanes_of.load(column_bar + c)));
        else
            return W::greater(score, row_bar);
    };
    alignas(W::bytes) double lane[pairs_per_test];
    const auto offer = [&](std::size_t c, unsigned hits) {
        if constexpr (SelfJoin)
            lists.offer_selfjoin_pairs(r, c, lane, hits);
        else
            lists.offer_abjoin_pairs(r, c, lane, hits);
        row_bar = W::broadcast(row_part());
    };
    std::size_t c = c_begin;
    for (; c + pairs_per_test <= c_end; c += pairs_per_test) {
        vec score[steps_per_test];
        unsigned hits = 0;
        for (std::size_t i = 0; i < steps_per_test; ++i)
            hits |= step(all_lanes{}, c + i * lanes, score[i]) << (i * lanes);
        if (hits == 0) continue;
        for (std::size_t i = 0; i < steps_per_test; ++i) W::store(lane + i * lanes, score[i]);
        offer(c, hits);
    }
    for (; c < c_end; c += lanes) {
        const std::size_t count = std::min(lanes, c_end - c);
        vec score;
        // Lanes past the row's end hold no pair.
        const unsigned hits =
            step(some_lanes{W::lanes_between(0, count)}, c, score) & ((1u << count) - 1u);
        if (hits == 0) continue;
        W::store(lane, score);
        offer(c, hits);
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
