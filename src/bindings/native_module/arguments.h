#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "precision/prepared_series.h"

// The argument types of korvane._native and the conversion of its `flat`
// arguments; the window check is the one both modules share
// (bindings/common/window_check.h).
namespace korvane_bindings {

namespace nb = nanobind;

using series_array = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using flag_array = nb::ndarray<const bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using double_array = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using index_array = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>;

// The flat rule from what the caller gave: None (all values equal), a
// threshold on the standard deviation, or one flag per window.
struct flat_argument {
    stomp::flat_rule rule;
    std::optional<flag_array> flags;  // keeps the flags alive
};

inline flat_argument flat_from(const nb::object &flat, std::size_t windows) {
    flat_argument out;
    if (flat.is_none()) return out;
    if (nb::isinstance<nb::float_>(flat) || nb::isinstance<nb::int_>(flat)) {
        out.rule.threshold = nb::cast<double>(flat);
        return out;
    }
    out.flags = nb::cast<flag_array>(flat);
    if (out.flags->shape(0) < windows) throw nb::value_error("flat must hold one flag per window");
    out.rule.mask = reinterpret_cast<const unsigned char *>(out.flags->data());
    return out;
}

}  // namespace korvane_bindings
