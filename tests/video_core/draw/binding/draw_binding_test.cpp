// Binding of draws through real graphics pipelines, pixels read back: the
// descriptor numbers running on from the fragment stage to the vertex
// stage, a texture and sampler read by the pixel shader, hostile T#s, and
// the index buffer the index registers describe.
#include <cstring>
#include <type_traits>

#include "../../texture_cache/descriptor_builders.h"
#include "binding_support.h"
#include "video_core/vulkan/dynamic_state.h"
#include "video_core/vulkan/instance.h"

namespace {

using namespace BindTest;

void WriteFloat(DrawSetup& setup, u64 address, f32 value) {
    std::memcpy(setup.guest.Bytes(address - Base), &value, 4);
}

// Fragment stage first: its 3 buffers take bindings and buffer indices 0 to
// 2, the vertex stage's 2 go on from 3. The draw runs with them, so the
// numbers agree with the pipeline's layout.
TEST(DrawBinding, BufferNumbersRunOnFromTheFragmentToTheVertexStage) {
    DrawSetup setup{"vs_two", "ps_three"};
    std::array<u32, 16> ps{};
    std::array<u32, 16> vs{};
    for (u32 i = 0; i < 3; ++i) {
        const u64 at = Base + 0x1000 + i * 0x100;
        WriteFloat(setup, at, 0.25f);
        Put(ps, i * 4, RawBuffer(at, 16));
    }
    for (u32 i = 0; i < 2; ++i) {
        const u64 at = Base + 0x2000 + i * 0x100 + 12;
        WriteFloat(setup, at, 0.0f);
        Put(vs, i * 4, RawBuffer(at, 16));
    }
    setup.SetUserData(DrawSetup::PsPgmLo, ps, 12);
    setup.SetUserData(DrawSetup::VsPgmLo, vs, 8);
    Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
    ASSERT_NE(pipeline, nullptr);
    // With clip plane 0 enabled the planes are copied for the shader.
    setup.draw.regs[0xA204] = 1;
    ASSERT_TRUE(setup.binding.BindResources(pipeline, setup.draw.regs));
    const auto& writes = setup.binding.set_writes;
    // The vertex stage's third buffer holds the user clip planes.
    ASSERT_EQ(writes.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].dstBinding, i);
        EXPECT_EQ(writes[i].descriptorType, vk::DescriptorType::eStorageBuffer);
    }
    // What of a vertex buffer's offset lies below the storage alignment
    // reaches the shader through the push block's bytes 3 and 4.
    const u64 alignment = setup.instance.GetProperties().limits.minStorageBufferOffsetAlignment;
    for (u32 i = 3; i < 5; ++i) {
        EXPECT_EQ(setup.binding.push_data.buf_offsets[i], writes[i].pBufferInfo->range - 16) << i;
        EXPECT_EQ(writes[i].pBufferInfo->offset % alignment, 0u) << i;
    }
    EXPECT_TRUE(writes[5].pBufferInfo->buffer);
    EXPECT_EQ(writes[5].pBufferInfo->range, 96u);
    const std::vector<u8> texels = setup.Draw(*pipeline, false, 3);
    const std::array<u8, 4> texel = DrawSetup::Texel(texels, 40, 24);
    EXPECT_NEAR(texel[0], 191, 1);
    EXPECT_EQ(DrawSetup::Texel(texels, 60, 60)[0], 0);
}

constexpr u64 TextureAddress = Base + 0x10000;

// The pixel shader's T# at user data 0 and S# (zeros: point sampling) at 8.
std::array<u32, 16> TextureUserData(const AmdGpu::Image& sharp) {
    std::array<u32, 16> data{};
    for (u32 i = 0; i < 8; ++i) {
        data[i] = sharp.raw[i];
    }
    return data;
}

