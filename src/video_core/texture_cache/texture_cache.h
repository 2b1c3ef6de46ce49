// The texture cache as the presenter uses it: display buffers are found,
// brought up to date and viewed through it.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/image_types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
} // namespace Libraries::VideoOut

namespace VideoCore {

using ImageId = u32;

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
};

} // namespace VideoCore
