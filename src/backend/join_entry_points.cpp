/*
 * Turns the run-time normalize flag into a template argument, so that each join runs an instance
 * compiled for its mode.
 */
#include "backend/korvane.h"
#include "joins/abjoin.h"
#include "joins/selfjoin.h"
#include "joins/selfjoin_batch.h"
#include "kernel/flag_dispatch.h"

namespace korvane {

void selfjoin(const double *T, double *out, std::size_t n, std::size_t m, bool normalize) {
    // N carries the flag in its type, so decltype(N)::value is a constant expression and can be a
    // template argument, which `normalize` itself cannot.
    stomp::with_normalize(normalize,
                          [&](auto N) { stomp::selfjoin<decltype(N)::value>(T, out, n, m); });
}

void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n, std::size_t m,
                    bool normalize) {
    stomp::with_normalize(
        normalize, [&](auto N) { stomp::selfjoin_batch<decltype(N)::value>(T, out, batch, n, m); });
}

void abjoin(const double *T1, const double *T2, double *out, std::size_t n_A, std::size_t n_B,
            std::size_t m, bool normalize) {
    stomp::with_normalize(
        normalize, [&](auto N) { stomp::abjoin<decltype(N)::value>(T1, T2, out, n_A, n_B, m); });
}

}  // namespace korvane
