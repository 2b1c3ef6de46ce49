/*
 * Draws the tab that edits bindings and sensitivities, and runs the small state machine that
 * captures a new binding. ControlsTab stops at a notice unless Available() holds; otherwise it
 * settles a pending capture, then draws the mouse, key and controller sections. Clicking a key box
 * arms the capture, HandleCaptureEvent stores the name of the next usable input, and FinishCapture
 * turns that name into a binding when the tab is next drawn. Bindings are not cached: rows read
 * them through InputValue on every draw and write them through Set. The capture and tab state sit
 * in file-level variables that these functions share.
 */
#include "ui/zarn_controls_tab.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <imgui.h>

#include "runtime/services.h"

// The runtime's controls file. A process without the runtime (the overlay's
// own tests) leaves them null, and the tab shows its notice.
#pragma weak runtime_input_actions
#pragma weak runtime_input_available
#pragma weak runtime_input_get
#pragma weak runtime_input_set

namespace ZarnOverlay {

namespace {

using namespace std::chrono_literals;

// Measured from arming: an event 100 ms after the click is handed back untouched, one at 200 ms
// can become the binding.
constexpr auto CaptureDelay = 150ms;
// Counts only while nothing has been captured; a stored name is bound however late the tab is
// drawn.
constexpr auto CaptureLifetime = 6s;
const ImVec4 Accent{0.85f, 0.72f, 0.45f, 1.0f};

// pad_values and pad_labels run in parallel: the combo shows a label and the file gets the value
// at the same index. "none" must stay last, because PadSection falls back to PadValueCount - 1.
constexpr int PadValueCount = 23;
const char* const pad_values[PadValueCount] = {"a",
                                               "b",
                                               "x",
                                               "y",
                                               "leftshoulder",
                                               "rightshoulder",
                                               "lefttrigger",
                                               "righttrigger",
                                               "leftstick",
                                               "rightstick",
                                               "start",
                                               "back",
                                               "touchpad",
                                               "dpup",
                                               "dpdown",
                                               "dpleft",
                                               "dpright",
                                               "misc1",
                                               "paddle1",
                                               "paddle2",
                                               "paddle3",
                                               "paddle4",
                                               "none"};
const char* const pad_labels[PadValueCount] = {"A / Cross",
                                               "B / Circle",
                                               "X / Square",
                                               "Y / Triangle",
                                               "LB / L1",
                                               "RB / R1",
                                               "LT / L2",
                                               "RT / R2",
                                               "Left stick click / L3",
                                               "Right stick click / R3",
                                               "Start / Options",
                                               "Back / Share",
                                               "Touchpad click",
                                               "D-pad up",
                                               "D-pad down",
                                               "D-pad left",
                                               "D-pad right",
                                               "Share / Mic (misc)",
                                               "Paddle 1",
                                               "Paddle 2",
                                               "Paddle 3",
                                               "Paddle 4",
                                               "Not assigned"};

// Key capture: armed by a binding box, filled by the window thread.
const char* capture_action = nullptr;
// Which half of the pair is being captured: 0 is the part before '|', 1 the part after it.
int capture_slot = 0;
CaptureClock::time_point capture_since{};
// An empty string means that nothing has been captured yet; CaptureWaiting and FinishCapture both
// test the first character, so arming and binding have to reset it.
char captured_name[64] = {};

// Tab state.
bool look_read = false;
// The value found when the section was first drawn. The restart notice compares against it, so
// switching the option and back again makes the notice disappear.
std::string look_at_start;
// Key of the slider being dragged, compared by address and not by text. This works because each
// row passes the same string literal on every frame.
const char* edited = nullptr;
// The dragged slider's current value, meaningful only while edited is set; the file still holds
// the old one.
float editing = 0.0f;
// Reset at the start of each ControlsTab call and set by the row under the pointer or focus, so it
// never outlasts a draw of the tab.
const char* footer_help = nullptr;

// The weak symbol is null in a process without the runtime, so its address is tested before it is
// called.
bool Available() {
    return runtime_input_available && runtime_input_available() != 0;
}

// Does nothing when the runtime is absent.
void Set(const std::string& key, const std::string& value) {
    if (runtime_input_set) runtime_input_set(key.c_str(), value.c_str());
}

// Strips spaces only, not tabs. "  F " has its first and last non-space at index 2, so the length
// is 2 - 2 + 1 = 1 and the result is "F"; a text of spaces alone gives an empty string.
std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void Section(const char* title) {
    ImGui::Spacing();
    ImGui::TextUnformatted(title);
    ImGui::Separator();
}

// Wraps, which ImGui::TextDisabled does not, by borrowing its colour. The text goes through "%s"
// so that a percent sign in it is not read as a format.
void DisabledWrapped(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// On false no table was begun, so the caller must skip both the rows and EndTable.
bool BeginRows(const char* id) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return false;
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
    return true;
}

// The label in the first column; the control, at full width, follows in the
// second under the label's ID scope.
void BeginRow(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableSetColumnIndex(1);
    ImGui::PushID(label);
    // ImGui reads a tiny negative width as "reach to the right edge"; zero would mean the default
    // width.
    ImGui::SetNextItemWidth(-FLT_MIN);
}

// Asks about ImGui's last item, so it has to come straight after the row's control. It also pops
// the ID that BeginRow pushed, which is why each BeginRow needs one EndRow, even with a null
// tooltip.
void EndRow(const char* tooltip) {
    if (tooltip &&
        (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ImGui::IsItemFocused()))
        footer_help = tooltip;
    ImGui::PopID();
}

// Returns the state after a click in this same frame, so the caller can react without reading the
// file again.
bool InputCheckRow(const char* label, const char* key, const char* tooltip) {
    BeginRow(label);
    bool checked = InputValue(key, "0") == "1";
    if (ImGui::Checkbox("##value", &checked)) Set(key, checked ? "1" : "0");
    EndRow(tooltip);
    return checked;
}

// Accepts a leading number and ignores what follows: "1.5x" gives 1.5. Text without a number,
// zero, negative values, infinity and NaN all give 1.0, the neutral sensitivity.
float Sensitivity(const std::string& text) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(v) && v > 0.0f ? v : 1.0f;
}

// Written once per drag, when the slider is let go.
void InputSliderRow(const char* label, const char* key, float min, float max, const char* format,
                    const char* tooltip) {
    BeginRow(label);
    // During a drag the file still has the old value, so reading it here would make the slider
    // jump back each frame.
    float value = edited == key ? editing : Sensitivity(InputValue(key, "1.0"));
    if (ImGui::SliderFloat("##value", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp)) {
        edited = key;
        editing = value;
    }
    // True on the one frame in which the slider is released after a change. Clearing edited then
    // hands the row back to the file, which now holds the value rounded to two decimals: 1.237 is
    // stored as "1.24".
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
        Set(key, text);
        edited = nullptr;
    }
    EndRow(tooltip);
}

