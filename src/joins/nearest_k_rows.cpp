#include "joins/nearest_k_rows.h"

#include <algorithm>
#include <cstddef>

#include "kernel/kernel_instance.h"

// This translation unit is compiled once per vector width
// (kernel_instance.h). The lists (neighbour_lists.h) are compiled once; the
// pass reads their bars and calls their offers.

namespace stomp {
namespace KORVANE_KERNEL_ISA {
namespace {

// Vector steps per test for a score that clears its bar, which is rare once
// the lists have filled: one branch covers them all. On AVX-512, a test per
// 16 pairs made the pass 1.1x faster than one per 8 (n = 2^16, k = 5); on
// AVX2, 8 and 4 pairs took the same time.
constexpr std::size_t steps_per_test = 2;
constexpr std::size_t pairs_per_test = steps_per_test * lanes;
// Cache blocking: a band of rows passes over the columns in chunks; the
// chunk's stretch of the column arrays (products, steps, statistics, the
// lists' bars) stays in L1/L2 for every row of the band.
constexpr std::size_t band_rows = 64;
constexpr std::size_t chunk_columns = 1024;
// Rows per sweep (fold_rows): a step reads the columns' values once for all
// of them, and they hand their running products down in registers. At
// n = 2^16, k = 5, one thread, against one row at a time: 2 rows 1.16x,
// 4 rows 1.19x on AVX-512 (6 no more); 1.06x for both on AVX2.
constexpr std::size_t rows_per_sweep = 4;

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
// correlation (istd[r] istd[c] cov); raw, minus the squared distance. Holds
// the arrays of both sides, so that they stay in registers across the stores
// of the running products. `row` broadcasts a row's terms; `step_at` reads
// what a step down the diagonals needs of a vector of columns and
// `weight_at` the columns' term in their scores; `advance` steps the running
// products from the row before, `score` turns them into scores.
template <bool Normalize>
struct score_steps;

template <>
struct score_steps<true> {
    struct row_terms {
        vec df, dg, istd;
    };
    struct step_columns {
        vec df, dg;
    };
    const double *row_df, *row_dg, *row_istd;
    const double *column_df, *column_dg, *column_istd;

    score_steps(const tile_segment &rows, const tile_segment &columns, std::size_t)
        : row_df(rows.df),
          row_dg(rows.dg),
          row_istd(rows.stats2),
          column_df(columns.df),
          column_dg(columns.dg),
          column_istd(columns.stats2) {}
    row_terms row(std::size_t r) const {
        return {W::broadcast(row_df[r]), W::broadcast(row_dg[r]), W::broadcast(row_istd[r])};
    }
    template <typename Lanes>
    step_columns step_at(std::size_t c, Lanes step) const {
        return {step.load(column_df + c), step.load(column_dg + c)};
    }
    template <typename Lanes>
    vec weight_at(std::size_t c, Lanes step) const {
        return step.load(column_istd + c);
    }
    static vec advance(const row_terms &row, const step_columns &columns, vec cov) {
        return W::fmadd(row.dg, columns.df, W::fmadd(row.df, columns.dg, cov));
    }
    static vec score(const row_terms &row, vec istd, vec cov) {
        return W::mul(W::mul(row.istd, istd), cov);
    }
};

template <>
struct score_steps<false> {
    struct row_terms {
        vec entering, leaving, sumsq;
    };
    // The values entering and leaving the column windows in a step.
    struct step_columns {
        vec entering, leaving;
    };
    std::size_t m;
    const double *row_values, *row_sumsq;
    const double *column_values, *column_sumsq;

