/*
 * Converts guest surfaces between their tiled layout and a dense linear one with compute programs.
 * DetileImage serves uploads: it has Convert write the linear data into staging and returns that
 * range. TileImage serves write-backs: it copies the image into a linear buffer, then has Convert
 * write the tiled bytes into the output. Convert chooses between texel views and storage buffers
 * for the source and splits surfaces too large for one storage range; Dispatch and DispatchWindows
 * fill the parameter block and count work groups. Commands are recorded on the scheduler, so
 * whatever they use has to outlive them.
 */
#include "video_core/texture_cache/tile_manager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#include "common/assert.h"
#include "common/log.h"
#include "host_shaders/tiling_macro_128_comp.h"
#include "host_shaders/tiling_macro_128_i64_comp.h"
#include "host_shaders/tiling_macro_16_comp.h"
#include "host_shaders/tiling_macro_16_i64_comp.h"
#include "host_shaders/tiling_macro_32_comp.h"
#include "host_shaders/tiling_macro_32_i64_comp.h"
#include "host_shaders/tiling_macro_64_comp.h"
#include "host_shaders/tiling_macro_64_i64_comp.h"
#include "host_shaders/tiling_macro_8_comp.h"
#include "host_shaders/tiling_macro_8_i64_comp.h"
#include "host_shaders/tiling_macro_96_comp.h"
#include "host_shaders/tiling_micro_128_comp.h"
#include "host_shaders/tiling_micro_128_i64_comp.h"
#include "host_shaders/tiling_micro_16_comp.h"
#include "host_shaders/tiling_micro_16_i64_comp.h"
#include "host_shaders/tiling_micro_32_comp.h"
#include "host_shaders/tiling_micro_32_i64_comp.h"
#include "host_shaders/tiling_micro_64_comp.h"
#include "host_shaders/tiling_micro_64_i64_comp.h"
#include "host_shaders/tiling_micro_8_comp.h"
#include "host_shaders/tiling_micro_8_i64_comp.h"
#include "host_shaders/tiling_micro_96_comp.h"
#include "host_shaders/tiling_macro_128_texel_comp.h"
#include "host_shaders/tiling_macro_128_i64_texel_comp.h"
#include "host_shaders/tiling_macro_16_texel_comp.h"
#include "host_shaders/tiling_macro_16_i64_texel_comp.h"
#include "host_shaders/tiling_macro_32_texel_comp.h"
#include "host_shaders/tiling_macro_32_i64_texel_comp.h"
#include "host_shaders/tiling_macro_64_texel_comp.h"
#include "host_shaders/tiling_macro_64_i64_texel_comp.h"
#include "host_shaders/tiling_macro_8_texel_comp.h"
#include "host_shaders/tiling_macro_8_i64_texel_comp.h"
#include "host_shaders/tiling_macro_96_texel_comp.h"
#include "host_shaders/tiling_micro_128_texel_comp.h"
#include "host_shaders/tiling_micro_128_i64_texel_comp.h"
#include "host_shaders/tiling_micro_16_texel_comp.h"
#include "host_shaders/tiling_micro_16_i64_texel_comp.h"
#include "host_shaders/tiling_micro_32_texel_comp.h"
#include "host_shaders/tiling_micro_32_i64_texel_comp.h"
#include "host_shaders/tiling_micro_64_texel_comp.h"
#include "host_shaders/tiling_micro_64_i64_texel_comp.h"
#include "host_shaders/tiling_micro_8_texel_comp.h"
#include "host_shaders/tiling_micro_8_i64_texel_comp.h"
#include "host_shaders/tiling_micro_96_texel_comp.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/memory.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/vulkan/shader_util.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

// Invocations in one work group. Tile counts are divided by it to get group counts, so it has to
// equal the local size of the programs; were theirs smaller, the last tiles would not be
// processed.
constexpr u32 GroupSize = 64;

// One entry for each u32 of TilingParams in declaration order: constant id i is read from byte i *
// 4, so id 4 (array_mode) comes from byte 16. Reordering the fields there changes what the ids
// mean to the programs.
constexpr std::array<vk::SpecializationMapEntry, 12> spec_entries = [] {
    std::array<vk::SpecializationMapEntry, 12> entries{};
    for (u32 i = 0; i < entries.size(); ++i) {
        entries[i] = vk::SpecializationMapEntry{i, i * 4, sizeof(u32)};
    }
    return entries;
}();

// Each step can be undone (xoring in a right shift, multiplying by an odd number), so two
// different inputs cannot mix to the same output. Zero maps to zero.
u64 Mix(u64 x) {
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615Dull;
    x ^= x >> 32;
    x *= 0x0E9846AF9B1A615Dull;
    x ^= x >> 28;
    return x;
}

void HashCombine(u64& seed, u64 value) {
    // The added constant matters for zero fields: with a zero seed and a zero value the sum would
    // be 0, which Mix leaves at 0. The result depends on the order in which the values are fed in.
    seed = Mix(seed + value + 0x9E3779B9ull);
}

// One element size's programs: micro and macro, each from storage buffers
// and from texel views.
struct Programs {
    // The spans refer to the arrays in the included shader headers and own nothing.
    // ZARN_TILING_PROGRAMS fills them by position, so their order here has to match its
    // initialiser.
    std::span<const u32> micro, macro, micro_texel, macro_texel;
};

