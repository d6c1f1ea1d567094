/*
 * Holds the initialized flag and the guard that turns an unset flag into an exception.
 */
#include "bindings/common/module_state.h"

#include <stdexcept>

namespace korvane_bindings {

bool module_initialized = false;

void require_initialized() {
    if (!module_initialized)
        throw std::runtime_error("korvane not initialized. Call initialize() first.");
}

}  // namespace korvane_bindings
