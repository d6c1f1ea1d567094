#include "joins/selfjoin.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/profile_rules.h"
#include "kernel/region_errors.h"
#include "kernel/row_blocks.h"
#include "kernel/tile_kernel.h"
#include "precision/local_frames.h"

// The rows of the triangle are cut into one block per thread the runtime
// offers, each of about the same number of pairs; a block is one banded tile
// (its rows against every column to their right beyond the exclusion zone).
// Every block folds into bests of its own, so the region needs no
// synchronisation: the first block into the caller's arrays (the profile
// itself, for a plain self-join), every other one into partial bests. When
// z-normalized, the pairs of windows too flat for the recurrence in the
// series' frame follow in their own frames (local_frames.h), into the same
// bests; the calling thread merges the partial bests into the first block's
// afterwards.
namespace stomp {
namespace {

template <bool Normalize>
constexpr double sentinel = Normalize ? correlation_sentinel : squared_distance_sentinel;

// Lends the scratch a thread folded its rows in to the local frames that
// follow, for as long as it lives, so that the frames allocate none.
class scratch_lent {
  public:
    scratch_lent(std::vector<double> &owner, std::vector<double> &borrower)
        : owner_(owner), borrower_(borrower) {
        owner_.swap(borrower_);
    }
    ~scratch_lent() { owner_.swap(borrower_); }
    scratch_lent(const scratch_lent &) = delete;
    scratch_lent &operator=(const scratch_lent &) = delete;

  private:
    std::vector<double> &owner_, &borrower_;
};

// The local frames of a self-join's series, in `workspace`, which gets room
// for `threads` threads.
struct self_join_frames {
    frame_segment side;
    std::ptrdiff_t band;
    std::size_t m;
    frame_workspace &workspace;

    self_join_frames(const double *T, std::size_t m_, const prepared_series<true> &series,
                     std::size_t threads, frame_workspace &workspace_)
        : side{T, &series, &workspace_.row_frames, 0},
          band(static_cast<std::ptrdiff_t>(exclusion_zone(m_) + 1)),
          m(m_),
          workspace(workspace_) {
        workspace.row_frames.clear();
        if (workspace.threads.size() < threads) workspace.threads.resize(threads);
        if (series.local_runs.empty()) return;
        find_local_frames(T, m, series, workspace.row_frames, workspace);
    }

    std::size_t pairs() const { return local_frame_pairs<true>(side, side, band); }