TEST(DrawBinding, PixelShaderSamplesTheBoundTexture) {
    DrawSetup setup{"vs_corners", "ps_sample"};
    // Every texel of the surface, its rows padded to the linear pitch.
    const u32 texel = 0xFFC08040; // R 0x40, G 0x80, B 0xC0, A 0xFF
    for (u32 i = 0; i < 1024; ++i) {
        std::memcpy(setup.guest.Bytes(TextureAddress - Base + i * 4), &texel, 4);
    }
    const AmdGpu::Image sharp = TestDescriptors::Texture2D(8, 8).Address(TextureAddress);
    setup.SetUserData(DrawSetup::PsPgmLo, TextureUserData(sharp), 12);
    Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(setup.binding.BindResources(pipeline, setup.draw.regs));
    const auto& writes = setup.binding.set_writes;
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].descriptorType, vk::DescriptorType::eSampledImage);
    EXPECT_EQ(writes[0].dstBinding, 0u);
    EXPECT_EQ(writes[1].descriptorType, vk::DescriptorType::eSampler);
    EXPECT_EQ(writes[1].dstBinding, 1u);
    EXPECT_EQ(writes[0].pImageInfo->imageLayout, vk::ImageLayout::eShaderReadOnlyOptimal);
    EXPECT_TRUE(writes[0].pImageInfo->imageView);
    EXPECT_TRUE(writes[1].pImageInfo->sampler);
    // The vertex stage's clip planes, none enabled: the null buffer.
    EXPECT_EQ(writes[2].dstBinding, 2u);
    EXPECT_FALSE(writes[2].pBufferInfo->buffer);
    ASSERT_EQ(setup.binding.draw_images.size(), 1u);
    const u32 image = setup.binding.draw_images[0];
    EXPECT_EQ(setup.caches.textures.GetImage(image).binding & 1u, 1u);

    const std::vector<u8> texels = setup.Draw(*pipeline, false, 3);
    EXPECT_EQ(DrawSetup::Texel(texels, 40, 24), (std::array<u8, 4>{0x40, 0x80, 0xC0, 0xFF}));
    EXPECT_EQ(DrawSetup::Texel(texels, 60, 60), (std::array<u8, 4>{0, 0, 0, 0}));
    EXPECT_EQ(setup.caches.textures.GetImage(image).binding, 0u);
    EXPECT_TRUE(setup.binding.draw_images.empty());

    // The same T# again finds its resolved entry: no new image, same view.
    const vk::ImageView view = writes[0].pImageInfo->imageView;
    ASSERT_TRUE(setup.binding.BindResources(pipeline, setup.draw.regs));
    EXPECT_EQ(setup.binding.draw_images, std::vector<u32>{image});
    EXPECT_EQ(setup.binding.set_writes[0].pImageInfo->imageView, view);
    setup.binding.ResetBindings(false);
}

// T#s no image can be made of bind a null view; the draw still runs and
// samples zeros.
TEST(DrawBinding, HostileTexturesBindANullView) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    struct Case {
        const char* what;
        AmdGpu::Image sharp;
        bool logged; // as an invalid T# here, or as unusable when read
    };
    const auto texture = [] { return TestDescriptors::Texture2D(8, 8).Address(TextureAddress); };
    const Case cases[] = {
        {"address 0", texture().Address(0), false},
        {"data format 15", texture().Format(DataFormat(15), NumberFormat::Unorm), true},
        {"number format 14", texture().Format(DataFormat::Format8_8_8_8, NumberFormat(14)), true},
        {"past the 40-bit space", texture().Address(1ull << 40), true},
        {"4 GiB of texels",
         texture().Format(DataFormat::Format32_32_32_32, NumberFormat::Float).Extent(16384, 16384),
         true},
    };
    for (const Case& c : cases) {
        DrawSetup setup{"vs_corners", "ps_sample"};
        setup.SetUserData(DrawSetup::PsPgmLo, TextureUserData(c.sharp), 12);
        Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
        ASSERT_NE(pipeline, nullptr) << c.what;
        CacheTest::LogCapture log;
        ASSERT_TRUE(setup.binding.BindResources(pipeline, setup.draw.regs)) << c.what;
        const std::string text = log.Text();
        EXPECT_EQ(CacheTest::Count(text, "Rejecting invalid T#") +
                      CacheTest::Count(text, "is not usable"),
                  c.logged ? 1u : 0u)
            << c.what << text;
        EXPECT_FALSE(setup.binding.set_writes[0].pImageInfo->imageView) << c.what;
        const std::vector<u8> texels = setup.Draw(*pipeline, false, 3);
        EXPECT_EQ(DrawSetup::Texel(texels, 40, 24)[0], 0) << c.what;
    }
}

