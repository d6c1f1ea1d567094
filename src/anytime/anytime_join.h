#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "joins/profile_finish.h"
#include "kernel/join_progress.h"
#include "kernel/tile_kernel.h"
#include "precision/prepared_series.h"

// A join that can stop at any point with an approximate profile and go on
// later: every distance it reports is the distance of a pair it compared, so
// it never lies below the exact profile, and it only falls as more pairs are
// compared. Once every pair has been, the profile is exact.
//
// Stages:
//  1. Seeding: sketches of every `stride`-th window (window_sketch.h, stride
//     about m / 24), the two nearest sketches of each in two to eight random
//     projection trees (more for more sketches), and each such candidate
//     pair compared directly at every alignment of its column up to half a
//     stride either way (the sketched windows lie on a grid of `stride`, the
//     best alignments need not); then one propagation round (below) from the
//     pairs found. O(l) work besides the trees: per window about 2 m
//     multiply-adds for the candidates and a few m for the walks; measured
//     at m = 100 and n = 2^18, about 3 % of the full join's time.
//  2. Tiles: the pair matrix (the self-join triangle or the AB rectangle) cut
//     into square tiles, folded in an order drawn from the seed, many per
//     call and spread over the threads. Between them, when a call stops
//     short of every tile, a propagation round walks the diagonal of every
//     window's best pair so far (those that changed since their last walk)
//     a quarter window either way: the windows beside a good match get its
//     neighbours' alignment, which random tiles find only late. Stretches of
//     one diagonal that meet are walked as one.
//  3. Once every tile is done, when z-normalized, the pairs of the windows
//     too flat for the recurrence in the series' frame, in frames of their
//     own (local_frames.h), as the exact joins do: until then those windows
//     keep the +inf of no compared pair, an upper bound like every entry.
// Each thread folds into bests of its own; reading the profile merges them.
namespace stomp {

template <bool Normalize>
class anytime_join {
  public:
    using clock = std::chrono::steady_clock;

    // A self-join of T (other null) or an AB-join of T against other, for
    // windows of m values (m <= n, and m <= n_other for an AB-join).
    anytime_join(const double *T, std::size_t n, const double *other, std::size_t n_other,
                 std::size_t m, std::uint64_t seed);

    // Runs the seeding pass unless it has run, then folds tiles in the seeded
    // order until the pairs compared reach `fraction` of all pairs (every
    // tile when fraction >= 1), every tile is done, or `deadline` has passed
    // (looked at before each tile). `progress` may be null; a stopped run
    // keeps every tile it finished and then throws join_stopped.
    void advance(double fraction, std::optional<clock::time_point> deadline,
                 join_progress *progress);

    // Pairs compared so far, by the seeding pass and the finished tiles.
    std::uint64_t pairs_done() const { return pairs_done_; }
    std::uint64_t total_pairs() const { return total_pairs_; }
    bool complete() const { return tiles_left_ == 0 && frames_folded_; }
    // The share of all pairs compared: 1 exactly when every tile is done.
    // The seeding pass's pairs count too, and may also be compared again by
    // a tile, so until then it stays just below 1.
    double fraction_done() const;
    bool self_join() const { return self_join_; }

    // The profile so far; left and right are filled in a self-join only.
    void finish(indexed_profile &profile, indexed_profile &left, indexed_profile &right) const;

  private:
    // Tile (I, J) of the grid: row block I, column block J.
    struct tile_id {
        std::uint32_t I, J;
    };

    // A stretch of a diagonal: pair (row, column) and the `steps` pairs after
    // it along the diagonal.
    struct diagonal_walk {
        std::int64_t row, column, steps;
    };

    tile_shape grid_tile(tile_id t) const;
    // Whether (row, column) is a pair of the join: both windows exist and, in
    // a self-join, column lies past row's exclusion zone.
    bool may_pair(std::int64_t row, std::int64_t column) const;
    // Walks every stretch, each from its first pair's product computed
    // directly, into the bests; stops at the deadline (looked at before each
    // walk). Returns the pairs walked.
    std::uint64_t walk_diagonals(const std::vector<diagonal_walk> &walks,
                                 std::optional<clock::time_point> deadline);
    void seed_pass(join_progress *progress);
    // Folds a small tile around every window's best pair so far, which
    // carries good matches along their diagonals to the windows beside them.
    void propagate(std::optional<clock::time_point> deadline, join_progress *progress);
    // Stage 3; returns false if the hook stopped it.
    bool fold_frames(band_hook hook);
    // Folds the tiles; marks those it finished. Returns the pairs they hold.
    std::uint64_t fold_tiles(const std::vector<tile_shape> &tiles,
                             std::optional<clock::time_point> deadline, join_progress *progress,
                             std::vector<unsigned char> &finished);

    std::size_t m_, e_;
    bool self_join_;
    std::uint64_t seed_;
    prepared_series<Normalize> A_, B_;          // B_ is empty in a self-join
    std::size_t row_windows_, column_windows_;  // the pair matrix's extent
    std::size_t column_start_;                  // window of the grid's first column
    std::size_t tile_rows_, tile_columns_;
    std::vector<tile_id> order_;
    std::vector<unsigned char> done_;
    std::size_t cursor_ = 0;  // every tile before it is done
    std::size_t tiles_left_;
    std::uint64_t pairs_done_ = 0, total_pairs_;
    bool seeded_ = false;
    // The caller's values (values_B_ empty in a self-join): the frames of
    // stage 3 and the profile's distances are computed from them, since the
    // working copies hold neither far values nor the spread of a near-flat
    // window below their rounding.
    std::vector<double> values_A_, values_B_;
    // The partners whose diagonals propagate() last walked, per window:
    // rows (right or AB partners) and columns (a self-join's left partners).
    std::vector<std::int64_t> walked_rows_, walked_columns_;
    // Whether stage 3 has run to its end (or no window needs a frame).
    bool frames_folded_ = false;
    // One set of bests per thread: rows (a self-join's right partners, an
    // AB-join's profile) and columns (a self-join's left partners).
    std::vector<partial_bests> row_bests_, column_bests_;
};

}  // namespace stomp
