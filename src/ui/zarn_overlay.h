// The system's own user interface drawn over the game's picture: the menu,
// the loading screen and background-loading note, the text-entry box and the
// choice list of the guest's dialogs.
//
// Process-wide state behind free functions. Threads: the window thread
// (events, text input, text entry), the presenting thread (Visible, Render),
// guest threads (choice list, CapturesInput) and loading producers. One
// mutex guards the ImGui context and every field that is not an atomic; it is
// taken before Vulkan::Scheduler::submit_mutex, never after.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"
#include "ui/zarn_overlay_port.h"
#include "ui/zarn_png.h"
#include "video_core/vulkan/common.h"

struct SDL_Window;
union SDL_Event;

namespace Vulkan {
class Instance;
}

namespace ZarnOverlay {

// Indices into ImGui's key-state array: the keys the menu reads. Letters
// other than E and Q reach ImGui as text.
enum Key : int {
    KeyBackspace,
    KeyTab,
    KeyEnter,
    KeyEscape,
    KeySpace,
    KeyE,
    KeyQ,
    KeyDelete,
    KeyHome,
    KeyPageUp,
    KeyEnd,
    KeyPageDown,
    KeyLeft,
    KeyRight,
    KeyUp,
    KeyDown,
    KeyKeypadEnter,
    KeyLeftCtrl,
    KeyRightCtrl,
    KeyLeftShift,
    KeyRightShift,
    KeyLeftAlt,
    KeyRightAlt,
    KeyCount,
};

// Controller buttons passed to the menu.
enum Pad : int {
    PadFaceDown,
    PadFaceRight,
    PadFaceLeft,
    PadFaceUp,
    PadBack,
    PadStart,
    PadL1,
    PadR1,
    PadDpadUp,
    PadDpadDown,
    PadDpadLeft,
    PadDpadRight,
    PadCount,
};

// Pad buttons reach ImGui's key array after the keys.
constexpr int PadKey(Pad pad) {
    return static_cast<int>(KeyCount) + static_cast<int>(pad);
}

// Once, after the swapchain exists. Success prints the menu-ready line; a
// failure prints its own line and the run goes on without overlay (never
// retried).
void Init(const Vulkan::Instance& instance, vk::Format format, u32 image_count);
// Waits for the device to go idle and frees the overlay's GPU objects and
// the ImGui context; call before the instance goes. Init may follow.
void Shutdown();

// Window thread. True when the overlay consumed the event.
bool HandleEvent(const SDL_Event& event);
void UpdateTextInput(SDL_Window* window);
bool CapturesInput();

// Drawing thread. The view is in the colour-attachment layout; Render
// records nothing when nothing is visible. Never on two threads at once.
bool Visible();
void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent);

void SetLoading(bool loading, u32 done, u32 total);
void SetBackgroundLoading(u32 done, u32 total);

// Guest dialogs. BeginChoice is false, and opens nothing, before Init has
// succeeded.
bool BeginChoice(const std::string& title, const std::vector<std::string>& items,
                 std::vector<ZarnPng::Image> pictures, int initial);
int PollChoice();
void SetTextEntry(bool active, const std::string& prompt, const std::string& text);

// Clears the pending restart flag after 600 drawn frames outside the loading
// screen; Render calls it first.
void ConfirmRestart();

// max(0.75, height / 1080).
float UiScale(u32 height);
bool MenuOpen();
// Smoothed frame time in milliseconds; 0 until two frames were drawn.
float FrameTimeAverage();
// Render calls ended so far, drawn or not: input handled before one call
// ended has been through a frame once the next call has ended.
u64 RenderCalls();

} // namespace ZarnOverlay