// The argument is pasted into the names: 8_I64 yields TILING_MICRO_8_I64_COMP and
// TILING_MICRO_8_I64_TEXEL_COMP. A size can be used here once all four of its headers are
// included.
#define ZARN_TILING_PROGRAMS(size)                                                                 \
    Programs {                                                                                     \
        HostShaders::TILING_MICRO_##size##_COMP, HostShaders::TILING_MACRO_##size##_COMP,          \
            HostShaders::TILING_MICRO_##size##_TEXEL_COMP,                                         \
            HostShaders::TILING_MACRO_##size##_TEXEL_COMP                                          \
    }

// The program for an element size; `int64` picks the one that moves 8-byte
// pieces as 64-bit scalars, for the sizes that have one.
std::span<const u32> TilingProgram(u32 bits, bool macro, bool int64, bool texel) {
    Programs programs;
    // There is no 64-bit variant for 96, so that width takes the plain program from the switch
    // below even when int64 is set. The choice for 8 bits has to stay in step with
    // TilesPerInvocation, which counts sixteen tiles per invocation under the same condition.
    if (int64 && bits == 8) {
        programs = ZARN_TILING_PROGRAMS(8_I64);
    } else if (int64 && bits == 16) {
        programs = ZARN_TILING_PROGRAMS(16_I64);
    } else if (int64 && bits == 32) {
        programs = ZARN_TILING_PROGRAMS(32_I64);
    } else if (int64 && bits == 64) {
        programs = ZARN_TILING_PROGRAMS(64_I64);
    } else if (int64 && bits == 128) {
        programs = ZARN_TILING_PROGRAMS(128_I64);
    } else {
        switch (bits) {
        case 8:
            programs = ZARN_TILING_PROGRAMS(8);
            break;
        case 16:
            programs = ZARN_TILING_PROGRAMS(16);
            break;
        case 32:
            programs = ZARN_TILING_PROGRAMS(32);
            break;
        case 64:
            programs = ZARN_TILING_PROGRAMS(64);
            break;
        case 96:
            programs = ZARN_TILING_PROGRAMS(96);
            break;
        case 128:
            programs = ZARN_TILING_PROGRAMS(128);
            break;
        // The cases are the widths HasTilingProgram accepts, so a caller can test a width before
        // it gets here.
        default:
            UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits);
        }
    }
    if (texel) {
        return macro ? programs.macro_texel : programs.micro_texel;
    }
    return macro ? programs.macro : programs.micro;
}

#undef ZARN_TILING_PROGRAMS

// The largest intermediate kept: larger sources are read in place.
constexpr u64 MaxIntermediateBytes = 256ull << 20;

// Bytes of one texel of a format in ViewFormats. The default covers R32G32B32A32Uint; a format
// outside that list would be counted as 16 bytes as well.
u32 FormatBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR8Uint:
        return 1;
    case vk::Format::eR16Uint:
        return 2;
    case vk::Format::eR32Uint:
        return 4;
    case vk::Format::eR32G32Uint:
        return 8;
    default:
        return 16;
    }
}

// The index in this list is also the index into Intermediate's views and view_bytes. A format
// returned by SourceViewFormats has to appear here, or Intermediate::View finds nothing for it.
constexpr std::array<vk::Format, 5> ViewFormats{vk::Format::eR8Uint, vk::Format::eR16Uint,
                                                vk::Format::eR32Uint, vk::Format::eR32G32Uint,
                                                vk::Format::eR32G32B32A32Uint};

// The programs run one invocation per micro tile and plane (slice and
// sample) of each mip, in mip order, then planes, tile rows and columns; a
// mip whose extents are not multiples of the tile ends in partial tiles.
struct MipTiles {
    u64 columns = 0;
    u64 rows = 0;
    // Elements in one slice of one sample, pitch * height without rounding up to whole tiles.
    // TileOfElement divides by it.
    u64 plane_elements = 0;
    // Tiles over all planes; 0 for a mip without extent.
    u64 count = 0;
};

MipTiles CountTiles(const MipInfo& mip, u32 element_bytes) {
    MipTiles tiles;
    // A zero pitch or height gives zero tiles and keeps the division by plane_elements below from
    // dividing by zero.
    if (mip.pitch == 0 || mip.height == 0) {
        return tiles;
    }
    const u64 elements = mip.size / element_bytes;
    tiles.columns = (mip.pitch + 7u) / 8u;
    tiles.rows = (mip.height + 7u) / 8u;
    tiles.plane_elements = u64{mip.pitch} * mip.height;
    // Planes come from the byte size, since MipInfo holds no slice or sample count. Example: pitch
    // 20, height 12, 4-byte elements and 1920 bytes give 480 elements over 240 per plane, so 2
    // planes; with 3 columns and 2 rows of tiles that makes 12 tiles.
    const u64 planes = (elements + tiles.plane_elements - 1) / tiles.plane_elements;
    tiles.count = planes * tiles.columns * tiles.rows;
    return tiles;
}

// The invocation of the tile that holds linear element `element` of a lone
// mip.
u64 TileOfElement(const MipInfo& mip, const MipTiles& tiles, u64 element) {
    const u64 plane = element / tiles.plane_elements;
    const u64 row = element % tiles.plane_elements / mip.pitch;
    // The column within the row is dropped, so the result is the first tile of the tile row that
    // holds the element; adding tiles.columns gives the end of that row. Example: pitch 16 and
    // height 16 make 2 columns and 2 rows; element 400 is in plane 1, row 9, so the result is (1 *
    // 2 + 1) * 2 = 6.
    return (plane * tiles.rows + row / 8) * tiles.columns;
}

} // namespace

