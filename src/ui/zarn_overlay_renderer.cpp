/*
 * Records one ImGui frame into a command buffer that the caller submits, and keeps the GPU memory
 * behind it alive until the GPU has finished with it. Init must succeed before a frame is drawn;
 * then each frame goes through RenderDrawData and FinishFrame, in that order. current_tick names
 * the frame being built and known_tick the newest frame seen finished, and comparing a stored tick
 * with known_tick decides when vertex buffers and retired pictures may go. CreateTexture only
 * queues pixels, which the next RenderDrawData uploads before it draws. Nothing here locks, so
 * calls on one renderer must not overlap.
 */
#include "ui/zarn_overlay_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <imgui.h>

#include "host_shaders/overlay_frag.h"
#include "host_shaders/overlay_vert.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"

namespace ZarnOverlay {

// A picture starts with pixels and no image; the upload gives it an image and a view and empties
// pixels. A null view means there is nothing to draw, because the upload has not run yet or has
// failed, and RenderDrawData tests for that.
struct Renderer::Texture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels; // until uploaded
    vk::Image image;
    Vulkan::Allocation allocation = nullptr;
    vk::ImageView view;
    // The last frame that may read the picture; it has a meaning only once the record is in
    // retired.
    u64 retire_tick = 0;
};

namespace {

// Floor for the size of a vertex buffer, so that small frames of varying size can reuse each
// other's buffers.
constexpr u64 MinBufferSize = 256 * 1024;

// On failure out keeps what it held. For a fresh handle that is null, which the destroy calls
// accept later.
template <typename T> bool Made(vk::ResultValue<T> made, T& out) {
    if (made.result != vk::Result::eSuccess) {
        return false;
    }
    out = made.value;
    return true;
}

// Returns a null module on failure, which CreatePipeline tests for. Vulkan takes the code size in
// bytes, not in words, hence size_bytes.
vk::ShaderModule MakeModule(vk::Device device, std::span<const unsigned int> words) {
    const vk::ShaderModuleCreateInfo info{{}, words.size_bytes(), words.data()};
    vk::ShaderModule module;
    Made(device.createShaderModule(info), module);
    return module;
}

} // namespace

Renderer::Renderer() = default;

Renderer::~Renderer() {
    Shutdown();
}

// The objects are made in the order they depend on each other: sampler, set layout, pipeline
// layout, pipeline. An early false leaves what was made so far in place, and Shutdown frees it:
// device is already set by then, and destroying a null Vulkan handle does nothing. color_format
// becomes part of the pipeline, so a different attachment format needs a different pipeline.
bool Renderer::Init(const Vulkan::Instance& instance, vk::Format color_format) {
    device = instance.GetDevice();
    queue = instance.GetGraphicsQueue();
    queue_family = instance.GetQueueFamilyIndex();
    allocator = instance.GetAllocator();

    // Clamping to the edge keeps linear filtering at a picture's border from mixing in texels of
    // the opposite side.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eLinear,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             0.0f,
                                             VK_FALSE,
                                             1.0f,
                                             VK_FALSE,
                                             vk::CompareOp::eAlways,
                                             -1000.0f,
                                             1000.0f};
    if (!Made(device.createSampler(sampler_info), sampler)) {
        return false;
    }
    Vulkan::SetObjectName(device, sampler, std::string_view{"Overlay sampler"});

    // One picture per draw, pushed with the draw: no descriptor pool to size.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment, &sampler};
    // The sampler is immutable in this layout, so the writes pushed in RenderDrawData carry only a
    // view. It must outlive the layout, which is why Shutdown destroys it after the layout.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    if (!Made(device.createDescriptorSetLayout(set_info), set_layout)) {
        return false;
    }
    // Four floats: the x and y scale, then the x and y offset, in the order SetupState fills them.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eVertex, 0, 4 * sizeof(float)};
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout, push_range};
    if (!Made(device.createPipelineLayout(layout_info), pipeline_layout)) {
        return false;
    }
    if (!CreatePipeline(color_format)) {
        return false;
    }
    const vk::CommandPoolCreateInfo pool_info{vk::CommandPoolCreateFlagBits::eTransient,
                                              queue_family};
    if (!Made(device.createCommandPool(pool_info), upload_pool)) {
        return false;
    }
    // Created unsignalled, as a submission requires. UploadPending resets it after its wait, so
    // the next upload finds it in the same state.
    if (!Made(device.createFence({}), upload_fence)) {
        return false;
    }
    Vulkan::SetObjectName(device, upload_fence, std::string_view{"Overlay upload fence"});
    return true;
}

