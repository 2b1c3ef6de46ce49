// The temporal upscaler: reconstructs the game's 1920x1080 scene with jitter
// and history, in place at native output or from the scene targets' proxies
// at another output size, composes the user interface sharp at output size
// and hands the presenter a host image in place of a display buffer.
//
// Owned by the rasterizer, built after the scene targets and the motion
// builders. Every hook and query runs on the thread that records draws;
// DisplayOverride alone comes from the thread that prepares frames and
// takes display_image_mutex. The settings record is read at each use, so a
// change made in the menu takes effect at the next frame start.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/dlss.h"
#include "video_core/upscale/ffx/ffx_vk_portable.h"
#include "video_core/upscale/fsr4_front.h"
#include "video_core/vulkan/memory.h"
#include "video_core/upscale/upscaler_dumps.h"
#include "video_core/upscale/upscaler_reactive.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
class GuestTextureCache;
class Image;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
class Instance;
class Runtime;
class Scheduler;
class SceneTargets;

// Bits of the runtime's mask of switched-off optimisations read here.
inline constexpr u32 UpscalerDirectRecordBit = 4;
inline constexpr u32 UpscalerOffBit = 24;
inline constexpr u32 UpscalerNoJitterBit = 25;
inline constexpr u32 UpscalerJitterSignBit = 26;
inline constexpr u32 UpscalerNoReactiveBit = 27;
inline constexpr u32 UpscalerReactiveViewBit = 28;

// What the environment configures, read once at construction.
struct TemporalUpscalerOptions {
    // ZARN_UPSCALER is not exactly "none".
    bool enabled = true;
    // ZARN_UPSCALE_BEFORE_CS, ZARN_UI_TRIGGER_VS.
    u64 upscale_before_hash = 0x9a9cf8a9;
    u64 ui_trigger_hash = 0x34e8a281;
    // ZARN_OUTPUT_RES, when both numbers parse and are not zero.
    u32 output_width = 1920;
    u32 output_height = 1080;
    // ZARN_RENDER_RES set and not empty; its size when it parses.
    bool fixed_render = false;
    u32 render_width = 1920;
    u32 render_height = 1080;
    // ZARN_PRESET_FILE; empty: no polling. Read at the first frame start.
    std::string preset_file;
    // ZARN_TAA_DIAGNOSTICS: 0 when unset, else 1 to 3 (TaaDiagnosticMode);
    // with the TAA method the previous history and history sample are
    // dumped as well.
    u32 taa_diagnostics = 0;
    // The FSR 4 assets and reports, and the frame and present dumps.
    Fsr4Options fsr4;
    UpscalerDumpOptions dumps;
};
[[nodiscard]] TemporalUpscalerOptions ReadTemporalUpscalerOptions();

class TemporalUpscaler {
  public:
    // Texture-cache image ids; all ones for none.
    static constexpr u32 NoImage = 0xFFFFFFFF;

    // ----- Answers to the presenter and the draw path -----

    // A host display image handed to the presenter, made with the
    // mutable-format flag: the presenter may read it through the UNORM twin
    // of an sRGB format.
    struct Display {
        vk::Image image{};
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
    };

    // A view of an image in one format and swizzle.
    struct MirrorView {
        vk::Format format = vk::Format::eUndefined;
        vk::ComponentMapping mapping{};
        vk::UniqueImageView view;
    };

    struct Extent {
        u32 width = 0;
        u32 height = 0;
    };

    // An attachment that replaces the guest's in a render pass: rendered in
    // image_layout with the render area extent.
    struct Target {
        vk::ImageView image_view{};
        vk::ImageLayout image_layout = vk::ImageLayout::eGeneral;
        Extent extent{};
        // Stands for the guest's 1920x1080 user-interface target: the draw
        // path maps a 1920x1080 viewport onto the extent.
        bool ui_target = false;
    };

    // One host display image per guest display buffer.
    struct DisplayImage {
        explicit DisplayImage(vk::Device device, MemoryAllocator* allocator)
            : image{device, allocator} {}
        VideoCore::UniqueImage image;
        std::vector<MirrorView> views;
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
        // The last pass into the display buffer went into the image.
        bool redirected = false;
    };

