#pragma once

#include <nanobind/nanobind.h>

namespace korvane_bindings {

// Adds the multi-dimensional self-join functions to korvane._native.
void register_multi_profile(nanobind::module_ &m);

}  // namespace korvane_bindings
