// korvane._native: the package's own native module, built from the same core
// library as _korvane. It converts and checks arguments, releases the
// interpreter lock around the joins and, while a join runs, lets the
// interpreter handle signals and draw progress.

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "backend/cpu_features.h"
#include "bindings/aligned_input.h"
#include "bindings/interpreter_lock.h"
#include "bindings/numpy_vector.h"
#include "primitives/query_distances.h"
#include "stomp/abjoin.h"
#include "stomp/anytime_join.h"
#include "stomp/join_tile.h"
#include "stomp/prepared_series.h"
#include "stomp/selfjoin.h"
#include "stomp/streaming_join.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

using series_array = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using flag_array = nb::ndarray<const bool, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using double_array = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using index_array = nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>>;

// Names the series in the message, so that a join of two series tells the caller which one does
// not fit. It must run before a caller forms n - m + 1, which is unsigned and would wrap for m > n
// + 1.
void check_window_size(std::size_t n, std::size_t m, const char *what) {
    if (m < 1 || m > n)
        throw nb::value_error(
            (std::string("window size m must satisfy 1 <= m <= len(") + what + ")").c_str());
}

// The flat rule from what the caller gave: None (all values equal), a
// threshold on the standard deviation, or one flag per window.
struct flat_argument {
    // flat_from() sets the threshold or the mask, not both. The mask points into the buffer held
    // by flags, so a copy of the rule must not outlive this struct.
    stomp::flat_rule rule;
    std::optional<flag_array> flags;  // keeps the flags alive
};

// windows is the number of windows that need a flag, and offset is the position of the first one's
// flag in the array. Longer arrays are accepted: 10 flags will do for 8 windows at offset 0. It
// inspects Python objects, so the interpreter lock must be held.
flat_argument flat_from(const nb::object &flat, std::size_t windows, std::size_t offset = 0) {
    flat_argument out;
    // None leaves the rule as its default constructor made it.
    if (flat.is_none()) return out;
    // A Python bool is also an int, so flat=True ends up here as the threshold 1.0 and not as a
    // flag. NumPy's float64 scalars derive from float and are taken as thresholds too.
    if (nb::isinstance<nb::float_>(flat) || nb::isinstance<nb::int_>(flat)) {
        out.rule.threshold = nb::cast<double>(flat);
        return out;
    }
    // The cast may make a converted copy that nothing else owns, so the array is stored before its
    // data pointer is taken.
    out.flags = nb::cast<flag_array>(flat);
    // With offset = 2 and windows = 4, five flags are refused and six are enough.
    if (out.flags->shape(0) < offset + windows)
        throw nb::value_error("flat must hold one flag per window");
    // A NumPy bool takes one byte and unsigned char may alias any type, so the mask reads the
    // array's memory in place.
    out.rule.mask = reinterpret_cast<const unsigned char *>(out.flags->data()) + offset;
    return out;
}

// Checks the interpreter's signals and calls the progress callback while a
// join runs; either may stop the join, and the Python error is kept to be
// raised once the join has returned.
struct progress_bridge {
    // None switches off the progress calls only; signals are still checked.
    nb::object callback;
    // Filled by report() while the join runs and read by run() once the join has thrown. Empty
    // means that no Python error was caught.
    std::optional<nb::python_error> error;

    // The join reaches this through join_progress, with the bridge as self. The result false asks
    // the join to stop. The join runs without the interpreter lock, so the lock is taken here
    // before Python is touched.
    static bool report(void *self, std::size_t done, std::size_t total) {
        auto &b = *static_cast<progress_bridge *>(self);
        // Must come before the lock is requested: a thread that asks for the lock of an
        // interpreter that is shutting down may hang or be ended.
        if (interpreter_finishing()) return false;
        nb::gil_scoped_acquire gil;
        try {
            // Runs pending Python signal handlers. A nonzero result means that one of them raised,
            // as Ctrl-C does with KeyboardInterrupt, and python_error picks up that exception.
            // Python runs the handlers on the main thread only.
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
            // The callback's return value is ignored, so returning False does not stop a join;
            // raising an exception does.
            if (!b.callback.is_none()) b.callback(done, total);
        } catch (nb::python_error &e) {
            // The error is set aside and turned into a return value, so no Python exception has to
            // travel through the join's own frames. The interpreter lock is still held here, as
            // the move handles Python references.
            b.error.emplace(std::move(e));
            return false;
        }
        return true;
    }

