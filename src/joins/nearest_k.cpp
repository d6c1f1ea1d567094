#include "joins/nearest_k.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "joins/nearest_k_rows.h"
#include "joins/neighbour_lists.h"
#include "joins/profile_finish.h"
#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/row_blocks.h"
#include "precision/pair_distance.h"

namespace stomp {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// What the parts compiled once need of the scores (nearest_k_rows.h has
// their steps): a pair's score from its directly computed distance.
// z-normalized, m times the Pearson correlation; raw, minus the squared
// distance.
template <bool Normalize>
struct score_rules;

template <>
struct score_rules<true> {
    static double from_distance(double d, std::size_t m) {
        return static_cast<double>(m) - 0.5 * d * d;
    }
};

template <>
struct score_rules<false> {
    static double from_distance(double d, std::size_t) { return -d * d; }
};

// The pairs of the windows that the main pass leaves out (near-flat windows,
// z-normalized, and windows holding a far value), computed directly from the
// caller's values: window i against every window j of the
// other side (the same series in a self-join, outside the exclusion zone).
// A pair of two such windows of one series is met once.
template <bool Normalize>
void fold_direct_windows(const double *rows_T, const prepared_series<Normalize> &rows,
                         const double *columns_T, const prepared_series<Normalize> &columns,
                         std::size_t m, bool self_join, std::size_t threads,
                         neighbour_lists &into) {
    {
        // Left out of the main pass: near-flat windows (to frames of their
        // own) and windows holding a value far from the rest.
        const auto direct = [](window_use use) {
            return use == window_use::local_frame || use == window_use::far;
        };
        std::vector<std::size_t> direct_rows, direct_columns;
        for (std::size_t i = 0; i < rows.windows(); ++i)
            if (direct(rows.use[i])) direct_rows.push_back(i);
        for (std::size_t j = 0; j < columns.windows(); ++j)
            if (direct(columns.use[j])) direct_columns.push_back(j);
        if (direct_rows.empty() && direct_columns.empty()) return;
        const window_shapes shapes_rows = shapes_of(rows_T, rows.windows() + m - 1, m);
        const window_shapes shapes_columns =
            self_join ? window_shapes{} : shapes_of(columns_T, columns.windows() + m - 1, m);
        const window_shapes &sc = self_join ? shapes_rows : shapes_columns;
        const std::size_t e = self_join ? exclusion_zone(m) : 0;
        const auto usable = [](const prepared_series<Normalize> &s, std::size_t w) {
            return s.use[w] != window_use::excluded;
        };
        const auto pair_score = [&](std::size_t i, std::size_t j) {
            return score_rules<Normalize>::from_distance(
                pair_distance<Normalize>(rows_T + i, columns_T + j, m, shapes_rows, i, sc, j), m);
        };
        // Rows left to frames against every usable column; in an AB-join also
        // columns left to frames against the rows the main pass compared.
        std::vector<neighbour_lists> lists(threads,
                                           neighbour_lists(rows.windows(), into.k, self_join));
#pragma omp parallel for schedule(dynamic) num_threads(static_cast<int>(threads))
        for (std::size_t q = 0; q < direct_rows.size() + (self_join ? 0 : direct_columns.size());
             ++q) {
            neighbour_lists &own = lists[static_cast<std::size_t>(omp_get_thread_num())];
            if (q < direct_rows.size()) {
                const std::size_t i = direct_rows[q];
                for (std::size_t j = 0; j < columns.windows(); ++j) {
                    if (!usable(columns, j)) continue;
                    if (self_join && (j + e >= i && j <= i + e)) continue;
                    // Two windows left to frames in a self-join: the lower one's.
                    if (self_join && direct(columns.use[j]) && j < i) continue;
                    const double s = pair_score(i, j);
                    if (self_join) {
                        own.offer_pair(i, s, static_cast<std::int64_t>(j));
                        own.offer_pair(j, s, static_cast<std::int64_t>(i));
                    } else {
                        own.offer(i, s, static_cast<std::int64_t>(j));
                    }
                }
            } else {
                const std::size_t j = direct_columns[q - direct_rows.size()];
                for (std::size_t i = 0; i < rows.windows(); ++i) {
                    if (rows.use[i] != window_use::compared) continue;
                    own.offer(i, pair_score(i, j), static_cast<std::int64_t>(j));
                }
            }
        }
        lists.insert(lists.begin(), std::move(into));
        merge_lists(lists);
        into = std::move(lists[0]);
    }
}

// The profile from the merged lists: every pair's distance recomputed from
// the caller's values, nearest first; the single-neighbour rules for windows
// with a non-finite value, excluded ones and (self-join) partnerless ones.
template <bool Normalize>
void finish(const neighbour_lists &lists, const double *rows_T,
            const prepared_series<Normalize> &rows, const double *columns_T, std::size_t n_columns,
            std::size_t m, bool self_join, nearest_k_profile &out) {
    const std::size_t l = rows.windows(), k = lists.k;
    out.k = k;
    out.distance.assign(l * k, infinity);
    out.index.assign(l * k, -1);
    const window_shapes shapes_rows = Normalize ? shapes_of(rows_T, l + m - 1, m) : window_shapes{};
    const window_shapes shapes_columns =
        Normalize && !self_join ? shapes_of(columns_T, n_columns, m) : window_shapes{};
    const window_shapes &sc = self_join ? shapes_rows : shapes_columns;
    const std::size_t e = exclusion_zone(m);
    std::vector<std::pair<double, std::int64_t>> found(k);
#pragma omp parallel for schedule(static) firstprivate(found)
    for (std::size_t i = 0; i < l; ++i) {
        if (rows.has_nonfinite(i)) continue;
        if (self_join && i <= e && i + e >= l - 1) {
            // No window outside the exclusion zone at all.
            if constexpr (Normalize) out.distance[i * k] = std::sqrt(2.0 * static_cast<double>(m));
            continue;
        }
        if (rows.excluded(i)) continue;
        std::size_t count = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::int64_t p = lists.partner[i * k + j];
            if (p < 0) break;
            const auto c = static_cast<std::size_t>(p);
            found[count++] = {
                pair_distance<Normalize>(rows_T + i, columns_T + c, m, shapes_rows, i, sc, c), p};
        }
        std::stable_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (std::size_t j = 0; j < count; ++j) {
            out.distance[i * k + j] = found[j].first;
            out.index[i * k + j] = found[j].second;
        }
    }
}

