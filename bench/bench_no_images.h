// The texture cache for benchmarks of the buffer cache alone: no image is
// ever asked for, and touching one costs nothing.
#pragma once

#include "common/assert.h"
#include "video_core/texture_cache/texture_cache.h"

namespace bench {

class NoImages final : public VideoCore::TextureCache {
  public:
    VideoCore::ImageId FindImage(const ImageDesc&, bool) override { UNREACHABLE(); }
    void UpdateImage(VideoCore::ImageId) override { UNREACHABLE(); }
    void TouchImage(const VideoCore::Image&) override {}
    VideoCore::Image& GetImage(VideoCore::ImageId) override { UNREACHABLE(); }
    VideoCore::ImageInfo DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup&,
                                           u64) override {
        UNREACHABLE();
    }
    vk::ImageView FindView(VideoCore::Image&, const VideoCore::ImageViewInfo&, bool) override {
        UNREACHABLE();
    }
};

} // namespace bench
