/*
 * Draws the ImGui overlay over the presented image and routes SDL events to either the menu or the
 * game. HandleEvent puts the menu's events in a queue, and Render feeds ImGui a share of that
 * queue in each drawn frame, so where events go (menu_open) can run ahead of what the frames show
 * (input.shown and its atomic mirror menu_shown). Both sides work under imgui_mutex, and a
 * settings save is only flagged there and written after the unlock. Nothing is drawn or handled
 * until Init has succeeded, and Shutdown returns to that state. Port hands the same entry points
 * to the frontend.
 */
#include "ui/zarn_overlay.h"
#include "ui/zarn_overlay_options.h"
#include "ui/zarn_overlay_port.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <SDL.h>
#include <SDL_vulkan.h>
#include <imgui.h>

#include "ui/zarn_controls_tab.h"
#include "ui/zarn_input_queue.h"
#include "ui/zarn_menu.h"
#include "ui/zarn_overlay_dialogs.h"
#include "ui/zarn_overlay_renderer.h"
#include "settings/zarn_settings.h"
#include "video_core/diagnostics/frame_capture_request.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/semaphore.h"

extern "C" {
// The start is an array and the end is a pointer variable, so the font's length in Init is the
// difference of the two.
extern const unsigned char zarn_font_ttf[];
extern const unsigned char* const zarn_font_ttf_end;
}