// The main pass of a block of rows (nearest_k_rows.h) on the instruction set
// chosen at import.
template <bool Normalize>
void fold_selfjoin_rows(const tile_segment &series, std::size_t l, std::size_t m, std::size_t e,
                        std::size_t r0, std::size_t r1, double *products, neighbour_lists &lists,
                        band_hook hook) {
    if (current_kernel_isa() == kernel_isa::avx512)
        avx512::nearest_k_selfjoin_rows<Normalize>(series, l, m, e, r0, r1, products, lists, hook);
    else
        avx2::nearest_k_selfjoin_rows<Normalize>(series, l, m, e, r0, r1, products, lists, hook);
}

template <bool Normalize>
void fold_abjoin_rows(const tile_segment &rows, std::size_t l_rows, const tile_segment &columns,
                      std::size_t l_columns, std::size_t m, std::size_t r0, std::size_t r1,
                      double *products, neighbour_lists &lists, band_hook hook) {
    if (current_kernel_isa() == kernel_isa::avx512)
        avx512::nearest_k_abjoin_rows<Normalize>(rows, l_rows, columns, l_columns, m, r0, r1,
                                                 products, lists, hook);
    else
        avx2::nearest_k_abjoin_rows<Normalize>(rows, l_rows, columns, l_columns, m, r0, r1,
                                               products, lists, hook);
}

}  // namespace

template <bool Normalize>
void nearest_k_selfjoin(const double *T, std::size_t n, std::size_t m, std::size_t k,
                        const flat_rule &flat, join_progress *progress, nearest_k_profile &out) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_centre(T, n), series, flat);
    const std::size_t l = series.windows(), e = exclusion_zone(m);
    const std::size_t W = row_count(l, e);
    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<neighbour_lists> lists(t, neighbour_lists(l, k, true));
    if (progress != nullptr) progress->start(W * (W + 1) / 2);
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t b = 0; b < t; ++b) {
        errors.run(b, [&] {
            const std::size_t r0 = row_block_start(W, t, b), r1 = row_block_start(W, t, b + 1);
            if (r0 >= r1) return;
            // products[d] holds the running product of the diagonal c = r + d.
            std::vector<double> products(l, 0.0);
            for (std::size_t d = e + 1; d + r0 < l; ++d)
                products[d] = direct_window_product(series, r0, series, r0 + d, m);
            fold_selfjoin_rows<Normalize>(series.segment(), l, m, e, r0, r1, products.data(),
                                          lists[b], hook);
        });
    }
    errors.rethrow_first();
    if (progress != nullptr) progress->finish();
    merge_lists(lists);
    fold_direct_windows<Normalize>(T, series, T, series, m, true, t, lists[0]);
    finish<Normalize>(lists[0], T, series, T, n, m, true, out);
    // The side bests in the single-neighbour joins' convention: raw, the
    // squared distance (which turns no_score into its sentinel).
    const auto bests = [](std::vector<double> &&score, std::vector<std::int64_t> &&partner) {
        if constexpr (!Normalize)
            for (double &s : score) s = -s;
        return partial_bests{std::move(score), std::move(partner)};
    };
    side_bests &sides = lists[0].sides;
    indexed_profile nearest;
    finish_indexed_selfjoin(bests(std::move(sides.left), std::move(sides.left_partner)),
                            bests(std::move(sides.right), std::move(sides.right_partner)), series,
                            T, 0, m, nearest, out.left, out.right);
}

