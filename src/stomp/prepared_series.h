#pragma once

#include <cstddef>
#include <vector>

#include "stomp/working_series.h"

// A series made ready for the self-join row kernel: its working copy (centred
// by the mean of its finite values, non-finite values replaced by 0) and the
// statistics of the copy's windows that the kernel reads.
//
// Windows that must never take part in a pair carry a NaN statistic, which
// makes every pair value they enter NaN; the kernel's strict comparisons never
// store a NaN. Excluded are the windows with a non-finite value and, when
// z-normalized, the flat windows, whose reciprocal standard deviation is not
// finite and would otherwise make other windows' correlations infinite or NaN.
namespace stomp {

template <bool Normalize>
struct prepared_series {
    working_series series;
    // Normalize: window means; otherwise: window sums of squares.
    std::vector<double> stats1;
    // Normalize: reciprocal window standard deviations; otherwise empty.
    std::vector<double> stats2;

    // Whether window i takes part in no pair.
    bool excluded(std::size_t i) const;
    // Whether window i holds a non-finite value of the caller's series.
    bool has_nonfinite(std::size_t i) const { return series.window_has_nonfinite[i] != 0; }
};

// Gives every array of p room for a series of n values and windows of m, so
// that prepare_series allocates nothing for such a series.
template <bool Normalize>
void reserve_prepared_series(prepared_series<Normalize> &p, std::size_t n, std::size_t m);

// Prepares the series T (n values, 1 <= m <= n) into p.
template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m,
                    prepared_series<Normalize> &p);

}  // namespace stomp
