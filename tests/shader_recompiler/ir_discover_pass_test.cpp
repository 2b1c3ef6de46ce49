// Resource discovery: the sharp dwords of every resource instruction, with
// the guest's recognised modifications peeled off.
#include <gtest/gtest.h>

#include <functional>

#include "ir_passes_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"

namespace {

using namespace PassTest;
namespace Opt = Shader::Optimization;
using Opt::SharpPattern;

// One program with a single emitter and eight user-data reads, the known roots that the tests
// expect sharps to be traced back to. Members initialise in declaration order: p must stay before
// ir, which is made from it.
struct Fixture {
    Fixture() : ir{p.At('A')} {
        for (u32 i = 0; i < 8; ++i)
            ud[i] = ir.GetUserData(ScalarReg{i});
    }
    // A buffer load through a V# of the dwords given.
    Inst* Buffer(const Value& d0, const Value& d1, const Value& d2, const Value& d3) {
        // The handle is built from exactly the values passed, so a test decides what the pass has
        // to peel off each dword. The returned load lets a test invalidate it later.
        const Value handle = ir.CompositeConstruct(d0, d1, d2, d3);
        return ir.LoadBufferU32(1, handle, ir.Imm32(0u), {}).Inst();
    }
    // The list points into p.program, so the fixture must outlive it.
    Opt::ResourceDiscoveryList Run() { return Opt::ResourceDiscoverPass(p.program, profile); }