// vs_corners places vertex i at corner i: indices 0, 1, 2 cover one half of
// the square, 0, 2, 3 the other.
TEST(DrawBinding, IndexedDrawsReadTheIndexBufferTheRegistersDescribe) {
    struct Case {
        const char* what;
        bool is_32;
        u32 index_offset;
        std::vector<u32> indices; // from the base
        bool lower_right;         // the half drawn
    };
    const Case cases[] = {
        {"16-bit", false, 0, {0, 1, 2}, true},
        {"32-bit from index 3", true, 3, {7, 7, 7, 0, 2, 3}, false},
    };
    constexpr u64 IndexBase = Base + 0x3000;
    for (const Case& c : cases) {
        DrawSetup setup{"vs_corners", "ps_white"};
        for (u32 i = 0; i < c.indices.size(); ++i) {
            const u32 size = c.is_32 ? 4 : 2;
            std::memcpy(setup.guest.Bytes(IndexBase - Base + i * size), &c.indices[i], size);
        }
        AmdGpu::Regs& regs = setup.draw.regs;
        regs[AmdGpu::Reg::IndexType] = c.is_32 ? 1 : 0;
        regs[AmdGpu::Reg::IndexBaseHi] = static_cast<u32>(IndexBase >> 32);
        regs[AmdGpu::Reg::IndexBaseLo] = static_cast<u32>(IndexBase);
        regs[AmdGpu::Reg::MaxIndexSize] = 100;
        regs[AmdGpu::Reg::NumIndices] = 3;
        Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
        ASSERT_NE(pipeline, nullptr) << c.what;
        ASSERT_TRUE(setup.binding.BindResources(pipeline, regs)) << c.what;
        setup.binding.ResolveVertexBuffers(*pipeline, nullptr, regs);
        setup.binding.ResolveIndexBuffer(c.index_offset, false, regs);
        const auto& index = setup.binding.index_binding;
        EXPECT_EQ(index.size, 3u * (c.is_32 ? 4 : 2)) << c.what;
        EXPECT_EQ(index.type, c.is_32 ? vk::IndexType::eUint32 : vk::IndexType::eUint16);
        ASSERT_EQ(setup.binding.bound_buffers.size(), 1u) << c.what;
        EXPECT_EQ(setup.binding.bound_buffers[0].access, Vulkan::DrawBinding::AccessIndexRead);
        const std::vector<u8> texels = setup.Draw(*pipeline, true, 3);
        const u8 lower_right = DrawSetup::Texel(texels, 44, 20)[0];
        const u8 upper_left = DrawSetup::Texel(texels, 20, 44)[0];
        EXPECT_EQ(lower_right, c.lower_right ? 255 : 0) << c.what;
        EXPECT_EQ(upper_left, c.lower_right ? 0 : 255) << c.what;
    }
}

// How many indices a draw binds: the register count within the maximum,
// an indirect draw the maximum (or the larger of both with the fix), and a
// base of 0 or an unmapped range nothing.
TEST(DrawBinding, IndexCountsOfDirectIndirectAndHostileDraws) {
    struct Case {
        const char* what;
        u64 base;
        bool indirect;
        u64 size; // bytes bound; 0: none, or the placeholder's
    };
    constexpr u64 IndexBase = Base + 0x3000;
    const Case cases[] = {
        {"direct", IndexBase, false, 240},
        {"indirect", IndexBase, true, 240},
        {"base 0", 0, false, 0},
        {"unmapped", Base + GuestBytes + 0x10000, false, 0},
        {"runs past the mapping", Base + GuestBytes - 100, false, 100},
    };
    DrawSetup setup{"vs_corners", "ps_white"};
    AmdGpu::Regs& regs = setup.draw.regs;
    regs[AmdGpu::Reg::IndexType] = 1;
    regs[AmdGpu::Reg::MaxIndexSize] = 60;
    regs[AmdGpu::Reg::NumIndices] = 100;
    for (const Case& c : cases) {
        regs[AmdGpu::Reg::IndexBaseHi] = static_cast<u32>(c.base >> 32);
        regs[AmdGpu::Reg::IndexBaseLo] = static_cast<u32>(c.base);
        setup.binding.ResolveIndexBuffer(0, c.indirect, regs);
        const auto& index = setup.binding.index_binding;
        if (c.size == 0 && !setup.instance.SupportsMaintenance6()) {
            VideoCore::Buffer* placeholder = setup.caches.buffers.GetNullIndexBuffer();
            ASSERT_NE(placeholder, nullptr);
            EXPECT_EQ(index.buffer, placeholder->Handle()) << c.what;
            EXPECT_EQ(index.size, placeholder->SizeBytes()) << c.what;
        } else {
            EXPECT_EQ(index.size, c.size) << c.what;
            EXPECT_EQ(static_cast<bool>(index.buffer), c.size != 0) << c.what;
        }
        setup.binding.ResetBindings(false);
    }
}

} // namespace

