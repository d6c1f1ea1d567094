#include "joins/nearest_k.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "joins/profile_finish.h"
#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/row_blocks.h"
#include "precision/pair_distance.h"

namespace stomp {
namespace {

using vec = __m256d;
constexpr std::size_t lanes = 4;
// Cache blocking: a band of rows passes over the columns in chunks; the
// chunk's stretch of the column arrays (products, steps, statistics, the
// lists' thresholds) stays in L1/L2 for every row of the band.
constexpr std::size_t band_rows = 64;
constexpr std::size_t chunk_columns = 1024;
// A list's entries before any pair: every pair value beats it.
constexpr double no_score = std::numeric_limits<double>::lowest();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Pair values as scores, larger is better: z-normalized, m times the Pearson
// correlation (istd[r] istd[c] cov); raw, minus the squared distance.
template <bool Normalize>
struct score_rules;

template <>
struct score_rules<true> {
    // The terms of row r in a step down a diagonal and in its scores.
    struct row_terms {
        double df, dg, istd;
    };
    static row_terms row(const prepared_series<true> &s, std::size_t, std::size_t r) {
        return {s.df[r], s.dg[r], s.stats2[r]};
    }
    static vec advance(const row_terms &row, const prepared_series<true> &columns, std::size_t,
                       std::size_t c, vec cov) {
        return _mm256_fmadd_pd(
            _mm256_set1_pd(row.dg), _mm256_loadu_pd(columns.df.data() + c),
            _mm256_fmadd_pd(_mm256_set1_pd(row.df), _mm256_loadu_pd(columns.dg.data() + c), cov));
    }
    static double advance(const row_terms &row, const prepared_series<true> &columns, std::size_t,
                          std::size_t c, double cov) {
        return row.dg * columns.df[c] + (row.df * columns.dg[c] + cov);
    }
    static vec score(const row_terms &row, const prepared_series<true> &columns, std::size_t c,
                     vec cov) {
        return _mm256_mul_pd(
            _mm256_mul_pd(_mm256_set1_pd(row.istd), _mm256_loadu_pd(columns.stats2.data() + c)),
            cov);
    }
    static double score(const row_terms &row, const prepared_series<true> &columns, std::size_t c,
                        double cov) {
        return row.istd * columns.stats2[c] * cov;
    }
    static double centre(const prepared_series<true> &s, std::size_t w) { return s.stats1[w]; }
    // The score of a pair from its directly computed distance.
    static double from_distance(double d, std::size_t m) {
        return static_cast<double>(m) - 0.5 * d * d;
    }
};

template <>
struct score_rules<false> {
    struct row_terms {
        double entering, leaving, sumsq;
    };
    static row_terms row(const prepared_series<false> &s, std::size_t m, std::size_t r) {
        const double *x = s.series.values.data();
        return {r > 0 ? x[r - 1 + m] : 0.0, r > 0 ? x[r - 1] : 0.0, s.stats1[r]};
    }
    static vec advance(const row_terms &row, const prepared_series<false> &columns, std::size_t m,
                       std::size_t c, vec qt) {
        const double *x = columns.series.values.data();
        return _mm256_fnmadd_pd(
            _mm256_set1_pd(row.leaving), _mm256_loadu_pd(x + c - 1),
            _mm256_fmadd_pd(_mm256_set1_pd(row.entering), _mm256_loadu_pd(x + c - 1 + m), qt));
    }
    static double advance(const row_terms &row, const prepared_series<false> &columns,
                          std::size_t m, std::size_t c, double qt) {
        const double *x = columns.series.values.data();
        return qt + row.entering * x[c - 1 + m] - row.leaving * x[c - 1];
    }
    static vec score(const row_terms &row, const prepared_series<false> &columns, std::size_t c,
                     vec qt) {
        const vec sum =
            _mm256_add_pd(_mm256_set1_pd(row.sumsq), _mm256_loadu_pd(columns.stats1.data() + c));
        return _mm256_fmsub_pd(_mm256_set1_pd(2.0), qt, sum);
    }
    static double score(const row_terms &row, const prepared_series<false> &columns, std::size_t c,
                        double qt) {
        return 2.0 * qt - (row.sumsq + columns.stats1[c]);
    }
    static double centre(const prepared_series<false> &, std::size_t) { return 0.0; }
    static double from_distance(double d, std::size_t) { return -d * d; }
};

// A self-join's single nearest neighbour on either side of every window:
// the best score among its partners before it (left) and after it (right),
// and those partners.
struct side_bests {
    std::vector<double> left, right;
    std::vector<std::int64_t> left_partner, right_partner;