namespace ZarnOverlay {

namespace {

using Clock = std::chrono::steady_clock;

// Size at which the glyphs are rasterised into the atlas. Other output heights stretch them
// through FontGlobalScale; the atlas is not rebuilt.
constexpr float FontPixels = 18.0f;
// Counted in Render calls: at 60 frames a second, 600 is ten seconds.
constexpr int ConfirmFrames = 600;
// SDL trigger axes run from 0 to 32767, so a trigger counts as pulled a little before half its
// travel.
constexpr s16 TriggerDown = 16000;
// Upper limit of the time step given to ImGui: a frame that took 0.4 s moves its clock by only
// 0.05 s.
constexpr float MaxFrameSeconds = 0.05f;

// NoInputs keeps these windows from taking the mouse or the navigation focus.
constexpr ImGuiWindowFlags OverlayFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoSavedSettings;
// For windows that shrink and grow with their text; they are placed by a pivot so that they stay
// inside the margin.
constexpr ImGuiWindowFlags FittedFlags = OverlayFlags | ImGuiWindowFlags_AlwaysAutoResize;

const ImVec4 Accent{0.85f, 0.72f, 0.45f, 1.0f};

// Not recursive: helpers that expect it held must not call the public functions that lock it.
// Where Scheduler::submit_mutex is needed too, it is taken second, in Render as in Shutdown; the
// opposite order in one place could deadlock.
std::mutex imgui_mutex;

// Guarded by imgui_mutex.
bool init_failed = false;
// Borrowed from Init's caller and cleared in Shutdown, so the instance must outlive the overlay.
const Vulkan::Instance* overlay_instance = nullptr;
// Owned here: created in Init, destroyed by Shutdown or by Init's failure path, after the renderer
// is gone.
ImGuiContext* context = nullptr;
std::unique_ptr<Renderer> renderer;
// Handed to the menu by reference. ShowMenu turns it into save_pending on closing, so many changes
// in one visit cost one write.
bool dirty = false;
int requested_tab = -1;
// The scale already applied to ImGui's style. Render needs it because scaling the style multiplies
// the sizes it finds there.
float base_scale = 1.0f;
// These four are tracked whether the menu is open or not, so that the combination can both open
// and close it.
bool l2_down = false;
bool r2_down = false;
bool l3_down = false;
bool r3_down = false;
// The last nonzero display mode ToggleDisplayMode left, which the next toggle brings back; 1 until
// there has been one.
int last_full = 1;
// A save asked for under the mutex, made after it is released: the disk must
// not hold up the presenting thread.
bool save_pending = false;
// Events for the menu wait here for the frames that see them in order;
// input is what the last frame saw.
InputQueue input_queue;
InputState input;

// Written under the mutex but read without it (Visible, CapturesInput and
// Render's early exit run on other threads), so atomic.
std::atomic<bool> initialized{false};
// Goes up once for each Render call, including those that return early.
std::atomic<u64> render_calls{0};

// Where events go: the menu's since its opening key. The frames follow
// through the queue (menu_shown), after the input that came before.
std::atomic<bool> menu_open{false};
// Follows input.shown for Visible, which may not read input without the mutex.
std::atomic<bool> menu_shown{false};
// Follows !input_queue.Empty(). Visible needs it to keep frames coming until the queue has
// drained; otherwise an early return in Render could leave events waiting.
std::atomic<bool> input_waiting{false};
std::atomic<bool> loading{false};
std::atomic<u32> loading_done{0};
std::atomic<u32> loading_total{0};
std::atomic<u32> background_done{0};
// 0 means that no background loading is going on.
std::atomic<u32> background_total{0};

// Drawing thread only.
bool loading_window_made = false;
// Starts at the clock's epoch, so the first interval Render measures is normally far over its one
// second limit and is ignored.
Clock::time_point last_present{};
// In milliseconds; 0 means no valid interval has been measured yet.
float frame_ms_avg = 0.0f;
u32 confirm_frames = 0;

// Gives the index into ImGui's KeysDown, or -1 for a key the menu has no use for.
// HandleEventLocked queues even a -1, with the modifiers, and reports the event as used, so the
// key does not reach the game while the menu is open.
int MapKey(SDL_Keycode key) {
    switch (key) {
    case SDLK_BACKSPACE:
        return KeyBackspace;
    case SDLK_TAB:
        return KeyTab;
    case SDLK_RETURN:
        return KeyEnter;
    case SDLK_ESCAPE:
        return KeyEscape;
    case SDLK_SPACE:
        return KeySpace;
    case SDLK_e:
        return KeyE;
    case SDLK_q:
        return KeyQ;
    case SDLK_DELETE:
        return KeyDelete;
    case SDLK_HOME:
        return KeyHome;
    case SDLK_PAGEUP:
        return KeyPageUp;
    case SDLK_END:
        return KeyEnd;
    case SDLK_PAGEDOWN:
        return KeyPageDown;
    case SDLK_LEFT:
        return KeyLeft;
    case SDLK_RIGHT:
        return KeyRight;
    case SDLK_UP:
        return KeyUp;
    case SDLK_DOWN:
        return KeyDown;
    case SDLK_KP_ENTER:
        return KeyKeypadEnter;
    case SDLK_LCTRL:
        return KeyLeftCtrl;
    case SDLK_RCTRL:
        return KeyRightCtrl;
    case SDLK_LSHIFT:
        return KeyLeftShift;
    case SDLK_RSHIFT:
        return KeyRightShift;
    case SDLK_LALT:
        return KeyLeftAlt;
    case SDLK_RALT:
        return KeyRightAlt;
    default:
        return -1;
    }
}

// SDL names the face buttons by letter, the menu by position: A is the lower one. The stick
// buttons have no entry and give -1, as they serve the opening combination.
int MapPad(u8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return PadFaceDown;
    case SDL_CONTROLLER_BUTTON_B:
        return PadFaceRight;
    case SDL_CONTROLLER_BUTTON_X:
        return PadFaceLeft;
    case SDL_CONTROLLER_BUTTON_Y:
        return PadFaceUp;
    case SDL_CONTROLLER_BUTTON_BACK:
        return PadBack;
    case SDL_CONTROLLER_BUTTON_START:
        return PadStart;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        return PadL1;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        return PadR1;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return PadDpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return PadDpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return PadDpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return PadDpadRight;
    default:
        return -1;
    }
}

// Callers ask only when one of the four goes from up to down, so the order of pressing does not
// matter and holding all four toggles the menu once.
bool Combo() {
    return l2_down && r2_down && l3_down && r3_down;
}

// With imgui_mutex held: the menu as the frames see it, with nothing held
// (releases that arrive while it is closed go to the game).
void ShowMenu(bool open) {
    input.Release();
    input.shown = open;
    menu_shown = open;
    // ImGui draws the pointer itself while the menu is shown.
    ImGui::GetIO().MouseDrawCursor = open;
    if (open) {
        requested_tab = ZarnSettings::Get().menu_tab.load();
    } else if (dirty) {
        dirty = false;
        save_pending = true;
    }
}

// With imgui_mutex held: events go to the menu or the game from now on. The
// frames follow once they have seen the input that came before; with none
// waiting that is now (and a closing's save is the caller's).
void SetOpen(bool open) {
    // Asking for the state already set does nothing, so a second close cannot queue a second
    // change.
    if (menu_open.exchange(open) == open) {
        return;
    }
    if (input_queue.Empty()) {
        ShowMenu(open);
        return;
    }
    // Example: Down and then Escape arrive between two frames. Down is already queued, so the
    // closing goes in behind it and the menu still sees the key before it disappears.
    input_queue.Menu(open);
    input_waiting = true;
}

// With imgui_mutex held, in a frame: the menu closed itself. Input still
// waiting was meant for it.
void CloseNow() {
    // The rest of the queue is dropped, not passed to the game. menu_open and input.shown go false
    // together here; otherwise events would still go to a menu that is no longer drawn.
    input_queue.Clear();
    input_waiting = false;
    menu_open = false;
    ShowMenu(false);
}

// Switches between mode 0 and the last nonzero mode. From mode 2, the first call remembers 2 and
// stores 0, and the next stores 2 again. Needs imgui_mutex held, for last_full and save_pending.
void ToggleDisplayMode() {
    auto& settings = ZarnSettings::Get();
    const int mode = settings.display_mode.load();
    int next = last_full;
    if (mode != 0) {
        last_full = mode;
        next = 0;
    }
    settings.display_mode.exchange(next);
    save_pending = true;
}

// Drawable pixels per window unit. SDL gives mouse positions in window units while ImGui works in
// pixels: a window 1280 units wide with a 2560 pixel drawable gives 2, so x = 100 becomes 200. An
// unknown window or a zero width gives 1.
float PixelDensity(u32 window_id) {
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    if (window == nullptr) {
        return 1.0f;
    }
    int width = 0;
    int height = 0;
    int pixels_w = 0;
    int pixels_h = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_Vulkan_GetDrawableSize(window, &pixels_w, &pixels_h);
    const float density = width > 0 ? static_cast<float>(pixels_w) / width : 0.0f;
    return density > 0.0f ? density : 1.0f;
}

// The menu changes dirty and requested_tab in place; the other values are this frame's copies. Any
// end but Open closes the menu here, under the mutex, while the saving and quitting are left to
// Render after its unlock.
MenuEnd DrawMenu() {
    MenuShared shared{dirty,           requested_tab,   base_scale, frame_ms_avg, overlay_instance,
                      background_done, background_total};
    const MenuEnd end = Menu(shared);
    if (end != MenuEnd::Open) {
        CloseNow();
    }
    return end;
}

void ReadoutWindow() {
    const std::string text = OverlayText(frame_ms_avg, overlay_instance);
    if (text.empty()) {
        return;
    }
    const auto& settings = ZarnSettings::Get();
    // 0 is top left, 1 top right, 2 bottom left and 3 bottom right; a stored value outside that
    // range falls back to 1.
    int corner = settings.overlay_corner;
    corner = corner >= 0 && corner <= 3 ? corner : 1;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float margin = 12.0f * base_scale;
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner >= 2;
    // The pivot is the window's own matching corner, so longer text grows towards the middle. With
    // corner 3 at 1920x1080 and scale 1, the lower right corner stays at 1908, 1068 whatever the
    // size.
    ImGui::SetNextWindowPos(
        ImVec2(right ? viewport->Pos.x + viewport->Size.x - margin : viewport->Pos.x + margin,
               bottom ? viewport->Pos.y + viewport->Size.y - margin : viewport->Pos.y + margin),
        ImGuiCond_Always, ImVec2(right ? 1.0f : 0.0f, bottom ? 1.0f : 0.0f));
    ImGui::SetNextWindowBgAlpha(
        static_cast<float>(std::clamp(settings.overlay_opacity.load(), 0, 100)) / 100.0f);
    if (ImGui::Begin("##fps", nullptr, FittedFlags)) {
        ImGui::SetWindowFontScale(
            static_cast<float>(std::clamp(settings.overlay_scale.load(), 50, 300)) / 100.0f);
        // Given as a range and not as a format string, so a percent sign in the text is printed as
        // it is.
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    }
    // ImGui wants End for each Begin, even when Begin returned false, so it stands outside the if.
    ImGui::End();
}

void LoadingWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 makes ImGui fit it to the content.
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.4f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.0f);
    if (ImGui::Begin("##loading", nullptr, OverlayFlags)) {
        // Read once each: the loading thread may change them meanwhile, and the zero test and the
        // divisions below must use the same total.
        const u32 done = loading_done.load();
        const u32 total = loading_total.load();
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextUnformatted(total != 0 ? "Loading shader cache..." : "Preparing graphics...");
        ImGui::SetWindowFontScale(1.0f);
        if (total != 0) {
            char label[64];
            // Multiplied in 64 bits, as done * 100 would overflow 32 bits above 42,949,672.
            // Example: 150 of 600 shows "150 / 600 (25%)".
            std::snprintf(label, sizeof(label), "%u / %u (%u%%)", done, total,
                          static_cast<u32>(u64{done} * 100 / total));
            ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(total),
                               ImVec2(-1.0f, 0.0f), label);
        }
        ImGui::TextDisabled("The first start after an update takes longer.");
    }
    ImGui::End();
}

void BackgroundLoadingWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float margin = 12.0f * base_scale;
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + margin, viewport->Pos.y + viewport->Size.y - margin),
        ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    if (ImGui::Begin("##background_loading", nullptr, FittedFlags)) {
        const u64 done = background_done.load();
        // Render saw a nonzero total, but another thread may have set it to 0 since; the minimum
        // of 1 prevents a division by zero.
        const u64 total = std::max<u32>(background_total.load(), 1);
        ImGui::TextDisabled("Loading shader cache %u%%", static_cast<u32>(done * 100 / total));
    }
    ImGui::End();
}

// Before NewFrame: this frame's share of the waiting input.
void FeedInput(ImGuiIO& io) {
    // NextFrame updates input with what this frame may see and tells whether the menu opened or
    // closed in it. ShowMenu must run before the copies below, so that ImGui gets the released
    // state in that frame.
    const MenuChange change = input_queue.NextFrame(input);
    input_waiting = !input_queue.Empty();
    if (change != MenuChange::None) {
        ShowMenu(input.shown);
    }
    for (int i = 0; i < KeyCount; ++i) {
        io.KeysDown[i] = input.keys[i];
    }
    for (int i = 0; i < 3; ++i) {
        io.MouseDown[i] = input.mouse[i];
    }
    io.KeyCtrl = (input.mods & ModCtrl) != 0;
    io.KeyShift = (input.mods & ModShift) != 0;
    io.KeyAlt = (input.mods & ModAlt) != 0;
    io.MousePos = ImVec2(input.mouse_x, input.mouse_y);
    // Added, not assigned: the wheel is a movement that ImGui sets back to zero after each frame,
    // while keys and buttons are states.
    io.MouseWheelH += input.wheel_h;
    io.MouseWheel += input.wheel_v;
    if (!input.text.empty()) {
        io.AddInputCharactersUTF8(input.text.c_str());
    }
    const auto pad = [](int index) { return input.pads[index] ? 1.0f : 0.0f; };
    io.NavInputs[ImGuiNavInput_Activate] = pad(PadFaceDown);
    io.NavInputs[ImGuiNavInput_Cancel] = pad(PadFaceRight);
    io.NavInputs[ImGuiNavInput_Menu] = pad(PadFaceLeft);
    io.NavInputs[ImGuiNavInput_Input] = pad(PadFaceUp);
    io.NavInputs[ImGuiNavInput_DpadUp] = pad(PadDpadUp);
    io.NavInputs[ImGuiNavInput_DpadDown] = pad(PadDpadDown);
    io.NavInputs[ImGuiNavInput_DpadLeft] = pad(PadDpadLeft);
    io.NavInputs[ImGuiNavInput_DpadRight] = pad(PadDpadRight);
    // L1 and R1 fill two pairs: ImGui reads the focus pair while switching windows and the tweak
    // pair while a value is being changed.
    io.NavInputs[ImGuiNavInput_FocusPrev] = pad(PadL1);
    io.NavInputs[ImGuiNavInput_FocusNext] = pad(PadR1);
    io.NavInputs[ImGuiNavInput_TweakSlow] = pad(PadL1);
    io.NavInputs[ImGuiNavInput_TweakFast] = pad(PadR1);
    // The pad buttons also appear as keys, so code that asks ImGui about key presses can ask about
    // them in the same way.
    for (int i = 0; i < PadCount; ++i) {
        io.KeysDown[PadKey(static_cast<Pad>(i))] = input.pads[i];
    }
}

} // namespace

