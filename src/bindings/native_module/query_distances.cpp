#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/tuple.h>

#include <cstddef>
#include <tuple>

#include "bindings/common/aligned_input.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/common/numpy_result.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/arguments.h"
#include "bindings/native_module/bindings.h"
#include "joins/abjoin.h"
#include "primitives/distance_summary.h"
#include "primitives/query_distances.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

// The distance from the query Q to every window of T: raw, by FFT where that
// pays (primitives/query_distances.h); otherwise, and z-normalized, as the
// AB-join of T against the one window Q, with the rules of every join. The
// result is NumPy's own array (numpy_result.h), whose pages the computation
// touches first.
numpy_result<1> query_distances(series_array Q, series_array T, bool normalize) {
    const std::size_t m = Q.shape(0), n = T.shape(0);
    check_window_size(n, m);
    const aligned_input q(Q), t(T);
    numpy_result<1> out({n - m + 1});
    without_interpreter_lock([&] {
        if (!normalize && stomp::query_by_fft(n, m))
            stomp::raw_query_distances(t.data(), n, q.data(), m, out.data());
        else if (normalize)
            stomp::abjoin<true>(t.data(), q.data(), out.data(), n, m, m);
        else
            stomp::abjoin<false>(t.data(), q.data(), out.data(), n, m, m);
    });
    return out;
}

// What the finite distances of D outside windows first .. end - 1 are like
// (primitives/distance_summary.h): (count, lowest, highest, mean, standard
// deviation).
std::tuple<std::size_t, double, double, double, double> distance_summary(series_array D,
                                                                         std::size_t first,
                                                                         std::size_t end) {
    const aligned_input d(D);
    stomp::distance_summary summary;
    without_interpreter_lock(
        [&] { summary = stomp::summarize_distances(d.data(), D.shape(0), first, end); });
    return {summary.count, summary.lowest, summary.highest, summary.mean, summary.deviation};
}

}  // namespace

void bind_query_distances(nb::module_ &m) {
    m.def("query_distances", &query_distances, "Q"_a, "T"_a, "normalize"_a,
          "The distance from the query Q to every window of T (len(Q) values long).");
    m.def("distance_summary", &distance_summary, "D"_a, "first"_a, "end"_a,
          "How many finite distances D holds outside windows first .. end - 1, the smallest, "
          "the largest, their mean and their standard deviation.");
}

}  // namespace korvane_bindings