    explicit side_bests(std::size_t windows)
        : left(windows, no_score),
          right(windows, no_score),
          left_partner(windows, -1),
          right_partner(windows, -1) {}
};

// One thread's lists: for every window its k best scores, best first, and
// their partners; kth[w] is the k-th best score, the one to beat. A
// self-join's lists also keep the side bests (empty in an AB-join), and for
// every window as a column the score a pair must beat to enter its list or
// its left best, column_bar[w] = min(kth[w], sides.left[w]), so that the
// kernel reads one array for both.
struct neighbour_lists {
    std::size_t k;
    std::vector<double> score;
    std::vector<std::int64_t> partner;
    std::vector<double> kth;
    side_bests sides;
    std::vector<double> column_bar;

    neighbour_lists(std::size_t windows, std::size_t k_, bool with_sides)
        : k(k_),
          score(windows * k_, no_score),
          partner(windows * k_, -1),
          kth(windows, no_score),
          sides(with_sides ? windows : 0),
          column_bar(with_sides ? windows : 0, no_score) {}

    bool with_sides() const { return !column_bar.empty(); }
    void offer_left(std::size_t w, double s, std::int64_t p) {
        if (!(s > sides.left[w])) return;
        sides.left[w] = s;
        sides.left_partner[w] = p;
        column_bar[w] = std::min(kth[w], s);
    }
    void offer_right(std::size_t w, double s, std::int64_t p) {
        if (s > sides.right[w]) sides.right[w] = s, sides.right_partner[w] = p;
    }
    // Pair (w, p) of a self-join to w's list and the bests of its side.
    void offer_pair(std::size_t w, double s, std::int64_t p) {
        offer(w, s, p);
        if (p < static_cast<std::int64_t>(w))
            offer_left(w, s, p);
        else
            offer_right(w, s, p);
    }

