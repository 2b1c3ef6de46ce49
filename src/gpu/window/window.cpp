/*
 * Runs the SDL window: it opens video, sizes the window or makes it fullscreen, and turns events
 * into text entry, mouse state and the open flag. PollEvents drives it all: it first applies what
 * was requested since the last poll (text entry, display mode, pointer capture), then drains the
 * queue, offering each event to an active text entry, then to the overlay, then to the window
 * itself. Text state is shared under text_mutex and mouse totals under mouse_mutex, so other
 * threads can request or sample them.
 */
#include "gpu/window/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "common/assert.h"
#include "common/log.h"
#include "gpu/window/overlay_port.h"
#include "settings/zarn_settings.h"

namespace Frontend {

namespace {

// Guards the two motion sums, the button mask and the wheel count, which PollEvents fills and
// MouseSample drains.
std::mutex mouse_mutex;
float mouse_dx = 0.0f;
float mouse_dy = 0.0f;
u32 mouse_buttons = 0;
s32 mouse_wheel = 0;
std::atomic<bool> mouse_look{false};
std::atomic<bool> mouse_captured{false};
// Not atomic: it is touched only while events are polled, in WindowEvent and PollEvents.
bool window_focused = true;

u32 ButtonBit(u8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0x1;
    case SDL_BUTTON_RIGHT:
        return 0x2;
    case SDL_BUTTON_MIDDLE:
        return 0x4;
    case SDL_BUTTON_X1:
        return 0x8;
    case SDL_BUTTON_X2:
        return 0x10;
    default:
        // An unknown button has no bit, so pressing or releasing it leaves the mask as it was.
        return 0;
    }
}

bool LeftAltHeld() {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    return keys && keys[SDL_SCANCODE_LALT];
}

} // namespace

// Shrinks a window that is too big, keeping its proportions, and centres it within the borders.
// With a usable area of 1920x1040 at 0,0 and unknown borders, 1904x1000 is available; a 3000x2000
// window is scaled by 0.5 to 1500x1000 and placed at 210,32.
std::optional<ScreenRect> FitToScreen(ScreenRect usable, s32 top, s32 left, s32 bottom, s32 right,
                                      s32 w, s32 h) {
    // A top border of zero or less counts as unknown, and all four borders are then replaced by
    // assumed ones.
    if (top <= 0) {
        top = 32;
        left = bottom = right = 8;
    }
    const s32 avail_w = usable.w - (left + right);
    const s32 avail_h = usable.h - (top + bottom);
    if (avail_w < 1 || avail_h < 1 || w < 1 || h < 1) return std::nullopt;
    // A window that fits is neither enlarged nor moved.
    if (avail_w >= w && avail_h >= h) return std::nullopt;
    const double scale =
        std::min(static_cast<double>(avail_h) / h, static_cast<double>(avail_w) / w);
    const s32 new_w = static_cast<s32>(w * scale);
    const s32 new_h = static_cast<s32>(h * scale);
    return ScreenRect{(avail_w - new_w) / 2 + usable.x + left,
                      (avail_h - new_h) / 2 + usable.y + top, new_w, new_h};
}

// Removes one whole code point: continuation bytes (0x80 to 0xBF) are dropped until a lead or
// ASCII byte has gone too. For C3 A9 it pops A9, goes on, pops C3 and stops. Empty text stays
// empty.
void PopUtf8(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if (byte < 0x80 || byte > 0xBF) return;
    }
}

bool WindowSDL::OpenVideo(std::string* error) {
    // Xlib is used from the window thread and, later, by the presenter's
    // surface; it must know that before the first connection.
    static const Status threads = XInitThreads();
    (void)threads;
    // A hint of normal priority: the SDL_VIDEODRIVER environment variable overrides it, so the
    // constructor still has to check which driver is running.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0) return true;
    if (error) *error = SDL_GetError();
    return false;
}

WindowSDL::WindowSDL(s32 width_, s32 height_, std::string_view title_, const WindowOptions& options)
    : width(width_), height(height_), title(title_) {
    if (std::string error; !OpenVideo(&error))
        UNREACHABLE_MSG("Failed to initialize SDL video: {}", error);
    // SDL starts text input with the video subsystem; it stays off until a
    // text entry or the overlay asks for it.
    SDL_StopTextInput();

    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                              height_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    ASSERT_MSG(window != nullptr, "Failed to create window: {}", SDL_GetError());

    if (!options.icon_path.empty()) {
        if (SDL_Surface* icon = SDL_LoadBMP(options.icon_path.c_str())) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
    }

    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string driver_name = driver ? driver : "(none)";
    SDL_SysWMinfo info;
    // SDL reads the version from the structure to learn its layout, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    const bool wm = SDL_GetWindowWMInfo(window, &info) == SDL_TRUE;
    if (driver_name == "x11" && wm) {
        window_system = WindowSystemType::X11;
        display_handle = info.info.x11.display;
        window_handle = reinterpret_cast<void*>(info.info.x11.window);
    } else if (driver_name == "wayland" && wm) {
        window_system = WindowSystemType::Wayland;
        display_handle = info.info.wl.display;
        window_handle = info.info.wl.surface;
    } else {
        UNREACHABLE_MSG("Unsupported SDL video driver {}", driver_name);
    }

    ZarnSettings::Values& settings = ZarnSettings::Get();
    // The option only lifts windowed mode to 1; a stored 1 or 2 stays. It is written to the
    // settings because PollEvents follows them and would otherwise switch back to windowed.
    if (options.fullscreen && settings.display_mode == 0) settings.display_mode = 1;
    ApplyDisplayMode(settings.display_mode);

    // Read back after the display mode is applied, since the result can differ from the size asked
    // for.
    s32 w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    width = w;
    height = h;
    LOG_INFO(Frontend, "Window {}x{} on {}", w, h, driver_name);
}

