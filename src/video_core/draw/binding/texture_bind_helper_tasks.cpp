// Binding a graphics pipeline's images on the texture-bind helper while the
// recording thread binds its buffers. Every resource of an eligible pipeline
// takes one descriptor write and one binding, so each stage's numbers are
// known before either thread starts; the helper binds stages in order while
// their images need nothing of the texture cache but a view, and the
// recording thread binds whatever it left.
#include "common/log.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/pipelines/pipeline.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

namespace {

// Bits of the runtime's mask of switched-off optimisations that keep binds
// on the recording thread: the helper itself, resolved descriptor entries
// (without them every image goes through the texture cache's lookup), and
// the texture cache's up-to-date shortcut.
constexpr u32 HelperOff = 34;
constexpr u32 ResolvedEntriesOff = 10;
constexpr u32 UpToDateOff = 30;
// Vertex and index buffers resolved after rendering begins, not beside the
// helper.
constexpr u32 EarlyInputsOff = 35;

constexpr u32 Superseded = 1u << 2;

constexpr std::array<u32, 5> GraphicsSlots = {0, 1, 2, 3, 4};

u32 ResourceFlags(const Shader::ImageResource& resource) {
    return (resource.is_written ? 1u : 0u) | (resource.is_depth ? 2u : 0u) |
           (resource.is_array ? 4u : 0u);
}

bool NullOrRejected(const AmdGpu::Image& sharp) {
    const u64 address = sharp.BaseAddress();
    if (address == 0 || sharp.RawDataFormat() == AmdGpu::DataFormat{}) {
        return true;
    }
    const u32 data_format = static_cast<u32>(sharp.RawDataFormat());
    const u32 num_format = static_cast<u32>(sharp.RawNumberFormat());
    return address >= (1ull << 40) || data_format == 15 ||
           (data_format >= 23 && data_format <= 31) || data_format == 42 || data_format == 43 ||
           num_format == 8 || num_format == 14 || num_format == 15;
}

} // namespace

bool DrawBinding::HelperEligible(const Pipeline& pipeline) const {
    if (pipeline.IsCompute() || !helper->Enabled() || FrameCapture::state.load() != 0 ||
        ZarnRuntime::OptimizationDisabled(HelperOff) ||
        ZarnRuntime::OptimizationDisabled(ResolvedEntriesOff) ||
        ZarnRuntime::OptimizationDisabled(UpToDateOff)) {
        return false;
    }
    for (const Shader::Info* info : pipeline.GetStages()) {
        if (info == nullptr) {
            continue;
        }
        for (const Shader::ImageResource& image : info->images) {
            // Per-mip bindings would break one binding per resource.
            if (image.mip_storage != 0) {
                return false;
            }
        }
        for (const Shader::BufferResource& buffer : info->buffers) {
            if (static_cast<Shader::BufferType>(buffer.buffer_type) == Shader::BufferType::Guest &&
                buffer.is_written != 0) {
                return false;
            }
        }
    }
    return true;
}

bool DrawBinding::TexturesBindableOnHelper(const Shader::Info& info,
                                           const PreparedStage* prepared) {
    const u64 generation = texture_cache.RegistryVersion();
    const SceneTargets* scene = services.scene_targets;
    const TemporalUpscaler* upscaler = services.upscaler;
    for (u32 i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        if (resource.is_written) {
            return false;
        }
        // The T#s the helper will bind: the prepared stage's when given.
        const AmdGpu::Image sharp = StageImage(info, prepared, i);
        if (NullOrRejected(sharp)) {
            continue;
        }
        const u64 key = prepared != nullptr ? prepared->image_hashes[i]
                                            : ImageKey(sharp, ResourceFlags(resource));
        const ImageDescEntry& entry = CachedImageDescEntry(sharp, resource, key);
        if (entry.tc_generation != generation) {
            return false;
        }
        VideoCore::ImageId id = entry.image_id;
        VideoCore::Image* image = &texture_cache.GetImage(id);
        texture_cache.TouchImage(*image);
        if (const auto depth =
                texture_cache.GetAssociatedDepth(*image, entry.resolved.view_info.format)) {
            id = *depth;
            image = &texture_cache.GetImage(id);
            texture_cache.TouchImage(*image);
        }
        if ((image->binding & Superseded) != 0 || !texture_cache.IsUpToDate(id)) {
            return false;
        }
        if (scene != nullptr && !scene->bypass &&
            scene->proxied.contains(image->info.guest_address)) {
            return false;
        }
        if (upscaler != nullptr && upscaler->SampledRedirected(id)) {
            return false;
        }
    }
    return true;
}