void MouseSection() {
    Section("Mouse");
    if (!look_read) {
        look_at_start = InputValue("mouse_look", "0");
        look_read = true;
    }
    // Starts from the remembered value so that no restart notice appears if the table is not
    // drawn.
    bool look = look_at_start == "1";
    if (BeginRows("##mouse")) {
        look = InputCheckRow("Look with the mouse", "mouse_look",
                             "The mouse turns the camera; hold Left Alt to free the cursor. "
                             "Turning it on or off takes effect after restarting the game.");
        InputSliderRow("Sensitivity", "mouse_sensitivity", 0.1f, 5.0f, "%.2f",
                       "How far the camera turns for a mouse movement; 1.00 is the default.");
        InputSliderRow("While aiming (L2)", "mouse_aim_sensitivity", 0.1f, 3.0f, "%.2fx",
                       "Multiplies the sensitivity while L2 is held; 1x is the same as normal.");
        InputCheckRow("Invert the mouse vertically", "mouse_invert_y", nullptr);
        ImGui::EndTable();
    }
    if (look != (look_at_start == "1")) {
        ImGui::PushStyleColor(ImGuiCol_Text, Accent);
        ImGui::TextWrapped("Restart the game for the mouse look change to work (unsaved progress "
                           "is lost).");
        ImGui::PopStyleColor();
    }
}

