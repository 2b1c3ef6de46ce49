// What a worker prepares for a draw over a real PM4 stream (a texture, its
// sampler, a constant buffer and two fetched vertex buffers), against what
// the command processor reads itself; the rasterizer binding a trusted
// slot's descriptors instead of the guest's; hostile descriptors in a slot;
// the forced rebase and the memory waits a worker evaluates ahead.
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/xxhash.h"

#include "../../texture_cache/descriptor_builders.h"
#include "../rasterizer/stream_fixture.h"
#include "prep_slots.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/shader_program.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;
using Vulkan::DrawPreparation;
using Vulkan::PreparedDraw;
using Vulkan::PreparedStage;
using Vulkan::PreparedVertexInputs;

constexpr u64 PsTint = Base + 0x4000;
constexpr u64 VsFetch = Base + 0x5000;
constexpr u64 FetchAddress = Base + 0x6000;
constexpr u64 Positions = Base + 0x8000;
constexpr u64 OtherPositions = Base + 0x8100;
constexpr u64 Tint = Base + 0x9000;
constexpr u64 OtherTint = Base + 0x9100;
constexpr u64 TableAddress = Base + 0x40000;
constexpr u64 TextureAddress = Base + 0x280000;
constexpr u64 OtherTexture = Base + 0x290000;
constexpr u64 Unmapped = Base + 64 * MiB;
constexpr u32 Texel = 0xFF00FF00;
constexpr u32 White = 0xFFFFFFFF;
// White through the other tint (1, 0, 0, 1).
constexpr u32 Red = 0xFF0000FF;
constexpr u64 PsHash = 0x7710;
constexpr u64 VsHash = 0x7711;

// Four 32-bit floats per record: x, y, z, w selectors, 32_32_32_32 Float.
AmdGpu::Buffer Float4Buffer(u64 address, u32 records) {
    const u32 float4 = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15;
    return AmdGpu::Buffer{
        {static_cast<u32>(address), static_cast<u32>(address >> 32) | 16u << 16, records, float4}};
}

