// The replay's resources: pass pipelines from the asset files, its own
// images and buffers, and the first frame's initialisation.
#include <cstdio>
#include <cstring>

#include "video_core/upscale/fsr4/fsr411_impl.h"
#include "video_core/upscale/fsr4/fsr411_reflect.h"

namespace Fsr411 {

namespace {

// Far above any pass shader; keeps a hostile file from being read whole.
constexpr std::size_t kMaxPassFileBytes = 16u << 20;

// Sizes in bytes, about 19.9 MiB here and 79.4 MiB for the large one. Create picks between them
// with large_tier.
constexpr VkDeviceSize kScratchSmall = 20880256;
constexpr VkDeviceSize kScratchLarge = 83232256;

struct ResourceName {
    const char* name;
    Resource resource;
};

// The r_ and rw_ names of the recurrent, history and reprojected images share one Resource, so a
// pass that reads and a pass that writes reach the same image. Exposure is split in two because
// the read side can be switched to the constant image per frame while the write side stays fixed.
// Sampler names are absent and resolve to Unknown, which does no harm since PrepareWrites skips
// samplers.
constexpr ResourceName kResourceNames[] = {
    {"r_input_color", Resource::InputColor},
    {"r_depth", Resource::Depth},
    {"r_velocity", Resource::Velocity},
    {"r_recurrent_0", Resource::Recurrent},
    {"rw_recurrent_0", Resource::Recurrent},
    {"r_history_color", Resource::History},
    {"rw_history_color", Resource::History},
    {"r_reprojected_color", Resource::Reprojected},
    {"rw_reprojected_color", Resource::Reprojected},
    {"r_auto_exposure_texture", Resource::ExposureRead},
    {"rw_auto_exposure_texture", Resource::ExposureWrite},
    {"rw_spd_global_atomic", Resource::SpdAtomic},
    {"rw_autoexp_mip_5", Resource::LuminanceLevel},
    {"rw_mlsr_output_color", Resource::MlsrOutput},
    {"r_rcas_input", Resource::RcasInput},
    {"rw_rcas_output", Resource::RcasOutput},
    {"ScratchBuffer", Resource::Scratch},
    {"InitializerBuffer", Resource::Initializer},
    {"MLSR_Optimized_Constants", Resource::ModelConstants},
    {"AutoExposureSPDConstants", Resource::AutoExposureConstants},
    {"cbRCAS", Resource::RcasConstants},
    {"CsTensorSizes", Resource::TensorSizes},
};

// A combined image sampler is refused as well: the image descriptors built in PrepareWrites carry
// a null sampler handle.
bool IsImageType(std::uint32_t type) {
    return type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

} // namespace

// An exact, case-sensitive match. Unknown is not an error at this point; PrepareWrites turns it
// into the pass's fault.
Resource ResourceByName(const std::string& name) {
    for (const ResourceName& entry : kResourceNames) {
        if (name == entry.name) {
            return entry.resource;
        }
    }
    return Resource::Unknown;
}

// Reads the whole file in chunks and fails if it holds more than `limit` bytes. An empty file
// succeeds with an empty `out`. After a failure `out` may hold part of the file, so callers must
// look at the result first.
bool ReadFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    out.clear();
    std::uint8_t chunk[65536];
    bool good = true;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        // out.size() never passes limit, so the subtraction cannot wrap. With a limit of 16 MiB,
        // 256 full chunks fill it exactly; the next read must then return 0 bytes or the file is
        // refused.
        if (got > limit - out.size()) {
            good = false;
            break;
        }
        out.insert(out.end(), chunk, chunk + got);
        // A short read means either end of file or a read error, and ferror tells them apart. A
        // file whose size is a multiple of the chunk ends with one more read of 0 bytes.
        if (got < sizeof(chunk)) {
            good = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    return good;
}

// Takes the first memory type that the resource allows and that has all the wanted flags; extra
// flags on the type are accepted. On failure `type` is left as it was.
bool Upscaler::Impl::MemoryType(std::uint32_t allowed, VkMemoryPropertyFlags flags,
                                std::uint32_t& type) {
    for (std::uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
        // Bit i of `allowed` stands for memory type i. With allowed = 6, types 1 and 2 are
        // candidates; if type 1 lacks a wanted flag and type 2 has them all, the result is 2.
        if ((allowed & (1u << i)) != 0 &&
            (memory_properties.memoryTypes[i].propertyFlags & flags) == flags) {
            type = i;
            return true;
        }
    }
    error = "no memory type";
    return false;
}

// Builds a single-level 2D image with its own device-local allocation and a view. Each handle is
// stored in `img` as soon as it exists, so after a failure halfway the caller can leave the
// clean-up to Destroy.
bool Upscaler::Impl::MakeImage(Img& img, VkFormat format, std::uint32_t width,
                               std::uint32_t height) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer destination is needed for the clear in Upload. Sampled and storage are both set
    // because one image can be read through an r_ binding in one pass and written through an rw_
    // binding in another.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &img.image) != VK_SUCCESS) {
        // A failed create call gives no usable handle, so it is put back to null; Destroy hands
        // every handle to Vulkan, which ignores null ones.
        img.image = VK_NULL_HANDLE;
        error = "image creation failed";
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, img.image, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver's size can be larger than width times height times texel size because of tiling
    // and padding.
    allocate.allocationSize = requirements.size;
    if (!MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                    allocate.memoryTypeIndex)) {
        return false;
    }
    if (vkAllocateMemory(device, &allocate, nullptr, &img.memory) != VK_SUCCESS) {
        img.memory = VK_NULL_HANDLE;
        error = "out of memory";
        return false;
    }
    if (vkBindImageMemory(device, img.image, img.memory, 0) != VK_SUCCESS) {
        return false;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = img.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device, &view, nullptr, &img.view) != VK_SUCCESS) {
        img.view = VK_NULL_HANDLE;
        error = "image view creation failed";
        return false;
    }
    return true;
}