    // One image of a raw dump; it must be in the general layout.
    struct DumpImage {
        vk::Image image{};
        u32 width = 0;
        u32 height = 0;
        u32 bytes_per_pixel = 4;
        const char* name = "";
        const char* format_name = "";
        vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
        // The image's own format: when given, the file is sized from it and
        // bytes_per_pixel is not trusted.
        vk::Format format = vk::Format::eUndefined;
    };

    // ----- Configuration, modes and frame start -----

    TemporalUpscaler(const Instance& instance, Scheduler& scheduler,
                     VideoCore::GuestTextureCache& texture_cache, Runtime& runtime,
                     CameraMotion& camera_motion, SceneTargets& scene_targets,
                     const TemporalUpscalerOptions& options = ReadTemporalUpscalerOptions());
    virtual ~TemporalUpscaler();

    TemporalUpscaler(const TemporalUpscaler&) = delete;
    TemporalUpscaler& operator=(const TemporalUpscaler&) = delete;

    // The hooks are called only while this holds (fixed at construction).
    bool Enabled() const { return enabled; }
    // Upscaling is on: enabled, not failed, a method 1 to 5, not masked off.
    bool Active() const { return Upscaling(method_setting.load()); }
    bool UseFsr4() const;
    bool UseDlss() const;
    // The reactive mask is made (an input of FSR 3.1 only).
    bool ReactiveOn() const;
    // A fixed render size or an output other than 1920x1080.
    bool Scaled() const;
    // This frame's scene is drawn through the scene targets' proxies.
    virtual bool RasterScaling() const;
    bool ReducedScene(const VideoCore::Image& image) const;
    Extent SceneSize(u32 width, u32 height) const;
    // The LOD bias of scene textures drawn below output size; 0 or negative.
    float SceneMipBias() const {
        // One read of the method for both questions.
        const int method = method_setting.load();
        return Upscaling(method) && method != 4 ? render_bias : 0.0f;
    }
    // Starts a frame at the first draw into a display buffer; true when the
    // settings that shape the reconstruction changed.
    bool OnFrameStart();
    // This frame's jitter for scene draws, in render pixels: zero once the
    // frame's reconstruction is recorded.
    std::array<float, 2> Jitter() const { return upscale_done ? std::array<float, 2>{} : jitter; }
    bool UpscaleDone() const { return upscale_done; }
    // What render-pass set-up depends on besides the targets themselves.
    bool UiActive() const { return ui_active; }
    bool DisplayArmed() const { return display_armed; }
    u32 UiColor() const { return ui_color; }
    u32 UiDepth() const { return ui_depth; }
    // The guest image sampled there is replaced by RedirectSampled.
    bool SampledRedirected(u32 image) const { return display_armed && image == ui_color; }

    // ----- Native-output run and reconstruction passes -----

    // Before every compute dispatch, with the shader's hash.
    void OnDispatch(u64 shader_hash);

    // ----- Scaled run and user-interface composition -----

    void OnColorTarget(u32 color);
    void OnSceneColor(u32 color);
    // Draws with one colour target, after render-state preparation.
    void OnDraw(u64 vs_hash, u32 color, u32 depth, bool full_viewport);
    // Colour attachment 0 and the depth attachment of a pass; true: render
    // into the target instead.
    virtual bool RedirectColor(u32 color, const VideoCore::ImageViewInfo& info, Target& out);
    virtual bool RedirectDepth(u32 depth, Target& out);
    // Every sampled image; true replaces the view and layout bound.
    bool RedirectSampled(u32 image, const VideoCore::ImageViewInfo& info, vk::ImageView& view,
                         vk::ImageLayout& layout);

    // ----- Reactive mask -----

    void OnBlendedSceneDraw();
    void OnSceneComposite();

    // ----- Host display images -----

