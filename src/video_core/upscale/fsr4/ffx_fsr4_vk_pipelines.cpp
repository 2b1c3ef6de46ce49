// SPDX-License-Identifier: GPL-2.0-or-later

#include <cstdio>
#include <cwchar>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

// Passes 0 to 13 must all have shader code before any pipeline is built. Passes numbered 14 and up
// are optional, and context creation skips them when their code is null.
constexpr uint32_t kRequiredPasses = 14;
constexpr uint32_t kSamplerBinding = 35;

// True for pass 0 and for 13 and up, false for 1 to 12. BuildPipeline stores the answer in the
// record's fullPass.
bool IsFullPass(uint32_t pass) {
    return pass == 0 || pass >= 13;
}

// Vulkan ignores null handles in these destroy calls, so this also handles records that were never
// built or only half built. Clearing the record afterwards keeps a repeated call from destroying
// the same handles twice.
void DestroyPipeline(FfxFsr4VkContext* ctx, FfxFsr4VkPipeline* record) {
    vkDestroyPipeline(ctx->device, record->pipeline, ctx->allocationCallbacks);
    vkDestroyPipelineLayout(ctx->device, record->layout, ctx->allocationCallbacks);
    vkDestroyDescriptorSetLayout(ctx->device, record->setLayout, ctx->allocationCallbacks);
    *record = {};
}

// Expects a pipeline created with the capture-statistics flag, which BuildPipeline sets under the
// same condition that leads here. Any failure just returns, so statistics can't make a pipeline
// build fail.
void PrintPipelineStats(FfxFsr4VkContext* ctx, uint32_t pass, VkPipeline pipeline) {
    const auto get_stats = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
        vkGetDeviceProcAddr(ctx->device, "vkGetPipelineExecutableStatisticsKHR"));
    // The entry point belongs to an extension and is looked up at run time; it is null when the
    // device doesn't provide it.
    if (!get_stats) {
        return;
    }
    VkPipelineExecutableInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR;
    info.pipeline = pipeline;
    info.executableIndex = 0;
    VkPipelineExecutableStatisticKHR stats[32];
    uint32_t count = 32;
    // Vulkan requires sType to be set in each output element before the query fills the array.
    for (VkPipelineExecutableStatisticKHR& stat : stats) {
        stat = {};
        stat.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR;
    }
    const VkResult result = get_stats(ctx->device, &info, &count, stats);
    // VK_INCOMPLETE means there were more than 32 statistics. The array then holds the first 32
    // and count says how many were written, so they are still printed.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        return;
    }
    printf("FSR 4 pass %u:", pass);
    for (uint32_t i = 0; i < count; ++i) {
        const VkPipelineExecutableStatisticKHR& stat = stats[i];
        // Only boolean and unsigned 64-bit values are printed; statistics in other formats are
        // left out of the line.
        if (stat.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR) {
            printf(" %s=%u", stat.name, stat.value.b32);
        } else if (stat.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR) {
            printf(" %s=%llu", stat.name, static_cast<unsigned long long>(stat.value.u64));
        }
    }
    printf("\n");
}

// Identically defined set layouts: the same bindings, types, counts, stages
// and immutable samplers.
bool SameSetLayout(const FfxFsr4VkPipeline& a, const FfxFsr4VkPipeline& b) {
    // A record without a pipeline, such as a skipped optional pass, never matches. The entries are
    // compared index by index, so both arrays must be in the same order, which the sort in
    // BuildPipeline ensures.
    if (!a.pipeline || a.layoutBindingCount != b.layoutBindingCount) {
        return false;
    }
    for (uint32_t i = 0; i < a.layoutBindingCount; ++i) {
        const VkDescriptorSetLayoutBinding& x = a.layoutBindings[i];
        const VkDescriptorSetLayoutBinding& y = b.layoutBindings[i];
        if (x.binding != y.binding || x.descriptorType != y.descriptorType ||
            x.descriptorCount != y.descriptorCount || x.stageFlags != y.stageFlags ||
            x.pImmutableSamplers != y.pImmutableSamplers) {
            return false;
        }
    }
    return true;
}