// Builds the one pipeline that all draws use. The create info holds pointers to the local
// structures, so they must stay alive until createGraphicsPipeline returns. The shader modules are
// needed only for that call and are destroyed whether it succeeds or not.
bool Renderer::CreatePipeline(vk::Format color_format) {
    const vk::ShaderModule vert = MakeModule(device, HostShaders::OVERLAY_VERT);
    const vk::ShaderModule frag = MakeModule(device, HostShaders::OVERLAY_FRAG);
    if (!vert || !frag) {
        // One of the two may have been made; destroying the null one does nothing.
        device.destroyShaderModule(vert);
        device.destroyShaderModule(frag);
        return false;
    }
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vert, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, frag, "main"},
    };
    const vk::VertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert),
                                                           vk::VertexInputRate::eVertex};
    // The colour is four bytes that the format turns into floats from 0 to 1, so 255 reaches the
    // shader as 1.0.
    const std::array attributes{
        vk::VertexInputAttributeDescription{0, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, pos)},
        vk::VertexInputAttributeDescription{1, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, uv)},
        vk::VertexInputAttributeDescription{2, 0, vk::Format::eR8G8B8A8Unorm,
                                            offsetof(ImDrawVert, col)},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, vertex_binding, attributes};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{},
                                                            vk::PrimitiveTopology::eTriangleList};
    // One viewport and one scissor with null pointers, because both are dynamic: SetupState sets
    // the viewport and each draw sets its own scissor.
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.polygonMode = vk::PolygonMode::eFill;
    // Triangles of either winding are drawn, so a shape built in the other direction does not
    // vanish.
    raster.cullMode = vk::CullModeFlagBits::eNone;
    raster.frontFace = vk::FrontFace::eCounterClockwise;
    raster.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Straight alpha over the game's picture; the destination alpha keeps
    // coverage for anyone who reads it.
    vk::PipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = vk::BlendFactor::eSrcAlpha;
    blend.dstColorBlendFactor = vk::BlendFactor::eOneMinusSrcAlpha;
    blend.colorBlendOp = vk::BlendOp::eAdd;
    // Source alpha enters this sum unscaled: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. With
    // eSrcAlpha as the factor it would give 0.25 + 0.25 = 0.5, and coverage would be lost.
    blend.srcAlphaBlendFactor = vk::BlendFactor::eOne;
    blend.dstAlphaBlendFactor = vk::BlendFactor::eOneMinusSrcAlpha;
    blend.alphaBlendOp = vk::BlendOp::eAdd;
    blend.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                           vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo blend_state{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend};
    // No depth or stencil test: what lies on top is decided by the order of the draws alone.
    const vk::PipelineDepthStencilStateCreateInfo depth{};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Takes the place of a render pass. It names one colour attachment and no depth, and the
    // rendering scope the caller opens has to match that.
    const vk::PipelineRenderingCreateInfo rendering{0, color_format};

    vk::GraphicsPipelineCreateInfo info{};
    info.pNext = &rendering;
    info.setStages(stages);
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend_state;
    info.pDynamicState = &dynamic;
    info.layout = pipeline_layout;
    const auto made = device.createGraphicsPipeline({}, info);
    device.destroyShaderModule(vert);
    device.destroyShaderModule(frag);
    if (made.result != vk::Result::eSuccess) {
        return false;
    }
    pipeline = made.value;
    Vulkan::SetObjectName(device, pipeline, std::string_view{"Overlay pipeline"});
    return true;
}

// Does nothing without a device, so it can follow a failed Init or run again from the destructor;
// clearing device at the end makes that work. A command buffer that holds this renderer's draws
// must not be submitted afterwards.
void Renderer::Shutdown() {
    if (!device) {
        return;
    }
    // Everything recorded may still be in flight in someone else's
    // submission; the device going idle is the only end we can wait for.
    (void)device.waitIdle();
    // textures owns the records that pending and retired point to, so this one pass frees their
    // images and the two lists only need emptying.
    for (auto& texture : textures) {
        DestroyTexture(texture.get());
    }
    textures.clear();
    pending.clear();
    retired.clear();
    for (FrameBuffer& fb : buffers) {
        allocator->DestroyBuffer(fb.buffer, fb.allocation);
    }
    buffers.clear();
    // An event is either in flight or free, never both, so the two loops destroy each one once.
    for (const InFlight& frame : in_flight) {
        device.destroyEvent(frame.event);
    }
    in_flight.clear();
    for (const vk::Event event : free_events) {
        device.destroyEvent(event);
    }
    free_events.clear();
    device.destroyFence(upload_fence);
    device.destroyCommandPool(upload_pool);
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
    device.destroySampler(sampler);
    upload_fence = nullptr;
    upload_pool = nullptr;
    pipeline = nullptr;
    pipeline_layout = nullptr;
    set_layout = nullptr;
    sampler = nullptr;
    device = nullptr;
}