float UiScale(u32 height) {
    return std::max(0.75f, static_cast<float>(height) / 1080.0f);
}

// A second call after success does nothing. A failure is remembered in init_failed, so later calls
// return at once instead of trying again.
void Init(const Vulkan::Instance& instance, vk::Format format, [[maybe_unused]] u32 image_count) {
    std::scoped_lock lock{imgui_mutex};
    if (initialized || init_failed) {
        return;
    }
    SetOptions(ReadOverlayOptions());
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes its ini file.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // RendererHasVtxOffset is a promise that the renderer honours each draw command's vertex
    // offset; ImGui then lets one draw list exceed 65,535 vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "zarn";
    io.BackendRendererName = "zarn";
    // Tells ImGui which KeysDown index stands for each key it navigates or edits with. FeedInput
    // fills KeysDown by the same indices, so the two must agree.
    const std::array<std::pair<ImGuiKey, Key>, 15> key_map{{
        {ImGuiKey_Tab, KeyTab},
        {ImGuiKey_LeftArrow, KeyLeft},
        {ImGuiKey_RightArrow, KeyRight},
        {ImGuiKey_UpArrow, KeyUp},
        {ImGuiKey_DownArrow, KeyDown},
        {ImGuiKey_PageUp, KeyPageUp},
        {ImGuiKey_PageDown, KeyPageDown},
        {ImGuiKey_Home, KeyHome},
        {ImGuiKey_End, KeyEnd},
        {ImGuiKey_Delete, KeyDelete},
        {ImGuiKey_Backspace, KeyBackspace},
        {ImGuiKey_Space, KeySpace},
        {ImGuiKey_Enter, KeyEnter},
        {ImGuiKey_Escape, KeyEscape},
        {ImGuiKey_KeyPadEnter, KeyKeypadEnter},
    }};
    for (const auto& [imgui_key, key] : key_map) {
        io.KeyMap[imgui_key] = key;
    }
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.92f;

    ImFontConfig font{};
    // The font is static data. Left at the default, the atlas would free it when the context is
    // destroyed.
    font.FontDataOwnedByAtlas = false;
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(zarn_font_ttf),
                                   static_cast<int>(zarn_font_ttf_end - zarn_font_ttf), FontPixels,
                                   &font);

    renderer = std::make_unique<Renderer>();
    bool ok = renderer->Init(instance, format);
    if (ok) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        Renderer::Texture* atlas = renderer->CreateTexture(
            static_cast<u32>(width), static_cast<u32>(height),
            std::span<const u8>(pixels, static_cast<std::size_t>(width) * height * 4));
        io.Fonts->SetTexID(atlas);
        // Frees the atlas's pixels in main memory. The pointer pixels refers to them, so it must
        // not be used after this.
        io.Fonts->ClearTexData();
        ok = atlas != nullptr;
    }
    if (!ok) {
        std::printf("Overlay: ImGui Vulkan backend init failed\n");
        std::fflush(stdout);
        // initialized stays false on this path, so events go on to the game and Render draws
        // nothing.
        renderer.reset();
        ImGui::DestroyContext(context);
        context = nullptr;
        init_failed = true;
        return;
    }
    overlay_instance = &instance;
    // Set last: Visible reads it without the mutex, and true has to mean that the context and the
    // renderer exist.
    initialized = true;
    std::printf("Overlay: menu ready (Insert, F1 or L2+R2+L3+R3)\n");
    std::fflush(stdout);
}

