#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

// Quantities shared by every join: the exclusion zone, the row count, the
// sentinels a profile starts from, and the conversion of a profile value to a
// distance.
namespace stomp {

// Best scaled correlation before any pair is folded in (larger is better).
constexpr double correlation_sentinel = std::numeric_limits<double>::lowest();
// Best squared distance before any pair is folded in (smaller is better).
constexpr double squared_distance_sentinel = std::numeric_limits<double>::max();

// Windows closer than this to each other are trivial matches: ceil(m / 4).
inline std::size_t exclusion_zone(std::size_t m) {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(m) * 0.25));
}

// Number of rows of the self-join triangle: windows 0 .. W-1 have a partner to
// their right outside the exclusion zone.
inline std::size_t row_count(std::size_t l, std::size_t e) { return e + 1 < l ? l - e - 1 : 0; }

// sqrt(2m (1 - R/m)) for a scaled correlation R, which lies in [-m, m] in
// exact arithmetic. Rounding can push R a hair beyond m for an exact match and
// beyond -m for an exact anti-correlation; the argument is clamped to [0, 4m]
// so that such pairs read 0 instead of NaN and 2 sqrt(m) instead of a hair
// more. std::max and std::min keep a NaN argument NaN.
inline double correlation_to_distance(double R, double two_m, double inv_m) {
    const double squared = std::max(two_m * (1.0 - R * inv_m), 0.0);
    return std::sqrt(std::min(squared, two_m + two_m));
}

// sqrt(D) for a squared distance D, clamped at 0 for the same reason.
inline double squared_distance_to_distance(double D) { return std::sqrt(std::max(D, 0.0)); }

}  // namespace stomp
