/*
 * Counts allocations made through operator new and can make them throw inside OpenMP parallel
 * regions; malloc and free do the work underneath.
 */
#include "allocation_probe.h"

#include <omp.h>

#include <cstdlib>
#include <new>

namespace allocation_probe {

std::atomic<long> allocations{0};
std::atomic<bool> fail_inside_parallel_regions{false};

}  // namespace allocation_probe

void *operator new(std::size_t size) {
    ++allocation_probe::allocations;
    // omp_get_level also counts regions run by a single thread, so the failure does not depend on
    // the thread count.
    if (allocation_probe::fail_inside_parallel_regions && omp_get_level() > 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would be mistaken for exhausted memory.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