    // The presenter's question for the flipped display buffer; true with
    // `out` filled when its last pass went into a host image, left in the
    // general layout as a colour-attachment write. The caller samples it in
    // the frame it prepares and leaves it in the general layout again.
    virtual bool DisplayOverride(u64 address, Display& out);

    // ----- Frame dumps -----

    // Records the copies of the images and schedules their raw files in the
    // dump directory of the options.
    void DumpImages(vk::CommandBuffer cmd, int frame,
                    std::initializer_list<DumpImage> images) const;

  protected:
    // Reads and sets internal state in tests.
    friend class TemporalUpscalerProbe;

    // For stand-ins of the draw path's tests: disabled, owns nothing.
    TemporalUpscaler();

    // Fixed at construction; stand-ins set it themselves.
    bool enabled = false;

  private:
    // ----- Configuration, modes and frame start -----

    // Stores the preset file's values in the settings record.
    void ReadPresetFile();
    // Milliseconds since the previous reconstruction, for the frame-time
    // input; stores the current time.
    float FrameTime();
    // A GPU profiler timestamp under the label, named on first use.
    static void ProfileTimestamp(const char* label, u64 key);
    // The key of a label: its hash XOR 0xf5a00000.
    static u64 LabelKey(const char* label);

    // ----- Native-output run and reconstruction passes -----

    bool EnsureResources(u32 render_width, u32 render_height, u32 output_width, u32 output_height,
                         bool hdr);
    void CreatePipelines();
    bool RecordFsr4(vk::CommandBuffer cmd, Fsr4Upscaler::Image color, Fsr4Upscaler::Image depth,
                    u32 render_width, u32 render_height, u32 output_width, u32 output_height,
                    float frame_ms);
    bool RecordDlss(vk::CommandBuffer cmd, const Dlss::Resource& color, const Dlss::Resource& depth,
                    u32 render_width, u32 render_height, u32 output_width, u32 output_height,
                    float frame_ms, bool hdr);
    vk::ImageView CachedView(const VideoCore::Image& image, vk::Format format,
                             vk::ImageAspectFlags aspect);
    void Run();
    static void PrintIssues(const char* what, u64 issues);
    // A 2D image of one level with its view, made for the context.
    void MakeImage(VideoCore::UniqueImage& image, vk::UniqueImageView& view, vk::Format format,
                   u32 width, u32 height, vk::ImageUsageFlags usage);
    // The FSR 3.1 context for the context record; false, with its line
    // printed, when it cannot be had.
    bool CreateFsr3Context();
    // The wrapper's record of an image the upscaler reads or writes.
    static FfxVkPortableImage Fsr3Image(vk::Image image, vk::Format format, u32 width, u32 height,
                                        vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect);
    // Writes the reconstruction back into the guest's scene colour.
    void RecordMerge(vk::CommandBuffer cmd, vk::ImageView scene, bool mask, u32 width, u32 height);

    // ----- TAA and sharpening -----

    void RecordTaa(vk::CommandBuffer cmd, vk::ImageView color, vk::ImageView depth);
    void ExtraSharpen(vk::CommandBuffer cmd, vk::Image target, bool ldr, u32 width, u32 height);
    // Made by CreatePipelines after the merge pipeline.
    void CreateTaaPipelines();
    // One sharpening pass from a 32-bit float image into the target view.
    void RecordSharpen(vk::CommandBuffer cmd, bool ldr, vk::ImageView source, vk::ImageView target,
                       float strength, u32 width, u32 height);

    // ----- Scaled run and user-interface composition -----

    void RunScaled();
    void RunUiOnly(u32 color, u32 depth);
    // The scaled FSR 3.1 dispatch, straight into the user-interface image.
    bool RecordScaledFsr3(vk::CommandBuffer cmd, vk::Image color, vk::ImageUsageFlags color_usage,
                          vk::Image depth, vk::ImageUsageFlags depth_usage, Extent input,
                          float frame_ms);
    // The frame dump of a scaled reconstruction.
    void DumpScaledFrame(vk::CommandBuffer cmd, int frame, vk::Image color, Extent color_extent,
                         vk::Image depth, Extent input);
    void EnsureUiResources(u32 width, u32 height, vk::Format color, vk::Format depth);
    void PrepareUiDepth(u32 depth);
    // The render scheduler's command buffer for a run's own commands. A run
    // takes it only after everything that may wait for the GPU.
    vk::CommandBuffer RunCommands();
    void EndRunCommands() { run_commands_held = false; }

