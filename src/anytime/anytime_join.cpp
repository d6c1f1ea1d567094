#include "anytime/anytime_join.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "anytime/window_sketch.h"
#include "kernel/profile_rules.h"
#include "precision/local_frames.h"

namespace stomp {
namespace {

template <bool Normalize>
constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

// Side of the grid's tiles: large enough that the directly computed dot
// products of a tile's first row and first column (2 m per row) cost little
// next to its pairs, and small enough that every block of rows holds many
// tiles (at least 64 while the side is above 512), so that a small fraction
// still compares each window with a few stretches of the other windows. On
// long series the side is 2048: its direct products are 0.1 m per pair, and a
// tile still takes only milliseconds, which keeps a deadline close.
std::size_t grid_tile_size(std::size_t m, std::size_t windows) {
    const std::size_t side = (4 * m + 63) / 64 * 64;
    return std::max(side, std::clamp<std::size_t>(windows / 64, 512, 2048));
}

// Seeding: one window in `stride` is sketched; every candidate pair is then
// compared at each of the `stride` alignments around it.
std::size_t seeding_stride(std::size_t m) {
    return std::max<std::size_t>(exclusion_zone(m) / 6, 1);
}
// Propagation: a walk this far either way along the diagonal of every
// window's best pair.
std::size_t propagation_reach(std::size_t m) { return std::max<std::size_t>(m / 4, 4); }
// Of the pairs an advance adds, this share goes to propagation rounds (at most
// propagation_rounds, each walking the best pairs that changed since the
// last), the rest to grid tiles. The seeding pass ends with a round of its
// own, which does most of the work: on random walks of 2^18 values (m = 100,
// fraction 0.05) it brings the share of windows within 1 % of their exact
// distance from 0.15 to over 0.6; a round after the grid tiles adds 0.01.
constexpr double propagation_share = 0.1;
constexpr std::size_t propagation_rounds = 1;
// The sketches and their search, chosen on random walks with planted pairs
// (bench_anytime.py --targets, m = 100, fraction 0.05): the two nearest
// sketches of each (rather than one) and 16 dimensions (rather than 8) raise
// the share of windows within 1 % of exact at 2^18 values from 0.36 to 0.63.
// More sketches need more trees to find their neighbours, and can afford them,
// as a tree costs O(s log s) for s sketches against the join's O(l^2): one
// tree per 2^15 sketches, at least two and at most eight. At 2^18 values two
// trees take a sixteenth of the run (four: 0.74 within 1 %, an eighth); at
// 2^20 values, eight trees bring the share from 0.50 (two trees, a planted
// pair missed in 2 of 6 series) to 0.70 for 0.4 % of the exact join's time.
constexpr std::size_t sketch_dims = 16;
constexpr sketch_search seeding_search{0, 16, 2, 0};
constexpr std::size_t sketches_per_tree = std::size_t{1} << 15;
constexpr std::size_t fewest_trees = 2, most_trees = 8;

// A uniform integer in [0, bound) from the raw output of the engine.
std::uint64_t below(std::mt19937_64 &engine, std::uint64_t bound) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(engine()) * bound) >> 64);
}

}  // namespace