template <bool Normalize>
void nearest_k_abjoin(const double *T1, std::size_t n_A, const double *T2, std::size_t n_B,
                      std::size_t m, std::size_t k, const flat_rule &flat_A,
                      const flat_rule &flat_B, join_progress *progress, nearest_k_profile &out) {
    const join_centres centres = ab_join_centres<Normalize>(T1, n_A, T2, n_B);
    prepared_series<Normalize> A, B;
    prepare_series(T1, n_A, m, centres.A, A, flat_A);
    prepare_series(T2, n_B, m, centres.B, B, flat_B);
    share_rounding_residuals(T1, A, T2, B);
    const std::size_t l_A = A.windows(), l_B = B.windows();
    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    std::vector<neighbour_lists> lists(t, neighbour_lists(l_A, k, false));
    if (progress != nullptr) progress->start(l_A * l_B);
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};
    region_errors errors(t);

#pragma omp parallel for schedule(static)
    for (std::size_t b = 0; b < t; ++b) {
        errors.run(b, [&] {
            const std::size_t r0 = l_A * b / t, r1 = l_A * (b + 1) / t;
            if (r0 >= r1) return;
            // products[(l_A - 1) + c - r] holds the running product of the
            // diagonal through (r, c): those of row r0, and of the diagonals
            // that start in column 0 of the block's later rows.
            std::vector<double> products(l_A + l_B, 0.0);
            for (std::size_t c = 0; c < l_B; ++c)
                products[(l_A - 1) - r0 + c] = direct_window_product(A, r0, B, c, m);
            for (std::size_t r = r0 + 1; r < r1; ++r)
                products[(l_A - 1) - r] = direct_window_product(A, r, B, 0, m);
            fold_abjoin_rows<Normalize>(A.segment(), l_A, B.segment(), l_B, m, r0, r1,
                                        products.data(), lists[b], hook);
        });
    }
    errors.rethrow_first();
    if (progress != nullptr) progress->finish();
    // Rows are split between the threads: each window's list is in one.
    for (std::size_t b = 1; b < t; ++b) {
        const auto r0 = static_cast<std::ptrdiff_t>(l_A * b / t * k);
        const auto r1 = static_cast<std::ptrdiff_t>(l_A * (b + 1) / t * k);
        std::copy(lists[b].score.begin() + r0, lists[b].score.begin() + r1,
                  lists[0].score.begin() + r0);
        std::copy(lists[b].partner.begin() + r0, lists[b].partner.begin() + r1,
                  lists[0].partner.begin() + r0);
    }
    for (std::size_t w = 0; w < l_A; ++w) lists[0].kth[w] = lists[0].score[w * k + k - 1];
    fold_direct_windows<Normalize>(T1, A, T2, B, m, false, t, lists[0]);
    finish<Normalize>(lists[0], T1, A, T2, n_B, m, false, out);
}

template void nearest_k_selfjoin<true>(const double *, std::size_t, std::size_t, std::size_t,
                                       const flat_rule &, join_progress *, nearest_k_profile &);
template void nearest_k_selfjoin<false>(const double *, std::size_t, std::size_t, std::size_t,
                                        const flat_rule &, join_progress *, nearest_k_profile &);
template void nearest_k_abjoin<true>(const double *, std::size_t, const double *, std::size_t,
                                     std::size_t, std::size_t, const flat_rule &, const flat_rule &,
                                     join_progress *, nearest_k_profile &);
template void nearest_k_abjoin<false>(const double *, std::size_t, const double *, std::size_t,
                                      std::size_t, std::size_t, const flat_rule &,
                                      const flat_rule &, join_progress *, nearest_k_profile &);

}  // namespace stomp
