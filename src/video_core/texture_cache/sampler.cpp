/*
 * Translates a guest sampler into one Vulkan sampler and owns it until destruction. The
 * constructor first settles what depends on the device, namely anisotropy, border colour and LOD
 * bias, then fills a structure chain and creates the handle from it. The border colour decides the
 * shape of the chain: the extension struct stays linked just when a custom colour was read
 * successfully. A failed creation is caught by an assertion, so there is no retry or empty state
 * to handle.
 */
#include "video_core/texture_cache/sampler.h"

#include <algorithm>
#include <array>

#include "common/assert.h"
#include "common/log.h"
#include "amdgpu/resource.h"
#include "video_core/vulkan/liverpool_to_vk.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/texture_cache/guest_memory.h"

namespace VideoCore {

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 const AmdGpu::BorderColorBuffer& border_color_base, bool compare_enable,
                 float lod_bias_addend)
    : device{instance.GetDevice()} {
    namespace L = Vulkan::LiverpoolToVK;
    const auto& limits = instance.GetProperties().limits;
    const bool anisotropic = instance.GetFeatures().samplerAnisotropy && sampler.IsAnisotropic();
    // Takes the smaller of guest and device maximum, so a guest 16 on a device limited to 8 gives
    // 8.
    const float max_anisotropy =
        anisotropic ? std::min(limits.maxSamplerAnisotropy, sampler.MaxAniso()) : 1.0f;

    vk::BorderColor border_color = L::BorderColor(sampler.BorderColorType());
    vk::SamplerCustomBorderColorCreateInfoEXT custom{{}, vk::Format::eR32G32B32A32Sfloat};
    bool use_custom = false;
    if (border_color == vk::BorderColor::eFloatCustomEXT) {
        std::array<float, 4> color{};
        // The base counts 256-byte units and each entry is four 32-bit floats, 16 bytes. Base
        // 0x1000 with index 2 gives 0x100000 + 0x20 = 0x100020. The index is widened before the
        // multiply.
        const u64 address = (border_color_base.base << 8) + u64{sampler.BorderColorPtr()} * 16;
        if (!instance.SupportsCustomBorderColor()) {
            LOG_WARNING(Render_Vulkan,
                        "Custom border color is not supported, falling back to black");
            border_color = vk::BorderColor::eFloatOpaqueBlack;
        } else if (!ReadGuestMemory(address, color.data(), sizeof(color))) {
            LOG_ERROR(Render_Vulkan, "Border colour at {:#x} is not in guest memory", address);
            border_color = vk::BorderColor::eFloatOpaqueBlack;
        } else {
            custom.customBorderColor.float32 = color;
            use_custom = true;
        }
    }

    // The guest bias is in 1/256 steps, so 128 means 0.5. The addend goes in before the clamp so
    // that the sum, not just the guest part, respects the device limit.
    const float bias = std::clamp(static_cast<float>(sampler.LodBias()) / 256.0f + lod_bias_addend,
                                  -limits.maxSamplerLodBias, limits.maxSamplerLodBias);
    vk::StructureChain<vk::SamplerCreateInfo, vk::SamplerCustomBorderColorCreateInfoEXT> chain{
        vk::SamplerCreateInfo{{},
                              L::Filter(sampler.XyMagFilter()),
                              L::Filter(sampler.XyMinFilter()),
                              L::MipFilter(sampler.MipFilter()),
                              L::ClampMode(sampler.ClampX()),
                              L::ClampMode(sampler.ClampY()),
                              L::ClampMode(sampler.ClampZ()),
                              bias,
                              anisotropic,
                              max_anisotropy,
                              compare_enable,
                              L::DepthCompare(sampler.DepthCompareFunc()),
                              static_cast<float>(sampler.MinLod()) / 256.0f,
                              static_cast<float>(sampler.MaxLod()) / 256.0f,
                              border_color,
                              false},
        custom};
    // Both fallback paths have replaced the colour enum by now, so unlinking keeps the chain
    // consistent with it and hides the extension struct from devices without support.
    if (!use_custom) {
        chain.unlink<vk::SamplerCustomBorderColorCreateInfoEXT>();
    }
    auto [result, created] = device.createSampler(chain.get<vk::SamplerCreateInfo>());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               Vulkan::ResultName(result));
    handle = created;
    Vulkan::SetObjectName(device, handle, "Sampler");
}

Sampler::~Sampler() {
    // Vulkan requires that submitted work using the sampler has finished by this point; nothing
    // here waits for it.
    device.destroySampler(handle);
}

} // namespace VideoCore