template <typename T> bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct PreparedDrawTest : StreamFixture {
    void SetUp() override {
        WriteShader(PsTint, Gcn(PREP_GCN_DIR, "ps_sample_tint"), PsHash);
        WriteShader(VsFetch, Gcn(RASTERIZER_GCN_DIR, "vs_fetch"), VsHash);
        const std::vector<u32> fetch = Gcn(RASTERIZER_GCN_DIR, "fetch");
        std::memcpy(guest.Bytes(FetchAddress - Base), fetch.data(), fetch.size() * 4);
        // Above the diagonal, and below it.
        const std::array<f32, 12> upper{-0.5f, -0.5f, 0.0f, 1.0f, 0.5f, -0.5f,
                                        0.0f,  1.0f,  0.5f, 0.5f, 0.0f, 1.0f};
        const std::array<f32, 12> lower{-0.5f, -0.5f, 0.0f, 1.0f, -0.5f, 0.5f,
                                        0.0f,  1.0f,  0.5f, 0.5f, 0.0f,  1.0f};
        std::memcpy(guest.Bytes(Positions - Base), upper.data(), sizeof(upper));
        std::memcpy(guest.Bytes(OtherPositions - Base), lower.data(), sizeof(lower));
        const std::array<f32, 4> ones{1.0f, 1.0f, 1.0f, 1.0f};
        const std::array<f32, 4> red{1.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(guest.Bytes(Tint - Base), ones.data(), sizeof(ones));
        std::memcpy(guest.Bytes(OtherTint - Base), red.data(), sizeof(red));
        const AmdGpu::Buffer vertices = Float4Buffer(Positions, 3);
        std::memcpy(guest.Bytes(TableAddress - Base + 16), vertices.raw.data(), 16);
        std::memcpy(guest.Bytes(TableAddress - Base + 32), vertices.raw.data(), 16);
        StreamFixture::SetUp();
        FillTarget(TextureAddress, Texel, 0x4000);
        FillTarget(OtherTexture, White, 0x4000);
    }

    static std::vector<u32> Gcn(const char* dir, const std::string& name) {
        std::ifstream file{std::string{dir} + "/" + name + ".bin", std::ios::binary};
        std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
        EXPECT_FALSE(bytes.empty()) << name;
        std::vector<u32> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }

    static AmdGpu::Image Texture(u64 address = TextureAddress) {
        return TestDescriptors::Texture2D(8, 8).Address(address);
    }
    // Bilinear, clamped.
    static AmdGpu::Sampler Sampler() {
        return AmdGpu::Sampler{{2 | 2 << 3 | 2 << 6, 0xFFFu << 12, 1u << 20 | 1u << 22, 0}};
    }

    // ps_sample_tint over the texture, its sampler and the tint; vs_fetch
    // over the table's two vertex V#s; one triangle.
    void TintedDraw() {
        DrawState(PsTint);
        Sh(0x2C0B, 16u << 1); // SPI_SHADER_PGM_RSRC2_PS: sixteen user registers
        const AmdGpu::Image image = Texture();
        for (u32 i = 0; i < 8; ++i)
            Sh(0x2C0C + i, image.raw[i]);
        for (u32 i = 0; i < 4; ++i)
            Sh(0x2C14 + i, Sampler().raw[i]);
        const AmdGpu::Buffer tint = RawTint(Tint);
        for (u32 i = 0; i < 4; ++i)
            Sh(0x2C18 + i, tint.raw[i]);
        Sh(0x2C48, static_cast<u32>(VsFetch >> 8));
        Sh(0x2C49, static_cast<u32>(VsFetch >> 40));
        Sh(0x2C4B, 4u << 1); // SPI_SHADER_PGM_RSRC2_VS: four user registers
        Sh(0x2C4C, static_cast<u32>(FetchAddress));
        Sh(0x2C4D, static_cast<u32>(FetchAddress >> 32));
        Sh(0x2C4E, static_cast<u32>(TableAddress));
        Sh(0x2C4F, static_cast<u32>(TableAddress >> 32));
        DrawAuto(3);
    }
    // Sixteen bytes read as 32-bit words.
    static AmdGpu::Buffer RawTint(u64 address) {
        return AmdGpu::Buffer{
            {static_cast<u32>(address), static_cast<u32>(address >> 32), 16, 0x24FAC}};
    }

    // Prepares a stream on a preparation of the test's own, begun from the
    // processor's state before it, and waits for every slot.
    struct Prepared {
        std::unique_ptr<DrawPreparation> prep;
        std::shared_ptr<DrawPreparation::Submission> submission;
    };
    Prepared Prepare(const std::vector<u32>& s, const AmdGpu::Regs& regs, u64 hash) {
        Prepared out;
        out.prep = std::make_unique<DrawPreparation>(rasterizer->Pipelines(), liverpool->Srt());
        out.submission = out.prep->Build(s);
        EXPECT_TRUE(out.submission);
        if (!out.submission) return out;
        out.prep->Enqueue(0, out.submission);
        out.prep->BeginSubmission(0, regs, hash);
        const auto filled = [&] {
            for (u32 i = 0; i < out.submission->num_draws; ++i) {
                if (out.submission->draws[i].status.load(std::memory_order_acquire) == 0) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(WaitFor(filled, 20s));
        return out;
    }

    // Runs the tinted draw through the processor, then prepares the same
    // stream; the slot's pipeline exists by then.
    void RunAndPrepare() {
        TintedDraw();
        const std::vector<u32> s = stream;
        const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
        const u64 hash0 = liverpool->PacketHash();
        Run();
        direct = Pixels();
        ASSERT_EQ(direct.size(), Size * Size);
        ASSERT_EQ(At(direct, 44, 32), Texel);
        prepared = Prepare(s, *regs0, hash0);
        ASSERT_TRUE(prepared.submission);
        ASSERT_EQ(prepared.submission->num_draws, 1u);
        ASSERT_EQ(Slot().status.load(), 1u);
        ps = rasterizer->Pipelines().FindProgram(PsHash);
        vs = rasterizer->Pipelines().FindProgram(VsHash);
        ASSERT_NE(ps, nullptr);
        ASSERT_NE(vs, nullptr);
    }
    // The table's two vertex V#s.
    void SetTableVertices(const AmdGpu::Buffer& vertices) {
        std::memcpy(guest.Bytes(TableAddress - Base + 16), vertices.raw.data(), 16);
        std::memcpy(guest.Bytes(TableAddress - Base + 32), vertices.raw.data(), 16);
    }
    const PreparedDraw& Slot() const { return prepared.submission->draws[0]; }
    const PreparedStage* StageOf(const PreparedDraw& slot, const Vulkan::Program* program) const {
        for (u32 j = 0; j < slot.num_stages; ++j) {
            if (slot.stages[j].info == &program->info) return &slot.stages[j];
        }
        return nullptr;
    }

    // Draws with a slot on the processor's thread, as its walk would, and
    // waits for the draw pipe to record it; true when the slot was taken.
    bool DrawWith(const PreparedDraw* slot) {
        const PreparedDraw* taken = nullptr;
        OnProcessor([&] {
            rasterizer->Draw(false, 0, slot);
            taken = rasterizer->Pipelines().LastPreparedDraw();
            rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Untagged, __LINE__, "test");
            // Without the pipe this thread recorded the draw.
            scheduler.Finish();
        });
        scheduler.Finish();
        return taken == slot;
    }

    // A copy of the slot whose arrays the test owns and may change.
    struct SlotCopy {
        std::unique_ptr<PreparedDraw> slot = std::make_unique<PreparedDraw>();
        std::vector<std::vector<AmdGpu::Image>> images;
        std::vector<std::vector<u64>> keys;
        std::vector<std::vector<AmdGpu::Sampler>> samplers;
        std::vector<std::vector<AmdGpu::Buffer>> buffers;
        std::vector<std::vector<u32>> flats;
        std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
        std::vector<vk::VertexInputBindingDescription2EXT> bindings;
        std::vector<AmdGpu::Buffer> vertex_buffers;
        std::vector<PreparedVertexInputs::Range> ranges;
        std::vector<u8> range_index;
    };
    SlotCopy CopySlot(const PreparedDraw& from) {
        SlotCopy copy;
        std::memcpy(static_cast<void*>(copy.slot.get()), &from, sizeof(PreparedDraw));
        copy.images.resize(from.num_stages);
        copy.keys.resize(from.num_stages);
        copy.samplers.resize(from.num_stages);
        copy.buffers.resize(from.num_stages);
        copy.flats.resize(from.num_stages);
        for (u32 j = 0; j < from.num_stages; ++j) {
            const PreparedStage& s = from.stages[j];
            PreparedStage& d = copy.slot->stages[j];
            copy.images[j].assign(s.images, s.images + s.num_images);
            copy.keys[j].assign(s.image_hashes, s.image_hashes + s.num_images);
            copy.samplers[j].assign(s.samplers, s.samplers + s.num_samplers);
            copy.buffers[j].assign(s.buffers, s.buffers + s.num_buffers);
            d.images = copy.images[j].data();
            d.image_hashes = copy.keys[j].data();
            d.samplers = copy.samplers[j].data();
            d.buffers = copy.buffers[j].data();
            copy.flats[j].assign(s.flat_data, s.flat_data + s.num_flat_data);
            d.flat_data = copy.flats[j].data();
        }
        const PreparedVertexInputs& v = from.vertex_inputs;
        PreparedVertexInputs& w = copy.slot->vertex_inputs;
        copy.attributes.assign(v.attributes, v.attributes + v.num_attributes);
        copy.bindings.assign(v.bindings, v.bindings + v.num_attributes);
        copy.vertex_buffers.assign(v.buffers, v.buffers + v.num_attributes);
        copy.ranges.assign(v.ranges, v.ranges + v.num_ranges);
        copy.range_index.assign(v.range_index, v.range_index + v.num_attributes);
        w.attributes = copy.attributes.data();
        w.bindings = copy.bindings.data();
        w.buffers = copy.vertex_buffers.data();
        w.ranges = copy.ranges.data();
        w.range_index = copy.range_index.data();
        return copy;
    }
    // Both fetch V#s at one address; the merged range is theirs.
    static void PointVertices(SlotCopy& copy, const AmdGpu::Buffer& sharp) {
        for (AmdGpu::Buffer& buffer : copy.vertex_buffers)
            buffer = sharp;
        const u64 base = sharp.BaseAddress();
        copy.ranges.assign(1, {base, base + u64{sharp.Stride()} * sharp.NumRecords()});
        copy.range_index.assign(copy.vertex_buffers.size(), 0);
    }

    Prepared prepared;
    std::vector<u32> direct;
    const Vulkan::Program* ps = nullptr;
    const Vulkan::Program* vs = nullptr;
};

TEST_F(PreparedDrawTest, AWorkersDescriptorsAndVertexInputsEqualTheProcessorsOwn) {
    RunAndPrepare();
    const PreparedDraw& slot = Slot();
    EXPECT_EQ(slot.reg_hash, liverpool->PacketHash());
    const PreparedStage* pixel = StageOf(slot, ps);
    const PreparedStage* vertex = StageOf(slot, vs);
    ASSERT_NE(pixel, nullptr);
    ASSERT_NE(vertex, nullptr);

    // The fragment stage: as the stream wrote them, and as the processor's
    // Info reads them.
    const Shader::Info& info = ps->info;
    ASSERT_EQ(pixel->num_images, 1u);
    ASSERT_EQ(pixel->num_samplers, 1u);
    ASSERT_EQ(pixel->num_buffers, info.buffers.size());
    ASSERT_EQ(info.images.size(), 1u);
    EXPECT_TRUE(SameBytes(pixel->images[0], Texture()));
    EXPECT_TRUE(SameBytes(pixel->images[0], info.images[0].GetSharp(info)));
    const u32 flags = (info.images[0].is_written ? 1u : 0u) | (info.images[0].is_depth ? 2u : 0u) |
                      (info.images[0].is_array ? 4u : 0u);
    EXPECT_EQ(pixel->image_hashes[0], Vulkan::DrawBinding::ImageKey(Texture(), flags));
    EXPECT_TRUE(SameBytes(pixel->samplers[0], Sampler()));
    EXPECT_TRUE(SameBytes(pixel->samplers[0], info.samplers[0].GetSharp(info)));
    u32 guest_buffers = 0;
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.buffer_type != static_cast<u8>(Shader::BufferType::Guest)) {
            EXPECT_TRUE(SameBytes(pixel->buffers[i], AmdGpu::Buffer{{1, 0, 0, 0}})) << i;
            continue;
        }
        ++guest_buffers;
        EXPECT_TRUE(SameBytes(pixel->buffers[i], RawTint(Tint))) << i;
        EXPECT_TRUE(SameBytes(pixel->buffers[i], resource.GetSharp(info))) << i;
    }
    EXPECT_EQ(guest_buffers, 1u);

    // The vertex inputs: those the pipeline reads from the fetch V#s, one
    // merged range for the two V#s over the same bytes.
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    OnProcessor([&] { pipeline = rasterizer->Pipelines().TakePreparedPipeline(slot); });
    ASSERT_NE(pipeline, nullptr);
    Vulkan::VertexList<vk::VertexInputAttributeDescription2EXT> attributes;
    Vulkan::VertexList<vk::VertexInputBindingDescription2EXT> bindings;
    Vulkan::VertexList<AmdGpu::Buffer> buffers;
    OnProcessor([&] { pipeline->GetVertexInputs(attributes, bindings, buffers, 0, 0); });
    const PreparedVertexInputs& inputs = slot.vertex_inputs;
    ASSERT_EQ(inputs.valid, 1);
    ASSERT_EQ(inputs.num_attributes, 2u);
    ASSERT_EQ(attributes.size(), 2u);
    for (u32 j = 0; j < 2; ++j) {
        EXPECT_EQ(inputs.attributes[j], attributes[j]) << j;
        EXPECT_EQ(inputs.bindings[j], bindings[j]) << j;
        EXPECT_TRUE(SameBytes(inputs.buffers[j], buffers[j])) << j;
        EXPECT_TRUE(SameBytes(inputs.buffers[j], Float4Buffer(Positions, 3))) << j;
        EXPECT_EQ(inputs.range_index[j], 0) << j;
    }
    ASSERT_EQ(inputs.num_ranges, 1u);
    EXPECT_EQ(inputs.ranges[0].begin, Positions);
    EXPECT_EQ(inputs.ranges[0].end, Positions + 48);
    EXPECT_EQ(inputs.buffers_hash, XXH3_64bits(inputs.buffers, 2 * sizeof(AmdGpu::Buffer)));
}