    // Folds the pairs of the frames into one set of bests per thread: the
    // rows' bests are the right partners, the columns' the left ones.
    template <bool Indices>
    bool fold(const tile_bests *bests, std::size_t threads, band_hook hook = {}) {
        return fold_local_frames<tile_bests_kept::rows_and_columns, Indices, true>(
            side, side, band, m, bests, threads, workspace, hook);
    }
};

// The same side with its window `first` at position 0.
tile_segment from_window(const tile_segment &side, std::size_t first) {
    const auto at = [first](const double *p) { return p != nullptr ? p + first : nullptr; };
    return {at(side.values), at(side.stats1), at(side.stats2), at(side.df), at(side.dg)};
}

// The same tile in the positions of sides that start at window `first`; its
// bests keep their global partners.
tile_shape from_window(tile_shape s, std::size_t first) {
    s.r0 -= first;
    s.r1 -= first;
    s.c0 -= first;
    s.c1 -= first;
    s.row_origin = s.column_origin = static_cast<std::int64_t>(first);
    return s;
}

// A block is folded in strips of columns (tile_kernel.h), left to right,
// and every strip a slice of slice_rows rows at a time, each slice
// continuing the diagonals of the one before it: the scratch then holds one
// dot product per diagonal of a strip plus one slice's rows, instead of one
// per diagonal of the block. A slice is a whole number of the kernel's bands.
constexpr std::size_t slice_rows = 4096;

// Strip `c` of a banded block: its columns c .. c + width - 1 and the rows
// that have a column among them (row r's first is r + band_shift).
tile_shape strip_of(const tile_shape &block, std::size_t c) {
    const std::size_t width = strip_columns(block.m);
    tile_shape s = block;
    s.c0 = c;
    s.c1 = std::min(block.c1, c + width);
    const std::ptrdiff_t rows_end = static_cast<std::ptrdiff_t>(s.c1) - block.band_shift;
    s.r1 = std::clamp(rows_end, static_cast<std::ptrdiff_t>(block.r0),
                      static_cast<std::ptrdiff_t>(block.r1));
    return s;
}

// Slice `first` of a strip: its rows first .. first + slice_rows - 1.
tile_shape slice_of(const tile_shape &strip, std::size_t first) {
    tile_shape s = strip;
    s.r0 = first;
    s.r1 = std::min(first + slice_rows, strip.r1);
    s.continue_diagonals = first > strip.r0;
    return s;
}

// Calls visit(strip) for the strips of a block that hold rows, left to right.
template <class Visit>
bool for_each_strip(const tile_shape &block, Visit visit) {
    for (std::size_t c = block.c0; c < block.c1;) {
        const tile_shape strip = strip_of(block, c);
        if (strip.r0 < strip.r1 && !visit(strip)) return false;
        c = strip.c1;
    }
    return true;
}

}  // namespace

std::size_t slice_scratch_size(const tile_shape &block) {
    std::size_t size = 0;
    for_each_strip(block, [&](const tile_shape &strip) {
        size = std::max(size, tile_scratch_size(slice_of(strip, strip.r0)));
        return true;
    });
    return size;
}

template <bool Normalize, bool Indices>
bool fold_in_slices(const tile_segment &side, const tile_bests &bests, const tile_shape &block,
                    std::vector<double> &scratch, band_hook hook) {
    scratch.resize(slice_scratch_size(block));
    return for_each_strip(block, [&](const tile_shape &strip) {
        for (std::size_t first = strip.r0; first < strip.r1; first += slice_rows) {
            const tile_shape s = slice_of(strip, first);
            if (s.continue_diagonals) {
                // The dot products of the last row of the slice before, moved
                // to where this slice's first row steps from them.
                const tile_shape before = slice_of(strip, first - slice_rows);
                const std::size_t c = s.c0 + 1;
                const std::size_t shift =
                    dot_product_slot(s, first, c) - dot_product_slot(before, first - 1, c - 1);
                std::memmove(scratch.data() + shift, scratch.data(),
                             (scratch.size() - shift) * sizeof(double));
            }
            if (!fold_tile<Normalize, tile_bests_kept::rows_and_columns, Indices, true>(
                    side, side, bests, s, scratch.data(), hook))
                return false;
        }
        return true;
    });
}

template bool fold_in_slices<true, false>(const tile_segment &, const tile_bests &,
                                          const tile_shape &, std::vector<double> &, band_hook);
template bool fold_in_slices<false, false>(const tile_segment &, const tile_bests &,
                                           const tile_shape &, std::vector<double> &, band_hook);

tile_shape triangle_rows(std::size_t l, std::size_t m, std::size_t r0, std::size_t r1) {
    const std::size_t e = exclusion_zone(m);
    tile_shape s;
    s.m = m;
    s.r0 = r0;
    s.r1 = r1;
    s.c0 = r0 + e + 1;
    s.c1 = l;
    s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
    return s;
}

template <bool Normalize>
void selfjoin_rows(const double *T, const double *stats1, const double *stats2, double *P,
                   std::size_t n, std::size_t m, std::size_t e, std::size_t r0, std::size_t r1) {
    const std::size_t l = n - m + 1;
    if (r0 >= r1 || r0 + e + 1 >= l) return;
    tile_shape s = triangle_rows(l, m, r0, r1);
    s.c0 = r0 + e + 1;
    s.band_shift = static_cast<std::ptrdiff_t>(e + 1);
    const std::unique_ptr<double[]> scratch = tile_scratch(s);
    std::vector<double> df, dg;
    if constexpr (Normalize) {
        df.resize(l);
        dg.resize(l);
        window_steps(T, stats1, 0, l, m, df.data(), dg.data());
    }
    const tile_segment side{T, stats1, stats2, df.data(), dg.data()};
    fold_tile<Normalize, tile_bests_kept::rows_and_columns, false, true>(
        side, side, {P, nullptr, P, nullptr}, s, scratch.get());
}

template <bool Normalize, bool Indices>
void fold_self_blocks(const double *T, const prepared_series<Normalize> &series, std::size_t m,
                      join_progress *progress, const tile_bests &bests) {
    const std::size_t l = series.windows();
    const std::size_t W = row_count(l, exclusion_zone(m));
    const tile_segment side = series.segment();

    const std::size_t t = static_cast<std::size_t>(omp_get_max_threads());
    const auto no_pair = [&](double *value, std::int64_t *index) {
        std::fill(value, value + l, sentinel<Normalize>);
        if (index != nullptr) std::fill(index, index + l, std::int64_t{-1});
    };
    no_pair(bests.row_value, bests.row_index);
    if constexpr (Indices) no_pair(bests.column_value, bests.column_index);
    // The bests of a block start at its first row: no pair of it has a window
    // before that. Local frames fold their pairs into every thread's bests
    // wherever they fall, so with those every block's bests cover the series.
    const bool with_frames = Normalize && !series.local_runs.empty();
    const auto first_window = [&](std::size_t k) {
        return k == 0 || with_frames ? 0 : row_block_start(W, t, k);
    };
    // Blocks 1 .. t - 1. Without partners one set of bests per block takes the
    // pairs of both sides; with them, the left bests are kept apart from the
    // right ones.
    std::vector<partial_bests> rights(t - 1), lefts(Indices ? t - 1 : 0);
    for (std::size_t k = 0; k + 1 < t; ++k) {
        rights[k].value.assign(l - first_window(k + 1), sentinel<Normalize>);
        if constexpr (Indices) {
            rights[k].index.assign(rights[k].value.size(), -1);
            lefts[k] = rights[k];
        }
    }
    const auto block_bests = [&](std::size_t k) -> tile_bests {
        if (k == 0) return bests;
        partial_bests &right = rights[k - 1];
        partial_bests &left = Indices ? lefts[k - 1] : right;
        return {right.value.data(), Indices ? right.index.data() : nullptr, left.value.data(),
                Indices ? left.index.data() : nullptr};
    };
    frame_workspace workspace;
    std::optional<self_join_frames> frames;
    if constexpr (Normalize) frames.emplace(T, m, series, t, workspace);
    if (progress != nullptr) {
        std::size_t total = frames ? frames->pairs() : 0;
        for (std::size_t k = 0; k < t; ++k)
            total += tile_pairs(
                triangle_rows(l, m, row_block_start(W, t, k), row_block_start(W, t, k + 1)), true);
        progress->start(total);
    }
    const band_hook hook = progress != nullptr ? progress->hook() : band_hook{};
    region_errors errors(t);
    const auto block_of = [&](std::size_t k) {
        return triangle_rows(l, m, row_block_start(W, t, k), row_block_start(W, t, k + 1));
    };
    // Every thread's scratch, made here by the calling thread (as the
    // partial bests), so that what the join holds does not depend on which
    // thread allocates when.
    std::vector<std::vector<double>> scratch(t);
    for (std::size_t k = 0; k < t; ++k) scratch[k].resize(slice_scratch_size(block_of(k)));

#pragma omp parallel for schedule(static)
    for (std::size_t k = 0; k < t; ++k) {
        errors.run(k, [&] {
            const tile_shape block = block_of(k);
            if (block.r0 >= block.r1 || block.c0 >= block.c1) return;
            const std::size_t first = first_window(k);
            fold_in_slices<Normalize, Indices>(from_window(side, first), block_bests(k),
                                               from_window(block, first), scratch[k], hook);
        });
    }
    errors.rethrow_first();
    if (frames) {
        std::vector<tile_bests> thread_bests(t);
        for (std::size_t k = 0; k < t; ++k) thread_bests[k] = block_bests(k);
        for (std::size_t k = 0; k < t; ++k) workspace.threads[k].scratch.swap(scratch[k]);
        frames->fold<Indices>(thread_bests.data(), t, hook);
    }
    if (progress != nullptr) progress->finish();

    for (std::size_t k = 0; k + 1 < t; ++k) {
        const std::size_t first = first_window(k + 1);
        merge_bests<Normalize>(bests.row_value + first, Indices ? bests.row_index + first : nullptr,
                               rights[k]);
        if constexpr (Indices)
            merge_bests<Normalize>(bests.column_value + first, bests.column_index + first,
                                   lefts[k]);
    }
}

template <bool Normalize>
void selfjoin(const double *T, double *out, std::size_t n, std::size_t m) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_centre(T, n), series);
    fold_self_blocks<Normalize, false>(T, series, m, nullptr, {out, nullptr, out, nullptr});
    finish_selfjoin_profile(out, out, series, m);
}

