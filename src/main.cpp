#include <atomic>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/window/overlay_port.h"
#include "hooks/title_hooks.h"
#include "shim/runtime_entries.h"
#include "runtime/services.h"
#include "runtime/startup.h"
#include "shader_recompiler/guest_memory.h"
#include "ui/zarn_overlay_port.h"
#include "ui/zarn_presenter_port.h"
#include "video_core/present/presenter_root.h"

namespace {

u64 DisabledOptimizations() {
    return runtime_disabled_optimizations.load(std::memory_order_relaxed);
}

} // namespace

int main(int argc, char** argv) {
    // The runtime reaches the back end only through its table of entries.
    runtime_set_backend(zarngpu_runtime_entries());
    // and the title hooks, which sit above it, through the table of theirs.
    runtime_set_title_hooks(hooks_title_table());
    // Before start-up can start the window thread, which reads the port
    // without a lock. The overlay takes no input until the presenter
    // initialises it.
    Frontend::SetOverlayPort(ZarnOverlay::Port());
    // The presenter draws the overlay through its own table of it.
    Vulkan::SetPresenterOverlay(ZarnOverlay::PresenterPort());
    // The recompiler links no runtime: what it reads of the guest comes
    // through these queries, installed before any shader can be compiled.
    Shader::SetRuntimeQueries({DisabledOptimizations, runtime_memory_region_backing});
    // The graphics driver builds the presenter, which builds the draw path
    // with the caches over guest memory.
    Libraries::GnmDriver::SetPresenterFactory(
        Vulkan::MakePresenterFactory(Vulkan::DrawPathFactory()));
    return runtime_main(argc, argv);
}
