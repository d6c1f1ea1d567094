#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <utility>

#include <nanobind/nanobind.h>

#include "bindings/common/interpreter_lock.h"
#include "kernel/join_progress.h"

namespace korvane_bindings {

namespace nb = nanobind;

// Runs native work that may be stopped, without the interpreter lock. While it
// runs, the interpreter's signals are checked and the caller's progress
// callback (if any) is called with (pairs done, pairs in all); a pending
// signal, an exception from the callback and the interpreter's exit each
// stop the work, and the Python error that stopped it is raised once the
// interpreter lock is held again.
class interruption_bridge {
  public:
    explicit interruption_bridge(nb::object callback = nb::none())
        : callback_(std::move(callback)) {}

    // Calls work(progress) with a stomp::join_progress to pass to the join.
    template <typename Work>
    void run(Work &&work) {
        stomp::join_progress progress(&report, this);
        bool stopped = false;
        try {
            without_interpreter_lock([&] { work(progress); });
        } catch (const stomp::join_stopped &) {
            stopped = true;
        }
        if (!stopped) return;
        if (error_) throw std::move(*error_);
        throw nb::python_error();
    }

  private:
    static bool report(void *self, std::size_t done, std::size_t total) {
        auto &bridge = *static_cast<interruption_bridge *>(self);
        return with_interpreter_lock([&] {
            try {
                if (PyErr_CheckSignals() != 0) throw nb::python_error();
                if (!bridge.callback_.is_none()) bridge.callback_(done, total);
            } catch (nb::python_error &e) {
                bridge.error_.emplace(std::move(e));
                return false;
            }
            return true;
        });
    }

    nb::object callback_;
    std::optional<nb::python_error> error_;
};

}  // namespace korvane_bindings
