/*
 * Reads pixels and window positions from the X server, with a short-lived connection for each
 * public call. Connection also installs an error handler that just sets request_failed, so the
 * flag is cleared before the requests and tested after them. Flag and handler are process-wide, so
 * calls must not overlap between threads.
 */
#include "x11_capture.h"

#include <bit>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace X11Capture {

namespace {

// A connection per call: the tests' own SDL connection stays untouched. A
// window partly off screen makes XGetImage fail with BadMatch, which Xlib's
// default handler would answer by ending the process; the failure is
// reported as no image instead.
bool request_failed = false;

// Xlib ignores the return value; returning at all is what keeps the process running.
int NoteError(Display*, XErrorEvent*) {
    request_failed = true;
    return 0;
}

struct Connection {
    Display* display = XOpenDisplay(nullptr);
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(NoteError);
    ~Connection() {
        if (display) {
            XCloseDisplay(display);
        }
        // Restored last, because XCloseDisplay syncs with the server and can still deliver errors.
        XSetErrorHandler(previous);
    }
};

// The channel of a pixel under one of the visual's masks, scaled to 8 bits.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
    // An empty mask would make max 0 below and the division invalid.
    if (mask == 0) {
        return 0;
    }
    // For mask 0xF800, shift is 11, bits is 5 and max is 31: a field of 31 gives 255, and 16 gives
    // 16 * 255 / 31 = 131.
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>(value * 255 / max);
}

std::optional<Image> Capture(Display* display, Window window) {
    request_failed = false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 ||
        attributes.height <= 0) {
        return std::nullopt;
    }
    XImage* ximage = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // Waits until the server has handled the requests, so any error has reached NoteError before
    // the flag is read.
    XSync(display, False);
    if (!ximage || request_failed) {
        if (ximage) {
            XDestroyImage(ximage);
        }
        return std::nullopt;
    }
    Image image;
    image.width = static_cast<std::uint32_t>(ximage->width);
    image.height = static_cast<std::uint32_t>(ximage->height);
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    std::size_t at = 0;
    for (int y = 0; y < ximage->height; ++y) {
        for (int x = 0; x < ximage->width; ++x) {
            // XGetPixel hides the image's depth and byte order, leaving a plain value for the
            // masks.
            const unsigned long pixel = XGetPixel(ximage, x, y);
            image.rgba[at++] = Channel(pixel, ximage->red_mask);
            image.rgba[at++] = Channel(pixel, ximage->green_mask);
            image.rgba[at++] = Channel(pixel, ximage->blue_mask);
            image.rgba[at++] = 255;
        }
    }
    XDestroyImage(ximage);
    return image;
}

} // namespace

std::optional<Image> CaptureScreen() {
    Connection connection;
    if (!connection.display) {
        return std::nullopt;
    }
    return Capture(connection.display, DefaultRootWindow(connection.display));
}

std::optional<Image> CaptureWindow(unsigned long window) {
    Connection connection;
    if (!connection.display) {
        return std::nullopt;
    }
    return Capture(connection.display, static_cast<Window>(window));
}

std::optional<Position> WindowPosition(unsigned long window) {
    Connection connection;
    if (!connection.display) {
        return std::nullopt;
    }
    request_failed = false;
    Window child = 0;
    Position position;
    // Maps the window's own origin (0, 0) to root coordinates. Zero comes back when the windows
    // are on different screens; an invalid id also raises an error, which NoteError records.
    if (!XTranslateCoordinates(connection.display, static_cast<Window>(window),
                               DefaultRootWindow(connection.display), 0, 0, &position.x,
                               &position.y, &child) ||
        request_failed) {
        return std::nullopt;
    }
    return position;
}

} // namespace X11Capture
