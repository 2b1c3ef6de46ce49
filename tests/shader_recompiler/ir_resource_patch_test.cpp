// Resource patching and typed-buffer lowering on hand-built programs: the
// resource lists they fill, the binding indices, addresses and operands
// they leave (folded to immediates where the inputs are immediates), and
// the shaders they refuse.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <string>

#include "ir_passes_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/specialization.h"

namespace {

using namespace PassTest;
namespace Opt = Shader::Optimization;
using Shader::SourceKind;

// The low 12 bits hold the swizzle, three bits per component, with 4 to 7 picking x to w. The
// number format sits at bit 12 and the data format at bit 15; TypedBufferLowering keeps just the
// swizzle and puts its own formats there.
constexpr u32 Dword3Raw = 4 | (5 << 3) | (6 << 6) | (7 << 9) | (4u << 12) | (4u << 15);
// A usable 2D T# (8_8_8_8 unorm, 1x1).
constexpr std::array<u32, 8> Image2D{0, 0x00A00000, 0, 0x90D00FAC, 0, 0, 0, 0};

// One block A of compute code with sixteen user data dwords. Tests put descriptor words in
// user_data, emit accesses whose handles are built from ud, then call Patch and, where they look
// at computed operands, Fold. The info points into this object's own array, so a Fixture must stay
// where it was built, and words written after construction are still seen by Patch.
struct Fixture {
    Fixture() : ir{p.At('A')} {
        p.info.user_data = user_data.data();
        p.info.user_data_dwords = 16;
        p.info.stage = Shader::HwStage::Cs;
        p.info.l_stage = Shader::SwStage::Compute;
        // Emitted ahead of the test's own code, so a handle built anywhere in the block can use
        // them.
        for (u32 i = 0; i < 16; ++i)
            ud[i] = ir.GetUserData(ScalarReg{i});
    }
    // The order of the dwords matters: (4, 5, 7, 6) makes a different binding from (4, 5, 6, 7),
    // and tests use that to get several bindings out of the same words.
    Value Sharp(u32 a, u32 b, u32 c, u32 d) {
        return ir.CompositeConstruct(ud[a], ud[b], ud[c], ud[d]);
    }
    // All three parts are immediates, which lets Fold reduce an address to a number.
    Value Triple(u32 index, u32 voffset, u32 soffset) {
        return ir.CompositeConstruct(ir.Imm32(index), ir.Imm32(voffset), ir.Imm32(soffset));
    }
    // Takes eight dwords in a row, so first can be at most 8.
    Value ImageAt(u32 first) {
        return ir.ImageHandle(Sharp(first, first + 1, first + 2, first + 3),
                              Sharp(first + 4, first + 5, first + 6, first + 7));
    }
    // Patching works from the list that discovery returns, so the two run as a pair. Descriptor
    // words have to be in user_data by now, because values such as the stride are taken from them.
    void Patch() {
        const auto list = Opt::ResourceDiscoverPass(p.program, profile);
        Opt::ResourcePatchingPass(p.info, list, profile);
    }
    // Propagation walks the post order list, so that is rebuilt first.
    void Fold() {
        p.Order();
        Opt::ConstantPropagationPass(p.program.post_order_blocks);
    }

