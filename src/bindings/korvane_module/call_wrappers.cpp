/*
 * Connects Python array arguments to the backend's computations. Each wrapper reads the lengths
 * from the array shapes, checks them, allocates the NumPy result and then hands raw pointers to
 * the backend function of the same name. The aligned inputs and the result are locals of the
 * wrapper, so they outlive the computation that uses their pointers.
 */
#include "bindings/korvane_module/call_wrappers.h"

#include "backend/korvane.h"
#include "bindings/common/aligned_input.h"
#include "bindings/common/interpreter_lock.h"
#include "bindings/common/module_state.h"
#include "bindings/common/window_check.h"

namespace korvane_bindings {

// Every wrapper: the flag check, the length checks and the allocation run with
// the interpreter lock held; only the native computation runs without it.

numpy_result<1> sliding_dot_product(input_array<1> T, input_array<1> Q) {
    require_initialized();
    const std::size_t n = T.shape(0), m = Q.shape(0);
    check_window_size(n, m);
    // One value per position of Q in T: n = 5 and m = 2 give 4. The window check has to come
    // first, because the unsigned n - m + 1 would wrap for m > n + 1.
    numpy_result<1> out({n - m + 1});
    const aligned_input t(T), q(Q);
    without_interpreter_lock(
        [&] { korvane::sliding_dot_product(t.data(), q.data(), out.data(), n, m); });
    return out;
}

std::pair<numpy_result<1>, numpy_result<1>> compute_mean_std(input_array<1> T, std::size_t m) {
    require_initialized();
    const std::size_t n = T.shape(0);
    check_window_size(n, m);
    const std::size_t l = n - m + 1;
    std::pair<numpy_result<1>, numpy_result<1>> out{numpy_result<1>({l}), numpy_result<1>({l})};
    const aligned_input t(T);
    without_interpreter_lock(
        [&] { korvane::compute_mean_std(t.data(), out.first.data(), out.second.data(), n, m); });
    return out;
}

numpy_result<1> selfjoin(input_array<1> T, std::size_t m, bool normalize) {
    require_initialized();
    const std::size_t n = T.shape(0);
    check_window_size(n, m);
    numpy_result<1> out({n - m + 1});
    const aligned_input t(T);
    without_interpreter_lock([&] { korvane::selfjoin(t.data(), out.data(), n, m, normalize); });
    return out;
}

numpy_result<2> selfjoin_batch(input_array<2> T, std::size_t m, bool normalize) {
    require_initialized();
    const std::size_t batch = T.shape(0), n = T.shape(1);
    check_window_size(n, m);
    // All rows share the length n, so one window check covers the whole batch.
    numpy_result<2> out({batch, n - m + 1});
    const aligned_input t(T);
    without_interpreter_lock(
        [&] { korvane::selfjoin_batch(t.data(), out.data(), batch, n, m, normalize); });
    return out;
}

numpy_result<1> abjoin(input_array<1> T1, input_array<1> T2, std::size_t m, bool normalize) {
    require_initialized();
    const std::size_t n_A = T1.shape(0), n_B = T2.shape(0);
    check_window_size(n_A, m);
    // T2 must hold a window too, though only T1 sets the result's length.
    check_window_size(n_B, m);
    numpy_result<1> out({n_A - m + 1});
    const aligned_input t1(T1), t2(T2);
    without_interpreter_lock(
        [&] { korvane::abjoin(t1.data(), t2.data(), out.data(), n_A, n_B, m, normalize); });
    return out;
}

}  // namespace korvane_bindings
