// The sampler log: after a draw of the chosen pixel shader, its S#s field
// by field and the images at the watched address; at most 120 lines, so a
// long run cannot flood the console.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/rasterizer.h"

namespace Vulkan {

namespace {

// After a draw, prints to stdout what the chosen pixel shader samples with and which cached images
// cover a watched guest address. ReadSamplerLogOptions turns two environment variables into the
// options, and SamplerLog reads them from the rasterizer at each call. A call first checks the
// bound depth target, whichever shader is drawing, then goes on to samplers and images only when
// the shader hash matches. The line count and the last depth image are function statics, so they
// persist across draws.
constexpr u32 SamplerLogLines = 120;

// A hexadecimal variable; 0 when unset, empty or unreadable.
u64 HexVariable(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 16);
    // The whole text must parse: "1f" gives 0x1f, while "1fz" stops at the z and gives 0.
    return end != nullptr && *end == '\0' ? value : 0;
}

// Takes count bits starting at bit first: Bits(0x3000, 12, 3) shifts to 3, masks with 7 and gives
// 3. The count must stay below 64, or the mask's shift is undefined.
u64 Bits(u64 word, u32 first, u32 count) {
    return (word >> first) & ((u64{1} << count) - 1);
}

} // namespace

SamplerLogOptions ReadSamplerLogOptions() {
    SamplerLogOptions options;
    const char* text = std::getenv("ZARN_SAMPLER_LOG");
    // Text that is not a hash still turns the log on, with pixel_shader 0, so the depth target
    // watch works without naming a shader.
    options.on = text != nullptr && *text != '\0';
    options.pixel_shader = HexVariable("ZARN_SAMPLER_LOG");
    options.watch = HexVariable("ZARN_SAMPLER_LOG_ADDR");
    return options;
}

void Rasterizer::SamplerLog(const GraphicsPipeline& pipeline) {
    if (!options.sampler_log.on) return;
    const u64 log_ps = options.sampler_log.pixel_shader;
    const u64 watch = options.sampler_log.watch;
    // Only the recording thread draws, so these need no lock.
    static s32 lines = 0;
    // Kept so that a depth target bound for many draws in a row prints once. It changes only when
    // a different image at the watched address is bound.
    static u32 last_depth_id = VideoCore::NullImageId;
    if (lines >= static_cast<s32>(SamplerLogLines)) return;

    const Shader::Info* ps = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Fragment)];
    // The depth line below can print without a pixel shader; its hash then shows as 0.
    const u64 hash = ps != nullptr ? ps->pgm_hash : 0;
    const auto hash_arg = static_cast<unsigned long long>(hash);

    const VideoCore::ImageId depth = render_targets.Slot(RenderTargets::DepthSlot).image;
    if (watch != 0 && depth != VideoCore::NullImageId) {
        VideoCore::Image& image = texture_cache.GetImage(depth);
        texture_cache.TouchImage(image);
        if (image.info.guest_address == watch && depth != last_depth_id) {
            last_depth_id = depth;
            std::printf("Sampler log: depth target at %#llx is image %u (%ux%u, fmt %d, %u bit), "
                        "ps %016llx\n",
                        static_cast<unsigned long long>(watch), depth, image.info.size.width,
                        image.info.size.height, static_cast<int>(image.info.pixel_format),
                        image.info.num_bits, hash_arg);
            ++lines;
        }
    }
    if (ps == nullptr || hash != log_ps) return;

    for (u32 i = 0; i < ps->samplers.size(); ++i) {
        const Shader::SamplerResource& resource = ps->samplers[i];
        const AmdGpu::Sampler sharp = resource.GetSharp(*ps);
        // Joins the four 32-bit words in pairs, low word first. The widening must come before the
        // shift: bit 12 of raw[1] becomes bit 44 of raw0.
        const u64 raw0 = sharp.raw[0] | (u64{sharp.raw[1]} << 32);
        const u64 raw1 = sharp.raw[2] | (u64{sharp.raw[3]} << 32);
        const u32 compare = static_cast<u32>(Bits(raw0, 12, 3));
        // Only reported, not acted on: a sampler that fails these range checks is still converted
        // and printed.
        const bool valid = Bits(raw1, 26, 2) != 3 && Bits(raw0, 29, 2) != 3 && Bits(raw0, 9, 3) < 5;
        const std::string vk_name = vk::to_string(LiverpoolToVK::DepthCompare(compare));
        std::printf("Sampler log: ps %016llx sampler %u: raw %016llx %016llx, compare op %u -> Vk "
                    "%s, compareEnable %d, mag %u min %u mip %u, clamp %u/%u/%u, border %u, lod "
                    "%u..%u, valid %d\n",
                    hash_arg, i, static_cast<unsigned long long>(raw0),
                    static_cast<unsigned long long>(raw1), compare, vk_name.c_str(),
                    resource.is_depth != 0 ? 1 : 0, static_cast<u32>(Bits(raw1, 20, 2)),
                    static_cast<u32>(Bits(raw1, 22, 2)), static_cast<u32>(Bits(raw1, 26, 2)),
                    static_cast<u32>(Bits(raw0, 0, 3)), static_cast<u32>(Bits(raw0, 3, 3)),
                    static_cast<u32>(Bits(raw0, 6, 3)), static_cast<u32>(Bits(raw1, 62, 2)),
                    static_cast<u32>(Bits(raw0, 32, 12)), static_cast<u32>(Bits(raw0, 44, 12)),
                    valid ? 1 : 0);
        ++lines;
    }

    if (watch == 0) return;
    std::vector<VideoCore::Image*> found;
    for (const VideoCore::ImageId id : texture_cache.PageEntry(watch)) {
        VideoCore::Image& image = texture_cache.GetImage(id);
        const u64 start = image.info.guest_address;
        // The range is half-open: an image at 0x1000 of size 0x100 matches 0x10ff but not 0x1100.
        if (watch < start || watch >= start + image.info.guest_size) continue;
        // fetch_or returns the flags from before, so an image met twice in the page entry is
        // skipped the second time.
        if ((image.flags.fetch_or(VideoCore::Picked) & VideoCore::Picked) != 0) continue;
        found.push_back(&image);
        // Loaded after the mark was set, so the printed flags include Picked.
        const u32 flags = image.flags.load();
        std::printf("Sampler log: ps %016llx: image %u at %#llx (%ux%u, fmt %d, %u bit, depth %d, "
                    "flags %#x)\n",
                    hash_arg, id, static_cast<unsigned long long>(start), image.info.size.width,
                    image.info.size.height, static_cast<int>(image.info.pixel_format),
                    image.info.num_bits, image.info.props.is_depth ? 1 : 0, flags);
        ++lines;
    }
    // Clears the mark on just the images this call marked; one left set would hide its image from
    // the next call.
    for (VideoCore::Image* image : found) {
        image->flags.fetch_and(~u32{VideoCore::Picked});
    }
}

} // namespace Vulkan