template <bool Normalize>
anytime_join<Normalize>::anytime_join(const double *T, std::size_t n, const double *other,
                                      std::size_t n_other, std::size_t m, std::uint64_t seed)
    : m_(m),
      e_(other == nullptr ? exclusion_zone(m) : 0),
      self_join_(other == nullptr),
      seed_(seed) {
    // An AB-join sizes its tiles by its shorter series.
    const std::size_t side =
        grid_tile_size(m, (other == nullptr ? n : std::min(n, n_other)) - m + 1);
    if (self_join_) {
        prepare_series(T, n, m, self_join_centre(T, n), A_);
        // Rows 0 .. W - 1 against columns e + 1 .. l - 1, c >= r + e + 1.
        row_windows_ = column_windows_ = row_count(A_.windows(), e_);
        column_start_ = e_ + 1;
        total_pairs_ = static_cast<std::uint64_t>(row_windows_) * (row_windows_ + 1) / 2;
        tile_rows_ = tile_columns_ = side;
    } else {
        const join_centres c = ab_join_centres<Normalize>(T, n, other, n_other);
        prepare_series(T, n, m, c.A, A_);
        prepare_series(other, n_other, m, c.B, B_);
        share_rounding_residuals(T, A_, other, B_);
        row_windows_ = A_.windows();
        column_windows_ = B_.windows();
        column_start_ = 0;
        total_pairs_ = static_cast<std::uint64_t>(row_windows_) * column_windows_;
        // A short series gives the tiles its whole length and the other side
        // as much as keeps them about side x side.
        tile_rows_ = std::min(side, row_windows_);
        tile_columns_ = std::min(column_windows_, std::max(side, side * side / tile_rows_));
        tile_rows_ = std::min(row_windows_, std::max(tile_rows_, side * side / tile_columns_));
    }

    const auto blocks = [](std::size_t windows, std::size_t side) {
        return side == 0 ? 0 : (windows + side - 1) / side;
    };
    const std::size_t blocks_I = blocks(row_windows_, tile_rows_);
    const std::size_t blocks_J = blocks(column_windows_, tile_columns_);
    for (std::size_t I = 0; I < blocks_I; ++I)
        for (std::size_t J = self_join_ ? I : 0; J < blocks_J; ++J)
            order_.push_back({static_cast<std::uint32_t>(I), static_cast<std::uint32_t>(J)});
    std::mt19937_64 engine(seed ^ 0x9e3779b97f4a7c15ULL);
    for (std::size_t i = order_.size(); i > 1; --i)
        std::swap(order_[i - 1], order_[below(engine, i)]);
    done_.assign(order_.size(), 0);
    tiles_left_ = order_.size();
    values_A_.assign(T, T + n);
    if (!self_join_) values_B_.assign(other, other + n_other);
    frames_folded_ = !Normalize || (A_.local_runs.empty() && (self_join_ || B_.local_runs.empty()));

    const std::size_t slots = static_cast<std::size_t>(omp_get_max_threads());
    const std::size_t l = A_.windows();
    const partial_bests none{std::vector<double>(l, sentinel<Normalize>),
                             std::vector<std::int64_t>(l, -1)};
    row_bests_.assign(slots, none);
    if (self_join_) column_bests_.assign(slots, none);
}

template <bool Normalize>
tile_shape anytime_join<Normalize>::grid_tile(tile_id t) const {
    tile_shape s;
    s.m = m_;
    s.r0 = t.I * tile_rows_;
    s.r1 = std::min(row_windows_, s.r0 + tile_rows_);
    s.c0 = column_start_ + t.J * tile_columns_;
    s.c1 = std::min(column_start_ + column_windows_, s.c0 + tile_columns_);
    if (self_join_) s.band_shift = static_cast<std::ptrdiff_t>(e_ + 1);
    return s;
}

template <bool Normalize>
std::uint64_t anytime_join<Normalize>::fold_tiles(const std::vector<tile_shape> &tiles,
                                                  std::optional<clock::time_point> deadline,
                                                  join_progress *progress,
                                                  std::vector<unsigned char> &finished) {
    finished.assign(tiles.size(), 0);
    const std::size_t slots = row_bests_.size();
    std::size_t scratch_size = 0;
    for (const tile_shape &s : tiles) scratch_size = std::max(scratch_size, tile_scratch_size(s));
    std::vector<std::vector<double>> scratch(slots, std::vector<double>(scratch_size));
    std::vector<std::uint64_t> pairs(slots, 0);
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};
    const tile_segment rows = A_.segment(), columns = self_join_ ? A_.segment() : B_.segment();

    // Tile i goes to thread i mod threads: the same tiles meet the same bests
    // on every run with as many threads.
#pragma omp parallel num_threads(static_cast<int>(slots))
    {
        const auto slot = static_cast<std::size_t>(omp_get_thread_num());
        const auto threads = static_cast<std::size_t>(omp_get_num_threads());
        partial_bests &row_bests = row_bests_[slot];
        for (std::size_t i = slot; i < tiles.size(); i += threads) {
            if (deadline && clock::now() >= *deadline) break;
            const tile_shape &s = tiles[i];
            bool whole;
            if (self_join_) {
                partial_bests &column_bests = column_bests_[slot];
                whole = fold_tile<Normalize, tile_bests_kept::rows_and_columns, true, true>(
                    rows, columns,
                    {row_bests.value.data(), row_bests.index.data(), column_bests.value.data(),
                     column_bests.index.data()},
                    s, scratch[slot].data(), hook);
            } else {
                whole = fold_tile<Normalize, tile_bests_kept::rows, true, false>(
                    rows, columns, {row_bests.value.data(), row_bests.index.data()}, s,
                    scratch[slot].data(), hook);
            }
            if (!whole) break;  // stopped
            finished[i] = 1;
            pairs[slot] += tile_pairs(s, self_join_);
        }
    }
    std::uint64_t total = 0;
    for (std::uint64_t p : pairs) total += p;
    return total;
}

