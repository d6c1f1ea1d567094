#pragma once

namespace korvane_bindings {

// True between a successful initialize() and the next finalize() or the run
// of the _cleanup hook. Only touched while the interpreter lock is held.
extern bool module_initialized;

// Throws the "not initialized" RuntimeError unless module_initialized is set.
void require_initialized();

}  // namespace korvane_bindings
