#include "gpu/shim/overlay_port.h"
#include "runtime/startup.h"
#include "ui/zarn_overlay_port.h"

int main(int argc, char** argv) {
    // Before start-up can start the window thread, which reads the port
    // without a lock. The overlay takes no input until the presenter
    // initialises it.
    Frontend::SetOverlayPort(ZarnOverlay::Port());
    return runtime_main(argc, argv);
}