TEST_F(PreparedDrawTest, ATrustedSlotIsBoundFromItsOwnDescriptors) {
    RunAndPrepare();
    // The slot as prepared: taken, and the same picture.
    ASSERT_TRUE(DrawWith(&Slot()));
    EXPECT_EQ(Pixels(), direct);

    // A slot whose texture and constant buffer are other than the guest's:
    // what it draws can only come from it. White through the red tint.
    SlotCopy copy = CopySlot(Slot());
    const PreparedStage* pixel = StageOf(*copy.slot, ps);
    ASSERT_NE(pixel, nullptr);
    const u32 j = static_cast<u32>(pixel - copy.slot->stages);
    copy.images[j][0] = Texture(OtherTexture);
    copy.keys[j][0] = Vulkan::DrawBinding::ImageKey(Texture(OtherTexture), 0);
    for (AmdGpu::Buffer& buffer : copy.buffers[j]) {
        if (buffer.raw[0] != 1) buffer = RawTint(OtherTint);
    }

    // With prepared descriptors switched off the guest's are read: the
    // lower triangle stays undrawn.
    std::atomic<u64>& mask = ZarnRuntime::DisabledOptimizations();
    const u64 saved = mask.load();
    mask.store(saved | (u64{1} << 12));
    const bool taken = DrawWith(copy.slot.get());
    mask.store(saved);
    EXPECT_TRUE(taken);
    EXPECT_EQ(Pixels(), direct);

    ASSERT_TRUE(DrawWith(copy.slot.get()));
    EXPECT_EQ(At(Pixels(), 44, 32), Red) << std::hex << At(Pixels(), 44, 32);

    // Vertex V#s other than the ones in the table now: the slot is not taken.
    PointVertices(copy, Float4Buffer(OtherPositions, 3));
    EXPECT_FALSE(DrawWith(copy.slot.get()));
}

