// The overlay's options reader.
#include "ui/zarn_overlay_options.h"

#include <cstdlib>

#include "runtime/services.h"

// A process without the runtime (the overlay's own tests) has no restart.
#pragma weak runtime_restart_available

namespace ZarnOverlay {

namespace {

OverlayOptions& Current() {
    static OverlayOptions options;
    return options;
}

} // namespace

OverlayOptions ReadOverlayOptions() {
    OverlayOptions o;
    o.restart = runtime_restart_available && runtime_restart_available();
    const char* key = std::getenv("ZARN_FRAME_CAPTURE_KEY");
    o.frame_capture_key = key != nullptr && key[0] == '1';
    return o;
}

const OverlayOptions& Options() {
    return Current();
}

void SetOptions(const OverlayOptions& options) {
    Current() = options;
}

} // namespace ZarnOverlay
