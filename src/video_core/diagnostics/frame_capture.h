// The draw path's diagnostics: the text frame capture (passes, draws,
// dispatches, bound buffers, sampled images and samplers, notes), the
// sampler log and the stage-B step profile. The capture members run on the
// recording thread, and only while state is not 0 (their callers test it
// first); the profile tables are process-wide atomics. The draw dumps are
// the rasterizer's (draw/draw_dumps.h).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/diagnostics/frame_capture_request.h"

namespace VideoCore {
struct ImageInfo;
} // namespace VideoCore

namespace Vulkan {

struct LeafCopy;
struct RingBinding;

namespace FrameCapture {

// `state` lives in diagnostics/frame_capture_request.h, beside the flip's arming.

// One image of a pass or one sampled image; address 0 for an unbound slot.
struct Target {
    u64 address = 0;
    vk::Format format = vk::Format::eUndefined;
    u32 width = 0;
    u32 height = 0;
    std::string text;
    bool operator==(const Target&) const = default;
};

// "-" for address 0, else address, format name, size and the text.
std::string Describe(const Target& target);

struct LeafFilter {
    bool on = false;
    u32 hash_low = 0;
    u32 pointer_index = 16;
    bool operator==(const LeafFilter&) const = default;
};
// ZARN_CAPTURE_LEAVES: "hash[:N]", hexadecimal hash, decimal N.
LeafFilter ParseLeafFilter(const char* text);

// The capture's switches, read once at start-up (diagnostics/options.h) and
// handed over by Configure; the defaults until then.
struct CaptureOptions {
    // ZARN_CAPTURE_PER_DRAW: one line per draw or dispatch.
    bool per_draw = false;
    // ZARN_CAPTURE_LINES, at least 1: lines of each buffer text in a draw line.
    u32 lines = 9;
    // ZARN_CAPTURE_BYTES, 4 to 4096: bytes of a buffer shown.
    u32 bytes = 1024;
    // ZARN_CAPTURE_HEX: words in hexadecimal instead of floats.
    bool hex = false;
    // ZARN_CAPTURE_DIR when not empty: where the files go; empty, the user
    // directory's "captures".
    std::string directory;
    // ZARN_CAPTURE_TRIGGER when not empty: the file whose creation arms a
    // capture at the next idle flip (removed when it arms); empty, none.
    std::string trigger;
    // ZARN_CAPTURE_FRAMES (ParseCaptureFrames): frames a capture records.
    u32 frames = 1;
    // ZARN_CAPTURE_LEAVES: the shader whose flat ring buffers show their
    // leaves.
    LeafFilter leaves;
    bool operator==(const CaptureOptions&) const = default;
};
// Replaces the options, the trigger and the frame count included; at
// start-up, before the first flip or pass.
void Configure(const CaptureOptions& options);
// What Configure last set.
const CaptureOptions& ConfiguredOptions();

// Colour targets (null for unbound), their count, the depth target or null.
// Starts, continues or ends captured frames: a pass with exactly one colour
// target that is a display buffer ends the frame and writes its file.
void BeginPass(const std::array<const VideoCore::ImageInfo*, 8>&, u32, const VideoCore::ImageInfo*);
// Shader hash, slot, guest address, the first bytes of the buffer (a null
// span when no CPU copy was made) and the buffer's size.
void Buffer(u64, u32, u64, std::span<const u8>, u64);
// A ready text for the buffers of the next draw or dispatch.
void BufferText(std::string text);
void Dispatch(u64, u32, u32, u32);
void Draw(u64, u64, u32, u32);
// Appended to the current entry's note; dropped before the first entry.
void Note(std::string_view);
inline void Poll() {}
// Image, whether the shader writes it, a description of the view.
void Sampled(const VideoCore::ImageInfo&, bool, std::string_view);
void SamplerState(std::string_view);

// The captured frame's number, 0 when none; for the draw dumps.
u32 DumpFrame();
// The current pass is a display pass that ended a captured frame.
bool InDisplayPass();

// Drops every entry and report and returns to idle, for tests of one
// process.
void ResetForTest();

// The pass a profiler label names: the key's words and its description.
struct PassShape {
    u32 width = 0;
    u32 height = 0;
    u64 vs = 0;
    u64 ps = 0;
    bool has_depth = false;
    vk::Format depth = vk::Format::eUndefined;
    // Colour slots up to the render state's count; empty ones not bound.
    u32 num_colors = 0;
    std::array<vk::Format, 8> colors{};
    std::array<bool, 8> bound{};
};
// Size, shaders, formats: two passes apart only in their targets' guest
// addresses share a key.
std::array<u64, 14> PassKey(const PassShape& shape);
u64 PassLabel(const PassShape& shape);
// "pass WxH [formats ] depth D vs … ps …".
std::string PassDescription(const PassShape& shape);

// One leaf list of the draw: {ring offset, guest source} per dword.
struct LeafList {
    const LeafCopy* leaves = nullptr;
    u32 count = 0;
};
// What the leaf text reads: the draw's leaf lists, the ring's bytes, guest
// memory (unbacked bytes read as zero) and the GPU-written description of a
// guest range (null when it is not GPU-written).
struct LeafSources {
    std::span<const LeafList> lists;
    std::span<const u8> ring;
    std::function<void(u64 address, u8* destination, u64 size)> read_guest;
    std::function<const char*(u64 address, u64 size)> gpu_written;
};
// The leaves of a flat buffer's copy inside its ring binding and the 256
// bytes behind its N-th dword pair; empty when the filter does not choose
// the shader.
std::string LeafText(const LeafFilter& filter, u64 shader_hash, const RingBinding& binding,
                     std::span<const u8> data, const LeafSources& sources);

} // namespace FrameCapture

// True the first time a key is seen, for at most 400 keys; callable from any
// thread. The callers ask it only while their mip-fix trace is on.
bool FeedbackTraceFirst(u64 key);

// The stage-B step profile (ZARN_STAGEB_PROFILE): cycles and calls per
// named step, and the graphics lookup's phases.
inline constexpr u32 StageBSlots = 48;
inline std::array<std::atomic<u64>, StageBSlots> stageb_cycles{};
inline std::array<std::atomic<u64>, StageBSlots> stageb_counts{};
inline std::array<const char*, StageBSlots> stageb_names{};
inline std::array<std::atomic<u64>, 11> g_zarn_gfx_pipe_split{};

} // namespace Vulkan

namespace ZarnStats {
inline std::atomic<u64> reduced_draws{0};
inline std::atomic<u64> scene_draws{0};
} // namespace ZarnStats