void DrawBinding::RunTextureTask(void* arg) {
    DrawBinding& self = *static_cast<DrawBinding*>(arg);
    for (u32 k = 0; k < self.task_count; ++k) {
        TextureTask& task = self.texture_tasks[k];
        if (!self.TexturesBindableOnHelper(*task.info, task.prepared)) {
            return;
        }
        Shader::Backend::Bindings bindings = task.bindings;
        u32 write_index = task.write_index;
        self.BindTextures(*task.info, task.prepared, bindings, write_index, self.helper_barrier,
                          true, *self.task_regs);
        self.tasks_done = k + 1;
    }
}

void DrawBinding::JoinBindHelper(void* binding) {
    static_cast<DrawBinding*>(binding)->helper->JoinOrCancel();
}

bool DrawBinding::BindWithHelper(const Pipeline& pipeline, const AmdGpu::Regs& regs,
                                 bool& uses_dma) {
    if (!HelperEligible(pipeline)) {
        return false;
    }
    // Each stage: its buffers, then its images, then its samplers.
    struct BufferPlan {
        const Shader::Info* info;
        const PreparedStage* prepared;
        u32 binding;
        u32 write_index;
    };
    std::array<BufferPlan, GraphicsSlots.size()> plans{};
    task_count = 0;
    u32 next = 0;
    for (const u32 slot : GraphicsSlots) {
        const Shader::Info* info = pipeline.GetStages()[slot];
        if (info == nullptr) {
            continue;
        }
        const u32 buffers = static_cast<u32>(info->buffers.size());
        const PreparedStage* prepared = FindPreparedStage(*info);
        plans[task_count] = {info, prepared, next, next};
        Shader::Backend::Bindings at{};
        at.binding = next + buffers;
        texture_tasks[task_count] = {info, prepared, at, next + buffers};
        ++task_count;
        next += buffers + static_cast<u32>(info->images.size() + info->samplers.size());
    }
    // Written in place by both threads: never resized while the task runs.
    set_writes.resize(next);
    write_count = next;
    tasks_done = 0;
    helper_barrier = false;
    task_regs = &regs;
    helper->Post(&DrawBinding::RunTextureTask, this);

    Shader::Backend::Bindings bindings{};
    for (u32 k = 0; k < task_count; ++k) {
        const BufferPlan& plan = plans[k];
        bindings.binding = plan.binding;
        u32 write_index = plan.write_index;
        BindBuffers(*plan.info, plan.prepared, bindings, push_data, write_index, regs, {});
        uses_dma |= plan.info->features.uses_direct_memory;
    }
    // The draw's vertex and index buffers too, while the helper works: they
    // touch only the vertex and index state, bound_buffers, barrier_needed,
    // the buffer cache and the runtime's access query.
    if (inputs_pending && deferred_pipeline != nullptr &&
        !ZarnRuntime::OptimizationDisabled(EarlyInputsOff)) {
        // An indirect draw's vertex inputs are never a prepared slot's.
        ResolveVertexBuffers(*deferred_pipeline, deferred_indirect ? nullptr : deferred_draw, regs);
        if (deferred_indexed) {
            ResolveIndexBuffer(deferred_index_offset, deferred_indirect, regs);
        }
        inputs_resolved = true;
    }

    helper->Join();
    barrier_needed |= helper_barrier;
    if (tasks_done == task_count) {
        ++parallel_binds;
    } else if (tasks_done == 0) {
        ++serial_binds;
    } else {
        ++partial_binds;
    }
    for (u32 k = tasks_done; k < task_count; ++k) {
        TextureTask& task = texture_tasks[k];
        Shader::Backend::Bindings at = task.bindings;
        u32 write_index = task.write_index;
        BindTextures(*task.info, task.prepared, at, write_index, barrier_needed, false, regs);
    }
    return true;
}

} // namespace Vulkan
