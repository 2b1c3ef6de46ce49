/*
 * Returns the Vulkan handle a test buffer holds, null when default-constructed.
 */
#include "vk_test_buffer.h"

vk::Buffer Vulkan::RuntimeBufferHandle(const VideoCore::Buffer& buffer) {
    return buffer.Handle();
}