template <bool Normalize>
void anytime_join<Normalize>::seed_pass(join_progress *progress) {
    const std::size_t stride = seeding_stride(m_);
    const std::size_t dims = std::min(sketch_dims, m_);
    sketch_search search = seeding_search;
    search.seed = seed_;
    const auto trees_for = [](std::size_t sketches) {
        return std::clamp(sketches / sketches_per_tree, fewest_trees, most_trees);
    };
    const window_sketches first = sketch_windows(A_, m_, stride, dims);
    std::vector<sketch_pair> pairs;
    if (self_join_) {
        search.trees = trees_for(first.size());
        pairs = close_sketch_pairs(first, nullptr, e_, search);
        for (sketch_pair &p : pairs)
            if (p.first > p.second) std::swap(p.first, p.second);
    } else {
        const window_sketches second = sketch_windows(B_, m_, stride, dims);
        search.trees = trees_for(first.size() + second.size());
        pairs = close_sketch_pairs(first, &second, 0, search);
    }
    // Both windows of a candidate pair lie on the sketches' grid of `stride`,
    // so its diagonal is too; the best alignment of its windows may lie on
    // any diagonal, up to half a stride from the candidate's. Each candidate
    // is compared at every offset of its column up to half a stride either
    // way (both ends: the sketch of either neighbour on the grid may be the
    // nearer), and the propagation rounds then walk the best.
    const auto reach = static_cast<std::int64_t>(stride / 2);
    std::vector<diagonal_walk> walks;
    walks.reserve(pairs.size() * (stride + 1));
    for (const sketch_pair &p : pairs)
        for (std::int64_t d = -reach; d <= reach; ++d)
            if (may_pair(p.first, p.second + d)) walks.push_back({p.first, p.second + d, 0});
    // A stopped pass runs again from the start next time.
    const std::uint64_t compared = walk_diagonals(walks, std::nullopt);
    // Then the diagonals of the pairs found, which carry them to the windows
    // between the sketched ones.
    propagate(std::nullopt, progress);
    seeded_ = progress == nullptr || progress->hook()(0);
    if (seeded_) pairs_done_ += compared;
}

template <bool Normalize>
bool anytime_join<Normalize>::may_pair(std::int64_t row, std::int64_t column) const {
    const std::int64_t rows_end = static_cast<std::int64_t>(A_.windows());
    const std::int64_t columns_end =
        static_cast<std::int64_t>(self_join_ ? A_.windows() : B_.windows());
    if (row < 0 || row >= rows_end || column < 0 || column >= columns_end) return false;
    return !self_join_ || column > row + static_cast<std::int64_t>(e_);
}

template <bool Normalize>
std::uint64_t anytime_join<Normalize>::walk_diagonals(const std::vector<diagonal_walk> &walks,
                                                      std::optional<clock::time_point> deadline) {
    const prepared_series<Normalize> &B = self_join_ ? A_ : B_;
    const double *x = A_.series.values.data(), *y = B.series.values.data();
    const std::size_t slots = row_bests_.size();
    std::vector<std::uint64_t> walked(slots, 0);
    // Walk w goes to thread w mod threads: the same walks meet the same bests
    // on every run with as many threads.
#pragma omp parallel num_threads(static_cast<int>(slots))
    {
        const auto slot = static_cast<std::size_t>(omp_get_thread_num());
        const auto threads = static_cast<std::size_t>(omp_get_num_threads());
        partial_bests &row_bests = row_bests_[slot];
        partial_bests *column_bests = self_join_ ? &column_bests_[slot] : nullptr;
        for (std::size_t w = slot; w < walks.size(); w += threads) {
            if (deadline && clock::now() >= *deadline) break;
            std::int64_t r = walks[w].row, c = walks[w].column;
            // The running product at (r, c) directly, then down the diagonal.
            double product = direct_window_product(A_, static_cast<std::size_t>(r), B,
                                                   static_cast<std::size_t>(c), m_);
            for (std::int64_t step = 0;; ++step) {
                double value;
                if constexpr (Normalize)
                    value = A_.stats2[r] * B.stats2[c] * product;
                else
                    value = A_.stats1[r] + B.stats1[c] - 2.0 * product;
                const bool better_row =
                    Normalize ? value > row_bests.value[r] : value < row_bests.value[r];
                if (better_row) {
                    row_bests.value[r] = value;
                    row_bests.index[r] = c;
                }
                if (column_bests != nullptr) {
                    const bool better_column =
                        Normalize ? value > column_bests->value[c] : value < column_bests->value[c];
                    if (better_column) {
                        column_bests->value[c] = value;
                        column_bests->index[c] = r;
                    }
                }
                if (step == walks[w].steps) break;
                ++r;
                ++c;
                if constexpr (Normalize)
                    product += A_.df[r] * B.dg[c] + A_.dg[r] * B.df[c];
                else
                    product += x[r - 1 + m_] * y[c - 1 + m_] - x[r - 1] * y[c - 1];
            }
            walked[slot] += static_cast<std::uint64_t>(walks[w].steps + 1);
        }
    }
    std::uint64_t total = 0;
    for (std::uint64_t p : walked) total += p;
    return total;
}

