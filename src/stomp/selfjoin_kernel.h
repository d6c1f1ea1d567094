#pragma once

#include <cstddef>

// The self-join row kernel working in scratch that the caller provides, for
// callers that must have every allocation behind them before they start
// writing results (stomp::selfjoin_rows allocates its own scratch and calls it).
namespace stomp {

// Doubles of scratch one call needs for a series with l windows: the dot
// products of a row, one per diagonal, and one vector of room in front.
inline std::size_t selfjoin_rows_scratch_size(std::size_t l) { return l + 4; }

// Same contract as selfjoin_rows; `scratch` holds selfjoin_rows_scratch_size(l)
// doubles of any content. Never allocates and never throws; besides the
// scratch it keeps about 25 KB on the stack, its L1 working set.
template <bool Normalize>
void selfjoin_rows_in_scratch(const double *T, const double *stats1, const double *stats2,
                              double *P, std::size_t n, std::size_t m, std::size_t e,
                              std::size_t r0, std::size_t r1, double *scratch) noexcept;

extern template void selfjoin_rows_in_scratch<true>(const double *, const double *,
                                                    const double *, double *, std::size_t,
                                                    std::size_t, std::size_t, std::size_t,
                                                    std::size_t, double *) noexcept;
extern template void selfjoin_rows_in_scratch<false>(const double *, const double *,
                                                     const double *, double *, std::size_t,
                                                     std::size_t, std::size_t, std::size_t,
                                                     std::size_t, double *) noexcept;

}  // namespace stomp