Renderer::Texture* Renderer::CreateTexture(u32 width, u32 height, std::span<const u8> rgba) {
    // Surplus bytes are ignored, too few are refused. The product is taken in 64 bits, since 40000
    // x 40000 x 4 is 6.4 billion and would wrap in a u32.
    if (width == 0 || height == 0 || rgba.size() < u64{width} * height * 4) {
        return nullptr;
    }
    auto texture = std::make_unique<Texture>();
    texture->width = width;
    texture->height = height;
    texture->pixels.assign(rgba.begin(), rgba.begin() + u64{width} * height * 4);
    // The pointer stays valid while textures grows, because the vector moves the unique_ptrs and
    // not the records.
    Texture* record = texture.get();
    textures.push_back(std::move(texture));
    pending.push_back(record);
    return record;
}

// The record may be deleted inside this very call, so the caller must drop its pointer and must
// not retire it a second time. Null is ignored.
void Renderer::RetireTexture(Texture* texture) {
    if (texture == nullptr) {
        return;
    }
    // The frame being built now may still draw it.
    texture->retire_tick = current_tick;
    // A picture still waiting for its upload has to leave the queue, or UploadPending would later
    // work on a deleted record.
    std::erase(pending, texture);
    retired.push_back(texture);
    Collect();
}

// Frees the GPU side and leaves the record itself. Nulling the handles lets a second call pass
// without effect and makes RenderDrawData skip the picture.
void Renderer::DestroyTexture(Texture* texture) {
    device.destroyImageView(texture->view);
    if (texture->image) {
        allocator->DestroyImage(texture->image, texture->allocation);
    }
    texture->view = nullptr;
    texture->image = nullptr;
    texture->allocation = nullptr;
}

// Events are read oldest first and the loop stops at the first one not set, so known_tick does not
// pass an unfinished frame. With ticks 5, 6 and 7 in flight and 5 and 6 set, known_tick becomes 6
// and tick 7 waits for a later call.
void Renderer::Refresh() {
    while (!in_flight.empty() &&
           device.getEventStatus(in_flight.front().event) == vk::Result::eEventSet) {
        known_tick = std::max(known_tick, in_flight.front().tick);
        // The event goes back to the free list for another frame; left set, it would make that
        // frame look finished at once.
        Vulkan::Check<"reset overlay event">(device.resetEvent(in_flight.front().event));
        free_events.push_back(in_flight.front().event);
        in_flight.pop_front();
    }
    Collect();
}

// A record without an image has no GPU memory to wait for and goes whatever its tick. Any other
// waits: one retired at tick 7 stays while known_tick is 6 and goes when it reaches 7.
void Renderer::Collect() {
    std::erase_if(retired, [this](Texture* texture) {
        if (!texture->image || texture->retire_tick <= known_tick) {
            DestroyTexture(texture);
            // Dropping the unique_ptr deletes the record, so texture must not be used after this
            // line.
            std::erase_if(textures, [texture](const auto& t) { return t.get() == texture; });
            return true;
        }
        return false;
    });
}

