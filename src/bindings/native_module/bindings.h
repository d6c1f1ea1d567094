#pragma once

#include <nanobind/nanobind.h>

// Each file of korvane._native registers its own functions and classes; the
// module definition (module.cpp) calls these in turn.
namespace korvane_bindings {

void bind_joins(nanobind::module_ &m);
void bind_anytime_join(nanobind::module_ &m);
void bind_streaming_join(nanobind::module_ &m);
void bind_multi_profile(nanobind::module_ &m);
void bind_nearest_k(nanobind::module_ &m);
void bind_query_distances(nanobind::module_ &m);
void bind_kernel_isa(nanobind::module_ &m);

}  // namespace korvane_bindings
