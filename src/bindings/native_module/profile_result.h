#pragma once

#include <optional>
#include <utility>

#include <nanobind/nanobind.h>

#include "bindings/common/numpy_vector.h"
#include "bindings/native_module/arguments.h"
#include "joins/profile_finish.h"

namespace korvane_bindings {

// A join's profile as Python sees it (korvane._native.Profile): distances and
// nearest-neighbour indices, and for a self-join the left and right ones
// (None in an AB-join). The arrays own their memory.
struct profile_result {
    double_array distances;
    index_array indices;
    std::optional<double_array> left_distances;
    std::optional<index_array> left_indices;
    std::optional<double_array> right_distances;
    std::optional<index_array> right_indices;
};

inline profile_result to_profile_result(stomp::indexed_profile &&profile) {
    return {
        to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index)), {}, {}, {}, {}};
}

inline profile_result to_profile_result(stomp::indexed_profile &&profile,
                                        stomp::indexed_profile &&left,
                                        stomp::indexed_profile &&right) {
    return {to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index)),
            to_numpy(std::move(left.distance)),    to_numpy(std::move(left.index)),
            to_numpy(std::move(right.distance)),   to_numpy(std::move(right.index))};
}

}  // namespace korvane_bindings
