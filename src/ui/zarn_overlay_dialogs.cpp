/*
 * Holds the state of the guest's two dialogs, turns key and button presses into a choice, and
 * draws both windows through ImGui. A choice list starts with its pictures as decoded pixels; the
 * next UpdateChoiceTextures turns them into textures, and DrawChoice then uses those by item
 * index. Closing or replacing the list hands the textures back to the renderer. The strings,
 * vectors and index rely on the caller's lock, while the atomic flags and the result can be polled
 * without it.
 */
#include "ui/zarn_overlay_dialogs.h"

#include <algorithm>
#include <atomic>
#include <cfloat>

#include <SDL.h>
#include <imgui.h>

#include "ui/zarn_overlay_renderer.h"

namespace ZarnOverlay::Dialogs {

namespace {

// NoInputs keeps ImGui from reacting to the mouse or navigation here, so the selection changes
// only through HandleChoiceEvent. AlwaysAutoResize fits each window to its contents within the
// size constraints set before Begin.
constexpr ImGuiWindowFlags FittedFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;

const ImVec4 Accent{0.85f, 0.72f, 0.45f, 1.0f};
const ImVec4 Highlight{1.0f, 0.9f, 0.55f, 1.0f};
// The Highlight colour in ImGui's default packed order, alpha-blue-green-red: ff, 8c, e6, ff is
// red 255, green 230, blue 140, or about 1.0, 0.9, 0.55.
constexpr ImU32 PictureFrame = 0xff8ce6ff;
// Picture size at UI scale 1; DrawChoice multiplies both sides by its scale.
constexpr float PictureWidth = 228.0f;
constexpr float PictureHeight = 128.0f;

// Guarded by the overlay's mutex.
std::string choice_title;
std::vector<std::string> choice_items;
int choice_index = 0;
std::vector<ZarnPng::Image> choice_pictures; // waiting to become textures
// Parallel to choice_items once filled, with null for an item that has no picture. The pointers go
// back through RetireTexture and are not deleted here.
std::vector<Renderer::Texture*> choice_textures;
std::string text_entry_prompt;
std::string text_entry_text;

std::atomic<bool> choice_active{false};
std::atomic<bool> choice_retiring{false};
// -1 while no answer exists, -2 for a cancel or an accept without items, otherwise the accepted
// index.
std::atomic<int> choice_result{-1};
std::atomic<bool> text_entry_active{false};

// The renderer frees a retired texture once no recorded frame can draw it;
// until then the overlay stays visible, so frames go on being drawn.
void RetireChoiceTextures(Renderer* renderer) {
    for (Renderer::Texture* texture : choice_textures) {
        if (texture && renderer) {
            renderer->RetireTexture(texture);
        }
    }
    choice_textures.clear();
    choice_pictures.clear();
    // Without a renderer there is no count to wait for, so the flag drops at once.
    choice_retiring = renderer && renderer->RetiredCount() != 0;
}

} // namespace

void BeginChoice(Renderer* renderer, const std::string& title,
                 const std::vector<std::string>& items, std::vector<ZarnPng::Image> pictures,
                 int initial) {
    // Must come before the new pictures are stored, because it also clears choice_pictures.
    RetireChoiceTextures(renderer);
    choice_pictures = std::move(pictures);
    // Gives each item exactly one slot: missing pictures become empty images and surplus ones are
    // dropped.
    choice_pictures.resize(items.size());
    choice_title = title;
    choice_items = items;
    choice_index = initial >= 0 && initial < static_cast<int>(items.size()) ? initial : 0;
    // Reset before the active flag goes up, so a poller that sees the new list open does not read
    // the previous list's answer.
    choice_result = -1;
    choice_active = true;
}

bool HandleChoiceEvent(Renderer* renderer, const SDL_Event& event) {
    int move = 0;
    bool accept = false;
    bool cancel = false;
    switch (event.type) {
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_w:
        case SDLK_UP:
            move = -1;
            break;
        case SDLK_s:
        case SDLK_DOWN:
            move = 1;
            break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER:
            accept = true;
            break;
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE:
            cancel = true;
            break;
        default:
            break;
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            move = -1;
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            move = 1;
            break;
        case SDL_CONTROLLER_BUTTON_A:
            accept = true;
            break;
        case SDL_CONTROLLER_BUTTON_B:
            cancel = true;
            break;
        default:
            break;
        }
        break;
    // Releases are consumed whichever key or button they belong to, as are presses without a role
    // in the list.
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONUP:
        return true;
    default:
        return false;
    }
    const int count = static_cast<int>(choice_items.size());
    if (move != 0 && count > 0) {
        // Adding count keeps the sum from going negative, so the selection wraps both ways. With
        // three items, up from 0 gives (-1 + 3 + 0) % 3 = 2, and down from 2 gives (1 + 3 + 2) % 3
        // = 0.
        choice_index = (move + count + choice_index) % count;
    }
    if (accept || cancel) {
        // Stored before the active flag drops, so a poller that sees the list closed by this event
        // already finds the answer.
        choice_result = accept && count > 0 ? choice_index : -2;
        choice_active = false;
        RetireChoiceTextures(renderer);
    }
    return true;
}

