/*
 * Draws the in-game menu window and reports how it should end. Menu borrows the overlay's shared
 * state for one call, draws the heading, the selected tab and the footer, and returns a MenuEnd;
 * FinishMenu then carries out a quit or restart. Most rows follow one path: BeginRow, an ImGui
 * control on a local copy, a write to the setting and MarkDirty if it changed, then EndRow, which
 * also records the row in frame. The rest builds the overlay's text and caches the running game's
 * title, which decides what tabs and rows appear.
 */
#include "ui/zarn_menu.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>
#include <imgui.h>

#include "common/elf_info.h"
#include "runtime/services.h"
#include "ui/zarn_controls_tab.h"
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_options.h"
#include "ui/zarn_perf_stats.h"
#include "settings/zarn_settings.h"

// A process without the runtime (the overlay's own tests) has no restart.
#pragma weak runtime_restart

namespace ZarnOverlay {

namespace {

using ZarnSettings::Values;

const ImVec4 Accent{0.85f, 0.72f, 0.45f, 1.0f};
// Stands in for the tooltip when the hook behind a row is not ready; such rows are also drawn
// disabled.
const char* const Unavailable = "Unavailable: game version or code signature mismatch.";
const char* const DefaultHelp = "L1 / R1 or Q / E: switch tabs. Settings are saved in zarn.ini.";

// Must match ZarnGraphics::FpsLimits entry for entry. ChoiceRow takes its count from that array
// and uses the same index here, so a missing label would be read past the end.
const char* const fps_labels[] = {"30", "60", "120", "240", "Unlimited"};
const char* const queued_labels[] = {"1 (lowest latency)", "2", "Unlimited"};
// Passed without a value array, so the setting stores the index itself; reordering these would
// change the meaning of saved settings.
const char* const resolution_labels[] = {"Native (1080p)", "480p", "720p", "1440p", "1800p", "4K"};
const char* const engine_labels[] = {"60 (original)", "120", "240"};
const char* const corners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
const char* const layouts[] = {"One line", "One item per line"};
// The index is the item's bit number in overlay_items, so "GPU (name and use)" at index 3 is bit
// 3, or 8.
const char* const names[] = {"FPS",
                             "Frametime",
                             "Upscaler",
                             "GPU (name and use)",
                             "CPU (game)",
                             "RAM (game / total)",
                             "VRAM (used / available)"};
const char* const upscaler_names[] = {"", "FSR 3.1", "FSR 4", "FSR 4.1.1", "TAA", "DLSS"};

struct Cheat {
    const char* label;
    const char* tooltip;
};
// The position ties three things together: this entry, s.cheats[i] and bit i of cheat_hooks_ready.
// GameTab also refers to entry 4, "Max upgrade points", by number.
const std::array<Cheat, 7> cheats{{
    {"Infinite health",
     "Health stays full. Only Bremor is protected. Turning it off does not undo past refills."},
    {"Infinite magic", "Magic stays full."},
    {"Infinite item meter", "The item meter stays full."},
    {"Infinite Fury of Tarvos", "Fury of Tarvos stays full."},
    {"Max upgrade points", "Upgrade points stay at the maximum."},
    {"Unlock Very Hard",
     "Enable before opening New Game. Does not change an existing save difficulty."},
    {"Infinite Double Jumps", "Repeat air jumps without landing. Turn off for normal movement."},
}};

// The titles array and the switch in Tabs, and the step back in Menu, rely on this being 4.
constexpr int TabCount = 4;
// Menu state, guarded by the overlay's mutex.
const char* footer_help = nullptr;
// Set by the first click on "Quit game"; the footer then shows the question in place of that
// button until it is answered or "Close" is clicked.
bool confirm_quit = false;
bool title_read = false;
bool emberfall = false;
std::string heading;
// A record of the last drawing: rows, tab titles and footer state, handed out by LastMenuFrame.
MenuFrame frame;
// The overlay's state for the frame being drawn.
MenuShared* shared = nullptr;

Values& S() {
    return ZarnSettings::Get();
}

std::string_view RunningTitle() {
    const auto& info = Common::ElfInfo::Instance();
    return info.IsInitialized() ? info.Title() : std::string_view{};
}

// Works out the title once and keeps the result until ForgetTitle clears the flag. An unknown
// title counts as Emberfall, so the game-specific rows are shown in that case too.
void ReadTitle() {
    if (title_read) {
        return;
    }
    const std::string_view title = RunningTitle();
    emberfall = title.empty() || title.find("Emberfall") != std::string_view::npos;
    heading = title.empty() ? "Emberfall III" : std::string(title);
    heading += "  (Insert or F1 / L2+R2+L3+R3)";
    title_read = true;
}

void Section(const char* title) {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted(title);
}

// EndTable may be called only after this returned true.
bool BeginRows(const char* id) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) {
        return false;
    }
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
    return true;
}

