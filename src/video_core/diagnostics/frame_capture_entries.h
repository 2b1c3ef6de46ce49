// The captured frame's entries and the reports since the last draw or
// dispatch, shared by the pass and file half and the report half of the
// capture. Recording thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "video_core/diagnostics/frame_capture.h"

namespace Vulkan::FrameCapture::Capture {

constexpr u32 MaxPendingImages = 64;
constexpr u32 MaxPendingSamplers = 32;
constexpr u32 MaxShaders = 8;
constexpr u32 MaxImages = 32;
constexpr u32 MaxSamplers = 32;
// Buffer texts are kept for this many draws or dispatches of an entry.
constexpr u32 BufferDraws = 4;

enum Kind : u8 { PassEntry = 0, ComputeEntry = 1 };

struct Entry {
    Kind kind = PassEntry;
    std::vector<Target> colors;
    Target depth;
    u32 count = 0;
    u64 indices = 0;
    std::vector<u64> shaders;
    std::vector<std::pair<Target, bool>> images;
    std::string note;
    std::vector<std::string> buffers;
    std::vector<std::string> samplers;
    std::vector<std::string> draw_lines;
};

struct Frame {
    std::vector<Entry> entries;
    std::vector<std::pair<Target, bool>> pending_sampled;
    std::vector<std::string> pending_buffers;
    std::vector<std::string> pending_samplers;
    bool pass_open = false;
    bool in_display = false;
    bool display_is_end = false;
    s32 display_draws_to_log = 0;
    bool continuation = false;
    bool next_frame_pending = false;
    u32 frame_counter = 0;
    u32 dump_frame = 0;

    void DropPending() {
        pending_sampled.clear();
        pending_buffers.clear();
        pending_samplers.clear();
    }
};

Frame& Current();
const CaptureOptions& Options();

} // namespace Vulkan::FrameCapture::Capture
