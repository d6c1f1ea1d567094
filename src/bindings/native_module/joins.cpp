/*
 * Exposes the one-dimensional joins to Python: whole self-joins and AB-joins that return a
 * Profile, and the pieces from which a caller builds a tiled join. Each join checks the window
 * size, turns its flat arguments into rules, wraps the series in aligned_input and only then
 * enters the core. The whole joins run through interruption_bridge, which supplies the core's
 * join_progress; a tile just gives up the interpreter lock. For a tiled join the caller takes
 * centres and far_limits once from the whole series and passes the same values to every join_tile
 * call.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "bindings/common/aligned_input.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/common/interruption.h"
#include "bindings/common/numpy_vector.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/arguments.h"
#include "bindings/native_module/bindings.h"
#include "bindings/native_module/profile_result.h"
#include "joins/abjoin.h"
#include "joins/join_tile.h"
#include "joins/selfjoin.h"
#include "kernel/flag_dispatch.h"
#include "kernel/profile_rules.h"
#include "precision/prepared_series.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

profile_result self_join(series_array T, std::size_t m, bool normalize, nb::object flat,
                         nb::object progress) {
    const std::size_t n = T.shape(0);
    // Has to come before n - m + 1: the sizes are unsigned, so a window longer than the series
    // would give zero or wrap round to a huge count. With n = 10 and m = 4 there are 7 windows.
    check_window_size(n, m);
    // Must stay in scope until the join ends: the rule's mask is a bare pointer into the flag
    // array that flats keeps alive. None leaves the default rule.
    const flat_argument flats = flat_from(flat, n - m + 1);
    const aligned_input t(T);
    stomp::indexed_profile profile, left, right;
    interruption_bridge(std::move(progress)).run([&](stomp::join_progress &p) {
        // Turns the runtime flag into a type whose value is a compile-time constant, which the
        // template argument below needs.
        stomp::with_normalize(normalize, [&](auto N) {
            stomp::indexed_selfjoin<decltype(N)::value>(t.data(), n, m, flats.rule, &p, profile,
                                                        left, right);
        });
    });
    return to_profile_result(std::move(profile), std::move(left), std::move(right));
}

// The series may differ in length but share m, so each is checked and counted by itself. With n =
// 10, n_other = 6 and m = 4, flat needs at least 7 flags and other_flat at least 3.
profile_result ab_join(series_array T, series_array other, std::size_t m, bool normalize,
                       nb::object flat, nb::object other_flat, nb::object progress) {
    const std::size_t n = T.shape(0), n_other = other.shape(0);
    check_window_size(n, m);
    check_window_size(n_other, m);
    const flat_argument flats = flat_from(flat, n - m + 1);
    const flat_argument other_flats = flat_from(other_flat, n_other - m + 1);
    const aligned_input series(T), others(other);
    stomp::indexed_profile profile;
    interruption_bridge(std::move(progress)).run([&](stomp::join_progress &p) {
        stomp::with_normalize(normalize, [&](auto N) {
            stomp::indexed_abjoin<decltype(N)::value>(series.data(), others.data(), n, n_other, m,
                                                      flats.rule, other_flats.rule, &p, profile);
        });
    });
    // The overload for a single profile leaves the left and right fields empty, which Python sees
    // as None.
    return to_profile_result(std::move(profile));
}

// Gives a pair in both modes, so a caller unpacks it the same way. In a self-join rows and columns
// come from one series and share one centre, which does not depend on normalize.
std::pair<double, double> centres(series_array T, std::optional<series_array> other,
                                  bool normalize) {
    const aligned_input t(T);
    if (!other) {
        const double c = stomp::self_join_centre(t.data(), T.shape(0));
        return {c, c};
    }
    const aligned_input o(*other);
    const stomp::join_centres c = stomp::with_normalize(normalize, [&](auto N) {
        return stomp::ab_join_centres<decltype(N)::value>(t.data(), T.shape(0), o.data(),
                                                          other->shape(0));
    });
    return {c.A, c.B};
}

// Works out the centres itself instead of taking them as arguments, so each limit belongs to the
// centre that centres returns for the same T, other and normalize.
std::pair<double, double> far_limits(series_array T, std::optional<series_array> other,
                                     bool normalize) {
    const auto [centre, other_centre] = centres(T, other, normalize);
    const aligned_input t(T);
    const double limit = stomp::far_limit(t.data(), T.shape(0), centre);
    if (!other) return {limit, limit};
    const aligned_input o(*other);
    return {limit, stomp::far_limit(o.data(), other->shape(0), other_centre)};
}

// The lengths here are those of the tile's slices, not of the whole series, and the flat arguments
// are checked against the slices' windows: 1000 row values with m = 100 need at least 901 flags.
// Slices that together cover every window of a series must overlap by m - 1 values.
std::tuple<double_array, index_array, std::optional<double_array>, std::optional<index_array>>
join_tile(series_array rows, series_array columns, std::size_t m, bool normalize,
          std::int64_t row_start, std::int64_t column_start, bool self_join, double row_centre,
          double column_centre, double row_far_limit, double column_far_limit, nb::object row_flat,
          nb::object column_flat) {
    const std::size_t rows_n = rows.shape(0), columns_n = columns.shape(0);
    check_window_size(rows_n, m);
    check_window_size(columns_n, m);
    // The starts are signed so that a negative one reaches this test and raises a ValueError with
    // its own message, instead of failing in the argument conversion.
    if (row_start < 0 || column_start < 0)
        throw nb::value_error("row_start and column_start must be >= 0");
    const flat_argument row_flats = flat_from(row_flat, rows_n - m + 1);
    const flat_argument column_flats = flat_from(column_flat, columns_n - m + 1);
    const aligned_input a(rows), b(columns);
    stomp::indexed_profile row_result, column_result;
    // Only the core's work runs without the lock. Reading the flat arguments comes before it and
    // making the NumPy arrays after it, since both handle Python objects.
    without_interpreter_lock([&] {
        stomp::with_normalize(normalize, [&](auto N) {
            stomp::join_tile<decltype(N)::value>(
                a.data(), rows_n, row_start, b.data(), columns_n, column_start, m, self_join,
                row_centre, column_centre, row_far_limit, column_far_limit, row_flats.rule,
                column_flats.rule, row_result, column_result);
        });
    });
    // The core is given column_result in both modes, but it goes back to the caller only in a
    // self-join, where the columns are windows of the same series and need their neighbours too.
    if (!self_join)
        return {to_numpy(std::move(row_result.distance)), to_numpy(std::move(row_result.index)),
                std::nullopt, std::nullopt};
    return {to_numpy(std::move(row_result.distance)), to_numpy(std::move(row_result.index)),
            to_numpy(std::move(column_result.distance)), to_numpy(std::move(column_result.index))};
}

}  // namespace

// The Profile class registered here also serves nearest_k, which returns the same C++ type from
// another binding function.
void bind_joins(nb::module_ &m) {
    // The fields are read-only; their arrays already have an owner (the
    // profile's own memory), so each read returns a view of that memory.
    nb::class_<profile_result>(m, "Profile",
                               "A join's profile: distances and nearest-neighbour indices, and "
                               "in a self-join the left and right ones (None in an AB-join).")
        .def_prop_ro(
            "distances", [](const profile_result &p) { return p.distances; },
            nb::rv_policy::automatic)
        .def_prop_ro(
            "indices", [](const profile_result &p) { return p.indices; }, nb::rv_policy::automatic)
        .def_prop_ro(
            "left_distances", [](const profile_result &p) { return p.left_distances; },
            nb::rv_policy::automatic)
        .def_prop_ro(
            "left_indices", [](const profile_result &p) { return p.left_indices; },
            nb::rv_policy::automatic)
        .def_prop_ro(
            "right_distances", [](const profile_result &p) { return p.right_distances; },
            nb::rv_policy::automatic)
        .def_prop_ro(
            "right_indices", [](const profile_result &p) { return p.right_indices; },
            nb::rv_policy::automatic);

    m.def("exclusion_zone", &stomp::exclusion_zone, "m"_a,
          "The exclusion zone of a self-join with windows of m values: windows that start at "
          "most this many positions apart are never compared.");
    // none() lets an argument be None but gives it no default, so callers must still pass flat and
    // progress. Only the two flat arguments of join_tile have a default.
    m.def("self_join", &self_join, "T"_a, "m"_a, "normalize"_a, "flat"_a.none(),
          "progress"_a.none(), "Self-join profile with indices and the left and right ones.");
    m.def("ab_join", &ab_join, "T"_a, "other"_a, "m"_a, "normalize"_a, "flat"_a.none(),
          "other_flat"_a.none(), "progress"_a.none(),
          "AB-join profile of T against other with indices.");
    m.def("centres", &centres, "T"_a, "other"_a.none(), "normalize"_a,
          "The constants every tile of a join subtracts from its rows and columns.");
    m.def("far_limits", &far_limits, "T"_a, "other"_a.none(), "normalize"_a,
          "The distances from their centres beyond which every tile of a join keeps a value of "
          "T (of other) aside as far: taken once from each whole series.");
    m.def("join_tile", &join_tile, "rows"_a, "columns"_a, "m"_a, "normalize"_a, "row_start"_a,
          "column_start"_a, "self_join"_a, "row_centre"_a, "column_centre"_a, "row_far_limit"_a,
          "column_far_limit"_a, "row_flat"_a.none() = nb::none(),
          "column_flat"_a.none() = nb::none(),
          "One tile of a join: (row_distances, row_indices, column_distances, column_indices); "
          "the column results are None unless self_join.");
}

}  // namespace korvane_bindings
