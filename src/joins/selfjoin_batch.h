#pragma once

#include <cstddef>

namespace stomp {

// Self-join profiles of many series of the same length. T holds `batch`
// series of n values each, row after row; out receives their profiles,
// l = n - m + 1 distances each. Requires 1 <= m <= n.
//
// Every series goes whole to one thread, which folds the whole triangle of
// its windows (several series at once, one per vector lane, while they are
// short enough; otherwise as one banded tile), and, z-normalized, the tiles
// of its local frames, and finishes the profile straight into its output row;
// no partial profiles, no merge. The series are dealt out in contiguous runs,
// the first batch mod threads runs one longer.
//
// The calling thread first reserves the memory of every thread's main pass
// (its prepared series and the kernel's scratch): if any reservation fails,
// nothing is written. Local frames take memory only for a series that has
// some, as much as they need. An error is rethrown after the region.
template <bool Normalize>
void selfjoin_batch(const double *T, double *out, std::size_t batch, std::size_t n, std::size_t m);

}  // namespace stomp
