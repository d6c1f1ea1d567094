#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "precision/prepared_series.h"

// Short sketches of windows, and pairs of windows whose sketches lie close
// together: the candidates that the anytime join's seeding pass checks.
//
// A window's sketch holds the means of `dims` consecutive segments of its
// values (piecewise aggregate approximation): z-normalized, the segment means
// minus the window's mean times its reciprocal standard deviation; raw, the
// segment means themselves. Scaled by sqrt(m / dims), the distance of two
// sketches approximates (and for segments of equal length never exceeds) the
// distance of the two windows, so windows with close sketches are likely
// close.
namespace stomp {

struct window_sketches {
    std::size_t dims = 0;
    std::vector<std::int64_t> window;  // the window position of each sketch
    std::vector<double> coordinates;   // dims per sketch, one sketch after another

    std::size_t size() const { return window.size(); }
};

// Sketches of the usable windows among 0, stride, 2 stride, ... of p (windows
// of m values, 1 <= dims <= m): O(l m / stride) in all.
template <bool Normalize>
window_sketches sketch_windows(const prepared_series<Normalize> &p, std::size_t m,
                               std::size_t stride, std::size_t dims);

// A window of the first set of sketches, a window of the second, and the
// squared distance of their sketches.
struct sketch_pair {
    std::int64_t first, second;
    double distance;
};

struct sketch_search {
    std::size_t trees;       // random projection trees
    std::size_t leaf_size;   // most sketches in a leaf
    std::size_t neighbours;  // nearest sketches kept per sketch of the first set
    std::uint64_t seed;
};

// For each sketch of `first`, its `neighbours` nearest sketches among those
// that share a leaf with it in any of the trees: each tree splits the sketches
// at the median of their projections on a random direction, again and again,
// until at most leaf_size are left. `second` null: pairs within `first` whose
// windows lie more than `exclusion` apart; otherwise pairs of a sketch of
// `first` and one of `second`, each found once. The trees are built in
// parallel; the result is the same for a given seed whatever the threads.
// O(trees (s log s + s leaf_size) dims) for s sketches.
std::vector<sketch_pair> close_sketch_pairs(const window_sketches &first,
                                            const window_sketches *second, std::size_t exclusion,
                                            const sketch_search &search);

}  // namespace stomp
