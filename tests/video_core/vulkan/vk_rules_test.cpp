/*
 * Feeds hand-built Vulkan structs to device selection, memory budget, queue family, extension and
 * feature chain rules, and compares the answers with fixed expectations, so no Vulkan instance or
 * device is created here. Most tests walk a table of cases: a row is turned into the input
 * structs, the rule is called once, and the row's text or input is streamed into many of the
 * checks so that a failure names its case. Memory builds heap lists for the ranking test. The
 * chain tests share ChainRecords, from which Expected derives the record order that ChainTypes
 * reads back from a built chain.
 */
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "video_core/vulkan/device_features.h"
#include "video_core/vulkan/device_rules.h"
#include "video_core/vulkan/memory.h"

namespace {

using Vulkan::DeviceRankRecord;
using Type = vk::PhysicalDeviceType;
// The ULL suffix makes the shift and later products 64-bit; 64 * GiB is 2^36 and would not fit in
// 32 bits.
constexpr u64 GiB = 1ULL << 30;
constexpr u64 MiB = 1ULL << 20;
constexpr u32 V12 = VK_MAKE_API_VERSION(0, 1, 2, 0);
constexpr u32 V13 = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Sizes are in bytes. A heap that is not local gets an empty flag set, which is how the tables
// express host memory.
struct HeapDesc {
    u64 size;
    bool local;
};

// Appends each heap at the current count and then raises the count, so heap order in the list
// becomes the heap index. The struct must start zeroed because the count doubles as the write
// position. The array is fixed at VK_MAX_MEMORY_HEAPS entries and the count is not checked against
// it, so keep the lists short.
vk::PhysicalDeviceMemoryProperties Memory(std::initializer_list<HeapDesc> heaps) {
    vk::PhysicalDeviceMemoryProperties memory{};
    for (const HeapDesc& heap : heaps) {
        memory.memoryHeaps[memory.memoryHeapCount++] = vk::MemoryHeap{
            heap.size, heap.local ? vk::MemoryHeapFlagBits::eDeviceLocal : vk::MemoryHeapFlags{}};
    }
    return memory;
}

struct DeviceDesc {
    u32 api;
    Type type;
    u64 local_heap;
};

struct RankCase {
    const char* what;
    std::vector<DeviceDesc> devices;
    // Position of the winner in devices, which is also the index stored in its record.
    u64 expected;
};

// The rows pin the order of the criteria. A 1.3 integrated device with no local memory beats a
// discrete 1.2 device with 8 GiB, so version comes before type. A CPU device with 64 GiB loses to
// an integrated one with 1 GiB, so type comes before heap size. Integrated and virtual devices
// rank alike, which leaves 4 GiB to beat 2 GiB. On a full tie the earlier device stays chosen.
TEST(DeviceRanking, ChoosesByVersionThenTypeThenHeap) {
    const std::vector<RankCase> cases{
        {"one device", {{V13, Type::eCpu, 2 * GiB}}, 0},
        {"1.3 beats a discrete 1.2",
         {{V12, Type::eDiscreteGpu, 8 * GiB}, {V13, Type::eIntegratedGpu, 0}},
         1},
        {"discrete beats cpu",
         {{V13, Type::eCpu, 16 * GiB}, {V13, Type::eDiscreteGpu, 1 * GiB}},
         1},
        {"integrated beats cpu whatever the heaps",
         {{V13, Type::eCpu, 64 * GiB}, {V13, Type::eIntegratedGpu, 1 * GiB}},
         1},
        {"larger heap wins",
         {{V13, Type::eDiscreteGpu, 8 * GiB}, {V13, Type::eDiscreteGpu, 12 * GiB}},
         1},
        {"larger heap wins first",
         {{V13, Type::eDiscreteGpu, 12 * GiB}, {V13, Type::eDiscreteGpu, 8 * GiB}},
         0},
        {"ties keep enumeration order",
         {{V13, Type::eDiscreteGpu, 8 * GiB}, {V13, Type::eDiscreteGpu, 8 * GiB}},
         0},
        {"integrated and virtual: heap decides",
         {{V13, Type::eVirtualGpu, 2 * GiB}, {V13, Type::eIntegratedGpu, 4 * GiB}},
         1},
    };
    for (const RankCase& c : cases) {
        std::vector<DeviceRankRecord> records;
        for (const DeviceDesc& d : c.devices) {
            // The size is read before the push, so the first record gets index 0, the second 1,
            // and so on. Every device also gets the same 1 GiB non-local heap, so only the local
            // heap can tell two devices of equal version and type apart.
            DeviceRankRecord record{
                records.size(), {}, Memory({{d.local_heap, true}, {GiB, false}})};
            record.properties.apiVersion = d.api;
            record.properties.deviceType = d.type;
            records.push_back(record);
        }
        EXPECT_EQ(Vulkan::ChooseDeviceAutomatically(records), c.expected) << c.what;
    }
}

// An index past 32 bits must not wrap onto a listed device.
TEST(DeviceRanking, GpuIndexSettingSaturates) {
    struct Case {
        s64 value;
        s32 expected;
    };
    // Values inside the s32 range pass through and the rest clamp to the nearer end: 0x8000'0000
    // is one past the maximum and becomes 0x7FFF'FFFF. The negative row matters as well, since
    // keeping just the low 32 bits of -0x1'0000'0000 would also give device 0.
    const Case cases[]{
        {-1, -1},
        {0, 0},
        {3, 3},
        {0x7FFF'FFFF, 0x7FFF'FFFF},
        {0x8000'0000, 0x7FFF'FFFF},
        {0x1'0000'0000, 0x7FFF'FFFF}, // wrapped to device 0 before
        {0x1'0000'0001, 0x7FFF'FFFF},
        {-0x1'0000'0000, std::numeric_limits<s32>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::GpuIndexFromSetting(c.value), c.expected) << c.value;
    }
}

TEST(DriverVersion, FormatsByDriver) {
    // One packed value is read with two layouts. Driver 4 splits it into fields of 10, 8, 8 and 6
    // bits, giving 560 and 112. Driver 13 takes 10, 10 and 12 bits, so the second field starts at
    // bit 12 instead of 14 and 112 reads as 112 * 4 = 448.
    const u32 version = (560u << 22) | (112u << 14);
    EXPECT_EQ(Vulkan::DriverVersionName(4, version), "560.112.0.0");
    EXPECT_EQ(Vulkan::DriverVersionName(13, version), "560.448.0");
    // Here the boundary is bit 14 alone: 100 sits above it and 9 in the low 14 bits, which makes a
    // two-part name.
    EXPECT_EQ(Vulkan::DriverVersionName(5, (100u << 14) | 9u), "100.9");
    EXPECT_EQ(Vulkan::DriverVersionName(10, VK_MAKE_API_VERSION(0, 22, 3, 6)), "22.3.6");
}

struct BudgetCase {
    const char* what;
    Type type;
    std::vector<HeapDesc> heaps;
    // Each pair is budget first, then usage, and belongs to the heap at the same position in
    // heaps.
    std::vector<std::pair<u64, u64>> budget_usage; // empty: no budget extension
    // Indices of the heaps that contribute to the total. Discrete rows leave out the non-local
    // heap, while integrated rows count one.
    std::vector<u64> counted;
    u64 expected;
};

TEST(MemoryBudget, FollowsTheRule) {
    // The discrete and CPU rows fit holding back an eighth, at most 1 GiB: 8 GiB loses 1 GiB, 4
    // GiB loses 512 MiB. It is taken from the sum, not per heap, as 8 GiB + 256 MiB loses exactly
    // 1 GiB. The integrated rows fit leaving 8 GiB to the system with a floor of 2 GiB: 16 - 8 =
    // 8, while 12 - 3 - 8 = 1 and 6 - 8 both end at 2.
    const std::vector<BudgetCase> cases{
        {"discrete 8 GiB",
         Type::eDiscreteGpu,
         {{8 * GiB, true}, {16 * GiB, false}},
         {},
         {0},
         7 * GiB},
        {"discrete 4 GiB", Type::eDiscreteGpu, {{4 * GiB, true}}, {}, {0}, 3 * GiB + 512 * MiB},
        {"two local heaps",
         Type::eDiscreteGpu,
         {{8 * GiB, true}, {256 * MiB, true}},
         {},
         {0, 1},
         7 * GiB + 256 * MiB},
        {"integrated 16 GiB", Type::eIntegratedGpu, {{16 * GiB, false}}, {}, {0}, 8 * GiB},
        {"integrated with budget",
         Type::eIntegratedGpu,
         {{16 * GiB, false}},
         {{12 * GiB, 3 * GiB}},
         {0},
         2 * GiB},
        {"integrated 6 GiB", Type::eIntegratedGpu, {{6 * GiB, false}}, {}, {0}, 2 * GiB},
        {"cpu device 2 GiB", Type::eCpu, {{2 * GiB, true}}, {}, {0}, 2 * GiB - 256 * MiB},
    };
    for (const BudgetCase& c : cases) {
        vk::PhysicalDeviceMemoryProperties memory{};
        for (const HeapDesc& heap : c.heaps) {
            memory.memoryHeaps[memory.memoryHeapCount++] =
                vk::MemoryHeap{heap.size, heap.local ? vk::MemoryHeapFlagBits::eDeviceLocal
                                                     : vk::MemoryHeapFlags{}};
        }
        vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
        for (std::size_t i = 0; i < c.budget_usage.size(); ++i) {
            budget.heapBudget[i] = c.budget_usage[i].first;
            budget.heapUsage[i] = c.budget_usage[i].second;
        }
        // A null pointer stands for a device without the budget extension; a zeroed struct would
        // instead look like a driver reporting a budget of 0.
        const auto result =
            Vulkan::ComputeMemoryBudget(c.type, memory, c.budget_usage.empty() ? nullptr : &budget);
        EXPECT_EQ(result.total_budget, c.expected) << c.what;
        EXPECT_EQ(result.counted_heaps, c.counted) << c.what;
    }
}

// The allocator's own ceiling per heap: the driver's budget, where one is
// reported, caps the heap size before the same share is held back.
TEST(MemoryBudget, HeapLimitFollowsTheDriverBudget) {
    struct Case {
        u64 heap_size;
        std::optional<u64> budget;
        u64 expected;
    };
    // The smaller of heap and budget is taken first, then an eighth, at most 1 GiB, comes off. For
    // a 16 GiB heap with a 12 GiB budget an eighth would be 1.5 GiB, so the cap applies and 11 GiB
    // remain. With 8 GiB and 512 MiB the result is 512 - 64 = 448 MiB.
    const Case cases[]{
        {8 * GiB, std::nullopt, 7 * GiB},
        {2 * GiB, std::nullopt, 2 * GiB - 256 * MiB},
        {8 * GiB, 4 * GiB, 3 * GiB + 512 * MiB},
        {8 * GiB, 512 * MiB, 448 * MiB},
        {16 * GiB, 12 * GiB, 11 * GiB},
        {4 * GiB, 6 * GiB, 3 * GiB + 512 * MiB}, // never above the heap
        {4 * GiB, 0, 3 * GiB + 512 * MiB},       // a zero budget tells nothing
    };
    for (const Case& c : cases) {
        // A missing budget is printed as the largest u64, which keeps it distinct from the row
        // whose budget is 0.
        EXPECT_EQ(Vulkan::HeapLimit(c.heap_size, c.budget), c.expected)
            << c.heap_size << " with budget " << c.budget.value_or(~0ULL);
    }
}

TEST(QueueChoice, LastGraphicsFamilyAndSideQueue) {
    using Q = vk::QueueFlagBits;
    auto family = [](vk::QueueFlags flags) { return vk::QueueFamilyProperties{flags, 1}; };
    const std::vector<vk::QueueFamilyProperties> mixed{
        family(Q::eGraphics | Q::eCompute | Q::eTransfer), family(Q::eCompute | Q::eTransfer),
        family(Q::eTransfer)};
    const std::vector<vk::QueueFamilyProperties> two_graphics{
        family(Q::eGraphics), family(Q::eCompute), family(Q::eGraphics | Q::eTransfer)};
    const std::vector<vk::QueueFamilyProperties> all_graphics{family(Q::eGraphics),
                                                              family(Q::eGraphics | Q::eCompute)};
    const std::vector<vk::QueueFamilyProperties> no_graphics{family(Q::eCompute)};

    struct Case {
        // Points at one of the vectors above, which must therefore outlive the case table.
        const std::vector<vk::QueueFamilyProperties>* families;
        bool side;
        bool compute;
        std::optional<u32> graphics;
        // -1 means that no separate family was chosen, either because none was asked for or
        // because none qualifies.
        s32 side_family;
    };
    // In two_graphics families 0 and 2 both have graphics and the last one wins. In mixed the side
    // queue is family 2, but asking for compute moves it to family 1, because family 2 has
    // transfer alone. all_graphics has no family without graphics, so the side request yields -1.
    const Case cases[]{
        {&two_graphics, false, false, 2, -1}, {&mixed, true, false, 0, 2},
        {&mixed, true, true, 0, 1},           {&all_graphics, true, false, 1, -1},
        {&mixed, false, false, 0, -1},        {&no_graphics, false, false, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        const auto choice = Vulkan::ChooseQueueFamilies(*c.families, c.side, c.compute);
        EXPECT_EQ(choice.graphics_family, c.graphics);
        EXPECT_EQ(choice.side_family, c.side_family);
    }
}

struct PlanCase {
    const char* what;
    std::vector<std::string> available;
    u32 vendor;
    u32 driver;
    // Empty leaves the choice to the vendor default; true or false overrides it. On Intel the
    // extension stays off when this is empty and comes on with true.
    std::optional<bool> vertex_input;
    std::vector<std::string> enabled;
};

// The expected lists are compared in order, so moving an entry in the plan's own order can fail a
// row even when the same extensions are enabled. The last row offers its names in a different
// order from the one it expects.
TEST(ExtensionPlan, RequestsInOrderUnderConditions) {
    const std::vector<PlanCase> cases{
        {"explicit vertex parameter excludes barycentric",
         {"VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric"},
         0x1002,
         1,
         std::nullopt,
         {"VK_AMD_shader_explicit_vertex_parameter"}},
        {"barycentric when no explicit vertex parameter",
         {"VK_KHR_fragment_shader_barycentric"},
         0x1002,
         1,
         std::nullopt,
         {"VK_KHR_fragment_shader_barycentric"}},
        {"feedback loop layout alone is taken out again",
         {"VK_EXT_attachment_feedback_loop_layout"},
         0x10DE,
         4,
         std::nullopt,
         {}},
        {"no vertex input on Intel by default",
         {"VK_EXT_vertex_input_dynamic_state"},
         0x8086,
         8,
         std::nullopt,
         {}},
        {"vertex input on Intel when asked",
         {"VK_EXT_vertex_input_dynamic_state"},
         0x8086,
         8,
         true,
         {"VK_EXT_vertex_input_dynamic_state"}},
        {"vertex input off when set otherwise",
         {"VK_EXT_vertex_input_dynamic_state"},
         0x10DE,
         4,
         false,
         {}},
        {"no list restart with driver 28",
         {"VK_EXT_primitive_topology_list_restart"},
         0x1002,
         28,
         std::nullopt,
         {}},
        {"extensions these headers lack count as unavailable",
         {"VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance8",
          "VK_KHR_compute_shader_derivatives", "VK_KHR_shader_clock"},
         0x1002,
         1,
         std::nullopt,
         {"VK_KHR_shader_clock"}},
        {"order follows the table",
         {"VK_KHR_shader_clock", "VK_EXT_memory_budget", "VK_EXT_custom_border_color",
          "VK_EXT_depth_range_unrestricted"},
         0x1002,
         1,
         std::nullopt,
         {"VK_EXT_depth_range_unrestricted", "VK_EXT_custom_border_color", "VK_EXT_memory_budget",
          "VK_KHR_shader_clock"}},
    };
    for (const PlanCase& c : cases) {
        // The list is built from the available names but starts with none enabled; the plan call
        // fills it, so Names must be read afterwards.
        Vulkan::ExtensionList list{c.available};
        const Vulkan::ExtensionPlanInput input{.available = c.available,
                                               .vendor_id = c.vendor,
                                               .driver_id = c.driver,
                                               .vertex_input_dynamic = c.vertex_input};
        const auto caps = Vulkan::PlanOptionalExtensions(input, list);
        // Copying into strings makes the comparison one of text, whatever the list stores.
        const std::vector<std::string> enabled(list.Names().begin(), list.Names().end());
        EXPECT_EQ(enabled, c.enabled) << c.what;
        // This holds for every row, including the one that offers the feedback loop layout alone:
        // the name leaves the list and the capability stays off too.
        EXPECT_FALSE(caps.attachment_feedback_loop) << c.what;
        EXPECT_EQ(caps.memory_budget, list.Contains("VK_EXT_memory_budget")) << c.what;
    }
}

TEST(ExtensionPlan, HoldsAtMost64Names) {
    // All 70 names are also passed as available, so only the capacity can turn any away. The six
    // adds past 64 must leave the size unchanged.
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) {
        names.push_back("VK_TEST_extension_" + std::to_string(i));
    }
    Vulkan::ExtensionList list{names};
    for (const auto& name : names) {
        list.Add(name.c_str());
    }
    EXPECT_EQ(list.Names().size(), Vulkan::ExtensionList::Capacity);
}

} // namespace

namespace {

using S = vk::StructureType;

// The structure types reachable from the create record, in chain order.
std::vector<S> ChainTypes(const Vulkan::DeviceCreateChain& chain) {
    std::vector<S> types;
    // The structs in a pNext chain begin with sType and pNext, so BaseInStructure can read each
    // one without knowing its full type. A record that was unlinked is not visited, even if the
    // chain object still stores it.
    for (auto* next =
             static_cast<const vk::BaseInStructure*>(chain.get<vk::DeviceCreateInfo>().pNext);
         next != nullptr; next = next->pNext) {
        types.push_back(next->sType);
    }
    return types;
}

// Every record in chain order, and which capability keeps it (null: always
// there).
using Caps = Vulkan::DeviceCapabilities;
// The order is part of the expectation. A record added to the built chain needs a row at the same
// position here, with the capability that keeps it or null.
const std::pair<S, bool Caps::*> ChainRecords[]{
    {S::ePhysicalDeviceFeatures2, nullptr},
    {S::ePhysicalDeviceVulkan11Features, nullptr},
    {S::ePhysicalDeviceVulkan12Features, nullptr},
    {S::ePhysicalDeviceVulkan13Features, nullptr},
    {S::ePhysicalDeviceCustomBorderColorFeaturesEXT, &Caps::custom_border_color},
    {S::ePhysicalDeviceExtendedDynamicState3FeaturesEXT, &Caps::dynamic_state3},
    {S::ePhysicalDeviceDepthClipControlFeaturesEXT, &Caps::depth_clip_control},
    {S::ePhysicalDeviceDepthClipEnableFeaturesEXT, &Caps::depth_clip_enable},
    {S::ePhysicalDeviceRobustness2FeaturesEXT, nullptr},
    {S::ePhysicalDeviceVertexInputDynamicStateFeaturesEXT, &Caps::vertex_input_dynamic_state},
    {S::ePhysicalDevicePrimitiveTopologyListRestartFeaturesEXT, &Caps::list_restart},
    {S::ePhysicalDeviceFragmentShaderBarycentricFeaturesKHR, &Caps::fragment_shader_barycentric},
    {S::ePhysicalDeviceProvokingVertexFeaturesEXT, &Caps::provoking_vertex},
    {S::ePhysicalDeviceVertexAttributeDivisorFeaturesEXT, nullptr},
    {S::ePhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT, &Caps::attachment_feedback_loop},
    {S::ePhysicalDeviceShaderAtomicFloat2FeaturesEXT, &Caps::shader_atomic_float2},
    {S::ePhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR,
     &Caps::workgroup_memory_explicit_layout},
    {S::ePhysicalDeviceImage2DViewOf3DFeaturesEXT, &Caps::image_2d_view_of_3d},
    {S::ePhysicalDeviceImageViewMinLodFeaturesEXT, &Caps::image_view_min_lod},
    {S::ePhysicalDeviceShaderClockFeaturesKHR, &Caps::shader_clock},
};

// The records a chain built with caps must hold.
std::vector<S> Expected(const Caps& caps) {
    std::vector<S> types;
    for (const auto& [type, flag] : ChainRecords) {
        // The null test has to come first, since a null member pointer cannot be applied to caps.
        // With no capability set six records remain; list_restart alone makes seven, its record
        // landing between robustness2 and the attribute divisor.
        if (flag == nullptr || caps.*flag) {
            types.push_back(type);
        }
    }
    return types;
}

TEST(DeviceCreateChain, RecordsOfExtensionsNotEnabledLeaveTheChain) {
    const Vulkan::FeatureQuery reported{};
    // The cases are no capability, each capability alone, and all together. The single ones catch
    // a record tied to the wrong flag, which the two extremes would miss.
    std::vector<Caps> cases{Caps{}};
    Caps every{};
    for (const auto& [type, flag] : ChainRecords) {
        if (flag != nullptr) {
            every.*flag = true;
            Caps one{};
            one.*flag = true;
            cases.push_back(one);
        }
    }
    cases.push_back(every);
    for (const Caps& caps : cases) {
        // The chain is a temporary that lives until this statement ends. Only type values are
        // copied out, so nothing points into it later.
        const auto types = ChainTypes(Vulkan::BuildDeviceCreateChain(reported, caps));
        EXPECT_EQ(types, Expected(caps)) << types.size() << " records";
    }
}

TEST(DeviceCreateChain, FeaturesAreFixedOnOrAsReported) {
    Vulkan::FeatureQuery reported{};
    // Must be a reference, so that the writes below land in the query passed to the builder.
    auto& core = reported.get<vk::PhysicalDeviceFeatures2>().features;
    core.geometryShader = VK_TRUE;
    core.fullDrawIndexUint32 = VK_TRUE; // never asked for
    core.sparseResidencyBuffer = VK_TRUE;
    auto& vk12 = reported.get<vk::PhysicalDeviceVulkan12Features>();
    vk12.bufferDeviceAddress = VK_TRUE;
    vk12.descriptorIndexing = VK_TRUE; // never asked for
    reported.get<vk::PhysicalDeviceVulkan13Features>().synchronization2 = VK_TRUE;
    reported.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>()
        .primitiveTopologyPatchListRestart = VK_TRUE;
    reported.get<vk::PhysicalDeviceShaderClockFeaturesKHR>().shaderDeviceClock = VK_TRUE;
    Caps caps{};
    // The records for these three extensions are kept in the chain; their values are checked
    // below.
    caps.list_restart = caps.shader_clock = caps.custom_border_color = true;
    const Vulkan::DeviceCreateChain chain = Vulkan::BuildDeviceCreateChain(reported, caps);

    const auto& made = chain.get<vk::PhysicalDeviceFeatures2>().features;
    EXPECT_TRUE(made.geometryShader);
    EXPECT_TRUE(made.sparseResidencyBuffer);
    EXPECT_FALSE(made.fullDrawIndexUint32);
    EXPECT_FALSE(made.imageCubeArray); // not reported
    EXPECT_TRUE(chain.get<vk::PhysicalDeviceVulkan12Features>().bufferDeviceAddress);
    EXPECT_FALSE(chain.get<vk::PhysicalDeviceVulkan12Features>().descriptorIndexing);
    EXPECT_TRUE(chain.get<vk::PhysicalDeviceVulkan13Features>().synchronization2);
    const auto& restart = chain.get<vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT>();
    // The record is present, yet its two features are decided separately: only the patch list
    // variant was reported, so only that one is on.
    EXPECT_FALSE(restart.primitiveTopologyListRestart);
    EXPECT_TRUE(restart.primitiveTopologyPatchListRestart);
    const auto& clock = chain.get<vk::PhysicalDeviceShaderClockFeaturesKHR>();
    EXPECT_FALSE(clock.shaderSubgroupClock);
    // The device clock was reported as supported and is still expected off, so this value is not
    // copied from the query.
    EXPECT_FALSE(clock.shaderDeviceClock);
    const auto& border = chain.get<vk::PhysicalDeviceCustomBorderColorFeaturesEXT>();
    // Nothing was reported for border colours, robustness or the divisor, so the values that are
    // true from here on are switched on regardless of the query.
    EXPECT_TRUE(border.customBorderColors && border.customBorderColorWithoutFormat);
    const auto& robustness = chain.get<vk::PhysicalDeviceRobustness2FeaturesEXT>();
    EXPECT_TRUE(robustness.robustBufferAccess2 && robustness.robustImageAccess2 &&
                robustness.nullDescriptor);
    const auto& divisor = chain.get<vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT>();
    EXPECT_TRUE(divisor.vertexAttributeInstanceRateDivisor);
    // The zero divisor is left off although its neighbour in the same record is fixed on.
    EXPECT_FALSE(divisor.vertexAttributeInstanceRateZeroDivisor);
}

} // namespace
