#pragma once

#include <cstddef>
#include <cstdint>

#include "joins/profile_finish.h"
#include "precision/prepared_series.h"

namespace stomp {

// One tile of a join computed on its own, for work spread over many
// processes: `rows` holds the values of the row windows (rows_n values, the
// first window starting at global position row_start), `columns` likewise.
// Both are shifted by the given centres, and values farther from them than the
// given far limits are kept aside, both of which the caller chooses once for
// the whole join (self_join_centre, ab_join_centres, far_limit of each whole
// series), so that every tile works on the same working copy.
//  - self_join: only the pairs c >= r + e + 1 in global positions are compared,
//    e = exclusion_zone(m); the row results are the rows' best partners to the
//    right, the column results the columns' best partners to the left.
//  - otherwise every pair; only the row results are computed.
// Results are distances with global partner positions, +inf and -1 where the
// tile held no usable candidate.
template <bool Normalize>
void join_tile(const double *rows, std::size_t rows_n, std::int64_t row_start,
               const double *columns, std::size_t columns_n, std::int64_t column_start,
               std::size_t m, bool self_join, double row_centre, double column_centre,
               double row_far_limit, double column_far_limit, const flat_rule &row_flat,
               const flat_rule &column_flat, indexed_profile &row_result,
               indexed_profile &column_result);

}  // namespace stomp