// Fills the record step by step and returns at the first failure, leaving the objects made so far
// in it. The caller must then destroy the record, as ffxFsr4VkCbCreateBackendCtx does for all of
// them. Passes must be built in ascending order, because the layout class is searched among the
// lower-numbered records.
VkResult BuildPipeline(FfxFsr4VkContext* ctx, uint32_t pass, FfxFsr4VkPipeline* out) {
    const FfxFsr4VkShaderCopy& shader = ctx->shaders[pass];
    // SPIR-V is a stream of 32-bit words, so a size that is empty or not a multiple of 4 can't be
    // a module.
    if (shader.size < 4 || shader.size % 4 != 0) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    FfxFsr4VkShaderLayout layout{};
    const FfxFsr4VkShaderCode code{shader.code, shader.size};
    VkResult result = ffxFsr4VkReflectShaderLayout(&code, pass, &layout);
    if (result != VK_SUCCESS) {
        return result;
    }
    if (layout.count == 0) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    // Insertion sort: at most 44 entries.
    for (uint32_t i = 1; i < layout.count; ++i) {
        // Sorts by binding number so that equal layouts end up with equal arrays, whatever order
        // reflection reported them in. Bindings 35, 3, 10 become 3, 35, 10 after the first step
        // and 3, 10, 35 after the second.
        const VkDescriptorSetLayoutBinding entry = layout.bindings[i];
        uint32_t j = i;
        for (; j > 0 && layout.bindings[j - 1].binding > entry.binding; --j) {
            layout.bindings[j] = layout.bindings[j - 1];
        }
        layout.bindings[j] = entry;
    }
    for (uint32_t i = 0; i < layout.count; ++i) {
        // The sampler is baked into the set layout, so descriptor sets need no sampler written for
        // this binding. Every pass points at the same ctx field, which lets SameSetLayout compare
        // the pointers. This has to happen before the layout is created.
        if (layout.bindings[i].binding == kSamplerBinding) {
            layout.bindings[i].pImmutableSamplers = &ctx->sampler;
        }
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = layout.count;
    set_info.pBindings = layout.bindings;
    result = vkCreateDescriptorSetLayout(ctx->device, &set_info, ctx->allocationCallbacks,
                                         &out->setLayout);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &out->setLayout;
    result =
        vkCreatePipelineLayout(ctx->device, &layout_info, ctx->allocationCallbacks, &out->layout);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = shader.size;
    module_info.pCode = shader.code;
    VkShaderModule module = VK_NULL_HANDLE;
    result = vkCreateShaderModule(ctx->device, &module_info, ctx->allocationCallbacks, &module);
    if (result != VK_SUCCESS) {
        return result;
    }
    // Both switches must be on. Capturing has to be requested when the pipeline is created, as it
    // can't be added later.
    const bool stats = ctx->pipelineStatistics && ctx->printStatistics;
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.flags = stats ? VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR : 0;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = shader.entryPoint ? shader.entryPoint : "main";
    info.layout = out->layout;
    result = vkCreateComputePipelines(ctx->device, VK_NULL_HANDLE, 1, &info,
                                      ctx->allocationCallbacks, &out->pipeline);
    // A shader module is needed only while the pipeline is being created, so it is released here
    // on success and failure alike.
    vkDestroyShaderModule(ctx->device, module, ctx->allocationCallbacks);
    if (result != VK_SUCCESS) {
        out->pipeline = VK_NULL_HANDLE;
        return result;
    }
    if (stats) {
        PrintPipelineStats(ctx, pass, out->pipeline);
    }
    out->fullPass = IsFullPass(pass) ? 1 : 0;
    for (uint32_t i = 0; i < FFX_FSR4_VK_BINDINGS; ++i) {
        out->usedBindings[i] = layout.usedBindings[i];
    }
    for (uint32_t i = 0; i < layout.count; ++i) {
        out->layoutBindings[i] = layout.bindings[i];
    }
    out->layoutBindingCount = layout.count;
    // The class is the lowest pass number with an identical set layout, or the pass itself if
    // there is none. If passes 2, 5 and 7 match, all three get class 2.
    out->layoutClass = pass;
    for (uint32_t other = 0; other < pass; ++other) {
        if (SameSetLayout(ctx->pipelines[other], *out)) {
            out->layoutClass = ctx->pipelines[other].layoutClass;
            break;
        }
    }
    return VK_SUCCESS;
}

// The pass a request names: the name's markers, then its trailing digits,
// then the request's number.
uint32_t PassOf(const FfxPassDescription* pass) {
    const wchar_t* name = pass->name;
    if (name) {
        // Markers are tested in this order and win over digits, so a name containing both PRE and
        // a trailing 7 gives pass 0. The match is case-sensitive.
        if (wcsstr(name, L"PRE")) {
            return 0;
        }
        if (wcsstr(name, L"POST")) {
            return 13;
        }
        if (wcsstr(name, L"RCAS")) {
            return 14;
        }
        if (wcsstr(name, L"SPD")) {
            return 15;
        }
        const size_t length = wcsnlen(name, FFX_NAME_LENGTH * 4);
        size_t start = length;
        // Walks back from the end over the digits; start stays equal to length when the name
        // doesn't end in one.
        while (start > 0 && name[start - 1] >= L'0' && name[start - 1] <= L'9') {
            --start;
        }
        if (start < length) {
            uint32_t value = 0;
            for (size_t i = start; i < length; ++i) {
                // Accumulation stops once the value exceeds 1000, so a long run of digits can't
                // wrap around to a valid pass. For 99999 the steps are 9, 99, 999, 9999, and then
                // it stays at 9999.
                value = value > 1000 ? value : value * 10 + static_cast<uint32_t>(name[i] - L'0');
            }
            return value;
        }
    }
    return pass->pass;
}

} // namespace

void ffxFsr4VkDestroyPipelines(FfxFsr4VkContext* ctx) {
    for (FfxFsr4VkPipeline& record : ctx->pipelines) {
        DestroyPipeline(ctx, &record);
    }
}

