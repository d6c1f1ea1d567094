#include "precision/working_series.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace stomp {

namespace {

// std::isfinite as one ordered comparison, which loops vectorize.
bool is_finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// How many times the far limit's scale (far_scale_quantile) a value may lie
// from the centre before the working copy keeps it aside. A diagonal that
// passes two values v and w of the working copy adds and later removes their
// product, and keeps about u |v w| of it (u = 2^-53); where a run of such
// values meets itself on a diagonal that is u v^2 per step. At 2^8 times the
// typical spread s, a run of 25 leaves about 2^-32 s^2 in a dot product:
// 1e-10 of the squared distance of windows that differ by s / 10 per value,
// inside the raw bound of 1e-9 and far inside the z-normalized recurrence's
// own. Gaussian data never come near it (the scale is 1.15 standard
// deviations); a larger ratio would send fewer windows of heavy-tailed data to
// the direct pairs, which cost m products per pair, at the price of that
// accuracy.
constexpr double far_ratio = 0x1p8;

// The far limit's scale s is this quantile of the distances from the centre
// (the upper quartile), values exactly at the centre left out. s must describe
// the values that move: a value of the working copy costs about u v^2 in the
// running products, and that must stay small against the squared spread of the
// windows that move. A series at rest for much of its length (a sensor idle
// between events) has its centre at the resting level when half or more of
// its values rest there, and their distances are the resting noise: a median
// of the distances would be that noise, and every ordinary value of the events
// would count as far, sending most windows to the direct pairs. The upper
// quartile lies among the moving values as long as fewer than three quarters
// of the values rest, and below the far values as long as they are fewer than
// a quarter. A higher quantile would allow longer rests but fewer far values;
// far values win the trade: counting an ordinary value as far costs time,
// keeping a far one costs the accuracy of every window that shares a diagonal
// with it.
constexpr double far_scale_quantile = 0.75;

// Permutations of four doubles, as the eight 32-bit halves that vpermps
// moves, that gather the lanes set in a 4-bit mask, in order, at the front
// or at the back of the vector; the other lanes get lane 0.
struct lane_gathers {
    alignas(32) std::int32_t half[16][8];
    int count[16];
};

constexpr lane_gathers make_lane_gathers(bool at_back) {
    lane_gathers g{};
    for (int mask = 0; mask < 16; ++mask) {
        int picked[4] = {0, 0, 0, 0}, count = 0;
        for (int lane = 0; lane < 4; ++lane)
            if ((mask >> lane) & 1) picked[count++] = lane;
        for (int j = 0; j < 4; ++j) {
            const int k = at_back ? j - (4 - count) : j;
            const int from = k >= 0 && k < count ? picked[k] : 0;
            g.half[mask][2 * j] = 2 * from;
            g.half[mask][2 * j + 1] = 2 * from + 1;
        }
        g.count[mask] = count;
    }
    return g;
}

constexpr lane_gathers to_front = make_lane_gathers(false);
constexpr lane_gathers to_back = make_lane_gathers(true);

__m256d gathered(__m256d x, const lane_gathers &g, int mask) {
    const __m256i half = _mm256_load_si256(reinterpret_cast<const __m256i *>(g.half[mask]));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), half));
}

// How far past a part's end a cut may write: a whole vector.
constexpr std::size_t cut_slack = 4;

// Cuts range[0 .. n) around `pivot` into `to` (room for n + cut_slack):
// the values below it upwards from to[0], those above it downwards from
// to[n + cut_slack - 1]. Four values at a time, each part's lanes gathered
// into one vector and stored whole; what a store writes past its part's end
// lies in the gap between the parts, which the slack keeps at least a vector
// wide. Returns the parts' sizes.
std::pair<std::size_t, std::size_t> cut_around(const double *range, std::size_t n, double pivot,
                                               double *to) {
    const std::size_t top = n + cut_slack;
    const __m256d p = _mm256_set1_pd(pivot);
    std::size_t n_below = 0, n_above = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(range + i);
        const int lower = _mm256_movemask_pd(_mm256_cmp_pd(x, p, _CMP_LT_OQ));
        const int higher = _mm256_movemask_pd(_mm256_cmp_pd(x, p, _CMP_GT_OQ));
        _mm256_storeu_pd(to + n_below, gathered(x, to_front, lower));
        _mm256_storeu_pd(to + top - n_above - 4, gathered(x, to_back, higher));
        n_below += static_cast<std::size_t>(to_front.count[lower]);
        n_above += static_cast<std::size_t>(to_back.count[higher]);
    }
    for (; i < n; ++i) {
        const double x = range[i];
        to[n_below] = x;
        to[top - 1 - n_above] = x;
        n_below += x < pivot ? 1 : 0;
        n_above += x > pivot ? 1 : 0;
    }
    return {n_below, n_above};
}