// Without a trust mode a slot is taken only when every stage's tables walk
// on live memory to the very words it holds: one word other than the walk's,
// or one word fewer, and the draw looks up afresh and draws as before.
TEST_F(PreparedDrawTest, ASlotWhoseFlatWordsDifferFromTheLiveWalkIsNotTaken) {
    RunAndPrepare();
    struct Case {
        const char* name;
        void (*change)(std::vector<u32>& flat, PreparedStage& stage);
        bool taken;
    };
    const Case cases[] = {
        {"the same words", [](std::vector<u32>&, PreparedStage&) {}, true},
        {"the first word", [](std::vector<u32>& f, PreparedStage&) { f.front() ^= 1; }, false},
        {"the last word", [](std::vector<u32>& f, PreparedStage&) { f.back() ^= 0x100; }, false},
        {"one word fewer",
         [](std::vector<u32>& f, PreparedStage& s) {
             s.num_flat_data = static_cast<u32>(f.size()) - 1;
         },
         false},
        {"other code", [](std::vector<u32>&, PreparedStage& s) { s.code_address += 4; }, false},
    };
    for (const Case& c : cases) {
        for (const Vulkan::Program* program : {ps, vs}) {
            SlotCopy copy = CopySlot(Slot());
            const PreparedStage* found = StageOf(*copy.slot, program);
            ASSERT_NE(found, nullptr);
            const u32 j = static_cast<u32>(found - copy.slot->stages);
            ASSERT_FALSE(copy.flats[j].empty());
            c.change(copy.flats[j], copy.slot->stages[j]);
            EXPECT_EQ(DrawWith(copy.slot.get()), c.taken)
                << c.name << (program == ps ? " of the pixel shader" : " of the vertex shader");
            EXPECT_EQ(Pixels(), direct) << c.name;
        }
    }
}

