// The texture cache as the presenter uses it: display buffers are found,
// brought up to date and viewed through it.
#pragma once

#include <array>
#include <optional>

#include "common/types.h"
#include "amdgpu/image_types.h"
#include "video_core/vulkan/common.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
} // namespace Libraries::VideoOut

namespace VideoCore {

using ImageId = u32;
constexpr ImageId NullImageId = 0xFFFFFFFF;

class TileManager;

// Who asks the texture cache to settle queued image readbacks.
enum class ReadbackSource : u32 {
    Unknown = 0,
    BufferObtain = 1,
    BufferForImage = 2,
    BufferUpload = 3,
    CpuWrite = 4,
    CpuRead = 5,
    ImageDownload = 6,
    GpuPartialWrite = 7,
    ImageRefresh = 8,
    CacheCleanup = 9,
    ImageFree = 10,
};

// A metadata surface of an image, by the surface's guest address.
struct MetaDataInfo {
    enum class Type : u32 { CMask = 0, FMask = 1, HTile = 2 };
    Type type = Type::CMask;
    ImageId image = NullImageId;
    u64 image_uid = 0;
    u32 num_samples = 1;
    u32 clear_mask = ~0u;
};

class TextureCache {
  public:
    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };

    struct ImageDesc {
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
    };

    virtual ~TextureCache() = default;

    // The existing or newly created image for the description.
    virtual ImageId FindImage(const ImageDesc& desc, bool exact_format) = 0;
    // Re-uploads what the CPU changed; tracks and touches the image.
    virtual void UpdateImage(ImageId image_id) = 0;
    // Moves the image to the most recently used end, once per cache tick.
    virtual void TouchImage(const Image& image) = 0;
    virtual Image& GetImage(ImageId image_id) = 0;

    // The description of a display buffer (pixel format, size, tiling,
    // address).
    virtual ImageInfo DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup& group,
                                        u64 address) = 0;
    // The image's view for the description, created on first use;
    // adjust_samples first brings the backing to the image's sample count.
    virtual vk::ImageView FindView(Image& image, const ImageViewInfo& view_info,
                                   bool adjust_samples) = 0;

    // What the buffer cache asks. The defaults are those of a cache without
    // images: nothing to settle, find or describe.

    // Queued image readbacks over the range land in guest memory before the
    // caller touches it (run_here: on the calling thread); true when one was
    // found.
    virtual bool ResolveReadbacks(u64, u64, bool, ReadbackSource) { return false; }
    // The image that starts at the address and covers the range, or
    // NullImageId; ensure_valid skips images with a dirty bit.
    virtual ImageId FindImageFromRange(u64, u64, bool) { return NullImageId; }
    // Changes with every registration and unregistration.
    virtual u64 RegistryVersion() const { return 0; }
    // The metadata surface at exactly the address, when its image is live,
    // registered and still the entry's owner.
    virtual std::optional<MetaDataInfo> FindSurfaceMeta(u64) const { return std::nullopt; }
    // Writes images into buffers in their guest layout; null without images.
    virtual TileManager* GetTileManager() { return nullptr; }
};

} // namespace VideoCore