// Puts the queued pictures into one command buffer of its own, submits it and waits. The copies
// are therefore complete before the caller can submit the draws that sample them. Each picture has
// its own staging buffer, kept in staged until the wait is over.
void Renderer::UploadPending() {
    if (pending.empty()) {
        return;
    }
    struct Staged {
        vk::Buffer buffer;
        Vulkan::Allocation allocation = nullptr;
    };
    std::vector<Staged> staged;
    const vk::CommandBufferAllocateInfo alloc_info{upload_pool, vk::CommandBufferLevel::ePrimary,
                                                   1};
    vk::CommandBuffer cmdbuf;
    Vulkan::Check<"allocate overlay upload commands">(
        device.allocateCommandBuffers(&alloc_info, &cmdbuf));
    Vulkan::Check<"begin overlay upload">(
        cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    for (Texture* texture : pending) {
        const u64 size = texture->pixels.size();
        vk::ImageCreateInfo image_info{};
        image_info.imageType = vk::ImageType::e2D;
        image_info.format = vk::Format::eR8G8B8A8Unorm;
        image_info.extent = vk::Extent3D{texture->width, texture->height, 1};
        image_info.mipLevels = 1;
        image_info.arrayLayers = 1;
        image_info.samples = vk::SampleCountFlagBits::e1;
        image_info.tiling = vk::ImageTiling::eOptimal;
        image_info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        image_info.initialLayout = vk::ImageLayout::eUndefined;
        Staged stage;
        const vk::BufferCreateInfo buffer_info{
            {}, size, vk::BufferUsageFlagBits::eTransferSrc, vk::SharingMode::eExclusive};
        // The image is tried first. If only the staging buffer fails, DestroyTexture below gives
        // the image back.
        if (allocator->CreateImage(image_info, VideoCore::MemoryType::DeviceLocal, &texture->image,
                                   &texture->allocation) != vk::Result::eSuccess ||
            allocator->CreateBuffer(buffer_info, VideoCore::MemoryType::HostUncached, &stage.buffer,
                                    &stage.allocation) != vk::Result::eSuccess) {
            // Drawn as nothing: a draw with a missing picture is skipped.
            DestroyTexture(texture);
            // There is no second attempt: pending is cleared after the loop, and the record lives
            // on with a null view until it is retired.
            texture->pixels.clear();
            continue;
        }
        Vulkan::SetObjectName(device, texture->image, "Overlay picture {}x{}", texture->width,
                              texture->height);
        const vk::ImageViewCreateInfo view_info{
            {}, texture->image,      vk::ImageViewType::e2D, vk::Format::eR8G8B8A8Unorm,
            {}, Vulkan::ColorRange()};
        texture->view =
            Vulkan::Check<"create overlay picture view">(device.createImageView(view_info));
        const Vulkan::AllocationInfo mem = allocator->GetInfo(stage.allocation);
        std::memcpy(mem.mapped, texture->pixels.data(), size);
        (void)allocator->Flush(stage.allocation, 0, size);
        staged.push_back(stage);

        // A new image has no contents to keep and no earlier access to wait for, hence eUndefined
        // and the empty source stage.
        const vk::ImageMemoryBarrier2 to_copy = Vulkan::ColorBarrier(
            texture->image, vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_copy});
        // A row length and image height of zero mean tightly packed rows, which is how
        // CreateTexture takes the pixels.
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, image_info.extent};
        cmdbuf.copyBufferToImage(stage.buffer, texture->image, vk::ImageLayout::eTransferDstOptimal,
                                 region);
        // Later submissions on this queue sample it.
        const vk::ImageMemoryBarrier2 to_read = Vulkan::ColorBarrier(
            texture->image, vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderSampledRead,
            vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read});
        // The staging buffer holds the data now. clear alone would keep the capacity, which for a
        // 1920 x 1080 picture is 8294400 bytes, so shrink_to_fit asks for it back.
        texture->pixels.clear();
        texture->pixels.shrink_to_fit();
    }
    pending.clear();
    Vulkan::Check<"end overlay upload">(cmdbuf.end());
    const vk::SubmitInfo submit{{}, {}, cmdbuf};
    Vulkan::Check<"submit overlay upload">(queue.submit(submit, upload_fence));
    // Rare (the font atlas, a list's pictures): waiting here keeps the
    // staging memory's lifetime trivial.
    Vulkan::Check<"wait for overlay upload">(
        device.waitForFences(upload_fence, VK_TRUE, UINT64_MAX));
    Vulkan::Check<"reset overlay upload fence">(device.resetFences(upload_fence));
    device.freeCommandBuffers(upload_pool, cmdbuf);
    // This has to follow the fence wait, because the GPU reads these buffers during the copy.
    for (const Staged& stage : staged) {
        allocator->DestroyBuffer(stage.buffer, stage.allocation);
    }
}