// Opens an ID scope and a disabled scope that EndRow closes, so the two have to be paired. The ID
// scope lets every control use the same "##value" label.
void BeginRow(const char* label, bool disabled) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableSetColumnIndex(1);
    ImGui::PushID(label);
    ImGui::BeginDisabled(disabled);
    ImGui::SetNextItemWidth(-FLT_MIN);
}

// Looks at ImGui's last item, so it must directly follow the control it describes.
// AllowWhenDisabled lets a greyed row still explain why it is unavailable.
void Help(const char* tooltip) {
    if (tooltip &&
        (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ImGui::IsItemFocused())) {
        footer_help = tooltip;
    }
}

// Records the value as it stands after this frame's input, together with whether the last item has
// focus.
void EndRow(const char* label, std::string value, bool disabled, const char* tooltip) {
    Help(tooltip);
    const bool focused = ImGui::IsItemFocused();
    ImGui::EndDisabled();
    ImGui::PopID();
    frame.rows.push_back({label, std::move(value), disabled, tooltip ? tooltip : "", focused});
}

// shared is null outside Menu, so this may be called only while the menu is being drawn.
void MarkDirty() {
    shared->dirty = true;
}

void CheckRow(const char* label, std::atomic<bool>& field, const char* tooltip,
              bool disabled = false) {
    BeginRow(label, disabled);
    // ImGui needs a plain bool to edit, so the atomic is copied and written back only on a click.
    bool value = field;
    if (ImGui::Checkbox("##value", &value)) {
        field.exchange(value);
        MarkDirty();
    }
    EndRow(label, value ? "on" : "off", disabled, tooltip);
}

// The shown entry is the first whose value is the field's, else entry 0.
void ChoiceRow(const char* label, std::atomic<int>& field, const char* const* labels,
               const int* values, int count, const char* tooltip) {
    BeginRow(label, false);
    const int current = field;
    int shown = 0;
    for (int i = 0; i < count; ++i) {
        // Without a value array the index is the value, so setting 2 selects entry 2.
        if ((values ? values[i] : i) == current) {
            shown = i;
            break;
        }
    }
    // The bounds check guards the index into values.
    if (ImGui::Combo("##value", &shown, labels, count) && shown >= 0 && shown < count) {
        field.exchange(values ? values[shown] : shown);
        MarkDirty();
    }
    EndRow(label, labels[shown], false, tooltip);
}

void SliderRow(const char* label, std::atomic<int>& field, int min, int max, const char* tooltip,
               bool disabled = false) {
    BeginRow(label, disabled);
    // A stored value outside the range is shown clamped but not corrected until the slider moves:
    // with a range of 50 to 300, a stored 400 shows as 300% and stays 400.
    int value = std::clamp(field.load(), min, max);
    if (ImGui::SliderInt("##value", &value, min, max, "%d%%", ImGuiSliderFlags_AlwaysClamp)) {
        field.exchange(std::clamp(value, min, max));
        MarkDirty();
    }
    char shown[16];
    std::snprintf(shown, sizeof(shown), "%d%%", value);
    EndRow(label, shown, disabled, tooltip);
}