// Creates a buffer with its own allocation. Host-visible buffers are mapped at once and stay
// mapped until Destroy frees the memory, so `mapping` can be written in any frame. For
// device-local buffers `mapping` is not set.
bool Upscaler::Impl::MakeBuffer(Buf& buf, VkDeviceSize size, VkBufferUsageFlags usage,
                                bool host_visible) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buf.buffer) != VK_SUCCESS) {
        buf.buffer = VK_NULL_HANDLE;
        error = "buffer creation failed";
        return false;
    }
    buf.size = size;
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buf.buffer, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    // Coherent memory lets the memcpy calls into `mapping` reach the device without explicit
    // flushes.
    const VkMemoryPropertyFlags flags =
        host_visible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                     : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (!MemoryType(requirements.memoryTypeBits, flags, allocate.memoryTypeIndex)) {
        return false;
    }
    if (vkAllocateMemory(device, &allocate, nullptr, &buf.memory) != VK_SUCCESS) {
        buf.memory = VK_NULL_HANDLE;
        error = "out of memory";
        return false;
    }
    if (vkBindBufferMemory(device, buf.buffer, buf.memory, 0) != VK_SUCCESS) {
        return false;
    }
    if (host_visible &&
        vkMapMemory(device, buf.memory, 0, VK_WHOLE_SIZE, 0, &buf.mapping) != VK_SUCCESS) {
        buf.mapping = nullptr;
        error = "map failed";
        return false;
    }
    return true;
}