WindowSDL::~WindowSDL() {
    if (window) SDL_DestroyWindow(window);
}

// Lets the window system carry out what was asked before the next step reads
// sizes or positions back.
void WindowSDL::Settle() {
    // False keeps the events already queued, so the pump that follows can still collect them.
    if (window_system == WindowSystemType::X11 && display_handle)
        XSync(static_cast<Display*>(display_handle), False);
    SDL_PumpEvents();
}

void WindowSDL::ApplyDisplayMode(int mode) {
    // Recorded before the switch and even if SDL refuses it, so PollEvents does not retry on every
    // poll.
    display_mode = mode;
    if (mode != 0) {
        SDL_DisplayMode desktop{};
        const int display = SDL_GetWindowDisplayIndex(window);
        // Mode 2 takes over the desktop's own display mode. If that fails it is only logged, and
        // fullscreen is requested all the same.
        if (mode == 2 && display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0 &&
            SDL_SetWindowDisplayMode(window, &desktop) != 0) {
            LOG_WARNING(Frontend, "Fullscreen mode: {}", SDL_GetError());
        }
        SDL_SetWindowFullscreen(window,
                                mode == 2 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(window, 0);
        // Fullscreen must really have ended before the fit measures the window, or it would
        // measure the fullscreen size.
        Settle();
        FitWindowToScreen();
    }
    Settle();
    // Keeps the name index within 0 to 2 whatever number the settings hold.
    const int name = std::clamp(mode, 0, 2);
    std::printf("Window: %s\n", ZarnGraphics::DisplayModeNames[static_cast<std::size_t>(name)]);
}

void WindowSDL::FitWindowToScreen() {
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect usable{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    // Unknown borders are passed on as a zero top, which makes FitToScreen use its assumed ones.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const auto fit =
        FitToScreen({usable.x, usable.y, usable.w, usable.h}, top, left, bottom, right, w, h);
    if (!fit) return;
    SDL_SetWindowSize(window, fit->w, fit->h);
    SDL_SetWindowPosition(window, fit->x, fit->y);
    Settle();
    std::printf("Window: %dx%d does not fit the screen, now %dx%d\n", w, h, fit->w, fit->h);
}

// Only leaves a request; PollEvents starts SDL's text input on its own thread. A second call
// before that poll replaces the first.
void WindowSDL::BeginTextInput(std::string_view initial, std::string_view prompt_) {
    std::lock_guard lock(text_mutex);
    text = initial;
    prompt = prompt_;
    text_state = 0;
    text_begin_requested = true;
}

// Returns 0 while the entry is open, 1 when accepted and 2 when cancelled. The text is copied out
// in every state, so after a cancel it still holds the edits.
int WindowSDL::PollTextInput(std::string& out) {
    std::lock_guard lock(text_mutex);
    out = text;
    return text_state;
}

// Runs with text_mutex held, and so does the overlay's set_text_entry callback.
void WindowSDL::UpdateTextTitle() {
    if (!text_active) {
        SDL_SetWindowTitle(window, title.c_str());
    } else {
        const std::string shown =
            title + " \u2014 " + prompt + ": " + text + "_  (Enter = OK, Esc = cancel)";
        SDL_SetWindowTitle(window, shown.c_str());
    }
    if (Overlay().set_text_entry) Overlay().set_text_entry(text_active, prompt, text);
}

void WindowSDL::TextEvent(const SDL_Event& event) {
    // Ends the entry; the title update at the end of TextEvent then sees it inactive, restores the
    // plain title and tells the overlay.
    auto finish = [this](int state) {
        text_state = state;
        text_active = false;
        SDL_StopTextInput();
    };
    switch (event.type) {
    case SDL_TEXTINPUT:
        // SDL delivers UTF-8, possibly several bytes for one character, which is what PopUtf8
        // relies on.
        text += event.text.text;
        break;
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_BACKSPACE:
            PopUtf8(text);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            finish(1);
            break;
        case SDLK_ESCAPE:
            finish(2);
            break;
        default:
            break;
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_A) finish(1);
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) finish(2);
        break;
    default:
        break;
    }
    UpdateTextTitle();
}

