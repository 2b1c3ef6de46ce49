// The diagnostics' switches as records, read once at start-up: the dump
// directory that the draw, upscaler and present dumps share, and the frame
// capture's options. Whoever builds the objects reads them and hands them
// down; tests fill the records themselves.
#pragma once

#include <functional>
#include <string>

#include "video_core/diagnostics/frame_capture.h"

namespace Vulkan {

struct DiagnosticsOptions {
    // ZARN_DUMP_DIR when set and not empty, else "out/dump"; used as given
    // (never created).
    std::string dump_directory = "out/dump";
    FrameCapture::CaptureOptions capture;
    bool operator==(const DiagnosticsOptions&) const = default;
};

// A switch's value by name, null when unset.
using SwitchLookup = std::function<const char*(const char*)>;

[[nodiscard]] DiagnosticsOptions ReadDiagnosticsOptions();
[[nodiscard]] DiagnosticsOptions DiagnosticsOptionsFrom(const SwitchLookup& get);
// ZARN_DUMP_TRIGGER as given, empty when unset: the trigger file that the draw
// dumps and the upscaler's frame dumps share.
[[nodiscard]] std::string ReadDumpTrigger();

namespace FrameCapture {
// The capture's switches; a malformed number prints one line naming it and
// keeps the default.
[[nodiscard]] CaptureOptions ReadCaptureOptions(const SwitchLookup& get);
} // namespace FrameCapture

} // namespace Vulkan