    Prog p{"A", {}};
    IREmitter ir;
    Shader::Profile profile{};
    Value ud[8];
};

// Each case builds one load and expects one entry. A recognised modification must show up as the
// pattern and its immediate, while the dwords go back to the unmodified user data.
TEST(ResourceDiscovery, BufferPatterns) {
    const struct {
        const char* what;
        std::function<void(Fixture&)> build;
        SharpPattern pattern;
        u32 arg;
        // Which user-data dword each V# dword must be, -1 for an immediate.
        std::array<int, 4> sources;
    } cases[] = {
        {"plain",
         [](Fixture& f) { f.Buffer(f.ud[0], f.ud[1], f.ud[2], f.ud[3]); },
         SharpPattern::None,
         0,
         {0, 1, 2, 3}},
        {"stride patch",
         [](Fixture& f) {
             // The user-data dword comes first and the immediate second; the swapped order is
             // refused in UntraceableSharpsRefuseTheShader.
             f.Buffer(f.ud[0], f.ir.BitwiseOr(U32{f.ud[1]}, f.ir.Imm32(0x100000u)), f.ud[2],
                      f.ud[3]);
         },
         SharpPattern::StridePatch,
         0x100000,
         {0, 1, 2, 3}},
        {"stride clear and record shift",
         [](Fixture& f) {
             // Two dwords are modified but only one immediate is expected: the shift amount 4, not
             // the mask 0xFFFF.
             f.Buffer(f.ud[0], f.ir.BitwiseAnd(U32{f.ud[1]}, f.ir.Imm32(0xFFFFu)),
                      f.ir.ShiftLeftLogical(U32{f.ud[2]}, f.ir.Imm32(4u)), f.ud[3]);
         },
         SharpPattern::ClearStrideAndPatchRecords,
         4,
         {0, 1, 2, 3}},
        {"inline constant buffer",
         [](Fixture& f) {
             // The dword sources are -1 for both of the first two, although ud[1] is passed as the
             // second: the pass is to replace it as well.
             const U32 pc{f.ir.Inst(Opcode::GetPcLo, f.ir.Imm32(0x40u))};
             f.Buffer(f.ir.IAdd(pc, f.ir.Imm32(0x10u)), f.ud[1], f.ud[2], f.ud[3]);
         },
         SharpPattern::InlineCbuf,
         0,
         {-1, -1, 2, 3}},
        {"first-lane reads are looked through",
         [](Fixture& f) { f.Buffer(f.ir.ReadFirstLane(U32{f.ud[4]}), f.ud[5], f.ud[6], f.ud[7]); },
         SharpPattern::None,
         0,
         {4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case keeps earlier loads out of the list, which must have one
        // entry.
        Fixture f;
        c.build(f);
        const auto list = f.Run();
        ASSERT_EQ(list.size(), 1u);
        const Opt::SharpReference& sharp = list[0].sharp;
        EXPECT_EQ(sharp.num_dwords, 4u);
        EXPECT_EQ(sharp.pattern, c.pattern);
        EXPECT_EQ(sharp.pattern_imm, c.arg);
        for (int i = 0; i < 4; ++i) {
            if (c.sources[i] < 0) {
                EXPECT_TRUE(sharp.dwords[i].IsImmediate()) << i;
            } else {
                EXPECT_EQ(sharp.dwords[i], f.ud[c.sources[i]]) << i;
            }
        }
        // The address is folded to 0x40 + 0x10 = 0x50, and the second dword becomes 0.
        if (c.pattern == SharpPattern::InlineCbuf) {
            EXPECT_EQ(sharp.dwords[0], Value{0x50u});
            EXPECT_EQ(sharp.dwords[1], Value{0u});
        }
    }
}

// Four samples through one image handle, each with another change to sampler dword 0, then a data
// append. The list is checked by index, so the order of emission matters.
TEST(ResourceDiscovery, ImagesSamplersAndDataRings) {
    Fixture f;
    IREmitter& ir = f.ir;
    const U32 t = U32{f.ud[2]};
    // Dword 3 has its top four bits replaced by 0xD. The pass must see through both the OR and the
    // AND to ud[3].
    const Value lo = ir.CompositeConstruct(
        f.ud[0], f.ud[1], t,
        ir.BitwiseOr(ir.Imm32(0xD0000000u), ir.BitwiseAnd(U32{f.ud[3]}, ir.Imm32(0x0FFFFFFFu))));
    // Dword 4 keeps the bits of ud[4] above the low 13 and ORs in ud[5]. The expected source is
    // ud[4], the masked operand, not ud[5].
    const Value hi = ir.CompositeConstruct(
        ir.BitwiseOr(U32{f.ud[5]}, ir.BitwiseAnd(U32{f.ud[4]}, ir.Imm32(0xFFFFE000u))), f.ud[5],
        f.ud[6], f.ud[7]);
    const Value handle = ir.ImageHandle(lo, hi);
    // Only s0 varies; the other sampler dwords, the coordinates and the image stay the same, so
    // the sampler pattern found depends on s0 alone.
    const auto sample = [&](const Value& s0) {
        const Value sampler = ir.CompositeConstruct(s0, f.ud[1], f.ud[2], f.ud[3]);
        const Value zero =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        (void)ir.ImageSampleRaw(handle, sampler, zero, zero, zero, ir.Imm32(0.0f), {});
    };
    const U32 w = U32{f.ud[0]};
    // True when bits 12 to 19 of ud[2] are zero. The select then takes the word with bits 9 to 11
    // cleared, otherwise the word unchanged.
    const U1 single = ir.IEqual(ir.BitFieldExtract(t, ir.Imm32(12u), ir.Imm32(8u)), ir.Imm32(0u));
    sample(ir.Select(single, ir.BitwiseAnd(w, ir.Imm32(0xFFFFF1FFu)), w));
    sample(ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), w));
    // Matches both the last-texel and the anisotropy shapes: the first wins.
    sample(ir.BitwiseOr(ir.Imm32(18u), ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), w)));
    // Clears bits 9 to 11 and 16 to 18 in one mask, without a select, which sets it apart from the
    // first sample.
    sample(ir.BitwiseAnd(w, ir.Imm32(0xFFF8F1FFu)));
    ir.Inst(Opcode::DataAppend, ir.Imm32(0u), ir.Imm1(false));
    const auto list = f.Run();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].sharp.num_dwords, 8u);
    EXPECT_EQ(list[0].sharp.pattern, SharpPattern::CubeTo2DArray);
    EXPECT_EQ(list[0].sharp.dwords[3], f.ud[3]);
    EXPECT_EQ(list[0].sharp.dwords[4], f.ud[4]);
    const SharpPattern samplers[] = {SharpPattern::DisableAnisoLod0, SharpPattern::ForceClampToWrap,
                                     SharpPattern::ForceClampToLastTexel,
                                     SharpPattern::ClearAnisoRatioAndThreshold};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].sampler.pattern, samplers[i]) << i;
        EXPECT_EQ(list[i].sampler.dwords[0], f.ud[0]) << i;
    }
    // The first sampler pattern also needs the word its condition tests, so ud[2] is kept beside
    // the dwords.
    EXPECT_EQ(list[0].sampler.pattern_value, f.ud[2]);
    // The data append reads no sharp but is still listed, with both of its references empty.
    EXPECT_EQ(list[4].sharp.num_dwords, 0u);
    EXPECT_EQ(list[4].sampler.num_dwords, 0u);
}