    // ----- Reactive mask -----

    bool RecordReactive(vk::ImageView scene);
    // Where the mask's hooks read the scene colour: its extent, and whether
    // the scene targets' proxy holds it rather than the guest image.
    struct SceneSource {
        Extent extent;
        bool proxy = false;
    };
    SceneSource ReactiveSource(const VideoCore::Image& image) const;

    // ----- Host display images -----

    // The display-buffer branch of RedirectColor.
    bool RedirectDisplay(u32 color, const VideoCore::ImageViewInfo& info, Target& out);
    vk::ImageView Mirror(vk::Image image, std::vector<MirrorView>& views, vk::Format format,
                         vk::ComponentMapping mapping);
    // The size of host display images: the user interface's.
    Extent DisplaySize() const;
    // Records the present dumps DisplayOverride queued; on the draw thread,
    // before the next pass can overwrite a host image.
    void RecordPresentDumps();
    // The entry of a display buffer, null when it has none; under
    // display_image_mutex.
    DisplayImage* FindDisplayImage(u64 address);
    // The entry of a display buffer, made empty on first use; under
    // display_image_mutex.
    DisplayImage& DisplayImageOf(u64 address);

    // ----- Frame dumps -----

    // The frame number to dump for this reconstruction, or -1.
    int DumpFrame();

    // ----- Configuration, modes and frame start: fields -----

    const Instance* instance = nullptr;
    Scheduler* scheduler = nullptr;
    VideoCore::GuestTextureCache* texture_cache = nullptr;
    Runtime* runtime = nullptr;
    CameraMotion* camera_motion = nullptr;
    SceneTargets* scene_targets = nullptr;

    s32 last_preset = -1;
    s32 last_mode = -1;
    bool ran = false;
    bool scaling_on = false;
    bool jitter_on = false;
    bool failed = false;
    // Read by the per-draw queries, looked up once: the settings record's
    // method and the optimisation mask live as long as the process.
    static const std::atomic<int>& MethodSetting();
    static const std::atomic<u64>& DisabledMask();
    const std::atomic<int>& method_setting = MethodSetting();
    const std::atomic<u64>& disabled_mask = DisabledMask();
    // What Active answers, for a method the caller read.
    bool Upscaling(int method) const {
        return enabled && !failed && method >= 1 && method <= 5 &&
               ((disabled_mask.load(std::memory_order_relaxed) >> UpscalerOffBit) & 1) == 0;
    }
    u64 upscale_before_hash = 0x9a9cf8a9;
    u32 scene_color = NoImage;
    bool upscale_done = false;
    u32 preset_polls = 0;
    s32 last_output_index = -1;
    bool blend_seen = false;
    bool opaque_valid = false;
    bool reactive_valid = false;
    std::array<float, 2> jitter{};
    u32 jitter_phase = 0;
    bool reset_history = true;
    u64 dispatch_index = 0;
    std::chrono::steady_clock::time_point last_dispatch_time{};
    // The current reconstruction context.
    u32 context_render_width = 0;
    u32 context_render_height = 0;
    u32 context_output_width = 0;
    u32 context_output_height = 0;
    bool context_hdr = true;
    u32 output_width = 1920;
    u32 output_height = 1080;
    u64 ui_trigger_hash = 0x34e8a281;
    bool depth_blit = false;
    bool fixed_render = false;
    u32 render_width = 1920;
    u32 render_height = 1080;
    std::unique_ptr<Fsr4Upscaler> fsr4;
    Fsr4Options fsr4_options;
    u32 taa_diagnostics = 0;
    bool fsr4_failed = false;
    bool dlss_failed = false;
    std::string preset_file;
    // log2(render width / output width) below output size, else 0.
    float render_bias = 0.0f;

