// The back end's root object as the graphics driver holds it. The presenter
// sits above the driver, so the driver declares what it keeps of it and the
// executable hands it the factory before start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace AmdGpu {
class Liverpool;
} // namespace AmdGpu

namespace Frontend {
class WindowSDL;
} // namespace Frontend

namespace Libraries::VideoOut {
class PresenterPort;
} // namespace Libraries::VideoOut

namespace Libraries::GnmDriver {

// Owns the presenter and its side for video out; destroying it destroys both.
class PresenterRoot {
  public:
    virtual ~PresenterRoot() = default;
    // The side video out flips through; lives as long as the root.
    virtual VideoOut::PresenterPort& VideoOutSide() = 0;
};

// What the back end's start-up hands the presenter of the runtime's reading.
struct PresenterStartup {
    // ZARN_FH3_RES ("<w>x<h>"; empty: none): the title resolution.
    std::string title_resolution;
};

// Builds the root on the window over the command processor; RegisterLib
// calls it once per command processor it builds.
using PresenterFactory = std::function<std::unique_ptr<PresenterRoot>(
    Frontend::WindowSDL&, AmdGpu::Liverpool*, const PresenterStartup&)>;

} // namespace Libraries::GnmDriver