    // Runs a join that may be stopped; raises the error that stopped it.
    template <typename Join>
    void run(Join &&join) {
        // Holds the address of this bridge, so the bridge must stay where it is until the join has
        // returned.
        stomp::join_progress progress(&report, this);
        try {
            without_interpreter_lock([&] { join(progress); });
        } catch (const stomp::join_stopped &) {
            // Throws the stored exception itself, so the caller sees the KeyboardInterrupt or the
            // callback's own error and not a general one.
            if (error) throw std::move(*error);
            throw nb::python_error();
        }
    }
};

// Returns the profile, then the left and the right one, each as distances followed by indices.
// Lengths, flags and input pointers are all prepared before bridge.run() gives up the interpreter
// lock, so the join itself works on plain C++ data.
std::tuple<double_array, index_array, double_array, index_array, double_array, index_array>
self_join(series_array T, std::size_t m, bool normalize, nb::object flat, nb::object progress) {
    const std::size_t n = T.shape(0);
    check_window_size(n, m, "T");
    const flat_argument flats = flat_from(flat, n - m + 1);
    const aligned_input t(T);
    stomp::indexed_profile profile, left, right;
    progress_bridge bridge{std::move(progress), {}};
    // The mode is a template parameter of the join, so the runtime flag has to choose between two
    // instances that take the same arguments.
    bridge.run([&](stomp::join_progress &p) {
        if (normalize)
            stomp::indexed_selfjoin<true>(t.data(), n, m, flats.rule, &p, profile, left, right);
        else
            stomp::indexed_selfjoin<false>(t.data(), n, m, flats.rule, &p, profile, left, right);
    });
    return {to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index)),
            to_numpy(std::move(left.distance)),    to_numpy(std::move(left.index)),
            to_numpy(std::move(right.distance)),   to_numpy(std::move(right.index))};
}

// The two series may differ in length, and each has its own flat rule, so one may use a threshold
// and the other a mask. With n_A = 100, n_B = 40 and m = 10, a mask for T needs 91 flags and one
// for other needs 31.
std::pair<double_array, index_array> ab_join(series_array T, series_array other, std::size_t m,
                                             bool normalize, nb::object flat,
                                             nb::object other_flat, nb::object progress) {
    const std::size_t n_A = T.shape(0), n_B = other.shape(0);
    check_window_size(n_A, m, "T");
    check_window_size(n_B, m, "other");
    const flat_argument flats_A = flat_from(flat, n_A - m + 1);
    const flat_argument flats_B = flat_from(other_flat, n_B - m + 1);
    const aligned_input a(T), b(other);
    stomp::indexed_profile profile;
    progress_bridge bridge{std::move(progress), {}};
    bridge.run([&](stomp::join_progress &p) {
        if (normalize)
            stomp::indexed_abjoin<true>(a.data(), b.data(), n_A, n_B, m, flats_A.rule,
                                        flats_B.rule, &p, profile);
        else
            stomp::indexed_abjoin<false>(a.data(), b.data(), n_A, n_B, m, flats_A.rule,
                                         flats_B.rule, &p, profile);
    });
    return {to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index))};
}

// The distance from the query Q to every window of T: raw, by FFT where that
// pays (primitives/query_distances.h); otherwise, and z-normalized, as the
// AB-join of T against the one window Q, with the rules of every join.
double_array query_distances(series_array Q, series_array T, bool normalize) {
    // The query is itself the window, so its length is m. The check below thereby refuses an empty
    // query as well as one longer than T.
    const std::size_t m = Q.shape(0), n = T.shape(0);
    check_window_size(n, m, "T");
    const aligned_input q(Q), t(T);
    // One distance per window of T: a query of 3 values against 8 gives 6. All three branches
    // below write into this buffer, so it gets its full size first.
    std::vector<double> out(n - m + 1);
    // The AB-join calls pass m twice, as the length of Q and as the window size. Q then has m - m
    // + 1 = 1 window, which is the only candidate for each window of T. There is no progress
    // bridge here, so Python handles a Ctrl-C only after the call.
    without_interpreter_lock([&] {
        if (!normalize && stomp::query_by_fft(n, m))
            stomp::raw_query_distances(t.data(), n, q.data(), m, out.data());
        else if (normalize)
            stomp::abjoin<true>(t.data(), q.data(), out.data(), n, m, m);
        else
            stomp::abjoin<false>(t.data(), q.data(), out.data(), n, m, m);
    });
    return to_numpy(std::move(out));
}