// Takes the buffer out of the deque while a frame fills it. RenderDrawData puts it back at the end
// with the current tick, which keeps the deque ordered by tick. When no buffer can be made, the
// returned handle is null.
Renderer::FrameBuffer Renderer::TakeBuffer(u64 size) {
    // The oldest buffer comes back first; it is reusable once its frame is done.
    for (auto it = buffers.begin(); it != buffers.end(); ++it) {
        // Ticks do not fall along the deque, so the buffers behind this one are unfinished too.
        if (it->tick > known_tick) {
            break;
        }
        if (it->size >= size) {
            FrameBuffer fb = *it;
            buffers.erase(it);
            return fb;
        }
    }
    // Too small buffers that are done are dropped, so the pool follows the
    // largest frames.
    while (!buffers.empty() && buffers.front().tick <= known_tick) {
        allocator->DestroyBuffer(buffers.front().buffer, buffers.front().allocation);
        buffers.pop_front();
    }
    FrameBuffer fb;
    // Rounding up to a power of two spares a new buffer for every small growth: 300000 bytes get
    // 524288, and 1000 bytes get the minimum of 262144.
    fb.size = std::max(MinBufferSize, std::bit_ceil(size));
    const vk::BufferCreateInfo info{{},
                                    fb.size,
                                    vk::BufferUsageFlagBits::eVertexBuffer |
                                        vk::BufferUsageFlagBits::eIndexBuffer,
                                    vk::SharingMode::eExclusive};
    if (allocator->CreateBuffer(info, VideoCore::MemoryType::Stream, &fb.buffer, &fb.allocation) !=
        vk::Result::eSuccess) {
        return FrameBuffer{};
    }
    Vulkan::SetObjectName(device, fb.buffer, "Overlay vertices {}", fb.size);
    fb.mapped = static_cast<u8*>(allocator->GetInfo(fb.allocation).mapped);
    return fb;
}

// Binds what the draws share; the scissor and the picture are left to the draw loop. It runs again
// in mid-frame when a draw list asks for a reset.
void Renderer::SetupState(const ImDrawData* draw_data, vk::CommandBuffer cmdbuf,
                          const FrameBuffer& fb, u64 index_offset, float width, float height) {
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    cmdbuf.bindVertexBuffers(0, fb.buffer, vk::DeviceSize{0});
    // Vertices and indices share one buffer, with the indices starting at index_offset. ImGui can
    // be built with 16 or 32 bit indices, and the type follows their size.
    cmdbuf.bindIndexBuffer(fb.buffer, index_offset,
                           sizeof(ImDrawIdx) == 2 ? vk::IndexType::eUint16
                                                  : vk::IndexType::eUint32);
    cmdbuf.setViewport(0, vk::Viewport{0.0f, 0.0f, width, height, 0.0f, 1.0f});
    // Scale, then offset, takes ImGui coordinates to Vulkan's range of -1 to 1. With DisplayPos 0
    // and DisplaySize 1920 the scale is 2 / 1920 and the offset -1, so x = 0 lands on -1, 960 on 0
    // and 1920 on 1. Subtracting DisplayPos * scale puts the display's own corner on -1.
    const float scale[2] = {2.0f / draw_data->DisplaySize.x, 2.0f / draw_data->DisplaySize.y};
    const float transform[4] = {scale[0], scale[1], -1.0f - draw_data->DisplayPos.x * scale[0],
                                -1.0f - draw_data->DisplayPos.y * scale[1]};
    cmdbuf.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(transform),
                         transform);
}

