#include "precision/working_series.h"

#include <algorithm>
#include <cmath>

namespace stomp {

double finite_sum(const double *T, std::size_t n, std::size_t &count) {
    double sum = 0.0;
    count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i])) {
            sum += T[i];
            ++count;
        }
    }
    return sum;
}

double center_of(double sum, std::size_t count) {
    const double center = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return std::isfinite(center) ? center : 0.0;
}

working_series make_working_series(const double *T, std::size_t n, std::size_t m,
                                   double center) {
    working_series w;
    fill_working_series(T, n, m, center, w);
    return w;
}

void fill_working_series(const double *T, std::size_t n, std::size_t m, double center,
                         working_series &w) {
    w.values.resize(n);
    const std::size_t l = n - m + 1;
    w.window_has_nonfinite.assign(l, 0);

    // Index just past the last non-finite value seen so far; window j holds a
    // non-finite value exactly when that index lies in (j, j + m].
    std::size_t last_bad_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i])) {
            w.values[i] = T[i] - center;
        } else {
            w.values[i] = 0.0;
            last_bad_end = i + 1;
        }
        if (i + 1 >= m) {
            const std::size_t j = i + 1 - m;
            w.window_has_nonfinite[j] = last_bad_end > j;
        }
    }
}

void append_working_series(const double *T, std::size_t count, std::size_t m, double center,
                           working_series &w, std::size_t &finite_run) {
    for (std::size_t i = 0; i < count; ++i) {
        const bool finite = std::isfinite(T[i]);
        w.values.push_back(finite ? T[i] - center : 0.0);
        finite_run = finite ? std::min(finite_run + 1, m) : 0;
        // The value completes a window once there are m of them.
        if (w.values.size() >= m) w.window_has_nonfinite.push_back(finite_run < m);
    }
}

}  // namespace stomp
