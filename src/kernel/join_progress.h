#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>

#include "kernel/tile_kernel.h"

// Progress of one join across the threads that run its tiles, and the means
// to stop it: every tile reports after each band of rows; the thread that
// started the join (OpenMP thread 0) passes the count on to the caller's
// report at most every `report_interval`, and the caller's answer (false:
// stop) reaches every tile at its next band.
namespace stomp {

// Thrown by a join whose caller's report asked it to stop; nothing was written.
struct join_stopped : std::runtime_error {
    join_stopped() : std::runtime_error("the join was stopped") {}
};

class join_progress {
  public:
    // report(context, pairs done, pairs in all) returns false to stop the join.
    using report_function = bool (*)(void *context, std::size_t done, std::size_t total);

    join_progress(report_function report, void *context) : report_(report), context_(context) {}

    void start(std::size_t total_pairs) {
        total_ = total_pairs;
        done_ = 0;
        stopped_ = false;
        last_report_ = std::chrono::steady_clock::now();
    }

    band_hook hook() { return {&band_done, this}; }

    // After the join's parallel region: throws join_stopped if the report
    // asked to stop, otherwise reports the whole join as done.
    void finish() {
        if (stopped_) throw join_stopped();
        if (report_ != nullptr) report_(context_, total_, total_);
    }

  private:
    static constexpr std::chrono::milliseconds report_interval{100};

    static bool band_done(void *self, std::size_t pairs);

    report_function report_;
    void *context_;
    std::size_t total_ = 0;
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> stopped_{false};
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace stomp
