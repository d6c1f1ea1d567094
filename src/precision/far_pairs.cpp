#include "precision/far_pairs.h"

#include <algorithm>
#include <cmath>

namespace stomp {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The values of window i of p relative to the centre, far values restored.
// Where the working copy keeps its rounding residuals and the window holds
// no far value, they are added; z-normalized, relative to the window's first
// value, so that the differences of a near-flat window's values are exact to
// the rounding of its own spread.
template <bool Normalize>
void read_window(const prepared_series<Normalize> &p, std::size_t i, std::size_t m, double *out) {
    const double *values = p.series.values.data() + i;
    const std::vector<far_value> &far = p.series.far;
    auto it = std::lower_bound(far.begin(), far.end(), i, [](const far_value &v, std::size_t pos) {
        return v.position < pos;
    });
    const bool holds_far = it != far.end() && it->position < i + m;
    if (!holds_far && !p.series.residual.empty()) {
        // z-normalized shapes do not change with a window's level; raw
        // distances do, so raw values keep the common centre.
        const double *residual = p.series.residual.data() + i;
        for (std::size_t k = 0; k < m; ++k)
            out[k] = Normalize ? (values[k] - values[0]) + (residual[k] - residual[0])
                               : values[k] + residual[k];
        return;
    }
    std::copy(values, values + m, out);
    for (; it != far.end() && it->position < i + m; ++it)
        out[it->position - i] = it->value - p.series.centre;
}

// A power of two that brings the largest magnitude of x[0 .. m) to [1, 2):
// exact to apply, and no square of the scaled values overflows.
double power_scale(const double *x, std::size_t m) {
    double largest = 0.0;
    for (std::size_t k = 0; k < m; ++k) largest = std::max(largest, std::fabs(x[k]));
    if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
    return std::ldexp(1.0, -std::ilogb(largest));
}

// Turns a window's values into its unit shape (x - mean) / |x - mean|, two
// passes in a scale of its own; false for a window whose values are all equal.
bool unit_shape(double *x, std::size_t m) {
    const double s = power_scale(x, m);
    double mean = 0.0;
    for (std::size_t k = 0; k < m; ++k) mean += x[k] * s;
    mean /= static_cast<double>(m);
    double norm = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        x[k] = x[k] * s - mean;
        norm += x[k] * x[k];
    }
    if (!(norm > 0.0)) return false;
    const double inverse = 1.0 / std::sqrt(norm);
    for (std::size_t k = 0; k < m; ++k) x[k] *= inverse;
    return true;
}

// A window as the pairs need it: its unit shape (z-normalized) or its values.
template <bool Normalize>
bool load(const prepared_series<Normalize> &p, std::size_t i, std::size_t m, double *out) {
    read_window(p, i, m, out);
    if constexpr (Normalize)
        return unit_shape(out, m);
    else
        return true;
}

template <bool Normalize>
double distance(const double *x, const double *y, std::size_t m, double *scratch) {
    if constexpr (Normalize) {
        double sum = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double d = x[k] - y[k];
            sum += d * d;
        }
        return std::sqrt(static_cast<double>(m) * sum);
    } else {
        for (std::size_t k = 0; k < m; ++k) scratch[k] = x[k] - y[k];
        const double s = power_scale(scratch, m);
        double sum = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double d = scratch[k] * s;
            sum += d * d;
        }
        return std::sqrt(sum) / s;
    }
}

}  // namespace

template <bool Normalize>
far_partners far_pair_partners(const prepared_series<Normalize> &rows, std::int64_t row_origin,
                               const prepared_series<Normalize> &columns,
                               std::int64_t column_origin, std::size_t m,
                               const partner_offsets &offsets, const far_scope &scope) {
    far_partners out;
    if (!holds_far_values(rows) && !holds_far_values(columns)) return out;
    const std::size_t l_rows = rows.windows(), l_columns = columns.windows();
    const std::size_t r0 = scope.row_begin, r1 = std::min(scope.row_end, l_rows);
    const std::size_t c0 = scope.column_begin;
    out.distance.assign(l_rows, infinity);
    out.index.assign(l_rows, -1);

    const auto allowed = [&](std::size_t r, std::size_t c) {
        const std::int64_t offset = (column_origin + static_cast<std::int64_t>(c)) -
                                    (row_origin + static_cast<std::int64_t>(r));
        return offset >= offsets.least && offset <= offsets.most;
    };
    std::vector<double> x(m), y(m), scratch(m);
    const auto fold = [&](std::size_t r, std::size_t c) {
        const double d = distance<Normalize>(x.data(), y.data(), m, scratch.data());
        if (d < out.distance[r]) {
            out.distance[r] = d;
            out.index[r] = column_origin + static_cast<std::int64_t>(c);
        }
    };

    // Far rows against every column.
    for (std::size_t r = r0; r < r1; ++r) {
        if (rows.use[r] != window_use::far || !load(rows, r, m, x.data())) continue;
        for (std::size_t c = c0; c < l_columns; ++c)
            if (!columns.excluded(c) && allowed(r, c) && load(columns, c, m, y.data())) fold(r, c);
    }
    // Every other row against the far columns.
    for (std::size_t c = c0; c < l_columns; ++c) {
        if (columns.use[c] != window_use::far || !load(columns, c, m, y.data())) continue;
        for (std::size_t r = r0; r < r1; ++r)
            if (rows.use[r] != window_use::far && !rows.excluded(r) && allowed(r, c) &&
                load(rows, r, m, x.data()))
                fold(r, c);
    }
    return out;
}