void UpdateChoiceTextures(Renderer& renderer) {
    // Pictures are pending only until the first call after BeginChoice; later calls skip the
    // upload and just refresh the retiring flag.
    if (!choice_pictures.empty()) {
        // Overwrites the old pointers without retiring them, which relies on BeginChoice having
        // emptied the vector first.
        choice_textures.assign(choice_pictures.size(), nullptr);
        for (std::size_t i = 0; i < choice_pictures.size(); ++i) {
            const ZarnPng::Image& picture = choice_pictures[i];
            if (picture.rgba.empty()) {
                continue;
            }
            choice_textures[i] = renderer.CreateTexture(
                static_cast<u32>(picture.width), static_cast<u32>(picture.height), picture.rgba);
        }
        choice_pictures.clear();
    }
    choice_retiring = renderer.RetiredCount() != 0;
}

void DrawChoice(float scale) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // On a 1920x1080 viewport the list is about 691 to 1536 wide and at most 864 high.
    ImGui::SetNextWindowSizeConstraints(ImVec2(viewport->Size.x * 0.36f, 0.0f),
                                        ImVec2(viewport->Size.x * 0.8f, viewport->Size.y * 0.8f));
    ImGui::SetNextWindowBgAlpha(0.94f);
    if (ImGui::Begin("##choice", nullptr, FittedFlags)) {
        ImGui::TextColored(Accent, "%s", choice_title.c_str());
        ImGui::Separator();
        // One picture anywhere makes every row reserve the picture's space, so the labels stay
        // aligned.
        const bool pictures = std::any_of(choice_textures.begin(), choice_textures.end(),
                                          [](const Renderer::Texture* t) { return t != nullptr; });
        const ImVec2 picture_size{PictureWidth * scale, PictureHeight * scale};
        for (std::size_t i = 0; i < choice_items.size(); ++i) {
            Renderer::Texture* texture = i < choice_textures.size() ? choice_textures[i] : nullptr;
            const bool highlighted = static_cast<int>(i) == choice_index;
            // The group makes picture and label a single item, so the rectangle read after
            // EndGroup encloses the whole row.
            ImGui::BeginGroup();
            if (texture) {
                ImGui::Image(texture, picture_size);
            } else if (pictures) {
                ImGui::Dummy(picture_size);
            }
            if (pictures) {
                ImGui::SameLine();
            }
            if (highlighted) {
                ImGui::TextColored(Highlight, "> %s", choice_items[i].c_str());
            } else {
                ImGui::Text("  %s", choice_items[i].c_str());
            }
            ImGui::EndGroup();
            if (highlighted) {
                if (pictures) {
                    const float grow = 3.0f * scale;
                    const ImVec2 min = ImGui::GetItemRectMin();
                    const ImVec2 max = ImGui::GetItemRectMax();
                    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - grow, min.y - grow),
                                                        ImVec2(max.x + grow, max.y + grow),
                                                        PictureFrame, 0.0f, 0, 2.0f * scale);
                }
                // The window has no scrollbar and takes no input, so this is what brings the
                // highlighted row of a long list into view.
                ImGui::SetScrollHereY(0.5f);
            }
        }
        ImGui::Separator();
        ImGui::TextDisabled(
            "Up/Down or D-pad: choose   Enter or Cross (A): OK   Esc or Circle (B): cancel");
    }
    // ImGui requires End even when Begin returned false, so it stays outside the condition.
    ImGui::End();
}

void DrawTextEntry() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f,
                                   viewport->Pos.y + viewport->Size.y * 0.42f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(viewport->Size.x * 0.32f, 0.0f),
                                        ImVec2(viewport->Size.x * 0.8f, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.92f);
    if (ImGui::Begin("##text_entry", nullptr, FittedFlags)) {
        ImGui::TextColored(Accent, "%s", text_entry_prompt.c_str());
        ImGui::Separator();
        // Enlarges only the typed text; the scale lasts until set again, so it is restored before
        // the help lines.
        ImGui::SetWindowFontScale(1.4f);
        // The trailing underscore acts as a caret and shows even when the text is empty.
        ImGui::Text("%s_", text_entry_text.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        ImGui::TextDisabled("Keyboard: type, Backspace to erase, Enter = OK, Esc = cancel");
        ImGui::TextDisabled("Controller: Cross (A) = OK, Circle (B) = cancel");
    }
    ImGui::End();
}

void SetTextEntry(bool active, const std::string& prompt, const std::string& text) {
    text_entry_active = active;
    text_entry_prompt = prompt;
    text_entry_text = text;
}

void Reset() {
    // Drops the pointers without retiring them. choice_result keeps its last value, which is -1 if
    // the list was still open.
    choice_textures.clear();
    choice_pictures.clear();
    choice_active = false;
    choice_retiring = false;
    text_entry_active = false;
}

bool ChoiceActive() {
    return choice_active;
}

bool ChoiceRetiring() {
    return choice_retiring;
}

int ChoiceResult() {
    return choice_result;
}

bool TextEntryActive() {
    return text_entry_active;
}

} // namespace ZarnOverlay::Dialogs
