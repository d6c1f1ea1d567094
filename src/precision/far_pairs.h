#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "precision/prepared_series.h"

// The pairs that the main pass leaves to direct computation because one of
// their windows holds a far value (working_series.h). Such a pair is computed
// from the two windows' own values, far values restored: z-normalized from
// each window centred on its own mean, raw from the differences of the
// values, both scaled by a power of two so that no square overflows. The
// results come as distances, to be merged with the main pass's by the
// profile's finish (profile_finish.h).
namespace stomp {

// The partners a window may have: those whose global position j satisfies
// least <= j - i <= most, with i the window's own global position.
struct partner_offsets {
    std::int64_t least = std::numeric_limits<std::int64_t>::min();
    std::int64_t most = std::numeric_limits<std::int64_t>::max();
};

// The nearest partner of every window of a side among the pairs that involve
// a far window: distances (+inf where there is none) and global partner
// positions (-1 there). Both are empty when neither side holds a far value.
struct far_partners {
    std::vector<double> distance;
    std::vector<std::int64_t> index;

    bool empty() const { return distance.empty(); }
};

// Which windows of the two sides a far pass looks at: rows
// row_begin .. row_end - 1 (clipped to the side), columns from column_begin on.
struct far_scope {
    std::size_t row_begin = 0;
    std::size_t row_end = std::numeric_limits<std::size_t>::max();
    std::size_t column_begin = 0;
};

// For every window r of `rows` in the scope that takes part in pairs (not
// excluded), its nearest window c of `columns` in the scope allowed by
// `offsets`, over the pairs in which r or c holds a far value. Window 0 of
// each side is at the given global position.
template <bool Normalize>
far_partners far_pair_partners(const prepared_series<Normalize> &rows, std::int64_t row_origin,
                               const prepared_series<Normalize> &columns,
                               std::int64_t column_origin, std::size_t m,
                               const partner_offsets &offsets, const far_scope &scope = {});

// Whether a prepared series has windows whose pairs are computed directly.
template <bool Normalize>
bool holds_far_values(const prepared_series<Normalize> &p) {
    return p.far_windows > 0;
}

}  // namespace stomp

namespace stomp {

// Recomputes directly the plain profile entries (distances `out`, one per
// window of `rows`) that are so small that the conversion from a pair value
// leaves more than its rounding: sqrt(2 (m - R)) for R within 1e-12 of m is
// already 1e-6. Such a window's partner is not kept by the plain kernel; it
// is found cheaply: first at the offsets of the latest copies found (copies
// come as runs, periodic ones at a few offsets), accepted if the two windows
// are equal to within rounding; otherwise by a scan of every partner, for a
// bounded number of windows per call so that the pass never costs more than
// a fraction of the join. `exclusion`: the exclusion zone of a self-join (rows and columns one
// series), or -1 for an AB-join.
template <bool Normalize>
void refine_near_copies(const prepared_series<Normalize> &rows,
                        const prepared_series<Normalize> &columns, std::size_t m,
                        std::ptrdiff_t exclusion, double *out);

}  // namespace stomp
