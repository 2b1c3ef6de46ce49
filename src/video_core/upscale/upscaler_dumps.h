// The temporal upscaler's raw dumps: the images of a run of reconstructions
// (upscaler frame dumps) and the host display images handed to the
// presenter (present dumps). Each starts when its trigger file is created;
// the file is removed and the following frames are dumped. The copies are
// recorded into the render scheduler and each file is written by the draw
// dumps' deferred writer once the GPU has passed them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

class Instance;
class Scheduler;

struct UpscalerDumpOptions {
    // ZARN_DUMP_TRIGGER; empty: no upscaler frame dumps. The draw dumps
    // watch the same file, and whichever removes it first takes it.
    std::string trigger;
    // ZARN_DUMP_FRAMES (decimal): frames per trigger; below 2 gives 1.
    s32 frames = 8;
    // ZARN_PRESENT_DUMP_TRIGGER; empty: no present dumps.
    std::string present_trigger;
    // ZARN_PRESENT_DUMP_COUNT (decimal): flips per trigger; below 2 gives 1.
    s32 present_count = 1;
    // The diagnostics' dump directory (ZARN_DUMP_DIR), handed over by
    // ReadRasterizerOptions: where both kinds go.
    std::string directory = "out/dump";
};

[[nodiscard]] UpscalerDumpOptions ReadUpscalerDumpOptions();

// Numbers the reconstructions to dump. The trigger file is looked for at
// every 30th call while no run is in progress; a run dumps `frames`
// consecutive calls numbered from 0.
class FrameDumpSchedule {
  public:
    FrameDumpSchedule(std::string trigger, s32 frames);
    // The frame number to dump for this call, or -1.
    s32 Next();

  private:
    std::string trigger;
    s32 frames;
    s32 remaining = 0;
    s32 index = 0;
    s32 polls = 0;
};

// Numbers the present dumps: the trigger is looked for at each flip that
// shows a host image while no run is in progress; numbers go on across
// triggers.
class PresentDumpSchedule {
  public:
    PresentDumpSchedule(std::string trigger, s32 count);
    s32 Next();
    // False while Next can only answer -1: no trigger file named and no
    // dumps left. Inline, for the presenter's every flip.
    [[nodiscard]] bool Armed() const { return remaining != 0 || !trigger.empty(); }

  private:
    std::string trigger;
    s32 count;
    s32 remaining = 0;
    s32 index = 0;
};

// One image of a dump, in the general layout when the copies run.
struct UpscalerDumpImage {
    vk::Image image;
    u32 width = 0;
    u32 height = 0;
    // Bytes per texel of the copied aspect; 0 takes them from `format`.
    u32 bytes_per_pixel = 0;
    const char* name = "";
    const char* format_name = "";
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    // The image's own format. When known, the file's bytes are sized from
    // it, whatever `bytes_per_pixel` says: a copy never outgrows its buffer.
    vk::Format format = vk::Format::eUndefined;
};

// Bytes one texel of that aspect of the format takes in a buffer copy; 0
// for a format a dump cannot copy (block-compressed, multi-planar, unknown).
[[nodiscard]] u32 DumpTexelBytes(vk::Format format, vk::ImageAspectFlags aspect);

// The bytes an image's file holds: width x height x texel bytes.
[[nodiscard]] u64 DumpBytes(const UpscalerDumpImage& image);

// "<dir>/f<frame, 3 digits at least>_<name>_<w>x<h>_<format name>.raw", or
// nothing when that path is too long to be written whole.
[[nodiscard]] std::optional<std::string> DumpFilePath(const std::string& directory, s32 frame,
                                                      const UpscalerDumpImage& image);

// The format name of a present dump: "bgra" for the B8G8R8A8 formats,
// "rgba16f" for R16G16B16A16_SFLOAT, "rgba16" for the other 16-bit
// four-channel formats, "rgba" for the rest.
[[nodiscard]] const char* PresentFormatName(vk::Format format);

// Records, on `cmd`, the copies of the images into host buffers, between a
// barrier after every earlier write and one before every later command, and
// hands each buffer's file to the scheduler's deferred writer. An image
// whose path is too long, whose format cannot be copied or whose buffer
// cannot be had is skipped with a line. Prints "Dump: frame %d -> %s".
void RecordDumpImages(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
                      const std::string& directory, s32 frame,
                      std::span<const UpscalerDumpImage> images);

} // namespace Vulkan