// The k-th smallest of values[0 .. count) (k < count) and, when k > 0, the
// (k - 1)-th: `at` and `below`. A range is cut in three around the median of
// three of its values (cut_around, without a branch on the data), and the
// part that holds k is cut next, from where it lies, into the other buffer:
// nothing is copied back. std::nth_element mispredicts about one comparison
// in two on such data, which dominated the preparation of short series.
// Small ranges, and any range still large after 64 cuts (data that defeat the
// pivot), are left to std::nth_element. Reorders the values.
struct selected_values {
    double below;
    double at;
};

selected_values select_in_place(double *values, std::size_t count, std::size_t k) {
    constexpr std::size_t small_range = 12;
    std::unique_ptr<double[]> scratch;
    double *buffer[2] = {nullptr, nullptr};
    int next = 0;  // the buffer the next cut writes to
    double *range = values;
    std::size_t n = count, at = k;
    // The largest value cut off below the range: no greater than any in it.
    double below = -std::numeric_limits<double>::infinity();
    for (int cut = 0; n > small_range && cut < 64; ++cut) {
        if (!scratch) {
            scratch.reset(new double[2 * (count + cut_slack)]);
            buffer[0] = scratch.get();
            buffer[1] = scratch.get() + count + cut_slack;
        }
        double *const to = buffer[next];
        const double a = range[0], b = range[n / 2], c = range[n - 1];
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        const auto [n_below, n_above] = cut_around(range, n, pivot, to);
        // The pivot is one of the values: the equal part is never empty.
        const std::size_t n_equal = n - n_below - n_above;
        if (at < n_below) {
            range = to;
            n = n_below;
        } else if (at < n_below + n_equal) {
            if (at > n_below) return {pivot, pivot};
            if (n_below > 0) below = std::max(below, *std::max_element(to, to + n_below));
            return {below, pivot};
        } else {
            below = pivot;
            range = to + (n + cut_slack - n_above);
            at -= n_below + n_equal;
            n = n_above;
        }
        next = 1 - next;
    }
    std::nth_element(range, range + at, range + n);
    if (at > 0) below = std::max(below, *std::max_element(range, range + at));
    return {below, range[at]};
}

// The median of values[0 .. count) of finite values; reorders them.
double median_in_place(double *values, std::size_t count) {
    if (count == 0) return 0.0;
    const selected_values middle = select_in_place(values, count, count / 2);
    if (count % 2 == 1) return middle.at;
    // Halved first: the sum of two values near the largest double overflows.
    return middle.below / 2 + middle.at / 2;
}

// The centre and the far limit are taken over at most this many values: as
// robust as the whole series' for a centre and a typical spread, and their
// scratch stays small, so that it neither costs time nor leaves the
// allocator holding memory of the series' size.
constexpr std::size_t sampled_values = 4096;

// 2^64 / phi (the golden ratio), rounded down: k times it, modulo 2^64, is
// the fractional part of k / phi in units of 2^-64, a sequence that spreads
// evenly over [0, 1) from its first terms on.
constexpr std::uint64_t golden_step = 0x9E3779B97F4A7C15u;

// Calls visit(i) for the positions i of the sampled values of a series of n:
// every position when n is at most sampled_values; otherwise one in each of
// sampled_values equal stretches, at the offset within it that the golden
// ratio sequence gives. A fixed stride would line up with a period of the
// data (a stride of 5 sees 8 of the 40 phases of a series that repeats every
// 40 values, and may see more of its values at rest than the series holds);
// these offsets move through every phase, and the sample stays as evenly
// spread and as deterministic as a stride's.
template <class Visit>
void visit_sampled_positions(std::size_t n, Visit &&visit) {
    if (n <= sampled_values) {
        for (std::size_t i = 0; i < n; ++i) visit(i);
        return;
    }
    for (std::size_t k = 0; k < sampled_values; ++k) {
        const std::size_t begin = k * n / sampled_values;
        const std::size_t width = (k + 1) * n / sampled_values - begin;
        const std::uint64_t fraction = golden_step * k;
        visit(begin +
              static_cast<std::size_t>((static_cast<unsigned __int128>(fraction) * width) >> 64));
    }
}

void append_finite(const double *T, std::size_t n, std::vector<double> &out) {
    if (n > sampled_values) {
        visit_sampled_positions(n, [&](std::size_t i) {
            if (std::isfinite(T[i])) out.push_back(T[i]);
        });
        return;
    }
    // Every value: all of them when all are finite, as most series are (a
    // count that vectorizes tells); otherwise each written, and only a finite
    // one counted, without a branch.
    std::size_t finite_values = 0;
    for (std::size_t i = 0; i < n; ++i) finite_values += is_finite(T[i]) ? 1 : 0;
    if (finite_values == n) {
        out.insert(out.end(), T, T + n);
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + n);
    double *const finite = out.data() + start;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        finite[kept] = T[i];
        kept += is_finite(T[i]) ? 1 : 0;
    }
    out.resize(start + kept);
}

// What rounding leaves out of v = T - centre (Knuth's two-sum), exactly.
double rounding_residual(double T, double centre, double v) {
    const double t = v - T;
    return (T - (v - t)) - (centre + t);
}

}  // namespace

