/*
 * Counts the pairs folded by all threads and tells each tile, band by band, whether to go on.
 */
#include "kernel/join_progress.h"

#include <omp.h>

namespace stomp {

bool join_progress::band_done(void *self, std::size_t pairs) {
    auto &p = *static_cast<join_progress *>(self);
    // fetch_add returns the count before the addition, hence the second + pairs.
    const std::size_t done = p.done_.fetch_add(pairs, std::memory_order_relaxed) + pairs;
    if (p.stopped_.load(std::memory_order_relaxed)) return false;
    if (p.report_ == nullptr || omp_get_thread_num() != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - p.last_report_ < report_interval) return true;
    p.last_report_ = now;
    if (!p.report_(p.context_, done, p.total_)) {
        p.stopped_ = true;
        return false;
    }
    return true;
}

}  // namespace stomp
