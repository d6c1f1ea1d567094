#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/join_progress.h"
#include "kernel/tile_kernel.h"
#include "precision/prepared_series.h"

// The pairs the main pass of a z-normalized join leaves out: those of the
// windows too flat for the recurrence in their series' frame
// (window_use::local_frame). Each run of such windows is cut into stretches
// that get frames of their own: a centre taken from the stretch and a power
// of two, so that its values, means, df/dg and the direct starts of its tiles
// are all on the scale of its own spread. Correction tiles then pair every
// stretch with the rest of the other side (in that side's frame, the
// stretches left out) and with every stretch of the other side; their bests
// fold into the join's bests like those of any tile.
namespace stomp {

// Windows begin .. end - 1 of a side, prepared as (T - centre) * scale.
struct local_frame {
    std::size_t begin, end;
    double centre;
    double scale;
};

// One side of a join for the correction tiles: the caller's values, the
// side's prepared series (the main pass's frame), its local frames, and the
// global position of its window 0 (for the partners).
struct frame_segment {
    const double *T;
    const prepared_series<true> *series;
    const std::vector<local_frame> *frames;
    std::int64_t origin = 0;
};

// What a correction needs besides its sides: the frames, and per thread the
// frames of the tile in hand and the scratch its tiles are folded in (tiles
// are cut to fit the scratch's capacity, so a thread that brings scratch of
// its own allocates none).
struct frame_workspace {
    struct slots {
        prepared_series<true> rows, columns;  // the frames of the tile in hand
        std::vector<double> scratch;
    };
    std::vector<local_frame> row_frames, column_frames;
    std::vector<double> run_mean, run_std;  // statistics of the run being cut
    std::vector<slots> threads;
};

// Cuts the local runs of `series` (a side of T) into frames, appended to
// `frames` in increasing order: each as long as the recurrence can be trusted
// with all of its windows in its own frame (recurrence_bound.h).
void find_local_frames(const double *T, std::size_t m, const prepared_series<true> &series,
                       std::vector<local_frame> &frames, frame_workspace &workspace);

// Prepares the windows of frame f of T into p.
void prepare_frame(const double *T, std::size_t m, const local_frame &f, prepared_series<true> &p);

// Folds the pairs that involve a window of a local frame of either side into
// bests: the pairs (r, c) of row windows r and column windows c, with
// c >= r + band_shift (side positions) when Banded; all others are the main
// pass's. bests[k], addressed by the sides' window positions, belongs to the
// k-th of at most `threads` threads (and the workspace's slots); with one
// thread, everything runs on the calling thread. Returns false if the hook
// stopped it.
template <tile_bests_kept Kept, bool Indices, bool Banded>
bool fold_local_frames(const frame_segment &rows, const frame_segment &columns,
                       std::ptrdiff_t band_shift, std::size_t m, const tile_bests *bests,
                       std::size_t threads, frame_workspace &workspace, band_hook hook = {});

// The number of pairs fold_local_frames compares, for progress reports.
template <bool Banded>
std::size_t local_frame_pairs(const frame_segment &rows, const frame_segment &columns,
                              std::ptrdiff_t band_shift);

}  // namespace stomp