// Turns one .spv file into a compute pipeline. Reflection supplies the entry point, group size and
// bindings; the bindings become a push descriptor layout, and PrepareWrites later uses the same
// list to fill descriptors. It appends to pass.bindings, so the pass must be freshly reset, which
// Destroy does at the start of Create.
bool Upscaler::Impl::LoadPass(std::size_t index) {
    Pass& pass = passes[index];
    const std::string path = asset_dir + "/" + variant + "/" + kPasses[index].name + ".spv";
    std::vector<std::uint8_t> bytes;
    // SPIR-V is a stream of 32-bit words, so a length that is not a multiple of 4 cannot be a
    // module.
    if (!ReadFile(path, kMaxPassFileBytes, bytes) || bytes.size() % 4 != 0) {
        error = "missing " + path + " (tools/fsr4cap: capture and extract the FSR 4.1.1 assets)";
        return false;
    }
    // Copied into 32-bit words because both Reflect and VkShaderModuleCreateInfo::pCode need
    // word-aligned data.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    Reflection reflection;
    // The size test comes first, so an empty or header-sized file is rejected without calling
    // Reflect.
    const ReflectResult reflected = bytes.size() <= 16
                                        ? ReflectResult::NotSpirv
                                        : Reflect(words.data(), words.size(), reflection);
    if (reflected == ReflectResult::NotSpirv) {
        error = path + ": not SPIR-V";
        return false;
    }
    if (reflected == ReflectResult::Malformed) {
        error = path + ": malformed SPIR-V";
        return false;
    }
    // Kept in the pass, since `reflection` is local and pName below points into this string.
    pass.entry_point = reflection.entry_point;
    for (int i = 0; i < 3; ++i) {
        pass.group[i] = reflection.local_size[i];
    }
    for (Binding& binding : reflection.bindings) {
        // Looked up before the name is moved into the pass on the next line; afterwards
        // binding.name no longer holds it.
        const Resource resource = ResourceByName(binding.name);
        pass.bindings.push_back({binding.binding, binding.type, std::move(binding.name), resource});
    }

    VkDescriptorSetLayoutBinding entries[kMaxPassBindings];
    // Tested before `entries` is touched, because the binding count comes from the file and the
    // array has a fixed size. The second limit is the device's own for push descriptors.
    const bool fits =
        pass.bindings.size() <= kMaxPassBindings && pass.bindings.size() <= max_push_descriptors;
    for (std::size_t i = 0; fits && i < pass.bindings.size(); ++i) {
        const PassBinding& binding = pass.bindings[i];
        const bool is_sampler = binding.type == VK_DESCRIPTOR_TYPE_SAMPLER;
        // Samplers are baked into the layout as immutable samplers, so they need no descriptor
        // write. That is why PrepareWrites leaves them out.
        entries[i] = {binding.binding, static_cast<VkDescriptorType>(binding.type), 1,
                      VK_SHADER_STAGE_COMPUTE_BIT, is_sampler ? &sampler : nullptr};
    }
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Without this flag the layout could not be used with vkCmdPushDescriptorSetKHR. It also means
    // no descriptor pool or set is allocated.
    set_info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    set_info.bindingCount = static_cast<std::uint32_t>(pass.bindings.size());
    set_info.pBindings = entries;
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = bytes.size();
    module_info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    // `fits` is checked first, so the create call never sees a binding count larger than the
    // filled array.
    if (!fits ||
        vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout) != VK_SUCCESS) {
        pass.set_layout = VK_NULL_HANDLE;
        error = path + ": layout or module creation failed";
        return false;
    }
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &pass.set_layout;
    // The module is created last, so neither failure here leaves a module behind to destroy.
    if (vkCreatePipelineLayout(device, &layout_info, nullptr, &pass.pipeline_layout) !=
            VK_SUCCESS ||
        vkCreateShaderModule(device, &module_info, nullptr, &module) != VK_SUCCESS) {
        error = path + ": layout or module creation failed";
        return false;
    }
    VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = module;
    pipeline_info.stage.pName = pass.entry_point.c_str();
    pipeline_info.layout = pass.pipeline_layout;
    const VkResult result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_info,
                                                     nullptr, &pass.pipeline);
    // The pipeline does not need the module once the create call has returned, so it goes before
    // the result is examined and is freed on both outcomes.
    vkDestroyShaderModule(device, module, nullptr);
    if (result != VK_SUCCESS) {
        pass.pipeline = VK_NULL_HANDLE;
        error =
            path + ": pipeline creation failed (" + std::to_string(static_cast<int>(result)) + ")";
        return false;
    }
    return true;
}

