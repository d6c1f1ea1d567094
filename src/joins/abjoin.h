#pragma once

#include <cstddef>

#include "export.h"
#include "kernel/join_progress.h"
#include "precision/prepared_series.h"
#include "joins/profile_finish.h"

namespace stomp {

// Matrix profile of the windows of T1 (n_series values) against the windows of T2
// (n_other values), m values per window; out receives l_series = n_series - m + 1 distances.
// Requires 1 <= m <= min(n_series, n_other).
template <bool Normalize>
void abjoin(const double *T1, const double *T2, double *out, std::size_t n_series,
            std::size_t n_other, std::size_t m);

// Folds rows row_begin .. row_end - 1 (windows of T2) against every column
// (window of T1) into the partial profile P of l_series entries. Normalize: stats
// are means and reciprocal standard deviations; otherwise mean_series / mean_other
// carry sums of squares and inv_std_series / inv_std_other are unread.
template <bool Normalize>
void abjoin_rows(const double *T1, const double *T2, const double *mean_series,
                 const double *inv_std_series, const double *mean_other, const double *inv_std_other,
                 double *P, std::size_t n_series, std::size_t m, std::size_t row_begin,
                 std::size_t row_end);

// The AB-join profile with partners (windows of T2). `progress` may be null; a
// stopped join throws join_stopped.
template <bool Normalize>
void indexed_abjoin(const double *T1, const double *T2, std::size_t n_series, std::size_t n_other,
                    std::size_t m, const flat_rule &series_flat, const flat_rule &other_flat,
                    join_progress *progress, indexed_profile &profile);

extern template KORVANE_API void abjoin<true>(const double *, const double *, double *,
                                              std::size_t, std::size_t, std::size_t);
extern template KORVANE_API void abjoin<false>(const double *, const double *, double *,
                                               std::size_t, std::size_t, std::size_t);
extern template KORVANE_API void abjoin_rows<true>(const double *, const double *,
                                                   const double *, const double *,
                                                   const double *, const double *, double *,
                                                   std::size_t, std::size_t, std::size_t,
                                                   std::size_t);
extern template void abjoin_rows<false>(const double *, const double *, const double *,
                                        const double *, const double *, const double *,
                                        double *, std::size_t, std::size_t, std::size_t,
                                        std::size_t);

}  // namespace stomp
