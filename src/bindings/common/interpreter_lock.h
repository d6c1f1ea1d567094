#pragma once

#include <Python.h>
#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <exception>

#include <nanobind/nanobind.h>

namespace korvane_bindings {

// Whether the interpreter is shutting down; a thread without the lock must not
// try to take it then.
inline bool interpreter_finishing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Marks a function that catches abi::__forced_unwind. The unwinding that ends
// a thread carries no C++ object, so the handler's reference is bound to
// none, as the C++ runtime intends; UndefinedBehaviorSanitizer's null check
// would report that binding. GCC cannot leave out that one check, so these
// short functions go without UndefinedBehaviorSanitizer (AddressSanitizer
// stays).
#define KORVANE_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("undefined")))

namespace detail {

// A thread that the interpreter is ending at exit (a daemon thread that wanted
// the lock back) waits here for the process to end. CPython ends such a thread
// from inside the call that takes the lock, by unwinding its stack
// (abi::__forced_unwind), and that unwinding cannot pass through the binding
// layer: noexcept frames and the handlers of OpenMP regions would end the
// process with std::terminate. The process is about to exit, so nothing is
// lost by waiting.
[[noreturn]] inline void wait_for_exit() {
    for (;;) pause();
}

// How many calls of this module are computing without the interpreter lock.
inline std::atomic<int> calls_in_flight{0};

// Takes the interpreter lock back after a computation, or waits for the exit
// if the interpreter is finishing. Never called inside a catch handler: an
// unwinding that starts inside one ends the process.
KORVANE_CATCHES_FORCED_UNWIND inline void take_back(PyThreadState *state) noexcept {
    if (interpreter_finishing()) wait_for_exit();
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind &) {
        wait_for_exit();
    }
}

}  // namespace detail

// Runs `work` without the interpreter lock and takes the lock back on every
// path out of it. What `work` throws is kept, the handler left, the lock taken
// back, and only then is it thrown again.
template <typename Work>
KORVANE_CATCHES_FORCED_UNWIND void without_interpreter_lock(Work &&work) {
    std::exception_ptr failure;
    detail::calls_in_flight.fetch_add(1, std::memory_order_relaxed);
    PyThreadState *state = PyEval_SaveThread();
    try {
        work();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    detail::take_back(state);
    detail::calls_in_flight.fetch_sub(1, std::memory_order_relaxed);
    if (failure) std::rethrow_exception(failure);
}

// A daemon thread still inside a call when the interpreter exits keeps the
// references of its call (the function, its arguments) for good: it waits for
// the process to end (detail::wait_for_exit). nanobind would report them as
// leaks while the interpreter finalizes; registered with atexit by each
// module, this leaves that report out then, and only then.
inline void quiet_leak_report_of_calls_in_flight_at_exit() {
    namespace nb = nanobind;
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        if (detail::calls_in_flight.load(std::memory_order_relaxed) > 0)
            nb::set_leak_warnings(false);
    }));
}

// Runs `work` (which must not throw) with the interpreter lock, from a thread
// that computes without it, and returns what it returns. If the interpreter
// ends the thread meanwhile (at exit, in taking the lock or in Python code
// that gives it up for a moment), the thread waits for the exit instead.
template <typename Work>
KORVANE_CATCHES_FORCED_UNWIND bool with_interpreter_lock(Work &&work) noexcept {
    if (interpreter_finishing()) return false;
    try {
        const PyGILState_STATE state = PyGILState_Ensure();
        const bool result = work();
        PyGILState_Release(state);
        return result;
    } catch (abi::__forced_unwind &) {
        detail::wait_for_exit();
    }
}

}  // namespace korvane_bindings
