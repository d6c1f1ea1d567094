/*
 * Binds a self-join profile over a growing series to Python as StreamingJoin. The constructor
 * checks the window and the optional length limit, then builds the join from the starting values
 * under the interruption bridge. Later calls, both those that append values and those that read
 * results, reach that one join through the callback given to locked_join's use(). Readers let the
 * join fill local C++ results and convert them for Python once use() has returned.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bindings/common/aligned_input.h"
#include "bindings/common/interruption.h"
#include "bindings/common/numpy_vector.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/arguments.h"
#include "bindings/native_module/bindings.h"
#include "bindings/native_module/locked_join.h"
#include "bindings/native_module/profile_result.h"
#include "streaming/streaming_join.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

class streaming_profile {
  public:
    streaming_profile(series_array T, std::size_t m, bool normalize,
                      std::optional<std::int64_t> max_length) {
        const std::size_t n = T.shape(0);
        check_window_size(n, m);
        // Compared as signed numbers, so a negative limit is rejected here instead of wrapping to
        // a huge size in the cast below. With m = 8, 7 raises ValueError and 8 passes; None skips
        // the check and becomes 0.
        if (max_length && *max_length < static_cast<std::int64_t>(m))
            throw nb::value_error("max_length must be at least the window size m");
        // The join takes 0 for no limit.
        const auto limit = static_cast<std::size_t>(max_length.value_or(0));
        // Named so that it outlives the callback, which reads the values through its pointer.
        const aligned_input t(T);
        interruption_bridge().run([&](stomp::join_progress &progress) {
            join_.emplace(normalize, t.data(), n, m, limit, &progress);
        });
    }

    void append(series_array values) {
        const aligned_input v(values);
        join_->use([&](auto &join) { join.append(v.data(), values.shape(0)); });
    }

    // Hands the join the address of the parameter as a series of one value, so no array is needed.
    void append_value(double value) {
        join_->use([&](auto &join) { join.append(&value, 1); });
    }

    profile_result profile() {
        stomp::indexed_profile profile, left, right;
        join_->use([&](auto &join) { join.profile(profile, left, right); });
        return to_profile_result(std::move(profile), std::move(left), std::move(right));
    }

    double_array left_distances() {
        std::vector<double> out;
        join_->use([&](auto &join) { join.left_distances(out); });
        return to_numpy(std::move(out));
    }

    nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>> left_indices() {
        std::vector<std::int64_t> out;
        join_->use([&](auto &join) { join.left_indices(out); });
        return to_numpy(std::move(out));
    }

    std::size_t length() {
        return join_->use([](auto &join) { return join.length(); });
    }

  private:
    // Optional because the join can only be built inside the constructor's callback, where its
    // progress object exists. The methods dereference it without a check, relying on the
    // constructor having filled it.
    std::optional<locked_join<stomp::streaming_join>> join_;
};

}  // namespace

void bind_streaming_join(nb::module_ &m) {
    nb::class_<streaming_profile>(m, "StreamingJoin",
                                  "The self-join profile of a series that grows at its end.")
        .def(nb::init<series_array, std::size_t, bool, std::optional<std::int64_t>>(), "T"_a, "m"_a,
             "normalize"_a, "max_length"_a.none())
        .def("append", &streaming_profile::append, "values"_a)
        .def("append_value", &streaming_profile::append_value, "value"_a)
        .def("profile", &streaming_profile::profile, "The profile of the values held.")
        .def("left_distances", &streaming_profile::left_distances,
             "The left profile's distances of the values held.")
        .def("left_indices", &streaming_profile::left_indices,
             "The left profile's partners of the values held (-1 for none).")
        .def_prop_ro("length", &streaming_profile::length);
}

}  // namespace korvane_bindings