void fold_self_join_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                           double *P, frame_workspace &workspace, std::vector<double> &scratch) {
    if (series.local_runs.empty()) return;
    const tile_bests bests{P, nullptr, P, nullptr};
    self_join_frames frames(T, m, series, 1, workspace);
    scratch_lent lent(scratch, workspace.threads[0].scratch);
    frames.fold<false>(&bests, 1);
}

template <bool Normalize>
void fold_indexed_selfjoin(const double *T, const prepared_series<Normalize> &series, std::size_t m,
                           join_progress *progress, partial_bests &left, partial_bests &right) {
    const std::size_t l = series.windows();
    left.value.resize(l);
    left.index.resize(l);
    right.value.resize(l);
    right.index.resize(l);
    fold_self_blocks<Normalize, true>(
        T, series, m, progress,
        {right.value.data(), right.index.data(), left.value.data(), left.index.data()});
}

template <bool Normalize>
void indexed_selfjoin(const double *T, std::size_t n, std::size_t m, const flat_rule &flat,
                      join_progress *progress, indexed_profile &profile, indexed_profile &left,
                      indexed_profile &right) {
    prepared_series<Normalize> series;
    prepare_series(T, n, m, self_join_centre(T, n), series, flat);
    partial_bests left_bests, right_bests;
    fold_indexed_selfjoin(T, series, m, progress, left_bests, right_bests);
    finish_indexed_selfjoin(std::move(left_bests), std::move(right_bests), series, T, 0, m, profile,
                            left, right);
}