// The device-local linear buffer that write-backs are tiled from, bundled with one texel view per
// entry of ViewFormats. It is kept between calls, so buffer and views are not made anew for each
// surface.
struct TileManager::Intermediate {
    Intermediate(const Vulkan::Instance& instance_, UniqueBuffer&& buffer_, u64 size_)
        : device{instance_.GetDevice()}, buffer{std::move(buffer_)},
          tracked{instance_,       0,    size_, MemoryType::DeviceLocal, buffer.Handle(), 0, {},
                  "tiling source", false},
          size{size_} {}
    // The body runs before the members are destroyed, so the views go before the buffer they look
    // into.
    ~Intermediate() {
        for (const vk::BufferView view : views) {
            if (view) {
                device.destroyBufferView(view);
            }
        }
    }

    // The views are raw handles freed by the destructor; a copy would free them twice.
    Intermediate(const Intermediate&) = delete;
    Intermediate& operator=(const Intermediate&) = delete;

    // The view of a format in ViewFormats.
    vk::BufferView View(vk::Format format) const {
        for (std::size_t i = 0; i < ViewFormats.size(); ++i) {
            if (ViewFormats[i] == format) {
                return views[i];
            }
        }
        // An empty handle for a format outside ViewFormats. As the first source view it would make
        // RecordTilingDispatch take the layout without texel bindings.
        return {};
    }

    vk::Device device;
    // Has to be declared before tracked, whose initialiser reads the handle from this member after
    // the constructor argument has been moved from.
    UniqueBuffer buffer;
    // The runtime's barriers and copies know the buffer by this object.
    Buffer tracked;
    u64 size;
    // Empty until TexelIntermediate stores the views one by one. The destructor skips empty
    // entries, so an object dropped halfway through frees just the views it was given.
    std::array<vk::BufferView, ViewFormats.size()> views{};
    // The bytes each view reaches.
    std::array<u64, ViewFormats.size()> view_bytes{};
};

// Builds the parameter block for mips 0 to num_mips - 1 with extents counted in elements. num_mips
// may be at most 16, the length of the block's mip array.
TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips) {
    TilingInfo params{};
    params.bank_swizzle = info.bank_swizzle;
    params.micro_tiled_mips = info.macro_fallback_mips;
    params.num_mips = num_mips;
    for (u32 i = 0; i < num_mips; ++i) {
        MipInfo mip = info.mips_layout[i];
        // For block-compressed formats an element is a 4x4 block, while the layout counts texels.
        // Extents round up and stay at least 1: a pitch of 130 becomes 33, a height of 1 stays 1.
        // Size and offset are in bytes and need no change.
        if (info.props.is_block) {
            mip.pitch = static_cast<u16>(std::max(1, (mip.pitch + 3) / 4));
            mip.height = static_cast<u16>(std::max(1, (mip.height + 3) / 4));
        }
        params.mips[i] = mip;
    }
    return params;
}

// Mixes in the five fields GetTilingPipeline puts into the key. A field added to the key for
// equality should be added here too, or keys that differ in it alone share a hash.
std::size_t TileManager::TilingKey::Hash::operator()(const TilingKey& key) const {
    u64 seed = 0;
    HashCombine(seed, key.tile_mode);
    HashCombine(seed, key.bits_per_texel);
    HashCombine(seed, key.num_samples);
    HashCombine(seed, key.is_tiler ? 1 : 0);
    HashCombine(seed, key.texel_source ? 1 : 0);
    return static_cast<std::size_t>(seed);
}

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, stream_buffer{stream_buffer_},
      storage_range{instance_.GetProperties().limits.maxStorageBufferRange},
      texel_elements{instance_.GetProperties().limits.maxTexelBufferElements},
      max_groups{std::max(1u, instance_.GetProperties().limits.maxComputeWorkGroupCount[0])},
      int64{instance_.GetFeatures().shaderInt64 == VK_TRUE} {
    const vk::Device device = instance.GetDevice();
    // Binding 0 is the tiled side, 1 the linear side and 2 the parameter block, in both
    // directions. The writes in RecordTilingDispatch use the same numbers and types, so the two
    // places change together.
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // Push descriptors let each dispatch write its bindings into the command buffer, so there are
    // no descriptor pools or sets to manage here.
    auto [layout_result, layout] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(layout_result));
    descriptor_set_layout = std::move(layout);
    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    auto [pipeline_result, pipeline] =
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout});
    ASSERT_MSG(pipeline_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               Vulkan::ResultName(pipeline_result));
    pipeline_layout = std::move(pipeline);

    // The texel-source programs: the same bindings, and the source's views
    // of units, of pairs and of words.
    const std::array<vk::DescriptorSetLayoutBinding, 6> texel_bindings{{
        bindings[0],
        bindings[1],
        bindings[2],
        {3, vk::DescriptorType::eUniformTexelBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {4, vk::DescriptorType::eUniformTexelBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {5, vk::DescriptorType::eUniformTexelBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    texel_set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, texel_bindings}));
    const vk::DescriptorSetLayout texel_layout = *texel_set_layout;
    texel_pipeline_layout = Vulkan::Check(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, texel_layout}));
}

// Nothing here waits for the GPU or defers the release, so the dispatches recorded with these
// objects have to be finished by now. The destructor also has to stay in this file, where
// Intermediate is a complete type.
TileManager::~TileManager() {
    tiling_pipelines.clear();
    intermediate.reset();
    texel_pipeline_layout.reset();
    texel_set_layout.reset();
    pipeline_layout.reset();
    descriptor_set_layout.reset();
}

