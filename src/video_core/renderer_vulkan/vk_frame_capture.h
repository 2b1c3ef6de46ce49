// Inert until the frame capture and the dumps land: no capture ever runs
// and no draw dumps; the stage-B profile slots exist and stay at zero unless
// a caller adds to them.
//
// The draw path's diagnostics: the text frame capture (passes, draws,
// dispatches, bound buffers, sampled images and samplers, notes), the dumps
// a draw may trigger, the sampler log and the stage-B step profile. The
// capture members run on the recording thread; the profile tables are
// process-wide atomics.
#pragma once

#include <array>
#include <atomic>
#include <span>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_display_registry.h"

namespace VideoCore {
struct ImageInfo;
} // namespace VideoCore

namespace Vulkan {

class GraphicsPipeline;

namespace FrameCapture {

// 0 while no capture is in progress.
inline std::atomic<u32> state{0};

// Colour targets (null for unbound), their count, the depth target or null.
inline void BeginPass(const std::array<const VideoCore::ImageInfo*, 8>&, u32,
                      const VideoCore::ImageInfo*) {}
inline void Buffer(u64, u32, u64, std::span<const u8>, u64) {}
inline void Dispatch(u64, u32, u32, u32) {}
inline void Draw(u64, u64, u32, u32) {}
inline void Note(std::string_view) {}
inline void Poll() {}
inline void Sampled(const VideoCore::ImageInfo&, bool, std::string_view) {}
inline void SamplerState(std::string_view) {}

} // namespace FrameCapture

// True the first time a key is seen while ZARN_MIP_FIX_TRACE is present,
// for at most 400 keys; callable from any thread.
bool FeedbackTraceFirst(u64 key);
// After a draw: the dumps a trigger or dump point asks for.
inline void DumpOnDraw(const GraphicsPipeline&) {}

// The stage-B step profile (ZARN_STAGEB_PROFILE): cycles and calls per
// named step, and the graphics lookup's phases.
inline constexpr u32 StageBSlots = 48;
inline std::array<std::atomic<u64>, StageBSlots> stageb_cycles{};
inline std::array<std::atomic<u64>, StageBSlots> stageb_counts{};
inline std::array<const char*, StageBSlots> stageb_names{};
inline std::array<std::atomic<u64>, 8> g_zarn_gfx_pipe_split{};

} // namespace Vulkan

namespace ZarnStats {
inline std::atomic<u64> reduced_draws{0};
inline std::atomic<u64> scene_draws{0};
} // namespace ZarnStats
