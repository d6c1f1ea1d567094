#pragma once

#include <Python.h>
#include <unistd.h>

namespace korvane_bindings {

namespace detail {

// Takes the interpreter lock back after a computation. If the interpreter
// finished while this thread computed (a daemon thread at interpreter exit),
// CPython ends the thread from inside PyEval_RestoreThread by unwinding its
// stack, and that unwinding cannot pass through the binding layer (noexcept
// frames and handlers that swallow it end the process with std::terminate).
// The process is about to exit at that point, so the thread waits for that
// here instead. That unwinding (abi::__forced_unwind) is the only thing that
// can leave PyEval_RestoreThread; it is caught with `...` because it carries
// no object that a reference could be bound to.
inline void take_back(PyThreadState *state) {
    try {
        PyEval_RestoreThread(state);
    } catch (...) {
        for (;;) pause();
    }
}

}  // namespace detail

// Whether the interpreter is shutting down; a thread without the lock must not
// try to take it then.
inline bool interpreter_finishing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Runs `work` without the interpreter lock and takes the lock back on every
// path out of it, also when `work` throws.
template <typename Work>
void without_interpreter_lock(Work &&work) {
    PyThreadState *state = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        detail::take_back(state);
        throw;
    }
    detail::take_back(state);
}

}  // namespace korvane_bindings
