/*
 * Keeps the one overlay table that the presenter calls through. It starts as a table of do-nothing
 * functions, and a handed-over table replaces it entry by entry, so callers need no null check
 * before a call.
 */
#include "video_core/present/overlay.h"

namespace Vulkan {

namespace {

constexpr PresenterOverlay none{
    [](const Instance&, vk::Format, u32) {},
    [] {},
    [] { return false; },
    [](vk::CommandBuffer, vk::ImageView, vk::Extent2D) {},
    [](bool, u32, u32) {},
    [](u32, u32) {},
};

PresenterOverlay overlay_in_use = none;

// A null entry puts the fallback back, not the function of an earlier table.
template <typename F> void Take(F& into, F given, F fallback) {
    into = given ? given : fallback;
}

} // namespace

void SetPresenterOverlay(const PresenterOverlay& overlay) {
    Take(overlay_in_use.init, overlay.init, none.init);
    Take(overlay_in_use.shutdown, overlay.shutdown, none.shutdown);
    Take(overlay_in_use.visible, overlay.visible, none.visible);
    Take(overlay_in_use.render, overlay.render, none.render);
    Take(overlay_in_use.set_loading, overlay.set_loading, none.set_loading);
    Take(overlay_in_use.set_background_loading, overlay.set_background_loading,
         none.set_background_loading);
}

const PresenterOverlay& PresenterOverlayInUse() {
    return overlay_in_use;
}

} // namespace Vulkan
