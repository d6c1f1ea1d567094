// korvane._native's multi-dimensional self-join: converts and checks the
// arguments, releases the interpreter lock around the join and, while it runs,
// lets the interpreter handle signals and draw progress.

#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common/interpreter_lock.h"
#include "bindings/common/interruption.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/bindings.h"
#include "kernel/flag_dispatch.h"
#include "multi/multi_profile.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

using channels_array = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using double_matrix = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using index_matrix = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<2>>;
using double_vector = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using index_vector = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>;

// The most channels a join takes: a pair's channel distances are sorted in
// vector registers and on the stack, and a channel number fits a byte.
constexpr std::size_t max_channels = 64;

// Hands a result to NumPy without copying its values. The product of shape must equal the number
// of values: 3 channels of 7 windows need 21.
template <typename T, std::size_t Dims>
nb::ndarray<nb::numpy, T, nb::ndim<Dims>> to_numpy(std::vector<T> &&values,
                                                   const std::size_t (&shape)[Dims]) {
    // The array outlives this call, so the vector moves to the heap; the move keeps its buffer and
    // leaves the values where they are.
    auto *owned = new std::vector<T>(std::move(values));
    // The array holds a reference to this capsule, so the vector is deleted when the last array or
    // view that uses its memory is gone.
    nb::capsule owner(owned, [](void *p) noexcept { delete static_cast<std::vector<T> *>(p); });
    return nb::ndarray<nb::numpy, T, nb::ndim<Dims>>(owned->data(), Dims, shape, owner);
}

// The channels of T as rows of doubles at aligned addresses (a copy only for
// an array whose data is not aligned for double), with the checks every
// multi-dimensional call shares.
struct channel_input {
    // Stays empty unless T is misaligned. The pointers in rows lead into this buffer or into T's
    // own memory, so T must outlive the struct, and a copied struct would still point into the
    // first one's buffer. The functions below each keep it as a local.
    std::vector<double> copy;
    std::vector<const double *> rows;
    std::size_t d, n;

    channel_input(const channels_array &T, std::size_t m) : d(T.shape(0)), n(T.shape(1)) {
        if (d < 1) throw nb::value_error("T must hold at least one channel");
        if (d > max_channels)
            throw nb::value_error("T must hold at most 64 channels (rows)");
        // All channels have the same length, so one check covers them. Callers rely on it having
        // passed when they compute n - m + 1 from the finished struct.
        check_window_size(n, m);
        const double *data = T.data();
        // NumPy can pass such an array, for example a view of a field in a packed record, and
        // reading doubles through a misaligned pointer is undefined behaviour.
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) != 0) {
            copy.resize(d * n);
            // Copies bytes through a void pointer, so no double is read at the misaligned address.
            std::memcpy(copy.data(), static_cast<const void *>(data), d * n * sizeof(double));
            data = copy.data();
        }
        // The array type demands C order without gaps, so channel t starts t * n values in: with n
        // = 10, channel 2 starts at value 20.
        for (std::size_t t = 0; t < d; ++t) rows.push_back(data + t * n);
    }
};

// Keeps the caller's order. None and an empty list both give an empty vector, so the core cannot
// tell them apart.
std::vector<std::size_t> include_from(const std::optional<std::vector<std::int64_t>> &include,
                                      std::size_t d) {
    std::vector<std::size_t> out;
    if (!include) return out;
    for (const std::int64_t t : *include) {
        // Negative numbers do not count from the end as Python indices do: with d = 3 only 0, 1
        // and 2 pass, and -1 raises.
        if (t < 0 || static_cast<std::size_t>(t) >= d)
            throw nb::value_error(("include: channel " + std::to_string(t) +
                                   " is out of range for " + std::to_string(d) + " channels")
                                      .c_str());
        const auto channel = static_cast<std::size_t>(t);
        // A plain scan is enough: duplicates are refused, so out never holds more than d channels,
        // and channel_input has limited d to 64.
        for (const std::size_t seen : out)
            if (seen == channel)
                throw nb::value_error(
                    ("include: channel " + std::to_string(t) + " is listed twice").c_str());
        out.push_back(channel);
    }
    return out;
}

std::pair<double_matrix, index_matrix> multi_self_join(
    channels_array T, std::size_t m, bool normalize,
    std::optional<std::vector<std::int64_t>> include, bool discords, nb::object progress) {
    // Comes first because include_from needs a valid channel count and the result's shape needs a
    // checked window size.
    const channel_input input(T, m);
    const std::vector<std::size_t> included = include_from(include, input.d);
    stomp::multi_profile result;
    interruption_bridge(std::move(progress)).run([&](stomp::join_progress &p) {
        stomp::with_normalize(normalize, [&](auto N) {
            stomp::multi_selfjoin<decltype(N)::value>(input.rows.data(), input.d, input.n, m,
                                                      included, discords, &p, result);
        });
    });
    // One row per number of dimensions and one column per window: 3 channels with n = 10 and m = 4
    // give 3 rows of 7, where row 0 is the 1-dimensional profile and row 2 the 3-dimensional one.
    const std::size_t shape[2] = {input.d, input.n - m + 1};
    return {to_numpy(std::move(result.distance), shape), to_numpy(std::move(result.index), shape)};
}