    score_steps(const tile_segment &rows, const tile_segment &columns, std::size_t m_)
        : m(m_),
          row_values(rows.values),
          row_sumsq(rows.stats1),
          column_values(columns.values),
          column_sumsq(columns.stats1) {}
    row_terms row(std::size_t r) const {
        return {W::broadcast(r > 0 ? row_values[r - 1 + m] : 0.0),
                W::broadcast(r > 0 ? row_values[r - 1] : 0.0), W::broadcast(row_sumsq[r])};
    }
    // Columns c >= 1.
    template <typename Lanes>
    step_columns step_at(std::size_t c, Lanes step) const {
        return {step.load(column_values + (c - 1 + m)), step.load(column_values + (c - 1))};
    }
    template <typename Lanes>
    vec weight_at(std::size_t c, Lanes step) const {
        return step.load(column_sumsq + c);
    }
    // The value entering both windows is added first, then the one leaving
    // them is subtracted.
    static vec advance(const row_terms &row, const step_columns &columns, vec qt) {
        return W::fnmadd(row.leaving, columns.leaving,
                         W::fmadd(row.entering, columns.entering, qt));
    }
    static vec score(const row_terms &row, vec sumsq, vec qt) {
        return W::fmsub(W::broadcast(2.0), qt, W::add(row.sumsq, sumsq));
    }
};

// The bar a score of row r must clear to enter the row's list or the
// column's: the lower of the two k-th scores (only the row's in an AB-join),
// and in a self-join of the row's right best and the column's left best.
// The row's part is kept in a register: it changes only when a score enters.
// Only the scores that clear their bars when tested are offered: one that
// does not cannot enter later in the row either, as bars only rise and an
// offer changes the bars of its own row and column only.
template <bool SelfJoin>
struct row_bar {
    neighbour_lists *lists = nullptr;
    std::size_t r = 0;
    vec part = W::zero();

