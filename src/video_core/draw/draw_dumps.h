// Draw dumps: after a draw, the images it wrote (and other images, and a
// range of guest memory) copied into headerless raw files whose names carry
// the format and size. A dump fires at the next draw of the pixel shader
// ZARN_DUMP_PS once the trigger file ZARN_DUMP_TRIGGER exists (the file is
// removed), or at the dump points of ZARN_DUMP_CAPTURE, each once per frame
// the frame capture records.
//
// Everything here runs on the draw-recording thread except the file writer,
// which runs on the render scheduler's priority thread once the GPU has
// passed the copy; it owns its buffer and path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/memory.h"

namespace VideoCore {
class Image;
} // namespace VideoCore

namespace Vulkan {

class Runtime;
class Scheduler;

struct MemoryDumpRange {
    u64 address = 0;
    u64 length = 0;
};
// ZARN_DUMP_MEM's "address:length", both hexadecimal; nothing when unset,
// without ":length" or with length 0.
[[nodiscard]] std::optional<MemoryDumpRange> ParseMemoryDumpRange(const char* text);

struct DrawDumpOptions {
    // ZARN_DUMP_PS (hexadecimal) and ZARN_DUMP_TRIGGER; the pixel-shader
    // trigger needs both.
    std::optional<u64> ps_hash;
    std::string trigger;
    // ZARN_DUMP_IMAGES: extra image addresses of a trigger dump.
    std::string images;
    // ZARN_DUMP_CAPTURE, unparsed.
    std::string capture;
    // ZARN_DUMP_MIPS beginning with '1': every level, else level 0.
    bool mips = false;
    // ZARN_DUMP_MEM: guest memory written with each dump event.
    std::optional<MemoryDumpRange> memory;
    // The diagnostics' dump directory (ZARN_DUMP_DIR), handed over by
    // ReadRasterizerOptions: where the files go.
    std::string directory = "out/dump";
};

[[nodiscard]] DrawDumpOptions ReadDrawDumpOptions();

// The sampler log (draw/frame_capture_sampler.cpp): the S#s of one pixel
// shader's draws, field by field, and the images at one address.
struct SamplerLogOptions {
    // ZARN_SAMPLER_LOG set and not empty; its hexadecimal value names the
    // pixel shader (0 when unreadable).
    bool on = false;
    u64 pixel_shader = 0;
    // ZARN_SAMPLER_LOG_ADDR (hexadecimal; 0 off): the watched address.
    u64 watch = 0;
};

[[nodiscard]] SamplerLogOptions ReadSamplerLogOptions();

struct CaptureDumpPoint {
    // 0: the display pass of the captured frame.
    u64 hash = 0;
    // The point's extra image addresses, as ZARN_DUMP_IMAGES writes them.
    std::string images;
    // The captured frame the point last fired in; 0 before it ever did.
    u32 last_frame = 0;
};

// Items split at ';' and '+', empty ones skipped: "display" or a
// hexadecimal hash (unreadable reads as 0, a display point), then
// optionally ':' and the address list.
[[nodiscard]] std::vector<CaptureDumpPoint> ParseDumpPoints(std::string_view text);

// Hexadecimal addresses separated by '/'; an entry that is not a number
// reads as 0 and ends the list unless '/' follows it.
[[nodiscard]] std::vector<u64> ParseAddressList(std::string_view text);

// The frame capture's answers the dump points ask: the number of the
// captured frame being recorded (0 while none is) and whether its display
// pass is being drawn. Unset, no frame is ever captured.
struct DumpCaptureSource {
    u32 (*dump_frame)() = nullptr;
    bool (*in_display_pass)() = nullptr;
};
void SetDumpCaptureSource(const DumpCaptureSource& source);

// What one dump event writes: its file-name prefix and address list.
struct DumpEvent {
    std::string prefix;
    std::string images;
};

class DrawDumps {
  public:
    explicit DrawDumps(const DrawDumpOptions& options = ReadDrawDumpOptions());

    // Whether any draw can dump at all.
    bool Armed() const { return trigger_armed || !points.empty(); }
    bool Mips() const { return options.mips; }
    const std::string& Directory() const { return options.directory; }
    const std::optional<MemoryDumpRange>& Memory() const { return options.memory; }
    // The guest memory of the events to come.
    void SetMemory(const std::optional<MemoryDumpRange>& range) { options.memory = range; }
    // The event a draw with that pixel shader (none without one) starts:
    // the first point of a captured frame that matches and has not fired in
    // it, else the trigger when the shader is ZARN_DUMP_PS and the trigger
    // file could be removed.
    std::optional<DumpEvent> Select(std::optional<u64> ps_hash);
    // All files of one event share the index; advanced after each event.
    u32 Index() const { return index; }
    void FinishEvent() { ++index; }
    const std::vector<CaptureDumpPoint>& Points() const { return points; }

  private:
    DrawDumpOptions options;
    bool trigger_armed;
    std::vector<CaptureDumpPoint> points;
    u32 index = 0;
};

// Where the copies are recorded and the files written from.
struct DumpDevice {
    Scheduler& scheduler;
    Runtime& runtime;
    MemoryAllocator& allocator;
};

// Copies each level of array layer 0 (level 0 only without `mips`) of a
// single-sampled colour image into its raw file, printing a line per file;
// a multisampled image gets one line and no file. Sized by the backing's
// own format, so block-compressed levels and host formats wider than the
// guest's fit their buffers.
void DumpImage(const DumpDevice& device, VideoCore::Image& image, const std::string& directory,
               const std::string& prefix, const std::string& name, u32 index, bool mips);

} // namespace Vulkan