// Rebuilds everything that depends on the variant or the output size. A failure can leave some
// objects created; Record answers it with Destroy. `new_variant` must not refer to the member
// `variant`, because Destroy clears that string before it is read here.
bool Upscaler::Impl::Create(const std::string& new_variant, std::uint32_t W, std::uint32_t H,
                            bool large_tier) {
    Destroy();
    // The constructor leaves this pointer null when the device does not offer the command, and
    // RecordPass calls it whenever a pass has no update template.
    if (push_descriptor_set == nullptr) {
        error = "VK_KHR_push_descriptor is required";
        return false;
    }
    variant = new_variant;
    output_width = W;
    output_height = H;
    VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler_info.magFilter = VK_FILTER_LINEAR;
    sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.maxLod = 1000.0f;
    // Must exist before the passes are loaded, since LoadPass puts its handle into their set
    // layouts.
    if (vkCreateSampler(device, &sampler_info, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        error = "sampler creation failed";
        return false;
    }
    for (std::size_t i = 0; i < kPassCount; ++i) {
        if (!LoadPass(i)) {
            return false;
        }
    }
    const std::string initializer_path = asset_dir + "/" + variant + "/initializer.bin";
    // The expected size doubles as the read limit: a longer file fails inside ReadFile, a shorter
    // one fails the comparison.
    if (!ReadFile(initializer_path, kInitializerBytes, initializer) ||
        initializer.size() != kInitializerBytes) {
        error = "missing or wrong " + initializer_path;
        return false;
    }
    // One texel per 16x16 block of output, rounded up so that a partial block still gets one. An
    // output of 1920x1080 gives 120x68, since 1080 / 16 is 67.5.
    const std::uint32_t level_w = (W + 15) / 16, level_h = (H + 15) / 16;
    // Row i describes images[i], so the rows must stay in the order of the image enum. Sizes
    // depend on the output and not on the render size, which lets the render size change without a
    // rebuild.
    const struct {
        VkFormat format;
        std::uint32_t width, height;
    } image_table[ImageCount] = {
        {VK_FORMAT_R8G8B8A8_UNORM, W, H},
        {VK_FORMAT_R16G16B16A16_SFLOAT, W, H},
        {VK_FORMAT_R16G16B16A16_SFLOAT, W, H},
        {VK_FORMAT_R16G16B16A16_SFLOAT, W, H},
        {VK_FORMAT_R32_SFLOAT, 2, 1},
        {VK_FORMAT_R32_SFLOAT, 2, 1},
        {VK_FORMAT_R32_UINT, 1, 1},
        {VK_FORMAT_R32_SFLOAT, level_w, level_h},
    };
    for (std::size_t i = 0; i < ImageCount; ++i) {
        if (!MakeImage(images[i], image_table[i].format, image_table[i].width,
                       image_table[i].height)) {
            return false;
        }
    }
    const VkBufferUsageFlags storage =
        VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // The ring holds 32 blocks and each slot takes 4, which makes room for 8 slots; with an
    // alignment of 256 that is 8192 bytes. Record takes its slot number modulo kProfileSlots, so
    // that constant must not exceed 8.
    if (!MakeBuffer(buffers[ScratchBuf], large_tier ? kScratchLarge : kScratchSmall, storage,
                    false) ||
        !MakeBuffer(buffers[InitializerBuf], kInitializerBytes, storage, false) ||
        !MakeBuffer(buffers[Staging], kInitializerBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true) ||
        !MakeBuffer(buffers[Ring], 32 * constant_alignment, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                    true) ||
        !MakeBuffer(buffers[Tensors], kTensorSizesBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                    true)) {
        return false;
    }
    // Only the staging copy is filled here. The device-local buffer gets its data when Upload's
    // copy runs on the GPU, so staging must live until then.
    std::memcpy(buffers[Staging].mapping, initializer.data(), kInitializerBytes);
    std::uint8_t tensors[kTensorSizesBytes];
    TensorSizes(W, H, tensors);
    std::memcpy(buffers[Tensors].mapping, tensors, sizeof(tensors));
    // Runs after the images and buffers exist, because it stores their views and handles in the
    // descriptors.
    for (std::size_t i = 0; i < kPassCount; ++i) {
        PrepareWrites(passes[i], kPasses[i].name);
    }
    ready = true;
    // The first ModelConstants call after a rebuild therefore gets 0 as the previous pre-exposure.
    last_pre_exposure = 0.0f;
    return true;
}

// Builds a pass's descriptor writes once, so that a frame only patches the few entries listed in
// frame_writes. Problems go into pass.fault and do not fail Create; RecordPass reports them when
// the pass is recorded, so a faulty pass that the frame skips does not stop it.
void Upscaler::Impl::PrepareWrites(Pass& pass, const char* name) {
    std::size_t count = 0;
    for (const PassBinding& binding : pass.bindings) {
        count += binding.type == VK_DESCRIPTOR_TYPE_SAMPLER ? 0 : 1;
    }
    // All vectors get their final size before the loop, because each write keeps a pointer into
    // pass.descriptors. Resizing that vector later would leave the pointers dangling.
    pass.writes.resize(count);
    pass.descriptors.resize(count);
    pass.write_resources.resize(count);
    pass.frame_writes.clear();
    std::size_t i = 0;
    for (const PassBinding& binding : pass.bindings) {
        if (binding.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
            continue;
        }
        VkDescriptorImageInfo& image = pass.descriptors[i].image;
        VkDescriptorBufferInfo& buffer = pass.descriptors[i].buffer;
        // Every image is bound in GENERAL layout, and RecordPass replaces just the view. The
        // frame's own images must therefore be in GENERAL when the commands execute. This
        // assignment also has to come before a case fills `buffer`.
        image = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
        bool is_image = true;
        bool per_frame = false;
        // Uniform buffer is the default, so the constants cases leave it alone and just the two
        // storage buffers override it. It is ignored for images.
        std::uint32_t wanted = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        switch (binding.resource) {
        case Resource::Recurrent:
            image.imageView = images[Recurrent].view;
            break;
        case Resource::History:
            image.imageView = images[History].view;
            break;
        case Resource::Reprojected:
            image.imageView = images[Reprojected].view;
            break;
        case Resource::ExposureWrite:
            image.imageView = images[Exposure].view;
            break;
        case Resource::SpdAtomic:
            image.imageView = images[Counter].view;
            break;
        case Resource::LuminanceLevel:
            image.imageView = images[Luminance].view;
            break;
        case Resource::RcasInput:
            image.imageView = images[RcasInput].view;
            break;
        case Resource::Scratch:
            buffer = {buffers[ScratchBuf].buffer, 0, VK_WHOLE_SIZE};
            is_image = false;
            wanted = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            break;
        case Resource::Initializer:
            buffer = {buffers[InitializerBuf].buffer, 0, VK_WHOLE_SIZE};
            is_image = false;
            wanted = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            break;
        case Resource::ModelConstants:
            // Offset 0 is a placeholder: RecordPass sets the slot's offset each frame, while
            // buffer and range stay as written here.
            buffer = {buffers[Ring].buffer, 0, kModelConstantsBytes};
            is_image = false;
            per_frame = true;
            break;
        case Resource::AutoExposureConstants:
            buffer = {buffers[Ring].buffer, 0, kAutoExposureConstantsBytes};
            is_image = false;
            per_frame = true;
            break;
        case Resource::RcasConstants:
            buffer = {buffers[Ring].buffer, 0, kSharpeningConstantsBytes};
            is_image = false;
            per_frame = true;
            break;
        case Resource::TensorSizes:
            buffer = {buffers[Tensors].buffer, 0, kTensorSizesBound};
            is_image = false;
            break;
        case Resource::Unknown:
            // The first fault found is kept, so the message names the earliest bad binding in the
            // list.
            if (pass.fault.empty()) {
                pass.fault = std::string(name) + ": unknown resource " + binding.name;
            }
            break;
        default:
            // The frame's own views and the exposure it chooses.
            per_frame = true;
            break;
        }
        // A declaration that cannot hold its resource would be an invalid
        // descriptor write, which drivers need not survive.
        const bool fits = is_image ? IsImageType(binding.type) : binding.type == wanted;
        if (!fits && pass.fault.empty()) {
            pass.fault = std::string(name) + ": wrong descriptor type for " + binding.name;
        }
        VkWriteDescriptorSet& write = pass.writes[i];
        write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        write.dstBinding = binding.binding;
        write.descriptorCount = 1;
        write.descriptorType = static_cast<VkDescriptorType>(binding.type);
        if (is_image) {
            write.pImageInfo = &image;
        } else {
            write.pBufferInfo = &buffer;
        }
        // Parallel to writes and descriptors: index i means the same binding in all three, which
        // RecordPass relies on.
        pass.write_resources[i] = binding.resource;
        if (per_frame) {
            pass.frame_writes.push_back(static_cast<std::uint32_t>(i));
        }
        ++i;
    }
    // A template needs at least one entry, and `entries` below has a fixed size. Returning without
    // a template is fine, since RecordPass then pushes pass.writes.
    if (count == 0 || count > kMaxPassBindings || !pass.fault.empty() ||
        push_with_template == nullptr) {
        return;
    }
    VkDescriptorUpdateTemplateEntry entries[kMaxPassBindings];
    for (std::size_t k = 0; k < count; ++k) {
        const VkWriteDescriptorSet& write = pass.writes[k];
        // Entry k reads its data from the start of Descriptor k whether it is an image or a
        // buffer, so pass.descriptors.data() can be handed over as one block.
        entries[k] = {write.dstBinding,  0, 1, write.descriptorType, k * sizeof(Descriptor),
                      sizeof(Descriptor)};
    }
    VkDescriptorUpdateTemplateCreateInfo info{
        VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
    info.descriptorUpdateEntryCount = static_cast<std::uint32_t>(count);
    info.pDescriptorUpdateEntries = entries;
    info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR;
    info.descriptorSetLayout = pass.set_layout;
    info.pipelineBindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
    info.pipelineLayout = pass.pipeline_layout;
    info.set = 0;
    if (vkCreateDescriptorUpdateTemplate(device, &info, nullptr, &pass.update_template) !=
        VK_SUCCESS) {
        // Not reported as an error: a null template makes RecordPass use the plain push.
        pass.update_template = VK_NULL_HANDLE;
    }
}

// Records the one-time initialisation: all images to GENERAL and cleared, scratch zeroed,
// initializer data copied from staging. Record calls it before the first pass after each Create.
void Upscaler::Impl::Upload(VkCommandBuffer cmd) {
    VkImageMemoryBarrier to_general[ImageCount];
    for (std::size_t i = 0; i < ImageCount; ++i) {
        to_general[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        to_general[i].dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // UNDEFINED discards the old contents, which is fine because each image is cleared right
        // after.
        to_general[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        to_general[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
        to_general[i].srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        to_general[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        to_general[i].image = images[i].image;
        to_general[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    }
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, ImageCount, to_general);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (std::size_t i = 0; i < ImageCount; ++i) {
        // All-zero bits mean zero in the float, normalised and integer formats alike, so one value
        // serves every image but the constant exposure, which must read as 1.0 when auto exposure
        // is off.
        VkClearColorValue value{};
        if (i == ConstantExposure) {
            value.float32[0] = value.float32[1] = value.float32[2] = value.float32[3] = 1.0f;
        }
        vkCmdClearColorImage(cmd, images[i].image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
    }
    vkCmdFillBuffer(cmd, buffers[ScratchBuf].buffer, 0, VK_WHOLE_SIZE, 0);
    const VkBufferCopy copy{0, 0, kInitializerBytes};
    vkCmdCopyBuffer(cmd, buffers[Staging].buffer, buffers[InitializerBuf].buffer, 1, &copy);
    // A single global barrier covers the clears, the fill and the copy, so the first pass can
    // already read or write any of them.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
    // Set when the commands are recorded, not when they have run, so later frames depend on this
    // command buffer being submitted before theirs.
    uploaded = true;
}

// Returns the object to its state before Create. Null handles are ignored by Vulkan, so it also
// works on a partly built or already empty object. The query pool is left alone, as it does not
// depend on variant or size.
void Upscaler::Impl::Destroy() {
    for (Pass& pass : passes) {
        vkDestroyPipeline(device, pass.pipeline, nullptr);
        vkDestroyPipelineLayout(device, pass.pipeline_layout, nullptr);
        vkDestroyDescriptorUpdateTemplate(device, pass.update_template, nullptr);
        vkDestroyDescriptorSetLayout(device, pass.set_layout, nullptr);
        // Also empties bindings and fault, which LoadPass and PrepareWrites assume.
        pass = Pass{};
    }
    vkDestroySampler(device, sampler, nullptr);
    sampler = VK_NULL_HANDLE;
    for (Img& img : images) {
        vkDestroyImageView(device, img.view, nullptr);
        vkDestroyImage(device, img.image, nullptr);
        vkFreeMemory(device, img.memory, nullptr);
        img = Img{};
    }
    for (Buf& buf : buffers) {
        vkDestroyBuffer(device, buf.buffer, nullptr);
        // Freeing the memory also ends its mapping, so no unmap call is needed.
        vkFreeMemory(device, buf.memory, nullptr);
        buf = Buf{};
    }
    // CollectProfile skips a slot with a count of 0, so timings from before the rebuild are
    // dropped.
    for (std::uint32_t& count : timestamps_written) {
        count = 0;
    }
    ready = false;
    uploaded = false;
    // Makes Record work out the group counts again, since a new variant or output size can change
    // them even at the same render size.
    dispatch_render[0] = dispatch_render[1] = 0;
    variant.clear();
}

} // namespace Fsr411