    // Declared before ir, which the constructor initialises from it; members are initialised in
    // declaration order.
    Prog p{"A", {}};
    IREmitter ir;
    Shader::Profile profile{};
    std::array<u32, 16> user_data{};
    Value ud[16];
};

// The offset is in bytes, and every flag not named here stays zero.
BufferInstInfo Flags(bool idxen, bool offen, u32 offset) {
    BufferInstInfo flags{};
    flags.index_enable = idxen;
    flags.voffset_enable = offen;
    flags.inst_offset = offset;
    return flags;
}

TEST(ResourcePatching, BindingsMergeByKeyAndKeepTheGdsLast) {
    Fixture f;
    IREmitter& ir = f.ir;
    for (u32 i = 0; i < 8; ++i)
        f.user_data[8 + i] = Image2D[i];
    // This load, the next one and the store share one handle, so they merge into buffer 0 with
    // both access types recorded and the written flag set.
    const Inst* byte = ir.LoadBufferU8(f.Sharp(4, 5, 6, 7), f.Triple(0, 0, 0), {}).Inst();
    const Inst* dword = ir.LoadBufferU32(1, f.Sharp(4, 5, 6, 7), f.Triple(0, 0, 0), {}).Inst();
    ir.StoreBufferU32(1, f.Sharp(4, 5, 6, 7), f.Triple(0, 0, 0), ir.Imm32(1u), {});
    // The same four dwords with the last two swapped: no longer one run of user data, so this is a
    // binding of its own with the source kind Mixed.
    const Inst* mixed = ir.LoadBufferU32(1, f.Sharp(4, 5, 7, 6), f.Triple(0, 0, 0), {}).Inst();
    // Makes a V# whose second dword has a constant ORed in. Two constants over the same four
    // dwords must give two bindings, 2 and 3, so the constant has to be part of the key and is
    // kept as stride_patch.
    const auto patched = [&](u32 k) {
        const Value sharp = ir.CompositeConstruct(f.ud[0], ir.BitwiseOr(U32{f.ud[1]}, ir.Imm32(k)),
                                                  f.ud[2], f.ud[3]);
        return ir.LoadBufferU32(1, sharp, f.Triple(0, 0, 0), {}).Inst();
    };
    const Inst* stride_a = patched(0x100000);
    const Inst* stride_b = patched(0x200000);
    (void)ir.LoadShared(32, false, ir.Imm32(8u), true);

    // Images: four T#s that differ by their array bit or dword order, so that
    // the sample finds image 3 and the samplers 0 and 1.
    const Value zero4 =
        ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    const Value sampler0 = f.Sharp(0, 1, 2, 3);
    const Value sampler1 = f.Sharp(4, 5, 6, 7);
    TextureInstInfo arrayed{};
    arrayed.is_array = 1;
    (void)ir.ImageSampleRaw(f.ImageAt(8), sampler0, zero4, zero4, zero4, ir.Imm32(0.0f), {});
    (void)ir.ImageSampleRaw(f.ImageAt(8), sampler0, zero4, zero4, zero4, ir.Imm32(0.0f), arrayed);
    TextureInstInfo lod{};
    lod.has_lod = 1;
    // The third component is the mip level. A constant 2 here is recorded in the binding as
    // mip_level 2 with mip_storage 2.
    const Value coords_fixed =
        ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(2u), ir.Imm32(0u));
    // The level comes from user data and is not known in the code, so the binding gets mip_storage
    // 1. That keeps it apart from the fixed-level write to the same T#.
    const Value coords_dynamic =
        ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), U32{f.ud[0]}, ir.Imm32(0u));
    ir.ImageWrite(f.ImageAt(8), coords_fixed, {}, {}, zero4, lod);
    ir.ImageWrite(f.ImageAt(8), coords_dynamic, {}, {}, zero4, lod);
    // Uses the image of the first sample, not arrayed, with the second sampler, so it adds no
    // binding and has to come out as image 0 with sampler 1.
    const Inst* sample =
        ir.ImageSampleRaw(f.ImageAt(8), sampler1, zero4, zero4, zero4, ir.Imm32(0.0f), {}).Inst();
    // A read at a dynamic level needs the levels bound as much as a write.
    (void)ir.ImageRead(ir.ImageHandle(f.Sharp(8, 9, 10, 11), f.Sharp(12, 13, 15, 14)),
                       coords_dynamic, {}, {}, lod);
    f.Patch();

    auto& buffers = f.p.info.buffers;
    // Three accesses through one handle, the swapped handle, two patched strides and the
    // shared-memory load give 1 + 1 + 2 + 1 = 5. The load is emitted after the other buffer
    // accesses here, and its GDS buffer takes the last index, 4.
    ASSERT_EQ(buffers.size(), 5u);
    EXPECT_EQ(byte->Arg(0), Value{0u});
    EXPECT_EQ(dword->Arg(0), Value{0u});
    EXPECT_EQ(buffers[0].source_kind, SourceKind::UserData);
    EXPECT_EQ(buffers[0].ud_indices[0], 4);
    EXPECT_EQ(buffers[0].used_types, Type::U8 | Type::U32);
    EXPECT_EQ(buffers[0].is_written, 1);
    EXPECT_EQ(mixed->Arg(0), Value{1u});
    EXPECT_EQ(buffers[1].source_kind, SourceKind::Mixed);
    EXPECT_EQ(stride_a->Arg(0), Value{2u});
    EXPECT_EQ(stride_b->Arg(0), Value{3u});
    EXPECT_EQ(buffers[3].stride_patch, 0x200000u);
    EXPECT_EQ(buffers[4].buffer_type, static_cast<u8>(Shader::BufferType::GdsBuffer));

    auto& images = f.p.info.images;
    // The plain sample, the arrayed sample, the write at level 2, the write at a dynamic level and
    // the read with swapped dwords make five; the last sample reuses image 0.
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[4].mip_storage, 1);
    EXPECT_FALSE(images[0].is_array);
    EXPECT_TRUE(images[1].is_array);
    EXPECT_EQ(images[2].mip_storage, 2);
    EXPECT_EQ(images[2].mip_level, 2);
    EXPECT_TRUE(images[2].is_written);
    EXPECT_EQ(images[3].mip_storage, 1);
    ASSERT_EQ(f.p.info.samplers.size(), 2u);
    // The sample through image 0 and sampler 1 became a specific sample.
    EXPECT_EQ(sample->GetOpcode(), Opcode::Void);
    bool found = false;
    for (const Inst& inst : *f.p['A']) {
        // The image index sits in the low 16 bits and the sampler index above them, so image 0
        // with sampler 1 is 0x10000.
        if (inst.GetOpcode() == Opcode::ImageSampleImplicitLod &&
            inst.Arg(0) == Value{0u | (1u << 16)}) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(ResourcePatching, SampleArgumentPacksImageAndSampler) {
    Fixture f;
    IREmitter& ir = f.ir;
    for (u32 i = 0; i < 8; ++i)
        f.user_data[8 + i] = Image2D[i];
    const Value zero4 =
        ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    const Value at = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    // Images 0 to 2 by dword orders of their own, then image 3 sampled.
    ir.ImageWrite(ir.ImageHandle(f.Sharp(8, 9, 10, 11), f.Sharp(12, 13, 15, 14)), at, {}, {}, zero4,
                  {});
    // Each write swaps a different pair in the second half of the T#, so the three count as
    // different images and take indices 0 to 2.
    ir.ImageWrite(ir.ImageHandle(f.Sharp(8, 9, 10, 11), f.Sharp(12, 14, 13, 15)), at, {}, {}, zero4,
                  {});
    ir.ImageWrite(ir.ImageHandle(f.Sharp(8, 9, 10, 11), f.Sharp(13, 12, 14, 15)), at, {}, {}, zero4,
                  {});
    (void)ir.ImageSampleRaw(f.ImageAt(8), f.Sharp(0, 1, 2, 3), zero4, zero4, zero4, ir.Imm32(0.0f),
                            {});
    (void)ir.ImageSampleRaw(f.ImageAt(8), f.Sharp(4, 5, 6, 7), zero4, zero4, zero4, ir.Imm32(0.0f),
                            {});
    f.Patch();
    bool found = false;
    for (const Inst& inst : *f.p['A']) {
        // Both samples share image 3, and the first of them takes sampler 0. The second is image 3
        // with sampler 1: 3 | (1 << 16) = 0x10003.
        found |=
            inst.GetOpcode() == Opcode::ImageSampleImplicitLod && inst.Arg(0) == Value{0x10003u};
    }
    EXPECT_TRUE(found);
}

TEST(ResourcePatching, AppendLosesTheLaneRank) {
    Fixture f;
    IREmitter& ir = f.ir;
    const U1 active = ir.GetExec();
    // Stands for an append over all active lanes at once, whose result is the counter before the
    // whole group. Code then adds each lane's rank to give it a slot of its own.
    const U32 counter{ir.Inst(Opcode::DataAppend, ir.Imm32(4u), active)};
    const Value ballot = ir.UnpackUint2x32(ir.Ballot(active));
    // The two counts are chained: the one over the high mask word is the starting value of the one
    // over the low word. Their sum is the number of active lanes below the current one.
    const U32 high = ir.MaskedBitCount(U32{ir.CompositeExtract(ballot, 1)}, ir.Imm32(0u), true);
    const U32 rank = ir.MaskedBitCount(U32{ir.CompositeExtract(ballot, 0)}, high, false);
    const Inst* add = ir.IAdd(counter, rank).Inst();
    f.Patch();
    ASSERT_TRUE(add->Arg(0).IsInst());
    // The atomic add runs for each lane and so already returns a separate slot. Adding the rank on
    // top would count the lanes twice, which is why the other operand has to become 0.
    EXPECT_EQ(add->Arg(0).Inst()->GetOpcode(), Opcode::BufferAtomicIAdd32);
    EXPECT_EQ(add->Arg(0).Inst()->Arg(1), Value{4u});
    EXPECT_EQ(add->Arg(1), Value{0u});
}

TEST(ResourcePatching, UnflattenedSharpReadsAsNull) {
    Fixture f;
    IREmitter& ir = f.ir;
    const Value pointer = ir.CompositeConstruct(f.ud[0], f.ud[1]);
    // The four dwords come from memory through a pointer, and no pass that would fetch them ahead
    // of time has run, so patching has no words to look at.
    const Value sharp = ir.CompositeConstruct(
        ir.ReadConst(pointer, ir.Imm32(0u)), ir.ReadConst(pointer, ir.Imm32(1u)),
        ir.ReadConst(pointer, ir.Imm32(2u)), ir.ReadConst(pointer, ir.Imm32(3u)));
    (void)ir.LoadBufferU32(1, sharp, f.Triple(0, 0, 0), {});
    f.Patch();
    // The access still gets a binding, marked Null, rather than being refused.
    ASSERT_EQ(f.p.info.buffers.size(), 1u);
    EXPECT_EQ(f.p.info.buffers[0].source_kind, SourceKind::Null);
}

// Addresses in units of the access, the inputs immediate so that folding
// evaluates them.
TEST(ResourcePatching, BufferAddresses) {
    // Unswizzled, the byte address is index x stride + instruction offset + voffset + soffset,
    // shifted down by the access size: 3 x 16 + 16 + 8 = 72 bytes is dword 18. A part whose enable
    // flag is off does not count, so index 9 is ignored in the soffset row and (4 + 20 + 8) >> 2 =
    // 8.
    const struct {
        const char* what;
        Opcode op;
        BufferInstInfo flags;
        u32 index, voffset, soffset;
        u32 stride;
        u32 dword1_extra; // swizzle enable
        u32 dword3_extra; // element size, index stride
        // In the swizzled row, index 17 splits by 16 into 1 and 1, and offset 6 by 4 into 1 and 2.
        // The address is (1 x 8 + 1 x 4) x 16 + 1 x 4 + 2 = 198.
        u32 expected;
    } cases[] = {
        {"dword, index only", Opcode::LoadBufferU32, Flags(true, false, 16), 3, 0, 0, 16, 0, 0,
         3 * 4 + 4},
        {"dword, index and offset", Opcode::LoadBufferU32, Flags(true, true, 16), 3, 8, 0, 16, 0, 0,
         (3 * 16 + 16 + 8) >> 2},
        {"soffset joins", Opcode::LoadBufferU32, Flags(false, true, 4), 9, 8, 20, 16, 0, 0,
         (4 + 20 + 8) >> 2},
        {"byte never shifts", Opcode::LoadBufferU8, Flags(true, false, 1), 5, 0, 0, 3, 0, 0, 16},
        {"16-bit, odd stride", Opcode::LoadBufferU16, Flags(true, false, 2), 2, 0, 0, 3, 0, 0,
         (2 * 3 + 2) >> 1},
        {"64-bit", Opcode::LoadBufferU64, Flags(true, false, 8), 2, 0, 0, 16, 0, 0, (32 + 8) >> 3},
        {"swizzled, 4-byte elements, index stride 16", Opcode::LoadBufferU8, Flags(true, true, 0),
         17, 6, 0, 8, 1u << 31, (1u << 19) | (1u << 21), 198},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The base address is not part of any expected value: the operand is relative to the start
        // of the bound buffer.
        f.user_data[4] = 0x1000;
        // The stride starts at bit 16 of the second dword, and the swizzle enable is its top bit.
        f.user_data[5] = (c.stride << 16) | c.dword1_extra;
        f.user_data[6] = 1000;
        f.user_data[7] = Dword3Raw | c.dword3_extra;
        IREmitter& ir = f.ir;
        const Value address = f.Triple(c.index, c.voffset, c.soffset);
        const Value handle = f.Sharp(4, 5, 6, 7);
        Inst* load = nullptr;
        switch (c.op) {
        case Opcode::LoadBufferU8:
            load = ir.LoadBufferU8(handle, address, c.flags).Inst();
            break;
        case Opcode::LoadBufferU16:
            load = ir.LoadBufferU16(handle, address, c.flags).Inst();
            break;
        case Opcode::LoadBufferU64:
            load = ir.LoadBufferU64(handle, address, c.flags).Inst();
            break;
        default:
            load = ir.LoadBufferU32(1, handle, address, c.flags).Inst();
            break;
        }
        f.Patch();
        // The patched address is still arithmetic on immediates. Folding turns it into the single
        // number compared below; if a step does not fold, the failed assertion prints the program.
        f.Fold();
        ASSERT_TRUE(load->Arg(1).IsImmediate()) << f.p.Text();
        EXPECT_EQ(load->Arg(1).U32(), c.expected);
    }
}

TEST(ResourcePatching, RefusesWhatTheHostCannotBind) {
    // Each build only fills user data and emits code. The refusal has to come from Patch, because
    // the build call stands outside EXPECT_THROW.
    const struct {
        const char* what;
        std::function<void(Fixture&)> build;
    } cases[] = {
        {"57 buffers",
         [](Fixture& f) {
             // A different immediate in the first dword makes each V# a new key, so the loads
             // cannot merge and all 57 need a binding.
             for (u32 i = 0; i < 57; ++i) {
                 const Value sharp =
                     f.ir.CompositeConstruct(f.ir.Imm32(i), f.ud[1], f.ud[2], f.ud[3]);
                 (void)f.ir.LoadBufferU32(1, sharp, f.Triple(0, 0, 0), {});
             }
         }},
        {"65 images",
         [](Fixture& f) {
             // The T# words have to be usable, so that the number of images is what gets the
             // shader refused.
             for (u32 i = 0; i < 8; ++i)
                 f.user_data[8 + i] = Image2D[i];
             const Value zero4 = f.ir.CompositeConstruct(f.ir.Imm32(0u), f.ir.Imm32(0u),
                                                         f.ir.Imm32(0u), f.ir.Imm32(0u));
             for (u32 i = 0; i < 65; ++i) {
                 const Value lo =
                     f.ir.CompositeConstruct(f.ir.Imm32(i), f.ud[9], f.ud[10], f.ud[11]);
                 (void)f.ir.ImageRead(f.ir.ImageHandle(lo, f.Sharp(12, 13, 14, 15)), zero4, {}, {},
                                      {});
             }
         }},
        {"17 samplers",
         [](Fixture& f) {
             for (u32 i = 0; i < 8; ++i)
                 f.user_data[8 + i] = Image2D[i];
             const Value zero4 = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f),
                                                         f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
             // The image is the same each time and only the sampler's first dword changes, so this
             // reaches the sampler limit without coming near the image limit.
             for (u32 i = 0; i < 17; ++i) {
                 const Value sampler =
                     f.ir.CompositeConstruct(f.ir.Imm32(i), f.ud[1], f.ud[2], f.ud[3]);
                 (void)f.ir.ImageSampleRaw(f.ImageAt(8), sampler, zero4, zero4, zero4,
                                           f.ir.Imm32(0.0f), {});
             }
         }},
        {"thread-id addressing outside compute",
         [](Fixture& f) {
             // The fixture starts out as compute, so the stage is changed here. Bit 23 of the last
             // dword turns on thread-id addressing, which is refused in a vertex shader.
             f.p.info.l_stage = Shader::SwStage::Vertex;
             f.user_data[7] = Dword3Raw | (1u << 23);
             (void)f.ir.LoadBufferU32(1, f.Sharp(4, 5, 6, 7), f.Triple(0, 0, 0),
                                      Flags(true, false, 0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, since the build functions add to the program and change its
        // info.
        Fixture f;
        c.build(f);
        EXPECT_THROW(f.Patch(), Shader::TranslationError);
    }
}

// Typed accesses become raw ones of the format's width; formats without a
// raw form lower as a null buffer.
TEST(TypedBufferLowering, RawAccessByFormat) {
    const struct {
        const char* what;
        bool store;
        u32 data_format, number_format;
        u32 inline_format; // 0: the V#'s
        Opcode expected;   // Void: nothing is accessed
    } cases[] = {
        {"8_8_8_8 load", false, 10, 0, 0, Opcode::LoadBufferU32},
        {"32_32 float load", false, 11, 7, 0, Opcode::LoadBufferF32x2},
        {"16 store", true, 2, 0, 0, Opcode::StoreBufferU16},
        {"16_16_16_16 store", true, 12, 0, 0, Opcode::StoreBufferU32x2},
        {"inline 32 over the V#'s 8", false, 1, 4, 4, Opcode::LoadBufferF32},
        {"null V# load", false, 0, 0, 0, Opcode::Void},
        {"null V# store", true, 0, 0, 0, Opcode::Void},
        {"format 15", false, 15, 0, 0, Opcode::Void},
        {"32-bit snorm", false, 4, 1, 0, Opcode::Void},
        {"8_8_8_8 float", false, 10, 7, 0, Opcode::Void},
        {"10_11_11 unorm store", true, 6, 0, 0, Opcode::Void},
        {"8_8 float", false, 3, 7, 0, Opcode::Void},
        {"8_8_8_8 float", false, 10, 7, 0, Opcode::Void},
        {"10_11_11 unorm store", true, 6, 0, 0, Opcode::Void},
        {"8_8 float", false, 3, 7, 0, Opcode::Void},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.user_data[4] = 0x1000;
        f.user_data[5] = 16u << 16;
        f.user_data[6] = 100;
        // Keeps the swizzle and replaces both formats with those of the case.
        f.user_data[7] = (Dword3Raw & 0xFFF) | (c.number_format << 12) | (c.data_format << 15);
        IREmitter& ir = f.ir;
        BufferInstInfo flags = Flags(true, false, 0);
        // Marks the access as carrying a format of its own. In the inline row the instruction says
        // data format 4 while the V# says 1, and the result has to be the 32-bit float load, so
        // the instruction wins.
        flags.typed = 1;
        if (c.inline_format != 0) {
            flags.inst_data_fmt = c.inline_format;
            flags.inst_num_fmt = 7;
        }
        const Value value =
            ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
        if (c.store) {
            ir.StoreBufferFormat(f.Sharp(4, 5, 6, 7), f.Triple(1, 0, 0), value, flags);
        } else {
            const Value v = ir.LoadBufferFormat(f.Sharp(4, 5, 6, 7), f.Triple(1, 0, 0), flags);
            // Gives the loaded value a use, by way of its first component.
            ir.SetVectorReg(VectorReg{0}, F32{ir.CompositeExtract(v, 0)});
        }
        // Lowering comes after patching, in that order, since it works on accesses that already
        // have their bindings.
        f.Patch();
        Opt::LowerBufferFormatToRaw(f.p.program);
        bool typed_left = false;
        Opcode access = Opcode::Void;
        // Remembers the last buffer instruction left. It stays Void when the access was dropped,
        // which is what the rows with a null V# or an unsupported format expect.
        for (const Inst& inst : *f.p['A']) {
            const Opcode op = inst.GetOpcode();
            typed_left |= op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
            if (Opt::IsBufferInstruction(inst)) access = op;
        }
        EXPECT_FALSE(typed_left);
        EXPECT_EQ(access, c.expected);
    }
}

} // namespace

// The addressing a V# baked into the code tells two draws apart: its stride
// and whether it adds the thread id.
TEST(ResourcePatching, SpecializationKeysTheBakedAddressing) {
    Fixture f;
    f.user_data[4] = 0x1000;
    f.user_data[5] = 16u << 16;
    f.user_data[6] = 100;
    f.user_data[7] = Dword3Raw;
    (void)f.ir.LoadBufferU32(1, f.Sharp(4, 5, 6, 7), f.Triple(0, 0, 0), Flags(true, false, 0));
    f.Patch();
    // Each call builds a new key from the user data as it is at that moment, so the test can
    // change a word and compare without patching again.
    const auto key = [&] {
        return Shader::StageSpecialization{f.p.info, Shader::RuntimeInfo{}, f.profile, {}};
    };
    const Shader::StageSpecialization first = key();
    // Two keys over unchanged words must match; otherwise the inequalities below would prove
    // nothing.
    EXPECT_TRUE(first == key());
    f.user_data[5] = 32u << 16;
    EXPECT_FALSE(first == key());
    // The stride goes back to 16 first, so that the thread-id bit is the only difference in the
    // last comparison.
    f.user_data[5] = 16u << 16;
    f.user_data[7] = Dword3Raw | (1u << 23);
    EXPECT_FALSE(first == key());
}

// Image operands as the view needs them.
TEST(ResourcePatching, ImageOperands) {
    // Width and height are stored less one, hence 7 and 3 for 8 x 4. The mask clears the type in
    // the top four bits and the swizzle in the low twelve before the new ones go in.
    const auto image_words = [](u32 type, u32 swizzle) {
        std::array<u32, 8> words = Image2D;
        words[2] = 7 | (3u << 14); // 8 x 4
        words[3] = (words[3] & ~0xF0000FFFu) | (type << 28) | swizzle;
        return words;
    };
    // The words have to be stored before patching, which chooses the operands from the image type
    // and swizzle found there.
    const auto run = [](Fixture& f, const std::array<u32, 8>& words) {
        for (u32 i = 0; i < 8; ++i)
            f.user_data[8 + i] = words[i];
        f.Patch();
        f.Fold();
    };
    // Gives the first instruction with that opcode, or null when there is none, so callers test
    // the pointer before using it.
    const auto only = [](Fixture& f, Opcode op) -> const Inst* {
        const Inst* found = nullptr;
        for (const Inst& inst : *f.p['A']) {
            if (found == nullptr && inst.GetOpcode() == op) found = &inst;
        }
        return found;
    };
    {
        SCOPED_TRACE("a storage read swizzled (z, y, x, 1)");
        Fixture f;
        IREmitter& ir = f.ir;
        const Value at =
            ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(0u), ir.Imm32(0u));
        const Value texel = ir.ImageRead(f.ImageAt(8), at, {}, {}, {});
        // Component 0 should deliver the image's z and component 3 the constant one; using both
        // gives the swizzle an effect on the code.
        ir.SetVectorReg(VectorReg{0}, F32{ir.CompositeExtract(texel, 0)});
        ir.SetVectorReg(VectorReg{1}, F32{ir.CompositeExtract(texel, 3)});
        const Value zero4 =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        // Writes through the same T#, so the image read above is also a written one.
        ir.ImageWrite(f.ImageAt(8), at, {}, {}, zero4, {});
        run(f, image_words(9, 6 | (5 << 3) | (4 << 6) | (1 << 9)));
        const Inst* read = only(f, Opcode::ImageRead);
        ASSERT_NE(read, nullptr);
        // The read's components picked (z, y, x) and the constant 1.0.
        const Inst* shuffle = only(f, Opcode::CompositeShuffleF32x4);
        ASSERT_NE(shuffle, nullptr);
        // The indices count through two four-component inputs. Those from 4 up pick from the read,
        // so 6, 5, 4 are its z, y and x, while 1 picks from the other input, which supplies the
        // constant.
        EXPECT_EQ(shuffle->Arg(1), Value{const_cast<Inst*>(read)});
        EXPECT_EQ(shuffle->Arg(2), Value{6u});
        EXPECT_EQ(shuffle->Arg(3), Value{5u});
        EXPECT_EQ(shuffle->Arg(4), Value{4u});
        EXPECT_EQ(shuffle->Arg(5), Value{1u});
    }
    {
        SCOPED_TRACE("a normalised sample of a multisampled image reads sample 0");
        Fixture f;
        IREmitter& ir = f.ir;
        const Value coords =
            ir.CompositeConstruct(ir.Imm32(0.5f), ir.Imm32(0.25f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        const Value texel = ir.ImageSampleRaw(f.ImageAt(8), f.Sharp(0, 1, 2, 3), coords, coords,
                                              coords, ir.Imm32(0.0f), {});
        ir.SetVectorReg(VectorReg{0}, F32{ir.CompositeExtract(texel, 0)});
        // Type 14 is the multisampled one. The sample is expected to turn into an ImageRead, which
        // takes whole texel coordinates and a sample index instead of a sampler.
        run(f, image_words(14, 4 | (5 << 3) | (6 << 6) | (7 << 9)));
        const Inst* read = only(f, Opcode::ImageRead);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Arg(3), Value{0u});
        const Value at = read->Arg(1);
        ASSERT_TRUE(at.IsInst());
        // (0.5 x width, 0.25 x height) as integers, the size queried.
        EXPECT_NE(only(f, Opcode::ImageQueryDimensions), nullptr);
        // For the 8 x 4 image, (0.5, 0.25) is texel (4, 1). Only the shape is checked, two integer
        // components, because the size is queried at run time and the product cannot fold.
        EXPECT_EQ(at.Inst()->GetOpcode(), Opcode::CompositeConstructU32x2);
    }
    {
        SCOPED_TRACE("offsets on a 2D array take x and y, three coordinates");
        Fixture f;
        IREmitter& ir = f.ir;
        TextureInstInfo flags{};
        flags.has_offset = 1;
        flags.is_array = 1;
        // Each offset is a signed six-bit field, x at bit 0 and y at bit 8, so 0x3F in the second
        // is -1.
        const u32 packed = 1u | (0x3Fu << 8); // x = 1, y = -1
        // With has_offset set, the packed offsets come first, passed as the bits of a float, and
        // push the coordinates back one place: 0.5 and 0.5, then 2.0 for the layer.
        const Value group0 = ir.CompositeConstruct(ir.Imm32(std::bit_cast<f32>(packed)),
                                                   ir.Imm32(0.5f), ir.Imm32(0.5f), ir.Imm32(2.0f));
        const Value rest =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        const Value texel = ir.ImageSampleRaw(f.ImageAt(8), f.Sharp(0, 1, 2, 3), group0, rest, rest,
                                              ir.Imm32(0.0f), flags);
        ir.SetVectorReg(VectorReg{0}, F32{ir.CompositeExtract(texel, 0)});
        run(f, image_words(13, 4 | (5 << 3) | (6 << 6) | (7 << 9)));
        const Inst* sample = only(f, Opcode::ImageSampleImplicitLod);
        ASSERT_NE(sample, nullptr);
        const Value coords = sample->Arg(1);
        ASSERT_TRUE(coords.IsInst());
        // The array layer counts as a coordinate but takes no offset, so there are three
        // coordinates against an x and a y offset.
        EXPECT_EQ(coords.Inst()->NumArgs(), 3u);
        const Value offsets = sample->Arg(3);
        ASSERT_TRUE(offsets.IsInst());
        EXPECT_EQ(offsets.Inst()->Arg(0), Value{1u});
        // The six-bit -1 has to be sign-extended to 32 bits; without that it would read as 63.
        EXPECT_EQ(offsets.Inst()->Arg(1), Value{0xFFFFFFFFu});
    }
}