// Refresh comes first so that this frame can reuse the buffers of finished ones. The upload comes
// before the draws so that pictures created since the last frame have their views.
void Renderer::RenderDrawData(const ImDrawData* draw_data, vk::CommandBuffer cmdbuf) {
    Refresh();
    UploadPending();
    // Set ahead of the early returns: a frame that draws nothing still gets its event and tick
    // from FinishFrame, so pictures retired during it can be released.
    frame_open = true;
    const float width = draw_data->DisplaySize.x * draw_data->FramebufferScale.x;
    const float height = draw_data->DisplaySize.y * draw_data->FramebufferScale.y;
    // A zero display size would be divided by in SetupState, and Vulkan wants a viewport width
    // above zero.
    if (width <= 0.0f || height <= 0.0f || draw_data->TotalVtxCount <= 0) {
        return;
    }
    const u64 vertex_bytes = u64(draw_data->TotalVtxCount) * sizeof(ImDrawVert);
    // Rounds up to a multiple of 16, since the offset of an index buffer must be a multiple of the
    // index size: 60 bytes of vertices put the indices at 64.
    const u64 index_offset = (vertex_bytes + 15) & ~u64{15};
    const u64 index_bytes = u64(draw_data->TotalIdxCount) * sizeof(ImDrawIdx);
    FrameBuffer fb = TakeBuffer(index_offset + index_bytes);
    if (!fb.buffer) {
        return;
    }
    u8* vertices = fb.mapped;
    u8* indices = fb.mapped + index_offset;
    // Packs the lists end to end, vertices in one run and indices in another. The indices stay
    // relative to their own list; the draws below add the list's offsets, so both loops must walk
    // the lists in the same order.
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        const u64 vsize = u64(list->VtxBuffer.Size) * sizeof(ImDrawVert);
        const u64 isize = u64(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
        std::memcpy(vertices, list->VtxBuffer.Data, vsize);
        std::memcpy(indices, list->IdxBuffer.Data, isize);
        vertices += vsize;
        indices += isize;
    }
    (void)allocator->Flush(fb.allocation, 0, index_offset + index_bytes);
    // Keeps TakeBuffer from handing the buffer out again until known_tick reaches this frame.
    fb.tick = current_tick;

    SetupState(draw_data, cmdbuf, fb, index_offset, width, height);
    const ImVec2 clip_off = draw_data->DisplayPos;
    const ImVec2 clip_scale = draw_data->FramebufferScale;
    const Texture* bound = nullptr;
    u32 global_vtx = 0;
    u32 global_idx = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                // This is a marker value and not a real function, so it must be caught before the
                // call below.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    SetupState(draw_data, cmdbuf, fb, index_offset, width, height);
                    // The next draw then pushes its picture again, even if it is the same one.
                    bound = nullptr;
                } else {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            // ClipRect is in ImGui coordinates: an edge at 110 with DisplayPos 100 and a
            // framebuffer scale of 2 becomes pixel 20. Vulkan allows no negative scissor offset,
            // hence the clamp to 0.
            const float x0 = std::max(0.0f, (cmd.ClipRect.x - clip_off.x) * clip_scale.x);
            const float y0 = std::max(0.0f, (cmd.ClipRect.y - clip_off.y) * clip_scale.y);
            const float x1 = std::min(width, (cmd.ClipRect.z - clip_off.x) * clip_scale.x);
            const float y1 = std::min(height, (cmd.ClipRect.w - clip_off.y) * clip_scale.y);
            const auto* texture = static_cast<const Texture*>(cmd.TextureId);
            // An empty rectangle has to go here, as a negative size would not survive the cast to
            // u32 below.
            if (x1 <= x0 || y1 <= y0 || texture == nullptr || !texture->view) {
                continue;
            }
            cmdbuf.setScissor(0,
                              vk::Rect2D{{static_cast<s32>(x0), static_cast<s32>(y0)},
                                         {static_cast<u32>(x1 - x0), static_cast<u32>(y1 - y0)}});
            if (texture != bound) {
                const vk::DescriptorImageInfo image{nullptr, texture->view,
                                                    vk::ImageLayout::eShaderReadOnlyOptimal};
                const vk::WriteDescriptorSet write{
                    {}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &image};
                cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0,
                                            write);
                bound = texture;
            }
            // The offsets within the list are added to where the list starts in the shared buffer.
            // After a first list of 100 vertices and 150 indices, a command with IdxOffset 6 and
            // VtxOffset 0 starts at index 156 and adds 100 to each index.
            cmdbuf.drawIndexed(cmd.ElemCount, 1, cmd.IdxOffset + global_idx,
                               static_cast<s32>(cmd.VtxOffset + global_vtx), 0);
        }
        global_idx += static_cast<u32>(list->IdxBuffer.Size);
        global_vtx += static_cast<u32>(list->VtxBuffer.Size);
    }
    buffers.push_back(fb);
}

// Without a RenderDrawData since the last call it does nothing and uses up no tick. Vulkan forbids
// setting an event inside a rendering scope. cmdbuf has to be submitted, or the event stays unset
// and known_tick stops before this frame.
void Renderer::FinishFrame(vk::CommandBuffer cmdbuf) {
    if (!frame_open) {
        return;
    }
    frame_open = false;
    vk::Event event;
    if (!free_events.empty()) {
        event = free_events.back();
        free_events.pop_back();
    } else {
        event = Vulkan::Check<"create overlay event">(device.createEvent({}));
    }
    // Set once every draw of the frame has finished reading its buffers and
    // pictures.
    const vk::MemoryBarrier2 done{vk::PipelineStageFlagBits2::eAllGraphics,
                                  vk::AccessFlagBits2::eNone, vk::PipelineStageFlagBits2::eNone,
                                  vk::AccessFlagBits2::eNone};
    cmdbuf.setEvent2(event, vk::DependencyInfo{{}, done});
    // Appending in tick order is what Refresh relies on. The increment follows, so the entry
    // carries the same tick as this frame's buffer and the pictures retired while it was built.
    in_flight.push_back({event, current_tick});
    ++current_tick;
}

} // namespace ZarnOverlay