// Returns the centre for the rows and the one for the columns, in that order. normalize matters
// only when other is given.
std::pair<double, double> centers(series_array T, std::optional<series_array> other,
                                  bool normalize) {
    const aligned_input t(T);
    if (!other) {
        // In a self-join rows and columns come from the same series, so one centre serves both.
        const double c = stomp::self_join_center(t.data(), T.shape(0));
        return {c, c};
    }
    const aligned_input o(*other);
    const stomp::join_centers c =
        normalize ? stomp::ab_join_centers<true>(t.data(), T.shape(0), o.data(), other->shape(0))
                  : stomp::ab_join_centers<false>(t.data(), T.shape(0), o.data(), other->shape(0));
    return {c.A, c.B};
}

std::tuple<double_array, index_array, std::optional<double_array>, std::optional<index_array>>
join_tile(series_array rows, series_array columns, std::size_t m, bool normalize,
          std::int64_t row_start, std::int64_t column_start, bool self_join, double row_center,
          double column_center, nb::object row_flat, nb::object column_flat) {
    const std::size_t rows_n = rows.shape(0), columns_n = columns.shape(0);
    check_window_size(rows_n, m, "rows");
    check_window_size(columns_n, m, "columns");
    // Zero is a valid start. The signed parameter type lets a negative one arrive unchanged and be
    // refused with this message.
    if (row_start < 0 || column_start < 0)
        throw nb::value_error("row_start and column_start must be >= 0");
    // No offset is passed, so the flags must begin with the tile's own first window, not with that
    // of the whole series. A tile of 50 row values with m = 8 needs 43 flags.
    const flat_argument flats_A = flat_from(row_flat, rows_n - m + 1);
    const flat_argument flats_B = flat_from(column_flat, columns_n - m + 1);
    const aligned_input a(rows), b(columns);
    stomp::indexed_profile row_result, column_result;
    // A tile reports no progress and cannot be stopped from Python, so the size of the tile
    // decides how long a Ctrl-C has to wait.
    without_interpreter_lock([&] {
        if (normalize)
            stomp::join_tile<true>(a.data(), rows_n, row_start, b.data(), columns_n, column_start,
                                   m, self_join, row_center, column_center, flats_A.rule,
                                   flats_B.rule, row_result, column_result);
        else
            stomp::join_tile<false>(a.data(), rows_n, row_start, b.data(), columns_n,
                                    column_start, m, self_join, row_center, column_center,
                                    flats_A.rule, flats_B.rule, row_result, column_result);
    });
    // The join receives column_result in both modes. Outside a self-join it is dropped here, and
    // None fills the last two places so that the tuple always has four.
    if (!self_join)
        return {to_numpy(std::move(row_result.distance)), to_numpy(std::move(row_result.index)),
                std::nullopt, std::nullopt};
    return {to_numpy(std::move(row_result.distance)), to_numpy(std::move(row_result.index)),
            to_numpy(std::move(column_result.distance)),
            to_numpy(std::move(column_result.index))};
}

using profile_arrays = std::tuple<double_array, index_array, std::optional<double_array>,
                                  std::optional<index_array>, std::optional<double_array>,
                                  std::optional<index_array>>;

// Takes over the vectors of all three profiles. Outside a self-join the left and right ones are
// dropped and None takes their four places, so Python can unpack six items in either mode.
profile_arrays to_profile_arrays(stomp::indexed_profile &&profile, stomp::indexed_profile &&left,
                                 stomp::indexed_profile &&right, bool self_join) {
    if (!self_join)
        return {to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index)),
                std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return {to_numpy(std::move(profile.distance)), to_numpy(std::move(profile.index)),
            to_numpy(std::move(left.distance)),    to_numpy(std::move(left.index)),
            to_numpy(std::move(right.distance)),   to_numpy(std::move(right.index))};
}

