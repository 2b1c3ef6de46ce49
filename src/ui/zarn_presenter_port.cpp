/*
 * Fills the presenter's table with the overlay's functions; its shutdown entry ends the statistics
 * sampler before Shutdown, while the instance the sampler reads still exists.
 */
#include "ui/zarn_presenter_port.h"

#include "ui/zarn_overlay.h"
#include "ui/zarn_perf_stats.h"

namespace ZarnOverlay {

Vulkan::PresenterOverlay PresenterPort() {
    Vulkan::PresenterOverlay port{};
    port.init = &Init;
    port.shutdown = [] {
        ZarnPerfStats::Stop();
        Shutdown();
    };
    port.visible = &Visible;
    port.render = &Render;
    port.set_loading = &SetLoading;
    port.set_background_loading = &SetBackgroundLoading;
    return port;
}

} // namespace ZarnOverlay
