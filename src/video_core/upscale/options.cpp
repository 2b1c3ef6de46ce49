// The upscaler's switches, read once at start-up into its options: the
// method, hashes and sizes, the TAA diagnostics, the FSR 4 assets and the
// frame and present dumps.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/env.h"
#include "settings/zarn_settings.h"
#include "video_core/diagnostics/options.h"
#include "video_core/upscale/fsr4_front.h"
#include "video_core/upscale/object_motion/object_motion.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/upscale/temporal_upscaler_math.h"
#include "video_core/upscale/temporal_upscaler_passes.h"
#include "video_core/upscale/upscaler_dumps.h"
#include "settings/zarn_settings.h"
#include "video_core/diagnostics/options.h"

namespace Vulkan {

namespace {

// Copies the value, so the options hold no pointer into the environment. Unset and empty both come
// back as an empty string.
std::string Text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string{value} : std::string{};
}

// A whole base-10 count; unset or malformed keeps the default, any value
// below 2 is 1.
s32 Count(const char* name, s32 unset) {
    // The cap is applied in 64 bits before the narrowing, so 5000000000 becomes 1073741824 instead
    // of wrapping; 0 and -5 both give 1.
    const s64 count = Common::EnvNumber(name, unset);
    return count < 2 ? 1 : static_cast<s32>(std::min<s64>(count, s64{1} << 30));
}

} // namespace

// Reads through lookup alone, which returns null for an unset name, so the parsing can run without
// the process environment.
Fsr4Options Fsr4OptionsFrom(const char* (*lookup)(const char*)) {
    Fsr4Options options;
    if (const char* dir = lookup("ZARN_FSR4_DIR"); dir != nullptr && dir[0] != '\0') {
        // The slash is added here, while replay_directory below is stored as given; code that
        // joins file names has to treat the two differently.
        options.directory = std::string{dir} + '/';
    }
    const char* opt = lookup("ZARN_FSR4_OPT");
    // On by default: unset, empty or any text not starting with 0 leaves it on. The profile and
    // statistics switches work the other way and need a leading 1.
    options.optimized_first = opt == nullptr || opt[0] != '0';
    if (const char* dir = lookup("ZARN_FSR411_DIR"); dir != nullptr && dir[0] != '\0') {
        options.replay_directory = dir;
    }
    const char* profile = lookup("ZARN_FSR4_PROFILE");
    options.profile = profile != nullptr && profile[0] == '1';
    const char* stats = lookup("ZARN_FSR4_STATS");
    options.statistics = stats != nullptr && stats[0] == '1';
    return options;
}

Fsr4Options ReadFsr4Options() {
    // The lambda is needed for the type: std::getenv returns char*, and a pointer to it does not
    // convert to a pointer to a function returning const char*.
    return Fsr4OptionsFrom([](const char* name) -> const char* { return std::getenv(name); });
}

UpscalerDumpOptions ReadUpscalerDumpOptions() {
    UpscalerDumpOptions options;
    options.trigger = ReadDumpTrigger();
    options.frames = Count("ZARN_DUMP_FRAMES", 8);
    options.present_trigger = Text("ZARN_PRESENT_DUMP_TRIGGER");
    options.present_count = Count("ZARN_PRESENT_DUMP_COUNT", 1);
    return options;
}

TemporalUpscalerOptions ReadTemporalUpscalerOptions() {
    TemporalUpscalerOptions options;
    options.enabled = ReadUpscalerSelected();
    if (const char* hash = std::getenv("ZARN_UPSCALE_BEFORE_CS")) {
        options.upscale_before_hash = Upscale::ParseHash(hash);
    }
    if (const char* hash = std::getenv("ZARN_UI_TRIGGER_VS")) {
        options.ui_trigger_hash = Upscale::ParseHash(hash);
    }
    // Width and height are taken together from one parsed result, so a malformed size leaves both
    // defaults in place.
    if (const char* size = std::getenv("ZARN_OUTPUT_RES")) {
        if (const auto parsed = Upscale::ParseSize(size)) {
            options.output_width = parsed->width;
            options.output_height = parsed->height;
        }
    }
    // The presence of a size sets fixed_render; the dimensions change just when the text parses.
    if (const char* size = ZarnSettings::FixedRenderSize()) {
        options.fixed_render = true;
        if (const auto parsed = Upscale::ParseSize(size)) {
            options.render_width = parsed->width;
            options.render_height = parsed->height;
        }
    }
    if (const char* path = std::getenv("ZARN_PRESET_FILE")) {
        options.preset_file = path;
    }
    // The raw pointer is passed on, so TaaDiagnosticMode has to accept null for an unset variable.
    options.taa_diagnostics =
        UpscalerPasses::TaaDiagnosticMode(std::getenv("ZARN_TAA_DIAGNOSTICS"));
    options.fsr4 = ReadFsr4Options();
    options.dumps = ReadUpscalerDumpOptions();
    return options;
}

} // namespace Vulkan
