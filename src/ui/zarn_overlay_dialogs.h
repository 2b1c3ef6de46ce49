// The overlay's two guest dialogs: the choice list of the save-data dialog
// (its input, its pictures as renderer textures and its window) and the
// text-entry box. Everything here runs with the overlay's mutex held, on the
// thread named; the flags a caller reads without the mutex are atomics.
#pragma once

#include <string>
#include <vector>

#include "ui/zarn_png.h"

union SDL_Event;

namespace ZarnOverlay {

class Renderer;

namespace Dialogs {

// Any thread. Opens or replaces the list; the textures of a list still open
// are retired. An initial index outside the items highlights item 0.
void BeginChoice(Renderer* renderer, const std::string& title,
                 const std::vector<std::string>& items, std::vector<ZarnPng::Image> pictures,
                 int initial);
// Window thread, while the list is active and the menu closed: moves,
// accepts (the index, or -2 without items) and cancels (-2). True for the
// keys and buttons the list takes, false for everything else.
bool HandleChoiceEvent(Renderer* renderer, const SDL_Event& event);
// Drawing thread, before the ImGui frame: pending pictures become textures,
// and the retiring flag follows the renderer's retired count.
void UpdateChoiceTextures(Renderer& renderer);
// Drawing thread, inside the ImGui frame; scale is the overlay's UI scale.
void DrawChoice(float scale);
void DrawTextEntry();
// Window thread.
void SetTextEntry(bool active, const std::string& prompt, const std::string& text);
// The renderer is going: forget its textures and close both dialogs.
void Reset();

// Without the mutex.
bool ChoiceActive();
bool ChoiceRetiring();
int ChoiceResult();
bool TextEntryActive();

} // namespace Dialogs
} // namespace ZarnOverlay