template <bool Normalize>
void anytime_join<Normalize>::propagate(std::optional<clock::time_point> deadline,
                                        join_progress *progress) {
    const auto h = static_cast<std::int64_t>(propagation_reach(m_));
    partial_bests rows = row_bests_[0];
    for (std::size_t k = 1; k < row_bests_.size(); ++k) merge_bests<Normalize>(rows, row_bests_[k]);
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    const std::size_t l = rows.index.size();
    pairs.reserve(l);
    // Only the best pairs that changed since they were last walked.
    walked_rows_.resize(l, -1);
    for (std::size_t i = 0; i < l; ++i)
        if (rows.index[i] >= 0 && rows.index[i] != walked_rows_[i]) {
            pairs.emplace_back(static_cast<std::int64_t>(i), rows.index[i]);
            walked_rows_[i] = rows.index[i];
        }
    if (self_join_) {
        partial_bests columns = column_bests_[0];
        for (std::size_t k = 1; k < column_bests_.size(); ++k)
            merge_bests<Normalize>(columns, column_bests_[k]);
        walked_columns_.resize(l, -1);
        for (std::size_t i = 0; i < l; ++i)
            if (columns.index[i] >= 0 && columns.index[i] != walked_columns_[i]) {
                pairs.emplace_back(columns.index[i], static_cast<std::int64_t>(i));
                walked_columns_[i] = columns.index[i];
            }
    }
    // Each pair's diagonal from `reach` before it to `reach` after it. The
    // windows beside a good match mostly share its alignment, so stretches of
    // one diagonal overlap: those that meet are walked as one, which starts
    // its running product once.
    const std::int64_t rows_end = static_cast<std::int64_t>(A_.windows());
    const std::int64_t columns_end =
        static_cast<std::int64_t>(self_join_ ? A_.windows() : B_.windows());
    std::vector<diagonal_walk> stretches;
    stretches.reserve(pairs.size());
    for (const auto &[row, column] : pairs) {
        const std::int64_t back = std::min({h, row, column});
        const std::int64_t r = row - back, c = column - back;
        stretches.push_back({r, c, std::min({back + h, rows_end - 1 - r, columns_end - 1 - c})});
    }
    std::sort(stretches.begin(), stretches.end(),
              [](const diagonal_walk &a, const diagonal_walk &b) {
                  return std::make_pair(a.column - a.row, a.row) <
                         std::make_pair(b.column - b.row, b.row);
              });
    std::vector<diagonal_walk> walks;
    for (const diagonal_walk &s : stretches) {
        if (!walks.empty()) {
            diagonal_walk &last = walks.back();
            if (last.column - last.row == s.column - s.row && s.row <= last.row + last.steps + 1) {
                last.steps = std::max(last.steps, s.row + s.steps - last.row);
                continue;
            }
        }
        walks.push_back(s);
    }
    pairs_done_ += walk_diagonals(walks, deadline);
    if (progress != nullptr && !progress->hook()(0)) return;
}