// A join of either mode behind one interface, used by one thread at a time:
// every call gives up the interpreter lock before it waits for the join's own
// lock, so a thread waiting here never holds up the one inside.
template <template <bool> class Join>
class locked_join {
  public:
    // normalize selects the variant's alternative once, and use() finds it again by visiting. Only
    // one branch runs, so the forwarded arguments are consumed at most once. The mutex is not
    // needed yet, as no other thread can reach an object under construction.
    template <typename... Args>
    explicit locked_join(bool normalize, Args &&...args) {
        without_interpreter_lock([&] {
            if (normalize)
                join_ = std::make_unique<Join<true>>(std::forward<Args>(args)...);
            else
                join_ = std::make_unique<Join<false>>(std::forward<Args>(args)...);
        });
    }

    // Runs use(join) without the interpreter lock and with the join's lock;
    // returns what it returns.
    template <typename Use>
    auto use(Use &&use) {
        using result = decltype(use(*std::get<0>(join_)));
        // An optional cannot hold void, so int stands in for it and stays empty. The result type
        // is taken from the normalized join, so use must return a matching type for the other one.
        std::optional<std::conditional_t<std::is_void_v<result>, int, result>> out;
        without_interpreter_lock([&] {
            // Taken only after the interpreter lock is released. Suppose thread A is inside the
            // join and needs the interpreter lock for report(), while B waits here: if B still
            // held that lock, neither could go on. The guard also frees the mutex when use(join)
            // throws.
            std::lock_guard<std::mutex> hold(mutex_);
            std::visit(
                [&](auto &join) {
                    // This visitor is compiled for both modes, which is why callers pass generic
                    // lambdas.
                    if constexpr (std::is_void_v<result>)
                        use(*join);
                    else
                        out = use(*join);
                },
                join_);
        });
        // An exception from use(join) would have left the function earlier, so out holds a value
        // here.
        if constexpr (!std::is_void_v<result>) return *out;
    }

  private:
    // One mutex per object: calls on the same join queue up, while different joins can run side by
    // side.
    std::mutex mutex_;
    // Starts as a null pointer and is filled by the constructor, so use() can dereference it
    // without a test.
    std::variant<std::unique_ptr<Join<true>>, std::unique_ptr<Join<false>>> join_;
};

// Keeps one join alive between Python calls, so that advance() can continue it and the other
// methods can look at it in between. They all go through the join's lock: a thread that reads
// fraction_done during another thread's advance() waits until that advance ends.
class anytime_profile {
  public:
    anytime_profile(series_array T, std::size_t m, bool normalize,
                    std::optional<series_array> other, std::uint64_t seed)
        : self_join_(!other) {
        const std::size_t n = T.shape(0);
        check_window_size(n, m, "T");
        if (other) check_window_size(other->shape(0), m, "other");
        const aligned_input t(T);
        std::optional<aligned_input> o;
        if (other) o.emplace(*other);
        // A null pointer with length 0 stands for the absent second series. The join is built in
        // the body, and is therefore optional, because the checks and the aligned inputs have to
        // come first.
        join_.emplace(normalize, t.data(), n, o ? o->data() : nullptr,
                      other ? other->shape(0) : 0, m, seed);
    }

