// Views of cached images: the description a binding or target asks for
// (type, format, mips and layers, swizzle), and the Vulkan view made for it
// on one backing of an image.
//
// A view never asks Vulkan for more than the image has: a range outside the
// image is reported (the first 40 times) and clamped, unless
// ZARN_VIEW_CLAMP begins with '0'. A description built from a guest source
// without a host format has format Undefined; its view has no Vulkan handle.
#pragma once

#include "common/types.h"
#include "amdgpu/image_types.h"
#include "amdgpu/pixel_format.h"
#include "video_core/vulkan/common.h"
#include "video_core/texture_cache/image_info.h"

namespace AmdGpu {
struct ColorBuffer;
struct DepthBuffer;
struct DepthView;
struct DepthControl;
struct Image;
} // namespace AmdGpu

namespace Shader {
struct ImageResource;
} // namespace Shader

namespace Vulkan {
class Instance;
} // namespace Vulkan

namespace VideoCore {

class Image;

struct ImageViewInfo {
    ImageViewInfo() = default;
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);
    explicit ImageViewInfo(const AmdGpu::ColorBuffer& buffer);
    ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                  AmdGpu::DepthControl control);

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    SubresourceRange range{};
    AmdGpu::CompMapping mapping{};
    u32 min_lod = 0; // unsigned 4.8 fixed point
    bool is_storage = false;

    bool operator==(const ImageViewInfo&) const = default;
};

// 1D and 2D types (the multisampled ones too) view as 2D, 3D as 3D, cubes
// and arrays (the multisampled one too) as 2D arrays. The descriptions only
// hold image types.
vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);
// A 3D view fits only a 3D image; every other view type fits 1D, 2D and 3D
// images.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

class ImageView {
  public:
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();

    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;

    vk::ImageView Handle() const { return image_view; }

    // As created: the range possibly clamped, the format possibly replaced.
    ImageViewInfo info;

  private:
    vk::Device device;
    vk::ImageView image_view;
};

} // namespace VideoCore
