#pragma once

// The extension is compiled with hidden visibility; the native interface
// (the korvane:: entry points, the global primitives and the stomp:: kernel
// instances) stays visible so that other native code can call it directly.
#define KORVANE_API __attribute__((visibility("default")))
