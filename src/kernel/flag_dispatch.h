#pragma once

#include <type_traits>

// The one place where the runtime flags of a call become the compile-time
// policies of the kernel templates: `call` receives each flag as a
// std::bool_constant, whose ::value is a template argument.
namespace stomp {

template <typename Call>
decltype(auto) with_normalize(bool normalize, Call &&call) {
    if (normalize) return call(std::true_type{});
    return call(std::false_type{});
}

template <typename Call>
decltype(auto) with_flags(bool normalize, bool indices, Call &&call) {
    return with_normalize(normalize, [&](auto normalized) -> decltype(auto) {
        if (indices) return call(normalized, std::true_type{});
        return call(normalized, std::false_type{});
    });
}

}  // namespace stomp