using index_input = nb::ndarray<const std::int64_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// One step of a split join: the caller runs each block from 0 to blocks - 1 with the same series
// and options, merges the results and passes the merged indices to finish_multi_self_join. The
// first matrix holds bests for that comparison, not finished distances.
std::pair<double_matrix, index_matrix> multi_self_join_part(
    channels_array T, std::size_t m, bool normalize,
    std::optional<std::vector<std::int64_t>> include, bool discords, std::size_t block,
    std::size_t blocks) {
    const channel_input input(T, m);
    const std::vector<std::size_t> included = include_from(include, input.d);
    // Tested before block, since with blocks = 0 no block could pass the next test and its message
    // would mislead. With blocks = 4, block runs from 0 to 3.
    if (blocks < 1) throw nb::value_error("blocks must be at least 1");
    if (block >= blocks) throw nb::value_error("block must satisfy 0 <= block < blocks");
    stomp::multi_profile bests;
    // There is no progress argument, so the lock is simply given up for the whole part, and other
    // Python threads can run other parts meanwhile.
    without_interpreter_lock([&] {
        if (normalize)
            stomp::multi_selfjoin_part<true>(input.rows.data(), input.d, input.n, m, included,
                                             discords, block, blocks, bests);
        else
            stomp::multi_selfjoin_part<false>(input.rows.data(), input.d, input.n, m, included,
                                              discords, block, blocks, bests);
    });
    const std::size_t shape[2] = {input.d, input.n - m + 1};
    return {to_numpy(std::move(bests.distance), shape), to_numpy(std::move(bests.index), shape)};
}

// Needs only the merged indices, not the bests: the core works out the distances from the series
// again. The options must be those the parts were run with.
double_matrix finish_multi_self_join(channels_array T, std::size_t m, bool normalize,
                                     std::optional<std::vector<std::int64_t>> include,
                                     bool discords, index_input indices) {
    const channel_input input(T, m);
    const std::vector<std::size_t> included = include_from(include, input.d);
    const std::size_t l = input.n - m + 1;
    // Must precede the assign below, which reads exactly d * l values from the array's memory.
    if (indices.shape(0) != input.d || indices.shape(1) != l)
        throw nb::value_error("indices must have one row per channel and one entry per window");
    stomp::multi_profile result;
    // The core takes the indices inside the result it fills, so they are copied in, which also
    // leaves the caller's array alone.
    result.index.assign(indices.data(), indices.data() + input.d * l);
    // The indices come from the caller and stand for windows of T, so they are checked before the
    // core uses them. With l = 7, the values -1 to 6 pass.
    for (const std::int64_t j : result.index)
        if (j < -1 || j >= static_cast<std::int64_t>(l))
            throw nb::value_error("indices must hold window positions of T or -1");
    without_interpreter_lock([&] {
        if (normalize)
            stomp::finish_multi_profile<true>(input.rows.data(), input.d, input.n, m, included,
                                              discords, result);
        else
            stomp::finish_multi_profile<false>(input.rows.data(), input.d, input.n, m, included,
                                               discords, result);
    });
    const std::size_t shape[2] = {input.d, l};
    return to_numpy(std::move(result.distance), shape);
}

std::pair<double_vector, index_vector> multi_pair_order(
    channels_array T, std::size_t m, std::int64_t i, std::int64_t j, bool normalize,
    std::optional<std::vector<std::int64_t>> include, bool discords) {
    const channel_input input(T, m);
    const std::vector<std::size_t> included = include_from(include, input.d);
    // Signed like i and j, because a comparison with an unsigned count would turn -1 into a huge
    // number.
    const auto l = static_cast<std::int64_t>(input.n - m + 1);
    if (i < 0 || i >= l) throw nb::value_error("i must be a window position of T");
    if (j < 0 || j >= l) throw nb::value_error("j must be a window position of T");
    std::vector<double> distances;
    std::vector<std::size_t> channels;
    without_interpreter_lock([&] {
        // The conversion cannot change a value here, as both positions were found to lie in 0 to l
        // - 1.
        const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
        if (normalize)
            stomp::multi_pair_order<true>(input.rows.data(), input.d, input.n, m, a, b, included,
                                          discords, distances, channels);
        else
            stomp::multi_pair_order<false>(input.rows.data(), input.d, input.n, m, a, b,
                                           included, discords, distances, channels);
    });
    // Both results are handed over with d entries, also when include names only some of the
    // channels, so the core must fill that many in each.
    const std::size_t shape[1] = {input.d};
    // The core counts channels in std::size_t while the NumPy array holds signed 64-bit integers,
    // so the numbers are converted one by one.
    std::vector<std::int64_t> numbers(channels.begin(), channels.end());
    return {to_numpy(std::move(distances), shape), to_numpy(std::move(numbers), shape)};
}

}  // namespace

void bind_multi_profile(nb::module_ &m) {
    m.def("multi_self_join", &multi_self_join, "T"_a, "m"_a, "normalize"_a, "include"_a.none(),
          "discords"_a, "progress"_a.none(),
          "Multi-dimensional self-join of the channels (rows) of T: (distances, indices), "
          "row k - 1 of each the k-dimensional profile.");
    m.def("multi_self_join_part", &multi_self_join_part, "T"_a, "m"_a, "normalize"_a,
          "include"_a.none(), "discords"_a, "block"_a, "blocks"_a,
          "Part `block` of `blocks` of a multi-dimensional self-join: (bests, indices), to "
          "be merged (the smaller best wins) and finished by finish_multi_self_join.");
    m.def("finish_multi_self_join", &finish_multi_self_join, "T"_a, "m"_a, "normalize"_a,
          "include"_a.none(), "discords"_a, "indices"_a,
          "The distances of a multi-dimensional self-join from its merged indices.");
    m.def("multi_pair_order", &multi_pair_order, "T"_a, "m"_a, "i"_a, "j"_a, "normalize"_a,
          "include"_a.none(), "discords"_a,
          "The channel distances of windows i and j in the order the profile sums them, and "
          "their channel numbers.");
}

}  // namespace korvane_bindings