template <bool Normalize>
bool anytime_join<Normalize>::fold_frames(band_hook hook) {
    if constexpr (!Normalize) {
        return true;
    } else {
        const std::size_t slots = row_bests_.size();
        frame_workspace workspace;
        workspace.threads.resize(slots);
        std::vector<tile_bests> bests(slots);
        if (self_join_) {
            const frame_segment side{values_A_.data(), &A_, &workspace.row_frames, 0};
            find_local_frames(values_A_.data(), m_, A_, workspace.row_frames, workspace);
            for (std::size_t k = 0; k < slots; ++k)
                bests[k] = {row_bests_[k].value.data(), row_bests_[k].index.data(),
                            column_bests_[k].value.data(), column_bests_[k].index.data()};
            return fold_local_frames<tile_bests_kept::rows_and_columns, true, true>(
                side, side, static_cast<std::ptrdiff_t>(e_ + 1), m_, bests.data(), slots, workspace,
                hook);
        }
        const frame_segment A{values_A_.data(), &A_, &workspace.row_frames, 0};
        const frame_segment B{values_B_.data(), &B_, &workspace.column_frames, 0};
        find_local_frames(values_A_.data(), m_, A_, workspace.row_frames, workspace);
        find_local_frames(values_B_.data(), m_, B_, workspace.column_frames, workspace);
        for (std::size_t k = 0; k < slots; ++k)
            bests[k] = {row_bests_[k].value.data(), row_bests_[k].index.data()};
        return fold_local_frames<tile_bests_kept::rows, true, false>(A, B, 0, m_, bests.data(),
                                                                     slots, workspace, hook);
    }
}

template <bool Normalize>
void anytime_join<Normalize>::advance(double fraction, std::optional<clock::time_point> deadline,
                                      join_progress *progress) {
    const bool everything = fraction >= 1.0;
    const std::uint64_t goal =
        everything ? total_pairs_
                   : static_cast<std::uint64_t>(
                         std::ceil(std::max(fraction, 0.0) * static_cast<double>(total_pairs_)));
    if (progress != nullptr) progress->start(goal > pairs_done_ ? goal - pairs_done_ : 0);
    if (!seeded_) seed_pass(progress);

    // Folds grid tiles in the seeded order until the pairs compared reach
    // `target` (every tile when everything is asked for).
    const auto fold_grid = [&](std::uint64_t target) {
        std::vector<std::size_t> positions;
        std::vector<tile_shape> batch;
        if (!seeded_) return;
        std::uint64_t planned = pairs_done_;
        for (std::size_t i = cursor_; i < order_.size() && (everything || planned < target); ++i) {
            if (done_[i]) continue;
            positions.push_back(i);
            batch.push_back(grid_tile(order_[i]));
            planned += tile_pairs(batch.back(), self_join_);
        }
        std::vector<unsigned char> finished;
        pairs_done_ += fold_tiles(batch, deadline, progress, finished);
        for (std::size_t k = 0; k < batch.size(); ++k) {
            if (!finished[k]) continue;
            done_[positions[k]] = 1;
            --tiles_left_;
        }
        while (cursor_ < order_.size() && done_[cursor_]) ++cursor_;
    };
    if (everything || goal <= pairs_done_) {
        fold_grid(goal);
    } else {
        // Part of the pairs go to propagation rounds between the grid tiles
        // and the rest of the grid.
        const auto share =
            static_cast<std::uint64_t>(static_cast<double>(goal - pairs_done_) * propagation_share);
        fold_grid(goal - share);
        for (std::size_t round = 0; round < propagation_rounds && pairs_done_ < goal && seeded_ &&
                                    tiles_left_ > 0 && !(deadline && clock::now() >= *deadline);
             ++round)
            propagate(deadline, progress);
        fold_grid(goal);
    }
    // A stopped stage 3 keeps what it compared and runs again from the start.
    if (tiles_left_ == 0 && !frames_folded_)
        frames_folded_ = fold_frames(progress != nullptr ? progress->hook() : band_hook{});
    if (progress != nullptr) progress->finish();
}

template <bool Normalize>
double anytime_join<Normalize>::fraction_done() const {
    if (complete()) return 1.0;
    const double share = static_cast<double>(pairs_done_) / static_cast<double>(total_pairs_);
    return std::min(share, std::nextafter(1.0, 0.0));
}

template <bool Normalize>
void anytime_join<Normalize>::finish(indexed_profile &profile, indexed_profile &left,
                                     indexed_profile &right) const {
    partial_bests rows = row_bests_[0];
    for (std::size_t k = 1; k < row_bests_.size(); ++k) merge_bests<Normalize>(rows, row_bests_[k]);
    if (!self_join_) {
        finish_indexed_abjoin(rows, A_, values_A_.data(), values_B_.data(), values_B_.size(), 0, m_,
                              profile, B_);
        return;
    }
    partial_bests columns = column_bests_[0];
    for (std::size_t k = 1; k < column_bests_.size(); ++k)
        merge_bests<Normalize>(columns, column_bests_[k]);
    finish_indexed_selfjoin(columns, rows, A_, values_A_.data(), 0, m_, profile, left, right);
}

template class anytime_join<true>;
template class anytime_join<false>;

}  // namespace stomp