// Builds every pipeline up front; ffxFsr4VkCbCreatePipeline later only hands out references to
// them. The id returned is always 0, as the context holds a single set of pipelines.
FfxErrorCode ffxFsr4VkCbCreateBackendCtx(FfxInterface* backend, uint32_t effect, void*,
                                         uint32_t* outEffectContextId) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !outEffectContextId || effect != FFX_EFFECT_FSR4_UPSCALER) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    *outEffectContextId = 0;
    ctx->jobCount = 0;
    // A second provider context rebuilds the pipelines rather than leak them;
    // the sets of the old layouts go with them.
    for (VkDescriptorPool pool : ctx->descriptorPools) {
        vkResetDescriptorPool(ctx->device, pool, 0);
    }
    ffxFsr4VkForgetCachedSets(ctx);
    ffxFsr4VkDestroyPipelines(ctx);
    // All required shaders are checked before the first build, so a missing one fails without
    // creating any Vulkan object. The previous pipelines are already gone by then.
    for (uint32_t pass = 0; pass < kRequiredPasses; ++pass) {
        if (!ctx->shaders[pass].code) {
            return FFX_ERROR_INVALID_ARGUMENT;
        }
    }
    for (uint32_t pass = 0; pass < FFX_FSR4_VK_PASS_COUNT; ++pass) {
        if (!ctx->shaders[pass].code) {
            continue;
        }
        if (BuildPipeline(ctx, pass, &ctx->pipelines[pass]) != VK_SUCCESS) {
            // Also releases the partial objects of the pass that failed, along with the passes
            // built before it.
            ffxFsr4VkDestroyPipelines(ctx);
            ctx->jobCount = 0;
            return FFX_ERROR_BACKEND_API_ERROR;
        }
    }
    return FFX_OK;
}

FfxErrorCode ffxFsr4VkCbDestroyBackendCtx(FfxInterface* backend, uint32_t) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx) {
        return FFX_ERROR_INVALID_POINTER;
    }
    // Vulkan forbids destroying objects that pending work still uses. If the wait fails, the
    // pipelines and resources are kept and only the job list is emptied.
    if (vkDeviceWaitIdle(ctx->device) != VK_SUCCESS) {
        ctx->jobCount = 0;
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    ffxFsr4VkDestroyPipelines(ctx);
    ffxFsr4VkDestroyAllResources(ctx);
    ctx->jobCount = 0;
    FfxErrorCode result = FFX_OK;
    for (VkDescriptorPool pool : ctx->descriptorPools) {
        // A failed reset is remembered, but the teardown carries on so the remaining pools and the
        // slots are still cleared.
        if (vkResetDescriptorPool(ctx->device, pool, 0) != VK_SUCCESS) {
            result = FFX_ERROR_BACKEND_API_ERROR;
        }
    }
    ffxFsr4VkForgetCachedSets(ctx);
    for (FfxFsr4VkFrameSlot& slot : ctx->slots) {
        slot = {};
    }
    ctx->currentSlot = -1;
    return result;
}

// Creates no Vulkan object: it maps the request to a pass whose pipeline already exists, so the
// backend context must have been created first.
FfxErrorCode ffxFsr4VkCbCreatePipeline(FfxInterface* backend, const FfxPipelineDescription* counts,
                                       const FfxPassDescription* pass, uint32_t,
                                       FfxPipelineState* outPipeline) {
    FfxFsr4VkContext* ctx = ffxFsr4VkContextOf(backend);
    if (!ctx || !pass || !outPipeline) {
        return FFX_ERROR_INVALID_POINTER;
    }
    *outPipeline = FfxPipelineState{};
    const uint32_t number = PassOf(pass);
    if (number >= FFX_FSR4_VK_PASS_COUNT) {
        return FFX_ERROR_INVALID_ARGUMENT;
    }
    if (!ctx->shaders[number].code || !ctx->pipelines[number].pipeline) {
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    // The handle is the pass number plus one, so that 0 can mean no pipeline: pass 0 becomes 1 and
    // pass 13 becomes 14. Code that reads it has to subtract one.
    outPipeline->pipeline = number + 1;
    if (counts) {
        outPipeline->constCount = counts->constantBufferCount;
        outPipeline->srvTextureCount = counts->srvTextureCount;
        outPipeline->uavTextureCount = counts->uavTextureCount;
        outPipeline->srvBufferCount = counts->srvBufferCount;
        outPipeline->uavBufferCount = counts->uavBufferCount;
    } else {
        // Without a description, only the buffer counts get defaults; the other counts keep the
        // values from the reset above.
        outPipeline->srvBufferCount = 2;
        outPipeline->uavBufferCount = 2;
    }
    return FFX_OK;
}

// Clears only the caller's handle. The Vulkan pipeline stays in the context, where other states
// may refer to the same pass, until the backend context is destroyed or rebuilt.
FfxErrorCode ffxFsr4VkCbDestroyPipeline(FfxInterface* backend, uint32_t,
                                        FfxPipelineState* pipeline) {
    if (!ffxFsr4VkContextOf(backend) || !pipeline) {
        return FFX_ERROR_INVALID_POINTER;
    }
    pipeline->pipeline = 0;
    return FFX_OK;
}
