// The FSR 4 front end: capability gates, the engines' lifetime per quality
// and output size, and the frames still on the GPU. A frame slot is waited
// for only when the batch that holds it has been submitted: waiting for the
// batch being recorded would submit the caller's command buffer under it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "settings/zarn_settings.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"
#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"
#include "video_core/upscale/fsr4/fsr411_upscaler.h"
#include "video_core/upscale/fsr4_front.h"
#include "video_core/upscale/fsr4_assets.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace Fsr4Testing {

namespace {
// Relaxed order is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> waived{false};
} // namespace

void WaiveCapabilityGates(bool waive) {
    waived.store(waive, std::memory_order_relaxed);
}

bool CapabilityGatesWaived() {
    return waived.load(std::memory_order_relaxed);
}

} // namespace Fsr4Testing

namespace {

// The upscaler setting at which Record hands the frame to Record411.
constexpr int ReplayMethod = 3;
// Matches the limit of eight recorded frames in flight that Fsr411::Upscaler states for its
// callers.
constexpr size_t ReplayFramesInFlight = 8;

// First in, first out, of fixed capacity: the queues are touched every
// frame, and a growing container would allocate now and then.
template <typename T, size_t N> class FixedQueue {
  public:
    bool Empty() const { return count == 0; }
    size_t Size() const { return count; }
    const T& Front() const { return items[head]; }
    // The caller must keep count below N, as a push onto a full queue would overwrite the front.
    // With N = 8, head 6 and count 3, the item goes to slot 9 % 8 = 1.
    void Push(const T& item) {
        items[(head + count) % N] = item;
        ++count;
    }
    // Needs a non-empty queue, or count would wrap below zero.
    void Pop() {
        head = (head + 1) % N;
        --count;
    }
    void Clear() { head = count = 0; }

  private:
    std::array<T, N> items{};
    size_t head = 0;
    size_t count = 0;
};

// Ties the number given to ffxFsr4VkBeginFrame to the scheduler tick of the batch that carries its
// commands, so Retire can tell when the slot may be given back.
struct InFlight {
    u64 frame = 0;
    u64 tick = 0;
};

// The needs shared by both methods; Record411 also asks for mixed-float dot products.
bool Fsr4Capable(const Instance& instance) {
    const vk::PhysicalDeviceFeatures& core = instance.GetFeatures();
    const vk::PhysicalDeviceVulkan12Features& vk12 = instance.GetVulkan12Features();
    return vk12.shaderFloat16 && vk12.shaderInt8 && core.shaderInt16 &&
           core.shaderStorageImageExtendedFormats &&
           instance.GetVulkan13Features().shaderIntegerDotProduct &&
           instance.SupportsComputeShaderDerivatives();
}

// Adding 7 and clearing the low three bits leaves multiples of 8 alone: 1080 stays 1080, 1081
// becomes 1088.
u32 RoundUp8(u32 value) {
    return (value + 7) & ~7u;
}

} // namespace

// Holds two independent paths: the v07 provider on its back end, with in_flight, and the replay,
// with replay_ticks. They share the problem text and the fatal flag.
struct Fsr4Upscaler::Impl {
    Impl(const Instance& instance_, Scheduler& scheduler_, const Fsr4Options& options_)
        : instance{instance_}, scheduler{scheduler_}, options{options_} {}
    // Destroy returns without waiting when no v07 objects exist, so the replay needs its own
    // Finish. The replay member is destroyed after this body, once that wait is over.
    ~Impl() {
        Destroy(false);
        // The replay's objects may still be read by submitted frames.
        if (replay && !replay_ticks.Empty()) scheduler.Finish();
    }

    bool Record(const Frame& frame);
    bool Record411(const Frame& frame);
    bool CreateBackend(s32 q, u32 width, u32 height);
    void Destroy(bool wait_submitted);
    void Retire();
    void Fail(const std::string& text, bool is_fatal);
    // The oldest queued tick can be waited for: its batch was submitted.
    bool CanWait(u64 tick) const { return tick < scheduler.CurrentTick(); }

