// One replay frame: constants into the slot's ring blocks, then every pass
// bound by name through push descriptors, dispatched and fenced by a
// barrier, with optional per-pass timestamps.
#include "video_core/upscale/fsr4/fsr411_upscaler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video_core/upscale/fsr4/fsr411_impl.h"

namespace Fsr411 {

namespace {

// Number of frames averaged into each printed report.
constexpr std::uint64_t kProfileFrames = 300;

// After every pass: its writes before the next pass reads or writes.
constexpr VkMemoryBarrier2 kPassWritten{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                        nullptr,
                                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                        VK_ACCESS_2_SHADER_WRITE_BIT,
                                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                        VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT};
constexpr VkDependencyInfo kPassBarrier{
    VK_STRUCTURE_TYPE_DEPENDENCY_INFO, nullptr, 0, 1, &kPassWritten, 0, nullptr, 0, nullptr};

} // namespace

// Queries device limits and loads the extension commands; images, buffers and pipelines wait until
// Record knows the sizes.
Upscaler::Impl::Impl(VkPhysicalDevice physical_device_, VkDevice device_,
                     const std::string& asset_dir_, const Options& options)
    : physical_device{physical_device_}, device{device_}, asset_dir{asset_dir_} {
    vkGetPhysicalDeviceMemoryProperties(physical_device, &memory_properties);
    VkPhysicalDevicePushDescriptorPropertiesKHR push{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &push;
    vkGetPhysicalDeviceProperties2(physical_device, &properties);
    // Block size in the constants ring. Vulkan's alignment limit is a power of two, so the larger
    // of it and 256 is a multiple of both: a limit of 64 gives 256.
    constant_alignment =
        std::max<VkDeviceSize>(256, properties.properties.limits.minUniformBufferOffsetAlignment);
    timestamp_period = properties.properties.limits.timestampPeriod;
    max_push_descriptors = push.maxPushDescriptors;
    push_descriptor_set = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
    if (options.descriptor_templates) {
        push_with_template = reinterpret_cast<PFN_vkCmdPushDescriptorSetWithTemplateKHR>(
            vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetWithTemplateKHR"));
    }
    if (options.profile) {
        VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        info.queryCount = kProfileSlots * kQueriesPerSlot;
        // A failure here only turns profiling off; every later use checks for a null pool.
        if (vkCreateQueryPool(device, &info, nullptr, &query_pool) != VK_SUCCESS) {
            query_pool = VK_NULL_HANDLE;
        }
    }
}

// The device is borrowed and stays alive. Vulkan requires that no submitted work still uses these
// objects at this point.
Upscaler::Impl::~Impl() {
    Destroy();
    vkDestroyQueryPool(device, query_pool, nullptr);
}

// Reads the timestamps left by the last frame that used this slot, adds them to the per-pass sums
// and prints an average every kProfileFrames collected frames. It must run before Record resets
// the slot's queries.
void Upscaler::Impl::CollectProfile(std::uint32_t slot) {
    const std::uint32_t count = timestamps_written[slot];
    if (query_pool == VK_NULL_HANDLE || count == 0) {
        return;
    }
    // Cleared before the read, so a failed read drops that frame instead of trying it again.
    timestamps_written[slot] = 0;
    std::uint64_t stamps[kQueriesPerSlot];
    // A frame with `count` passes has count + 1 stamps, the first taken before any pass. There is
    // no wait flag, so results that are not ready make the call return something other than
    // success and the CPU does not stall.
    if (vkGetQueryPoolResults(device, query_pool, slot * kQueriesPerSlot, count + 1, sizeof(stamps),
                              stamps, sizeof(std::uint64_t),
                              VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Pass i lies between stamps i and i + 1. timestamp_period is in nanoseconds per tick, so
        // 50000 ticks at 10 ns come to 500000 ns, or 0.5 ms after the factor 1e-6.
        const double ticks = static_cast<double>(stamps[i + 1] - stamps[i]);
        pass_sums[timestamp_passes[slot][i]] += ticks * timestamp_period * 1e-6;
    }
    if (++profiled_frames % kProfileFrames != 0) {
        return;
    }
    double total = 0.0;
    for (const double sum : pass_sums) {
        total += sum;
    }
    std::printf("FSR 4.1.1 profile: %.3f ms/frame\n", total / kProfileFrames);
    for (std::size_t i = 0; i < kPassCount; ++i) {
        if (pass_sums[i] > 0.0) {
            // The divisor is the full window even for a pass that ran in just some of its frames,
            // so the rows add up to the total above.
            std::printf("  %6.3f ms/frame  %s\n", pass_sums[i] / kProfileFrames, kPasses[i].name);
        }
        pass_sums[i] = 0.0;
    }
    std::fflush(stdout);
}

// Patches the pass's per-frame descriptors, then binds, pushes, dispatches and adds the barrier.
// Fails before recording anything if PrepareWrites left a fault.
bool Upscaler::Impl::RecordPass(const Frame& frame, std::size_t index, std::uint32_t slot) {
    Pass& pass = passes[index];
    if (!pass.fault.empty()) {
        error = pass.fault;
        return false;
    }
    // Must match the address Record writes the constants to. Slot 3 with an alignment of 256
    // starts at 3072, with its blocks at 3072, 3328 and 3584.
    const VkDeviceSize ring_base = 4 * slot * constant_alignment;
    for (const std::uint32_t i : pass.frame_writes) {
        // Both push paths see the change, because pass.writes points at these same descriptors.
        Descriptor& descriptor = pass.descriptors[i];
        switch (pass.write_resources[i]) {
        case Resource::InputColor:
            descriptor.image.imageView = frame.color.view;
            break;
        case Resource::Depth:
            descriptor.image.imageView = frame.depth.view;
            break;
        case Resource::Velocity:
            descriptor.image.imageView = frame.motion.view;
            break;
        case Resource::ExposureRead:
            descriptor.image.imageView =
                images[frame.auto_exposure ? Exposure : ConstantExposure].view;
            break;
        case Resource::MlsrOutput:
            // With sharpening the model's output goes to the intermediate image that the Rcas pass
            // reads; without it, straight to the frame's output.
            descriptor.image.imageView = frame.sharpen ? images[RcasInput].view : frame.output.view;
            break;
        case Resource::RcasOutput:
            descriptor.image.imageView = frame.output.view;
            break;
        case Resource::ModelConstants:
            descriptor.buffer.offset = ring_base;
            break;
        case Resource::AutoExposureConstants:
            descriptor.buffer.offset = ring_base + constant_alignment;
            break;
        case Resource::RcasConstants:
            descriptor.buffer.offset = ring_base + 2 * constant_alignment;
            break;
        default:
            break;
        }
    }
    const std::size_t write_count = pass.writes.size();
    const VkCommandBuffer cmd = frame.command_buffer;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
    if (pass.update_template != VK_NULL_HANDLE) {
        push_with_template(cmd, pass.update_template, pass.pipeline_layout, 0,
                           pass.descriptors.data());
    } else if (write_count != 0) {
        push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline_layout, 0,
                            static_cast<std::uint32_t>(write_count), pass.writes.data());
    }
    vkCmdDispatch(cmd, pass.groups.x, pass.groups.y, pass.groups.z);
    if (query_pool != VK_NULL_HANDLE) {
        std::uint32_t& written = timestamps_written[slot];
        // Query 0 of the slot is the start stamp, so the first recorded pass writes query 1.
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, query_pool,
                            slot * kQueriesPerSlot + 1 + written);
        // Skipped passes leave no stamp, so the pass index is stored for CollectProfile to credit
        // the right one.
        timestamp_passes[slot][written++] = static_cast<std::uint8_t>(index);
    }
    // The synchronization2 form: drivers that build it from the older call
    // translate every barrier first.
    vkCmdPipelineBarrier2(cmd, &kPassBarrier);
    return true;
}

// Records a whole frame. It rebuilds on a new variant or output size, recomputes group counts on a
// new render size, initialises resources if needed, writes the constants and then records the
// passes in table order.
bool Upscaler::Impl::Record(const Frame& frame) {
    error.clear();
    const std::uint32_t W = frame.output_width, H = frame.output_height;
    const std::uint32_t w = frame.render_width, h = frame.render_height;
    if (!SizeSupported(W, H, w, h)) {
        error = "unsupported size " + std::to_string(w) + "x" + std::to_string(h) + " -> " +
                std::to_string(W) + "x" + std::to_string(H);
        return false;
    }
    const std::string wanted = VariantName(W, H, frame.model_variant);
    if (!ready || wanted != variant || W != output_width || H != output_height) {
        if (!Create(wanted, W, H, LargeTier(wanted))) {
            // Leaves ready false, so the next call tries the build again.
            Destroy();
            return false;
        }
    }
    // Needs the loaded passes, since the counts depend on the group size each shader declares.
    if (dispatch_render[0] != w || dispatch_render[1] != h) {
        const bool large = LargeTier(variant);
        for (std::size_t i = 0; i < kPassCount; ++i) {
            passes[i].groups = PassDispatch(kPasses[i], W, H, w, h, large, passes[i].group[0]);
        }
        dispatch_render[0] = w;
        dispatch_render[1] = h;
    }
    const VkCommandBuffer cmd = frame.command_buffer;
    if (!uploaded) {
        Upload(cmd);
    }
    // The slot selects both the ring blocks and the queries. Its ring memory is overwritten
    // without a wait, so the GPU must be done with the frame recorded kProfileSlots calls earlier.
    const std::uint32_t slot = static_cast<std::uint32_t>(frame_counter % kProfileSlots);
    ++frame_counter;
    CollectProfile(slot);
    if (query_pool != VK_NULL_HANDLE) {
        vkCmdResetQueryPool(cmd, query_pool, slot * kQueriesPerSlot, kQueriesPerSlot);
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool,
                            slot * kQueriesPerSlot);
    }

    std::uint8_t* ring =
        static_cast<std::uint8_t*>(buffers[Ring].mapping) + 4 * slot * constant_alignment;
    std::uint8_t model[kModelConstantsBytes];
    std::uint8_t exposure[kAutoExposureConstantsBytes];
    std::uint8_t sharpening[kSharpeningConstantsBytes];
    // Gets the previous frame's pre-exposure, so last_pre_exposure may only be updated after this
    // call.
    ModelConstants(frame, last_pre_exposure, model);
    AutoExposureConstants(frame, exposure);
    SharpeningConstants(frame, sharpening);
    // One block per constants array, so each array must fit in constant_alignment bytes or it
    // would run into the next.
    std::memcpy(ring, model, sizeof(model));
    std::memcpy(ring + constant_alignment, exposure, sizeof(exposure));
    std::memcpy(ring + 2 * constant_alignment, sharpening, sizeof(sharpening));
    last_pre_exposure = frame.pre_exposure;

    for (std::size_t i = 0; i < kPassCount; ++i) {
        const PassKind kind = kPasses[i].kind;
        if ((kind == PassKind::Rcas && !frame.sharpen) ||
            (kind == PassKind::Spd && !frame.auto_exposure)) {
            continue;
        }
        // After a failure the commands recorded so far remain in the caller's command buffer,
        // which then holds an incomplete frame.
        if (!RecordPass(frame, i, slot)) {
            return false;
        }
    }
    return true;
}

Upscaler::Upscaler(VkPhysicalDevice physical_device, VkDevice device, const std::string& asset_dir)
    : Upscaler(physical_device, device, asset_dir, Options{}) {}

Upscaler::Upscaler(VkPhysicalDevice physical_device, VkDevice device, const std::string& asset_dir,
                   const Options& options)
    : impl{std::make_unique<Impl>(physical_device, device, asset_dir, options)} {}

// Defined here because unique_ptr needs the complete Impl type to delete it.
Upscaler::~Upscaler() = default;

bool Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

// The reference points at the stored string, which the next Record clears; copy it to keep the
// text.
const std::string& Upscaler::Error() const {
    return impl->error;
}

// The variant part is empty after a failed rebuild, because Destroy clears it.
std::string Upscaler::Describe() const {
    return impl->variant + " output " + std::to_string(impl->output_width) + "x" +
           std::to_string(impl->output_height);
}

} // namespace Fsr411