namespace {

// The shaders' side of guest memory is the pipeline cache's; the vertex
// data lies in the caches'.
constexpr u64 Fetch = KeyTest::GuestMemory::Base + 0x8000;
constexpr u64 Table = KeyTest::GuestMemory::Base + 0x9000;
constexpr u64 Positions = Base + 0x8000;
constexpr u32 Float4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15;

// vs_fetch's fetch subroutine at Fetch and its V# table at Table, named by
// the vertex stage's user data.
void PlaceFetch(DrawSetup& setup) {
    const std::vector<u32> fetch = PipelineTest::Gcn("fetch_two");
    std::memcpy(setup.draw.memory.Host(Fetch), fetch.data(), fetch.size() * 4);
    std::array<u32, 16> vs{};
    vs[0] = static_cast<u32>(Fetch);
    vs[1] = static_cast<u32>(Fetch >> 32);
    vs[2] = static_cast<u32>(Table);
    vs[3] = static_cast<u32>(Table >> 32);
    setup.SetUserData(DrawSetup::VsPgmLo, vs, 4);
}

// The table's position V# (float4 at Positions) and colour V# (word 3
// given), 16 bytes a vertex.
void PlaceFetchSharps(DrawSetup& setup, u64 colours, u32 colour_word3) {
    const std::array<u32, 8> sharps{static_cast<u32>(Positions),
                                    static_cast<u32>(Positions >> 32) | 16u << 16,
                                    3,
                                    Float4,
                                    static_cast<u32>(colours),
                                    static_cast<u32>(colours >> 32) | 16u << 16,
                                    3,
                                    colour_word3};
    std::memcpy(setup.draw.memory.Host(Table + 16), sharps.data(), sizeof(sharps));
}

// vs_fetch's fetch subroutine reads a position and a colour V# from a table
// in guest memory; the positions draw the lower-right half of the square.
// Touching ranges take one buffer-cache lookup.
TEST(DrawBinding, VertexBuffersOfTheFetchAttributesMergeWhereTheyTouch) {
    struct Case {
        const char* what;
        u64 colour_offset; // from the positions; 0: a V# of base 0
        u32 ranges;        // merged, one lookup each
    };
    const Case cases[] = {
        {"touching", 48, 1},
        {"apart", 0x1000, 2},
        {"colour of base 0", 0, 1},
    };
    const std::array<f32, 12> positions{-0.5f, -0.5f, 0.0f, 1.0f, 0.5f, -0.5f,
                                        0.0f,  1.0f,  0.5f, 0.5f, 0.0f, 1.0f};
    for (const Case& c : cases) {
        DrawSetup setup{"vs_fetch", "ps_white"};
        PlaceFetch(setup);
        std::memcpy(setup.guest.Bytes(Positions - Base), positions.data(), sizeof(positions));
        const u64 colours = c.colour_offset == 0 ? 0 : Positions + c.colour_offset;
        PlaceFetchSharps(setup, colours, Float4);
        Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
        ASSERT_NE(pipeline, nullptr) << c.what;
        ASSERT_TRUE(setup.binding.BindResources(pipeline, setup.draw.regs)) << c.what;
        Vulkan::DrawBinding& binding = setup.binding;
        binding.ResolveVertexBuffers(*pipeline, nullptr, setup.draw.regs);
        ASSERT_EQ(binding.vertex_buffer_count, 2u) << c.what;
        EXPECT_EQ(binding.bound_buffers.size(), c.ranges) << c.what;
        for (const Vulkan::DrawBinding::BoundBuffer& bound : binding.bound_buffers) {
            EXPECT_EQ(bound.access, Vulkan::DrawBinding::AccessVertexRead) << c.what;
        }
        EXPECT_EQ(binding.vertex_strides[0], 16u) << c.what;
        EXPECT_EQ(binding.vertex_sizes[0], 48u) << c.what;
        if (c.colour_offset == 0) {
            EXPECT_FALSE(binding.vertex_buffers[1]) << c.what;
            EXPECT_EQ(binding.vertex_offsets[1], 0u) << c.what;
        } else if (c.ranges == 1) {
            EXPECT_EQ(binding.vertex_buffers[1], binding.vertex_buffers[0]) << c.what;
            EXPECT_EQ(binding.vertex_offsets[1] - binding.vertex_offsets[0], 48u) << c.what;
        }
        const std::vector<u8> texels = setup.Draw(*pipeline, false, 3);
        EXPECT_EQ(DrawSetup::Texel(texels, 44, 20)[0], 255) << c.what;
        EXPECT_EQ(DrawSetup::Texel(texels, 20, 44)[0], 0) << c.what;
    }
}

// The fetch subroutine's V#s lie in a guest table, outside the vertex
// stage's user data and flat words: a colour V# turned from float to
// integer there, the registers unchanged, makes the stage another
// permutation, and turned back, the first one again.
TEST(DrawBinding, AVertexSharpChangedInItsTableChoosesItsOwnVertexPermutation) {
    const u32 uint4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 4u << 12 | 14u << 15;
    DrawSetup setup{"vs_fetch", "ps_white"};
    PlaceFetch(setup);
    const u64 colours = Positions + 48;
    const auto set_colour_format = [&](u32 word3) { PlaceFetchSharps(setup, colours, word3); };
    set_colour_format(Float4);
    Vulkan::GraphicsPipeline* floats = setup.Lookup();
    ASSERT_NE(floats, nullptr);
    set_colour_format(uint4);
    Vulkan::GraphicsPipeline* integers = setup.Lookup();
    ASSERT_NE(integers, nullptr);
    EXPECT_NE(integers, floats);
    const Vulkan::Program* vertex = setup.draw.cache->FindProgram(PipelineTest::CacheDraw::VsHash);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->modules.size(), 2u);
    for (const bool integer : {false, true, true, false, true}) {
        set_colour_format(integer ? uint4 : Float4);
        EXPECT_EQ(setup.Lookup(), integer ? integers : floats) << integer;
    }
    EXPECT_EQ(vertex->modules.size(), 2u);
}

