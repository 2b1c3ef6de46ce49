/*
 * Turns what a physical device reports into the feature chain for creating the logical device.
 * QueryFeatures fills one linked chain from the driver, and BuildDeviceCreateChain reads it to
 * build a second one. There the core and Vulkan 1.1 to 1.3 records are filtered through the member
 * lists below, while the extension records are fixed on or copied member by member. The chain
 * starts with every record linked, and the OptionalRecords table then takes out those whose
 * capability flag is false. A feature therefore reaches the driver only if it is named here and
 * its record stays linked.
 */
#include "video_core/vulkan/device_features.h"

#include <array>

namespace Vulkan {

namespace {

// A pointer to one Bool32 member of a feature record, which lets a list of members be plain
// constant data that one loop can copy.
template <typename Record> using Feature = vk::Bool32 Record::*;

// Taken as the device reports them; every other member stays off.
constexpr std::array<Feature<vk::PhysicalDeviceFeatures>, 28> CoreFeatures{
    &vk::PhysicalDeviceFeatures::robustBufferAccess,
    &vk::PhysicalDeviceFeatures::imageCubeArray,
    &vk::PhysicalDeviceFeatures::independentBlend,
    &vk::PhysicalDeviceFeatures::geometryShader,
    &vk::PhysicalDeviceFeatures::tessellationShader,
    &vk::PhysicalDeviceFeatures::sampleRateShading,
    &vk::PhysicalDeviceFeatures::dualSrcBlend,
    &vk::PhysicalDeviceFeatures::logicOp,
    &vk::PhysicalDeviceFeatures::multiDrawIndirect,
    &vk::PhysicalDeviceFeatures::depthClamp,
    &vk::PhysicalDeviceFeatures::depthBiasClamp,
    &vk::PhysicalDeviceFeatures::fillModeNonSolid,
    &vk::PhysicalDeviceFeatures::depthBounds,
    &vk::PhysicalDeviceFeatures::wideLines,
    &vk::PhysicalDeviceFeatures::multiViewport,
    &vk::PhysicalDeviceFeatures::samplerAnisotropy,
    &vk::PhysicalDeviceFeatures::vertexPipelineStoresAndAtomics,
    &vk::PhysicalDeviceFeatures::fragmentStoresAndAtomics,
    &vk::PhysicalDeviceFeatures::shaderImageGatherExtended,
    &vk::PhysicalDeviceFeatures::shaderStorageImageExtendedFormats,
    &vk::PhysicalDeviceFeatures::shaderStorageImageMultisample,
    &vk::PhysicalDeviceFeatures::shaderStorageImageWriteWithoutFormat,
    &vk::PhysicalDeviceFeatures::shaderClipDistance,
    &vk::PhysicalDeviceFeatures::shaderFloat64,
    &vk::PhysicalDeviceFeatures::shaderInt64,
    &vk::PhysicalDeviceFeatures::shaderInt16,
    &vk::PhysicalDeviceFeatures::sparseBinding,
    &vk::PhysicalDeviceFeatures::sparseResidencyBuffer,
};

// A member must be listed here to be enabled. Naming it elsewhere has no effect, because
// AsReported starts from a record with everything off.
constexpr std::array<Feature<vk::PhysicalDeviceVulkan11Features>, 2> Vulkan11Features{
    &vk::PhysicalDeviceVulkan11Features::storageBuffer16BitAccess,
    &vk::PhysicalDeviceVulkan11Features::shaderDrawParameters,
};

// The descriptor-indexing members are not listed, so they stay off even on a device that reports
// them. The same goes for the capture-replay and multi-device variants of bufferDeviceAddress.
constexpr std::array<Feature<vk::PhysicalDeviceVulkan12Features>, 14> Vulkan12Features{
    &vk::PhysicalDeviceVulkan12Features::samplerMirrorClampToEdge,
    &vk::PhysicalDeviceVulkan12Features::drawIndirectCount,
    &vk::PhysicalDeviceVulkan12Features::storageBuffer8BitAccess,
    &vk::PhysicalDeviceVulkan12Features::shaderBufferInt64Atomics,
    &vk::PhysicalDeviceVulkan12Features::shaderSharedInt64Atomics,
    &vk::PhysicalDeviceVulkan12Features::shaderFloat16,
    &vk::PhysicalDeviceVulkan12Features::shaderInt8,
    &vk::PhysicalDeviceVulkan12Features::scalarBlockLayout,
    &vk::PhysicalDeviceVulkan12Features::uniformBufferStandardLayout,
    &vk::PhysicalDeviceVulkan12Features::separateDepthStencilLayouts,
    &vk::PhysicalDeviceVulkan12Features::hostQueryReset,
    &vk::PhysicalDeviceVulkan12Features::timelineSemaphore,
    &vk::PhysicalDeviceVulkan12Features::bufferDeviceAddress,
    &vk::PhysicalDeviceVulkan12Features::shaderOutputLayer,
};

// Being listed does not guarantee a feature: synchronization2 or dynamicRendering reported as
// false is passed on as false.
constexpr std::array<Feature<vk::PhysicalDeviceVulkan13Features>, 7> Vulkan13Features{
    &vk::PhysicalDeviceVulkan13Features::robustImageAccess,
    &vk::PhysicalDeviceVulkan13Features::shaderDemoteToHelperInvocation,
    &vk::PhysicalDeviceVulkan13Features::subgroupSizeControl,
    &vk::PhysicalDeviceVulkan13Features::synchronization2,
    &vk::PhysicalDeviceVulkan13Features::dynamicRendering,
    &vk::PhysicalDeviceVulkan13Features::shaderIntegerDotProduct,
    &vk::PhysicalDeviceVulkan13Features::maintenance4,
};

// Copies the listed members from the reported record into a new one. With geometryShader and
// alphaToOne both reported true, the result has geometryShader on and alphaToOne off, since only
// the first is in CoreFeatures.
template <typename Record, std::size_t N>
Record AsReported(const Record& reported, const std::array<Feature<Record>, N>& kept) {
    // Starting from a fresh record instead of a copy also leaves pNext null where the record has
    // one, so no pointer into the query's chain is carried over.
    Record record{};
    for (const Feature<Record> member : kept) {
        record.*member = reported.*member;
    }
    return record;
}

// The record of each optional extension, and the capability that keeps it
// in the chain. A row missing here would hand the driver the features of an
// extension that is not enabled.
struct OptionalRecord {
    // Points at a member, not at a value, so the table can be constant and be applied to whichever
    // capabilities the caller passes.
    bool DeviceCapabilities::*enabled;
    void (*unlink)(DeviceCreateChain&);
};

// Unlinking selects the record by its type, at compile time. Each instantiation wraps one type in
// a function of the same signature, so that the table can hold them side by side.
template <typename Record> void Unlink(DeviceCreateChain& chain) {
    chain.unlink<Record>();
}

// The order of the rows does not matter, as each one removes only its own record. A new optional
// extension needs its type in DeviceCreateChain, its value in BuildDeviceCreateChain and a row
// here.
constexpr std::array OptionalRecords{
    OptionalRecord{&DeviceCapabilities::custom_border_color,
                   &Unlink<vk::PhysicalDeviceCustomBorderColorFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::dynamic_state3,
                   &Unlink<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::depth_clip_control,
                   &Unlink<vk::PhysicalDeviceDepthClipControlFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::depth_clip_enable,
                   &Unlink<vk::PhysicalDeviceDepthClipEnableFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::vertex_input_dynamic_state,
                   &Unlink<vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::list_restart,
                   &Unlink<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::fragment_shader_barycentric,
                   &Unlink<vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR>},
    OptionalRecord{&DeviceCapabilities::provoking_vertex,
                   &Unlink<vk::PhysicalDeviceProvokingVertexFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::attachment_feedback_loop,
                   &Unlink<vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::shader_atomic_float2,
                   &Unlink<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::workgroup_memory_explicit_layout,
                   &Unlink<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>},
    OptionalRecord{&DeviceCapabilities::image_2d_view_of_3d,
                   &Unlink<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::image_view_min_lod,
                   &Unlink<vk::PhysicalDeviceImageViewMinLodFeaturesEXT>},
    OptionalRecord{&DeviceCapabilities::shader_clock,
                   &Unlink<vk::PhysicalDeviceShaderClockFeaturesKHR>},
};

} // namespace

// The driver is given only the head record and follows the pNext links through the rest, so this
// one call fills every record of the query. Support for an extension is not checked here.
FeatureQuery QueryFeatures(vk::PhysicalDevice physical_device) {
    FeatureQuery query{};
    physical_device.getFeatures2(&query.get<vk::PhysicalDeviceFeatures2>());
    return query;
}

// The result holds references into the query and copies nothing, so the query must outlive it.
// Passing a temporary would leave the references dangling after the full expression.
ReportedExtensionFeatures ExtensionFeatures(const FeatureQuery& reported) {
    return {
        reported.get<vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT>(),
        reported.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>(),
        reported.get<vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT>(),
        reported.get<vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR>(),
        reported.get<vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT>(),
        reported.get<vk::PhysicalDeviceShaderClockFeaturesKHR>(),
    };
}

// Builds the complete chain first and prunes it afterwards. The capabilities decide only which
// records stay linked; the values inside them come from the query or are constants.
DeviceCreateChain BuildDeviceCreateChain(const FeatureQuery& reported,
                                         const DeviceCapabilities& caps) {
    // These names bind by position, so they must follow the member order of
    // ReportedExtensionFeatures. They refer to records inside the caller's query.
    const auto [dynamic_state3, list_restart, atomic_float2, workgroup, view_2d_of_3d,
                shader_clock] = ExtensionFeatures(reported);

    // Filled by member name because not everything reported is taken:
    // workgroupMemoryExplicitLayout8BitAccess stays off whatever the device says.
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_on{};
    workgroup_on.workgroupMemoryExplicitLayout = workgroup.workgroupMemoryExplicitLayout;
    workgroup_on.workgroupMemoryExplicitLayoutScalarBlockLayout =
        workgroup.workgroupMemoryExplicitLayoutScalarBlockLayout;
    workgroup_on.workgroupMemoryExplicitLayout16BitAccess =
        workgroup.workgroupMemoryExplicitLayout16BitAccess;
    // Only the subgroup clock is taken over; shaderDeviceClock stays off.
    vk::PhysicalDeviceShaderClockFeaturesKHR clock_on{};
    clock_on.shaderSubgroupClock = shader_clock.shaderSubgroupClock;
    // The zero-divisor member of this record is left off.
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor_on{};
    divisor_on.vertexAttributeInstanceRateDivisor = VK_TRUE;

    // The initialisers go by position and must keep the order of the types in DeviceCreateChain.
    // Members given VK_TRUE are requested without consulting the query; for the optional
    // extensions, the loop below decides whether that request stands. The core features travel in
    // PhysicalDeviceFeatures2, so pEnabledFeatures in the create record has to stay null.
    DeviceCreateChain chain{
        vk::DeviceCreateInfo{},
        vk::PhysicalDeviceFeatures2{
            AsReported(reported.get<vk::PhysicalDeviceFeatures2>().features, CoreFeatures)},
        AsReported(reported.get<vk::PhysicalDeviceVulkan11Features>(), Vulkan11Features),
        AsReported(reported.get<vk::PhysicalDeviceVulkan12Features>(), Vulkan12Features),
        AsReported(reported.get<vk::PhysicalDeviceVulkan13Features>(), Vulkan13Features),
        vk::PhysicalDeviceCustomBorderColorFeaturesEXT{VK_TRUE, VK_TRUE},
        vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT{}.setExtendedDynamicState3ColorWriteMask(
            dynamic_state3.extendedDynamicState3ColorWriteMask),
        vk::PhysicalDeviceDepthClipControlFeaturesEXT{VK_TRUE},
        vk::PhysicalDeviceDepthClipEnableFeaturesEXT{VK_TRUE},
        vk::PhysicalDeviceRobustness2FeaturesEXT{VK_TRUE, VK_TRUE, VK_TRUE},
        vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT{VK_TRUE},
        vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT{
            list_restart.primitiveTopologyListRestart,
            list_restart.primitiveTopologyPatchListRestart},
        vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR{VK_TRUE},
        vk::PhysicalDeviceProvokingVertexFeaturesEXT{VK_TRUE, VK_FALSE},
        divisor_on,
        vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT{VK_TRUE},
        vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT{}
            .setShaderBufferFloat32AtomicMinMax(atomic_float2.shaderBufferFloat32AtomicMinMax)
            .setShaderImageFloat32AtomicMinMax(atomic_float2.shaderImageFloat32AtomicMinMax),
        workgroup_on,
        vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT{view_2d_of_3d.image2DViewOf3D,
                                                     view_2d_of_3d.sampler2DViewOf3D},
        vk::PhysicalDeviceImageViewMinLodFeaturesEXT{VK_TRUE},
        clock_on,
    };
    // An unlinked record keeps its storage in the chain object, but no pNext leads to it any more.
    // With shader_clock false, for example, clock_on is still stored and the driver never sees it.
    for (const OptionalRecord& record : OptionalRecords) {
        if (!(caps.*record.enabled)) {
            record.unlink(chain);
        }
    }
    // The links point into the chain object itself. Copying the whole chain sets them up again for
    // the new object, whereas a copy of the head record alone would still point into the old one.
    return chain;
}

} // namespace Vulkan