// The formats a texel program reads its source through, in binding order 3, 4, 5. The narrowest
// comes first in each row, and equal formats sit next to each other; Convert relies on the latter
// to share one view between neighbours.
std::array<vk::Format, 3> TileManager::SourceViewFormats(u32 bits_per_texel) {
    switch (bits_per_texel) {
    case 8:
        return {vk::Format::eR8Uint, vk::Format::eR16Uint, vk::Format::eR32G32Uint};
    case 16:
        return {vk::Format::eR16Uint, vk::Format::eR32Uint, vk::Format::eR32G32Uint};
    case 32:
        return {vk::Format::eR32Uint, vk::Format::eR32G32Uint, vk::Format::eR32G32Uint};
    case 64:
        return {vk::Format::eR32G32Uint, vk::Format::eR32G32Uint, vk::Format::eR32G32Uint};
    case 96:
        // Twelve-byte elements move a dword at a time.
        return {vk::Format::eR32Uint, vk::Format::eR32Uint, vk::Format::eR32Uint};
    default:
        return {vk::Format::eR32G32B32A32Uint, vk::Format::eR32G32B32A32Uint,
                vk::Format::eR32G32B32A32Uint};
    }
}

// True when the device's texel element limit lets each view of this element size cover the given
// bytes. The narrowest format decides: with a limit of 134217728 elements, 8-bit sources reach 128
// MiB and 32-bit ones 512 MiB.
bool TileManager::ViewsReach(u64 bytes, u32 bits_per_texel) const {
    for (const vk::Format format : SourceViewFormats(bits_per_texel)) {
        if (bytes > texel_elements * FormatBytes(format)) {
            return false;
        }
    }
    return true;
}

// Makes a view and returns it with the bytes it covers, which can be fewer than asked for. The
// caller owns the handle; an empty pair means the range held no whole texel or creation failed.
std::pair<vk::BufferView, u64> TileManager::MakeView(vk::Buffer buffer, vk::Format format,
                                                     u64 offset, u64 bytes) const {
    const u64 texel = FormatBytes(format);
    // Clamps to the device limit, then rounds down to whole texels: 1003 bytes of 8-byte texels
    // give a range of 1000.
    const u64 range = std::min(bytes, texel_elements * texel) / texel * texel;
    if (range == 0) {
        return {};
    }
    auto [result, view] = instance.GetDevice().createBufferView(
        vk::BufferViewCreateInfo{{}, buffer, format, offset, range});
    if (result != vk::Result::eSuccess) {
        return {};
    }
    return {view, range};
}

// The alignment for an offset used for both a storage binding and texel views. The trailing 1
// keeps it from being zero, since callers take remainders by it.
u64 TileManager::SourceAlignment() const {
    const auto& limits = instance.GetProperties().limits;
    // Both are powers of two: the larger is a multiple of the other.
    return std::max<u64>(
        {limits.minStorageBufferOffsetAlignment, limits.minTexelBufferOffsetAlignment, 1});
}

// Returns the shared intermediate, grown if needed, or null when the source should take another
// path. The pointer stays owned by the manager and is good until a later call replaces the buffer;
// TileImage falls back to staging on null.
TileManager::Intermediate* TileManager::TexelIntermediate(u64 bytes, u32 bits_per_texel) {
    const auto& limits = instance.GetProperties().limits;
    const u64 alignment = std::max<u64>(limits.minStorageBufferOffsetAlignment, 1);
    if (!texel_source || bytes == 0 || bytes + alignment > storage_range ||
        bytes > MaxIntermediateBytes) {
        return nullptr;
    }
    if (!ViewsReach(bytes, bits_per_texel)) {
        return nullptr;
    }
    // The buffer grows and is not shrunk: a request for 5 MiB makes one of 8 MiB, and one for 100
    // KiB makes 1 MiB. Smaller requests afterwards reuse it as it is.
    if (!intermediate || intermediate->size < bytes) {
        // At least 1 MiB, on a whole number of the widest texels.
        const u64 size = std::max<u64>(std::bit_ceil(bytes), 1ull << 20);
        const vk::Device device = instance.GetDevice();
        UniqueBuffer buffer{device, instance.GetAllocator()};
        const vk::BufferCreateInfo buffer_ci{
            {},
            size,
            vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eUniformTexelBuffer |
                vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst,
            vk::SharingMode::eExclusive};
        // On failure here or in the view loop below, the existing intermediate is left in place,
        // because it is replaced after everything new has been made.
        if (buffer.TryCreate(buffer_ci, MemoryType::DeviceLocal) != vk::Result::eSuccess) {
            return nullptr;
        }
        auto made = std::make_unique<Intermediate>(instance, std::move(buffer), size);
        // All the formats are made at once, not just those of the current element size, so a later
        // surface with other elements can use the same buffer.
        for (std::size_t i = 0; i < ViewFormats.size(); ++i) {
            const auto [view, range] = MakeView(made->buffer.Handle(), ViewFormats[i], 0, size);
            if (!view) {
                return nullptr;
            }
            made->views[i] = view;
            made->view_bytes[i] = range;
        }
        // Work recorded so far may still read the one replaced.
        if (intermediate) {
            // The closure does nothing but own the old object; its views and buffer are freed when
            // the scheduler drops the operation.
            scheduler.DeferOperation([old = std::move(intermediate)] {});
        }
        intermediate = std::move(made);
    }
    const std::array<vk::Format, 3> formats = SourceViewFormats(bits_per_texel);
    for (std::size_t i = 0; i < ViewFormats.size(); ++i) {
        // A view may reach less than the buffer. With a limit of 65536 elements, the R8 view
        // covers 64 KiB of a 1 MiB buffer. Only the formats this element size reads have to cover
        // the source.
        if (std::find(formats.begin(), formats.end(), ViewFormats[i]) != formats.end() &&
            intermediate->view_bytes[i] < bytes) {
            return nullptr;
        }
    }
    return intermediate.get();
}