template KORVANE_API void selfjoin<true>(const double *, double *, std::size_t, std::size_t);
template KORVANE_API void selfjoin<false>(const double *, double *, std::size_t, std::size_t);
template KORVANE_API void selfjoin_rows<true>(const double *, const double *, const double *,
                                              double *, std::size_t, std::size_t, std::size_t,
                                              std::size_t, std::size_t);
template void selfjoin_rows<false>(const double *, const double *, const double *, double *,
                                   std::size_t, std::size_t, std::size_t, std::size_t, std::size_t);
template void fold_indexed_selfjoin<true>(const double *, const prepared_series<true> &,
                                          std::size_t, join_progress *, partial_bests &,
                                          partial_bests &);
template void fold_indexed_selfjoin<false>(const double *, const prepared_series<false> &,
                                           std::size_t, join_progress *, partial_bests &,
                                           partial_bests &);
template void indexed_selfjoin<true>(const double *, std::size_t, std::size_t, const flat_rule &,
                                     join_progress *, indexed_profile &, indexed_profile &,
                                     indexed_profile &);
template void indexed_selfjoin<false>(const double *, std::size_t, std::size_t, const flat_rule &,
                                      join_progress *, indexed_profile &, indexed_profile &,
                                      indexed_profile &);

}  // namespace stomp
