/*
 * Holds one copy of the port; setting it again replaces every pointer, null ones included.
 */
#include "gpu/window/overlay_port.h"

namespace Frontend {

namespace {
OverlayPort g_port;
}

void SetOverlayPort(const OverlayPort& port) {
    g_port = port;
}

const OverlayPort& Overlay() {
    return g_port;
}

bool OverlayCapturesInput() {
    return g_port.captures_input && g_port.captures_input();
}

} // namespace Frontend