namespace {

// Entries below this (z-normalized: the distance; raw: relative to the
// window's norm) are recomputed: a pair value off by 1e-12 of its size moves
// them by more than 1e-9 relative to themselves.
constexpr double near_copy_distance = 0x1p-10;
// A candidate partner at most this far (z-normalized) is taken without a
// scan: the true nearest distance lies between 0 and it.
constexpr double accepted_copy_distance = 0x1p-30;
// Scans of every partner per call: at least this many, and at most one per
// 8 m windows, so that they cost at most about 1/8 of the join's pairs.
constexpr std::size_t least_scans = 32;
// Offsets of copies tried before a scan.
constexpr std::size_t remembered_offsets = 8;

}  // namespace

template <bool Normalize>
void refine_near_copies(const prepared_series<Normalize> &rows,
                        const prepared_series<Normalize> &columns, std::size_t m,
                        std::ptrdiff_t exclusion, double *out) {
    const std::size_t l_rows = rows.windows(), l_columns = columns.windows();
    const auto allowed = [&](std::size_t r, std::size_t c) {
        if (columns.excluded(c)) return false;
        if (exclusion < 0) return true;
        const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(c) - static_cast<std::ptrdiff_t>(r);
        return d > exclusion || d < -exclusion;
    };
    const auto near = [&](std::size_t r) {
        if (!(out[r] < std::numeric_limits<double>::infinity())) return false;
        if constexpr (Normalize) {
            return out[r] < near_copy_distance;
        } else {
            const double norm_squared = rows.stats1[r];  // NaN for a window left out
            return !(out[r] * out[r] >= near_copy_distance * near_copy_distance * norm_squared);
        }
    };
    // Most profiles have no entry near zero, which a count that vectorizes
    // shows before anything is allocated.
    std::size_t near_rows = 0;
    for (std::size_t r = 0; r < l_rows; ++r) near_rows += near(r) ? 1 : 0;
    if (near_rows == 0) return;
    std::size_t scans = std::max(least_scans, l_rows / (8 * m));
    std::vector<double> x(m), y(m), scratch(m);
    // The offsets partner - row of the latest copies found, newest first.
    std::vector<std::ptrdiff_t> offsets;
    const auto found = [&](std::size_t r, std::size_t c, double d) {
        out[r] = d;
        const std::ptrdiff_t offset =
            static_cast<std::ptrdiff_t>(c) - static_cast<std::ptrdiff_t>(r);
        const auto it = std::find(offsets.begin(), offsets.end(), offset);
        if (it != offsets.end()) offsets.erase(it);
        offsets.insert(offsets.begin(), offset);
        if (offsets.size() > remembered_offsets) offsets.pop_back();
    };
    for (std::size_t r = 0; r < l_rows; ++r) {
        // A near-flat window's pairs come from its own frame: the working
        // copy holds its values rounded to the scale of the series.
        if (rows.excluded(r) || rows.use[r] == window_use::local_frame || !near(r) ||
            !load(rows, r, m, x.data()))
            continue;
        // Copies come as runs, and periodic ones at a few offsets.
        bool taken = false;
        for (const std::ptrdiff_t offset : offsets) {
            const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(r) + offset;
            if (c < 0 || c >= static_cast<std::ptrdiff_t>(l_columns)) continue;
            const auto column = static_cast<std::size_t>(c);
            if (!allowed(r, column) || columns.use[column] == window_use::local_frame ||
                !load(columns, column, m, y.data()))
                continue;
            const double d = distance<Normalize>(x.data(), y.data(), m, scratch.data());
            if (Normalize ? d <= accepted_copy_distance : d == 0.0) {
                found(r, column, d);
                taken = true;
                break;
            }
        }
        if (taken || scans == 0) continue;
        --scans;
        double best = std::numeric_limits<double>::infinity();
        std::size_t partner = 0;
        for (std::size_t c = 0; c < l_columns; ++c) {
            if (!allowed(r, c) || !load(columns, c, m, y.data())) continue;
            const double d = distance<Normalize>(x.data(), y.data(), m, scratch.data());
            if (d < best) best = d, partner = c;
        }
        if (best < std::numeric_limits<double>::infinity() &&
            columns.use[partner] != window_use::local_frame)
            found(r, partner, best);
    }
}

template void refine_near_copies<true>(const prepared_series<true> &, const prepared_series<true> &,
                                       std::size_t, std::ptrdiff_t, double *);
template void refine_near_copies<false>(const prepared_series<false> &,
                                        const prepared_series<false> &, std::size_t, std::ptrdiff_t,
                                        double *);

template far_partners far_pair_partners<true>(const prepared_series<true> &, std::int64_t,
                                              const prepared_series<true> &, std::int64_t,
                                              std::size_t, const partner_offsets &,
                                              const far_scope &);
template far_partners far_pair_partners<false>(const prepared_series<false> &, std::int64_t,
                                               const prepared_series<false> &, std::int64_t,
                                               std::size_t, const partner_offsets &,
                                               const far_scope &);

}  // namespace stomp
