// The shader's records: which flat-buffer dwords are descriptors, which
// runtime-info fields a stage compares, saved-range checks, the flat-buffer
// refresh, permutation keys made from descriptors, and the cache records
// with their round trips and the blobs they refuse.
#include <gtest/gtest.h>

#include "entry_support.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/srt_walker.h"

namespace {

using namespace EntryTest;
using Shader::HwStage;
using Shader::SourceKind;
using Shader::SwStage;

TEST(ShaderInfo, SharpDwordsByResourceKind) {
    Shader::Info empty;
    for (u32 i = 0; i < 64; ++i)
        EXPECT_FALSE(empty.IsSharpDword(i)) << i;

    Shader::Info info;
    auto& buffer = info.buffers.emplace_back();
    buffer.ud_indices[0] = 20;
    auto& image = info.images.emplace_back();
    image.ud_indices[0] = 40;
    auto& mixed = info.images.emplace_back();
    mixed.source_kind = SourceKind::Mixed;
    mixed.ud_mask = 0x81;
    mixed.ud_indices = {60, 61, 62, 63, 64, 65, 66, 67};
    auto& null = info.samplers.emplace_back();
    null.source_kind = SourceKind::Null;
    null.ud_indices[0] = 80;
    auto& aniso = info.samplers.emplace_back();
    aniso.source_kind = SourceKind::Null;
    aniso.sharp_patch = Shader::SharpPatch::DisableAnisoLod0;
    aniso.aniso_index = 90;
    info.fmasks.push_back({100});
    const std::pair<u32, bool> rows[] = {
        {19, false}, {20, true},  {23, true},  {24, false}, {40, true},   {47, true},
        {48, false}, {60, true},  {61, false}, {66, false}, {67, true},   {80, false},
        {90, true},  {99, false}, {100, true}, {107, true}, {108, false},
    };
    for (const auto& [index, sharp] : rows)
        EXPECT_EQ(info.IsSharpDword(index), sharp) << index;
}

TEST(ShaderInfo, StagesCompareTheirOwnRuntimeFields) {
    struct Row {
        const char* what;
        HwStage stage;
        std::size_t byte; // into HwInfo
        u8 bit;
        bool same;
    };
    const Row rows[] = {
        {"fs flag word bit 21", HwStage::Fs, 180 - 40 + 2, 5, true},
        {"fs flag word bit 20", HwStage::Fs, 180 - 40 + 2, 4, false},
        {"fs colour swizzle", HwStage::Fs, 116 - 40 + 4, 0, false},
        {"fs colour format bit 18", HwStage::Fs, 116 - 40 + 2, 2, true},
        {"fs input past the count", HwStage::Fs, 52 - 40, 0, true},
        {"vs byte 57", HwStage::Vs, 57 - 40, 0, false},
        {"vs byte 58, the object-motion mark", HwStage::Vs, 58 - 40, 0, false},
        {"gs copy shader", HwStage::Gs, 112 - 40, 0, false},
        {"cs shared memory", HwStage::Cs, 0, 0, true},
        {"cs workgroup size", HwStage::Cs, 44 - 40, 0, false},
        {"cs workgroup-id flag z", HwStage::Cs, 58 - 40, 0, false},
        {"hs anything", HwStage::Hs, 0, 0, true},
    };
    for (const Row& row : rows) {
        Shader::RuntimeInfo a{};
        a.stage = row.stage;
        Shader::HwInfo other = a.hw;
        reinterpret_cast<u8*>(&other)[row.byte] ^= static_cast<u8>(1u << row.bit);
        EXPECT_EQ(a.HasSameHwInfo(other), row.same) << row.what;
    }
    // An input counts only up to the input count.
    Shader::RuntimeInfo fs{};
    fs.stage = HwStage::Fs;
    fs.hw.fs.num_inputs = 1;
    Shader::HwInfo input = fs.hw;
    input.fs.inputs[0] ^= 1;
    EXPECT_FALSE(fs.HasSameHwInfo(input));
}

TEST(ShaderInfo, SavedRangesHoldCheckByCheck) {
    const std::array<u8, 8> saved = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<u8, 8> data = {1, 2, 3, 4, 9, 6, 7, 8};
    const auto at = [&](u32 offset) { return reinterpret_cast<u64>(saved.data() + offset); };
    struct Row {
        const char* what;
        std::vector<Shader::SrtCheck> checks;
        bool nonnegative_only;
        bool holds;
        u32 compared;
    };
    const Row rows[] = {
        {"equal", {{at(0), 0, 4}}, false, true, 4},
        {"a difference ends the walk",
         {{at(0), 0, 4}, {at(4), 4, 2}, {at(6), 6, 2}},
         false,
         false,
         6},
        {"optional range skipped", {{at(4), 4, 0x80000002u}}, true, true, 0},
        {"optional range compared", {{at(4), 4, 0x80000002u}}, false, false, 2},
        {"range past the data", {{at(0), 6, 4}}, false, false, 4},
    };
    for (const Row& row : rows) {
        u32 compared = 0;
        EXPECT_EQ(Shader::SrtChecksHold(row.checks, data, row.nonnegative_only, &compared),
                  row.holds)
            << row.what;
        EXPECT_EQ(compared, row.compared) << row.what;
    }
}

// Walks end with the fixup hook: these count them and report leaves.
u32 g_walks = 0;
std::vector<Shader::SrtGpuLeaf> g_leaves;

void CountingFixup(const u64*, u32*, u64, std::vector<Shader::SrtGpuLeaf>* leaves) {
    ++g_walks;
    leaves->insert(leaves->end(), g_leaves.begin(), g_leaves.end());
}

// A walker that copies nothing, sealed as the generator seals its code.
std::vector<u8> EmptyWalker() {
    std::vector<u8> code{0xC3};
    const u64 seal = Shader::SrtWalkerCodeHash(code.data(), code.size());
    code.resize(9);
    std::memcpy(code.data() + 1, &seal, sizeof(seal));
    return code;
}

TEST(ShaderInfo, RefreshWithoutWalkerIsUserDataThenZeros) {
    Shader::SetSrtWalkerHooks(nullptr, CountingFixup, nullptr);
    g_walks = 0;
    std::array<u32, 16> user_data{};
    for (u32 i = 0; i < 16; ++i)
        user_data[i] = 100 + i;
    Shader::Info info;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    for (const u32 dwords : {24u, 8u}) {
        info.srt_info.flat_dwords = dwords;
        info.srt_leaves.push_back({3, 0x1000});
        info.RefreshFlatBuf();
        // A record asking for fewer dwords than the user data keeps it whole.
        ASSERT_EQ(info.flattened_ud_buf.size(), std::max(dwords, 16u));
        for (u32 i = 0; i < info.flattened_ud_buf.size(); ++i) {
            EXPECT_EQ(info.flattened_ud_buf[i], i < 16 ? 100 + i : 0) << i;
        }
        EXPECT_TRUE(info.srt_leaves.empty());
    }
    EXPECT_EQ(g_walks, 0u);
    Shader::SetSrtWalkerHooks(nullptr, nullptr, nullptr);
}

// Leaves on descriptor dwords are read again at once; others stay; one past
// the flat buffer is dropped instead of written.
TEST(ShaderInfo, RefreshReadsSharpLeavesAndDropsStrayOnes) {
    GuestImage memory{0x40000, 0x100};
    memory.Write(0x40010, std::vector<u32>{0xAABBCCDD});
    std::array<u32, 16> user_data{};
    Shader::Info info;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    info.srt_info.flat_dwords = 24;
    const std::vector<u8> code = EmptyWalker();
    info.srt_info.walker = Shader::RegisterWalkerCode(code.data(), code.size());
    ASSERT_NE(info.srt_info.walker, nullptr);
    info.buffers.emplace_back().ud_indices[0] = 16;
    Shader::SetSrtWalkerHooks(nullptr, CountingFixup, nullptr);
    g_leaves = {{17, 0x40010}, {21, 0x40010}, {5000, 0x40010}};
    testing::internal::CaptureStderr();
    info.RefreshFlatBuf();
    const std::string log = testing::internal::GetCapturedStderr();
    g_leaves.clear();
    Shader::SetSrtWalkerHooks(nullptr, nullptr, nullptr);
    EXPECT_EQ(info.flattened_ud_buf.size(), 24u);
    EXPECT_EQ(info.flattened_ud_buf[17], 0xAABBCCDDu);
    EXPECT_EQ(info.flattened_ud_buf[21], 0u);
    ASSERT_EQ(info.srt_leaves.size(), 1u);
    EXPECT_EQ(info.srt_leaves[0].dword_index, 21u);
    EXPECT_NE(log.find("Walker leaf at dword 5000"), std::string::npos) << log;
}

// A tessellation-evaluation key takes SwInfo word 0 from c[1] of the
// constants its V# points at in guest memory.
TEST(StageSpecialization, TessellationConstantsFromGuestMemory) {
    GuestImage memory{0x60000, 0x100};
    ShaderSetup s{HwStage::Vs, SwStage::TessellationEval, 0x9999};
    s.info.tess_consts_dword = 2;
    s.info.tess_consts_ptr_base = 0;
    s.SetPointer(0, 0x60000);
    // The table's dwords 2 and 3 hold the V#, whose base is 0x60040.
    memory.Write(0x60008, std::vector<u32>{0x60040, 0});
    memory.Write(0x60040, std::vector<u32>{11, 22, 33, 44});
    const Shader::StageSpecialization first{s.info, s.runtime, s.profile, {}};
    EXPECT_EQ(first.runtime_info.sw.raw[0], 22u);
    memory.Write(0x60044, std::vector<u32>{23});
    const Shader::StageSpecialization second{s.info, s.runtime, s.profile, {}};
    EXPECT_FALSE(first == second);
    // A table pointer nothing maps leaves the runtime info as it was.
    s.SetPointer(0, 0x7F000000);
    testing::internal::CaptureStderr();
    const Shader::StageSpecialization unmapped{s.info, s.runtime, s.profile, {}};
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(unmapped.runtime_info.sw.raw[0], 0u);
}

// A vertex shader's key: its fetch attribute from guest memory, a buffer
// without records, an unformatted buffer and a 2D-array image the shader
// does not declare arrayed, their descriptors in the flat buffer.
struct KeyFixture {
    KeyFixture() {
        setup.SetPointer(0, 0x10000);
        setup.SetPointer(2, 0x20000);
        setup.info.has_fetch_shader = true;
        setup.info.fetch_shader_sgpr = 0;
        code.Write(0x10000, Code("entry_fetch"));
        // 32_32_32_32 float, swizzle x y z 0.
        const u32 attribute[] = {0x30000, 16u << 16, 3,
                                 4 | (5 << 3) | (6 << 6) | (7u << 12) | (14u << 15)};
        table.Write(0x20010, attribute);
        setup.info.flattened_ud_buf.assign(40, 0);
        auto& flat = setup.info.flattened_ud_buf;
        // Buffer 0 at 16: no records. Buffer 1 at 20: stride 12, 5 records.
        flat[17] = 12u << 16;
        flat[20] = 0x40000;
        flat[21] = 12u << 16;
        flat[22] = 5;
        flat[23] = (10u << 15) | (4u << 12);
        // The image at 24: 8_8_8_8 unorm, 2D array, swizzle x y z w.
        flat[24] = 0x500;
        flat[25] = 10u << 20;
        flat[27] = (13u << 28) | 4 | (5 << 3) | (6 << 6) | (7 << 9);
        for (const u16 at : {16, 20}) {
            setup.info.buffers.emplace_back().ud_indices[0] = at;
        }
        setup.info.images.emplace_back().ud_indices[0] = 24;
    }

