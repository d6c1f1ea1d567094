#include "multi/multi_profile.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <utility>

#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/row_blocks.h"
#include "multi/multi_tile.h"
#include "precision/pair_distance.h"
#include "precision/prepared_series.h"

// The triangle's rows are cut into one block per thread; each block is one
// multi tile with bests of its own. Windows that some channel leaves to a
// frame of its own (z-normalized, too flat for the recurrence in the channel's
// frame) see +inf for that channel in the main pass; their pairs are then
// compared again with every channel's distance computed directly, on the
// same threads into the same bests. The winners' distances are recomputed
// directly from their pairs, as the one-dimensional joins report theirs.
namespace stomp {
namespace {

// The channels in summing order: the included ones first, as listed, then
// the others in increasing number.
std::vector<std::size_t> channel_permutation(std::size_t d,
                                             const std::vector<std::size_t> &include) {
    std::vector<std::size_t> order(include);
    for (std::size_t t = 0; t < d; ++t)
        if (std::find(include.begin(), include.end(), t) == include.end()) order.push_back(t);
    return order;
}

// The prepared channels of a join, in summing order.
template <bool Normalize>
struct prepared_channels {
    std::vector<const double *> T;  // the caller's values
    std::vector<prepared_series<Normalize>> series;
    std::vector<window_shapes> shapes;
    std::vector<std::size_t> number;  // the caller's channel number
    std::size_t m;

    prepared_channels(const double *const *values, std::size_t d, std::size_t n, std::size_t m_,
                      const std::vector<std::size_t> &include)
        : series(d), shapes(d), number(channel_permutation(d, include)), m(m_) {
        for (std::size_t t = 0; t < d; ++t) {
            T.push_back(values[number[t]]);
            prepare_series(T[t], n, m, self_join_centre(T[t], n), series[t]);
            if constexpr (Normalize) shapes[t] = shapes_of(T[t], n, m);
        }
    }

    // Channel t's distance of windows i and j, directly from the caller's
    // values; +inf when either window takes part in no pair.
    double distance(std::size_t t, std::size_t i, std::size_t j) const {
        if (series[t].excluded(i) || series[t].excluded(j)) return HUGE_VAL;
        return pair_distance<Normalize>(T[t] + i, T[t] + j, m, shapes[t], i, shapes[t], j);
    }
};

// Sorts a pair's channel distances into summing order, carrying `channels`
// along when given.
void sort_channels(double *distances, std::size_t *channels, const channel_order &order) {
    const auto sort_group = [&](std::size_t begin, std::size_t end) {
        std::vector<std::size_t> at(end - begin);
        std::iota(at.begin(), at.end(), begin);
        std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) {
            return order.discords ? distances[a] > distances[b] : distances[a] < distances[b];
        });
        std::vector<double> sorted;
        std::vector<std::size_t> sorted_channels;
        for (std::size_t a : at) {
            sorted.push_back(distances[a]);
            if (channels != nullptr) sorted_channels.push_back(channels[a]);
        }
        std::copy(sorted.begin(), sorted.end(), distances + begin);
        if (channels != nullptr)
            std::copy(sorted_channels.begin(), sorted_channels.end(), channels + begin);
    };
    sort_group(0, order.included);
    sort_group(order.included, order.channels);
}

// Bests of one thread's block: the rows' (right partners) and the columns'.
struct block_bests {
    std::vector<double> row_value, column_value;
    std::vector<std::int64_t> row_index, column_index;

    explicit block_bests(std::size_t size)
        : row_value(size, multi_sentinel),
          column_value(size, multi_sentinel),
          row_index(size, -1),
          column_index(size, -1) {}

    multi_bests view(std::size_t l) {
        return {l, row_value.data(), row_index.data(), column_value.data(), column_index.data()};
    }
};

