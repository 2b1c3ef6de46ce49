// The overlay's and the menu's switches, read once when the overlay starts
// (Init) and set directly by tests after it.
#pragma once

namespace ZarnOverlay {

struct OverlayOptions {
    // The runtime has a restart command (its ZARN_RESTART_COMMAND, read
    // there): the menu offers "Apply and restart".
    bool restart = false;
    // ZARN_FRAME_CAPTURE_KEY beginning with '1': F12 asks for a frame capture.
    bool frame_capture_key = false;
};

OverlayOptions ReadOverlayOptions();
const OverlayOptions& Options();
void SetOptions(const OverlayOptions& options);

} // namespace ZarnOverlay