    ShaderSetup setup{HwStage::Vs, SwStage::Vertex, 0x5555};
    GuestImage code{0x10000, 0x1000};
    GuestImage table{0x20000, 0x1000};
};

TEST(StageSpecialization, KeyFromDescriptors) {
    KeyFixture f;
    const Shader::StageSpecialization key{f.setup.info, f.setup.runtime, f.setup.profile, {}};
    ASSERT_EQ(key.vs_attribs.size(), 1u);
    EXPECT_EQ(key.fetch_shader_data.size, 16u);
    EXPECT_EQ(key.vs_attribs[0].num_class, 0);
    EXPECT_EQ(key.vs_attribs[0].dst_select, (std::array<u8, 4>{4, 5, 6, 0}));
    ASSERT_EQ(key.buffers.size(), 2u);
    EXPECT_FALSE(key.bitset.test(0));
    EXPECT_EQ(key.buffers[0].stride, 0u);
    EXPECT_TRUE(key.bitset.test(1));
    EXPECT_EQ(key.buffers[1].stride, 12u);
    EXPECT_EQ(key.buffers[1].data_format, 0u); // not formatted
    ASSERT_EQ(key.images.size(), 1u);
    EXPECT_TRUE(key.bitset.test(2));
    EXPECT_EQ(key.images[0].type, 9);

    // Another draw: the record-less buffer and the unformatted buffer's
    // format differ, which the key does not see.
    f.setup.info.flattened_ud_buf[17] = 99u << 16;
    f.setup.info.flattened_ud_buf[23] = (3u << 15) | (4u << 12);
    Shader::StageSpecialization other{f.setup.info, f.setup.runtime, f.setup.profile, {}};
    EXPECT_TRUE(key == other);
    f.setup.info.flattened_ud_buf[21] = 16u << 16;
    EXPECT_FALSE(key ==
                 Shader::StageSpecialization(f.setup.info, f.setup.runtime, f.setup.profile, {}));
    // Keys whose lists differ in length are not walked into each other.
    other.buffers.pop_back();
    EXPECT_FALSE(key == other);
    EXPECT_FALSE(other == key);
    Shader::StageSpecialization no_info = key;
    no_info.info = nullptr;
    EXPECT_FALSE(no_info == key);
}

// Every field of a buffer's entry lands where the key's readers find it,
// and a key meets itself again only while its descriptor stays.
TEST(StageSpecialization, BufferEntryFields) {
    ShaderSetup setup{HwStage::Fs, SwStage::Fragment, 0x7777};
    setup.info.flattened_ud_buf.assign(24, 0);
    auto& flat = setup.info.flattened_ud_buf;
    flat[17] = (0x2345u << 16) | (1u << 31); // stride, swizzle enable
    flat[18] = 7;                            // records
    // Select x y z w, uint, 8_8_8_8, element size 2, index stride 3, tid.
    flat[19] = 4 | (5 << 3) | (6 << 6) | (7 << 9) | (4u << 12) | (10u << 15) | (2u << 19) |
               (3u << 21) | (1u << 23);
    Shader::BufferResource& resource = setup.info.buffers.emplace_back();
    resource.ud_indices[0] = 16;
    resource.is_formatted = 1;
    const Shader::StageSpecialization key{setup.info, setup.runtime, setup.profile, {}};
    ASSERT_EQ(key.buffers.size(), 1u);
    const Shader::BufferSpecialization& entry = key.buffers[0];
    EXPECT_EQ(entry.stride, 0x2345u);
    EXPECT_EQ(entry.is_formatted, 1u);
    EXPECT_EQ(entry.swizzle_enable, 1u);
    EXPECT_EQ(entry.data_format, 10u);
    EXPECT_EQ(entry.num_format, 4u);
    EXPECT_EQ(entry.index_stride, 3u);
    EXPECT_EQ(entry.element_size, 2u);
    EXPECT_EQ(entry.add_tid, 1u);
    EXPECT_EQ(entry.reserved0, 0u);
    EXPECT_EQ(entry.dst_select, (std::array<u8, 4>{4, 5, 6, 7}));

    EXPECT_TRUE(key == Shader::StageSpecialization(setup.info, setup.runtime, setup.profile, {}));
    flat[19] ^= 1u << 21; // index stride 2
    EXPECT_FALSE(key == Shader::StageSpecialization(setup.info, setup.runtime, setup.profile, {}));
}

// A key follows every write of the flat buffer, whichever way the words are
// written, while a stage whose words stay takes its entries again: each row
// writes a new stride into the buffer's descriptor at dword 16 (records and
// all) and expects a key that sees it.
TEST(StageSpecialization, KeysFollowEveryWriteOfTheFlatBuffer) {
    using Shader::FlatBuffer;
    ShaderSetup setup{HwStage::Fs, SwStage::Fragment, 0x8888};
    Shader::Info& info = setup.info;
    info.buffers.emplace_back().ud_indices[0] = 16;
    const auto words = [](u32 stride) {
        std::vector<u32> flat(20, 0);
        flat[17] = stride << 16;
        flat[18] = 1;
        return flat;
    };
    info.flattened_ud_buf = words(4);
    const auto stride = [&] {
        const Shader::StageSpecialization key{info, setup.runtime, setup.profile, {}};
        return key.buffers.size() == 1 ? u32{key.buffers[0].stride} : ~0u;
    };
    ASSERT_EQ(stride(), 4u);
    ASSERT_EQ(stride(), 4u); // met again

    struct Row {
        const char* path;
        void (*write)(FlatBuffer& flat, const std::vector<u32>& next);
    };
    const Row rows[] = {
        {"one word", [](FlatBuffer& flat, const std::vector<u32>& next) { flat[17] = next[17]; }},
        {"the words' pointer",
         [](FlatBuffer& flat, const std::vector<u32>& next) { flat.MutableData()[17] = next[17]; }},
        {"a vector", [](FlatBuffer& flat, const std::vector<u32>& next) { flat = next; }},
        {"a range", [](FlatBuffer& flat,
                       const std::vector<u32>& next) { flat.assign(next.begin(), next.end()); }},
        {"cleared, then resized and written",
         [](FlatBuffer& flat, const std::vector<u32>& next) {
             flat.clear();
             flat.resize(next.size());
             for (std::size_t i = 16; i < next.size(); ++i)
                 flat[i] = next[i];
         }},
    };
    u32 next_stride = 8;
    for (const Row& row : rows) {
        const u64 before = info.flattened_ud_buf.Generation();
        row.write(info.flattened_ud_buf, words(next_stride));
        EXPECT_NE(info.flattened_ud_buf.Generation(), before) << row.path;
        EXPECT_EQ(stride(), next_stride) << row.path;
        next_stride += 4;
    }

    // A cache record read into the Info.
    Shader::Info other;
    other.stage = HwStage::Fs;
    other.l_stage = SwStage::Fragment;
    other.buffers.emplace_back().ud_indices[0] = 16;
    other.flattened_ud_buf = words(64);
    Serialization::Archive archive;
    other.Serialize(archive);
    archive.position = 0;
    ASSERT_TRUE(info.Deserialize(archive));
    EXPECT_EQ(stride(), 64u);

    // The refresh: the descriptor in the user data, copied to the words.
    info.srt_info.flat_dwords = 20;
    setup.user_data[1] = 12u << 16;
    setup.user_data[2] = 1;
    info.buffers[0].ud_indices[0] = 0;
    info.flattened_ud_buf.Renew(); // the record changed under the words
    info.RefreshFlatBuf();
    EXPECT_EQ(stride(), 12u);
    const u64 refreshed = info.flattened_ud_buf.Generation();
    info.RefreshFlatBuf();
    EXPECT_EQ(info.flattened_ud_buf.Generation(), refreshed) << "words met again";
    setup.user_data[1] = 16u << 16;
    info.RefreshFlatBuf();
    EXPECT_EQ(stride(), 16u);

    // A copy has words of its own; this thread's snapshot of the Info wins
    // over its words.
    Shader::Info copy = info;
    copy.flattened_ud_buf[1] = 20u << 16;
    const Shader::StageSpecialization copied{copy, setup.runtime, setup.profile, {}};
    ASSERT_EQ(copied.buffers.size(), 1u);
    EXPECT_EQ(copied.buffers[0].stride, 20u);
    EXPECT_EQ(stride(), 16u);
    const std::vector<u32> drawn = words(24);
    Shader::Info::ud_snapshots[0] = {.info = &info,
                                     .user_data = setup.user_data.data(),
                                     .flat = drawn.data(),
                                     .user_data_dwords = 16,
                                     .flat_dwords = 20};
    Shader::Info::num_ud_snapshots = 1;
    info.buffers[0].ud_indices[0] = 16;
    const u32 snapshot_stride = stride();
    Shader::Info::num_ud_snapshots = 0;
    Shader::Info::ud_snapshots[0] = {};
    EXPECT_EQ(snapshot_stride, 24u);
}

Serialization::Archive Written(const auto& record) {
    Serialization::Archive archive;
    record.Serialize(archive);
    return archive;
}

// A fragment stage with a formatted swizzled buffer, an unformatted one, one
// without records, a sampled and a storage image with its levels, an FMask
// and a sampler, all in the flat buffer.
struct DescriptorKey {
    DescriptorKey() {
        auto& flat = setup.info.flattened_ud_buf;
        flat.assign(88, 0);
        // Buffer 0 at 16: stride 16, swizzled, 8_8_8_8 uint, x y z w,
        // element size 1, index stride 2.
        flat[16] = 0x40000;
        flat[17] = (16u << 16) | (1u << 31);
        flat[18] = 100;
        flat[19] =
            4 | (5 << 3) | (6 << 6) | (7 << 9) | (4u << 12) | (10u << 15) | (1u << 19) | (2u << 21);
        // Buffer 1 at 20: stride 8, unformatted. Buffer 2 at 24: no records.
        flat[21] = 8u << 16;
        flat[22] = 10;
        flat[23] = (10u << 15) | (4u << 12);
        flat[25] = 4u << 16;
        // Images at 32 (sampled) and 40 (storage, levels 1 to 3): 8_8_8_8
        // unorm, 2D, x y z w.
        for (const u32 at : {32u, 40u}) {
            flat[at] = 0x500;
            flat[at + 1] = 10u << 20;
            flat[at + 2] = 63 | (63u << 14);
            flat[at + 3] = (9u << 28) | 4 | (5 << 3) | (6 << 6) | (7 << 9);
        }
        flat[43] |= (1u << 12) | (3u << 16);
        // The FMask at 56: 64 by 32.
        flat[56] = 0x700;
        flat[58] = 64 | (32u << 14);
        // The sampler at 80.
        flat[80] = 1u << 3;

        Shader::Info& info = setup.info;
        for (const u16 at : {16, 20, 24}) {
            info.buffers.emplace_back().ud_indices[0] = at;
        }
        info.buffers[0].is_formatted = 1;
        info.images.emplace_back().ud_indices[0] = 32;
        Shader::ImageResource& storage = info.images.emplace_back();
        storage.ud_indices[0] = 40;
        storage.is_written = true;
        storage.mip_storage = 1;
        info.fmasks.push_back({56});
        info.samplers.emplace_back().ud_indices[0] = 80;
        setup.runtime.hw.fs.num_inputs = 2;
    }