// Returns the cached pipeline for the surface's mode, width, sample count, direction and source
// kind, building it on first use. The returned handle remains owned by the cache.
vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool tiler, bool texel) {
    const TilingKey key{static_cast<u32>(info.tile_mode), info.num_bits, info.num_samples, tiler,
                        texel};
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end()) {
        return *it->second;
    }
    ASSERT_MSG(AmdGpu::IsValidTileMode(key.tile_mode), "Unknown tile mode = {}", key.tile_mode);
    ASSERT_MSG(static_cast<u32>(info.array_mode) <= 15, "Unknown array mode = {}",
               static_cast<u32>(info.array_mode));
    // The program is picked by info.array_mode, while the constants below take their array mode
    // from the tile mode. The two have to agree, as the macro programs need all twelve constants.
    const std::span<const u32> program =
        TilingProgram(info.num_bits, u32(info.array_mode) >= 4, int64, texel);
    const TilingParams params =
        MakeTilingParams(info.tile_mode, info.num_bits, info.num_samples, tiler);
    // Programs for layouts that are not macro-tiled take the first four constants, so the map and
    // the data size are cut to match. The data is read during pipeline creation, so the local
    // params need not live longer.
    const u32 constants = params.IsMacro() ? 12 : 4;
    const vk::SpecializationInfo specialization{constants, spec_entries.data(),
                                                constants * sizeof(u32), &params};

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(program, device);
    const std::string name =
        fmt::format("{}_{} {}{}", AmdGpu::NameOf(info.tile_mode), info.num_bits,
                    texel ? "texel " : "", tiler ? "tiler" : "detiler");
    LOG_INFO(Render_Vulkan, "Creating tiling pipeline {}", name);
    Vulkan::SetObjectName(device, module, "{}", name);
    // Large surfaces take more work groups than one dispatch may have: the
    // dispatch is split with base offsets.
    const vk::ComputePipelineCreateInfo pipeline_ci{
        vk::PipelineCreateFlagBits::eDispatchBase,
        vk::PipelineShaderStageCreateInfo{
            {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization},
        texel ? *texel_pipeline_layout : *pipeline_layout};
    auto [result, pipeline] = device.createComputePipelineUnique({}, pipeline_ci);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, *pipeline, "{}", name);
    // Vulkan lets a shader module go once the pipelines made from it exist.
    device.destroyShaderModule(module);
    // Read before the move below, which empties pipeline.
    const vk::Pipeline handle = *pipeline;
    tiling_pipelines.emplace(key, std::move(pipeline));
    return handle;
}

// Records one run of a program over the given ranges. The source views, when present, look into
// whichever side is read: the tiled one when detiling, the linear one when tiling.
void TileManager::RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                                       const vk::DescriptorBufferInfo& linear,
                                       const vk::DescriptorBufferInfo& params, u32 groups,
                                       u32 first_group, const SourceViews& source_views) {
    // The first view alone decides the layout and the number of bindings. It has to match the
    // texel argument the pipeline was made with, since both must use the same pipeline layout.
    const bool texel = static_cast<bool>(source_views[0]);
    scheduler.Record([pipeline, layout = texel ? *texel_pipeline_layout : *pipeline_layout, tiled,
                      linear, params, groups, first_group, max_groups = max_groups, source_views,
                      texel](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        // The writes point into the closure's captures, which live until the push below. The last
        // three are filled in either way but pushed only for texel programs.
        const std::array<vk::WriteDescriptorSet, 6> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &tiled},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &linear},
            {{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr, &params},
            {{},
             3,
             0,
             1,
             vk::DescriptorType::eUniformTexelBuffer,
             nullptr,
             nullptr,
             &source_views[0]},
            {{},
             4,
             0,
             1,
             vk::DescriptorType::eUniformTexelBuffer,
             nullptr,
             nullptr,
             &source_views[1]},
            {{},
             5,
             0,
             1,
             vk::DescriptorType::eUniformTexelBuffer,
             nullptr,
             nullptr,
             &source_views[2]},
        }};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, texel ? 6u : 3u,
                                    writes.data());
        for (u32 base = 0; base < groups; base += max_groups) {
            cmdbuf.dispatchBase(first_group + base, 0, 0, std::min(max_groups, groups - base), 1,
                                1);
        }
    });
}

// Both dispatch paths divide tile counts by this. For 4096 tiles of one-byte elements it means 4
// groups of 64 invocations with the 64-bit program and 64 groups without.
u32 TileManager::TilesPerInvocation(u32 element_bytes) const {
    // As the programs define it: the one-byte program that moves whole tiles
    // in words takes sixteen.
    return int64 && element_bytes == 1 ? 16 : 1;
}

