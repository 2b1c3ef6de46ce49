// Screenshots of the X screen for tests that check what reached the window:
// the root window or one window, read back with XGetImage through a
// connection of its own (DISPLAY), as RGBA bytes with rows top-down.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace X11Capture {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4, rows top-down, alpha 255

    std::array<std::uint8_t, 4> Pixel(std::uint32_t x, std::uint32_t y) const {
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }
};

struct Position {
    int x = 0;
    int y = 0;
};

// The whole screen; none when the display cannot be opened or read.
std::optional<Image> CaptureScreen();
// One window by its X id (an SDL window's GetWindowHandle); what is on
// screen inside it, so the window must be mapped and uncovered.
std::optional<Image> CaptureWindow(unsigned long window);
// The window's top-left corner in screen coordinates.
std::optional<Position> WindowPosition(unsigned long window);

} // namespace X11Capture
