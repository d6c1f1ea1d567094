/*
 * Finds the k nearest neighbours of each window, within one series or against another, and returns
 * them in the Profile type that the plain joins use. Both modes share the checks on T, the bridge
 * and one nearest_k_profile that the core fills. The mode then decides whether the left and right
 * profiles go along. bind_joins registers the Profile class, so a call can convert its result only
 * once that has run.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bindings/common/aligned_input.h"
#include "bindings/common/interruption.h"
#include "bindings/common/numpy_vector.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/arguments.h"
#include "bindings/native_module/bindings.h"
#include "bindings/native_module/profile_result.h"
#include "joins/nearest_k.h"
#include "kernel/flag_dispatch.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

// The k nearest neighbours of every window of T (a self-join, other None) or
// against the windows of other: distances and indices as flat (l * k)
// arrays, row-major, and in a self-join the left and right profiles.
profile_result nearest_k(series_array T, std::optional<series_array> other, std::size_t m,
                         std::size_t k, bool normalize, nb::object flat, nb::object other_flat,
                         nb::object progress) {
    // nanobind passes std::invalid_argument on to Python as a ValueError, the same type the flat
    // check raises.
    if (k < 1) throw std::invalid_argument("k must be at least 1");
    const std::size_t n = T.shape(0);
    check_window_size(n, m);
    const flat_argument flats = flat_from(flat, n - m + 1);
    const aligned_input series(T);
    stomp::nearest_k_profile profile;
    interruption_bridge bridge(std::move(progress));
    if (!other) {
        bridge.run([&](stomp::join_progress &p) {
            stomp::with_normalize(normalize, [&](auto N) {
                stomp::nearest_k_selfjoin<decltype(N)::value>(series.data(), n, m, k, flats.rule,
                                                              &p, profile);
            });
        });
    } else {
        // Only this branch looks at other_flat; in a self-join it is ignored, whatever it holds.
        const std::size_t n_other = other->shape(0);
        check_window_size(n_other, m);
        const flat_argument other_flats = flat_from(other_flat, n_other - m + 1);
        // This wrapper and other_flats end with the branch, so the join that reads them has to run
        // inside it.
        const aligned_input others(*other);
        bridge.run([&](stomp::join_progress &p) {
            stomp::with_normalize(normalize, [&](auto N) {
                stomp::nearest_k_abjoin<decltype(N)::value>(series.data(), n, others.data(),
                                                            n_other, m, k, flats.rule,
                                                            other_flats.rule, &p, profile);
            });
        });
    }
    // Each vector holds k entries per window, window after window: with 7 windows and k = 3 there
    // are 21, and those of window 2 are entries 6 to 8. The move into an indexed_profile lets the
    // plain joins' conversion take them.
    stomp::indexed_profile nearest{std::move(profile.distance), std::move(profile.index)};
    if (other) return to_profile_result(std::move(nearest));
    return to_profile_result(std::move(nearest), std::move(profile.left), std::move(profile.right));
}

}  // namespace

void bind_nearest_k(nb::module_ &m) {
    m.def("nearest_k", &nearest_k, "T"_a, "other"_a.none(), "m"_a, "k"_a, "normalize"_a,
          "flat"_a.none(), "other_flat"_a.none(), "progress"_a.none(),
          "The k nearest neighbours of every window: a Profile whose distances and indices hold "
          "l * k entries each, with the left and right profiles of a self-join.");
}

}  // namespace korvane_bindings