// Runs all mips of the block in one dispatch; both ranges have to fit a storage binding, including
// the bytes added for alignment. The linear offset is bound as given, so it must already be
// aligned, while the tiled offset may be arbitrary.
void TileManager::Dispatch(vk::Pipeline pipeline, const TilingInfo& params, u32 element_bytes,
                           vk::Buffer tiled, u64 tiled_offset, vk::Buffer linear, u64 linear_offset,
                           u64 bytes, const SourceViews& source_views) {
    const auto& limits = instance.GetProperties().limits;
    // Storage bindings (and texel views with them) start on the device's
    // alignment; the bytes before a given offset are skipped inside the
    // program through the mip offsets.
    const u64 alignment = source_views[0]
                              ? SourceAlignment()
                              : std::max<u64>(limits.minStorageBufferOffsetAlignment, 1);
    TilingInfo block = params;
    // Example: offset 0x1234 with alignment 0x100 gives a skew of 0x34. The binding starts at
    // 0x1200, each mip offset grows by 0x34 and the bound size grows by 0x34, so the programs land
    // on the same bytes.
    const u64 tiled_skew = tiled_offset % alignment;
    for (u32 i = 0; i < block.num_mips; ++i) {
        block.mips[i].offset += static_cast<u32>(tiled_skew);
    }
    const u64 params_offset =
        stream_buffer.Copy(&block, sizeof(block), limits.minUniformBufferOffsetAlignment);
    u64 invocations = 0;
    for (u32 i = 0; i < block.num_mips; ++i) {
        invocations += CountTiles(block.mips[i], element_bytes).count;
    }
    // Rounds up so that a last, partly filled group still runs: 1000 tiles take 16 groups at one
    // tile per invocation, but 1 group at sixteen.
    const u64 per_group = u64{GroupSize} * TilesPerInvocation(element_bytes);
    const u32 groups = static_cast<u32>((invocations + per_group - 1) / per_group);
    RecordTilingDispatch(pipeline, {tiled, tiled_offset - tiled_skew, bytes + tiled_skew},
                         {linear, linear_offset, bytes},
                         {stream_buffer.Handle(), params_offset, sizeof(block)}, groups, 0,
                         source_views);
}

// Converts a lone mip larger than a storage range. An element's linear and tiled places can fall
// into unrelated windows, so each linear window is run against each tiled window: a 300 MiB mip
// with a 128 MiB range has three of each and takes nine dispatches.
void TileManager::DispatchWindows(vk::Pipeline pipeline, const TilingInfo& params,
                                  u32 element_bytes, vk::Buffer tiled, u64 tiled_offset,
                                  vk::Buffer linear, u64 linear_offset, u64 bytes) {
    const auto& limits = instance.GetProperties().limits;
    const u64 alignment = std::max<u64>(limits.minStorageBufferOffsetAlignment, 1);
    // Linear windows start on the storage alignment; tiled windows start
    // wherever the last ended, each bound from the alignment below it. A
    // window's dispatch runs the tiles that hold its linear elements; the
    // programs skip those outside both bindings.
    const u64 granule = std::lcm<u64>(element_bytes, alignment);
    // Windows are multiples of both the element size and the alignment, so no element is cut and
    // each start can be bound. For 12-byte elements, alignment 16 and a 128 MiB range, the granule
    // is 48 and a window is 134217696 bytes, or 11184808 elements.
    const u64 linear_window = (storage_range - alignment) / granule * granule;
    // One alignment is held back so that a window still fits the range after its start is moved
    // down by the skew.
    const u64 tiled_window = (storage_range - alignment) / alignment * alignment;
    ASSERT_MSG(linear_window > 0 && tiled_window > 0, "Storage range {} too small to tile",
               storage_range);
    const u64 elements = bytes / element_bytes;
    const u64 window_elements = linear_window / element_bytes;
    const MipTiles tiles = CountTiles(params.mips[0], element_bytes);
    // Has to come before the loop: TileOfElement divides by the plane size and pitch, which are
    // zero for a mip without extent.
    if (tiles.count == 0) {
        return;
    }
    for (u64 first = 0; first < elements; first += window_elements) {
        const u64 count = std::min(window_elements, elements - first);
        const u64 first_tile = TileOfElement(params.mips[0], tiles, first);
        const u64 end_tile =
            TileOfElement(params.mips[0], tiles, first + count - 1) + tiles.columns;
        const u64 per_group = u64{GroupSize} * TilesPerInvocation(element_bytes);
        // Rounds down to a whole group, and the end rounds up, so a few neighbouring tiles may run
        // as well. With 1024 tiles per group, tiles 1500 to 3100 start at group 1 and take 3
        // groups.
        const u64 first_group = first_tile / per_group;
        const u32 groups = static_cast<u32>((end_tile + per_group - 1) / per_group - first_group);
        for (u64 begin = 0; begin < bytes; begin += tiled_window) {
            const u64 size = std::min(tiled_window, bytes - begin);
            const u64 start = tiled_offset + begin;
            const u64 skew = start % alignment;
            TilingInfo block = params;
            block.mips[0].offset += static_cast<u32>(skew);
            // Tells the program which element the linear binding starts at; without it, each
            // window would be handled as if it began at element 0. tiled_base does the same in
            // bytes for the tiled binding.
            block.linear_base = static_cast<u32>(first);
            block.tiled_base = static_cast<u32>(begin);
            const u64 params_offset =
                stream_buffer.Copy(&block, sizeof(block), limits.minUniformBufferOffsetAlignment);
            RecordTilingDispatch(
                pipeline, {tiled, start - skew, size + skew},
                {linear, linear_offset + first * element_bytes, count * element_bytes},
                {stream_buffer.Handle(), params_offset, sizeof(block)}, groups,
                static_cast<u32>(first_group));
        }
    }
}

