/*
 * Provides the Python class AnytimeJoin, a join that is advanced in steps and can be read between
 * them. The constructor checks the arguments and builds the join, advance() turns its optional
 * limits into a goal and a deadline, and profile() and the counters read the current state. They
 * all reach the join through one locked_join member.
 */
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "anytime/anytime_join.h"
#include "bindings/common/aligned_input.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/common/interruption.h"
#include "bindings/common/window_check.h"
#include "bindings/native_module/arguments.h"
#include "bindings/native_module/bindings.h"
#include "bindings/native_module/locked_join.h"
#include "bindings/native_module/profile_result.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace korvane_bindings {
namespace {

class anytime_profile {
  public:
    anytime_profile(series_array T, std::size_t m, bool normalize,
                    std::optional<series_array> other, std::uint64_t seed)
        : self_join_(!other) {
        const std::size_t n = T.shape(0);
        check_window_size(n, m);
        if (other) check_window_size(other->shape(0), m);
        const aligned_input t(T);
        std::optional<aligned_input> o;
        if (other) o.emplace(*other);
        // The join gets bare pointers and lengths, so it can be built without the interpreter
        // lock. A null pointer with length 0 stands for the absent second series.
        without_interpreter_lock([&] {
            join_.emplace(normalize, t.data(), n, o ? o->data() : nullptr,
                          other ? other->shape(0) : 0, m, seed);
        });
    }

    void advance(std::optional<double> fraction, std::optional<double> seconds) {
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (fraction && !(*fraction >= 0.0 && *fraction <= 1.0))
            throw nb::value_error("fraction must lie in [0, 1]");
        // Infinity would pass the first test but has no value in clock ticks, so it is refused;
        // None means no time limit.
        if (seconds && !(*seconds >= 0.0 && std::isfinite(*seconds)))
            throw nb::value_error("seconds must be a finite number >= 0");
        using clock = std::chrono::steady_clock;
        // Set before the join is entered, so time spent waiting for another thread's call counts
        // against seconds.
        std::optional<clock::time_point> deadline;
        if (seconds)
            deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(*seconds));
        // Without a fraction a time limit runs to the end; without either,
        // only the seeding pass runs.
        const double goal = fraction ? *fraction : seconds ? 1.0 : 0.0;
        // The temporary bridge lives until the end of this statement, and so for as long as the
        // advance that reports to it.
        interruption_bridge().run([&](stomp::join_progress &progress) {
            join_->with_join([&](auto &join) { join.advance(goal, deadline, &progress); });
        });
    }

    double fraction_done() {
        return join_->use([](auto &join) { return join.fraction_done(); });
    }
    std::uint64_t pairs_done() {
        return join_->use([](auto &join) { return join.pairs_done(); });
    }
    std::uint64_t total_pairs() {
        return join_->use([](auto &join) { return join.total_pairs(); });
    }

    profile_result profile() {
        stomp::indexed_profile profile, left, right;
        // finish() fills all three profiles in either mode; an AB-join then passes on only the
        // first.
        join_->use([&](auto &join) { join.finish(profile, left, right); });
        if (!self_join_) return to_profile_result(std::move(profile));
        return to_profile_result(std::move(profile), std::move(left), std::move(right));
    }

  private:
    // True when no second series was given; it is not changed later.
    bool self_join_;
    // Optional so that the join can be built in the constructor's body, after the window checks
    // have passed.
    std::optional<locked_join<stomp::anytime_join>> join_;
};

}  // namespace

// The class lives in an unnamed namespace, so this function is the only way to it from outside.
// None is allowed for other, fraction and seconds, but they have no defaults, and Python must pass
// them each time.
void bind_anytime_join(nb::module_ &m) {
    nb::class_<anytime_profile>(m, "AnytimeJoin",
                                "A join that compares its pairs in a seeded random order and "
                                "can stop and go on at any point.")
        .def(
            nb::init<series_array, std::size_t, bool, std::optional<series_array>, std::uint64_t>(),
            "T"_a, "m"_a, "normalize"_a, "other"_a.none(), "seed"_a)
        .def("advance", &anytime_profile::advance, "fraction"_a.none(), "seconds"_a.none(),
             "Seeding pass (once), then tiles until `fraction` of all pairs are compared or "
             "`seconds` have passed.")
        .def_prop_ro("fraction_done", &anytime_profile::fraction_done)
        .def_prop_ro("pairs_done", &anytime_profile::pairs_done)
        .def_prop_ro("total_pairs", &anytime_profile::total_pairs)
        .def("profile", &anytime_profile::profile,
             "The profile so far; the left and right ones are None in an AB-join.");
}

}  // namespace korvane_bindings
