// The replay's private state, shared by its frame and resource units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "video_core/upscale/fsr4/fsr411_plan.h"
#include "video_core/upscale/fsr4/fsr411_upscaler.h"

namespace Fsr411 {

// What a binding's name stands for, resolved when its pass is loaded.
enum class Resource : std::uint8_t {
    InputColor,
    Depth,
    Velocity,
    Recurrent,
    History,
    Reprojected,
    ExposureRead,
    ExposureWrite,
    SpdAtomic,
    LuminanceLevel,
    MlsrOutput,
    RcasInput,
    RcasOutput,
    Scratch,
    Initializer,
    ModelConstants,
    AutoExposureConstants,
    RcasConstants,
    TensorSizes,
    Unknown,
};

Resource ResourceByName(const std::string& name);

// Push descriptors a pass may use: what every device with the extension
// offers.
constexpr std::size_t kMaxPassBindings = 32;
constexpr std::uint32_t kProfileSlots = 8;
constexpr std::uint32_t kQueriesPerSlot = 30;
constexpr std::uint32_t kInitializerBytes = 131072;

struct Upscaler::Impl {
    // One write's descriptor: an image or a buffer, 24 bytes either way, so
    // a pass's descriptors lie at one stride for its update template.
    union Descriptor {
        VkDescriptorImageInfo image;
        VkDescriptorBufferInfo buffer;
    };
    static_assert(sizeof(VkDescriptorImageInfo) == sizeof(VkDescriptorBufferInfo));
    struct PassBinding {
        std::uint32_t binding;
        std::uint32_t type;
        std::string name;
        Resource resource;
    };
    struct Pass {
        std::string entry_point = "main";
        std::uint32_t group[3] = {1, 1, 1};
        std::vector<PassBinding> bindings;
        // Made once the resources exist; a frame sets only the views and
        // ring offsets that change, in the writes `frame_writes` names. The
        // pointers of `writes` lead into `descriptors`, which the update
        // template reads as it lies.
        std::vector<VkWriteDescriptorSet> writes;
        std::vector<Descriptor> descriptors;
        std::vector<Resource> write_resources;
        std::vector<std::uint32_t> frame_writes;
        // Null where it could not be made: the writes are pushed instead.
        VkDescriptorUpdateTemplate update_template = VK_NULL_HANDLE;
        // Why the pass cannot be bound, reported by the frame that reaches it.
        std::string fault;
        // For the output size and the render size in `dispatch_render`.
        Dispatch groups{1, 1, 1};
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    struct Img {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    struct Buf {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        void* mapping = nullptr;
    };
    enum Image {
        Recurrent,
        History,
        Reprojected,
        RcasInput,
        Exposure,
        ConstantExposure,
        Counter,
        Luminance,
        ImageCount
    };
    enum Buffer { ScratchBuf, InitializerBuf, Staging, Ring, Tensors, BufferCount };

    Impl(VkPhysicalDevice physical_device, VkDevice device, const std::string& asset_dir,
         const Options& options);
    ~Impl();

    bool Create(const std::string& variant, std::uint32_t W, std::uint32_t H, bool large_tier);
    bool LoadPass(std::size_t index);
    void PrepareWrites(Pass& pass, const char* name);
    void Upload(VkCommandBuffer cmd);
    bool Record(const Frame& frame);
    bool RecordPass(const Frame& frame, std::size_t index, std::uint32_t slot);
    void CollectProfile(std::uint32_t slot);
    bool MakeImage(Img& img, VkFormat format, std::uint32_t width, std::uint32_t height);
    bool MakeBuffer(Buf& buf, VkDeviceSize size, VkBufferUsageFlags usage, bool host_visible);
    bool MemoryType(std::uint32_t allowed, VkMemoryPropertyFlags flags, std::uint32_t& type);
    void Destroy();

    VkPhysicalDevice physical_device;
    VkDevice device;
    std::string asset_dir;
    std::string error;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkDeviceSize constant_alignment = 256;
    std::uint32_t max_push_descriptors = 0;
    PFN_vkCmdPushDescriptorSetKHR push_descriptor_set = nullptr;
    // A template push is one copy of the descriptors where the writes are
    // copied one by one by some drivers; null without it.
    PFN_vkCmdPushDescriptorSetWithTemplateKHR push_with_template = nullptr;
    std::string variant;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    bool ready = false;
    // The render size the passes' groups were sized for; zero for none.
    std::uint32_t dispatch_render[2] = {};
    bool uploaded = false;
    Pass passes[kPassCount];
    VkSampler sampler = VK_NULL_HANDLE;
    Img images[ImageCount];
    Buf buffers[BufferCount];
    std::vector<std::uint8_t> initializer;
    std::uint64_t frame_counter = 0;
    float last_pre_exposure = 0.0f;
    VkQueryPool query_pool = VK_NULL_HANDLE;
    float timestamp_period = 1.0f;
    std::uint32_t timestamps_written[kProfileSlots] = {};
    std::uint8_t timestamp_passes[kProfileSlots][kPassCount] = {};
    double pass_sums[kPassCount] = {};
    std::uint64_t profiled_frames = 0;
};

// Reads a whole file of at most `limit` bytes; false when it cannot be
// opened or read, or is larger.
bool ReadFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out);

} // namespace Fsr411
