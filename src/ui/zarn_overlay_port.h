// The overlay's side of the window's overlay port, for whoever starts the
// window: Frontend::SetOverlayPort(ZarnOverlay::Port()). Free of the Vulkan
// headers, so the window's code needs nothing of the device layer.
#pragma once

#include "gpu/window/overlay_port.h"

namespace ZarnOverlay {

// Input capture, event filter, text input and text entry, the PNG loader
// for save-list pictures, and the settling of GPU work before an exit.
Frontend::OverlayPort Port();

} // namespace ZarnOverlay
