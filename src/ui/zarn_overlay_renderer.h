// Draws ImGui's draw data into a command buffer that someone else submits,
// inside a dynamic-rendering scope on a colour attachment of one format.
//
// Pictures (the font atlas, the choice list's pictures) are texture records
// whose ImTextureID is the record. New pictures are uploaded by RenderDrawData
// with a submission of the renderer's own, so the caller holds
// Vulkan::Scheduler::submit_mutex around it.
//
// Lifetimes go by tick: every frame the renderer records gets the next tick,
// and FinishFrame, recorded after the rendering scope ends, sets an event the
// renderer reads back to learn which ticks the GPU has passed. Vertex buffers
// and retired pictures are reused or freed only once their tick is passed.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"

struct ImDrawData;

namespace Vulkan {
class Instance;
}

namespace ZarnOverlay {

class Renderer {
  public:
    struct Texture;

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // False when a Vulkan object cannot be made; the renderer is then unusable.
    bool Init(const Vulkan::Instance& instance, vk::Format color_format);
    // Waits for every frame recorded so far, then frees everything.
    void Shutdown();

    // Copies the pixels (width * height * 4 bytes, RGBA, rows top-down); the
    // GPU copy is made by the next RenderDrawData. The record is the
    // picture's ImTextureID.
    Texture* CreateTexture(u32 width, u32 height, std::span<const u8> rgba);
    // The record is freed once no recorded frame can still read it.
    void RetireTexture(Texture* texture);
    // Retired records not yet freed.
    std::size_t RetiredCount() const { return retired.size(); }

    // Inside the caller's rendering scope; the caller holds submit_mutex.
    void RenderDrawData(const ImDrawData* draw_data, vk::CommandBuffer cmdbuf);
    // After the rendering scope: marks the end of this frame's GPU work.
    void FinishFrame(vk::CommandBuffer cmdbuf);

    u64 CurrentTick() const { return current_tick; }
    u64 KnownTick() const { return known_tick; }
    // Reads back which recorded frames the GPU has finished.
    void Refresh();

  private:
    struct FrameBuffer {
        vk::Buffer buffer;
        Vulkan::Allocation allocation = nullptr;
        u8* mapped = nullptr;
        u64 size = 0;
        u64 tick = 0;
    };
    struct InFlight {
        vk::Event event;
        u64 tick;
    };

    bool CreatePipeline(vk::Format color_format);
    void UploadPending();
    FrameBuffer TakeBuffer(u64 size);
    void DestroyTexture(Texture* texture);
    void SetupState(const ImDrawData* draw_data, vk::CommandBuffer cmdbuf, const FrameBuffer& fb,
                    u64 index_offset, float width, float height);
    void Collect();

    vk::Device device;
    vk::Queue queue;
    u32 queue_family = 0;
    Vulkan::MemoryAllocator* allocator = nullptr;

    vk::Sampler sampler;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    vk::CommandPool upload_pool;
    vk::Fence upload_fence;

    u64 current_tick = 1;
    u64 known_tick = 0;
    bool frame_open = false;
    std::deque<InFlight> in_flight;
    std::vector<vk::Event> free_events;
    std::deque<FrameBuffer> buffers; // the buffers of recorded frames, oldest first
    std::vector<Texture*> pending;   // created, not yet uploaded
    std::vector<Texture*> retired;
    std::vector<std::unique_ptr<Texture>> textures;
};

} // namespace ZarnOverlay
