// The shader and pipeline records as bytes: names, sizes, and hostile
// records read back as stale, never past their end.
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/serialization.h"
#include "video_core/draw/pipelines/shader_program.h"

namespace {

using namespace Vulkan;

// Encodes pipeline and shader records, checks their sizes and fields, then changes single bytes or
// words and expects the parser to refuse them. SampleSupport and SampleKey give the consistent
// state most pipeline tests start from: the attributes name declared bindings, and the divisor
// sits on the per-instance binding 3. Poke then breaks such a record at a fixed byte offset, so
// the tests depend on the record layout staying as it is. Meta plays the same part for shader
// records, and the last test needs no bytes at all: it puts a permutation into a program by index.
GraphicsPipeline::SerializationSupport SampleSupport() {
    GraphicsPipeline::SerializationSupport s;
    s.vertex_bindings.push_back({0, 16, vk::VertexInputRate::eVertex});
    s.vertex_bindings.push_back({3, 8, vk::VertexInputRate::eInstance});
    s.vertex_attributes.push_back({0, 0, vk::Format::eR32G32B32A32Sfloat, 0});
    s.vertex_attributes.push_back({1, 3, vk::Format::eR32G32Sfloat, 0});
    s.divisors.push_back({3, 2});
    s.multisampling = vk::PipelineMultisampleStateCreateInfo{
        {}, vk::SampleCountFlagBits::e4, true, 0.0f, nullptr, false, false};
    return s;
}

// Only a few fields are set, num_samples to match the e4 of SampleSupport. The two stage hashes
// differ, so stages swapped on the way back would fail the comparison of keys.
GraphicsPipelineKey SampleKey() {
    GraphicsPipelineKey key;
    key.stage_hashes[0] = 0x1111;
    key.stage_hashes[3] = 0x3333;
    key.num_color_attachments = 1;
    key.num_samples = 4;
    return key;
}

// Overwrites bytes in place and never grows the vector, so at + sizeof(T) must lie within it. T is
// named at each call because it sets the width written: a plain 33 would be a four-byte int, while
// the counts are u64. memcpy allows any alignment.
template <typename T> void Poke(std::vector<u8>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

TEST(PipelineRecords, NamesAndSizes) {
    const u64 s = PermutationHash(1, 0);
    // With seed 1 and permutation 0 the sum is 0x1000 + 0x9E3779B9 = 0x9E3789B9, and the XOR with
    // 1 makes it 0x9E3789B8. The name below is that value padded to 16 hex digits.
    EXPECT_EQ(s, u64{1} ^ (4096 + 0x9E3779B9ull));
    EXPECT_EQ(ShaderMetaName(s), "0x000000009e3789b8");
    EXPECT_EQ(GraphicsRecordName(0xABC), "g_0x0000000000000abc");
    EXPECT_EQ(ComputeRecordName({0x12}), "c_0x0000000000000012");

    EXPECT_EQ(EncodeComputeRecord({0x12}).size(), ComputeRecordSize);
    // The vertex arrays take their full room even when empty: attributes from 360 (32 of 16
    // bytes), bindings from 880 (32 of 12), divisors from 1272 (32 of 8), each followed by a u64
    // count. The 48-byte multisample structure at 1536 and two u64 word counts end at 1600.
    EXPECT_EQ(EncodeGraphicsRecord(SampleKey(), {}).size(), 1600u);
    EXPECT_EQ(EncodeProfileBlob(Shader::Profile{}).size(), ProfileBlobSize);
}

TEST(PipelineRecords, GraphicsRecordReadsBackWhole) {
    GraphicsPipeline::SerializationSupport support = SampleSupport();
    // Three SPIR-V words add 12 bytes to the fixed 1600.
    support.tcs = {SpirvMagic, 1, 2};
    support.fs = {SpirvMagic, 9}; // not part of the record
    std::vector<u8> bytes = EncodeGraphicsRecord(SampleKey(), support);
    EXPECT_EQ(bytes.size(), 1600u + 12);
    // The parser takes the vector over, so its size is checked before the move.
    const auto record = ParsePipelineRecord(std::move(bytes));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->compute);
    EXPECT_TRUE(record->key == SampleKey());
    EXPECT_EQ(record->support.vertex_attributes.size(), 2u);
    EXPECT_EQ(record->support.vertex_attributes[1].binding, 3u);
    EXPECT_EQ(record->support.vertex_bindings[1].stride, 8u);
    EXPECT_EQ(record->support.divisors[0].divisor, 2u);
    EXPECT_EQ(record->support.multisampling.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_TRUE(record->support.multisampling.sampleShadingEnable);
    EXPECT_EQ(record->support.tcs, support.tcs);
    EXPECT_TRUE(record->support.tes.empty());
    EXPECT_TRUE(record->support.fs.empty());

    const auto compute = ParsePipelineRecord(EncodeComputeRecord({0x77}));
    ASSERT_TRUE(compute);
    EXPECT_TRUE(compute->compute);
    EXPECT_EQ(compute->compute_key.value, 0x77u);
}

// The multisample structure's padding is whatever the stack held where the
// build made it: the record stores zero there, so that one pipeline always
// gives the same bytes.
TEST(PipelineRecords, MultisamplePaddingIsWrittenAsZero) {
    GraphicsPipeline::SerializationSupport support = SampleSupport();
    vk::PipelineMultisampleStateCreateInfo& ms = support.multisampling;
    // Fills the padding with a known non-zero pattern. Each member is then assigned by itself,
    // since assigning a whole structure could overwrite the padding too.
    std::memset(static_cast<void*>(&ms), 0xA5, sizeof(ms));
    ms.sType = vk::StructureType::ePipelineMultisampleStateCreateInfo;
    ms.pNext = nullptr;
    ms.flags = {};
    ms.rasterizationSamples = vk::SampleCountFlagBits::e4;
    ms.sampleShadingEnable = true;
    ms.minSampleShading = 0.0f;
    ms.pSampleMask = nullptr;
    ms.alphaToCoverageEnable = false;
    ms.alphaToOneEnable = false;
    const std::vector<u8> bytes = EncodeGraphicsRecord(SampleKey(), support);
    // Offset of the multisample structure in the record. Its sType takes bytes 0 to 3 and pNext
    // must start at 8, so bytes 4 to 7 are the padding checked below.
    constexpr std::size_t Multisample = 1536;
    EXPECT_EQ(std::vector<u8>(bytes.begin() + Multisample + 4, bytes.begin() + Multisample + 8),
              std::vector<u8>(4, 0));
    // Read back and written again, the record is the same bytes.
    auto record = ParsePipelineRecord(std::vector<u8>(bytes));
    ASSERT_TRUE(record);
    EXPECT_EQ(EncodeGraphicsRecord(record->key, record->support), bytes);
}

// The unchanged record has to parse first, otherwise the refusals below would prove nothing.
TEST(PipelineRecords, HostileRecordsAreStale) {
    GraphicsPipeline::SerializationSupport support = SampleSupport();
    support.tes = {SpirvMagic, 5};
    const std::vector<u8> good = EncodeGraphicsRecord(SampleKey(), support);
    ASSERT_TRUE(ParsePipelineRecord(std::vector<u8>{good}));

    // Tries each shorter prefix, the empty one included, so a cut inside a field, an array or the
    // trailing SPIR-V words is covered.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(ParsePipelineRecord({good.begin(), good.begin() + size})) << size;
    }
    const std::vector<u8> compute = EncodeComputeRecord({1});
    for (std::size_t size = 0; size < compute.size(); ++size) {
        EXPECT_FALSE(ParsePipelineRecord({compute.begin(), compute.begin() + size})) << size;
    }

    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
    };
    // Offsets follow the layout of the good record. Its second attribute starts at 360 + 16 = 376,
    // with the location first and the binding at 380. The tcs is empty here, so its count at 1584
    // is followed directly by the tes count at 1592 and the first tes word at 1600. In the
    // multisample structure pNext is at 8, the sample count at 20 and the mask pointer at 32. A
    // new field before any of these moves the offsets after it.
    const Case cases[] = {
        {"33 attributes", [](auto& b) { Poke<u64>(b, 872, 33); }},
        {"33 bindings", [](auto& b) { Poke<u64>(b, 1264, 33); }},
        {"33 divisors", [](auto& b) { Poke<u64>(b, 1528, 33); }},
        {"9 colour attachments", [](auto& b) { Poke<u32>(b, 8 + 180, 9); }},
        {"version 6", [](auto& b) { Poke<s32>(b, 0, 6); }},
        {"tcs words past the end", [](auto& b) { Poke<u64>(b, 1584, 1000); }},
        {"tes without magic", [](auto& b) { Poke<u32>(b, 1584 + 8 + 8, 0x12345678); }},
        {"multisample next pointer", [](auto& b) { Poke<u64>(b, 1536 + 8, 0xDEADBEEF); }},
        {"sample mask pointer", [](auto& b) { Poke<u64>(b, 1536 + 32, 0xDEADBEEF); }},
        {"multisample type", [](auto& b) { Poke<u32>(b, 1536, 7); }},
        {"3 samples", [](auto& b) { Poke<u32>(b, 1536 + 20, 3); }},
        {"attribute on no binding", [](auto& b) { Poke<u32>(b, 360 + 16 + 4, 7); }},
        {"two attributes at one location", [](auto& b) { Poke<u32>(b, 360 + 16, 0); }},
        {"binding 32", [](auto& b) { Poke<u32>(b, 880 + 12, 32); }},
        {"divisor on a vertex binding", [](auto& b) { Poke<u32>(b, 1272, 0); }},
        {"a byte after the record", [](auto& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so changes don't add up.
        std::vector<u8> bytes = good;
        c.change(bytes);
        EXPECT_FALSE(ParsePipelineRecord(std::move(bytes))) << c.name;
    }

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random{33};
    for (const std::size_t size : {16u, 1600u, 1700u, 4096u}) {
        std::vector<u8> bytes(size);
        for (u8& byte : bytes)
            byte = static_cast<u8>(random());
        // A random version would nearly always be refused at once. With the right one in place the
        // parser has to judge the random body as well.
        Poke<s32>(bytes, 0, PipelineRecordVersion);
        Poke<s32>(bytes, 4, 0);
        EXPECT_FALSE(ParsePipelineRecord(std::move(bytes))) << size;
    }
}

// A small vertex shader record with its encoder and loader. spec.info points at the info of the
// same object, so the tests change a Meta where it stands and don't copy it.
struct Meta {
    Meta() {
        info.pgm_hash = 0x1234;
        info.stage = Shader::HwStage::Vs;
        info.l_stage = Shader::SwStage::Vertex;
        info.mrt_mask = 3;
        spec.info = &info;
        spec.runtime_info.stage = Shader::HwStage::Vs;
        spec.runtime_info.l_stage = Shader::SwStage::Vertex;
        spec.buffers.emplace_back();
    }
    // The name hash is worked out from the permutation, so the two agree in the record. The last
    // argument is the digest that Load expects back.
    std::vector<u8> Encode(u64 permutation = 2) const {
        return EncodeShaderMeta(info, spec, PermutationHash(info.pgm_hash, permutation),
                                permutation, {5, 0x77});
    }
    // True only if the record loads and its digest is the one Encode wrote. The specialization
    // read here is dropped on return; out and permutation are what the caller can check.
    static bool Load(std::vector<u8> bytes, Shader::Info& out, u64& permutation) {
        Serialization::Archive archive{std::move(bytes)};
        Shader::StageSpecialization read;
        std::optional<Shader::Gcn::FetchShaderData> fetch;
        read.info = &out;
        SpirvDigest spirv;
        return LoadShaderMeta(archive, out, fetch, read, permutation, spirv) &&
               spirv == SpirvDigest{5, 0x77};
    }

    Shader::Info info;
    Shader::StageSpecialization spec;
};

TEST(PipelineRecords, ShaderMetaReadsBackOrIsStale) {
    Meta meta;
    Shader::Info out;
    // Starts at 0, so the 2 expected below can only come from the record.
    u64 permutation = 0;
    ASSERT_TRUE(Meta::Load(meta.Encode(), out, permutation));
    EXPECT_EQ(permutation, 2u);
    EXPECT_EQ(out.pgm_hash, 0x1234u);
    EXPECT_EQ(out.stage, Shader::HwStage::Vs);
    EXPECT_EQ(out.mrt_mask, 3u);

    const std::vector<u8> good = meta.Encode();
    for (std::size_t size = 0; size < good.size(); ++size) {
        // A new Info for each prefix, so nothing carries over from one attempt to the next.
        Shader::Info cut;
        EXPECT_FALSE(Meta::Load({good.begin(), good.begin() + size}, cut, permutation)) << size;
    }
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
    };
    const Case cases[] = {
        {"version 9", [](auto& b) { Poke<s32>(b, 0, 9); }},
        {"other compile options",
         [](auto& b) {
             // Flipping one bit of the current option word gives a value that differs from it
             // whatever the defaults are.
             Poke<u32>(b, 4, CompileOptionWord(Shader::DefaultRecompilerOptions()) ^ 0x100);
         }},
        {"a byte after the record", [](auto& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        std::vector<u8> bytes = good;
        c.change(bytes);
        Shader::Info changed;
        EXPECT_FALSE(Meta::Load(std::move(bytes), changed, permutation)) << c.name;
    }

    // These two encode without complaint and are refused on loading: one has object motion set,
    // the other a runtime stage of Fs beside an info stage of Vs.
    Meta motion;
    motion.spec.runtime_info.hw.vs.object_motion = 1;
    EXPECT_FALSE(Meta::Load(motion.Encode(), out, permutation));
    Meta mixed;
    mixed.spec.runtime_info.stage = Shader::HwStage::Fs;
    EXPECT_FALSE(Meta::Load(mixed.Encode(), out, permutation));
}

} // namespace

namespace {

// Index 2 goes into a program without permutations, so the list must grow to three entries with 0
// and 1 left empty.
TEST(PipelineRecords, PermutationsArriveAtTheirIndex) {
    Vulkan::Program program{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x1234, nullptr,
                            nullptr};
    Shader::StageSpecialization two;
    two.info = &program.info;
    two.images.push_back({});
    two.images.back().num_mips = 3;
    // A made-up handle, used only to compare.
    const vk::ShaderModule module{reinterpret_cast<VkShaderModule>(std::uintptr_t{0x20})};
    // Passes a copy, so that two is still whole for the lookups below.
    program.InsertPermut(module, Shader::StageSpecialization{two}, 2);
    ASSERT_EQ(program.modules.size(), 3u);
    EXPECT_EQ(program.modules[2].module, module);
    EXPECT_EQ(program.modules[2].image_counts.size(), 1u);
    EXPECT_EQ(program.modules[2].image_counts[0], 3u);
    // The empty slots hold no module and match no lookup.
    EXPECT_FALSE(program.modules[1].module);
    EXPECT_FALSE(program.modules[1].spec == two);
    EXPECT_TRUE(program.modules[2].spec == two);
}

} // namespace