    // ----- Native-output run and reconstruction passes: fields -----

    bool resources_ready = false;
    bool context_external = false;
    bool context_taa = false;
    FfxVkPortableUpscaleContext* fsr3_context = nullptr;
    VideoCore::UniqueImage motion_image;
    vk::UniqueImageView motion_view;
    VideoCore::UniqueImage output_image;
    vk::UniqueImageView output_view;
    VideoCore::UniqueImage opaque_image;
    vk::UniqueImageView opaque_view;
    VideoCore::UniqueImage reactive_image;
    vk::UniqueImageView reactive_view;
    std::array<VideoCore::UniqueImage, 2> taa_history;
    std::array<vk::UniqueImageView, 2> taa_history_views;
    u32 history_index = 0;
    vk::UniqueDescriptorSetLayout merge_set_layout;
    vk::UniquePipelineLayout merge_layout;
    vk::UniquePipeline merge_pipeline;
    struct CachedViewEntry {
        vk::Image image{};
        u64 image_uid = 0;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageAspectFlags aspect{};
        vk::ImageView view{};
        u64 stamp = 0;
    };
    std::array<CachedViewEntry, 6> view_cache{};
    u64 view_uses = 0;

    // ----- TAA and sharpening: fields -----

    vk::UniqueDescriptorSetLayout taa_set_layout;
    vk::UniquePipelineLayout taa_layout;
    vk::UniquePipeline taa_pipeline;
    vk::UniqueSampler taa_sampler;
    vk::UniqueDescriptorSetLayout sharpen_set_layout;
    vk::UniquePipelineLayout sharpen_layout;
    vk::UniquePipeline sharpen_hdr_pipeline;
    vk::UniquePipeline sharpen_ldr_pipeline;
    VideoCore::UniqueImage sharpen_copy;
    vk::UniqueImageView sharpen_copy_view;
    u32 sharpen_width = 0;
    u32 sharpen_height = 0;
    // The 8-bit view of the user-interface image the extra pass writes.
    vk::UniqueImageView sharpen_ldr_view;
    // The image that view is of.
    vk::Image sharpen_ldr_image{};

    // ----- Scaled run and user-interface composition: fields -----

    u32 ui_candidate = NoImage;
    u32 ui_color = NoImage;
    u32 ui_depth = NoImage;
    bool ui_active = false;
    bool ui_sampled = false;
    VideoCore::UniqueImage ui_color_image;
    VideoCore::UniqueImage ui_depth_image;
    vk::UniqueImageView ui_depth_view;
    u32 ui_width = 0;
    u32 ui_height = 0;
    vk::Format ui_color_format = vk::Format::eUndefined;
    vk::Format ui_depth_format = vk::Format::eUndefined;
    std::vector<MirrorView> mirror_views;
    // A run holds the command buffer: nothing may wait for the GPU now.
    bool run_commands_held = false;

    // ----- Reactive mask: fields -----

    // Built at the first mask.
    std::unique_ptr<ReactivePass> reactive_pass;

    // ----- Host display images: fields -----

    std::mutex display_image_mutex;
    // A game flips between two or three display buffers: scanning their
    // addresses beats hashing one on every flip. Entries stay put, and are
    // never removed before the upscaler goes.
    std::vector<std::pair<u64, std::unique_ptr<DisplayImage>>> display_images;
    bool display_armed = false;
    // Present dumps DisplayOverride asked for, for the draw thread to
    // record; under display_image_mutex, as is present_dumps.
    struct PendingPresentDump {
        u64 address = 0;
        s32 frame = 0;
    };
    std::vector<PendingPresentDump> pending_present_dumps;

    // ----- Frame dumps: fields -----

    // From the options at construction; none for the inert upscaler.
    UpscalerDumpOptions dump_options;
    FrameDumpSchedule frame_dumps{dump_options.trigger, dump_options.frames};
    PresentDumpSchedule present_dumps{dump_options.present_trigger, dump_options.present_count};
};

} // namespace Vulkan