// Forms the device lacks, chosen by injected capabilities: the sized index
// binding and the depth-bounds commands go through the form table's stubs,
// which count them, and the indexed draw still binds its indices and draws
// (under the validation layer: no call reached the device unsupported).
TEST(DrawBinding, AbsentFormsChosenByInjectedCapabilitiesAreCountedAndTheDrawRecords) {
    using Vulkan::CommandForm;
    using Vulkan::DeviceForms;
    DrawSetup setup{"vs_corners", "ps_white"};
    const DeviceForms& forms = setup.instance.GetForms();
    if (forms.Has(CommandForm::SizedIndexBinding) || forms.Has(CommandForm::DepthBounds)) {
        GTEST_SKIP() << "the device has the forms";
    }
    constexpr u64 IndexBase = Base + 0x3000;
    const std::array<u16, 3> indices{0, 1, 2};
    std::memcpy(setup.guest.Bytes(IndexBase - Base), indices.data(), sizeof(indices));
    AmdGpu::Regs& regs = setup.draw.regs;
    regs[AmdGpu::Reg::IndexType] = 0;
    regs[AmdGpu::Reg::IndexBaseHi] = static_cast<u32>(IndexBase >> 32);
    regs[AmdGpu::Reg::IndexBaseLo] = static_cast<u32>(IndexBase);
    regs[AmdGpu::Reg::MaxIndexSize] = 100;
    regs[AmdGpu::Reg::NumIndices] = 3;
    Vulkan::GraphicsPipeline* pipeline = setup.Lookup();
    ASSERT_NE(pipeline, nullptr);
    setup.binding.capabilities.sized_index_binding = true;
    ASSERT_TRUE(setup.binding.BindResources(pipeline, regs));
    setup.binding.ResolveVertexBuffers(*pipeline, nullptr, regs);
    setup.binding.ResolveIndexBuffer(0, false, regs);

    Vulkan::DynamicState state;
    state.SetDepthBoundsTestEnable(true);
    state.SetDepthBounds(0.25f, 0.75f);
    Vulkan::DynamicState::Capabilities caps =
        Vulkan::DynamicState::Capabilities::FromInstance(setup.instance);
    caps.depth_bounds = true;
    const u64 index_before = DeviceForms::Skipped(CommandForm::SizedIndexBinding);
    const u64 bounds_before = DeviceForms::Skipped(CommandForm::DepthBounds);
    const std::vector<u8> texels = setup.Draw(*pipeline, true, 3, [&](vk::CommandBuffer cmd) {
        // Only the bounds: the draw state is the test's own.
        state.CommitEntries(caps, [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Vulkan::DynamicCommands::DepthBoundsTestEnable> ||
                          std::is_same_v<T, Vulkan::DynamicCommands::DepthBounds>) {
                command(cmd);
            }
        });
    });
    EXPECT_EQ(DeviceForms::Skipped(CommandForm::SizedIndexBinding) - index_before, 1u);
    EXPECT_EQ(DeviceForms::Skipped(CommandForm::DepthBounds) - bounds_before, 2u);
    EXPECT_EQ(DrawSetup::Texel(texels, 44, 20)[0], 255);
    EXPECT_EQ(DrawSetup::Texel(texels, 20, 44)[0], 0);
}

} // namespace
