#pragma once

#include <cstddef>
#include <exception>
#include <vector>

// No exception may leave a thread of an OpenMP parallel region. Each block of
// work runs through `run`, which parks what it throws in the block's own slot
// (no lock needed); after the region the calling thread rethrows the first.
namespace stomp {

class region_errors {
  public:
    explicit region_errors(std::size_t blocks) : slots_(blocks) {}

    template <typename Work>
    void run(std::size_t block, Work &&work) noexcept {
        try {
            work();
        } catch (...) {
            slots_[block] = std::current_exception();
        }
    }

    // Whether any block has failed so far; read it only after a barrier.
    bool any() const {
        for (const auto &slot : slots_)
            if (slot) return true;
        return false;
    }

    void rethrow_first() const {
        for (const auto &slot : slots_)
            if (slot) std::rethrow_exception(slot);
    }

  private:
    std::vector<std::exception_ptr> slots_;
};

}  // namespace stomp
