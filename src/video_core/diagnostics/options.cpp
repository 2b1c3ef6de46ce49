/*
 * Turns named switches into option records, with all reading done through a lookup function so
 * that the environment can be replaced by any other source. ReadDiagnosticsOptions supplies the
 * process environment, DiagnosticsOptionsFrom fills the shared record and ReadCaptureOptions the
 * capture's part of it. Text values are copied into strings, so the records do not depend on the
 * environment's storage afterwards.
 */
#include "video_core/diagnostics/options.h"

#include <algorithm>
#include <cstdlib>

#include "platform/switch_number.h"

namespace Vulkan {

namespace {

const char* Environment(const char* name) {
    return std::getenv(name);
}

std::string NotEmpty(const char* text, std::string fallback) {
    return text != nullptr && text[0] != '\0' ? std::string{text} : fallback;
}

} // namespace

namespace FrameCapture {

CaptureOptions ReadCaptureOptions(const SwitchLookup& get) {
    const auto number = [&](const char* name, s64 fallback) {
        return platform::switch_number(name, get(name), fallback);
    };
    // Only the first character counts: "1" turns a switch on, while "true" or "yes" leaves it off.
    const auto on = [&](const char* name) {
        const char* text = get(name);
        return text != nullptr && text[0] == '1';
    };
    CaptureOptions options;
    options.per_draw = on("ZARN_CAPTURE_PER_DRAW");
    options.hex = on("ZARN_CAPTURE_HEX");
    const s64 lines = number("ZARN_CAPTURE_LINES", 9);
    // Anything below 2 becomes 1, which keeps just a buffer's header line. The upper bound is
    // applied before narrowing to 32 bits.
    options.lines = lines < 2 ? 1 : static_cast<u32>(std::min<s64>(lines, s64{1} << 20));
    const s64 bytes = number("ZARN_CAPTURE_BYTES", 1024);
    // At least one whole word; the default of 1024 shows 256 words.
    options.bytes = static_cast<u32>(std::clamp<s64>(bytes, 4, 4096));
    options.directory = NotEmpty(get("ZARN_CAPTURE_DIR"), {});
    options.trigger = NotEmpty(get("ZARN_CAPTURE_TRIGGER"), {});
    options.frames = ParseCaptureFrames(get("ZARN_CAPTURE_FRAMES"));
    options.leaves = ParseLeafFilter(get("ZARN_CAPTURE_LEAVES"));
    return options;
}

} // namespace FrameCapture

DiagnosticsOptions DiagnosticsOptionsFrom(const SwitchLookup& get) {
    DiagnosticsOptions options;
    options.dump_directory = NotEmpty(get("ZARN_DUMP_DIR"), "out/dump");
    options.capture = FrameCapture::ReadCaptureOptions(get);
    return options;
}

DiagnosticsOptions ReadDiagnosticsOptions() {
    return DiagnosticsOptionsFrom(Environment);
}

std::string ReadDumpTrigger() {
    const char* text = Environment("ZARN_DUMP_TRIGGER");
    return text != nullptr ? std::string{text} : std::string{};
}

} // namespace Vulkan
