#include "streaming/streaming_join.h"

#include <algorithm>
#include <limits>

#include "joins/selfjoin.h"
#include "kernel/profile_rules.h"

namespace stomp {
namespace {

std::size_t minus_or_zero(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Windows that have left a length-limited series are erased from the front
// of its arrays once there are this many of them (or the series' window
// count, if larger), so that erasing costs O(1) per window.
constexpr std::size_t compaction_threshold = 1024;

// Doubles of free room left before the dot products when they are moved: a
// series without a length limit moves their base down by one per row.
constexpr std::ptrdiff_t least_headroom = 4096;

}  // namespace

template <bool Normalize>
streaming_join<Normalize>::streaming_join(const double *T, std::size_t n, std::size_t m,
                                          std::size_t max_length, join_progress *progress)
    : m_(m),
      e_(exclusion_zone(m)),
      max_length_(max_length),
      window_limit_(max_length != 0 ? max_length - m + 1 : std::numeric_limits<std::size_t>::max()),
      centre_(0.0) {
    const std::size_t held = limited() ? std::min(n, max_length) : n;
    const double *first = T + (n - held);
    centre_ = self_join_centre(first, held);
    far_limit_ = far_limit(first, held, centre_);
    if (limited()) {
        // Row by row, for the suffix records: every pair of the triangle.
        const std::size_t W = row_count(held - std::min(held, m - 1), e_);
        if (progress != nullptr) progress->start(W * (W + 1) / 2);
        append_values(first, held, progress != nullptr ? progress->hook() : band_hook{});
        if (progress != nullptr) progress->finish();
        return;
    }
    append_prepared_series(first, held, m_, centre_, series_, finite_run_, 0.0, far_limit_);
    fold_indexed_selfjoin(series_.series.values.data(), series_, m_, progress, left_, right_);
    folded_ = windows();
}

template <bool Normalize>
double streaming_join<Normalize>::sentinel() const {
    return Normalize ? correlation_sentinel : squared_distance_sentinel;
}

template <bool Normalize>
void streaming_join<Normalize>::append_values(const double *T, std::size_t count, band_hook hook) {
    if (!limited()) {
        append_prepared_series(T, count, m_, centre_, series_, finite_run_, 0.0, far_limit_);
        add_windows();
        if (windows() - folded_ >= batch_rows) fold_pending();
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        append_prepared_series(T + i, 1, m_, centre_, series_, finite_run_, 0.0, far_limit_);
        if (windows() == folded_) continue;  // fewer than m values so far
        add_windows();
        drop_left_windows();
        if (!fold_limited_row(windows() - 1, hook)) return;  // stopped
        if (front_ >= std::max(window_limit_, compaction_threshold)) compact();
    }
}

template <bool Normalize>
void streaming_join<Normalize>::add_windows() {
    const std::size_t l = windows();
    left_.value.resize(l, sentinel());
    left_.index.resize(l, -1);
    right_.value.resize(l, sentinel());
    right_.index.resize(l, -1);
    if (limited()) {
        records_.resize(l);
        holders_.resize(l);
    }
}

// Window w's left best is its last record; its partner lists it.
template <bool Normalize>
void streaming_join<Normalize>::hold_left_record(std::size_t w) {
    const std::vector<tile_record> &r = records_[w];
    left_.value[w] = r.empty() ? sentinel() : r.back().value;
    left_.index[w] = r.empty() ? -1 : r.back().column;
    if (!r.empty())
        holders_[static_cast<std::size_t>(r.back().column - dropped_)].push_back(
            dropped_ + static_cast<std::int64_t>(w));
}

template <bool Normalize>
void streaming_join<Normalize>::drop_left_windows() {
    const std::size_t front = std::max(front_, minus_or_zero(windows(), window_limit_));
    const std::int64_t first_held = dropped_ + static_cast<std::int64_t>(front);
    for (std::size_t v = front_; v < front; ++v) {
        for (const std::int64_t held : holders_[v]) {
            if (held < first_held) continue;  // has left as well
            const auto w = static_cast<std::size_t>(held - dropped_);
            std::vector<tile_record> &r = records_[w];
            while (!r.empty() && r.back().column < first_held) r.pop_back();
            hold_left_record(w);
            left_changed_.push_back(w);
        }
        holders_[v].clear();
        holders_[v].shrink_to_fit();
    }
    front_ = front;
    // Unread for long: finishing every entry again is cheaper than the list.
    if (left_changed_.size() > windows()) {
        left_changed_.clear();
        left_finished_ = 0;
    }
}

template <bool Normalize>
void streaming_join<Normalize>::fold_pending() {
    if (!limited() && folded_ < windows()) fold_rows(folded_, windows());
}

// Makes dot_products_[lo, hi) addressable, moving the contents of that range
// (and origin_ with them) when it is not, with free room below it.
template <bool Normalize>
void streaming_join<Normalize>::make_dot_product_room(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    const auto size = static_cast<std::ptrdiff_t>(dot_products_.size());
    if (lo >= 0 && hi <= size) return;
    const std::ptrdiff_t span = hi - lo;
    const std::ptrdiff_t headroom = std::max(span, least_headroom);
    std::vector<double> moved(static_cast<std::size_t>(headroom + span));
    const std::ptrdiff_t shift = headroom - lo;
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(lo, 0), to = std::min(hi, size);
    if (from < to)
        std::copy(dot_products_.begin() + from, dot_products_.begin() + to,
                  moved.begin() + (from + shift));
    dot_products_.swap(moved);
    origin_ += shift;
}

template <bool Normalize>
void streaming_join<Normalize>::fold_rows(std::size_t w0, std::size_t w1) {
    const std::size_t k = w1 - w0;
    const auto sk = static_cast<std::ptrdiff_t>(k);
    const tile_segment side = series_.segment();

    // The rectangle: rows w0 .. w1 - 1 against the columns before the first
    // row's exclusion zone. Its first row continues from QT(w0 - 1, c - 1),
    // kept at origin_ + c - 1, which is its slot when the scratch starts here:
    tile_shape rectangle;
    rectangle.m = m_;
    rectangle.r0 = w0, rectangle.r1 = w1;
    rectangle.c0 = front_, rectangle.c1 = std::max(front_, minus_or_zero(w0, e_));
    rectangle.row_origin = rectangle.column_origin = dropped_;
    rectangle.continue_diagonals = dot_products_valid_ && rows_since_direct_ + k <= direct_interval;
    const std::size_t columns = rectangle.c1 - rectangle.c0;
    // The triangle: its rows are the windows from the rectangle's last column
    // on that some pending window may pair with, its columns the pending ones.
    tile_shape triangle;
    triangle.m = m_;
    triangle.r0 = rectangle.c1;
    triangle.r1 = std::max(triangle.r0, minus_or_zero(w1 - 1, e_));
    triangle.c0 = w0, triangle.c1 = w1;
    triangle.band_shift = static_cast<std::ptrdiff_t>(e_ + 1);
    triangle.row_origin = triangle.column_origin = dropped_;

    const auto c0 = static_cast<std::ptrdiff_t>(rectangle.c0);
    const auto pad = static_cast<std::ptrdiff_t>(widest_lanes);
    make_dot_product_room(origin_ - pad - sk + c0,
                          std::max(origin_ - pad - sk + c0 +
                                       static_cast<std::ptrdiff_t>(columns + k + 3 * widest_lanes),
                                   origin_ - sk + static_cast<std::ptrdiff_t>(triangle.r1)));
    if (columns > 0) {
        double *scratch = dot_products_.data() + (origin_ - pad - sk + c0);
        fold_tile<Normalize, tile_bests_kept::rows_and_columns, true, false>(
            side, side,
            {left_.value.data(), left_.index.data(), right_.value.data(), right_.index.data()},
            rectangle, scratch);
        rows_since_direct_ = rectangle.continue_diagonals ? rows_since_direct_ + k : k;
    }
    // The last row's dot products now sit at origin_ - k + c.
    origin_ -= sk;

    if (triangle.r0 < triangle.r1) {
        triangle_scratch_.resize(tile_scratch_size(triangle));
        fold_tile<Normalize, tile_bests_kept::rows_and_columns, true, true>(
            side, side,
            {right_.value.data(), right_.index.data(), left_.value.data(), left_.index.data()},
            triangle, triangle_scratch_.data());
        // QT(x, w1 - 1) is the last entry of diagonal w1 - 1 - x: still in the
        // triangle's scratch, and what the next rectangle continues from.
        for (std::size_t x = triangle.r0; x < triangle.r1; ++x)
            dot_products_[static_cast<std::size_t>(origin_ + static_cast<std::ptrdiff_t>(x))] =
                triangle_scratch_[dot_product_slot(triangle, x, w1 - 1)];
    }
    dot_products_valid_ = true;
    folded_ = w1;
}

// Returns false if the hook stopped the row.
template <bool Normalize>
bool streaming_join<Normalize>::fold_limited_row(std::size_t w, band_hook hook) {
    const tile_segment side = series_.segment();
    tile_shape row;
    row.m = m_;
    row.r0 = w, row.r1 = w + 1;
    row.c0 = front_, row.c1 = std::max(front_, minus_or_zero(w, e_));
    row.row_origin = row.column_origin = dropped_;
    row.continue_diagonals = dot_products_valid_ && rows_since_direct_ < direct_interval;
    const std::size_t columns = row.c1 - row.c0;
    // QT(w - 1, c - 1) is kept at origin_ + c - 1, the slot of (w, c) when
    // the scratch starts at origin_ + start (origin_ moves when the room does).
    const auto start =
        static_cast<std::ptrdiff_t>(row.c0) - 1 - static_cast<std::ptrdiff_t>(widest_lanes);
    make_dot_product_room(
        origin_ + start,
        origin_ + start + static_cast<std::ptrdiff_t>(columns + 1 + 3 * widest_lanes));
    if (columns > 0) {
        double *scratch = dot_products_.data() + (origin_ + start);
        if (!fold_tile<Normalize, tile_bests_kept::columns, true, false>(
                side, side, {nullptr, nullptr, right_.value.data(), right_.index.data()}, row,
                scratch, hook))
            return false;
        record_buffer_.resize(columns);
        const std::size_t count =
            row_suffix_records<Normalize>(side, side, row, scratch, record_buffer_.data());
        records_[w].assign(record_buffer_.begin(), record_buffer_.begin() + count);
        hold_left_record(w);
        rows_since_direct_ = row.continue_diagonals ? rows_since_direct_ + 1 : 1;
    }
    origin_ -= 1;
    dot_products_valid_ = true;
    folded_ = w + 1;
    return true;
}

template <bool Normalize>
void streaming_join<Normalize>::compact() {
    if (front_ == 0) return;
    const auto drop = [this](auto &v) { v.erase(v.begin(), v.begin() + front_); };
    drop_prepared_front(series_, front_);
    drop(left_.value);
    drop(left_.index);
    drop(right_.value);
    drop(right_.index);
    if (limited()) {
        drop(records_);
        drop(holders_);
    }
    // The finished left profile reaches as far as it was last read.
    const auto drop_finished = [this](auto &v) {
        v.erase(v.begin(), v.begin() + std::min(front_, v.size()));
    };
    drop_finished(left_profile_.distance);
    drop_finished(left_profile_.index);
    left_finished_ = minus_or_zero(left_finished_, front_);
    std::vector<std::size_t> changed;
    for (const std::size_t w : left_changed_)
        if (w >= front_) changed.push_back(w - front_);
    left_changed_.swap(changed);
    dropped_ += static_cast<std::int64_t>(front_);
    folded_ -= front_;
    origin_ += static_cast<std::ptrdiff_t>(front_);
    front_ = 0;
}

template <bool Normalize>
void streaming_join<Normalize>::profile(indexed_profile &profile, indexed_profile &left,
                                        indexed_profile &right) {
    fold_pending();
    compact();
    finish_indexed_selfjoin(left_, right_, series_, series_.series.values.data(), dropped_, m_,
                            profile, left, right);
    for (indexed_profile *p : {&profile, &left, &right})
        for (std::int64_t &i : p->index)
            if (i >= 0) i -= dropped_;
}

// Works on the storage positions as they are: windows that have left stay
// in front until the next compaction. Which windows are partnerless depends
// on the window count, but only while there are at most 2 e + 1 windows, and
// then the series is compacted and everything finished again.
template <bool Normalize>
void streaming_join<Normalize>::finish_left() {
    fold_pending();
    if (windows() - front_ <= 2 * e_ + 1) {
        compact();
        left_finished_ = 0;
    }
    const std::size_t l = windows();
    left_profile_.distance.resize(l);
    left_profile_.index.resize(l);
    // A left partner found by the direct pairs of a far window is no main-pass
    // record, so its leaving marks nothing: finish again every window whose
    // finished partner has left.
    const std::int64_t first_held = dropped_ + static_cast<std::int64_t>(front_);
    for (std::size_t w = front_; w < left_finished_; ++w) {
        const std::int64_t partner = left_profile_.index[w];
        if (partner >= 0 && partner < first_held) left_changed_.push_back(w);
    }
    for (const std::size_t w : left_changed_)
        if (w < left_finished_)
            finish_selfjoin_side(left_, series_, series_.series.values.data(), dropped_, m_, w,
                                 w + 1, left_profile_, left_partners(m_), front_);
    left_changed_.clear();
    finish_selfjoin_side(left_, series_, series_.series.values.data(), dropped_, m_, left_finished_,
                         l, left_profile_, left_partners(m_), front_);
    left_finished_ = l;
}

template <bool Normalize>
void streaming_join<Normalize>::left_distances(std::vector<double> &out) {
    finish_left();
    out.assign(left_profile_.distance.begin() + static_cast<std::ptrdiff_t>(front_),
               left_profile_.distance.end());
}

template <bool Normalize>
void streaming_join<Normalize>::left_indices(std::vector<std::int64_t> &out) {
    finish_left();
    // Partners are counted from the first window of the stream; the values
    // held start dropped_ + front_ windows later.
    const auto first_held = static_cast<std::int64_t>(dropped_ + front_);
    out.assign(left_profile_.index.begin() + static_cast<std::ptrdiff_t>(front_),
               left_profile_.index.end());
    for (std::int64_t &i : out)
        if (i >= 0) i -= first_held;
}

template class streaming_join<true>;
template class streaming_join<false>;

}  // namespace stomp