double median_of_finite(const double *T, std::size_t n) {
    std::vector<double> finite;
    finite.reserve(sampled_values);
    append_finite(T, n, finite);
    return median_in_place(finite.data(), finite.size());
}

double median_of_finite(const double *T1, std::size_t n1, const double *T2, std::size_t n2) {
    std::vector<double> finite;
    finite.reserve(2 * sampled_values);
    append_finite(T1, n1, finite);
    append_finite(T2, n2, finite);
    return median_in_place(finite.data(), finite.size());
}

namespace {

// Whether a value's distance d from the centre counts for the far limit: a
// finite value that differs from the centre. Both comparisons always made,
// so that loops over it need no branch.
bool counts_for_far_limit(double value, double d) { return (d > 0.0) & is_finite(value); }

// Where the far limit's scale lies among `count` distances sorted.
std::size_t scale_position(std::size_t count) {
    return static_cast<std::size_t>(far_scale_quantile * static_cast<double>(count - 1));
}

}  // namespace

double far_limit(const double *T, std::size_t n, double centre) {
    std::vector<double> distance;
    distance.reserve(sampled_values);
    visit_sampled_positions(n, [&](std::size_t i) {
        const double d = std::fabs(T[i] - centre);
        if (counts_for_far_limit(T[i], d)) distance.push_back(d);
    });
    if (distance.empty()) return std::numeric_limits<double>::infinity();
    const std::size_t at = scale_position(distance.size());
    return far_ratio * select_in_place(distance.data(), distance.size(), at).at;
}

double own_far_limit(const double *T, std::size_t n, double centre) {
    if (n > sampled_values) return far_limit(T, n, centre);
    // Every value is sampled, so the largest distance is T's own. When at
    // most `at` distances d have far_ratio * d below it, the one at `at` in
    // sorted order has not, and the far limit is at least the largest
    // distance: no value is far, as under the largest distance itself. The
    // products are exact (or +inf, which no distance is below). The count
    // runs without a branch, and vectorizes.
    std::size_t count = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(T[i] - centre);
        const bool counts = counts_for_far_limit(T[i], d);
        count += counts ? 1 : 0;
        largest = std::max(largest, counts ? d : 0.0);
    }
    if (count == 0) return std::numeric_limits<double>::infinity();
    std::size_t below = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::fabs(T[i] - centre);
        below += counts_for_far_limit(T[i], d) & (far_ratio * d < largest) ? 1 : 0;
    }
    return below <= scale_position(count) ? largest : far_limit(T, n, centre);
}

void fill_working_series(const double *T, std::size_t n, std::size_t m, double centre,
                         working_series &w, double limit) {
    w.values.resize(n);
    w.residual.clear();
    w.far.clear();
    w.centre = centre;
    const std::size_t l = n - m + 1;
    w.window_has_nonfinite.assign(l, 0);

    // Most series hold only finite values within the limit: then the copy is
    // all there is, in a loop that vectorizes.
    std::size_t irregular = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = T[i] - centre;
        w.values[i] = v;
        irregular += is_finite(T[i]) & (std::fabs(v) <= limit) ? 0 : 1;
    }
    if (irregular == 0) return;

    // Index just past the last non-finite value seen so far; window j holds a
    // non-finite value exactly when that index lies in (j, j + m].
    std::size_t last_bad_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i])) {
            const double v = T[i] - centre;
            if (!(std::fabs(v) <= limit)) {
                w.far.push_back({i, T[i]});
                w.values[i] = 0.0;
            } else {
                w.values[i] = v;
            }
        } else {
            w.values[i] = 0.0;
            last_bad_end = i + 1;
        }
        if (i + 1 >= m) {
            const std::size_t j = i + 1 - m;
            w.window_has_nonfinite[j] = last_bad_end > j;
        }
    }
}

void keep_rounding_residuals(const double *T, working_series &w) {
    const std::size_t n = w.values.size();
    w.residual.assign(n, 0.0);
    auto far = w.far.begin();
    for (std::size_t i = 0; i < n; ++i) {
        if (far != w.far.end() && far->position == i) {
            ++far;
            continue;
        }
        if (std::isfinite(T[i])) w.residual[i] = rounding_residual(T[i], w.centre, w.values[i]);
    }
}

void append_working_series(const double *T, std::size_t count, std::size_t m, double centre,
                           working_series &w, std::size_t &finite_run, double limit) {
    w.centre = centre;
    for (std::size_t i = 0; i < count; ++i) {
        const bool finite = std::isfinite(T[i]);
        const double v = finite ? T[i] - centre : 0.0;
        if (finite && !(std::fabs(v) <= limit)) {
            w.far.push_back({w.values.size(), T[i]});
            w.values.push_back(0.0);
            w.residual.push_back(0.0);
        } else {
            w.values.push_back(v);
            w.residual.push_back(finite ? rounding_residual(T[i], centre, v) : 0.0);
        }
        finite_run = finite ? std::min(finite_run + 1, m) : 0;
        // The value completes a window once there are m of them.
        if (w.values.size() >= m) w.window_has_nonfinite.push_back(finite_run < m);
    }
}

}  // namespace stomp
