#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "bindings/common/interpreter_lock.h"
#include "kernel/flag_dispatch.h"

namespace korvane_bindings {

// A join of either mode that lives between calls (anytime, stream), behind
// one interface and used by one thread at a time: a call gives up the
// interpreter lock before it waits for the join's own lock, so a thread
// waiting here never holds up the one inside.
template <template <bool> class Join>
class locked_join {
  public:
    // Makes the join; call it without the interpreter lock (the join's
    // constructor computes).
    template <typename... Args>
    explicit locked_join(bool normalize, Args &&...args) {
        stomp::with_normalize(normalize, [&](auto N) {
            join_ = std::make_unique<Join<decltype(N)::value>>(std::forward<Args>(args)...);
        });
    }

    // Runs use(join) with the join's lock; call it without the interpreter
    // lock. Returns what use returns.
    template <typename Use>
    auto with_join(Use &&use) {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::visit([&](auto &join) { return use(*join); }, join_);
    }

    // Runs use(join) without the interpreter lock and with the join's lock;
    // returns what it returns.
    template <typename Use>
    auto use(Use &&use) {
        using result = decltype(use(*std::get<0>(join_)));
        if constexpr (std::is_void_v<result>) {
            without_interpreter_lock([&] { with_join(use); });
        } else {
            std::optional<result> out;
            without_interpreter_lock([&] { out.emplace(with_join(use)); });
            return std::move(*out);
        }
    }

  private:
    std::mutex mutex_;
    std::variant<std::unique_ptr<Join<true>>, std::unique_ptr<Join<false>>> join_;
};

}  // namespace korvane_bindings