    row_bar() = default;
    row_bar(neighbour_lists &lists_, std::size_t r_)
        : lists(&lists_), r(r_), part(W::broadcast(row_part())) {}
    double row_part() const {
        if constexpr (SelfJoin)
            return std::min(lists->kth[r], lists->sides.right[r]);
        else
            return lists->kth[r];
    }
    // The lanes whose scores clear their bars, given the columns' bars
    // (read in a self-join only).
    unsigned hits(vec score, vec column_bar) const {
        if constexpr (SelfJoin)
            return W::greater(score, W::min(part, column_bar));
        else
            return W::greater(score, part);
    }
    // The pairs (r, c + i) of the bits i of `hits`, in increasing column order.
    void offer(std::size_t c, const double *scores, unsigned hits) {
        if constexpr (SelfJoin)
            lists->offer_selfjoin_pairs(r, c, scores, hits);
        else
            lists->offer_abjoin_pairs(r, c, scores, hits);
        part = W::broadcast(row_part());
    }
};

// The columns' bars of a step, in a self-join.
template <bool SelfJoin, typename Lanes>
vec column_bars_at(const neighbour_lists &lists, std::size_t c, Lanes step) {
    if constexpr (SelfJoin)
        return step.load(lists.column_bar.data() + c);
    else
        return W::zero();
}

// The lanes 0 .. count - 1 as bits.
inline unsigned first_lanes(std::size_t count) { return (1u << count) - 1u; }

// Row r against the columns c_begin .. c_end - 1, whose running products sit
// at product[c] (the caller's buffer, shifted so), advanced from the row
// before unless `advance` is false. Every score that clears its bar is
// offered to the lists, in increasing column order.
template <bool Normalize, bool SelfJoin>
void fold_row(const score_steps<Normalize> &steps, std::size_t r, std::size_t c_begin,
              std::size_t c_end, double *product, bool advance, neighbour_lists &lists) {
    using S = score_steps<Normalize>;
    const typename S::row_terms row = steps.row(r);
    row_bar<SelfJoin> bar(lists, r);
    // One vector step: the lanes whose scores clear their bars.
    const auto step = [&](auto lanes_of, std::size_t c, vec &score) {
        vec p = lanes_of.load(product + c);
        if (advance) {
            p = S::advance(row, steps.step_at(c, lanes_of), p);
            lanes_of.store(product + c, p);
        }
        score = S::score(row, steps.weight_at(c, lanes_of), p);
        return bar.hits(score, column_bars_at<SelfJoin>(lists, c, lanes_of));
    };
    alignas(W::bytes) double lane[pairs_per_test];
    std::size_t c = c_begin;
    for (; c + pairs_per_test <= c_end; c += pairs_per_test) {
        vec score[steps_per_test];
        unsigned hits = 0;
        for (std::size_t i = 0; i < steps_per_test; ++i)
            hits |= step(all_lanes{}, c + i * lanes, score[i]) << (i * lanes);
        if (hits == 0) continue;
        for (std::size_t i = 0; i < steps_per_test; ++i) W::store(lane + i * lanes, score[i]);
        bar.offer(c, lane, hits);
    }
    for (; c < c_end; c += lanes) {
        const std::size_t count = std::min(lanes, c_end - c);
        vec score;
        // Lanes past the row's end hold no pair.
        const unsigned hits =
            step(some_lanes{W::lanes_between(0, count)}, c, score) & first_lanes(count);
        if (hits == 0) continue;
        W::store(lane, score);
        bar.offer(c, lane, hits);
    }
}

// Rows r .. r + Rows - 1, all advanced from the row before, against the
// columns c_begin .. c_end - 1 at once: a step reads the columns' values
// once for all the rows, and each row below the first takes the new running
// products of the row above from the registers, one lane further along
// their diagonals, instead of from the buffer. Row r + i passes the buffer
// as product - i (product as in fold_row for row r), where column
// c_begin - 1 already holds its running product. The buffer ends as after
// the rows one by one: the last row's products, and the others' in the last
// column. Each row's scores are offered in increasing column order, the
// rows of a test from the first to the last.
template <bool Normalize, bool SelfJoin, std::size_t Rows>
void fold_rows(const score_steps<Normalize> &steps, std::size_t r, std::size_t c_begin,
               std::size_t c_end, double *product, neighbour_lists &lists) {
    using S = score_steps<Normalize>;
    typename S::row_terms row[Rows];
    row_bar<SelfJoin> bar[Rows];
    // Each row's running products of the step before; the last lane is the
    // column before the step's first.
    vec before[Rows];
    for (std::size_t i = 0; i < Rows; ++i) {
        row[i] = steps.row(r + i);
        bar[i] = row_bar<SelfJoin>(lists, r + i);
        before[i] = W::broadcast((product - i)[c_begin - 1]);
    }
    double *const last_row_product = product - (Rows - 1);
    const auto step = [&](auto lanes_of, std::size_t c, vec *score, unsigned *hits,
                          std::size_t shift) {
        const typename S::step_columns columns = steps.step_at(c, lanes_of);
        const vec weight = steps.weight_at(c, lanes_of);
        const vec column_bars = column_bars_at<SelfJoin>(lists, c, lanes_of);
        vec from = lanes_of.load(product + c);
        for (std::size_t i = 0; i < Rows; ++i) {
            const vec p = S::advance(row[i], columns, from);
            if (i + 1 < Rows) from = W::shift_in(before[i], p);
            before[i] = p;
            score[i] = S::score(row[i], weight, p);
            hits[i] |= bar[i].hits(score[i], column_bars) << shift;
        }
        lanes_of.store(last_row_product + c, before[Rows - 1]);
    };
    alignas(W::bytes) double lane[pairs_per_test];
    std::size_t c = c_begin;
    for (; c + pairs_per_test <= c_end; c += pairs_per_test) {
        vec score[steps_per_test][Rows];
        unsigned hits[Rows] = {};
        for (std::size_t j = 0; j < steps_per_test; ++j)
            step(all_lanes{}, c + j * lanes, score[j], hits, j * lanes);
        for (std::size_t i = 0; i < Rows; ++i) {
            if (hits[i] == 0) continue;
            for (std::size_t j = 0; j < steps_per_test; ++j)
                W::store(lane + j * lanes, score[j][i]);
            bar[i].offer(c, lane, hits[i]);
        }
    }
    for (; c < c_end; c += lanes) {
        const std::size_t count = std::min(lanes, c_end - c);
        vec score[Rows];
        unsigned hits[Rows] = {};
        step(some_lanes{W::lanes_between(0, count)}, c, score, hits, 0);
        for (std::size_t i = 0; i < Rows; ++i) {
            // Lanes past the row's end hold no pair.
            if ((hits[i] &= first_lanes(count)) == 0) continue;
            W::store(lane, score[i]);
            bar[i].offer(c, lane, hits[i]);
        }
    }
    // The other rows' products in the last column: the diagonals that the
    // rows below continue in the next chunk.
    alignas(W::bytes) double last[lanes];
    for (std::size_t i = 0; i + 1 < Rows; ++i) {
        W::store(last, before[i]);
        (product - i)[c_end - 1] = last[(c_end - 1 - c_begin) % lanes];
    }
}

}  // namespace

template <bool Normalize>
void nearest_k_selfjoin_rows(const tile_segment &series, std::size_t l, std::size_t m,
                             std::size_t e, std::size_t r0, std::size_t r1, double *products,
                             neighbour_lists &lists, band_hook hook) {
    const score_steps<Normalize> steps(series, series, m);
    // Bands of rows pass over the columns in chunks that stay in cache;
    // within a chunk the rows go in increasing order, rows_per_sweep at a
    // time but for the block's first (whose products are direct), so every
    // product still follows from the row before it. Row r passes the buffer as
    // products - r, addressed by column.
    for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
        const std::size_t j1 = std::min(r1, j0 + band_rows);
        for (std::size_t cb = j0 + e + 1; cb < l; cb += chunk_columns) {
            const std::size_t cw = std::min(l, cb + chunk_columns);
            for (std::size_t r = j0; r < j1;) {
                const std::size_t first = std::max(cb, r + e + 1);
                if (first >= cw) break;  // later rows start further right
                // Where the exclusion zone, not the chunk, bounds them, each
                // row starts a column after the one above: the rows above take
                // the columns before the last row's first alone.
                const std::size_t together = std::max(cb, r + rows_per_sweep + e);
                if (r == r0 || r + rows_per_sweep > j1 || together >= cw) {
                    fold_row<Normalize, true>(steps, r, first, cw, products - r, r > r0, lists);
                    ++r;
                    continue;
                }
                for (std::size_t i = 0; i + 1 < rows_per_sweep; ++i) {
                    const std::size_t from = std::max(cb, r + i + e + 1);
                    if (from < together)
                        fold_row<Normalize, true>(steps, r + i, from, together, products - (r + i),
                                                  true, lists);
                }
                fold_rows<Normalize, true, rows_per_sweep>(steps, r, together, cw, products - r,
                                                           lists);
                r += rows_per_sweep;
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
    const score_steps<Normalize> steps(rows, columns, m);
    // Bands of rows over chunks of columns, rows_per_sweep at a time, as in
    // the self-join.
    for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
        const std::size_t j1 = std::min(r1, j0 + band_rows);
        for (std::size_t cb = 0; cb < l_columns; cb += chunk_columns) {
            const std::size_t cw = std::min(l_columns, cb + chunk_columns);
            for (std::size_t r = j0; r < j1;) {
                double *product = products + (l_rows - 1) - r;
                const std::size_t sweep = r > r0 && r + rows_per_sweep <= j1 ? rows_per_sweep : 1;
                std::size_t first = cb;
                if (r > r0 && cb == 0) {
                    // Column 0 starts a new diagonal in every row.
                    for (std::size_t i = 0; i < sweep; ++i)
                        fold_row<Normalize, false>(steps, r + i, 0, 1, product - i, false, lists);
                    first = 1;
                }
                if (first < cw) {
                    if (sweep == rows_per_sweep)
                        fold_rows<Normalize, false, rows_per_sweep>(steps, r, first, cw, product,
                                                                    lists);
                    else
                        fold_row<Normalize, false>(steps, r, first, cw, product, r > r0, lists);
                }
                r += sweep;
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