    // Enters a pair whose score beats kth[w].
    void enter(std::size_t w, double s, std::int64_t p) {
        double *sc = score.data() + w * k;
        std::int64_t *pa = partner.data() + w * k;
        std::size_t at = k - 1;
        while (at > 0 && s > sc[at - 1]) {
            sc[at] = sc[at - 1];
            pa[at] = pa[at - 1];
            --at;
        }
        sc[at] = s;
        pa[at] = p;
        kth[w] = sc[k - 1];
        if (with_sides()) column_bar[w] = std::min(kth[w], sides.left[w]);
    }
    void offer(std::size_t w, double s, std::int64_t p) {
        if (s > kth[w]) enter(w, s, p);
    }
};

// The running product of row r and column c directly: the centred product
// sum_j (A[r + j] - centre[r]) (B[c + j] - centre[c]) (z-normalized) or the
// plain dot product (raw) of the working copies.
template <bool Normalize>
double direct_product(const prepared_series<Normalize> &rows, std::size_t r,
                      const prepared_series<Normalize> &columns, std::size_t c, std::size_t m) {
    using S = score_rules<Normalize>;
    const double *a = rows.series.values.data() + r, *b = columns.series.values.data() + c;
    const double ca = S::centre(rows, r), cb = S::centre(columns, c);
    double sum = 0.0;
    for (std::size_t j = 0; j < m; ++j) sum += (a[j] - ca) * (b[j] - cb);
    return sum;
}

// Row r against the columns c_begin .. c_end - 1, whose running products sit
// at product[c] (the caller's buffer, shifted so), advanced from the row
// before unless `advance` is false. Every score that beats the row's list or
// the column's enters it; `ToColumn` says whether columns keep lists, which
// they do in a self-join, where the pairs are also the row's right partners
// and the column's left partners (row_lists.sides).
template <bool Normalize, bool ToColumn>
void fold_row(const prepared_series<Normalize> &rows, const prepared_series<Normalize> &columns,
              std::size_t m, std::size_t r, std::size_t c_begin, std::size_t c_end, double *product,
              bool advance, neighbour_lists &row_lists, neighbour_lists *column_lists) {
    using S = score_rules<Normalize>;
    const typename S::row_terms terms = S::row(rows, m, r);
    const auto r_index = static_cast<std::int64_t>(r);
    std::size_t c = c_begin;
    alignas(32) double lane[2 * lanes];
    // The bar a score must clear to enter the row's list or the column's:
    // the lower of the two k-th scores (only the row's without column lists),
    // and of the row's right best and the column's left best with them.
    // The row's part, kept in a register: it changes only when a score enters.
    const auto row_part = [&] {
        if constexpr (ToColumn)
            return std::min(row_lists.kth[r], row_lists.sides.right[r]);
        else
            return row_lists.kth[r];
    };
    vec row_bar = _mm256_set1_pd(row_part());
    const auto bar = [&](std::size_t at) {
        if constexpr (ToColumn)
            return _mm256_min_pd(row_bar, _mm256_loadu_pd(column_lists->column_bar.data() + at));
        else
            return row_bar;
    };
    const auto offer = [&](std::size_t c, double s) {
        row_lists.offer(r, s, static_cast<std::int64_t>(c));
        if constexpr (ToColumn) {
            column_lists->offer(c, s, r_index);
            row_lists.offer_right(r, s, static_cast<std::int64_t>(c));
            column_lists->offer_left(c, s, r_index);
        }
        row_bar = _mm256_set1_pd(row_part());
    };
    const auto offer_lanes = [&](std::size_t at, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) offer(at + i, lane[i]);
    };
    // Two vector steps at a time, with one test of both for a score that
    // clears its bar, which is rare once the lists have filled.
    for (; c + 2 * lanes <= c_end; c += 2 * lanes) {
        vec p0 = _mm256_loadu_pd(product + c), p1 = _mm256_loadu_pd(product + c + lanes);
        if (advance) {
            p0 = S::advance(terms, columns, m, c, p0);
            p1 = S::advance(terms, columns, m, c + lanes, p1);
            _mm256_storeu_pd(product + c, p0);
            _mm256_storeu_pd(product + c + lanes, p1);
        }
        const vec s0 = S::score(terms, columns, c, p0);
        const vec s1 = S::score(terms, columns, c + lanes, p1);
        const vec hit = _mm256_or_pd(_mm256_cmp_pd(s0, bar(c), _CMP_GT_OQ),
                                     _mm256_cmp_pd(s1, bar(c + lanes), _CMP_GT_OQ));
        if (_mm256_movemask_pd(hit) == 0) continue;
        _mm256_store_pd(lane, s0);
        _mm256_store_pd(lane + lanes, s1);
        offer_lanes(c, 2 * lanes);
    }
    for (; c + lanes <= c_end; c += lanes) {
        vec p = _mm256_loadu_pd(product + c);
        if (advance) {
            p = S::advance(terms, columns, m, c, p);
            _mm256_storeu_pd(product + c, p);
        }
        const vec s = S::score(terms, columns, c, p);
        if (_mm256_movemask_pd(_mm256_cmp_pd(s, bar(c), _CMP_GT_OQ)) == 0) continue;
        _mm256_store_pd(lane, s);
        offer_lanes(c, lanes);
    }
    for (; c < c_end; ++c) {
        double p = product[c];
        if (advance) product[c] = p = S::advance(terms, columns, m, c, p);
        offer(c, S::score(terms, columns, c, p));
    }
}

// Merges the lists of every thread into the first.
void merge_lists(std::vector<neighbour_lists> &lists) {
    neighbour_lists &into = lists[0];
    const std::size_t k = into.k, l = into.kth.size();
    for (std::size_t t = 1; t < lists.size(); ++t)
        for (std::size_t w = 0; w < l; ++w)
            for (std::size_t j = 0; j < k; ++j) {
                const double s = lists[t].score[w * k + j];
                if (!(s > into.kth[w])) break;  // the rest of this list is no better
                into.enter(w, s, lists[t].partner[w * k + j]);
            }
    if (!into.with_sides()) return;
    for (std::size_t t = 1; t < lists.size(); ++t) {
        const side_bests &from = lists[t].sides;
        for (std::size_t w = 0; w < l; ++w) {
            into.offer_left(w, from.left[w], from.left_partner[w]);
            into.offer_right(w, from.right[w], from.right_partner[w]);
        }
    }
}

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
            neighbour_lists &own = lists[b];
            // product[d] holds the running product of the diagonal c = r + d;
            // row r passes it as product - r, addressed by column.
            std::vector<double> buffer(l + lanes, 0.0);
            for (std::size_t d = e + 1; d + r0 < l; ++d)
                buffer[d] = direct_product(series, r0, series, r0 + d, m);
            // Bands of rows pass over the columns in chunks that stay in
            // cache; within a chunk the rows go in increasing order, so every
            // product still follows from the row before it.
            for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
                const std::size_t j1 = std::min(r1, j0 + band_rows);
                for (std::size_t cb = j0 + e + 1; cb < l; cb += chunk_columns) {
                    const std::size_t cw = std::min(l, cb + chunk_columns);
                    for (std::size_t r = j0; r < j1; ++r) {
                        const std::size_t first = std::max(cb, r + e + 1);
                        if (first >= cw) break;  // later rows start further right
                        fold_row<Normalize, true>(series, series, m, r, first, cw,
                                                  buffer.data() - r, r > r0, own, &own);
                    }
                }
                std::size_t pairs = 0;
                for (std::size_t r = j0; r < j1; ++r) pairs += l - (r + e + 1);
                if (!hook(pairs)) return;
            }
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
            neighbour_lists &own = lists[b];
            // product[(l_A - 1) + c - r] holds the running product of the
            // diagonal through (r, c); row r passes it shifted by (l_A - 1) - r.
            std::vector<double> buffer(l_A + l_B + lanes, 0.0);
            for (std::size_t c = 0; c < l_B; ++c)
                buffer[(l_A - 1) - r0 + c] = direct_product(A, r0, B, c, m);
            // Bands of rows over chunks of columns, as in the self-join.
            for (std::size_t j0 = r0; j0 < r1; j0 += band_rows) {
                const std::size_t j1 = std::min(r1, j0 + band_rows);
                for (std::size_t cb = 0; cb < l_B; cb += chunk_columns) {
                    const std::size_t cw = std::min(l_B, cb + chunk_columns);
                    for (std::size_t r = j0; r < j1; ++r) {
                        double *product = buffer.data() + (l_A - 1) - r;
                        std::size_t first = cb;
                        if (r > r0 && cb == 0) {
                            // Column 0 starts a new diagonal in every row.
                            product[0] = direct_product(A, r, B, 0, m);
                            fold_row<Normalize, false>(A, B, m, r, 0, 1, product, false, own,
                                                       nullptr);
                            first = 1;
                        }
                        fold_row<Normalize, false>(A, B, m, r, first, cw, product, r > r0, own,
                                                   nullptr);
                    }
                }
                if (!hook((j1 - j0) * l_B)) return;
            }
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
