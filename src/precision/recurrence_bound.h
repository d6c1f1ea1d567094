#pragma once

#include <cmath>
#include <cstddef>

// Which windows the z-normalized recurrence can be trusted with.
//
// A tile starts cov(r, c) = sum_k (x[r + k] - mean[r]) (y[c + k] - mean[c])
// directly and follows it down a diagonal (tile_kernel.h). To first order in
// the unit roundoff u = 2^-53, a step into the pair (r, c) adds the errors of
//  (a) its two fused multiply-adds: 2u |cov| <= 2u m s_r s_c (Cauchy-Schwarz;
//      s is a window's standard deviation);
//  (b) df and dg: df is exact to u |df|, dg to 2u g, with
//      g_w = |x[w + m - 1] - mean[w]| + |x[w - 1] - mean[w - 1]| (dg before
//      its terms cancel): at most 3u (|df_r| g_c + g_r |df_c|);
//  (c) the means: a step is exact only when m (mean[w] - mean[w - 1]) equals
//      x[w + m - 1] - x[w - 1], i.e. 2 df_w; means off by d_w, with
//      d_w <= u (|mean[w]| + sqrt(m) s_w) from the pivot sums, cost
//      2 |df_r| d_c + 2 |df_c| d_r;
// where values and means are those of the frame the tile works in (the
// caller's values minus the frame's centre). Together these are at most
// u K_r K_c, with the term of a window
//   K_w = sqrt(2m) s_w + 2 |mean[w]| + 3 |df_w| + 3 g_w
// (each error above is one of the cross terms of K_r K_c), whose step part
// (df, g) only counts where a diagonal steps into w, not at the first window
// of a side. Two more errors need no term of their own: the direct start, a
// sum of m products, errs by about sqrt(m) u m s_r s_c, which is below 1e-12
// of R for m up to 10^4; storing the working copy moves each value by
// u |x| <= u (|mean| + sqrt(m) s), which moves R by about
// sqrt(m) u (|mean| + sqrt(m) s) / s, well inside the bound below.
//
// Rounding errors of different steps have mean zero and are independent, so
// along a path of pairs (r_j, c_j) the error is, but with a probability that
// falls like exp(-lambda^2 / 2) (Azuma-Hoeffding),
//   |E| <= lambda u sqrt(sum_j K_{r_j}^2 K_{c_j}^2) <= lambda u K4_rows K4_columns,
// by Cauchy-Schwarz, with the scale of a side K4 = (sum_w K_w^4)^(1/4) over
// every window a diagonal can pass (a path meets each window at most once).
// In the pair value R = cov / (s_r s_c), m times the correlation,
//   |dR| <= lambda u (K4_rows / s_r) (K4_columns / s_c).
// A window w is trusted when its condition K4 / s_w is at most max_condition;
// a pair of trusted windows then errs by at most trusted_pair_error. The
// bound needs no path length: K4 grows with the number of windows a side
// holds. Random walks of 2^16 to 2^18 values (m = 100) have conditions up to
// about 1.4e4, a trend of 2^16 values 2.5e4; near-flat stretches with noise of
// 1e-3 of their level reach 2e4 to 1e5, with 1e-6 about 5e7. On such
// stretches the measured errors of the recurrence stayed below 1/35 of the
// bound.
namespace stomp {

// u: the unit roundoff of double.
constexpr double unit_roundoff = 0x1p-53;
// lambda: how many standard deviations of the accumulated rounding the bound
// allows for.
constexpr double error_spread = 4.0;
// The largest error in a pair value R (m times the correlation) that the
// recurrence may leave: 1e-6 in R is at most 1e-6 in a distance of 1 or more.
constexpr double trusted_pair_error = 1e-6;
// max_condition^2 = trusted_pair_error / (lambda u), about (4.7e4)^2.
constexpr double max_condition_squared = trusted_pair_error / (error_spread * unit_roundoff);

// The largest condition K4 / s of a trusted window.
inline double max_condition() { return std::sqrt(max_condition_squared); }

// K_w without its step part: what the first window of a side contributes.
inline double start_term(double root_2m, double std, double mean) {
    return root_2m * std + 2.0 * std::fabs(mean);
}

// K_w of a window that a diagonal steps into.
inline double step_term(double root_2m, double std, double mean, double df, double g) {
    return start_term(root_2m, std, mean) + 3.0 * (std::fabs(df) + g);
}

// K4 = (sum K_w^4)^(1/4) of a side, accumulated relative to the largest term
// so far, so that neither large nor tiny series overflow or underflow.
class side_scale {
  public:
    void add(double K) {
        if (K > largest_) {
            const double ratio = largest_ / K;
            const double ratio2 = ratio * ratio;
            sum_ = sum_ * ratio2 * ratio2 + 1.0;
            largest_ = K;
            inverse_ = 1.0 / K;
        } else {
            const double ratio = K * inverse_;
            const double ratio2 = ratio * ratio;
            sum_ += ratio2 * ratio2;
        }
    }
    double value() const { return largest_ * std::sqrt(std::sqrt(sum_)); }

  private:
    double largest_ = 0.0;
    double inverse_ = 0.0;
    double sum_ = 0.0;
};

// Whether the recurrence can be trusted with a window of standard deviation
// `std` in a side of scale K4 (false for std = 0 and for NaN).
inline bool trusted(double K4, double std) { return std > 0.0 && K4 <= max_condition() * std; }

}  // namespace stomp
