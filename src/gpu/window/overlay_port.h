// What the window and the C interface need of the overlay menu and of the
// presenter, reached through function pointers that those components fill in
// when they start. Until then the window runs without them: nothing captures
// input, no event is consumed, and no choice list can open.
#pragma once

#include <string>
#include <vector>

#include <SDL.h>

#include "common/types.h"

namespace Frontend {

struct RgbaPicture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> rgba; // rows top-down
};

struct OverlayPort {
    bool (*captures_input)() = nullptr;
    // True when the overlay consumed the event.
    bool (*handle_event)(const SDL_Event& event) = nullptr;
    void (*update_text_input)(SDL_Window* window) = nullptr;
    void (*set_text_entry)(bool active, const std::string& prompt,
                           const std::string& text) = nullptr;
    // False when the overlay cannot show the list (not initialised).
    bool (*begin_choice)(const std::string& title, const std::vector<std::string>& items,
                         const std::vector<RgbaPicture>& pictures, int selected) = nullptr;
    // -1 while open, the chosen index, or -2 when cancelled.
    int (*poll_choice)() = nullptr;
    bool (*load_rgba)(const char* path, RgbaPicture& out) = nullptr;
    // Gives outstanding GPU work at most budget_ms to finish before exit.
    void (*settle_gpu)(u32 budget_ms) = nullptr;
};

// Set once during start-up, before the window thread starts.
void SetOverlayPort(const OverlayPort& port);
const OverlayPort& Overlay();

bool OverlayCapturesInput();

} // namespace Frontend
