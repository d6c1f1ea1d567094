#include <omp.h>
#include <pthread.h>

// After a parallel region, the OpenMP runtime keeps the region's worker
// threads waiting in a pool that belongs to the thread that started the
// region. A child created by fork() inherits the pool's bookkeeping but not
// its threads, and its first parallel region waits for them forever: a join
// in a multiprocessing worker started with "fork" hangs once the parent has
// run a join. Releasing the forking thread's pool right before every fork
// lets the child build a fresh pool; the parent builds a new one at its next
// parallel region. (When fork() is called from inside a parallel region the
// runtime declines to release anything, which is harmless.)
namespace {

void release_thread_pool_before_fork() { omp_pause_resource_all(omp_pause_hard); }

const int fork_handler_registered =
    pthread_atfork(release_thread_pool_before_fork, nullptr, nullptr);

}  // namespace