// Compares every pair of window w with a window outside its exclusion zone,
// all channel distances computed directly, into w's row bests and the
// partners' column bests.
template <bool Normalize>
void fold_direct_row(const prepared_channels<Normalize> &channels, const channel_order &order,
                     std::size_t w, std::size_t l, std::size_t e, block_bests &bests) {
    const std::size_t d = order.channels;
    std::vector<double> distances(d);
    for (std::size_t j = 0; j < l; ++j) {
        if ((j > w ? j - w : w - j) <= e) continue;
        for (std::size_t t = 0; t < d; ++t) distances[t] = channels.distance(t, w, j);
        sort_channels(distances.data(), nullptr, order);
        double sum = 0.0;
        for (std::size_t k = 0; k < d; ++k) {
            sum += distances[k];
            if (sum < bests.row_value[k * l + w]) {
                bests.row_value[k * l + w] = sum;
                bests.row_index[k * l + w] = static_cast<std::int64_t>(j);
            }
            if (sum < bests.column_value[k * l + j]) {
                bests.column_value[k * l + j] = sum;
                bests.column_index[k * l + j] = static_cast<std::int64_t>(w);
            }
        }
    }
}

// Everything the parts of one join share.
template <bool Normalize>
struct multi_join {
    prepared_channels<Normalize> channels;
    channel_order order;
    std::vector<std::pair<unsigned char, unsigned char>> network;
    std::vector<tile_segment> sides;
    std::size_t l, e, W;
    // Windows that some channel leaves out of the main pass: to a frame of
    // their own, or for holding a value far from the rest.
    std::vector<std::size_t> direct_rows;

    multi_join(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
               const std::vector<std::size_t> &include, bool discords)
        : channels(T, d, n, m, include),
          order{d, include.size(), discords},
          network(order_network(order)),
          l(n - m + 1),
          e(exclusion_zone(m)),
          W(row_count(l, e)) {
        for (const auto &series : channels.series) sides.push_back(series.segment());
        for (std::size_t w = 0; w < l; ++w)
            for (const auto &series : channels.series)
                if (series.use[w] == window_use::local_frame || series.use[w] == window_use::far) {
                    direct_rows.push_back(w);
                    break;
                }
    }

    // Part k of `parts`: the rows of its block of the triangle, and the
    // direct rows of its share of the windows.
    tile_shape block_shape(std::size_t k, std::size_t parts) const {
        tile_shape s;
        s.m = channels.m;
        s.r0 = row_block_start(W, parts, k);
        s.r1 = row_block_start(W, parts, k + 1);
        s.c0 = s.r0 + e + 1;
        s.c1 = l;
        s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
        return s;
    }
    bool owns_direct_row(std::size_t w, std::size_t k, std::size_t parts) const {
        return w * parts / l == k;
    }

    std::size_t pairs(std::size_t parts) const {
        std::size_t total = direct_rows.size() * l;
        for (std::size_t k = 0; k < parts; ++k) total += tile_pairs(block_shape(k, parts), true);
        return total;
    }

    // Returns false if the hook stopped it.
    bool fold_part(std::size_t k, std::size_t parts, block_bests &bests, band_hook hook) const {
        const tile_shape s = block_shape(k, parts);
        std::vector<double> scratch(multi_scratch_size(s, order.channels));
        if (!fold_multi_tile<Normalize>(sides.data(), order, network.data(), network.size(),
                                        bests.view(l), s, scratch.data(), hook))
            return false;
        for (const std::size_t w : direct_rows) {
            if (!owns_direct_row(w, k, parts)) continue;
            fold_direct_row(channels, order, w, l, e, bests);
            if (!hook(l)) return false;
        }
        return true;
    }

    // Each window's best of both sides of `block`, kept where better than
    // the one in `out` (a tie keeps `out`'s).
    void merge(const block_bests &block, std::vector<double> &best, multi_profile &out) const {
        for (std::size_t x = 0; x < best.size(); ++x) {
            if (block.row_value[x] < best[x]) {
                best[x] = block.row_value[x];
                out.index[x] = block.row_index[x];
            }
            if (block.column_value[x] < best[x]) {
                best[x] = block.column_value[x];
                out.index[x] = block.column_index[x];
            }
        }
    }

    // The reported distances, from the pairs found.
    void finish(multi_profile &out) const {
        const std::size_t d = order.channels;
        out.distance.assign(d * l, HUGE_VAL);
        std::vector<double> distances(d);
#pragma omp parallel for schedule(static) firstprivate(distances)
        for (std::size_t i = 0; i < l; ++i) {
            std::int64_t pair = -1;
            for (std::size_t k = 0; k < d; ++k) {
                const std::int64_t j = out.index[k * l + i];
                if (j < 0) continue;
                if (j != pair) {
                    for (std::size_t t = 0; t < d; ++t)
                        distances[t] = channels.distance(t, i, static_cast<std::size_t>(j));
                    sort_channels(distances.data(), nullptr, order);
                    pair = j;
                }
                double sum = 0.0;
                for (std::size_t t = 0; t <= k; ++t) sum += distances[t];
                out.distance[k * l + i] = sum / static_cast<double>(k + 1);
            }
        }
    }
};

}  // namespace