// Does nothing before a successful Init or on a second call. Taking imgui_mutex first waits for a
// frame in progress, and a Render that was waiting for it finds initialized false and returns.
void Shutdown() {
    std::scoped_lock lock{imgui_mutex};
    if (!initialized) {
        return;
    }
    {
        // The device-idle wait touches the queue every submission uses.
        std::scoped_lock submit{Vulkan::Scheduler::submit_mutex};
        renderer->Shutdown();
    }
    renderer.reset();
    ImGui::DestroyContext(context);
    context = nullptr;
    overlay_instance = nullptr;
    initialized = false;
    // The hidden first frame belongs to the context just destroyed; a new context would have to
    // create the window again.
    loading_window_made = false;
    menu_open = false;
    menu_shown = false;
    Dialogs::Reset();
    input_queue.Clear();
    input_waiting = false;
    input = InputState{};
    l2_down = r2_down = l3_down = r3_down = false;
}

namespace {

// With imgui_mutex held. True means that the overlay used the event. The order decides who gets
// it: the choice list, a control waiting for its new binding, the overlay's own keys, then the
// open menu.
bool HandleEventLocked(const SDL_Event& event) {
    if (!initialized) {
        return false;
    }
    // The list's answer is final, even for the keys handled below. With the menu open over it,
    // events go to the menu instead.
    if (Dialogs::ChoiceActive() && !menu_open) {
        return Dialogs::HandleChoiceEvent(renderer.get(), event);
    }
    // Comes before the keys below, so that Escape or F1 can be offered to the waiting control
    // before it closes the menu. An event the control refuses goes on as usual.
    if (menu_open && CaptureWaiting() && HandleCaptureEvent(event)) {
        return true;
    }
    const bool open = menu_open;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool down = event.type == SDL_KEYDOWN;
        // Repeats are left out, or holding F1 would flip the menu again and again. The release is
        // not handled here: after an opening it is queued for the menu, after a closing it goes to
        // the game.
        if (down && event.key.repeat == 0) {
            if (key == SDLK_F1 || key == SDLK_INSERT) {
                SetOpen(!open);
                return true;
            }
            if (key == SDLK_F11) {
                ToggleDisplayMode();
                return true;
            }
            if (key == SDLK_F12 && Options().frame_capture_key) {
                Vulkan::FrameCapture::Request();
                return true;
            }
            // With the menu closed, Escape is left to the game.
            if (key == SDLK_ESCAPE && open) {
                SetOpen(false);
                return true;
            }
        }
        if (!open) {
            return false;
        }
        const u16 mod = event.key.keysym.mod;
        const u8 mods = ((mod & KMOD_CTRL) != 0 ? ModCtrl : 0) |
                        ((mod & KMOD_SHIFT) != 0 ? ModShift : 0) |
                        ((mod & KMOD_ALT) != 0 ? ModAlt : 0);
        input_queue.Key(MapKey(key), down, mods);
        input_waiting = true;
        return true;
    }
    case SDL_TEXTINPUT:
        if (!open) {
            return false;
        }
        input_queue.Text(event.text.text);
        input_waiting = true;
        return true;
    case SDL_MOUSEMOTION: {
        if (!open) {
            return false;
        }
        const float density = PixelDensity(event.motion.windowID);
        input_queue.Motion(static_cast<float>(event.motion.x) * density,
                           static_cast<float>(event.motion.y) * density);
        input_waiting = true;
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (!open) {
            return false;
        }
        // ImGui numbers the buttons left 0, right 1, middle 2, while SDL puts the middle before
        // the right. Further buttons stay -1 and are still kept from the game.
        int button = -1;
        switch (event.button.button) {
        case SDL_BUTTON_LEFT:
            button = 0;
            break;
        case SDL_BUTTON_MIDDLE:
            button = 2;
            break;
        case SDL_BUTTON_RIGHT:
            button = 1;
            break;
        default:
            break;
        }
        input_queue.Mouse(button, event.type == SDL_MOUSEBUTTONDOWN);
        input_waiting = true;
        return true;
    }
    case SDL_MOUSEWHEEL:
        if (!open) {
            return false;
        }
        // The precise values keep the fractions that smooth wheels and touchpads report.
        input_queue.Wheel(event.wheel.preciseX, event.wheel.preciseY);
        input_waiting = true;
        return true;
    case SDL_CONTROLLERAXISMOTION: {
        bool* trigger = nullptr;
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) {
            trigger = &l2_down;
        } else if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
            trigger = &r2_down;
        } else {
            return false;
        }
        const bool was = *trigger;
        *trigger = event.caxis.value > TriggerDown;
        // Axis events keep coming while the trigger moves. With the other three held, values of
        // 15000, 17000 and 30000 toggle the menu once, at 17000; the trigger must fall to 16000 or
        // below before it can do so again.
        if (!was && *trigger && Combo()) {
            SetOpen(!open);
            return true;
        }
        return false;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        const u8 button = event.cbutton.button;
        if (button == SDL_CONTROLLER_BUTTON_LEFTSTICK ||
            button == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
            // A stick press that does not complete the combination goes on below: to the game when
            // the menu is closed, else to the queue.
            bool& stick = button == SDL_CONTROLLER_BUTTON_LEFTSTICK ? l3_down : r3_down;
            const bool was = stick;
            stick = down;
            if (!was && down && Combo()) {
                SetOpen(!open);
                return true;
            }
        }
        if (!open) {
            return false;
        }
        input_queue.Pad(MapPad(button), down);
        input_waiting = true;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// The event is handled under the mutex and a pending save written after it. The exchange reads and