// One loaded dword feeds forty buffer loads and an addition. The load must be marked as a sharp
// source despite its ordinary use as well.
TEST(ResourceDiscovery, ConstantBufferSourcesAreMarkedAndListsGrow) {
    Fixture f;
    IREmitter& ir = f.ir;
    const Value table = ir.CompositeConstruct(f.ud[0], f.ud[1], f.ud[2], f.ud[3]);
    const U32 loaded = ir.ReadConstBuffer(table, ir.Imm32(4u));
    (void)ir.IAdd(loaded, ir.Imm32(1u)); // ordinary arithmetic too
    // The last dword is read from offsets 0 to 39, so no two of the loads have the same sharp.
    for (int i = 0; i < 40; ++i)
        f.Buffer(
            loaded, f.ud[1], f.ud[2],
            ir.ReadConst(ir.CompositeConstruct(f.ud[0], f.ud[1]), ir.Imm32(static_cast<u32>(i))));
    const auto list = f.Run();
    EXPECT_EQ(list.size(), 41u); // the constant-buffer load is a buffer instruction too
    // The mark is kept in the instruction's own flags, so it is read back from there and not from
    // the list.
    EXPECT_EQ(BufferInstInfo::FromRaw(loaded.Inst()->Flags<u64>()).sharp_source, 1u);
    Opt::CheckDiscoveryLive(list);
}

// The list holds plain pointers: a pass that removed a listed instruction
// before patching is our own bug.
TEST(ResourceDiscovery, ARemovedListedInstructionIsFatal) {
    // The check ends the process when it fails, so it runs in a child whose exit code and message
    // can be compared.
    const auto child = IrTest::RunInChild([] {
        Fixture f;
        Inst* const load = f.Buffer(f.ud[0], f.ud[1], f.ud[2], f.ud[3]);
        const auto list = f.Run();
        // Invalidated only after discovery, so the list still points at it when the check runs.
        load->Invalidate();
        Opt::CheckDiscoveryLive(list);
    });
    EXPECT_EQ(child.exit_code, 23);
    EXPECT_EQ(child.message, "A discovered resource instruction was removed before patching");
}

// A dword that is neither a known source nor a recognised modification must throw, not yield a
// guessed sharp.
TEST(ResourceDiscovery, UntraceableSharpsRefuseTheShader) {
    const std::function<void(Fixture&)> cases[] = {
        // An OR with the immediate first is no stride patch, and an OR is no
        // source.
        [](Fixture& f) {
            f.Buffer(f.ud[0], f.ir.BitwiseOr(f.ir.Imm32(0x100000u), U32{f.ud[1]}), f.ud[2],
                     f.ud[3]);
        },
        [](Fixture& f) {
            // The inline constant buffer case is also an addition, but to GetPcLo; a sum of two
            // user-data dwords has no single source.
            f.Buffer(f.ir.IAdd(U32{f.ud[0]}, U32{f.ud[1]}), f.ud[1], f.ud[2], f.ud[3]);
        },
        [](Fixture& f) {
            // Four dwords passed directly, where the image test joins two such halves with
            // ImageHandle.
            const Value not_a_handle = f.ir.CompositeConstruct(f.ud[0], f.ud[1], f.ud[2], f.ud[3]);
            f.ir.Inst(Opcode::ImageRead, not_a_handle, f.ud[0], f.ud[1], f.ud[2]);
        },
    };
    for (const auto& build : cases) {
        Fixture f;
        build(f);
        EXPECT_THROW((void)f.Run(), Shader::TranslationError);
    }
}

} // namespace