    void advance(std::optional<double> fraction, std::optional<double> seconds) {
        // NaN fails every comparison, so the negated range test refuses it; testing for < 0 or > 1
        // would let it through.
        if (fraction && !(*fraction >= 0.0 && *fraction <= 1.0))
            throw nb::value_error("fraction must lie in [0, 1]");
        // Infinity passes the >= 0 test but cannot be converted to clock ticks below, hence
        // isfinite. A caller who wants no time limit passes None.
        if (seconds && !(*seconds >= 0.0 && std::isfinite(*seconds)))
            throw nb::value_error("seconds must be a finite number >= 0");
        using clock = std::chrono::steady_clock;
        // Fixed before the wait for the join's lock, so that wait counts too: with seconds = 2 and
        // 1.5 s spent waiting, 0.5 s remain. The steady clock is not affected by changes to the
        // system time.
        std::optional<clock::time_point> deadline;
        if (seconds)
            deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(*seconds));
        // Without a fraction a time limit runs to the end; without either,
        // only the seeding pass runs.
        const double goal = fraction ? *fraction : seconds ? 1.0 : 0.0;
        // Without a callback the bridge serves only to check signals, which lets Ctrl-C stop a
        // long advance. Its run() is not used, as use() already releases the interpreter lock.
        progress_bridge bridge{nb::none(), {}};
        stomp::join_progress progress(&progress_bridge::report, &bridge);
        try {
            // If the join is stopped, the exception leaves through use(), which unlocks the join
            // on the way, so later calls do not block.
            join_->use([&](auto &join) { join.advance(goal, deadline, &progress); });
        } catch (const stomp::join_stopped &) {
            if (bridge.error) throw std::move(*bridge.error);
            throw nb::python_error();
        }
    }

    double fraction_done() { return join_->use([](auto &join) { return join.fraction_done(); }); }
    // Each counter takes the lock separately, so another thread may advance the join between two
    // reads.
    std::uint64_t pairs_done() { return join_->use([](auto &join) { return join.pairs_done(); }); }
    std::uint64_t total_pairs() {
        return join_->use([](auto &join) { return join.total_pairs(); });
    }

    profile_arrays profile() {
        stomp::indexed_profile profile, left, right;
        // Only plain vectors are filled under the join's lock. The NumPy arrays are made
        // afterwards, since creating Python objects needs the interpreter lock.
        join_->use([&](auto &join) { join.finish(profile, left, right); });
        return to_profile_arrays(std::move(profile), std::move(left), std::move(right),
                                 self_join_);
    }

  private:
    // Set once, from the absence of other, and used only to decide whether profile() returns the
    // left and right parts.
    bool self_join_;
    std::optional<locked_join<stomp::anytime_join>> join_;
};

// Holds one self-join that the append methods extend and the other methods read, one call at a
// time. Only the constructor passes a progress bridge; an append or a read cannot be interrupted
// once it has begun.
class streaming_profile {
  public:
    streaming_profile(series_array T, std::size_t m, bool normalize,
                      std::optional<std::int64_t> max_length) {
        const std::size_t n = T.shape(0);
        check_window_size(n, m, "T_initial");
        // m is cast to signed because a negative limit compared as unsigned would look huge and
        // pass. With m = 8, 7 is refused and 8 accepted. An explicit 0 is refused too, since m is
        // at least 1, so the 0 used below for no limit can come only from None.
        if (max_length && *max_length < static_cast<std::int64_t>(m))
            throw nb::value_error("max_length must be at least the window size m");
        // The join takes 0 for no limit.
        const auto limit = static_cast<std::size_t>(max_length.value_or(0));
        const aligned_input t(T);
        progress_bridge bridge{nb::none(), {}};
        stomp::join_progress progress(&progress_bridge::report, &bridge);
        try {
            // If a signal stops this first run, the constructor throws and Python gets the
            // exception instead of a half-built object.
            join_.emplace(normalize, t.data(), n, m, limit, &progress);
        } catch (const stomp::join_stopped &) {
            if (bridge.error) throw std::move(*bridge.error);
            throw nb::python_error();
        }
    }

    void append(series_array values) {
        const aligned_input v(values);
        // The whole array goes in under a single hold of the lock, so another thread reads the
        // join either before or after all of these values.
        join_->use([&](auto &join) { join.append(v.data(), values.shape(0)); });
    }

    void append_value(double value) {
        // Passes the parameter as an array of length 1, which spares the caller a NumPy array for
        // each value. Its address stays valid because use() returns only when the append is done.
        join_->use([&](auto &join) { join.append(&value, 1); });
    }

    profile_arrays profile() {
        stomp::indexed_profile profile, left, right;
        join_->use([&](auto &join) { join.profile(profile, left, right); });
        // A streaming join is always a self-join, so none of the six parts is None.
        return to_profile_arrays(std::move(profile), std::move(left), std::move(right), true);
    }

    double_array left_distances() {
        std::vector<double> out;
        // Fetches a single vector, for callers that do not need the other five arrays of
        // profile().
        join_->use([&](auto &join) { join.left_distances(out); });
        return to_numpy(std::move(out));
    }

    std::size_t length() { return join_->use([](auto &join) { return join.length(); }); }

