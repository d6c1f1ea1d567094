#include "stomp/pair_distance.h"

#include <cmath>
#include <vector>

namespace stomp {
namespace {

// The mean of x, corrected once by the mean of the residuals, so that it is
// right to the rounding of the values' spread rather than of their level.
double accurate_mean(const double *x, std::size_t m) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += x[k];
    const double first = sum / static_cast<double>(m);
    double residual = 0.0;
    for (std::size_t k = 0; k < m; ++k) residual += x[k] - first;
    return first + residual / static_cast<double>(m);
}

double centred_norm(const double *x, std::size_t m, double mean) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += (x[k] - mean) * (x[k] - mean);
    return std::sqrt(sum);
}

}  // namespace

template <>
double pair_distance<true>(const double *x, const double *y, std::size_t m) {
    const double mean_x = accurate_mean(x, m), mean_y = accurate_mean(y, m);
    const double inv_x = 1.0 / centred_norm(x, m, mean_x);
    const double inv_y = 1.0 / centred_norm(y, m, mean_y);
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = (x[k] - mean_x) * inv_x - (y[k] - mean_y) * inv_y;
        sum += d * d;
    }
    return std::sqrt(static_cast<double>(m) * sum);
}

template <>
double pair_distance<false>(const double *x, const double *y, std::size_t m) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += (x[k] - y[k]) * (x[k] - y[k]);
    return std::sqrt(sum);
}

}  // namespace stomp