template <bool Normalize>
void multi_selfjoin(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                    const std::vector<std::size_t> &include, bool discords, join_progress *progress,
                    multi_profile &out) {
    const multi_join<Normalize> join(T, d, n, m, include, discords);
    const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
    if (progress != nullptr) progress->start(join.pairs(threads));
    std::vector<block_bests> blocks(threads, block_bests(d * join.l));
    region_errors errors(threads);
#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < threads; ++k) {
        errors.run(k, [&] {
            join.fold_part(k, threads, blocks[k],
                           progress != nullptr ? progress->hook() : band_hook{});
        });
    }
    errors.rethrow_first();
    if (progress != nullptr) progress->finish();

    std::vector<double> best(d * join.l, multi_sentinel);
    out.index.assign(d * join.l, -1);
    for (const block_bests &block : blocks) join.merge(block, best, out);
    join.finish(out);
}

template <bool Normalize>
void multi_selfjoin_part(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                         const std::vector<std::size_t> &include, bool discords, std::size_t block,
                         std::size_t blocks, multi_profile &bests) {
    const multi_join<Normalize> join(T, d, n, m, include, discords);
    block_bests part(d * join.l);
    join.fold_part(block, blocks, part, band_hook{});
    bests.distance.assign(d * join.l, multi_sentinel);
    bests.index.assign(d * join.l, -1);
    join.merge(part, bests.distance, bests);
}

template <bool Normalize>
void finish_multi_profile(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                          const std::vector<std::size_t> &include, bool discords,
                          multi_profile &out) {
    const multi_join<Normalize> join(T, d, n, m, include, discords);
    join.finish(out);
}

template <bool Normalize>
void multi_pair_order(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                      std::size_t i, std::size_t j, const std::vector<std::size_t> &include,
                      bool discords, std::vector<double> &distances,
                      std::vector<std::size_t> &channels) {
    const prepared_channels<Normalize> prepared(T, d, n, m, include);
    distances.resize(d);
    channels = prepared.number;
    for (std::size_t t = 0; t < d; ++t) distances[t] = prepared.distance(t, i, j);
    sort_channels(distances.data(), channels.data(), channel_order{d, include.size(), discords});
}

template void multi_selfjoin<true>(const double *const *, std::size_t, std::size_t, std::size_t,
                                   const std::vector<std::size_t> &, bool, join_progress *,
                                   multi_profile &);
template void multi_selfjoin<false>(const double *const *, std::size_t, std::size_t, std::size_t,
                                    const std::vector<std::size_t> &, bool, join_progress *,
                                    multi_profile &);
template void multi_selfjoin_part<true>(const double *const *, std::size_t, std::size_t,
                                        std::size_t, const std::vector<std::size_t> &, bool,
                                        std::size_t, std::size_t, multi_profile &);
template void multi_selfjoin_part<false>(const double *const *, std::size_t, std::size_t,
                                         std::size_t, const std::vector<std::size_t> &, bool,
                                         std::size_t, std::size_t, multi_profile &);
template void finish_multi_profile<true>(const double *const *, std::size_t, std::size_t,
                                         std::size_t, const std::vector<std::size_t> &, bool,
                                         multi_profile &);
template void finish_multi_profile<false>(const double *const *, std::size_t, std::size_t,
                                          std::size_t, const std::vector<std::size_t> &, bool,
                                          multi_profile &);
template void multi_pair_order<true>(const double *const *, std::size_t, std::size_t, std::size_t,
                                     std::size_t, std::size_t, const std::vector<std::size_t> &,
                                     bool, std::vector<double> &, std::vector<std::size_t> &);
template void multi_pair_order<false>(const double *const *, std::size_t, std::size_t, std::size_t,
                                      std::size_t, std::size_t, const std::vector<std::size_t> &,
                                      bool, std::vector<double> &, std::vector<std::size_t> &);

}  // namespace stomp
