// Converts guest images between their tiled guest layout and the dense
// linear layout on the GPU, with the tiling programs specialised per tile
// mode, element size and sample count. Pipelines are built on first use and
// kept; parameter blocks come from the stream buffer and linear staging from
// the runtime's staging pool, both recycled by tick.
//
// Callers record the render scheduler's work and serialise their calls.
// Nothing outside the described mips and the given buffers is written: a
// surface whose described mips exceed one storage range is converted mip by
// mip, and a mip that alone exceeds it in windows of both layouts, each
// within the range.
//
// A write-back whose surface fits one storage range copies the image into an
// intermediate the tile manager owns instead of into staging, and the tiler
// reads it through texel views: the device fetches texels far cheaper than
// it loads storage buffers. A detile reads the guest's buffer in place, through
// texel views over its range where the buffer takes them and they reach the
// whole surface, else as a storage buffer (copying the source into the
// intermediate first costs what the texel reads save).
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/texture_cache/tile.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;
struct ImageInfo;

// The parameter block of an image's first `num_mips` mips; block-compressed
// mips are described in blocks (at least one).
TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips);

class TileManager {
  public:
    struct TilingKey {
        u32 tile_mode;
        u32 bits_per_texel;
        u32 num_samples;
        bool is_tiler;
        bool texel_source;

        bool operator==(const TilingKey&) const = default;

        struct Hash {
            std::size_t operator()(const TilingKey& key) const;
        };
    };

    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream_buffer);
    ~TileManager();

    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    // Where the image's linear data can be read once the recorded work has
    // run: the input itself for an untiled image (nothing is recorded). A
    // null buffer, with a logged line, when the input holds fewer than the
    // image's bytes from input_offset or no staging memory is left.
    std::pair<vk::Buffer, u64> DetileImage(const Buffer& input, u64 input_offset,
                                           const ImageInfo& info);
    // Writes the image into output at output_offset in its guest layout. One
    // region per mip from mip 0 on; their buffer offsets are relative to the
    // linear image and are moved in place.
    void TileImage(Image& image, std::span<vk::BufferImageCopy> regions, const Buffer& output,
                   u64 output_offset);

    // The source's views a texel-source program reads, in SourceViewFormats'
    // order.
    using SourceViews = std::array<vk::BufferView, 3>;

    // With `texel_source`, the program that reads its source (linear for the
    // tiler, tiled for the detiler) through the views a dispatch is given.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool tiler, bool texel_source = false);
    // The views' formats for an element size: whole units of an element,
    // pairs of elements (units again where elements do not move in pairs),
    // and the 8-byte words whole one- and two-byte tiles move in (pairs again
    // for larger elements).
    static std::array<vk::Format, 3> SourceViewFormats(u32 bits_per_texel);
    // The dispatch covers `groups` work groups of 64 from first_group on,
    // split where the device takes fewer per dispatch. Each invocation moves
    // TilesPerInvocation micro tiles of one slice and sample each, the tiles
    // of invocation i following those of invocation i - 1. A texel-source
    // pipeline is given views over the source's range, starting where its
    // storage binding starts.
    void RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                              const vk::DescriptorBufferInfo& linear,
                              const vk::DescriptorBufferInfo& params, u32 groups,
                              u32 first_group = 0, const SourceViews& source_views = {});

    // How many micro tiles one invocation of the programs for that element
    // size moves, with the programs built now.
    u32 TilesPerInvocation(u32 element_bytes) const;

    std::size_t PipelineCount() const { return tiling_pipelines.size(); }
    // The largest storage binding the programs are given; the device's limit
    // unless lowered (tests reach the windowed paths with small surfaces).
    u64 StorageRange() const { return storage_range; }
    void LimitStorageRange(u64 bytes) { storage_range = std::min(storage_range, bytes); }
    // The most work groups one dispatch is given; the device's limit unless
    // lowered (tests reach the split dispatches with small surfaces).
    void LimitGroupsPerDispatch(u32 groups) { max_groups = std::clamp(groups, 1u, max_groups); }
    // Builds the programs without 64-bit integers from now on, as on a device
    // without them; the pipelines built so far are dropped, so no recorded
    // work may still use them.
    void DisableInt64Programs() {
        int64 = false;
        tiling_pipelines.clear();
    }
    // The most elements a texel view is given; the device's limit unless
    // lowered (tests reach the storage-buffer paths with small surfaces).
    void LimitTexelElements(u64 elements) { texel_elements = std::min(texel_elements, elements); }
    // Whether the programs read their source through texel views where they
    // can (the default: write-backs through the intermediate, detiles
    // through views of their input) or as a storage buffer.
    void UseTexelSource(bool use) { texel_source = use; }

  private:
    // The tile manager's own buffer for the side the programs read, with
    // texel views over it; replaced (the old one kept until the work
    // recorded so far is done) when a larger source comes.
    struct Intermediate;

    // The intermediate for a source of `bytes` with elements of that size;
    // null where the source does not fit one storage range or one view, or
    // no memory can be had (the storage-buffer path then reads in place).
    Intermediate* TexelIntermediate(u64 bytes, u32 bits_per_texel);
    // Whether views of each of the element size's formats reach `bytes`.
    bool ViewsReach(u64 bytes, u32 bits_per_texel) const;
    // A view of `format` over `bytes` of the buffer from `offset`, on whole
    // texels and within the element limit, with the bytes it reaches; null
    // where the device refuses it or not one texel fits.
    std::pair<vk::BufferView, u64> MakeView(vk::Buffer buffer, vk::Format format, u64 offset,
                                            u64 bytes) const;
    // Where texel views and storage bindings of one source both may start.
    u64 SourceAlignment() const;
    // Records the conversion of the first `num_mips` mips between the two
    // buffers; with `source`, the side read is `source`'s buffer from 0. A
    // detile with `tiled_view_bytes` (what the tiled buffer holds from
    // tiled_offset, 0 when it takes no texel views) reads the tiled side
    // through views of its own where they reach the surface.
    void Convert(const ImageInfo& info, bool tiler, u32 num_mips, vk::Buffer tiled,
                 u64 tiled_offset, vk::Buffer linear, u64 linear_offset,
                 const Intermediate* source = nullptr, u64 tiled_view_bytes = 0);
    void Dispatch(vk::Pipeline pipeline, const TilingInfo& params, u32 element_bytes,
                  vk::Buffer tiled, u64 tiled_offset, vk::Buffer linear, u64 linear_offset,
                  u64 bytes, const SourceViews& source_views = {});
    // One lone mip of `bytes` in both layouts, in windows of each layout
    // within the storage range: every linear window against every tiled one.
    void DispatchWindows(vk::Pipeline pipeline, const TilingInfo& params, u32 element_bytes,
                         vk::Buffer tiled, u64 tiled_offset, vk::Buffer linear, u64 linear_offset,
                         u64 bytes);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout texel_set_layout;
    vk::UniquePipelineLayout texel_pipeline_layout;
    std::unordered_map<TilingKey, vk::UniquePipeline, TilingKey::Hash> tiling_pipelines;
    std::unique_ptr<Intermediate> intermediate;
    u64 storage_range;
    u64 texel_elements;
    u32 max_groups;
    bool int64;
    bool texel_source = true;
};

} // namespace VideoCore
