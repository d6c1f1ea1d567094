#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/join_progress.h"

// The multi-dimensional self-join profile of d channels of n values each:
// for k = 1 .. d, P_k(i) is the least mean of k channel distances of window i
// to any window outside its exclusion zone, the k channels being those of the
// pair's order (multi_tile.h: included channels first, each group by distance,
// ascending or, for discords, descending), and I_k(i) the window that gives
// it. Each channel is prepared on its own as a one-dimensional join prepares
// its series: a channel's window with a non-finite value, or a flat one when
// z-normalized, contributes +inf to every pair it is in.
namespace stomp {

// Channel-major results: entry k * l + i is P_{k+1}(i), I_{k+1}(i); +inf and
// -1 where no pair has k finite distances.
struct multi_profile {
    std::vector<double> distance;
    std::vector<std::int64_t> index;
};

// The channels are T[0 .. d) (1 <= d <= 64, 1 <= m <= n); `include` lists
// distinct channel numbers. `progress` may be null; a stopped join throws
// join_stopped.
template <bool Normalize>
void multi_selfjoin(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                    const std::vector<std::size_t> &include, bool discords,
                    join_progress *progress, multi_profile &out);

// The same join cut into `blocks` parts that may run anywhere: part `block`
// folds its share of the pairs into `bests` (entry k * l + i: a best sum of
// k + 1 channel distances of window i, carrying tag bits, and its partner;
// +inf and -1 for none), on the calling thread. Merging the parts (the
// smaller value wins) and finishing the merged partners gives the profile.
template <bool Normalize>
void multi_selfjoin_part(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                         const std::vector<std::size_t> &include, bool discords,
                         std::size_t block, std::size_t blocks, multi_profile &bests);

// The profile from the partners found (out.index, d * l entries, -1 for
// none): every distance recomputed directly from its pair.
template <bool Normalize>
void finish_multi_profile(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                          const std::vector<std::size_t> &include, bool discords,
                          multi_profile &out);

// The channel distances of windows i and j, in the order their sums are
// taken (the same order as above), and the channels they belong to.
template <bool Normalize>
void multi_pair_order(const double *const *T, std::size_t d, std::size_t n, std::size_t m,
                      std::size_t i, std::size_t j, const std::vector<std::size_t> &include,
                      bool discords, std::vector<double> &distances,
                      std::vector<std::size_t> &channels);

}  // namespace stomp