// clears the flag in one locked step, so either this call or Render writes a given save, not both.
bool HandleEvent(const SDL_Event& event) {
    bool handled = false;
    bool save = false;
    {
        std::scoped_lock lock{imgui_mutex};
        handled = HandleEventLocked(event);
        save = std::exchange(save_pending, false);
    }
    if (save) {
        ZarnSettings::Save();
    }
    return handled;
}

// Brings SDL's text input in line with what ImGui wanted in its latest frame, and calls SDL only
// when the two differ.
void UpdateTextInput([[maybe_unused]] SDL_Window* window) {
    bool want = false;
    {
        std::scoped_lock lock{imgui_mutex};
        // The order matters: GetIO needs a context, which exists only while initialized is true.
        want = initialized && menu_open && ImGui::GetIO().WantTextInput;
    }
    // SDL 2 keeps one text-input state for all windows.
    if (want != (SDL_IsTextInputActive() == SDL_TRUE)) {
        if (want) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
}

// Takes no lock, so asking does not wait for a frame being drawn. It uses menu_open, not
// menu_shown, so the answer changes as soon as the opening key is handled.
bool CapturesInput() {
    return menu_open || Dialogs::TextEntryActive() || Dialogs::ChoiceActive();
}

bool MenuOpen() {
    return menu_open;
}

// The acquire pairs with the release in Render: whoever sees the count rise also sees what that
// call wrote before it ended.
u64 RenderCalls() {
    return render_calls.load(std::memory_order_acquire);
}

float FrameTimeAverage() {
    return frame_ms_avg;
}

// Takes no lock. menu_shown and input_waiting are needed beside menu_open: after a queued closing,
// menu_open is already false while frames must still work through the queue and take the menu
// down.
bool Visible() {
    if (!initialized) {
        return false;
    }
    const auto& settings = ZarnSettings::Get();
    return loading || background_total != 0 || menu_open || menu_shown || input_waiting ||
           Dialogs::TextEntryActive() || Dialogs::ChoiceActive() || Dialogs::ChoiceRetiring() ||
           settings.show_fps || (settings.health_bar_hook_ready && settings.enemy_health_bar);
}

// Render calls this before its Visible check, so frames count even when nothing of the overlay is
// drawn; frames during loading do not. If the run ends before the 600th, restart_unconfirmed stays
// set.
void ConfirmRestart() {
    auto& settings = ZarnSettings::Get();
    if (!settings.restart_unconfirmed || loading) {
        return;
    }
    if (++confirm_frames == ConfirmFrames) {
        settings.restart_unconfirmed = false;
        ZarnSettings::Save();
        std::printf("Settings: graphics options confirmed after restart\n");
        std::fflush(stdout);
    }
}

// Drawing thread only. The command buffer must be recording outside a rendering scope, with the
// view in the colour attachment layout, as this opens a scope of its own.
void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent) {
    // The destructor counts the call on each way out, the early returns included.
    struct Counted {
        ~Counted() { render_calls.fetch_add(1, std::memory_order_release); }
    } counted;
    const Clock::time_point now = Clock::now();
    const float dt = std::chrono::duration<float, std::milli>(now - last_present).count();
    last_present = now;
    // A pause of a second or more, such as a loading stall, is left out of the average.
    const bool dt_valid = dt > 0.0f && dt < 1000.0f;
    if (dt_valid) {
        // The first interval is taken whole, later ones count for a twentieth: an average of 16 ms
        // and a frame of 36 ms give 15.2 + 1.8 = 17 ms.
        frame_ms_avg = frame_ms_avg == 0.0f ? dt : 0.95f * frame_ms_avg + 0.05f * dt;
    }
    ConfirmRestart();
    // Tested before locking, so a frame with nothing to show does not wait for the event thread.
    // Shutdown may run in between, hence the second look at initialized under the lock.
    if (!Visible()) {
        return;
    }
    std::unique_lock lock{imgui_mutex};
    if (!initialized) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(extent.width), static_cast<float>(extent.height));
    // ImGui repeats a key held for 0.275 s of its time: frames that came
    // late must not turn a tap held over two of them into a repeat.
    io.DeltaTime = dt_valid ? std::min(dt / 1000.0f, MaxFrameSeconds) : 1.0f / 60.0f;

    const float scale = UiScale(extent.height);
    if (std::fabs(scale - base_scale) > 0.01f) {
        // The style takes the ratio and the font the absolute scale: going from 2 to 1.5
        // multiplies the style's sizes by 0.75 and sets the font to 1.5.
        ImGui::GetStyle().ScaleAllSizes(scale / base_scale);
        io.FontGlobalScale = scale;
        base_scale = scale;
    }

    FeedInput(io);
    Dialogs::UpdateChoiceTextures(*renderer);
    // Read once, since SetLoading can change it at any moment and the decisions below must agree
    // within the frame.
    const bool is_loading = loading;
    if (is_loading && !loading_window_made) {
        // ImGui hides a window in the frame that creates it, while it
        // measures its content. Loading screens are presented one at a time,
        // seconds apart, so the first one would be blank: let a frame that
        // is never drawn create it.
        ImGui::NewFrame();
        LoadingWindow();
        ImGui::EndFrame();
        loading_window_made = true;
    }
    ImGui::NewFrame();
    if (is_loading) {
        LoadingWindow();
    }
    MenuEnd menu_end = MenuEnd::Open;
    if (input.shown) {
        menu_end = DrawMenu();
    }
    // Tested after DrawMenu, which clears input.shown when the menu closes itself, so the read-out
    // can be back in that same frame.
    if (ZarnSettings::Get().show_fps && !input.shown) {
        ReadoutWindow();
    }
    if (background_total != 0 && !is_loading && !input.shown) {
        BackgroundLoadingWindow();
    }
    if (Dialogs::TextEntryActive()) {
        Dialogs::DrawTextEntry();
    }
    // Hidden while the menu is shown.
    if (Dialogs::ChoiceActive() && !input.shown) {
        Dialogs::DrawChoice(base_scale);
    }
    ImGui::Render();

    vk::RenderingAttachmentInfo color{};
    color.imageView = view;
    color.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
    // Load keeps the image already in the view, and the overlay is drawn on top; clearing would
    // erase it.
    color.loadOp = vk::AttachmentLoadOp::eLoad;
    color.storeOp = vk::AttachmentStoreOp::eStore;
    const vk::RenderingInfo rendering{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, color};
    cmdbuf.beginRendering(rendering);
    {
        std::scoped_lock submit{Vulkan::Scheduler::submit_mutex};
        renderer->RenderDrawData(ImGui::GetDrawData(), cmdbuf);
    }
    cmdbuf.endRendering();
    renderer->FinishFrame(cmdbuf);
    const bool save = std::exchange(save_pending, false);
    lock.unlock();
    // FinishMenu saves by itself for these two, so the pending save taken above is not written a
    // second time.
    if (menu_end == MenuEnd::Quit || menu_end == MenuEnd::Restart) {
        FinishMenu(menu_end);
    } else if (save) {
        ZarnSettings::Save();
    }
}