// A write over the table's vertex V# after the worker read it: the slot's
// tables walk to the same data, but its vertex inputs are old. The draw
// looks up afresh and fetches the new vertices.
TEST_F(PreparedDrawTest, ASlotWhoseVertexSharpWasRewrittenIsNotTaken) {
    RunAndPrepare();
    SetTableVertices(Float4Buffer(OtherPositions, 3));
    EXPECT_FALSE(DrawWith(&Slot()));
    const std::vector<u32> pixels = Pixels();
    EXPECT_EQ(At(pixels, 20, 40), Texel) << std::hex << At(pixels, 20, 40);
}

TEST_F(PreparedDrawTest, HostileDescriptorsInASlotBindNullOrNothing) {
    RunAndPrepare();
    struct Case {
        const char* name;
        void (*change)(SlotCopy&, u32 pixel_stage);
        u32 inside; // at (44, 32) after the draw
        // Vertex V#s the slot and the guest's table both hold: a slot whose
        // V#s differ from the table's is never taken.
        std::optional<AmdGpu::Buffer> vertices{};
    };
    const Case cases[] = {
        // A worker keys each T# it reads: the key goes with the T#.
        {"T# at 2^40",
         [](SlotCopy& c, u32 j) {
             c.images[j][0] = Texture(1ull << 40);
             c.keys[j][0] = Vulkan::DrawBinding::ImageKey(c.images[j][0], 0);
         },
         0u},
        {"T# at address 0",
         [](SlotCopy& c, u32 j) {
             c.images[j][0] = Texture(0);
             c.keys[j][0] = Vulkan::DrawBinding::ImageKey(c.images[j][0], 0);
         },
         0u},
        {"constant V# off the mapping",
         [](SlotCopy& c, u32 j) {
             for (AmdGpu::Buffer& buffer : c.buffers[j]) {
                 if (buffer.raw[0] != 1) buffer = RawTint(Unmapped);
             }
         },
         0u},
        {"constant V# at the top of the address space",
         [](SlotCopy& c, u32 j) {
             for (AmdGpu::Buffer& buffer : c.buffers[j]) {
                 if (buffer.raw[0] != 1) buffer = RawTint((1ull << 40) - 16);
             }
         },
         0u},
        // Nothing to fetch: the triangle collapses and the pixel keeps the
        // good draw's colour.
        {"vertex V#s off the mapping", [](SlotCopy&, u32) {}, Texel, Float4Buffer(Unmapped, 3)},
        {"vertex V#s of 2^32 - 1 records at the mapping's end", [](SlotCopy&, u32) {}, Texel,
         Float4Buffer(Base + 4 * MiB - 48, ~0u)},
        {"a range index past the ranges",
         [](SlotCopy& c, u32) { c.range_index.assign(c.range_index.size(), 7); }, Texel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DrawWith(&Slot()));
        ASSERT_EQ(At(Pixels(), 44, 32), Texel);
        SlotCopy copy = CopySlot(Slot());
        const PreparedStage* pixel = StageOf(*copy.slot, ps);
        ASSERT_NE(pixel, nullptr);
        c.change(copy, static_cast<u32>(pixel - copy.slot->stages));
        if (c.vertices) {
            PointVertices(copy, *c.vertices);
            SetTableVertices(*c.vertices);
        }
        std::string text;
        {
            CacheTest::LogCapture log;
            EXPECT_TRUE(DrawWith(copy.slot.get()));
            text = log.Text();
        }
        EXPECT_EQ(text.find("DebugUtilsCallback"), std::string::npos) << text;
        EXPECT_EQ(At(Pixels(), 44, 32), c.inside) << std::hex << At(Pixels(), 44, 32);
        SetTableVertices(Float4Buffer(Positions, 3));
    }
}

