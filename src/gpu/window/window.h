// The system's one window, created for Vulkan presentation and pumped by the
// window thread, which owns SDL's event queue for the whole run. Every SDL
// window call runs on that thread; guest threads reach the text entry only
// through BeginTextInput and PollTextInput.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

enum class WindowSystemType : u8 { Headless = 0, Windows = 1, X11 = 2, Wayland = 3 };

struct ScreenRect {
    s32 x, y, w, h;
};

// Where a window of w by h goes when it does not fit the usable area; none
// when it fits or the figures make no sense. Borders are top, left, bottom,
// right; a top border of 0 or below means they are unknown.
std::optional<ScreenRect> FitToScreen(ScreenRect usable, s32 top, s32 left, s32 bottom, s32 right,
                                      s32 w, s32 h);
// Drops the last UTF-8 character.
void PopUtf8(std::string& text);

// Mouse look on or off; returns the previous setting.
bool MouseConfigure(int on);
// Takes and clears the motion and wheel steps gathered since the last call;
// buttons stay. Returns whether the window holds the mouse.
bool MouseSample(float* dx, float* dy, s32* buttons, s32* wheel);

struct WindowOptions {
    // ZARN_WINDOW_ICON: a BMP file shown as the window's icon; empty: none.
    std::string icon_path;
    // ZARN_FULLSCREEN beginning with '1': a windowed display mode setting
    // starts full screen.
    bool fullscreen = false;
};
// Read once, when the window is made at start-up.
[[nodiscard]] WindowOptions ReadWindowOptions();

class WindowSDL {
  public:
    // Connects SDL's video to the X display; false, with SDL's reason in
    // *error, when there is none. The constructor needs it to have succeeded.
    static bool OpenVideo(std::string* error);

    WindowSDL(s32 width, s32 height, std::string_view title,
              const WindowOptions& options = ReadWindowOptions());
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    void ApplyDisplayMode(int mode);
    void FitWindowToScreen();
    void BeginTextInput(std::string_view initial, std::string_view prompt);
    // The entry's text; returns 0 typing, 1 confirmed, 2 cancelled.
    int PollTextInput(std::string& out);
    // One pump pass; false once the window was asked to close.
    bool PollEvents();

    s32 GetWidth() const { return width; }
    s32 GetHeight() const { return height; }
    bool IsOpen() const { return is_open; }
    SDL_Window* GetSdlWindow() const { return window; }
    void* GetDisplayHandle() const { return display_handle; }
    void* GetWindowHandle() const { return window_handle; }
    WindowSystemType GetWindowSystem() const { return window_system; }

  private:
    void UpdateTextTitle();
    void TextEvent(const SDL_Event& event);
    void WindowEvent(const SDL_Event& event);
    void Settle();

    std::atomic<s32> width;
    std::atomic<s32> height;
    std::atomic<bool> is_open{true};
    std::mutex text_mutex;
    bool text_begin_requested = false;
    bool text_active = false;
    s32 display_mode = -1;
    s32 text_state = 0;
    std::string text;
    std::string prompt;
    std::string title;
    SDL_Window* window = nullptr;
    void* display_handle = nullptr;
    void* window_handle = nullptr;
    WindowSystemType window_system = WindowSystemType::Headless;
};

} // namespace Frontend