void MultiplierRow(const char* label, std::atomic<float>& field, const char* tooltip,
                   bool disabled) {
    BeginRow(label, disabled);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Replaces the full width set by BeginRow, leaving room on the same line for the "1x" button:
    // its text, two paddings and the gap.
    ImGui::SetNextItemWidth(
        ImGui::GetContentRegionAvail().x -
        (2 * style.FramePadding.x + ImGui::CalcTextSize("1x").x + style.ItemSpacing.x));
    float value = MultiplierValue(field);
    // The logarithmic scale gives small factors enough travel. The range of 0.1 to 100 spans three
    // powers of ten, so 1x sits about a third of the way along; on a linear scale it would be
    // within the first hundredth.
    if (ImGui::SliderFloat("##value", &value, 0.1f, 100.0f, "%.2fx",
                           ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp)) {
        value = MultiplierValue(value);
        field.exchange(value);
        MarkDirty();
    }
    // Called here for the slider, because the last item that EndRow sees is the "1x" button.
    Help(tooltip);
    ImGui::SameLine();
    if (ImGui::SmallButton("1x")) {
        value = 1.0f;
        field.exchange(value);
        MarkDirty();
    }
    char shown[32];
    std::snprintf(shown, sizeof(shown), "%.2fx", static_cast<double>(value));
    EndRow(label, shown, disabled, tooltip);
}

// A label and a disabled-colour value.
void InfoRow(const char* label, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextDisabled("%s", value.c_str());
    // Recorded as an enabled row with no tooltip; it is plain text and cannot take focus.
    frame.rows.push_back({label, value, false, ""});
}

std::string Size(int width, int height) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d x %d", width, height);
    return text;
}

void GameTab() {
    Values& s = S();
    Section("Cheats");
    if (BeginRows("##cheats")) {
        const u32 ready = s.cheat_hooks_ready;
        for (std::size_t i = 0; i < cheats.size(); ++i) {
            // With ready at 17 (binary 10001) only entries 0 and 4 are enabled.
            const bool on = (ready >> i) & 1u;
            CheckRow(cheats[i].label, s.cheats[i], on ? cheats[i].tooltip : Unavailable, !on);
        }
        ImGui::EndTable();
    }

    Section("Multipliers");
    if (ImGui::Button("Reset all to 1x")) {
        for (std::atomic<float>* field :
             {&s.points_multiplier, &s.health_pickup_multiplier, &s.magic_pickup_multiplier,
              &s.fury_pickup_multiplier, &s.damage_dealt, &s.damage_taken}) {
            field->exchange(1.0f);
        }
        MarkDirty();
    }
    // The click handler above draws nothing, so the last item is still the reset button.
    Help("Every multiplier back to 1x (the game's normal values).");
    if (BeginRows("##multipliers")) {
        // Needs both the hook and the switch: a cheat that is on but has no hook does not block
        // the multiplier.
        const bool max_points = ((s.cheat_hooks_ready >> 4) & 1u) && s.cheats[4];
        // A missing hook is tested first below, so its message wins over the hint about the cheat.
        const bool points = s.points_hook_ready;
        MultiplierRow("Upgrade points", s.points_multiplier,
                      !points      ? Unavailable
                      : max_points ? "Turn off Max upgrade points to use the multiplier."
                                   : "Upgrade points gained. Points you have and prices stay the "
                                     "same.",
                      !points || max_points);
        const bool pickups = s.pickup_hook_ready;
        MultiplierRow("Health pickups", s.health_pickup_multiplier,
                      pickups ? "Health from each health pickup. The bar stays within its maximum."
                              : Unavailable,
                      !pickups);
        MultiplierRow("Magic pickups", s.magic_pickup_multiplier,
                      pickups ? "Magic from each magic pickup. The bar stays within its maximum."
                              : Unavailable,
                      !pickups);
        MultiplierRow("Fury pickups (Fury of Tarvos)", s.fury_pickup_multiplier,
                      pickups ? "Fury of Tarvos from each fury pickup. The bar stays within its "
                                "maximum."
                              : Unavailable,
                      !pickups);
        const bool damage = s.damage_hook_ready;
        MultiplierRow("Damage dealt", s.damage_dealt,
                      damage ? "Damage Bremor does to enemies." : Unavailable, !damage);
        MultiplierRow("Damage taken", s.damage_taken, damage ? "Damage Bremor takes." : Unavailable,
                      !damage);
        ImGui::EndTable();
    }

    Section("HUD");
    if (BeginRows("##hud")) {
        const bool ready = s.health_bar_hook_ready;
        CheckRow("Enemy health bar", s.enemy_health_bar,
                 ready ? "A thin bar at the top for the last enemy hit." : Unavailable, !ready);
        ImGui::EndTable();
    }
}

