// The transfer runtime knows buffers only by address; this is how it reaches
// their Vulkan handle. Kept apart so that a program without buffer objects
// may answer it itself.
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/runtime.h"

vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer& buffer) {
    return buffer.Handle();
}
