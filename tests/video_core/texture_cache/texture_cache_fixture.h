// The page manager, the buffer cache and the texture cache over guest memory
// the runtime maps, built in the draw path's order, with a small rasterizer
// whose write faults reach both caches.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <span>
#include <vector>

#include "../buffer_cache/cache_fixture.h"
#include "../vulkan/vk_test_device.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "amdgpu/tiling.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/texture_cache/tile.h"
#include "video_core/texture_cache/tile_manager.h"

namespace TextureTest {

using CacheTest::GuestMemory;

// Receives the callbacks of the page manager and passes them to the caches. It has to exist before
// the caches do, so the pointers to them start out null and each use checks them.
class CacheRasterizer final : public VideoCore::RasterizerInterface {
  public:
    bool IsGpuSideThread() const override { return false; }
    char GpuSideThreadKind() const override { return '-'; }
    bool IsMapped(u64, u64) const override { return true; }
    bool IsGpuWritten(u64 address, u64 size) const override {
        return buffers != nullptr && buffers->InGpuModifiedRanges(address, size);
    }
    const char* DescribeGpuWritten(u64, u64) const override { return "test"; }
    bool HasImageReadbackBytes(u64, u64) const override { return false; }
    bool HleInOrderEnabled() const override { return false; }
    bool HleInOrderPending(u64, u64) const override { return false; }
    bool OnWriteFault(u64 address, bool gpu_side) override {
        // Atomic because faults arrive on whichever thread made the write, such as the one
        // WriteFrom starts.
        ++write_faults;
        if (buffers != nullptr) {
            buffers->ExtendWriteFault(address);
            // The fault brings an address but no size, so eight bytes from there count as written,
            // for both caches.
            buffers->InvalidateMemory(address, 8, gpu_side, true);
        }
        if (textures != nullptr) {
            textures->InvalidateMemory(address, 8);
        }
        return true;
    }
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override {
        if (textures != nullptr) {
            // Image readbacks for the range are resolved before the buffer cache reads it, so that
            // read comes after them.
            textures->ResolveReadbacks(address, size, true, VideoCore::ReadbackSource::CpuRead);
        }
        if (buffers != nullptr) {
            buffers->ReadMemory(address, size, false, gpu_side, true);
        }
        return true;
    }
    void SrtNoteWrite(u64, u64, u8) override {}
    void NoteWalkReadGpuData() override {}
    void SrtNoteReadback(u64 address, u64 size) override {
        std::scoped_lock lock{notes_mutex};
        readback_notes.emplace_back(address, size);
    }
    std::vector<std::pair<u64, u64>> ReadbackNotes() {
        std::scoped_lock lock{notes_mutex};
        // Returns a copy made under the lock, so the caller can walk it while more notes arrive.
        return readback_notes;
    }

    // Not owned: CacheSet sets both pointers once the caches are built and clears them before they
    // are destroyed.
    VideoCore::BufferCache* buffers = nullptr;
    VideoCore::GuestTextureCache* textures = nullptr;
    std::atomic<u64> write_faults{0};
    std::mutex notes_mutex;
    std::vector<std::pair<u64, u64>> readback_notes;
};

// The three caches on a scheduler someone else owns.
struct CacheSet {
    // Members are built in the order they are declared, so the buffer cache receives a reference
    // to a texture cache that does not exist yet. It may keep that reference but must not use it
    // during its own construction.
    CacheSet(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
             Vulkan::Runtime& runtime,
             const VideoCore::TextureCacheOptions& options = VideoCore::ReadTextureCacheOptions(),
             bool finish_at_end = true, const VideoCore::BufferCacheOptions& buffer_options = {},
             AmdGpu::Liverpool* liverpool = nullptr)
        : pages{&rasterizer}, buffers{instance, scheduler, runtime,       liverpool,
                                      textures, pages,     buffer_options},
          textures{instance, scheduler, runtime, liverpool, buffers, pages, options},
          scheduler_ref{scheduler}, finish{finish_at_end} {
        // Set only now that both caches are complete, so a fault during their construction cannot
        // reach a half-built one.
        rasterizer.buffers = &buffers;
        rasterizer.textures = &textures;
        // The hook captures this, so the set must stay where it was built, and the hook must be
        // taken off the scheduler, which outlives it.
        scheduler.SetPreSubmitHook(
            [this](Vulkan::SubmitInfo& info) { buffers.SubmitPendingArenaBinds(info); });
    }
    ~CacheSet() {
        if (finish) {
            // Runs while the caches and the hook are still in place, since finishing may submit
            // pending work that needs the hook.
            scheduler_ref.Finish();
        }
        // Cleared before the members go, so a late fault finds null and not a destroyed cache.
        rasterizer.buffers = nullptr;
        rasterizer.textures = nullptr;
        scheduler_ref.SetPreSubmitHook({});
    }

