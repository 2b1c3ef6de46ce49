// The overlay's settings menu: four tabs of rows over the settings record
// (the game's cheats and multipliers or the controls, the image, the
// performance, the overlay), the restart and quit lines, and the text of the
// performance read-out.
//
// Everything here runs on the drawing thread inside the overlay's ImGui
// frame with the overlay's mutex held, except FinishMenu, which the overlay
// calls after releasing it: the disk and the process's end must not wait
// under that mutex.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/types.h"

namespace Vulkan {
class Instance;
}

namespace ZarnOverlay {

// The overlay's state the menu reads and writes, guarded by its mutex.
struct MenuShared {
    bool& dirty;
    int& requested_tab;
    float base_scale;
    float frame_ms_avg;
    const Vulkan::Instance* instance;
    u32 background_done;
    u32 background_total;
};

// How a menu frame ended.
enum class MenuEnd {
    Open,
    Closed,  // the title bar's close button or "Close"
    Quit,    // "Yes, quit": save, then end the run
    Restart, // "Apply and restart": save, then restart
};

// One row drawn this frame: its label, the value it shows, whether it is
// disabled, its tooltip (empty when none) and whether it has the focus.
struct MenuRow {
    std::string label;
    std::string value;
    bool disabled = false;
    std::string tooltip;
    bool focused = false; // has keyboard or pad focus
};

// What the last menu frame showed, for the tests.
struct MenuFrame {
    std::vector<std::string> tabs;
    std::vector<MenuRow> rows;
    std::string footer;
    std::string restart_line; // empty when no change needs a restart
    bool restart_enabled = false;
    bool quit_asked = false; // the quit confirmation is shown
};

// One menu frame. On Closed, Quit and Restart the menu is done: the caller
// closes it (saving when dirty) and, after releasing its mutex, calls
// FinishMenu with the result.
MenuEnd Menu(MenuShared& shared);
// Quit: saves, then pushes the window's quit event. Restart: saves, then
// restarts through the runtime (never returns). Closed and Open: nothing.
void FinishMenu(MenuEnd end);

// The read-out's text; empty when no item is selected. Starts the sampler
// when an item needs it and the instance is known.
std::string OverlayText(float frame_ms_avg, const Vulkan::Instance* instance);

const MenuFrame& LastMenuFrame();
// The window's title: the whole running title and the menu's keys.
const std::string& MenuHeading();
// True when the running title is empty or contains "Emberfall".
bool Emberfall();
// The heading and the title check are read once per run; a new title record
// (the tests') is read after this.
void ForgetTitle();

// A typed or dragged multiplier: 1 when not finite, else within 0.1..100.
float MultiplierValue(float typed);

} // namespace ZarnOverlay
