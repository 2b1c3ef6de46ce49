// The menu's controls tab: mouse look and its sensitivities, two keyboard or
// mouse bindings per game action and one controller button each, written to
// the runtime's controls file at once on every change. A binding is made by
// clicking its box and pressing the input: the window thread captures that
// input (HandleCaptureEvent) and the tab binds it on its next frame.
//
// Everything here runs with the overlay's mutex held: the tab on the drawing
// thread inside the menu, the capture on the window thread inside
// HandleEvent. Without the runtime's controls file the tab shows a notice.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "common/types.h"

union SDL_Event;
struct RuntimeInputAction;

namespace ZarnOverlay {

using CaptureClock = std::chrono::steady_clock;

// Draws the tab's rows; inside an ImGui frame and window.
void ControlsTab();
// Tooltip of the row under the pointer or focus this frame, for the menu's
// footer; null when none.
const char* ControlsFooterHelp();

// Arms the capture of an action's binding (slot 0 or 1), as its box does.
void ArmCapture(const char* action, int slot, CaptureClock::time_point since);
// Armed, and nothing captured yet: HandleEvent offers events then.
bool CaptureWaiting();
// The next input after the arming click: true when consumed.
bool HandleCaptureEvent(const SDL_Event& event);
// Binds what was captured, or drops a capture armed more than 6 s ago.
void FinishCapture(const RuntimeInputAction* actions, u64 count, CaptureClock::time_point now);

// The controls file's value of key, or fallback when it has none.
std::string InputValue(const char* key, const char* fallback);
// An action's two bindings ("key." + name, split at '|', trimmed).
std::pair<std::string, std::string> KeyPair(const RuntimeInputAction& action);
// Writes the pair; an empty first takes the second's place.
void SetKeyPair(const RuntimeInputAction& action, std::string first, std::string second);
// Binds name to the target's slot and takes it from every other binding;
// an empty name removes the slot's binding.
void BindKey(const RuntimeInputAction* actions, u64 count, const RuntimeInputAction* target,
             int slot, const std::string& name);

} // namespace ZarnOverlay