void WindowSDL::WindowEvent(const SDL_Event& event) {
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        is_open = false;
        break;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        s32 w = 0, h = 0;
        // Asked for in pixels, because the event itself carries window units, which differ on a
        // scaled display.
        SDL_GetWindowSizeInPixels(window, &w, &h);
        width = w;
        height = h;
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        window_focused = true;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        window_focused = false;
        std::lock_guard lock(mouse_mutex);
        // The release may go to another window, so held buttons are dropped now instead of staying
        // pressed.
        mouse_buttons = 0;
        break;
    }
    default:
        break;
    }
}

bool WindowSDL::PollEvents() {
    bool entry_active;
    {
        std::lock_guard lock(text_mutex);
        if (text_begin_requested) {
            text_begin_requested = false;
            text_active = true;
            SDL_StartTextInput();
            UpdateTextTitle();
        }
        // Copied under the lock, so the steps below can use it without holding text_mutex while
        // they call the overlay.
        entry_active = text_active;
    }
    // SDL has a single text input state; the overlay may change it only while no text entry is
    // using it.
    if (!entry_active && Overlay().update_text_input) Overlay().update_text_input(window);

    // The setting is compared on every poll, so a change made elsewhere takes effect at the next
    // one.
    const int mode = ZarnSettings::Get().display_mode;
    if (mode != display_mode) ApplyDisplayMode(mode);

    // The pointer is held only while all five conditions hold; Left Alt frees it just for as long
    // as it is down.
    const bool wanted =
        mouse_look && window_focused && !entry_active && !OverlayCapturesInput() && !LeftAltHeld();
    if (wanted != mouse_captured) {
        SDL_SetRelativeMouseMode(wanted ? SDL_TRUE : SDL_FALSE);
        mouse_captured = wanted;
        // Tells the user how to get the pointer back, and lets a harness
        // wait for the capture instead of guessing how long it takes.
        if (wanted) {
            std::printf("Mouse look: the window holds the pointer (Left Alt frees it)\n");
        } else {
            std::printf("Mouse look: the pointer is free\n");
        }
        // Cleared on capture and on release alike, so that motion and buttons from before the
        // switch do not reach the next sample.
        std::lock_guard lock(mouse_mutex);
        mouse_dx = mouse_dy = 0.0f;
        mouse_buttons = 0;
    }

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        {
            std::lock_guard lock(text_mutex);
            // Checked anew for each event: once Enter ends the entry, the rest of the queue takes
            // the normal path.
            if (text_active) {
                TextEvent(event);
                continue;
            }
        }
        if (Overlay().handle_event && Overlay().handle_event(event)) continue;
        switch (event.type) {
        case SDL_QUIT:
            is_open = false;
            break;
        case SDL_WINDOWEVENT:
            WindowEvent(event);
            break;
        case SDL_MOUSEMOTION:
            // A free pointer adds nothing; its motion belongs to the desktop, not to mouse look.
            if (mouse_captured) {
                std::lock_guard lock(mouse_mutex);
                mouse_dx += static_cast<float>(event.motion.xrel);
                mouse_dy += static_cast<float>(event.motion.yrel);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const u32 bit = ButtonBit(event.button.button);
            // While the overlay captures input a press clears the bit like a release. Releases are
            // handled in either case, so a button held when the overlay opened does not stick.
            const bool down = event.type == SDL_MOUSEBUTTONDOWN && !OverlayCapturesInput();
            std::lock_guard lock(mouse_mutex);
            mouse_buttons = down ? (mouse_buttons | bit) : (mouse_buttons & ~bit);
            break;
        }
        case SDL_MOUSEWHEEL: {
            float amount = static_cast<float>(event.wheel.y);
            // A flipped device reports the opposite sign; undoing that gives one direction for
            // both kinds.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
            std::lock_guard lock(mouse_mutex);
            // Each event counts as one step whatever its size: an amount of 3 adds 1.
            if (amount > 0) ++mouse_wheel;
            if (amount < 0) --mouse_wheel;
            break;
        }
        default:
            break;
        }
    }
    // False once a close or quit was seen, but only after the queue has been drained.
    return is_open;
}

bool MouseConfigure(int on) {
    // Returns the previous setting. The pointer itself is captured or freed at the next
    // PollEvents.
    return mouse_look.exchange(on != 0);
}

// Hands out what has gathered since the last sample and resets it, even where an output pointer is
// null. Buttons are a current state and are kept. The result tells whether the pointer is held
// now.
bool MouseSample(float* dx, float* dy, s32* buttons, s32* wheel) {
    std::lock_guard lock(mouse_mutex);
    if (dx) *dx = mouse_dx;
    if (dy) *dy = mouse_dy;
    if (buttons) *buttons = static_cast<s32>(mouse_buttons);
    if (wheel) *wheel = mouse_wheel;
    mouse_dx = mouse_dy = 0.0f;
    mouse_wheel = 0;
    return mouse_captured;
}

} // namespace Frontend
