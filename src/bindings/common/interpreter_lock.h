#pragma once

#include <Python.h>
#include <cxxabi.h>
#include <unistd.h>

#include <exception>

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

// Takes the interpreter lock back after a computation, or waits for the exit
// if the interpreter is finishing. Never called inside a catch handler: an
// unwinding that starts inside one ends the process.
inline void take_back(PyThreadState *state) noexcept {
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
void without_interpreter_lock(Work &&work) {
    std::exception_ptr failure;
    PyThreadState *state = PyEval_SaveThread();
    try {
        work();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    detail::take_back(state);
    if (failure) std::rethrow_exception(failure);
}

// Runs `work` (which must not throw) with the interpreter lock, from a thread
// that computes without it, and returns what it returns. If the interpreter
// ends the thread meanwhile (at exit, in taking the lock or in Python code
// that gives it up for a moment), the thread waits for the exit instead.
template <typename Work>
bool with_interpreter_lock(Work &&work) noexcept {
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
