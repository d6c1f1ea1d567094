#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "joins/profile_finish.h"
#include "kernel/join_progress.h"
#include "kernel/tile_kernel.h"
#include "precision/prepared_series.h"

// The self-join profile of a series that grows at its end, with left and
// right profiles, kept up to date one window (one tile row) at a time.
//
// Every new window is a row of the tile kernel against the older windows as
// columns: the row's best is the new window's best partner to its left, the
// column bests the older windows' best partners to their right. The rows of
// consecutive windows follow each other's dot products down the diagonals
// (the tile's continue_diagonals), so a row costs O(l) after the first; the
// dot products are computed directly again every `direct_interval` rows to
// bound the rounding they gather. Rows wait until `batch_rows` of them are
// pending (or the profile is read) and then go through the kernel as one tile,
// whose bands reuse every column value for all of them:
//  - a rectangle: the pending rows against the columns that every one of them
//    may pair with (the windows before the first row's exclusion zone);
//  - a triangle: the pairs of the pending windows with the e + k windows just
//    before them, a banded self-join tile with those windows as its rows.
// The triangle leaves the dot products of the last pending row with its
// windows behind in its scratch; they are moved to where the next rectangle's
// diagonals continue from.
//
// With a length limit, the oldest window leaves the series as each new one
// completes, and so may a window's best partner to its left. Each row then
// goes through the kernel alone and its pair values are read back once more
// for its suffix records (row_suffix_records): the partners that beat every
// partner to their right. A window's best left partner among the windows
// still held is its record farthest to the left that is still held; every
// window is listed with the partner it holds now, so that a partner that
// leaves hands its windows on to their next records.
//
// A window's left profile entry only changes when its row is folded in or
// its left partner leaves, so the finished left profile is kept and only
// those entries are finished again: reading it after every value costs a
// copy, not a square root per window.
//
// The working copy is shifted by a fixed centre, the median of the first
// values: distances do not change when a constant is added to the series, so
// the centre only keeps the dot products on the scale of the series' spread.
// Values far from it (by the spread of the first values) are kept out of the
// working copy, and the pairs of their windows are computed directly when the
// profile is finished, as in the joins: no diagonal ever carries them.
namespace stomp {

template <bool Normalize>
class streaming_join {
  public:
    // Rows folded together when nobody reads the profile in between.
    static constexpr std::size_t batch_rows = 64;
    // Rows after which the next tile computes its dot products directly.
    static constexpr std::size_t direct_interval = 8192;

    // Starts from the n >= m values of T. max_length 0 keeps every value;
    // otherwise (max_length >= m) only the last max_length values are held.
    // `progress` may be null; a stopped start throws join_stopped.
    streaming_join(const double *T, std::size_t n, std::size_t m, std::size_t max_length,
                   join_progress *progress = nullptr);

    // Appends count values; non-finite ones follow the joins' rules.
    void append(const double *T, std::size_t count) { append_values(T, count, {}); }

    // The profile of the values held, with partners as positions among them.
    void profile(indexed_profile &profile, indexed_profile &left, indexed_profile &right);

    // The left profile's distances alone.
    void left_distances(std::vector<double> &out);

    // The left profile's partners alone, as positions among the values held
    // (-1 for none).
    void left_indices(std::vector<std::int64_t> &out);

    // Values held.
    std::size_t length() const { return series_.series.values.size() - front_; }

  private:
    std::size_t windows() const { return series_.windows(); }
    bool limited() const { return max_length_ != 0; }
    double sentinel() const;

    void append_values(const double *T, std::size_t count, band_hook hook);
    void add_windows();
    void fold_pending();
    void fold_rows(std::size_t w0, std::size_t w1);
    bool fold_limited_row(std::size_t w, band_hook hook);
    void make_dot_product_room(std::ptrdiff_t lo, std::ptrdiff_t hi);
    void drop_left_windows();
    void hold_left_record(std::size_t w);
    void finish_left();
    void compact();

    std::size_t m_, e_, max_length_, window_limit_;
    double centre_;
    // Values farther than this from the centre are far (working_series.h),
    // by the spread of the first values.
    double far_limit_ = 0.0;
    prepared_series<Normalize> series_;
    std::size_t finite_run_ = 0;
    // Windows and values at storage positions below front_ have left the
    // series; storage position 0 is global position dropped_.
    std::size_t front_ = 0;
    std::int64_t dropped_ = 0;
    partial_bests left_, right_;
    // Windows below folded_ have had their rows folded in.
    std::size_t folded_ = 0;
    // QT(folded_ - 1, c) at dot_products_[origin_ + c] for every column c the
    // next row continues from; valid once a tile has left them there.
    std::vector<double> dot_products_;
    std::ptrdiff_t origin_ = 0;
    bool dot_products_valid_ = false;
    std::size_t rows_since_direct_ = 0;
    std::vector<double> triangle_scratch_;
    // With a length limit: every window's suffix records (global positions),
    // and for every window the windows whose left partner it is now.
    std::vector<std::vector<tile_record>> records_;
    std::vector<std::vector<std::int64_t>> holders_;
    std::vector<tile_record> record_buffer_;
    // The finished left profile: valid for windows below left_finished_
    // except those in left_changed_ (storage positions); partners global.
    indexed_profile left_profile_;
    std::size_t left_finished_ = 0;
    std::vector<std::size_t> left_changed_;
};

}  // namespace stomp
