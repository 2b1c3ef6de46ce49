/*
 * Decides at each frame start which upscaling method may run, at what raster size and with which
 * jitter, and answers queries about that choice. OnFrameStart reads the settings, sizes
 * scene_targets, publishes the render size and resets the per-frame flags, so it has to run before
 * the frame's queries. The flags failed and fsr4_failed hold a method back until a settings change
 * clears them there. A frame that leaves `ran` false makes the next one ask for a history reset.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "common/xxhash.h"

#include "gpu/zarn/zarn_threads.h"
#include "settings/zarn_settings.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/instance.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"
#include "video_core/upscale/temporal_upscaler_math.h"
#include "video_core/texture_cache/guest_texture_cache.h"

namespace Vulkan {

namespace {

// The size that counts as unscaled: Scaled compares the output with it, RasterScaling and
// ReducedScene the raster size.
constexpr u32 NativeWidth = 1920;
constexpr u32 NativeHeight = 1080;

// The optimisation mask lives as long as the process: looked up once, not
// by a call at every query.
bool Masked(u32 bit) {
    // Only the reference is kept. The value is loaded at each query, so a bit switched while the
    // program runs takes effect.
    static std::atomic<u64>& mask = ZarnRuntime::DisabledOptimizations();
    return (mask.load(std::memory_order_relaxed) >> bit) & 1;
}

// All of these features are required together; UseFsr4 adds the mixed float dot product for method
// 3.
bool Fsr4Capable(const Instance& instance) {
    const vk::PhysicalDeviceFeatures& core = instance.GetFeatures();
    const vk::PhysicalDeviceVulkan12Features& vk12 = instance.GetVulkan12Features();
    return vk12.shaderFloat16 && vk12.shaderInt8 && core.shaderInt16 &&
           core.shaderStorageImageExtendedFormats &&
           instance.GetVulkan13Features().shaderIntegerDotProduct &&
           instance.SupportsComputeShaderDerivatives();
}

} // namespace

// Makes an object without a device: the image holders get a null device and allocator. The
// destructor and queries such as UseFsr4 test their pointers for this case, but OnFrameStart does
// not and needs the other constructor.
TemporalUpscaler::TemporalUpscaler()
    : motion_image{vk::Device{}, nullptr}, output_image{vk::Device{}, nullptr},
      opaque_image{vk::Device{}, nullptr}, reactive_image{vk::Device{}, nullptr},
      taa_history{VideoCore::UniqueImage{vk::Device{}, nullptr},
                  VideoCore::UniqueImage{vk::Device{}, nullptr}},
      sharpen_copy{vk::Device{}, nullptr}, ui_color_image{vk::Device{}, nullptr}, ui_depth_image{
                                                                                      vk::Device{},
                                                                                      nullptr} {}

// Keeps pointers to everything passed by reference, so those objects must outlive this one. No
// image is created here; the holders only receive the device and allocator.
TemporalUpscaler::TemporalUpscaler(const Instance& instance_, Scheduler& scheduler_,
                                   VideoCore::GuestTextureCache& texture_cache_, Runtime& runtime_,
                                   CameraMotion& camera_motion_, SceneTargets& scene_targets_,
                                   const TemporalUpscalerOptions& options)
    : instance{&instance_}, scheduler{&scheduler_},
      texture_cache{&texture_cache_}, runtime{&runtime_}, camera_motion{&camera_motion_},
      scene_targets{&scene_targets_}, motion_image{instance_.GetDevice(), instance_.GetAllocator()},
      output_image{instance_.GetDevice(), instance_.GetAllocator()},
      opaque_image{instance_.GetDevice(), instance_.GetAllocator()},
      reactive_image{instance_.GetDevice(), instance_.GetAllocator()},
      taa_history{VideoCore::UniqueImage{instance_.GetDevice(), instance_.GetAllocator()},
                  VideoCore::UniqueImage{instance_.GetDevice(), instance_.GetAllocator()}},
      sharpen_copy{instance_.GetDevice(), instance_.GetAllocator()},
      ui_color_image{instance_.GetDevice(), instance_.GetAllocator()},
      ui_depth_image{instance_.GetDevice(), instance_.GetAllocator()}, dump_options{options.dumps} {
    upscale_before_hash = options.upscale_before_hash;
    ui_trigger_hash = options.ui_trigger_hash;
    output_width = options.output_width;
    output_height = options.output_height;
    fixed_render = options.fixed_render;
    // Without a fixed size the render size comes from OnFrameStart, which derives it from the
    // output size and preset.
    if (fixed_render) {
        render_width = options.render_width;
        render_height = options.render_height;
    }
    preset_file = options.preset_file;
    fsr4_options = options.fsr4;
    taa_diagnostics = options.taa_diagnostics;

    const bool fsr4_capable = Fsr4Capable(instance_);
    const bool fsr411_capable = fsr4_capable && instance_.SupportsMixedFloatDotProduct();
    ZarnSettings::ConfigureUpscalerSupport(fsr4_capable, fsr411_capable);

    // Created whether or not the device is capable; UseFsr4 decides later if it is used.
    fsr4 = std::make_unique<Fsr4Upscaler>(instance_, scheduler_, fsr4_options);

    // One text for the process: the settings layer keeps a pointer to it.
    static std::string problem;
    Dlss* const dlss = instance_.GetDlss();
    problem = dlss != nullptr ? dlss->Problem()
                              : "libzarn_dlss.so and libnvngx_dlss.so are not installed";
    ZarnSettings::ConfigureDlssSupport(dlss != nullptr && dlss->Available(), problem.c_str());

    enabled = options.enabled;

    // Both directions are needed, so depth_blit is true only if the format can be source and
    // destination of a blit with optimal tiling.
    const vk::FormatProperties depth_properties =
        instance_.GetPhysicalDevice().getFormatProperties(vk::Format::eD32SfloatS8Uint);
    const vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    depth_blit = (depth_properties.optimalTilingFeatures & blit) == blit;

    if (enabled) {
        // The line names what will run: TAA is the system's own; FSR 3.1
        // needs its SDK, and without it the reconstruction stays off.
        const int method = ZarnSettings::Get().upscaler.load();
        const auto before = static_cast<unsigned long long>(upscale_before_hash);
        // Clearing enabled here keeps scaling off in OnFrameStart for every method, not only for
        // the one printed.
        if (!instance_.GetFeatures().shaderStorageImageWriteWithoutFormat) {
            std::printf("Upscaler: shaderStorageImageWriteWithoutFormat unsupported, FSR 3 off\n");
            enabled = false;
        } else if (method == 4) {
            std::printf("Upscaler: TAA on scene color before compute shader %016llx\n", before);
        } else if (ffxVkPortableSdkPresent()) {
            std::printf("Upscaler: FSR 3.1 available (%s) on scene color before compute shader "
                        "%016llx\n",
                        method != 0 ? "on" : "off", before);
        } else if (method == 0) {
            std::printf("Upscaler: off\n");
        } else {
            std::printf("Upscaler: FSR 3.1 not built in: upscaling off\n");
        }
        std::fflush(stdout);
    }
}

// Waits for the GPU first, then destroys the context and the cached views. The image members are
// released only after this body, so the views go before the images they refer to.
TemporalUpscaler::~TemporalUpscaler() {
    // Recorded commands may still use any image here, the user-interface
    // and display images as much as the reconstruction's.
    const bool images = resources_ready || ui_color_image.Handle() || ui_depth_image.Handle() ||
                        sharpen_copy.Handle() || !display_images.empty();
    if (scheduler != nullptr && (images || fsr3_context != nullptr)) {
        scheduler->Finish();
    }
    ffxVkPortableUpscaleContextDestroy(fsr3_context);
    fsr3_context = nullptr;
    if (instance != nullptr) {
        for (CachedViewEntry& entry : view_cache) {
            if (entry.view) instance->GetDevice().destroyImageView(entry.view);
            entry = {};
        }
    }
}

// Returns the live atomic instead of a copy, so a later load through the reference sees a changed
// setting.
const std::atomic<int>& TemporalUpscaler::MethodSetting() {
    return ZarnSettings::Get().upscaler;
}

const std::atomic<u64>& TemporalUpscaler::DisabledMask() {
    return ZarnRuntime::DisabledOptimizations();
}

// Method 2 needs the base features, method 3 also the mixed float dot product. After a failure the
// answer stays false until a change of method or output size clears fsr4_failed.
bool TemporalUpscaler::UseFsr4() const {
    if (instance == nullptr || fsr4_failed) return false;
    const int method = ZarnSettings::Get().upscaler.load();
    const bool capable = Fsr4Capable(*instance);
    return (method == 2 && capable) ||
           (method == 3 && capable && instance->SupportsMixedFloatDotProduct());
}

bool TemporalUpscaler::UseDlss() const {
    Dlss* const dlss = instance != nullptr ? instance->GetDlss() : nullptr;
    return dlss != nullptr && ZarnSettings::Get().upscaler.load() == 5 && dlss->Available() &&
           !dlss_failed;
}

// Asks which upscaler can really run, not just which is selected: with method 2 on a device that
// lacks its features UseFsr4 is false, so the mask may still be on.
bool TemporalUpscaler::ReactiveOn() const {
    return ZarnSettings::Get().reactive.load() && !Masked(UpscalerNoReactiveBit) && !UseFsr4() &&
           !UseDlss() && ZarnSettings::Get().upscaler.load() != 4;
}

// Says nothing about a reduced raster: 1280x720 shown at 1920x1080 gives false here and true in
// RasterScaling.
bool TemporalUpscaler::Scaled() const {
    return fixed_render || output_width != NativeWidth || output_height != NativeHeight;
}

// Turns false once upscale_done is set, as the rest of the frame is past the upscale. ReducedScene
// leaves that condition out and asks about one image instead.
bool TemporalUpscaler::RasterScaling() const {
    return scene_targets != nullptr && !fixed_render &&
           !(scene_targets->raster_width == NativeWidth &&
             scene_targets->raster_height == NativeHeight) &&
           !upscale_done;
}

bool TemporalUpscaler::ReducedScene(const VideoCore::Image& image) const {
    return scene_targets != nullptr && !fixed_render &&
           !(scene_targets->raster_width == NativeWidth &&
             scene_targets->raster_height == NativeHeight) &&
           scene_targets->EligibleScene(image);
}

// The arguments matter only with a fixed render size, where they cap the camera's scene size:
// width 1920 with a scene of 1600 gives 1600. Until the camera reports a non-zero size the render
// size is used.
TemporalUpscaler::Extent TemporalUpscaler::SceneSize(u32 width, u32 height) const {
    if (!fixed_render || camera_motion == nullptr) return {render_width, render_height};
    const std::array<u32, 2> scene = camera_motion->scene_size;
    if (scene[0] == 0 || scene[1] == 0) return {render_width, render_height};
    return {std::min(width, scene[0]), std::min(height, scene[1])};
}

// Returns whether the preset, method, jitter, scaling or output choice changed. The order matters:
// the file is polled first so that its values count in this frame, and last frame's state is
// compared before it is overwritten.
bool TemporalUpscaler::OnFrameStart() {
    ZarnSettings::Values& settings = ZarnSettings::Get();

    if (!preset_file.empty()) {
        // The file is opened on one call in 64, not at every frame.
        ++preset_polls;
        if (preset_polls % 64 == 0) ReadPresetFile();
    }

    const int preset = ZarnSettings::RenderPreset();
    const int method = settings.upscaler.load();
    // A new preset, or switching the method off, gives a failed upscaler another try.
    if (preset != last_preset || method == 0) failed = false;

    const bool scaling =
        enabled && !failed && method >= 1 && method <= 5 && !Masked(UpscalerOffBit);
    const bool jitter_now = scaling && settings.jitter.load() && !Masked(UpscalerNoJitterBit);
    // With scaling off, preset 0 replaces the user's choice, so the setting itself is kept for
    // later.
    const int scale_preset = scaling ? preset : 0;

    const int output_index = settings.output_res.load();
    bool changed;
    // A fixed render size ignores the output setting and keeps the sizes from the options.
    if (fixed_render || output_index == last_output_index) {
        changed = preset != last_preset || scaling != scaling_on || jitter_now != jitter_on ||
                  method != last_mode;
    } else {
        // An index of 7 selects entry 3. The unclamped value is what last_output_index remembers,
        // so an out-of-range setting counts as a change once and not at every frame.
        const std::size_t index = static_cast<std::size_t>(std::clamp(output_index, 0, 3));
        output_width = static_cast<u32>(ZarnSettings::OutputWidths[index]);
        output_height = static_cast<u32>(ZarnSettings::OutputHeights[index]);
        std::printf("Output resolution: %ux%u (live)\n", output_width, output_height);
        std::fflush(stdout);
        failed = false;
        fsr4_failed = false;
        changed = true;
    }

    // Recorded commands may still use the old FSR 4 object's resources, so the GPU has to finish
    // before it is replaced. The fresh object starts without the earlier failure.
    if (method != last_mode) {
        scheduler->Finish();
        fsr4 = std::make_unique<Fsr4Upscaler>(*instance, *scheduler, fsr4_options);
        if (method == 2 || method == 3) settings.upscaler_status.exchange(nullptr);
        fsr4_failed = false;
    }

    if (!fixed_render) {
        const Upscale::Size size =
            Upscale::RenderSizeFor({output_width, output_height},
                                   ZarnSettings::PresetScale(std::clamp(scale_preset, 0, 4)));
        // SetSize can resolve and drop all proxies, so it belongs here, before the frame draws.
        // The render size is then read back so that both classes agree on it.
        scene_targets->SetSize({size.width, size.height});
        render_width = scene_targets->raster_width;
        render_height = scene_targets->raster_height;
    }

    const bool scaled = Scaled();
    settings.render_width.exchange(
        static_cast<int>(scaled ? render_width : scene_targets->raster_width));
    settings.render_height.exchange(
        static_cast<int>(scaled ? render_height : scene_targets->raster_height));
    // Only the frame start publishes the render width: the bias that follows
    // from it is worked out once here instead of at every draw.
    const int published = settings.render_width.load();
    // A width of 960 for an output of 1920 gives -1, and 1280 about -0.58. A published width of 0,
    // or one not below the output, gives 0, so the logarithm sees only ratios between 0 and 1.
    render_bias = published > 0 && output_width > static_cast<u32>(published)
                      ? std::log2(static_cast<float>(published) / static_cast<float>(output_width))
                      : 0.0f;

    // `ran` still describes the previous frame here and is cleared further down. A gap in the
    // upscaling resets the history but lets the jitter sequence go on; only a change restarts
    // that.
    if (changed) {
        reset_history = true;
        jitter_phase = 0;
    } else if (!ran) {
        reset_history = true;
    }

    last_preset = preset;
    last_output_index = output_index;
    last_mode = method;
    scaling_on = scaling;
    jitter_on = jitter_now;
    ran = false;
    // Carries last frame's ui_active over, so it must be read before the next line clears it.
    display_armed = ui_active;
    ui_active = false;
    ui_sampled = false;
    upscale_done = false;
    blend_seen = false;
    opaque_valid = false;
    reactive_valid = false;
    scene_color = NoImage;
    ui_candidate = NoImage;

    if (!jitter_now) {
        jitter = {0.0f, 0.0f};
    } else {
        const u32 phases =
            scaled ? Upscale::JitterPhaseCount(output_width, render_width)
                   : Upscale::JitterPhaseCount(NativeWidth, scene_targets->raster_width);
        // Keeps the phase within 1 to phases: with 18 phases, 17 becomes 18 and 18 becomes 1.
        // After a change the phase is 0 and the first one used is 1; the modulus also brings it
        // back into range when the count shrinks.
        jitter_phase = jitter_phase % phases + 1;
        jitter = Upscale::HaltonJitter(jitter_phase);
    }
    return changed;
}

// Applies only the values found in the text, and a file that cannot be opened leaves all settings
// alone. Nothing is range-checked here: OnFrameStart clamps the output index, and a method outside
// 1 to 5 turns scaling off.
void TemporalUpscaler::ReadPresetFile() {
    std::ifstream file{preset_file};
    if (!file) return;
    // Three numbers fit in far less; the rest of a longer file is ignored.
    std::string text(256, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early, but gcount still holds the bytes read,
    // so the zero padding is cut before parsing.
    text.resize(static_cast<std::size_t>(file.gcount()));
    const Upscale::PresetFileValues values = Upscale::ParsePresetFile(text);
    ZarnSettings::Values& settings = ZarnSettings::Get();
    if (values.preset) settings.preset.exchange(*values.preset);
    if (values.output_index) settings.output_res.exchange(*values.output_index);
    if (values.method) settings.upscaler.exchange(*values.method);
}

// Does nothing without a profiler. The label must stay valid during the call, as the lambda only
// holds its pointer and builds the string when called.
void TemporalUpscaler::ProfileTimestamp(const char* label, u64 key) {
    GpuProfiler* const profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) return;
    profiler->NameLabel(key, [label] { return std::string{label}; });
    profiler->WriteTimestamp(key);
}

// Hashes the characters, not the pointer, so equal labels share a key wherever they are stored.
u64 TemporalUpscaler::LabelKey(const char* label) {
    return XXH3_64bits(label, std::strlen(label)) ^ 0xf5a00000ull;
}

// Each call moves the reference time, so call it once per dispatch: a second call would measure
// only the gap since the first. The steady clock keeps changes of the system time out of the
// interval.
float TemporalUpscaler::FrameTime() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_dispatch_time).count();
    last_dispatch_time = now;
    return Upscale::FrameTimeInput(ms);
}

} // namespace Vulkan