    // A key of the words in force, built twice: read from the descriptors,
    // then taken again while the words stay. Both must be one key.
    Shader::StageSpecialization Build(Shader::Backend::Bindings start = {}) {
        Shader::StageSpecialization read{setup.info, setup.runtime, setup.profile, start};
        Shader::StageSpecialization again{setup.info, setup.runtime, setup.profile, start};
        EXPECT_EQ(Written(again).container, Written(read).container);
        return again;
    }

    ShaderSetup setup{HwStage::Fs, SwStage::Fragment, 0x6666};
};

// Keys from descriptors and runtime infos that differ in one thing each:
// what the translated code depends on tells the keys apart, what it does
// not leaves them one key.
TEST(StageSpecialization, DescriptorChangesThatCountAndThatDoNot) {
    using Flat = Shader::FlatBuffer;
    using Runtime = Shader::RuntimeInfo;
    struct Row {
        const char* what;
        void (*flat)(Flat&);
        void (*runtime)(Runtime&);
        bool same;
    };
    const auto no_flat = [](Flat&) {};
    const auto no_runtime = [](Runtime&) {};
    const Row rows[] = {
        {"buffer stride", [](Flat& f) { f[17] += 4u << 16; }, no_runtime, false},
        {"buffer swizzle off", [](Flat& f) { f[17] &= ~(1u << 31); }, no_runtime, false},
        {"buffer number format", [](Flat& f) { f[19] ^= 1u << 12; }, no_runtime, false},
        {"buffer data format", [](Flat& f) { f[19] ^= 3u << 15; }, no_runtime, false},
        {"buffer select", [](Flat& f) { f[19] ^= 7u << 9; }, no_runtime, false},
        {"buffer element size", [](Flat& f) { f[19] ^= 1u << 19; }, no_runtime, false},
        {"buffer index stride", [](Flat& f) { f[19] ^= 1u << 21; }, no_runtime, false},
        {"buffer lane index", [](Flat& f) { f[19] |= 1u << 23; }, no_runtime, false},
        {"buffer base", [](Flat& f) { f[16] += 0x100; }, no_runtime, true},
        {"buffer records", [](Flat& f) { f[18] = 7; }, no_runtime, true},
        {"unformatted buffer's formats", [](Flat& f) { f[23] ^= 3u << 15; }, no_runtime, true},
        {"unformatted buffer's stride", [](Flat& f) { f[21] += 4u << 16; }, no_runtime, false},
        {"record-less buffer's stride", [](Flat& f) { f[25] += 4u << 16; }, no_runtime, true},
        {"image type", [](Flat& f) { f[35] = (f[35] & 0x0FFFFFFFu) | (10u << 28); }, no_runtime,
         false},
        {"image integer", [](Flat& f) { f[33] |= 4u << 26; }, no_runtime, false},
        {"image sRGB", [](Flat& f) { f[33] |= 9u << 26; }, no_runtime, false},
        {"sampled image select", [](Flat& f) { f[35] ^= 7u << 9; }, no_runtime, true},
        {"storage image select", [](Flat& f) { f[43] ^= 7u << 9; }, no_runtime, false},
        {"storage image levels", [](Flat& f) { f[43] += 1u << 16; }, no_runtime, false},
        {"sampled image levels", [](Flat& f) { f[35] |= 3u << 16; }, no_runtime, true},
        {"image size", [](Flat& f) { f[34] = 127 | (127u << 14); }, no_runtime, true},
        {"FMask size", [](Flat& f) { f[58] = 128 | (32u << 14); }, no_runtime, false},
        {"FMask base", [](Flat& f) { f[56] += 0x100; }, no_runtime, true},
        {"sampler unnormalized", [](Flat& f) { f[80] |= 1u << 15; }, no_runtime, false},
        {"sampler degamma", [](Flat& f) { f[80] |= 1u << 20; }, no_runtime, false},
        {"sampler clamp", [](Flat& f) { f[80] ^= 1u << 3; }, no_runtime, true},
        {"fragment inputs", no_flat, [](Runtime& r) { r.hw.fs.num_inputs = 3; }, false},
        {"float modes", no_flat, [](Runtime& r) { r.packed ^= 1u << 4; }, false},
        {"target format", no_flat, [](Runtime& r) { r.hw.fs.color_buffers[1].format = 10; }, false},
        {"vertex fields of a fragment stage", no_flat, [](Runtime& r) { r.sw.raw[0] = 5; }, true},
    };
    DescriptorKey f;
    const Shader::StageSpecialization base = f.Build();
    ASSERT_EQ(base.buffers.size(), 3u);
    ASSERT_EQ(base.images.size(), 2u);
    ASSERT_EQ(base.images[1].num_mips, 3u);
    ASSERT_EQ(base.fmasks.size(), 1u);
    ASSERT_EQ(base.fmasks[0].width, 64u);
    ASSERT_EQ(base.samplers.size(), 1u);
    EXPECT_EQ(base.bitset.to_ulong(), 0b111011u);
    EXPECT_FALSE(base == f.Build({.binding = 1, .buffer = 0})) << "first binding";
    const std::vector<u32> words(f.setup.info.flattened_ud_buf.begin(),
                                 f.setup.info.flattened_ud_buf.end());
    const Runtime runtime = f.setup.runtime;
    for (const Row& row : rows) {
        row.flat(f.setup.info.flattened_ud_buf);
        row.runtime(f.setup.runtime);
        const Shader::StageSpecialization changed = f.Build();
        EXPECT_EQ(base == changed, row.same) << row.what;
        EXPECT_EQ(changed == base, row.same) << row.what;
        f.setup.info.flattened_ud_buf = words;
        f.setup.runtime = runtime;
        EXPECT_TRUE(base == f.Build()) << row.what << ", undone";
    }
}

// A stage with more entries than a key keeps in itself reads them each
// time, and follows its words all the same.
TEST(StageSpecialization, LongListsAreReadAgain) {
    ShaderSetup setup{HwStage::Fs, SwStage::Fragment, 0x6667};
    Shader::Info& info = setup.info;
    info.flattened_ud_buf.assign(16 + 4 * 20, 0);
    for (u16 i = 0; i < 20; ++i) {
        const u16 at = static_cast<u16>(16 + 4 * i);
        info.buffers.emplace_back().ud_indices[0] = at;
        info.flattened_ud_buf[at + 1] = (4u + i) << 16;
        info.flattened_ud_buf[at + 2] = 1;
    }
    const auto key = [&] {
        return Shader::StageSpecialization{info, setup.runtime, setup.profile, {}};
    };
    const Shader::StageSpecialization first = key();
    ASSERT_EQ(first.buffers.size(), 20u);
    EXPECT_EQ(first.buffers[19].stride, 23u);
    EXPECT_TRUE(first == key());
    info.flattened_ud_buf[16 + 4 * 19 + 1] = 40u << 16;
    const Shader::StageSpecialization second = key();
    EXPECT_EQ(second.buffers[19].stride, 40u);
    EXPECT_FALSE(first == second);
}

// A key with one of every entry, bound and unbound, against copies that
// differ in one field each: a field that counts tells the keys apart, one
// the stage or the entry does not depend on leaves them equal. Both the
// byte compare and the per-field rules are walked.
TEST(StageSpecialization, EachFieldCountsOrNotByItsRule) {
    using Key = Shader::StageSpecialization;
    const Shader::Info shader;
    Key base;
    base.info = &shader;
    base.runtime_info.stage = HwStage::Fs;
    base.runtime_info.l_stage = SwStage::Fragment;
    base.runtime_info.hw.fs.num_inputs = 1;
    base.runtime_info.hw.fs.color_buffers[0].format = 10;
    base.vs_attribs.emplace_back().divisor = 1;
    base.fetch_shader_data.attributes.emplace_back().num_elements = 4;
    base.fmasks.push_back({64, 32});
    // Buffers in slots 0 (bound, formatted, swizzled) and 1 (unbound),
    // images in 2 (bound) and 3 (unbound).
    auto& buffer = base.buffers.emplace_back();
    buffer.stride = 16;
    buffer.is_formatted = 1;
    buffer.swizzle_enable = 1;
    base.buffers.emplace_back().stride = 4;
    base.images.emplace_back().type = 9;
    base.images.emplace_back().type = 9;
    base.samplers.emplace_back();
    base.bitset.set(0);
    base.bitset.set(2);
    base.start = {1, 1};

    struct Row {
        const char* field;
        void (*change)(Key&);
        bool equal;
    };
    const Row rows[] = {
        {"attribute divisor", [](Key& k) { k.vs_attribs[0].divisor = 2; }, false},
        {"attribute class", [](Key& k) { k.vs_attribs[0].num_class = 1; }, false},
        {"attribute select", [](Key& k) { k.vs_attribs[0].dst_select[3] = 7; }, false},
        {"attribute reserved", [](Key& k) { k.vs_attribs[0].reserved[0] = 1; }, true},
        {"attribute count", [](Key& k) { k.vs_attribs.pop_back(); }, false},
        {"packed", [](Key& k) { k.runtime_info.packed = 1; }, false},
        {"hardware stage", [](Key& k) { k.runtime_info.stage = HwStage::Vs; }, false},
        {"fragment inputs", [](Key& k) { k.runtime_info.hw.fs.num_inputs = 2; }, false},
        {"target format", [](Key& k) { k.runtime_info.hw.fs.color_buffers[0].format = 11; }, false},
        {"target format past its bits",
         [](Key& k) { k.runtime_info.hw.fs.color_buffers[0].format |= 1u << 20; }, true},
        {"vertex fields of a fragment stage", [](Key& k) { k.runtime_info.sw.raw[0] = 5; }, true},
        {"fetch attribute", [](Key& k) { k.fetch_shader_data.attributes[0].dest_vgpr = 3; }, false},
        {"fetch attribute count", [](Key& k) { k.fetch_shader_data.attributes.pop_back(); }, false},
        {"vertex offset register", [](Key& k) { k.fetch_shader_data.vertex_offset_sgpr = 2; },
         false},
        {"instance offset register", [](Key& k) { k.fetch_shader_data.instance_offset_sgpr = 2; },
         false},
        {"FMask width", [](Key& k) { k.fmasks[0].width = 65; }, false},
        {"first binding", [](Key& k) { k.start.binding = 2; }, false},
        {"buffer stride", [](Key& k) { k.buffers[0].stride = 17; }, false},
        {"buffer formatted", [](Key& k) { k.buffers[0].is_formatted = 0; }, false},
        {"buffer swizzled", [](Key& k) { k.buffers[0].swizzle_enable = 0; }, false},
        {"buffer lane index", [](Key& k) { k.buffers[0].add_tid = 1; }, false},
        {"buffer data format", [](Key& k) { k.buffers[0].data_format = 4; }, false},
        {"buffer number format", [](Key& k) { k.buffers[0].num_format = 4; }, false},
        {"buffer select", [](Key& k) { k.buffers[0].dst_select[0] = 4; }, false},
        {"buffer conversion", [](Key& k) { k.buffers[0].num_conversion = 1; }, false},
        {"buffer index stride", [](Key& k) { k.buffers[0].index_stride = 1; }, false},
        {"buffer element size", [](Key& k) { k.buffers[0].element_size = 1; }, false},
        {"unbound buffer", [](Key& k) { k.buffers[1].stride = 8; }, true},
        {"buffer count", [](Key& k) { k.buffers.pop_back(); }, false},
        {"image type", [](Key& k) { k.images[0].type = 8; }, false},
        {"image reserved", [](Key& k) { k.images[0].reserved0[0] = 1; }, false},
        {"image integer", [](Key& k) { k.images[0].is_integer = 1; }, false},
        {"image storage", [](Key& k) { k.images[0].is_storage = 1; }, false},
        {"image sRGB", [](Key& k) { k.images[0].is_srgb = 1; }, false},
        {"image select", [](Key& k) { k.images[0].dst_select[1] = 4; }, false},
        {"image conversion", [](Key& k) { k.images[0].num_conversion = 7; }, false},
        {"image levels", [](Key& k) { k.images[0].num_mips = 3; }, false},
        {"unbound image", [](Key& k) { k.images[1].type = 8; }, true},
        {"sampler unnormalized", [](Key& k) { k.samplers[0].force_unnormalized = 1; }, false},
        {"sampler degamma", [](Key& k) { k.samplers[0].force_degamma = 1; }, false},
        {"sampler reserved", [](Key& k) { k.samplers[0].reserved = 1; }, true},
        {"sampler count", [](Key& k) { k.samplers.pop_back(); }, false},
    };
    ASSERT_TRUE(base == Key(base));
    for (const Row& row : rows) {
        Key other = base;
        row.change(other);
        EXPECT_EQ(base == other, row.equal) << row.field;
        EXPECT_EQ(other == base, row.equal) << row.field;
    }
}

TEST(CacheRecords, SpecializationRoundTripAtItsSizes) {
    Shader::StageSpecialization key;
    key.bitset.set(0);
    for (int i = 0; i < 3; ++i)
        key.buffers.emplace_back();
    key.buffers[1].stride = 12;
    for (int i = 0; i < 2; ++i)
        key.images.emplace_back();
    key.images[1].type = 9;
    key.fmasks.push_back({64, 32});
    for (int i = 0; i < 4; ++i)
        key.samplers.emplace_back();
    key.samplers[2].force_degamma = 1;
    key.start = {3, 1};
    Serialization::Archive archive = Written(key);
    EXPECT_EQ(archive.position,
              8 + 184 + 8 + 128 + 8 + 8 + (8 + 36) + (8 + 48) + (8 + 8) + (8 + 4));
    const std::string bits(reinterpret_cast<const char*>(archive.container.data()) + 200, 128);
    EXPECT_EQ(bits, std::string(127, '0') + "1");

    archive.position = 0;
    Shader::StageSpecialization back;
    ASSERT_TRUE(back.Deserialize(archive));
    EXPECT_EQ(Written(back).container, Written(key).container);
    const Shader::Info shader;
    back.info = key.info = &shader;
    EXPECT_TRUE(back == key);

    // With fetch data: the marker 104 and 4 + 1 + 1 + 8 + 8n bytes.
    KeyFixture f;
    const Shader::StageSpecialization vertex{f.setup.info, f.setup.runtime, f.setup.profile, {}};
    const u32 with_fetch = Written(vertex).position;
    Shader::StageSpecialization without = vertex;
    without.fetch_shader_data = {};
    EXPECT_EQ(with_fetch - Written(without).position, 4 + 1 + 1 + 8 + 8 * 1);
}

TEST(CacheRecords, InfoRoundTripRegistersTheWalker) {
    const std::vector<u8> code = EmptyWalker();
    Shader::Info info;
    info.stage = HwStage::Fs;
    info.l_stage = SwStage::Fragment;
    info.pgm_hash = 0xABCD;
    info.buffers.emplace_back().ud_indices[0] = 20;
    info.images.resize(2);
    info.flattened_ud_buf.assign(24, 7);
    info.srt_info = {code.data(), code.size(), 24, 0};
    const Serialization::Archive archive = Written(info);
    EXPECT_EQ(archive.position, 7768 + 8 + 4 * 24 + 24 + code.size());

    Serialization::Archive reading{std::vector<u8>{archive.container}};
    Shader::Info back;
    ASSERT_TRUE(back.Deserialize(reading));
    EXPECT_NE(back.srt_info.walker, code.data());
    ASSERT_NE(back.srt_info.walker, nullptr);
    EXPECT_EQ(std::memcmp(back.srt_info.walker, code.data(), code.size()), 0);
    EXPECT_EQ(back.pgm_hash, 0xABCDu);
    EXPECT_EQ(back.buffers.size(), 1u);
    EXPECT_EQ(back.images.size(), 2u);
    EXPECT_EQ(back.flattened_ud_buf, info.flattened_ud_buf);
}

// Blobs the readers refuse, each with the archive marked corrupt and the
// record left as it was.
TEST(CacheRecords, HostileBlobsAreRefused) {
    Shader::Info info;
    info.flattened_ud_buf.assign(16, 1);
    const std::vector<u8> good = Written(info).container;
    const std::size_t srt_at = 7768 + 8 + 64;
    const auto patched = [&](std::size_t at, u64 value, std::size_t size) {
        std::vector<u8> blob = good;
        std::memcpy(blob.data() + at, &value, size);
        return blob;
    };
    // The buffer count is the u64 after 56 records of 48 bytes.
    const std::size_t buffer_count_at = 56 * 48;
    struct Row {
        const char* what;
        std::vector<u8> blob;
    };
    const Row rows[] = {
        {"buffer count over capacity", patched(buffer_count_at, 57, 8)},
        {"flat dwords below the user data", patched(srt_at + 16, 15, 4)},
        {"walker address without code", patched(srt_at, 0x7000'0000, 8)},
        {"walker size past its bound", patched(srt_at + 8, u64{1} << 40, 8)},
        {"cut inside the flat buffer", std::vector<u8>(good.begin(), good.begin() + 7768 + 20)},
    };
    for (const Row& row : rows) {
        Serialization::Archive archive{std::vector<u8>{row.blob}};
        Shader::Info back;
        back.pgm_hash = 0x99;
        EXPECT_FALSE(back.Deserialize(archive)) << row.what;
        EXPECT_TRUE(archive.corrupt) << row.what;
        EXPECT_EQ(back.pgm_hash, 0x99u) << row.what;
        EXPECT_EQ(back.srt_info.walker, nullptr) << row.what;
    }

    // A key cut inside its images.
    Shader::StageSpecialization key;
    for (int i = 0; i < 3; ++i)
        key.images.emplace_back();
    const std::vector<u8> blob = Written(key).container;
    const std::size_t images_end = 8 + 184 + 136 + 8 + 8 + 8 + 8 + 3 * 24;
    Serialization::Archive cut{std::vector<u8>(blob.begin(), blob.begin() + images_end - 10)};
    Shader::StageSpecialization back;
    EXPECT_FALSE(back.Deserialize(cut));
    EXPECT_TRUE(cut.corrupt);
}

} // namespace