// The flag is stored last: a frame that sees loading turn true also sees the counts that came with
// it.
void SetLoading(bool is_loading, u32 done, u32 total) {
    loading_done = done;
    loading_total = total;
    loading = is_loading;
}

// The total comes last because a nonzero total is what makes the window appear. Passing 0 takes it
// away.
void SetBackgroundLoading(u32 done, u32 total) {
    background_done = done;
    background_total = total;
}

// The pictures are moved on to the dialog. After true, the caller asks PollChoice for the result;
// after false there is no list to wait for.
bool BeginChoice(const std::string& title, const std::vector<std::string>& items,
                 std::vector<ZarnPng::Image> pictures, int initial) {
    std::scoped_lock lock{imgui_mutex};
    // Nothing would draw the list or take its input: the caller is told.
    if (!initialized) {
        return false;
    }
    Dialogs::BeginChoice(renderer.get(), title, items, std::move(pictures), initial);
    return true;
}

// Takes no lock, so a caller polling for the answer does not hold up the drawing thread.
int PollChoice() {
    return Dialogs::ChoiceResult();
}

void SetTextEntry(bool active, const std::string& prompt, const std::string& text) {
    std::scoped_lock lock{imgui_mutex};
    Dialogs::SetTextEntry(active, prompt, text);
}

