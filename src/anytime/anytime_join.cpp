#include "anytime/anytime_join.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "kernel/profile_rules.h"
#include "anytime/window_sketch.h"

namespace stomp {
namespace {

template <bool Normalize>
constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

// Side of the grid's tiles: large enough that the directly computed dot
// products of a tile's first row and first column (2 m per row) cost little
// next to its pairs, small enough that a few percent of the pair matrix are
// many tiles spread all over it.
std::size_t grid_tile_side(std::size_t m) {
    const std::size_t side = (4 * m + 63) / 64 * 64;
    return std::max<std::size_t>(side, 512);
}

// Seeding: one window in `stride` is sketched, so that two sketched windows
// are at most stride / 2 off the best alignment of any diagonal. The tile
// around a candidate pair reaches `half` windows either way: along its
// diagonal it covers the windows between the sketched ones, and across it the
// other alignments.
std::size_t seeding_stride(std::size_t m) {
    return std::max<std::size_t>(exclusion_zone(m) / 6, 1);
}
std::size_t seeding_half_side(std::size_t m) {
    return std::max<std::size_t>(seeding_stride(m), 4);
}
constexpr std::size_t sketch_dims = 8;
// Two trees find the planted pair of a random walk (bench_anytime.py) as
// often as four at half the cost; one nearest sketch per sketch suffices.
constexpr sketch_search seeding_search{2, 32, 1, 0};

// A uniform integer in [0, bound) from the raw output of the engine.
std::uint64_t below(std::mt19937_64 &engine, std::uint64_t bound) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(engine()) * bound) >> 64);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

template <bool Normalize>
anytime_join<Normalize>::anytime_join(const double *T, std::size_t n, const double *other,
                                      std::size_t n_other, std::size_t m, std::uint64_t seed)
    : m_(m), e_(other == nullptr ? exclusion_zone(m) : 0), self_join_(other == nullptr),
      seed_(seed) {
    const std::size_t side = grid_tile_side(m);
    if (self_join_) {
        prepare_series(T, n, m, self_join_center(T, n), A_);
        // Rows 0 .. W - 1 against columns e + 1 .. l - 1, c >= r + e + 1.
        row_windows_ = column_windows_ = row_count(A_.windows(), e_);
        column_start_ = e_ + 1;
        total_pairs_ = static_cast<std::uint64_t>(row_windows_) * (row_windows_ + 1) / 2;
        tile_rows_ = tile_columns_ = side;
    } else {
        const join_centers c = ab_join_centers<Normalize>(T, n, other, n_other);
        prepare_series(T, n, m, c.A, A_);
        prepare_series(other, n_other, m, c.B, B_);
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
tile_shape anytime_join<Normalize>::around(std::int64_t row, std::int64_t column,
                                          std::size_t half) const {
    const auto h = static_cast<std::int64_t>(half);
    const auto clamp = [](std::int64_t v, std::size_t lo, std::size_t hi) {
        return static_cast<std::size_t>(
            std::clamp(v, static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)));
    };
    const std::size_t column_end = column_start_ + column_windows_;
    tile_shape s;
    s.m = m_;
    s.r0 = clamp(row - h, 0, row_windows_);
    s.r1 = clamp(row + h, s.r0, row_windows_);
    s.c0 = clamp(column - h, column_start_, column_end);
    s.c1 = clamp(column + h, s.c0, column_end);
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
    const tile_side rows = A_.side(), columns = self_join_ ? A_.side() : B_.side();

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
    const std::size_t half = seeding_half_side(m_);
    const std::size_t dims = std::min(sketch_dims, m_);
    sketch_search search = seeding_search;
    search.seed = seed_;
    const window_sketches first = sketch_windows(A_, m_, stride, dims);
    std::vector<sketch_pair> pairs;
    if (self_join_) {
        pairs = close_sketch_pairs(first, nullptr, e_, search);
        for (sketch_pair &p : pairs)
            if (p.first > p.second) std::swap(p.first, p.second);
    } else {
        const window_sketches second = sketch_windows(B_, m_, stride, dims);
        pairs = close_sketch_pairs(first, &second, 0, search);
    }
    // A tile around each pair; of pairs that close together only the one
    // whose sketches are closest, as they would fold nearly the same tile.
    const auto h = static_cast<std::int64_t>(half);
    std::vector<std::tuple<std::int64_t, std::int64_t, double, std::int64_t, std::int64_t>> blocks;
    for (const sketch_pair &p : pairs)
        blocks.emplace_back(floor_div(p.first, h), floor_div(p.second - p.first, h), p.distance,
                            p.first, p.second);
    std::sort(blocks.begin(), blocks.end());  // by rows, then the closest pair first
    std::vector<tile_shape> tiles;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto [row_block, diagonal_block, distance, row, column] = blocks[k];
        if (k > 0 && std::get<0>(blocks[k - 1]) == row_block &&
            std::get<1>(blocks[k - 1]) == diagonal_block)
            continue;
        const tile_shape s = around(row, column, half);
        if (tile_pairs(s, self_join_) > 0) tiles.push_back(s);
    }
    // A stopped pass runs again from the start next time.
    std::vector<unsigned char> finished;
    const std::uint64_t compared = fold_tiles(tiles, std::nullopt, progress, finished);
    seeded_ = std::all_of(finished.begin(), finished.end(), [](unsigned char f) { return f != 0; });
    if (seeded_) pairs_done_ += compared;
}

template <bool Normalize>
void anytime_join<Normalize>::advance(double fraction, std::optional<clock::time_point> deadline,
                                      join_progress *progress) {
    const bool everything = fraction >= 1.0;
    const std::uint64_t goal =
        everything ? total_pairs_
                   : static_cast<std::uint64_t>(std::ceil(std::max(fraction, 0.0) *
                                                          static_cast<double>(total_pairs_)));
    if (progress != nullptr) progress->start(goal > pairs_done_ ? goal - pairs_done_ : 0);
    if (!seeded_) seed_pass(progress);

    std::vector<std::size_t> positions;
    std::vector<tile_shape> batch;
    if (seeded_) {
        std::uint64_t planned = pairs_done_;
        for (std::size_t i = cursor_; i < order_.size() && (everything || planned < goal); ++i) {
            if (done_[i]) continue;
            positions.push_back(i);
            batch.push_back(grid_tile(order_[i]));
            planned += tile_pairs(batch.back(), self_join_);
        }
    }
    std::vector<unsigned char> finished;
    pairs_done_ += fold_tiles(batch, deadline, progress, finished);
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (!finished[k]) continue;
        done_[positions[k]] = 1;
        --tiles_left_;
    }
    while (cursor_ < order_.size() && done_[cursor_]) ++cursor_;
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
        finish_indexed_abjoin(rows, A_, A_.series.values.data(), B_.series.values.data(),
                              B_.series.values.size(), 0, m_, profile);
        return;
    }
    partial_bests columns = column_bests_[0];
    for (std::size_t k = 1; k < column_bests_.size(); ++k)
        merge_bests<Normalize>(columns, column_bests_[k]);
    finish_indexed_selfjoin(columns, rows, A_, A_.series.values.data(), 0, m_, profile, left,
                            right);
}

template class anytime_join<true>;
template class anytime_join<false>;

}  // namespace stomp