  private:
    std::optional<locked_join<stomp::streaming_join>> join_;
};

}  // namespace
}  // namespace korvane_bindings

NB_MODULE(_native, m) {
    // Throwing here makes the import fail with this message, before the kernel is chosen and
    // before Python can see a function or class.
    if (!korvane::cpu_is_supported()) throw std::runtime_error(korvane::unsupported_cpu_message);
    korvane::use_kernel_isa_of_environment();
    namespace kb = korvane_bindings;
    m.doc() = "Native joins of the korvane package: profiles with nearest-neighbour indices.";

    // Tests for avx512 only; anything else is reported as avx2.
    m.def(
        "kernel_isa",
        [] { return stomp::current_kernel_isa() == stomp::kernel_isa::avx512 ? "avx512" : "avx2"; },
        "The instruction set the tile kernel runs on: 'avx2' or 'avx512' (chosen at import by "
        "the CPU and KORVANE_ISA).");
    // none() allows None but sets no default, so Python must pass flat and progress explicitly. In
    // this module only the flat arguments of join_tile may be left out.
    m.def("self_join", &kb::self_join, "T"_a, "m"_a, "normalize"_a, "flat"_a.none(),
          "progress"_a.none(),
          "Self-join profile with indices: (distances, indices, left_distances, left_indices, "
          "right_distances, right_indices).");
    m.def("ab_join", &kb::ab_join, "T"_a, "other"_a, "m"_a, "normalize"_a, "flat"_a.none(),
          "other_flat"_a.none(), "progress"_a.none(),
          "AB-join profile of T against other with indices: (distances, indices).");
    m.def("query_distances", &kb::query_distances, "Q"_a, "T"_a, "normalize"_a,
          "The distance from the query Q to every window of T (len(Q) values long).");
    m.def("centers", &kb::centers, "T"_a, "other"_a.none(), "normalize"_a,
          "The constants every tile of a join subtracts from its rows and columns.");
    m.def("join_tile", &kb::join_tile, "rows"_a, "columns"_a, "m"_a, "normalize"_a,
          "row_start"_a, "column_start"_a, "self_join"_a, "row_center"_a, "column_center"_a,
          "row_flat"_a.none() = nb::none(), "column_flat"_a.none() = nb::none(),
          "One tile of a join: (row_distances, row_indices, column_distances, column_indices); "
          "the column results are None unless self_join.");

    nb::class_<kb::anytime_profile>(m, "AnytimeJoin",
                                    "A join that compares its pairs in a seeded random order "
                                    "and can stop and go on at any point.")
        .def(nb::init<kb::series_array, std::size_t, bool, std::optional<kb::series_array>,
                      std::uint64_t>(),
             "T"_a, "m"_a, "normalize"_a, "other"_a.none(), "seed"_a)
        .def("advance", &kb::anytime_profile::advance, "fraction"_a.none(), "seconds"_a.none(),
             "Seeding pass (once), then tiles until `fraction` of all pairs are compared or "
             "`seconds` have passed.")
        .def_prop_ro("fraction_done", &kb::anytime_profile::fraction_done)
        .def_prop_ro("pairs_done", &kb::anytime_profile::pairs_done)
        .def_prop_ro("total_pairs", &kb::anytime_profile::total_pairs)
        .def("profile", &kb::anytime_profile::profile,
             "(distances, indices, left_distances, left_indices, right_distances, "
             "right_indices); the left and right ones are None in an AB-join.");

    nb::class_<kb::streaming_profile>(m, "StreamingJoin",
                                      "The self-join profile of a series that grows at its end.")
        .def(nb::init<kb::series_array, std::size_t, bool, std::optional<std::int64_t>>(),
             "T"_a, "m"_a, "normalize"_a, "max_length"_a.none())
        .def("append", &kb::streaming_profile::append, "values"_a)
        .def("append_value", &kb::streaming_profile::append_value, "value"_a)
        .def("profile", &kb::streaming_profile::profile,
             "(distances, indices, left_distances, left_indices, right_distances, "
             "right_indices) of the values held.")
        .def("left_distances", &kb::streaming_profile::left_distances,
             "The left profile's distances of the values held.")
        .def_prop_ro("length", &kb::streaming_profile::length);
}