// Fills the port with this overlay's functions. The two lambdas translate between the frontend's
// picture type and ZarnPng's, so the frontend does not have to know the latter.
Frontend::OverlayPort Port() {
    Frontend::OverlayPort port;
    port.captures_input = &CapturesInput;
    port.handle_event = &HandleEvent;
    port.update_text_input = &UpdateTextInput;
    port.set_text_entry = &SetTextEntry;
    port.begin_choice = [](const std::string& title, const std::vector<std::string>& items,
                           const std::vector<Frontend::RgbaPicture>& pictures, int selected) {
        std::vector<ZarnPng::Image> images(pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            images[i].width = static_cast<s32>(pictures[i].width);
            images[i].height = static_cast<s32>(pictures[i].height);
            images[i].rgba = pictures[i].rgba;
        }
        return BeginChoice(title, items, std::move(images), selected);
    };
    port.poll_choice = &PollChoice;
    port.settle_gpu = &Vulkan::Semaphore::SettleAll;
    port.load_rgba = [](const char* path, Frontend::RgbaPicture& out) {
        // Emptied first, so a failed load leaves no earlier picture behind.
        out = Frontend::RgbaPicture{};
        ZarnPng::Image image;
        if (!ZarnPng::LoadRgba(path, image)) {
            return false;
        }
        out.width = static_cast<u32>(image.width);
        out.height = static_cast<u32>(image.height);
        out.rgba = std::move(image.rgba);
        return true;
    };
    return port;
}

} // namespace ZarnOverlay