    const Instance& instance;
    Scheduler& scheduler;
    const Fsr4Options options;
    // Memory handed to the back-end context and passed again to destroy it, so it must not be
    // resized or reassigned while backend_created is set.
    std::vector<u8> scratch;
    FfxInterface backend_interface{};
    bool backend_created = false;
    FfxFsr4V07Context* provider = nullptr;
    bool provider_created = false;
    s32 quality = -1;
    u32 output_width = 0;
    u32 output_height = 0;
    std::string problem;
    // Sticky: Fail only ors into it, and a later good frame clears the problem text but not this.
    bool fatal = false;
    u64 next_frame = 1;
    // One entry per back-end frame slot taken, so at most three.
    FixedQueue<InFlight, 8> in_flight;
    // Made by the first Record411 and kept until destruction, even if the method changes.
    std::unique_ptr<Fsr411::Upscaler> replay;
    FixedQueue<u64, ReplayFramesInFlight> replay_ticks;
    std::string replay_status;
    Fsr4Assets::Files files;
};

// Prints only when the text differs from the last problem, so a failure repeated every frame gives
// one line. A good frame clears the text, after which the same failure prints again.
void Fsr4Upscaler::Impl::Fail(const std::string& text, bool is_fatal) {
    if (text != problem) {
        std::printf("Upscaler: FSR 4 unavailable: %s\n", text.c_str());
        std::fflush(stdout);
        problem = text;
    }
    fatal |= is_fatal;
}

// Ticks are queued in rising order, so the first one not yet reached ends the walk. The semaphore
// is refreshed only when its known value is too old to decide, and a known tick equal to the
// entry's counts as done.
void Fsr4Upscaler::Impl::Retire() {
    Semaphore& semaphore = scheduler.GetSemaphore();
    while (!in_flight.Empty()) {
        const InFlight oldest = in_flight.Front();
        if (semaphore.KnownTick() < oldest.tick) {
            semaphore.Refresh();
            if (semaphore.KnownTick() < oldest.tick) return;
        }
        ffxFsr4VkRetireFrame(&backend_interface, oldest.frame);
        in_flight.Pop();
    }
}

// With wait_submitted the wait covers submitted batches only, because Record calls this while the
// caller's command buffer is still open. The destructor passes false and takes the full Finish.
// Does nothing if neither object exists, so Record can call it before and after a failed
// CreateBackend.
void Fsr4Upscaler::Impl::Destroy(bool wait_submitted) {
    if (!backend_created && !provider_created) return;
    if (wait_submitted) {
        scheduler.WaitSubmitted();
    } else {
        scheduler.Finish();
    }
    // The provider was created through the back end's interface, so it goes first, while that
    // interface still works.
    if (provider_created) {
        ffxFsr4V07DestroyContext(&provider, nullptr);
        provider = nullptr;
        provider_created = false;
    }
    if (backend_created) {
        ffxFsr4VkDestroyContext(scratch.data());
        backend_created = false;
    }
    backend_interface = {};
    // The slots went with the back-end context; retiring them later would use a cleared interface.
    in_flight.Clear();
    quality = -1;
}

