#include "stomp/pair_distance.h"

#include <cmath>
#include <vector>

namespace stomp {
namespace {

// The mean of a window as a rounded first estimate plus the mean of the
// differences from it. The differences x - first are exact for a near-flat
// window (the values lie within a factor of two of first), so the deviations
// (x - first) - rest are right to the rounding of the window's own spread,
// whatever its level; a mean rounded to one double would carry the rounding
// of the level into every deviation.
struct split_mean {
    double first, rest;

    split_mean(const double *x, std::size_t m) {
        double sum = 0.0;
        for (std::size_t k = 0; k < m; ++k) sum += x[k];
        first = sum / static_cast<double>(m);
        double residual = 0.0;
        for (std::size_t k = 0; k < m; ++k) residual += x[k] - first;
        rest = residual / static_cast<double>(m);
    }
    double deviation(double v) const { return (v - first) - rest; }
};

double centred_norm(const double *x, std::size_t m, const split_mean &mean) {
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) sum += mean.deviation(x[k]) * mean.deviation(x[k]);
    return std::sqrt(sum);
}

}  // namespace

template <>
double pair_distance<true>(const double *x, const double *y, std::size_t m) {
    const split_mean mean_x(x, m), mean_y(y, m);
    const double inv_x = 1.0 / centred_norm(x, m, mean_x);
    const double inv_y = 1.0 / centred_norm(y, m, mean_y);
    double sum = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        const double d = mean_x.deviation(x[k]) * inv_x - mean_y.deviation(y[k]) * inv_y;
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