    // Declared first and therefore destroyed last: the page manager holds its address. Keep the
    // order of these four members.
    CacheRasterizer rasterizer;
    VideoCore::PageManager pages;
    VideoCore::BufferCache buffers;
    VideoCore::GuestTextureCache textures;
    Vulkan::Scheduler& scheduler_ref;
    // The presenter has waited for the GPU before it destroys its rasterizer.
    bool finish;
};

// A 32-bit colour surface of one level at the address.
inline VideoCore::ImageInfo
ColorInfo(u64 address, u32 width, u32 height,
          AmdGpu::TileMode mode = AmdGpu::TileMode::DisplayLinearAligned, u16 levels = 1) {
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.props.is_tiled = mode != AmdGpu::TileMode::DisplayLinearAligned;
    info.num_bits = 32;
    info.size = {width, height, 1};
    // The pitch equals the width, so a surface with padded rows needs Pitch afterwards.
    info.pitch = width;
    info.resources = {levels, 1};
    info.guest_address = address;
    // Has to follow the fields above, as it derives the guest size and mip layout from them: 64 x
    // 64 linear gives 0x4000 bytes.
    info.UpdateSize();
    return info;
}

inline VideoCore::ImageInfo Levels(VideoCore::ImageInfo info, u16 levels) {
    info.resources.levels = levels;
    // The layout must be made anew for the new count: a second level on a linear 64 x 64 image
    // starts at 0x4000 and brings the size to 0x5000.
    info.UpdateSize();
    return info;
}

inline VideoCore::ImageInfo Format(VideoCore::ImageInfo info, vk::Format format) {
    // Neither the bit count nor the size is updated, so the new format should also have 32 bits
    // per texel.
    info.pixel_format = format;
    return info;
}

inline VideoCore::ImageInfo Pitch(VideoCore::ImageInfo info, u32 pitch) {
    info.pitch = pitch;
    info.UpdateSize();
    return info;
}

inline VideoCore::ImageInfo Depth(VideoCore::ImageInfo info, bool stencil) {
    // Stencil changes the format and the flag but not the guest size, which still covers 32 bits
    // per texel.
    info.pixel_format = stencil ? vk::Format::eD32SfloatS8Uint : vk::Format::eD32Sfloat;
    info.props.is_depth = 1;
    info.props.has_stencil = stencil;
    return info;
}

// Mip `level` of the parent as a one-level description of its own.
inline VideoCore::ImageInfo MipOfParent(const VideoCore::ImageInfo& parent, u32 level) {
    // The level must be below the parent's level count, and the parent's layout must be up to
    // date. Level 2 of a 64 x 64 parent is 16 x 16 at the parent's address plus that mip's offset.
    // The result is always linear, so the parent should be too.
    const VideoCore::MipInfo& mip = parent.mips_layout[level];
    VideoCore::ImageInfo info = ColorInfo(parent.guest_address + mip.offset,
                                          parent.size.width >> level, parent.size.height >> level);
    // The mip's pitch comes from the parent's layout and may differ from its width, so the size is
    // worked out a second time.
    info.pitch = mip.pitch;
    info.UpdateSize();
    info.pixel_format = parent.pixel_format;
    return info;
}

inline VideoCore::TextureCache::ImageDesc
Desc(const VideoCore::ImageInfo& info,
     VideoCore::TextureCache::BindingType type = VideoCore::TextureCache::BindingType::Texture) {
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = info;
    // The view takes the image's own format; set it on the result to ask for a different one.
    desc.view_info.format = info.pixel_format;
    desc.type = type;
    return desc;
}

// The linear texels laid out as the guest tiles them.
inline std::vector<u8> Tiled(const VideoCore::ImageInfo& info, std::span<const u8> linear) {
    const VideoCore::TilingParams params =
        VideoCore::MakeTilingParams(info.tile_mode, info.num_bits, 1, false);
    const VideoCore::TilingInfo block = VideoCore::MakeTilingInfo(info, 1);
    // Sized for the whole guest surface and zeroed, so bytes that no texel maps to stay 0. The
    // element count comes from the linear input: 0x4000 bytes at 32 bits are 4096 elements.
    std::vector<u8> tiled(info.guest_size);
    VideoCore::TileElements(params, block, info.num_bits, linear, tiled, 0,
                            linear.size() / (info.num_bits / 8));
    return tiled;
}

using AmdGpu::TileMode;
using BindingType = VideoCore::TextureCache::BindingType;
using VideoCore::ImageId;
using VideoCore::ImageInfo;

constexpr u64 MiB = 1024 * 1024;
constexpr u64 Page = 4096;
constexpr u64 Base = guest_range_start + (96ull << 20);

// The three caches on their own scheduler over 4 MiB of guest memory.
struct TextureCacheTest : ::testing::Test {
    static void SetUpTestSuite() {
        // The fault handler must be in place before a test touches a page the caches protect; once
        // per suite is enough.
        runtime_fault_install();
        gpu_enabled = true;
    }
    explicit TextureCacheTest(VideoCore::TextureCacheOptions options = {})
        : caches{instance, scheduler, runtime, options} {
        // The page manager has to know the range before a test looks up images in it.
        caches.pages.OnGpuMap(Base, 4 * MiB);
    }