void ImageTab() {
    Values& s = S();
    Section("Display");
    if (BeginRows("##display")) {
        ChoiceRow("Display mode", s.display_mode, ZarnGraphics::DisplayModeNames.data(), nullptr,
                  static_cast<int>(ZarnGraphics::DisplayModeNames.size()),
                  "Windowed, borderless window or exclusive fullscreen.");
        CheckRow("VSync", s.vsync, "Waits for the monitor: no tearing, a little more input delay.");
        ImGui::EndTable();
    }
    const int in_w = s.frame_input_width;
    const int in_h = s.frame_input_height;
    const int out_w = s.frame_output_width;
    const int out_h = s.frame_output_height;
    // Smaller needs both sides below the window's, larger only one side above: 1280 x 720 in 1920
    // x 1080 is smaller, 1280 x 1440 is larger. Equal sizes are neither.
    const bool smaller = in_w < out_w && in_h < out_h;
    const bool larger = in_w > out_w || in_h > out_h;
    // Sharpening is asked for but is not being applied to the image. This disables its rows, and
    // the help text picks the reason from the sizes.
    const bool blocked = s.rcas && !s.rcas_applied;
    if (emberfall) {
        Section("Scaling and sharpening");
        if (BeginRows("##scaling")) {
            CheckRow("Upscale with FSR 1", s.fsr1,
                     "Enlarges a smaller game image to the window. For more FPS: Render "
                     "resolution 720p + FSR 1.");
            const char* rcas_help =
                !blocked ? "Sharpens the final image."
                : larger ? "No effect: the game's image is larger than the window."
                         : "Needs FSR 1: the game's image is smaller than the window.";
            CheckRow("Sharpening (RCAS)", s.rcas, rcas_help, blocked);
            SliderRow("Sharpening strength", s.rcas_strength, 0, 100,
                      "How strong the sharpening is.", !s.rcas || blocked);
            ImGui::EndTable();
        }
    }
    Section("Information");
    if (BeginRows("##image_info")) {
        InfoRow("Game image", Size(in_w, in_h));
        InfoRow("Window", Size(out_w, out_h));
        if (emberfall) {
            InfoRow("FSR 1", !s.fsr1   ? "off"
                             : smaller ? "active"
                                       : "no effect (image not smaller than window)");
            InfoRow("Sharpening", s.rcas_applied ? "applied" : "not applied");
        }
        ImGui::EndTable();
    }
}

void PerformanceTab() {
    Values& s = S();
    Section("Live");
    if (BeginRows("##live")) {
        ChoiceRow("Frame rate limit", s.fps_limit, fps_labels, ZarnGraphics::FpsLimits.data(),
                  static_cast<int>(ZarnGraphics::FpsLimits.size()),
                  "Caps the frame rate. The engine frame rate (below) is the highest it can go.");
        // Read after the row above, so a limit chosen in this frame is already taken into account.
        const int limit = s.fps_limit;
        const int in_force = s.engine_fps_in_force;
        // A limit of 0 means no cap, so the engine's rate decides. It also decides when it is the
        // lower one: a limit of 120 with 60 in force shows 60 FPS.
        if (limit == 0 || in_force < limit) {
            InfoRow("Effective limit", std::to_string(in_force) + " FPS (engine frame rate)");
        }
        // The engine runs below the rate that was set at the start, which is when the row about
        // the missing patch is shown.
        if (in_force < s.start_engine_fps) {
            InfoRow("Engine frame rate",
                    "60 FPS: the frame rate patch is not available for this game build");
        }
        ChoiceRow("Frames queued", s.frames_queued, queued_labels,
                  ZarnGraphics::FramesQueued.data(),
                  static_cast<int>(ZarnGraphics::FramesQueued.size()),
                  "More frames queued: steadier FPS, slower response to input.");
        CheckRow("Compile new shaders in the background", s.async_shaders,
                 "Fewer stutters in new areas; an object or effect may appear a moment later.");
        ImGui::EndTable();
    }
    Section("Applied on restart");
    if (BeginRows("##restart")) {
        if (emberfall) {
            // Only stored here: RestartChanges compares it with the value from the start, and the
            // footer offers the restart.
            ChoiceRow("Render resolution", s.render_resolution, resolution_labels, nullptr,
                      static_cast<int>(std::size(resolution_labels)),
                      "The resolution the game draws at. Higher is sharper and slower.");
            ChoiceRow("Engine frame rate", s.engine_fps, engine_labels,
                      ZarnGraphics::EngineFps.data(),
                      static_cast<int>(ZarnGraphics::EngineFps.size()),
                      "The highest frame rate the game itself runs at.");
        }
        CheckRow("Game reads GPU data without waiting", s.stale_readback,
                 "Big FPS gain. Switch it off if lighting or objects look wrong.");
        CheckRow("Deferred GPU readbacks", s.deferred_readback,
                 "Fewer waits for the GPU. Switch it off if textures or shadows look wrong.");
        ImGui::EndTable();
    }
}