void KeySection(const RuntimeInputAction* actions, u64 count) {
    Section("Keyboard and mouse buttons");
    DisabledWrapped("Click a box, then press a key, a mouse button or the wheel (B on the "
                    "controller cancels). x removes a binding. Insert, F1 and Left Alt are "
                    "reserved.");
    if (ImGui::BeginTable("##keys", 3, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("action", ImGuiTableColumnFlags_WidthStretch, 0.4f);
        ImGui::TableSetupColumn("first", ImGuiTableColumnFlags_WidthStretch, 0.3f);
        ImGui::TableSetupColumn("second", ImGuiTableColumnFlags_WidthStretch, 0.3f);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (u64 j = 0; j < count; ++j) {
            const RuntimeInputAction& action = actions[j];
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(action.label);
            // Read before the row's boxes are drawn, so a click on "x" or a new binding shows in
            // this row on the next frame.
            const auto pair = KeyPair(action);
            for (int slot = 0; slot < 2; ++slot) {
                ImGui::TableSetColumnIndex(1 + slot);
                // Gives every box its own ID scope: action 3 uses 6 and 7, action 4 uses 8 and 9.
                // Without it all boxes, and all "x" buttons, would share one ID.
                ImGui::PushID(static_cast<int>(2 * j) + slot);
                const std::string& bound = slot == 0 ? pair.first : pair.second;
                // Names are compared by address, as in FinishCapture, so the action list has to
                // return the same name pointers from frame to frame.
                std::string text = capture_action == action.name && capture_slot == slot
                                       ? "Press a key..."
                                       : (bound.empty() ? "-" : bound);
                // A fixed ID, so that focus stays on the box while its text
                // changes.
                text += "###box";
                // Leaves room for the "x" button: its text, its padding on both sides and the gap
                // before it.
                const float width =
                    ImGui::GetContentRegionAvail().x -
                    (2 * style.FramePadding.x + ImGui::CalcTextSize("x").x + style.ItemSpacing.x);
                if (ImGui::Button(text.c_str(), ImVec2(width, 0.0f)))
                    ArmCapture(action.name, slot, CaptureClock::now());
                ImGui::SameLine();
                if (ImGui::SmallButton("x")) BindKey(actions, count, &action, slot, "");
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // Overwrites every action's pair, so no search for duplicates is needed as in BindKey.
    if (ImGui::Button("Default keys"))
        for (u64 j = 0; j < count; ++j)
            Set(std::string("key.") + actions[j].name, actions[j].keys);
}

void PadSection(const RuntimeInputAction* actions, u64 count) {
    Section("Controller");
    if (BeginRows("##pad")) {
        for (u64 j = 0; j < count; ++j) {
            const RuntimeInputAction& action = actions[j];
            // A null pad marks an action without a controller button. Such an action gets no row,
            // and its null must not reach InputValue as the fallback.
            if (!action.pad) continue;
            const std::string key = std::string("pad.") + action.name;
            const std::string value = InputValue(key.c_str(), action.pad);
            // A value that matches no entry is shown as "Not assigned", but the file keeps it
            // until the user picks something.
            int shown = PadValueCount - 1;
            for (int k = 0; k < PadValueCount; ++k) {
                if (value == pad_values[k]) {
                    shown = k;
                    break;
                }
            }
            BeginRow(action.label);
            if (ImGui::Combo("##value", &shown, pad_labels, PadValueCount))
                Set(key, pad_values[shown]);
            EndRow(nullptr);
        }
        InputCheckRow("Invert the right stick vertically", "pad_invert_y", nullptr);
        ImGui::EndTable();
    }
    if (ImGui::Button("Default buttons"))
        for (u64 j = 0; j < count; ++j)
            if (actions[j].pad) Set(std::string("pad.") + actions[j].name, actions[j].pad);
}

} // namespace

void ControlsTab() {
    footer_help = nullptr;
    if (!Available()) {
        DisabledWrapped("The game uses the port's built-in controls. To change them here, open the "
                        "launcher's Controls window once and press Save, then start the game from "
                        "the launcher.");
        return;
    }
    u64 count = 0;
    // Must stay behind the Available() check, since this symbol is weak too and is called without
    // a test of its own.
    const RuntimeInputAction* actions = runtime_input_actions(&count);
    // Comes before the sections so that the boxes drawn below already show the new binding.
    FinishCapture(actions, count, CaptureClock::now());
    MouseSection();
    KeySection(actions, count);
    PadSection(actions, count);
}

const char* ControlsFooterHelp() {
    return footer_help;
}

// Replaces any capture already under way and clears the old name, so a leftover cannot be bound to
// the new slot.
void ArmCapture(const char* action, int slot, CaptureClock::time_point since) {
    capture_action = action;
    capture_slot = slot;
    capture_since = since;
    captured_name[0] = '\0';
}

bool CaptureWaiting() {
    return capture_action && captured_name[0] == '\0';
}

// Returning true keeps the event from going any further, even if it gave no name. The capture then
// stays armed, as after a reserved key, a key repeat or a wheel event with no vertical movement.
bool HandleCaptureEvent(const SDL_Event& event) {
    // The click that armed the capture is not the binding.
    if (CaptureClock::now() - capture_since < CaptureDelay) return false;
    const char* name = nullptr;
    switch (event.type) {
    case SDL_KEYDOWN: {
        const SDL_Keysym& key = event.key.keysym;
        if (event.key.repeat || key.sym == SDLK_F1 || key.sym == SDLK_INSERT ||
            key.scancode == SDL_SCANCODE_LALT)
            return true;
        // The name follows the key's physical position, not the character that the layout puts
        // there. SDL returns an empty string for a scancode without a name, which the check below
        // skips.
        name = SDL_GetScancodeName(key.scancode);
        break;
    }
    case SDL_MOUSEBUTTONDOWN: {
        static const char* const buttons[] = {"Mouse Left", "Mouse Middle", "Mouse Right",
                                              "Mouse 4", "Mouse 5"};
        // SDL numbers mouse buttons from 1, so button 3 picks index 2, "Mouse Right". Higher
        // buttons leave name null and are swallowed.
        if (event.button.button >= 1 && event.button.button <= 5)
            name = buttons[event.button.button - 1];
        break;
    }
    case SDL_MOUSEWHEEL:
        name = event.wheel.y < 0 ? "Wheel Down" : event.wheel.y > 0 ? "Wheel Up" : nullptr;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        // B cancels; any other controller button is consumed and the capture goes on waiting.
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) capture_action = nullptr;
        return true;
    default:
        return false;
    }
    if (name && *name) {
        std::strncpy(captured_name, name, sizeof captured_name - 1);
        // strncpy adds no terminator when the source fills the space, so the last byte is set by
        // hand.
        captured_name[sizeof captured_name - 1] = '\0';
    }
    return true;
}

// The caller passes the time in, which lets the expiry be checked against any clock value. A
// capture whose action is not in the list is dropped without binding anything.
void FinishCapture(const RuntimeInputAction* actions, u64 count, CaptureClock::time_point now) {
    if (!capture_action) return;
    if (captured_name[0] != '\0') {
        for (u64 j = 0; j < count; ++j)
            if (actions[j].name == capture_action)
                BindKey(actions, count, &actions[j], capture_slot, captured_name);
        capture_action = nullptr;
        captured_name[0] = '\0';
    } else if (now - capture_since > CaptureLifetime) {
        capture_action = nullptr;
    }
}

// The fallback must not be null, because it becomes a std::string. The local buffer is copied into
// the returned string before it goes out of scope.
std::string InputValue(const char* key, const char* fallback) {
    char value[128];
    if (runtime_input_get && runtime_input_get(key, value, sizeof value)) return value;
    return fallback;
}

// Splits at the first bar: "E | Mouse 4" gives "E" and "Mouse 4", and a value without a bar fills
// only the first slot.
std::pair<std::string, std::string> KeyPair(const RuntimeInputAction& action) {
    const std::string value = InputValue((std::string("key.") + action.name).c_str(), action.keys);
    const auto bar = value.find('|');
    if (bar == std::string::npos) return {Trimmed(value), {}};
    return {Trimmed(value.substr(0, bar)), Trimmed(value.substr(bar + 1))};
}

// Keeps the rule that a lone binding sits in the first slot and has no bar: an empty first with
// "F" is written as "F". Two empty names write an empty value.
void SetKeyPair(const RuntimeInputAction& action, std::string first, std::string second) {
    if (first.empty()) std::swap(first, second);
    Set(std::string("key.") + action.name, second.empty() ? first : first + "|" + second);
}

// Keeps a name bound in one place only. If another action holds "E|F" and "E" is bound here, that
// action loses "E" and is rewritten as "F"; only then is the target's own pair changed.
void BindKey(const RuntimeInputAction* actions, u64 count, const RuntimeInputAction* target,
             int slot, const std::string& name) {
    // An empty name would match every unused slot, so a removal leaves the other actions alone.
    if (!name.empty()) {
        for (u64 j = 0; j < count; ++j) {
            if (&actions[j] == target) continue;
            auto [first, second] = KeyPair(actions[j]);
            if (first != name && second != name) continue;
            if (first == name) first.clear();
            if (second == name) second.clear();
            SetKeyPair(actions[j], first, second);
        }
    }
    auto [first, second] = KeyPair(*target);
    // These refer to first and second themselves, so the writes below reach the pair that is
    // saved.
    std::string& bound = slot == 0 ? first : second;
    std::string& other = slot == 0 ? second : first;
    bound = name;
    // Binding "E" to slot 1 while slot 0 already holds it clears slot 0, and SetKeyPair then moves
    // "E" to the front.
    if (!name.empty() && other == name) other.clear();
    SetKeyPair(*target, first, second);
}

} // namespace ZarnOverlay
