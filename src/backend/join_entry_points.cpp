#include "backend/korvane.h"
#include "joins/abjoin.h"
#include "joins/selfjoin.h"

namespace korvane {

void selfjoin(const double *T, double *out, std::size_t n, std::size_t m, bool normalize) {
    if (normalize)
        stomp::selfjoin<true>(T, out, n, m);
    else
        stomp::selfjoin<false>(T, out, n, m);
}

void abjoin(const double *T1, const double *T2, double *out, std::size_t n_A,
            std::size_t n_B, std::size_t m, bool normalize) {
    if (normalize)
        stomp::abjoin<true>(T1, T2, out, n_A, n_B, m);
    else
        stomp::abjoin<false>(T1, T2, out, n_A, n_B, m);
}

}  // namespace korvane