// Joins the names of the ready hooks: with only points and damage ready the result is "upgrade
// points, damage".
std::string HooksText() {
    const Values& s = S();
    std::string text;
    const auto add = [&](bool on, const char* name) {
        if (!on) {
            return;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    };
    add(s.cheat_hooks_ready != 0, "cheats");
    add(s.points_hook_ready, "upgrade points");
    add(s.pickup_hook_ready, "pickups");
    add(s.damage_hook_ready, "damage");
    add(s.health_bar_hook_ready, "enemy health");
    return text.empty() ? "none" : text;
}

std::string GameVersion() {
    const auto& info = Common::ElfInfo::Instance();
    // Without title information the result keeps the same shape, with the serial and version left
    // empty.
    if (!info.IsInitialized()) {
        return " v";
    }
    return std::string(info.GameSerial()) + " v" + std::string(info.AppVer());
}

void OverlayTab() {
    Values& s = S();
    if (BeginRows("##overlay_on")) {
        CheckRow("Show overlay", s.show_fps, "The performance overlay in a corner of the screen.");
        ImGui::EndTable();
    }
    // Read after the checkbox, so the sections below grey out in the same frame as the click. The
    // disabled scope opened next runs to the end of "Appearance".
    const bool off = !s.show_fps;
    ImGui::BeginDisabled(off);
    Section("What to show");
    if (ImGui::BeginTable("##overlay_items", 2)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        const int items = s.overlay_items;
        for (int bit = 0; bit < 7; ++bit) {
            // Only hides the upscaler's checkbox; its bit in overlay_items keeps its value.
            if (bit == 2 && !emberfall) {
                continue;
            }
            bool on = (items >> bit) & 1;
            if (ImGui::Checkbox(names[bit], &on)) {
                const int mask = s.overlay_items;
                // Changes one bit and keeps the others: from 3, ticking bit 3 gives 3 | 8 = 11,
                // and then clearing bit 0 gives 10.
                s.overlay_items.exchange(on ? mask | (1 << bit) : mask & ~(1 << bit));
                MarkDirty();
            }
            frame.rows.push_back({names[bit], on ? "on" : "off", off, "", ImGui::IsItemFocused()});
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::TextDisabled("Preview");
        const std::string text = OverlayText(shared->frame_ms_avg, shared->instance);
        const char* shown = text.empty() ? "(nothing selected)" : text.c_str();
        const float scale = static_cast<float>(std::clamp(s.overlay_scale.load(), 50, 300)) / 100;
        // The text is measured at normal size and multiplied, since the font scale is set only
        // inside the child window. The padding is not scaled; at 150% only the text part grows by
        // half.
        const float height = ImGui::CalcTextSize(shown).y * scale +
                             2 * ImGui::GetStyle().WindowPadding.y +
                             ImGui::GetStyle().FramePadding.y;
        if (ImGui::BeginChild("##preview", ImVec2(0, height), true)) {
            ImGui::SetWindowFontScale(scale);
            ImGui::TextUnformatted(shown);
        }
        // Unlike EndTable, EndChild is due even when BeginChild returned false.
        ImGui::EndChild();
        frame.rows.push_back({"Preview", shown, off, ""});
        ImGui::EndTable();
    }
    Section("Appearance");
    if (BeginRows("##appearance")) {
        SliderRow("Font size", s.overlay_scale, 50, 300, "Size of the overlay text.");
        ChoiceRow("Corner", s.overlay_corner, corners, nullptr, 4, "Where the overlay sits.");
        SliderRow("Background opacity", s.overlay_opacity, 0, 100, "0% is no background.");
        ChoiceRow("Layout", s.overlay_layout, layouts, nullptr, 2,
                  "Items side by side or stacked.");
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
    Section("About");
    if (BeginRows("##about")) {
        InfoRow("Game", GameVersion());
        char cache[32] = "ready";
        // A total of zero means there is nothing to load; the check also keeps the division below
        // from dividing by zero.
        if (shared->background_total != 0) {
            std::snprintf(
                cache, sizeof(cache), "loading %u%%",
                static_cast<u32>(u64{shared->background_done} * 100 / shared->background_total));
        }
        InfoRow("Shader cache", cache);
        if (emberfall) {
            InfoRow("Game hooks", HooksText());
        }
        ImGui::EndTable();
    }
}

// Adds up comparisons, each 0 or 1, so the result runs from 0 to 4. Putting a setting back to its
// starting value lowers the count again.
int RestartChanges() {
    const Values& s = S();
    return (s.render_resolution != s.start_render_resolution) +
           (s.engine_fps != s.start_engine_fps) +
           (s.deferred_readback != s.start_deferred_readback) +
           (s.stale_readback != s.start_stale_readback);
}

// The heading in the title bar as text, not as an ImGui label: a title may
// hold "##", which ImGui would take for the start of an ID.
void DrawHeading() {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = ImGui::GetFrameHeight();
    const ImVec2 clip_min{pos.x, pos.y};
    // Stops one bar height short of the right edge, so a long heading does not run under the close
    // button.
    const ImVec2 clip_max{pos.x + ImGui::GetWindowWidth() - bar, pos.y + bar};
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The last argument replaces the current clip rectangle instead of narrowing it; that
    // rectangle covers the window's content, and the title bar lies outside it.
    list->PushClipRect(clip_min, clip_max, false);
    list->AddText(ImVec2(pos.x + style.FramePadding.x, pos.y + style.FramePadding.y),
                  ImGui::GetColorU32(ImGuiCol_Text), heading.data(),
                  heading.data() + heading.size());
    list->PopClipRect();
}

// Handles two sources of a tab change: a click, which ImGui reports by drawing another tab, and a
// request from shared state, where a negative number means none.
void Tabs() {
    Values& s = S();
    const char* const titles[TabCount] = {emberfall ? "Game" : "Controls", "Image", "Performance",
                                          "Overlay"};
    frame.tabs.assign(titles, titles + TabCount);
    int& requested = shared->requested_tab;
    if (requested >= TabCount) {
        requested = 0;
    }
    // Returning here leaves the request in place for the next frame.
    if (!ImGui::BeginTabBar("##tabs")) {
        return;
    }
    for (int index = 0; index < TabCount; ++index) {
        const ImGuiTabItemFlags flags = index == requested ? ImGuiTabItemFlags_SetSelected : 0;
        if (!ImGui::BeginTabItem(titles[index], nullptr, flags)) {
            continue;
        }
        // Taken as a click only when no request is pending. ImGui applies SetSelected a frame
        // late, so the old tab may still be the one drawn now and must not overwrite the choice.
        if (index != s.menu_tab && requested < 0) {
            s.menu_tab = index;
            MarkDirty();
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        // Keeps space under the scrolling body for the footer: two rows of buttons, two lines of
        // text and a gap. The floor of 1 below matters because ImGui gives a height of zero or
        // less a different meaning.
        const float height = ImGui::GetContentRegionAvail().y -
                             2 * ImGui::GetFrameHeightWithSpacing() -
                             2 * ImGui::GetTextLineHeightWithSpacing() - style.ItemSpacing.y;
        // NavFlattened lets keyboard and controller focus move between the body and the footer as
        // if they were one window.
        if (ImGui::BeginChild("##body", ImVec2(0, std::max(height, 1.0f)), false,
                              ImGuiWindowFlags_NavFlattened)) {
            switch (index) {
            case 0:
                if (emberfall) {
                    GameTab();
                } else {
                    ControlsTab();
                    // The controls tab keeps its own tooltip, so it is copied after the tab has
                    // been drawn and before Footer reads it.
                    footer_help = ControlsFooterHelp();
                }
                break;
            case 1:
                ImageTab();
                break;
            case 2:
                PerformanceTab();
                break;
            default:
                OverlayTab();
                break;
            }
        }
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
    // Done after the loop, so the whole loop sees the same request; clearing it to -1 makes it act
    // once.
    if (requested >= 0) {
        s.menu_tab = requested;
        MarkDirty();
        requested = -1;
    }
}

MenuEnd Footer() {
    MenuEnd end = MenuEnd::Open;
    ImGui::Separator();
    frame.footer = footer_help ? footer_help : DefaultHelp;
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped("%s", frame.footer.c_str());
    ImGui::PopStyleColor();

    const int changes = RestartChanges();
    // frame outlives the call, so both restart fields are reset before the branch that may fill
    // them.
    frame.restart_line.clear();
    frame.restart_enabled = false;
    if (changes > 0) {
        char line[96];
        // Gives "1 change needs a restart" and "3 changes need a restart", followed by the
        // warning.
        std::snprintf(line, sizeof(line),
                      "%d change%s need%s a restart (unsaved progress is lost).", changes,
                      changes == 1 ? "" : "s", changes == 1 ? "s" : "");
        frame.restart_line = line;
        frame.restart_enabled = Options().restart;
        ImGui::TextColored(Accent, "%s", line);
        ImGui::SameLine();
        ImGui::BeginDisabled(!frame.restart_enabled);
        if (ImGui::Button("Apply and restart")) {
            // Set before Restart is returned, so it is already in place when FinishMenu saves the
            // settings.
            S().restart_unconfirmed = true;
            end = MenuEnd::Restart;
        }
        ImGui::EndDisabled();
    } else {
        // Takes the place of the restart line, so the quit row stays on a line of its own.
        ImGui::NewLine();
    }

    if (!confirm_quit) {
        if (ImGui::Button("Quit game")) {
            confirm_quit = true;
        }
    } else {
        ImGui::TextUnformatted("Quit? Progress since the last save is lost.");
        ImGui::SameLine();
        if (ImGui::Button("Yes, quit")) {
            confirm_quit = false;
            end = MenuEnd::Quit;
        }
        ImGui::SameLine();
        if (ImGui::Button("No")) {
            confirm_quit = false;
        }
    }
    frame.quit_asked = confirm_quit;
    ImGui::SameLine();
    const float close_width = 2 * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize("Close").x;
    // Moves the cursor right by whatever space is left over, so the button ends at the right edge
    // in either state of the quit question.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - close_width);
    if (ImGui::Button("Close")) {
        confirm_quit = false;
        // Closing never replaces a quit or restart chosen in the same frame.
        if (end == MenuEnd::Open) {
            end = MenuEnd::Closed;
        }
    }
    return end;
}

} // namespace

// state has to stay valid only during the call: shared points to it from here and is cleared on
// both ways out.
MenuEnd Menu(MenuShared& state) {
    shared = &state;
    ReadTitle();
    frame.rows.clear();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Takes the smaller of a share of the screen and a scaled fixed size. At 1920 x 1080 and scale
    // 1 that is 760 x 680; at scale 2 it is 1520 x 972. It applies only when the window appears,
    // so later resizing by the user holds.
    ImGui::SetNextWindowSize(ImVec2(std::min(viewport->Size.x * 0.95f, state.base_scale * 760.0f),
                                    std::min(viewport->Size.y * 0.90f, state.base_scale * 680.0f)),
                             ImGuiCond_Appearing);
    bool open = true;
    // A fixed ID: the title is drawn by DrawHeading.
    if (!ImGui::Begin("###zarn_menu", &open, ImGuiWindowFlags_NoCollapse)) {
        // ImGui requires End even after Begin returned false, for instance when the window is
        // fully clipped.
        ImGui::End();
        shared = nullptr;
        return open ? MenuEnd::Open : MenuEnd::Closed;
    }
    DrawHeading();
    footer_help = nullptr;
    Values& s = S();
    // Brings an out-of-range tab back to 0 before it is used in the arithmetic below.
    if (s.menu_tab < 0 || s.menu_tab >= TabCount) {
        s.menu_tab = 0;
    }
    // Q and E typed into a slider's text field must not switch tabs.
    if (!ImGui::GetIO().WantTextInput) {
        if (ImGui::IsKeyPressed(PadKey(PadR1), false) || ImGui::IsKeyPressed(KeyE, false)) {
            state.requested_tab = (s.menu_tab + 1) % TabCount;
        } else if (ImGui::IsKeyPressed(PadKey(PadL1), false) || ImGui::IsKeyPressed(KeyQ, false)) {
            // Adding 3 modulo 4 is one step back without a negative number: from tab 0 it gives 3,
            // from 2 it gives 1.
            state.requested_tab = (s.menu_tab + 3) % TabCount;
        }
    }
    Tabs();
    MenuEnd end = Footer();
    ImGui::End();
    // The title bar's close button counts only if the footer did not already choose an ending.
    if (!open && end == MenuEnd::Open) {
        end = MenuEnd::Closed;
    }
    shared = nullptr;
    return end;
}

// Acts only on Quit and Restart; the other results need nothing here.
void FinishMenu(MenuEnd end) {
    switch (end) {
    case MenuEnd::Quit: {
        // Saved before the quit event: the window thread may end the process
        // as soon as it sees it.
        ZarnSettings::Save();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        break;
    }
    case MenuEnd::Restart:
        // Saved first, so the settings are stored before the restart is asked for.
        ZarnSettings::Save();
        // Null in a process without the runtime, where only the save happens.
        if (runtime_restart) {
            runtime_restart();
        }
        break;
    default:
        break;
    }
}

std::string OverlayText(float frame_ms_avg, const Vulkan::Instance* instance) {
    const Values& s = S();
    const u32 items = static_cast<u32>(s.overlay_items.load());
    // 0x78 is 8 + 16 + 32 + 64, bits 3 to 6: GPU, CPU, RAM and VRAM. FPS, frame time and upscaler
    // are filled in below, so they alone do not start the sampling.
    if ((items & 0x78u) != 0 && instance) {
        ZarnPerfStats::Start(*instance);
    }
    ZarnPerfStats::Sample sample = ZarnPerfStats::Latest();
    // An average of 20 ms gives 50 FPS; with no average yet the rate is 0 instead of a division by
    // zero.
    sample.fps = frame_ms_avg > 0.0f ? 1000.0f / frame_ms_avg : 0.0f;
    sample.frame_ms = frame_ms_avg;
    const int upscaler = s.upscaler;
    // Index 0 and numbers outside the table give an empty name.
    sample.upscaler_text = upscaler >= 1 && upscaler <= 5 ? upscaler_names[upscaler] : "";
    return ZarnPerfStats::Format(sample, items, s.overlay_layout == 0);
}

// Refers to the live record, which the next Menu call overwrites; a caller that needs it longer
// has to copy it.
const MenuFrame& LastMenuFrame() {
    return frame;
}

const std::string& MenuHeading() {
    ReadTitle();
    return heading;
}

bool Emberfall() {
    ReadTitle();
    return emberfall;
}

// Drops only the flag; the old heading stays until the next call that needs the title reads it
// again.
void ForgetTitle() {
    title_read = false;
}

// Clamps to the slider's range: 0.05 becomes 0.1 and 250 becomes 100. Infinity and NaN become 1,
// since std::clamp would let NaN through.
float MultiplierValue(float typed) {
    return std::isfinite(typed) ? std::clamp(typed, 0.1f, 100.0f) : 1.0f;
}

} // namespace ZarnOverlay
