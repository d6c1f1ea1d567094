#pragma once

#include <cstddef>

// The raw Euclidean distance from a query Q (m values) to every window of T
// (n values): out[j] = || T[j .. j + m) - Q ||, n - m + 1 entries. A window
// holding a value that is not finite, or any window when Q holds one, gets
// +inf; a window whose squared distance overflows gets +inf too.
//
// The dot products of Q with the windows come from real FFTs over blocks of
// T (overlap-save), O(n log m) instead of O(n m), four blocks to a transform
// on packed doubles. Where the rounding of a window's FFT value could be more
// than a small fraction of its squared distance (near matches, and every
// window of a block with values of a far larger scale than the window's
// own), that window's distance is computed again directly from its values,
// so that every distance keeps the precision of the direct sum.
namespace stomp {

// Whether the FFT pays for a query of m values against n values (1 <= m <= n);
// where it does not, the AB-join of T against the query is cheaper.
bool query_by_fft(std::size_t n, std::size_t m);

void raw_query_distances(const double *T, std::size_t n, const double *Q, std::size_t m,
                         double *out);

}  // namespace stomp