// Builds in the order asset set, files, back end, provider. A failure partway leaves the created
// flags telling what exists, and Record's following Destroy takes that down. Every failure here is
// fatal.
bool Fsr4Upscaler::Impl::CreateBackend(s32 q, u32 width, u32 height) {
    FfxFsr4V07AssetSet set{};
    if (!ffxFsr4V07BuildAssetSet(static_cast<u32>(std::min(q, 4)), width, height, &set)) {
        Fail("output size is not supported by the v07 model", true);
        return false;
    }
    const std::string& directory = options.directory;
    std::array<const char*, Fsr4Assets::FileCount> names{};
    for (u32 i = 0; i < Fsr4Assets::FileCount; ++i) {
        names[i] = set.names[i];
    }
    std::string text;
    if (!Fsr4Assets::Load(names, directory, options.optimized_first, files, text)) {
        Fail(text, true);
        return false;
    }
    if (files.from_opt != 0) {
        std::printf("Upscaler: FSR 4, %u passes from %sopt/\n", files.from_opt, directory.c_str());
        std::fflush(stdout);
    }

    FfxFsr4VkContextDescription desc{};
    desc.device = instance.GetDevice();
    desc.physicalDevice = instance.GetPhysicalDevice();
    desc.allocationCallbacks = nullptr;
    desc.profile = options.profile ? 1 : 0;
    desc.pipelineStatistics = options.statistics ? 1 : 0;
    const auto& entries = Fsr4Assets::EntryPoints();
    for (u32 pass = 0; pass < Fsr4Assets::PassCount; ++pass) {
        const std::vector<u8>& code = files.shaders[pass];
        // SPIR-V is a stream of 32-bit words, so a size that is not a multiple of four cannot be a
        // whole module. The size is still passed on in bytes.
        if (code.size() % 4 != 0) {
            Fail("invalid SPIR-V asset", true);
            return false;
        }
        desc.shaders[pass].code = reinterpret_cast<const u32*>(code.data());
        desc.shaders[pass].size = code.size();
        desc.shaders[pass].entryPoint = entries[pass];
    }
    desc.modelInitializer = files.initializer.data();
    desc.modelInitializerSize = files.initializer.size();
    desc.prePassWeights = files.weights.data();
    desc.prePassWeightsSize = files.weights.size();
    // Hands the waiver on, so the back end's own gates agree with the check Record has already
    // made.
    desc.waiveCapabilityGates = Fsr4Testing::CapabilityGatesWaived() ? 1u : 0u;
    // Must be sized before its pointer is taken; a later assign could move the memory the context
    // was given.
    scratch.assign(ffxFsr4VkGetScratchMemorySize(), 0);
    desc.scratch = scratch.data();
    desc.scratchSize = scratch.size();

    const VkResult created = ffxFsr4VkCreateContext(&desc, &backend_interface);
    // The back end keeps its own copies.
    files = {};
    if (created != VK_SUCCESS) {
        Fail("Vulkan backend creation failed (" + std::to_string(static_cast<int>(created)) + ")",
             true);
        backend_interface = {};
        return false;
    }
    backend_created = true;

    FfxFsr4UpscaleCreateDescription create{};
    create.header.type = FFX_FSR4_DESC_UPSCALE_CREATE;
    create.header.next = nullptr;
    create.flags = 33;
    // The render limit equals the rounded output size, so a render size that varies from frame to
    // frame needs no rebuild, and Record compares only quality and output size.
    create.maxRenderSize[0] = RoundUp8(width);
    create.maxRenderSize[1] = RoundUp8(height);
    create.maxUpscaleSize[0] = RoundUp8(width);
    create.maxUpscaleSize[1] = RoundUp8(height);
    create.fpMessage = nullptr;
    // This setter takes no context, so the interface is set just around the one create call and
    // cleared again whether or not it succeeds.
    ffxFsr4V07SetBackendInterface(&backend_interface);
    const int32_t made = ffxFsr4V07CreateContext(&provider, &create.header, nullptr);
    ffxFsr4V07SetBackendInterface(nullptr);
    // backend_created stays set here, so the back end is still torn down by Record's Destroy.
    if (made != 0) {
        provider = nullptr;
        Fail("provider context creation failed (" + std::to_string(made) + ")", true);
        return false;
    }
    provider_created = true;
    // Stored only after full success; Record compares these with the next frame to decide on a
    // rebuild.
    quality = q;
    output_width = width;
    output_height = height;
    std::printf("Upscaler: FSR 4 v07 INT8 %s model, %s tier, output %ux%u\n",
                ffxFsr4ModelPresetName(static_cast<u32>(q)), set.tier, width, height);
    std::fflush(stdout);
    return true;
}