TEST_F(PreparedDrawTest, TheRingSnapshotsAPreparedConstantBuffer) {
    if (rasterizer->Ring() == nullptr) GTEST_SKIP() << "no draw pipe";
    RunAndPrepare();
    SlotCopy copy = CopySlot(Slot());
    const PreparedStage* pixel = StageOf(*copy.slot, ps);
    ASSERT_NE(pixel, nullptr);
    const u32 j = static_cast<u32>(pixel - copy.slot->stages);
    for (AmdGpu::Buffer& buffer : copy.buffers[j]) {
        if (buffer.raw[0] != 1) buffer = RawTint(OtherTint);
    }
    Vulkan::Rasterizer::StageRing ring;
    OnProcessor([&] { rasterizer->CollectRingBindings(ps->info, copy.slot.get(), ring); });
    const auto guest_bound = [&](u64 address) {
        for (u32 i = 0; i < ring.num_bindings; ++i) {
            if (ring.bindings[i].address == address) return true;
        }
        return false;
    };
    EXPECT_TRUE(guest_bound(OtherTint));
    EXPECT_FALSE(guest_bound(Tint));

    // Without a slot, or with the switch set, the guest's V# is read.
    ring.num_bindings = 0;
    OnProcessor([&] { rasterizer->CollectRingBindings(ps->info, nullptr, ring); });
    EXPECT_TRUE(guest_bound(Tint));
    std::atomic<u64>& mask = ZarnRuntime::DisabledOptimizations();
    const u64 saved = mask.load();
    mask.store(saved | (u64{1} << 12));
    ring.num_bindings = 0;
    OnProcessor([&] { rasterizer->CollectRingSlots(ps->info, copy.slot.get(), ring); });
    mask.store(saved);
    EXPECT_TRUE(guest_bound(Tint));
    EXPECT_FALSE(guest_bound(OtherTint));
    ring.num_bindings = 0;
    OnProcessor([&] { rasterizer->CollectRingSlots(ps->info, copy.slot.get(), ring); });
    EXPECT_TRUE(guest_bound(OtherTint));
}

// The triangle of vs_corners and ps_orange.
struct PrepWalk : StreamFixture {
    std::vector<u32> Triangle() {
        DrawState();
        DrawAuto(3);
        std::vector<u32> s = std::move(stream);
        stream.clear();
        return s;
    }
    static std::vector<u32> WaitMemory(u64 address, u32 function, u32 reference) {
        return {Type3(0x3C, 5),
                0x10 | function,
                static_cast<u32>(address),
                static_cast<u32>(address >> 32),
                reference,
                0xFFFFFFFF,
                10};
    }
    static std::vector<u32> WaitSemaphore(u64 address) {
        return {Type3(0x39, 1), static_cast<u32>(address),
                static_cast<u32>(address >> 32) | 7u << 29};
    }
    static void Append(std::vector<u32>& s, const std::vector<u32>& packet) {
        s.insert(s.end(), packet.begin(), packet.end());
    }

    // Prepares s (on a preparation over trusting_book), begun from the processor's idle
    // state; null when preparation is off.
    std::shared_ptr<DrawPreparation::Submission> PrepareAhead(DrawPreparation& prep,
                                                              const std::vector<u32>& s) {
        std::shared_ptr<DrawPreparation::Submission> sub = prep.Build(s);
        if (sub) {
            prep.Enqueue(0, sub);
            prep.BeginSubmission(0, *regs0, hash0);
            EXPECT_TRUE(WaitFor([&] { return EverySlotFilled(*sub); }, 20s));
        }
        return sub;
    }

    // The processor's state before the triangle it then runs, so that the
    // triangle's pipeline exists.
    std::vector<u32> RunTriangle() {
        const std::vector<u32> triangle = Triangle();
        regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
        hash0 = liverpool->PacketHash();
        stream = triangle;
        Run();
        return triangle;
    }

    std::unique_ptr<AmdGpu::Regs> regs0;
    u64 hash0 = 0;
    // Bookkeeping with byte ranges trusted, for the preparations that
    // evaluate waits and labels (PrepareAhead).
    AmdGpu::SrtBook trusting_book{true};
};