// Tries the quickest applicable source first: the intermediate's views, then views made on the
// tiled buffer, then plain storage buffers, split by mip if needed. tiled_view_bytes is how much
// of the tiled buffer may be seen through texel views, 0 for none. num_mips has to be at least 1.
void TileManager::Convert(const ImageInfo& info, bool tiler, u32 num_mips, vk::Buffer tiled,
                          u64 tiled_offset, vk::Buffer linear, u64 linear_offset,
                          const Intermediate* source, u64 tiled_view_bytes) {
    const u32 element_bytes = info.num_bits / 8;
    const u64 limit = storage_range;
    const u64 alignment =
        std::max<u64>(instance.GetProperties().limits.minStorageBufferOffsetAlignment, 1);
    const TilingInfo params = MakeTilingInfo(info, num_mips);
    const MipInfo& last = info.mips_layout[num_mips - 1];
    // The end of the last mip is taken as the size of the whole range, which relies on the mips
    // being laid out in ascending order.
    const u64 bytes = u64{last.offset} + last.size;
    const std::array<vk::Format, 3> formats = SourceViewFormats(info.num_bits);
    if (source) {
        // The intermediate was taken for a source that fits one range.
        Dispatch(GetTilingPipeline(info, tiler, true), params, element_bytes, tiled, tiled_offset,
                 linear, linear_offset, bytes,
                 {source->View(formats[0]), source->View(formats[1]), source->View(formats[2])});
        return;
    }
    // The views start where the storage binding of the tiled side does.
    const u64 view_skew = tiled_offset % SourceAlignment();
    // Limited to detiling because the views are made on the tiled buffer, which is the source in
    // that direction alone. The size tests leave room for the bytes between the aligned start and
    // tiled_offset.
    if (!tiler && texel_source && bytes <= tiled_view_bytes && bytes + SourceAlignment() <= limit &&
        ViewsReach(bytes + view_skew, info.num_bits)) {
        SourceViews views{};
        bool made = true;
        for (std::size_t i = 0; i < formats.size() && made; ++i) {
            // Larger elements read their pairs or words through one view.
            if (i > 0 && formats[i] == formats[i - 1]) {
                views[i] = views[i - 1];
            } else {
                views[i] =
                    MakeView(tiled, formats[i], tiled_offset - view_skew, bytes + view_skew).first;
            }
            made = static_cast<bool>(views[i]);
        }
        // The views go once the work recorded so far is done.
        const auto destroy = [device = instance.GetDevice(), views] {
            // A view shared by neighbouring slots is destroyed once, at its first slot; empty
            // slots after a failed creation are skipped.
            for (std::size_t i = 0; i < views.size(); ++i) {
                if (views[i] && (i == 0 || views[i] != views[i - 1])) {
                    device.destroyBufferView(views[i]);
                }
            }
        };
        if (made) {
            Dispatch(GetTilingPipeline(info, tiler, true), params, element_bytes, tiled,
                     tiled_offset, linear, linear_offset, bytes, views);
            scheduler.DeferOperation(destroy);
            return;
        }
        // Some view could not be made and nothing recorded uses the others, so they are destroyed
        // at once. Control then goes on to the storage buffer programs.
        destroy();
    }
    const vk::Pipeline pipeline = GetTilingPipeline(info, tiler);
    if (bytes + alignment <= limit) {
        Dispatch(pipeline, params, element_bytes, tiled, tiled_offset, linear, linear_offset,
                 bytes);
        return;
    }
    // One storage range cannot hold the surface: one dispatch per mip, each
    // described as a lone mip 0, in windows where the mip alone exceeds it.
    for (u32 i = 0; i < num_mips; ++i) {
        // Taken from params rather than from info, so block-compressed extents are already counted
        // in blocks.
        const MipInfo& mip = params.mips[i];
        TilingInfo single{};
        single.bank_swizzle = params.bank_swizzle;
        // Moves the mip's own fallback bit down to bit 0, as the program sees it as mip 0: with a
        // mask of 0b1100, mip 2 gets 1 and mip 1 gets 0.
        single.micro_tiled_mips = (params.micro_tiled_mips >> i) & 1;
        single.num_mips = 1;
        single.mips[0] = mip;
        // The mip's offset goes into the bindings instead, on both sides; leaving it here would
        // count it twice on the tiled side.
        single.mips[0].offset = 0;
        if (u64{mip.size} + alignment > limit) {
            DispatchWindows(pipeline, single, element_bytes, tiled, tiled_offset + mip.offset,
                            linear, linear_offset + mip.offset, mip.size);
            continue;
        }
        Dispatch(pipeline, single, element_bytes, tiled, tiled_offset + mip.offset, linear,
                 linear_offset + mip.offset, mip.size);
    }
}

// Returns the buffer and offset an upload should read linear data from. Surfaces that need no
// conversion get the input back unchanged. A null buffer means there is nothing to upload from, so
// callers have to check for it.
std::pair<vk::Buffer, u64> TileManager::DetileImage(const Buffer& input, u64 input_offset,
                                                    const ImageInfo& info) {
    // The buffer may end before the image does (an arena clipped at a seam
    // it cannot merge over): neither the programs nor an upload may read
    // past it.
    if (input_offset > input.SizeBytes() || info.guest_size > input.SizeBytes() - input_offset) {
        LOG_ERROR(Render_Vulkan,
                  "Surface at {:#x} ({:#x} bytes) reaches past its source buffer ({:#x} bytes "
                  "from {:#x}); not uploaded",
                  info.guest_address, info.guest_size, input.SizeBytes(), input_offset);
        return {vk::Buffer{}, 0};
    }
    if (!info.props.is_tiled || info.IsInert() || info.guest_size == 0) {
        return {input.Handle(), input_offset};
    }
    const Vulkan::StagingBufferRef staging =
        runtime.StagingPool().TryRequest(info.guest_size, MemoryType::DeviceLocal, 256, true);
    if (!staging.buffer) {
        LOG_ERROR(Render_Vulkan, "No staging memory to detile the surface at {:#x} ({:#x} bytes)",
                  info.guest_address, info.guest_size);
        return {vk::Buffer{}, 0};
    }
    // Compute dispatches are not allowed inside a render pass, so rendering ends before anything
    // is recorded.
    scheduler.EndRendering();
    // Pending barriers have to be recorded ahead of the dispatch, so that earlier writes to the
    // source are visible to the program.
    runtime.FlushBarriers();
    // The source is read in place, through texel views where it takes them:
    // copying it into the intermediate first cost what the texel reads saved.
    const u32 levels = std::clamp<u32>(info.resources.levels, 1, 16);
    // The level count was clamped to 1 to 16: Convert indexes the last mip by levels - 1, and the
    // parameter block holds 16 mips. A zero for the view bytes turns texel reads off when the
    // buffer cannot take views.
    Convert(info, false, levels, input.Handle(), input_offset, staging.buffer->Handle(),
            staging.offset, nullptr,
            input.TakesTexelViews() ? input.SizeBytes() - input_offset : 0);
    // The upload that reads the staging range waits for the programs.
    runtime.AccessBuffer(reinterpret_cast<const Buffer*>(staging.buffer), staging.offset,
                         info.guest_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer->Handle(), staging.offset};
}