// The v07 path goes gates, rebuild if needed, retire, begin a frame slot, register the images,
// dispatch. The replay method branches off before the fatal flag is tested.
bool Fsr4Upscaler::Impl::Record(const Frame& frame) {
    if (ZarnSettings::Get().upscaler.load() == ReplayMethod) return Record411(frame);
    if (fatal) return false;
    if (!Fsr4Testing::CapabilityGatesWaived() && !Fsr4Capable(instance)) {
        Fail("the GPU lacks INT8 dot product / compute derivative support", true);
        return false;
    }
    // The clamped value is what gets stored and compared, so a request of 7 after one of 4 does
    // not rebuild.
    const s32 q = std::clamp(frame.quality, 0, 4);
    if (!provider_created || q != quality || frame.output_width != output_width ||
        frame.output_height != output_height) {
        Destroy(true);
        if (!CreateBackend(q, frame.output_width, frame.output_height)) {
            Destroy(true);
            return false;
        }
    }
    // Gives finished slots back first, so that the begin below seldom has to wait.
    Retire();
    // The number is used up even if the begin fails, so no two frames share one.
    const u64 n = next_frame++;

    VkResult begun = ffxFsr4VkBeginFrame(&backend_interface, n);
    // Each turn waits for the oldest frame, retires it and tries again. It stops when the queue is
    // empty or the oldest tick belongs to the batch still being recorded: with current tick 12, a
    // frame at tick 11 can be waited for, one at 12 cannot.
    while (begun == VK_NOT_READY && !in_flight.Empty() && CanWait(in_flight.Front().tick)) {
        scheduler.Wait(in_flight.Front().tick);
        Retire();
        begun = ffxFsr4VkBeginFrame(&backend_interface, n);
    }
    // Not fatal, since a slot may be free again once the current batch is submitted.
    if (begun != VK_SUCCESS) {
        Fail("no free provider frame (" + std::to_string(static_cast<s32>(begun)) + ")", false);
        return false;
    }

    const struct {
        const char* name;
        const Image& image;
        bool written;
    } declared[] = {{"color", frame.color, false},
                    {"depth", frame.depth, false},
                    {"motion", frame.motion, false},
                    {"output", frame.output, true}};
    for (const auto& entry : declared) {
        // The output is declared for reading as well as writing; the three inputs are read only.
        const u32 access = entry.written ? VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT
                                         : VK_ACCESS_SHADER_READ_BIT;
        FfxFsr4VkExternalImageState state{};
        state.size = sizeof(FfxFsr4VkExternalImageState);
        state.image = static_cast<VkImage>(entry.image.image);
        state.view = static_cast<VkImageView>(entry.image.view);
        // Current and final state are the same, which keeps the promise that images are left in
        // the general layout.
        state.currentLayout = state.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        state.currentStageMask = state.finalStageMask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        state.currentAccessMask = state.finalAccessMask = access;
        const VkResult result = ffxFsr4VkSetExternalImageState(&backend_interface, &state);
        if (result != VK_SUCCESS) {
            Fail(std::string{"external image registration failed ("} + entry.name + ", " +
                     std::to_string(static_cast<s32>(result)) + ")",
                 false);
            // The slot was taken by the begin above, so it is queued even on failure; otherwise
            // Retire would never give it back.
            in_flight.Push({n, scheduler.CurrentTick()});
            return false;
        }
    }

    FfxFsr4UpscaleDispatchDescription desc{};
    desc.header.type = FFX_FSR4_DESC_UPSCALE_DISPATCH;
    desc.header.next = nullptr;
    desc.commandList = static_cast<VkCommandBuffer>(frame.command_buffer);
    const auto resource = [](FfxFsr4ApiResource& r, const Image& image, u32 format, u32 state) {
        r.resource = static_cast<VkImageView>(image.view);
        r.description.type = 2;
        r.description.format = format;
        r.description.width = image.width;
        r.description.height = image.height;
        r.description.depth = 1;
        r.description.mipCount = 1;
        r.state = state;
    };
    resource(desc.color, frame.color, 4, 4);
    resource(desc.depth, frame.depth, 28, 4);
    resource(desc.motionVectors, frame.motion, 18, 4);
    resource(desc.output, frame.output, 4, 2);
    desc.jitterOffset[0] = frame.jitter[0];
    desc.jitterOffset[1] = frame.jitter[1];
    desc.motionVectorScale[0] = 1.0f;
    desc.motionVectorScale[1] = 1.0f;
    desc.renderSize[0] = frame.render_width;
    desc.renderSize[1] = frame.render_height;
    desc.upscaleSize[0] = frame.output_width;
    desc.upscaleSize[1] = frame.output_height;
    // Needs both the switch and a positive strength, so sharpness 0 turns the pass off even when
    // sharpen is set.
    desc.enableSharpening = frame.sharpness > 0.0f && frame.sharpen;
    desc.enableAutoExposure = frame.auto_exposure;
    desc.sharpness = frame.sharpness;
    desc.frameTimeDelta = frame.frame_time;
    desc.preExposure = 1.0f;
    desc.reset = frame.reset;
    desc.cameraNear = frame.near;
    desc.cameraFar = frame.far;
    desc.cameraFovAngleVertical = frame.fov;
    desc.viewSpaceToMetersFactor = 1.0f;
    desc.flags = 0;
    const int32_t dispatched = ffxFsr4V07Dispatch(&provider, &desc.header);
    // Queued before the result is checked, because the slot is held, and commands may have been
    // recorded, whether or not the dispatch succeeded.
    in_flight.Push({n, scheduler.CurrentTick()});
    if (dispatched != 0) {
        Fail("dispatch failed (" + std::to_string(static_cast<u32>(dispatched)) + ")", false);
        return false;
    }
    problem.clear();
    return true;
}