    VideoCore::GuestTextureCache& Cache() { return caches.textures; }

    // The image's level read back from the device, tightly packed.
    std::vector<u8> Contents(ImageId id, u32 level = 0) {
        VideoCore::Image& image = Cache().GetImage(id);
        // Small levels stop at one texel: level 7 of a 64-wide image would otherwise be 0 wide.
        const u32 w = std::max(image.info.size.width >> level, 1u);
        const u32 h = std::max(image.info.size.height >> level, 1u);
        // Four bytes per texel and the colour aspect below limit this to 32-bit colour images; the
        // copy takes layer 0.
        VideoCore::Buffer readback{instance, 0, u64{w} * h * 4,
                                   VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, level, 0, 1}, {0, 0, 0}, {w, h, 1}};
        // The copy is only recorded here. The bytes are valid once Finish has submitted it and
        // waited, so the mapping is read after that.
        runtime.DownloadImage(&image, &readback, {&copy, 1});
        runtime.FlushBarriers();
        scheduler.Finish();
        const std::span<u8> bytes = readback.Mapped();
        // Copied out because the readback buffer is destroyed on return.
        return {bytes.begin(), bytes.end()};
    }

    // A write from another thread, as the guest's would come.
    static void WriteFrom(u64 address, u32 value) {
        std::thread writer{[=] {
            // Alternate signal stacks belong to a thread, so a new one needs its own before the
            // store, which may fault into the handler.
            platform::ensure_alt_stack();
            *reinterpret_cast<volatile u32*>(address) = value;
        }};
        // After the join the write and any fault handling it caused are complete, so the caller
        // can check the result at once.
        writer.join();
    }

    // The members below depend on those above and are destroyed in reverse: the caches finish
    // their work first, while the scheduler, the runtime and the guest memory still exist.
    GuestMemory guest{Base, 4 * MiB};
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    CacheSet caches;
};

} // namespace TextureTest
