#pragma once

#include <cstddef>

// What a distance profile's finite distances are like, without the windows
// first .. end - 1 (the closest window and its exclusion zone): how many,
// the smallest and the largest, their mean and their population standard
// deviation (first <= end; either may lie past the last of the l windows).
// Distances that are not finite (+-inf, NaN) are left out; without any
// finite distance, count is 0 and the rest NaN.
namespace stomp {

struct distance_summary {
    std::size_t count;
    double lowest, highest, mean, deviation;
};

distance_summary summarize_distances(const double *D, std::size_t l, std::size_t first,
                                     std::size_t end);

}  // namespace stomp