// Unlike the v07 path, this one leaves rebuilding for a new size or variant to the replay object
// and tracks only ticks here.
bool Fsr4Upscaler::Impl::Record411(const Frame& frame) {
    const bool waived = Fsr4Testing::CapabilityGatesWaived();
    if (!waived && !(Fsr4Capable(instance) && instance.SupportsMixedFloatDotProduct())) {
        Fail("FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product", true);
        return false;
    }
    if (!replay) {
        Fsr411::Options replay_options;
        replay_options.profile = options.profile;
        replay =
            std::make_unique<Fsr411::Upscaler>(instance.GetPhysicalDevice(), instance.GetDevice(),
                                               options.replay_directory, replay_options);
    }
    // Ticks are dropped only when eight are queued, so finished ones may linger until then. If the
    // oldest cannot be waited for, none of the eight has been submitted, and the frame is refused
    // without being fatal.
    while (replay_ticks.Size() >= ReplayFramesInFlight) {
        if (!CanWait(replay_ticks.Front())) {
            Fail("no free provider frame (1)", false);
            return false;
        }
        scheduler.Wait(replay_ticks.Front());
        replay_ticks.Pop();
    }
    Fsr411::Frame in{};
    in.command_buffer = static_cast<VkCommandBuffer>(frame.command_buffer);
    const auto image = [](Fsr411::FrameImage& out, const Image& from) {
        out.image = static_cast<VkImage>(from.image);
        out.view = static_cast<VkImageView>(from.view);
        out.width = from.width;
        out.height = from.height;
    };
    image(in.color, frame.color);
    image(in.depth, frame.depth);
    image(in.motion, frame.motion);
    image(in.output, frame.output);
    in.output_width = frame.output_width;
    in.output_height = frame.output_height;
    in.render_width = frame.render_width;
    in.render_height = frame.render_height;
    // Qualities 0 to 3 share one variant, so a change among them does not rebuild the replay; 4
    // and above select the other.
    in.model_variant = frame.quality >= 4;
    in.jitter[0] = frame.jitter[0];
    in.jitter[1] = frame.jitter[1];
    in.motion_scale[0] = 1.0f;
    in.motion_scale[1] = 1.0f;
    in.pre_exposure = 1.0f;
    in.sharpness = frame.sharpness;
    in.sharpen = frame.sharpness > 0.0f && frame.sharpen;
    in.reset = frame.reset;
    in.auto_exposure = frame.auto_exposure;
    if (!replay->Record(in)) {
        const std::string& error = replay->Error();
        // The prefix of the error text decides: a missing file will not appear by retrying each
        // frame, while other errors leave the next frame free to try.
        Fail("FSR 4.1.1: " + error, error.starts_with("missing"));
        return false;
    }
    // The current tick is that of the batch being recorded, which will carry this frame's
    // commands.
    replay_ticks.Push(scheduler.CurrentTick());
    const std::string status = replay->Describe();
    // Compared each frame, so a line is printed only for the first frame and after a change of
    // variant or output size.
    if (status != replay_status) {
        replay_status = status;
        std::printf("Upscaler: FSR 4.1.1 replay, %s\n", status.c_str());
        std::fflush(stdout);
    }
    problem.clear();
    return true;
}

Fsr4Upscaler::Fsr4Upscaler(const Instance& instance, Scheduler& scheduler,
                           const Fsr4Options& options)
    : impl{std::make_unique<Impl>(instance, scheduler, options)} {}

// Defined here, where Impl is complete, as unique_ptr needs for its delete.
Fsr4Upscaler::~Fsr4Upscaler() = default;

bool Fsr4Upscaler::Record(const Frame& frame) {
    return impl->Record(frame);
}

// The pointer is into the stored text, so it holds only until a later Record changes or clears it.
const char* Fsr4Upscaler::Problem() const {
    return impl->problem.empty() ? nullptr : impl->problem.c_str();
}

bool Fsr4Upscaler::Fatal() const {
    return impl->fatal;
}

} // namespace Vulkan