// Writes an image back in the guest's layout. regions[i] has to describe mip i, with buffer
// offsets counted from the surface start; the offsets are changed in place, so the caller's
// regions are not reusable as they were. Failures are logged and leave the output untouched.
void TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy> regions,
                            const Buffer& output, u64 output_offset) {
    const ImageInfo& info = image.info;
    if (!info.props.is_tiled || info.IsInert() || info.guest_size == 0) {
        // A surface without tiling is copied straight into the output, so the regions are moved to
        // where it starts there.
        for (vk::BufferImageCopy& region : regions) {
            region.bufferOffset += output_offset;
        }
        runtime.DownloadImage(&image, &output, regions);
        return;
    }
    // Fewer regions than levels write back just the leading mips; the size below then covers those
    // alone.
    const u32 num_mips = std::min<u32>(static_cast<u32>(regions.size()), info.resources.levels);
    if (num_mips == 0) {
        return;
    }
    if (info.num_samples > 1) {
        // Buffer copies take single-sampled images only.
        LOG_ERROR(Render_Vulkan, "Multisampled surface at {:#x} cannot be written back",
                  info.guest_address);
        return;
    }
    const MipInfo& last = info.mips_layout[num_mips - 1];
    const u64 bytes = u64{last.offset} + last.size;
    if (output_offset + bytes > output.SizeBytes()) {
        LOG_ERROR(Render_Vulkan, "Tiled surface at {:#x} ({:#x} bytes) does not fit its buffer",
                  info.guest_address, bytes);
        return;
    }
    // The image goes into the intermediate where the source fits it, else
    // into staging.
    Intermediate* source = TexelIntermediate(bytes, info.num_bits);
    // Stays empty when the intermediate is used. The two linear targets differ in their start: the
    // intermediate is filled from 0, staging from the offset the pool returned.
    Vulkan::StagingBufferRef staging{};
    if (!source) {
        staging = runtime.StagingPool().TryRequest(bytes, MemoryType::DeviceLocal, 256, true);
        if (!staging.buffer) {
            LOG_ERROR(Render_Vulkan, "No staging memory to tile the surface at {:#x} ({:#x} bytes)",
                      info.guest_address, bytes);
            return;
        }
    }
    const Buffer* const linear_key =
        source ? &source->tracked : reinterpret_cast<const Buffer*>(staging.buffer);
    const vk::Buffer linear = source ? source->tracked.Handle() : staging.buffer->Handle();
    const u64 linear_offset = source ? 0 : staging.offset;

    // The copy into staging goes straight to its buffer: the staging pool's
    // buffers are not buffer objects the runtime's downloads take.
    runtime.SetBackingSamples(&image, info.num_samples, true);
    // Neither the copy nor the dispatch that follows may be recorded inside a render pass.
    scheduler.EndRendering();
    bool flush =
        runtime.Transit(&image, vk::ImageLayout::eTransferSrcOptimal,
                        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
    // The intermediate is shared by successive calls, so an earlier dispatch may still be reading
    // the bytes this copy overwrites. The check runs whatever Transit returned, and one flush
    // serves both the image and the buffer.
    flush |= runtime.IsBufferAccessed(linear_key, linear_offset, bytes, true);
    if (flush) {
        runtime.FlushBarriers();
    }
    for (vk::BufferImageCopy& region : regions) {
        region.bufferOffset += linear_offset;
    }
    // The closure takes this list by move, so the recorded copy does not depend on the caller's
    // span staying alive.
    Common::SmallVector<vk::BufferImageCopy, 16> copies;
    for (u32 i = 0; i < num_mips; ++i) {
        copies.push_back(regions[i]);
    }
    scheduler.Record([src = image.GetImage(), dst = linear,
                      copies = std::move(copies)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(src, vk::ImageLayout::eTransferSrcOptimal, dst,
                                 static_cast<u32>(copies.size()), copies.data());
    });
    // The transfer write is noted and flushed before Convert records its dispatch. Without that
    // barrier the program could read the linear buffer before the copy has filled it.
    runtime.AccessBuffer(linear_key, linear_offset, bytes, vk::PipelineStageFlagBits2::eCopy,
                         vk::AccessFlagBits2::eTransferWrite);
    runtime.FlushBarriers();
    Convert(info, true, num_mips, output.Handle(), output_offset, linear, linear_offset, source);
    // The intermediate is written again by a later call, so the shader's read is noted for that
    // call's access check to find.
    if (source) {
        runtime.AccessBuffer(linear_key, 0, bytes, vk::PipelineStageFlagBits2::eComputeShader,
                             vk::AccessFlagBits2::eShaderRead);
    }
    // Marks the tiled bytes as written by the program, so that later users of the output can be
    // made to wait for them. The barrier itself is left to the next flush.
    runtime.AccessBuffer(&output, output_offset, bytes, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
}

} // namespace VideoCore
