// The caches' buffer object comes later; a mapped buffer of our own stands in
// for it in the transfer tests.
#pragma once

#include <memory>

#include "video_core/renderer_vulkan/vk_runtime.h"

namespace VideoCore {
class Buffer {
  public:
    Buffer() = default;
    Buffer(const Vulkan::Instance& instance, u64 size)
        : storage{
              std::make_unique<Vulkan::StagingBuffer>(instance, size, MemoryType::HostUncached)} {}
    vk::Buffer Handle() const { return storage ? storage->Handle() : vk::Buffer{}; }
    u8* Mapped() const { return storage->Mapped(); }

  private:
    std::unique_ptr<Vulkan::StagingBuffer> storage;
};
} // namespace VideoCore
