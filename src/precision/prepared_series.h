#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "kernel/tile_kernel.h"
#include "precision/recurrence_bound.h"
#include "precision/working_series.h"

// A series made ready for the tile kernel: its working copy (shifted by a
// centre, non-finite values replaced by 0) and the statistics of the copy's
// windows that the kernel reads. Every join prepares its series here.
//
// Windows that the main pass must leave out carry a NaN statistic, which makes
// every pair value they enter NaN; the kernel's strict comparisons never store
// a NaN. Left out are
//  - the excluded windows, which take part in no pair at all: those with a
//    non-finite value and, when z-normalized, the flat ones, whose reciprocal
//    standard deviation is not finite and would otherwise make other windows'
//    correlations infinite or NaN;
//  - when z-normalized, the windows too flat for the recurrence in this
//    series' frame (recurrence_bound.h): their pairs are computed in frames of
//    their own (local_frames.h);
//  - the windows that hold a far value (working_series.h): their pairs are
//    computed directly (far_pairs.h).
namespace stomp {

// Which windows count as flat when z-normalized. A window whose values are all
// equal (in the caller's series) always is; in addition, the windows marked
// in `mask` (one flag per window) when it is given, otherwise those whose
// standard deviation, taken from the caller's values, is at most `threshold`
// (by default 0: no others).
struct flat_rule {
    const unsigned char *mask = nullptr;
    double threshold = 0.0;
};

// How a window takes part in the joins of its series.
enum class window_use : unsigned char {
    compared,     // in the main pass
    excluded,     // in no pair
    local_frame,  // z-normalized: its pairs are computed in a frame of its own
    far,          // holds a far value: its pairs are computed directly
};

// Windows begin .. end - 1.
struct window_run {
    std::size_t begin, end;
};

template <bool Normalize>
struct prepared_series {
    working_series series;
    // Normalize: window means; otherwise: window sums of squares.
    std::vector<double> stats1;
    // Normalize: reciprocal window standard deviations; otherwise empty.
    std::vector<double> stats2;
    // Normalize: the terms of a step down a diagonal (window_steps); otherwise empty.
    std::vector<double> df, dg;
    std::vector<window_use> use;
    // The runs of consecutive local_frame windows, in increasing order.
    std::vector<window_run> local_runs;
    // How many windows are window_use::far.
    std::size_t far_windows = 0;
    // A series that grows (append_prepared_series): the scale K4 of its
    // windows so far (recurrence_bound.h).
    side_scale grown_scale;

    // Whether window i takes part in no pair.
    bool excluded(std::size_t i) const { return use[i] == window_use::excluded; }
    // Whether window i holds a non-finite value of the caller's series.
    bool has_nonfinite(std::size_t i) const { return series.window_has_nonfinite[i] != 0; }
    std::size_t windows() const { return stats1.size(); }

    tile_segment segment() const {
        if constexpr (Normalize)
            return {series.values.data(), stats1.data(), stats2.data(), df.data(), dg.data()};
        else
            return {series.values.data(), stats1.data(), nullptr};
    }
};

// The running product of window r of `rows` and window c of `columns`,
// computed directly from their working copies: z-normalized, the centred
// product sum_j (A[r + j] - mean[r]) (B[c + j] - mean[c]); raw, the dot
// product. Four running sums: a quarter of one sum's chain of dependent
// additions, where a direct start costs as much as m steps of a diagonal.
template <bool Normalize>
double direct_window_product(const prepared_series<Normalize> &rows, std::size_t r,
                             const prepared_series<Normalize> &columns, std::size_t c,
                             std::size_t m) {
    const double *x = rows.series.values.data() + r, *y = columns.series.values.data() + c;
    const double mean_x = Normalize ? rows.stats1[r] : 0.0;
    const double mean_y = Normalize ? columns.stats1[c] : 0.0;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t k = 0;
    for (; k + 4 <= m; k += 4)
        for (std::size_t j = 0; j < 4; ++j) sum[j] += (x[k + j] - mean_x) * (y[k + j] - mean_y);
    for (; k < m; ++k) sum[0] += (x[k] - mean_x) * (y[k] - mean_y);
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// The centre of a self-join's working copy: the median of the finite values.
// Centring keeps the running dot products on the scale of the series' spread
// instead of its offset; distances do not change when a constant is added to
// the whole series. The median stays with the data whatever a few values far
// from the rest are.
double self_join_centre(const double *T, std::size_t n);

// The centres of an AB-join's two working copies. A raw distance only stays
// the same when both series move together: both get the mean of the finite
// values of both. A z-normalized distance does not change when either window
// moves, so each series gets the mean of its own finite values; a common
// centre would leave two series at different offsets far from it, and their
// correlations would cancel against that distance. Centres are medians, as
// for a self-join (of both series together for the common one).
struct join_centres {
    double A;
    double B;
};
template <bool Normalize>
join_centres ab_join_centres(const double *T1, std::size_t n_A, const double *T2, std::size_t n_B);

// Gives every array of p room for a series of n values and windows of m, so
// that prepare_series allocates nothing for such a series but what its far
// values and its runs of windows too flat for the recurrence need (and a flat
// threshold, when given).
template <bool Normalize>
void reserve_prepared_series(prepared_series<Normalize> &p, std::size_t n, std::size_t m);

// Prepares the series T (n values, 1 <= m <= n) into p, shifted by centre;
// values farther from it than far_limit are kept aside as far values.
template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m, double centre, double far_limit,
                    prepared_series<Normalize> &p, const flat_rule &flat = {});

// Prepares the whole of a series: with the far limit of T itself.
template <bool Normalize>
void prepare_series(const double *T, std::size_t n, std::size_t m, double centre,
                    prepared_series<Normalize> &p, const flat_rule &flat = {}) {
    prepare_series(T, n, m, centre, own_far_limit(T, n, centre), p, flat);
}

// Call after preparing the two sides of a join, A from T1 and B from T2. The
// far windows of either side are paired directly with every window of the
// other, so when either holds far values both keep their rounding residuals
// (prepare_series keeps them only for a series with far values of its own).
template <bool Normalize>
void share_rounding_residuals(const double *T1, prepared_series<Normalize> &A, const double *T2,
                              prepared_series<Normalize> &B);

// Appends `count` values of the caller's series to p (prepared by
// prepare_series or append_prepared_series with the same m and centre, or
// empty) and prepares the windows they complete, by the same rules, with
// windows whose standard deviation is at most flat_threshold flat.
// `finite_run` is append_working_series's count of trailing finite values;
// values farther than far_limit from the centre are far.
template <bool Normalize>
void append_prepared_series(const double *T, std::size_t count, std::size_t m, double centre,
                            prepared_series<Normalize> &p, std::size_t &finite_run,
                            double flat_threshold = 0.0,
                            double far_limit = std::numeric_limits<double>::infinity());

// Drops the first `count` values and windows of p: the windows that remain
// keep their statistics, now at positions `count` lower.
template <bool Normalize>
void drop_prepared_front(prepared_series<Normalize> &p, std::size_t count);

}  // namespace stomp
