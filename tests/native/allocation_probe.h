#pragma once

#include <atomic>

// The test executable replaces the global operator new with a counting one
// that can be told to fail every allocation made inside an OpenMP parallel
// region, to reach the error paths of the joins deterministically.
namespace allocation_probe {

extern std::atomic<long> allocations;
extern std::atomic<bool> fail_inside_parallel_regions;

// Arms the failure for the lifetime of the object.
class failing_inside_parallel_regions {
  public:
    failing_inside_parallel_regions() { fail_inside_parallel_regions = true; }
    ~failing_inside_parallel_regions() { fail_inside_parallel_regions = false; }
};

}  // namespace allocation_probe
