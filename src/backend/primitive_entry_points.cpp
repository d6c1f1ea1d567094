/*
 * Forwards the two primitives to their implementations, arguments unchanged.
 */
#include "backend/korvane.h"
#include "primitives/sliding_dot_product.h"
#include "primitives/window_stats.h"

namespace korvane {

void sliding_dot_product(const double *T, const double *Q, double *out, std::size_t n,
                         std::size_t m) {
    sliding_dot_product_fft(T, Q, out, n, m);
}

// The leading :: matters: unqualified, the name would find this function first and recurse without
// end.
void compute_mean_std(const double *T, double *mean, double *std, std::size_t n, std::size_t m) {
    ::compute_mean_std(T, mean, std, n, m);
}

}  // namespace korvane
