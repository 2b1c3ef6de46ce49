/*
 * Reads the rasterizer's switches from the environment and decides whether the draw pipe is
 * wanted, from ZARN_DRAW_PIPE or else from the CPU count.
 */
#include "video_core/renderer_vulkan/vk_rasterizer.h"

#include <cstdlib>

#include "common/env.h"

namespace Vulkan {

namespace {

bool Begins(const char* name, char first) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == first;
}

} // namespace

RasterizerOptions ReadRasterizerOptions() {
    RasterizerOptions options;
    options.host_markers = Common::EnvFlag("ZARN_VK_MARKERS", false);
    options.guest_markers = options.host_markers;
    options.texture_helper = Begins("ZARN_TEXTURE_HELPER", '1');
    options.null_gpu = Common::EnvFlag("ZARN_NULL_GPU", false);
    options.skip_log = std::getenv("ZARN_SKIP_LOG") != nullptr;
    options.square_pass = !Begins("ZARN_SQUARE_PASS", '0');
    options.buffer_stats = Begins("ZARN_BUFFER_STATS", '1');
    if (const char* watch = std::getenv("ZARN_WATCH_ADDR")) {
        // Parsed as hexadecimal with or without a prefix: "1F00" and "0x1F00" are the same
        // address. Text without hex digits gives 0.
        options.watch_address = std::strtoull(watch, nullptr, 16);
    }
    return options;
}

// A non-empty value overrides the CPU count: "0" means no even with 16 CPUs, "1" means yes with 2.
// Unset or empty, 8 CPUs are enough.
bool DrawPipeDecision(const char* value, u32 cpus) {
    if (value != nullptr && value[0] != '\0') {
        return value[0] == '1';
    }
    return cpus >= 8;
}

bool Rasterizer::DrawPipeWanted() {
    return DrawPipeDecision(std::getenv("ZARN_DRAW_PIPE"), ProcessCpuCount());
}

} // namespace Vulkan