TEST_F(PrepWalk, AProcessorMoreThan64SubmissionsAheadOfAnUnscannedFrontRebases) {
    const std::vector<u32> triangle = RunTriangle();
    const u64 live_hash = liverpool->PacketHash();

    DrawPreparation prep{rasterizer->Pipelines(), liverpool->Srt()};
    if (prep.NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    // Submission 0 takes the scanner long enough that the processor begins
    // submission 65 before it is scanned.
    std::vector<u32> slow;
    slow.reserve(3u << 21);
    for (u32 i = 0; i < (1u << 21); ++i)
        slow.insert(slow.end(), {Type3(0x69, 1), i % 0x300, i});
    std::vector<std::shared_ptr<DrawPreparation::Submission>> subs;
    for (u64 id = 0; id <= 65; ++id) {
        subs.push_back(prep.Build(id == 0 ? slow : triangle));
        ASSERT_TRUE(subs.back());
        prep.Enqueue(id, subs.back());
    }
    prep.BeginSubmission(0, *regs0, hash0);
    prep.BeginSubmission(65, *regs0, hash0);
    EXPECT_EQ(prep.Rebases(), 1u);
    // Preparation resumes at 65 from the registers it was begun with.
    const PreparedDraw& slot = subs[65]->draws[0];
    ASSERT_TRUE(WaitFor([&] { return slot.status.load() != 0; }, 20s));
    EXPECT_EQ(slot.status.load(), 1u);
    EXPECT_EQ(slot.reg_hash, live_hash);
    EXPECT_EQ(prep.NextDraw(), &slot);
    prep.EndSubmission();
    // The dropped submissions were never prepared.
    for (u64 id = 1; id < 65; ++id) {
        EXPECT_EQ(subs[id]->draws[0].status.load(), 0u) << id;
    }
    EXPECT_EQ(prep.Rebases(), 1u);
}

// A submission of fewer draws than the least is left to the processor's
// own lookups, but a later one that is prepared starts from the registers
// it set: the same slots as when every submission is prepared.
TEST_F(PrepWalk, ASubmissionBelowTheLeastDrawsIsNotPreparedAndTheNextStartsFromItsRegisters) {
    const std::vector<u32> triangle = RunTriangle();
    const std::vector<u32> draw(triangle.end() - 7, triangle.end());
    std::vector<u32> two_draws = draw;
    Append(two_draws, draw);

    struct Run {
        std::unique_ptr<DrawPreparation> prep;
        std::shared_ptr<DrawPreparation::Submission> first;
        std::shared_ptr<DrawPreparation::Submission> second;
        const PreparedDraw* first_slot = nullptr;
    };
    const auto run = [&](u32 min_draws) {
        Vulkan::DrawPrepOptions options;
        options.min_draws = min_draws;
        Run out;
        out.prep =
            std::make_unique<DrawPreparation>(rasterizer->Pipelines(), liverpool->Srt(), options);
        out.first = out.prep->Build(triangle);
        out.second = out.prep->Build(two_draws);
        if (!out.first) return out;
        out.prep->Enqueue(0, out.first);
        out.prep->Enqueue(1, out.second);
        out.prep->BeginSubmission(0, *regs0, hash0);
        if (min_draws == 0) {
            EXPECT_TRUE(WaitFor([&] { return out.first->draws[0].status.load() != 0; }, 20s));
        }
        out.first_slot = out.prep->NextDraw();
        out.prep->EndSubmission();
        out.prep->BeginSubmission(1, *regs0, hash0);
        EXPECT_TRUE(WaitFor(
            [&] {
                return out.second->draws[0].status.load() != 0 &&
                       out.second->draws[1].status.load() != 0;
            },
            20s));
        return out;
    };
    const Run all = run(0);
    if (!all.prep || all.prep->NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    const Run least = run(2);

    EXPECT_EQ(all.first_slot, &all.first->draws[0]);
    EXPECT_EQ(all.first->draws[0].status.load(), 1u);
    EXPECT_EQ(least.first_slot, nullptr);
    EXPECT_EQ(least.first->draws[0].status.load(), 0u);
    for (u32 i = 0; i < 2; ++i) {
        const PreparedDraw& expected = all.second->draws[i];
        const PreparedDraw& slot = least.second->draws[i];
        ASSERT_EQ(expected.status.load(), 1u) << i;
        ASSERT_EQ(slot.status.load(), 1u) << i;
        EXPECT_EQ(slot.reg_hash, expected.reg_hash) << i;
        EXPECT_EQ(slot.key_hash, expected.key_hash) << i;
        EXPECT_EQ(slot.num_stages, expected.num_stages) << i;
    }
    EXPECT_EQ(least.prep->NextDraw(), &least.second->draws[0]);
}

TEST_F(PrepWalk, WaitsAreEvaluatedAheadWithTheTrustModeOn) {
    const std::vector<u32> triangle = RunTriangle();
    const std::vector<u32> draw(triangle.end() - 7, triangle.end());
    constexpr u64 Label = Base + 0x3F0F00;
    constexpr u64 Met = Base + 0x3F1F04;
    constexpr u64 Cpu = Base + 0x3F2F08;
    const u32 five = 5;
    std::memcpy(guest.Bytes(Met - Base), &five, 4);
    std::memset(guest.Bytes(Label - Base), 0, 4);
    std::memset(guest.Bytes(Cpu - Base), 0, 4);
    std::vector<u32> s = triangle;
    // Draw 1: a wait on a label this submission writes before it.
    Append(s, {Type3(0x37, 3), 5u << 8, static_cast<u32>(Label), static_cast<u32>(Label >> 32), 1});
    Append(s, WaitMemory(Label, 3, 1));
    Append(s, draw);
    // Draw 2: a wait memory already meets.
    Append(s, WaitMemory(Met, 3, 5));
    Append(s, draw);
    // Draw 3: a wait only the CPU can meet.
    Append(s, WaitMemory(Cpu, 3, 7));
    Append(s, draw);
    // Draw 4: a REWIND; draw 5: the met wait again, no longer evaluated.
    Append(s, {Type3(0x59, 0), 0});
    Append(s, draw);
    Append(s, WaitMemory(Met, 3, 5));
    Append(s, draw);

    const u64 gpu_before = Vulkan::g_srt_waits_gpu.load();
    const u64 cpu_before = Vulkan::g_srt_wait_kinds[0].load();
    const u64 rewinds_before = Vulkan::g_srt_wait_kinds[2].load();
    DrawPreparation prep{rasterizer->Pipelines(), trusting_book};
    const auto sub = PrepareAhead(prep, s);
    if (!sub) GTEST_SKIP() << "preparation is off";
    ASSERT_EQ(sub->num_draws, 6u);
    const PreparedDraw* d = sub->draws.get();
    struct Expect {
        u8 after_wait;
        u8 wait_state;
        u32 met_waits;
    };
    const Expect expected[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 2, 1}};
    for (u32 i = 0; i < 6; ++i) {
        ASSERT_EQ(d[i].status.load(), 1u) << i;
        EXPECT_EQ(d[i].after_wait, expected[i].after_wait) << i;
        EXPECT_EQ(d[i].wait_state, expected[i].wait_state) << i;
        EXPECT_EQ(d[i].num_met_waits, expected[i].met_waits) << i;
    }
    EXPECT_EQ(Vulkan::g_srt_waits_gpu.load(), gpu_before + 1);
    EXPECT_EQ(Vulkan::g_srt_wait_kinds[0].load(), cpu_before + 1);
    EXPECT_EQ(Vulkan::g_srt_wait_kinds[2].load(), rewinds_before + 1);
    ASSERT_EQ(d[2].num_met_waits, 1u);
    const Vulkan::SrtMetWait met{Met, 5, 0xFFFFFFFF, 3, 0};
    EXPECT_EQ(d[2].met_waits[0], met);
    ASSERT_EQ(d[2].num_wait_pages, 1u);
    EXPECT_EQ(d[2].wait_pages[0], Met / 4096);
    // Later draws share the same copy of the wait arrays.
    EXPECT_EQ(d[5].met_waits, d[2].met_waits);
}

TEST_F(PrepWalk, SemaphoresAndTheReservedCompareFunctionAreJudgedAhead) {
    const std::vector<u32> triangle = RunTriangle();
    const std::vector<u32> draw(triangle.end() - 7, triangle.end());
    constexpr u64 Signalled = Base + 0x3F3F10;
    constexpr u64 Unsignalled = Base + 0x3F4F18;
    const u64 one = 1;
    std::memcpy(guest.Bytes(Signalled - Base), &one, 8);
    std::memset(guest.Bytes(Unsignalled - Base), 0, 8);
    struct Case {
        const char* name;
        std::vector<u32> wait;
        u8 after_wait;
        u8 wait_state;
        u32 met_waits;
    };
    const Case cases[] = {
        {"a signalled semaphore", WaitSemaphore(Signalled), 0, 0, 1},
        {"an unsignalled semaphore", WaitSemaphore(Unsignalled), 1, 2, 0},
        // A signal is no wait.
        {"a semaphore signal",
         {Type3(0x39, 1), static_cast<u32>(Unsignalled),
          static_cast<u32>(Unsignalled >> 32) | 6u << 29},
         0,
         0,
         0},
        {"compare function 7", WaitMemory(Signalled, 7, 1), 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> s = triangle;
        Append(s, c.wait);
        Append(s, draw);
        // Judged no more once the state is 2.
        Append(s, WaitSemaphore(Signalled));
        Append(s, draw);
        DrawPreparation prep{rasterizer->Pipelines(), trusting_book};
        const auto sub = PrepareAhead(prep, s);
        if (!sub) GTEST_SKIP() << "preparation is off";
        ASSERT_EQ(sub->num_draws, 3u);
        const PreparedDraw& after = sub->draws[1];
        ASSERT_EQ(after.status.load(), 1u);
        EXPECT_EQ(after.after_wait, c.after_wait);
        EXPECT_EQ(after.wait_state, c.wait_state);
        EXPECT_EQ(after.num_met_waits, c.met_waits);
        if (c.met_waits == 1) {
            const Vulkan::SrtMetWait met{Signalled, 0, 0, 0, 1};
            EXPECT_EQ(after.met_waits[0], met);
        }
        const PreparedDraw& last = sub->draws[2];
        EXPECT_EQ(last.wait_state, c.wait_state);
        EXPECT_EQ(last.num_met_waits, c.wait_state == 2 ? 0u : 1u);
    }
}

} // namespace
} // namespace RasterizerTest
