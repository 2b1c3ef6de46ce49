// The tessellation preprocessing and the hull and domain transforms on
// hand-built programs, with the guest's tessellation constants in fake
// guest memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entry_support.h"
#include "ir_test_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/tessellation_preprocess.h"
#include "shader_recompiler/ir/program.h"

namespace {

using namespace Shader::IR;
namespace Opt = Shader::Optimization;
using Shader::SwStage;

// Both addresses fall inside TessProg's fake guest image, which starts at 0x40000 and spans 0x2000
// bytes.
constexpr u64 ConstantsAddress = 0x40000;
constexpr u64 TableAddress = 0x41000;

// Input stride 48, output stride 32, output base 0x400 (words 0 to 3),
// patch-constant base 0x800 (word 5).
constexpr std::array<u32, 8> Constants{48, 32, 0x100, 0x400, 0, 0x800, 0, 0};

// One block after a prologue; the tessellation-constants V# in user data
// 0-3 (its address in the first two dwords).
struct TessProg {
    // Puts the same seven instructions in front of whatever a test adds: the prologue is 0,
    // SetExec 1, the four user-data reads 2 to 5 and the descriptor 6. Texts rendered before dead
    // code elimination number their operands from there.
    explicit TessProg(SwStage stage) {
        info.l_stage = stage;
        info.stage =
            stage == SwStage::TessellationControl ? Shader::HwStage::Hs : Shader::HwStage::Vs;
        // Info gets a pointer into this object, so a test can still change user_data after
        // construction and the pass reads the new words. A copied TessProg would keep pointing at
        // the original's array.
        info.user_data = user_data.data();
        // With 16 dwords, register 15 is the last one readable. The refusal cases that put a
        // two-dword address at 15 depend on this count.
        info.user_data_dwords = 16;
        runtime.l_stage = stage;
        runtime.stage = info.stage;
        // Three output points keep the default program out of the pass-through layout, which tests
        // select with one output point, equal strides and an output base of 0.
        runtime.sw.tcs.output_control_points = 3;
        memory.Write(ConstantsAddress, Constants);
        user_data[0] = static_cast<u32>(ConstantsAddress);
        // inputs_block is left out of the program, so the passes walk just the block under test
        // and the placeholder operands stay as they are.
        program.blocks = {block};
        program.post_order_blocks = {block};
        ir.Prologue();
        ir.SetExec(ir.Imm1(true));
        handle = Descriptor(0);
    }

    Value Descriptor(u32 first) {
        return ir.CompositeConstruct(
            ir.GetUserData(ScalarReg(first)), ir.GetUserData(ScalarReg(first + 1)),
            ir.GetUserData(ScalarReg(first + 2)), ir.GetUserData(ScalarReg(first + 3)));
    }
    U32 Word(u32 index) { return Word(handle, index); }
    // The index counts dwords. Every call emits a read of its own, so asking twice for word 3
    // gives two instructions, which matters to the region tag.
    U32 Word(const Value& from, u32 index) { return ir.ReadConstBuffer(from, ir.Imm32(index)); }
    // Returns the load itself so that a test can ask for its region tag or operand after the pass.
    // The value is also stored, because an unused load could be removed as dead code.
    Inst* Load(const U32& address, int bits = 32) {
        const Value value = ir.LoadShared(bits, false, address);
        Keep(value);
        return value.Inst();
    }
    // WriteShared hands back no value, so the new instruction is picked up from the end of the
    // block, where the emitter has just put it.
    Inst* Write(const U32& address, const Value& value) {
        ir.WriteShared(value.Type() == Type::U64 ? 64 : 32, value, address);
        return &block->Instructions().back();
    }
    // Gives the value a user with a side effect, which dead code elimination must leave in place.
    // Handle and address are plain zeros, so a kept value shows up in the text as
    // StoreBufferU32(0, 0, value).
    void Keep(const Value& value) {
        ir.Inst(value.Type() == Type::U64 ? Opcode::StoreBufferU64 : Opcode::StoreBufferU32,
                Value{0u}, Value{0u}, value);
    }
    U32 Vertex() { return in.u32; }

    void Preprocess() { Opt::TessellationPreprocess(program, runtime); }
    // Preprocessing, the stage's transform, folding and clean-up.
    void Transform() {
        // Preprocessing has to come first: it tags the accesses and fills in the strides that the
        // stage's transform works from.
        Preprocess();
        if (info.l_stage == SwStage::TessellationControl) {
            Opt::HullShaderTransform(program, runtime);
        } else {
            Opt::DomainShaderTransform(program, runtime);
        }
        // Folding runs before the clean-up, so that instructions whose results became immediates
        // lose their users and are then removed. The expected texts of the transform tests are
        // numbered after both.
        Opt::ConstantPropagationPass(program.post_order_blocks);
        Opt::DeadCodeEliminationPass(program);
        // The placeholder block is passed too, since operands that refer to it would otherwise be
        // reported as pointing outside the given blocks.
        EXPECT_EQ(IrTest::ValidateUses(std::array{inputs_block, block}), "");
    }
    std::string Text() const { return IrTest::Render(*block, in); }

    EntryTest::GuestImage memory{ConstantsAddress, 0x2000};
    std::array<u32, 16> user_data{};
    // Members are initialised in declaration order: the pools must exist before the blocks drawn
    // from them, and the block before the emitter. Destruction runs the other way, so the pools go
    // after their users.
    IrTest::Pools pools;
    Block* inputs_block = pools.NewBlock();
    IrTest::Inputs in{*inputs_block};
    Block* block = pools.NewBlock();
    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    Program program{info};
    IREmitter ir{*block};
    Value handle;
};

std::string Refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const Shader::TranslationError& error) {
        return error.what();
    }
    return "<none>";
}

// Addresses built from the constants' region words, in a non-pass-through
// hull shader: the tag is the sum of the words' kinds.
TEST(TessellationPreprocess, TagsEachAccessWithItsRegion) {
    TessProg t{SwStage::TessellationControl};
    // Word 0 is a stride and adds nothing to the tag, so this address stays at 0, the input
    // region.
    Inst* input = t.Load(t.ir.IAdd(t.ir.IMul(t.Vertex(), t.Word(0)), t.ir.Imm32(4u)));
    Inst* output = t.Load(t.ir.IAdd(t.Word(3), t.ir.Imm32(8u)));
    // Words 2 and 3 count 1 each, giving 1 + 1 = 2, the same tag that word 5 gives by itself in
    // the next access.
    Inst* both = t.Load(t.ir.IAdd(t.Word(2), t.Word(3)));
    Inst* patch = t.Write(t.ir.IAdd(t.Word(5), t.ir.Imm32(12u)), t.in.u32b);
    Inst* doubled = t.Load(t.ir.IAdd(t.Word(3), t.Word(3)));
    t.Preprocess();
    EXPECT_EQ(Opt::RegionTag(*input), 0u);
    EXPECT_EQ(Opt::RegionTag(*output), 1u);
    EXPECT_EQ(Opt::RegionTag(*both), 2u);
    EXPECT_EQ(Opt::RegionTag(*patch), 2u);
    EXPECT_EQ(Opt::RegionTag(*doubled), 2u); // two reads of word 3
    // The strides are immediates, the region bases are gone.
    EXPECT_NE(t.Text().find("IMul32(u32, 48); IAdd32(%8, 4); LoadSharedU32(%9)"), std::string::npos)
        << t.Text();
    // The base word 0x400 is replaced by 0, so the address folds to 0 + 8 and not to 0x408.
    // Offsets are thus relative to their region.
    EXPECT_EQ(output->Arg(0), Value{8u});
    EXPECT_EQ(patch->Arg(0), Value{12u});
    EXPECT_EQ(t.runtime.sw.tcs.ls_stride, 48u);
    EXPECT_EQ(t.runtime.sw.tcs.hs_output_cp_stride, 32u);
    EXPECT_EQ(t.runtime.sw.tcs.hs_output_base, 0x400u);
    // UserDataTable as the base means that the V# sits in user data itself, here from dword 0. The
    // refusal texts print this base as 104.
    EXPECT_EQ(t.info.tess_consts_ptr_base, Shader::UserDataTable);
    EXPECT_EQ(t.info.tess_consts_dword, 0);
}

TEST(TessellationPreprocess, FollowsADescriptorBehindAPointer) {
    TessProg t{SwStage::TessellationEval};
    // The table's dword 5, at byte offset 5 * 4 = 20, holds the low address of the constants.
    // ReadConst below counts in dwords and so asks for 5.
    t.memory.Write(TableAddress + 5 * 4, std::array<u32, 4>{u32(ConstantsAddress), 0, 0, 0});
    // Register 7 stays 0 from initialisation, so registers 6 and 7 together give the 64-bit
    // address 0x41000.
    t.user_data[6] = static_cast<u32>(TableAddress);
    const Value pointer =
        t.ir.CompositeConstruct(t.ir.GetUserData(ScalarReg(6)), t.ir.GetUserData(ScalarReg(7)));
    const U32 first = t.ir.ReadConst(pointer, t.ir.Imm32(5u));
    const Value descriptor =
        t.ir.CompositeConstruct(first, t.ir.Imm32(0u), t.ir.Imm32(0u), t.ir.Imm32(0u));
    Inst* load =
        t.Load(t.ir.IAdd(t.Word(descriptor, 3), t.ir.IMul(t.Vertex(), t.Word(descriptor, 1))));
    t.Preprocess();
    EXPECT_EQ(t.info.tess_consts_ptr_base, 6u);
    EXPECT_EQ(t.info.tess_consts_dword, 5);
    // A domain shader takes its input stride from word 1, the hull shader's output stride of 32,
    // where the hull shader takes the 48 of word 0.
    EXPECT_EQ(t.runtime.sw.tes.ls_stride, 32u);
    EXPECT_EQ(Opt::RegionTag(*load), 1u);
}

// The control-point index is the host's invocation id, or 0 where the
// output point is the only one; the patch index is always 0.
TEST(TessellationPreprocess, PackedHullInvocationInfo) {
    for (const bool pass_through : {false, true}) {
        SCOPED_TRACE(pass_through);
        TessProg t{SwStage::TessellationControl};
        if (pass_through) {
            // Writing four words replaces the strides and the two bases and leaves word 5 at the
            // 0x800 from the constructor.
            const std::array<u32, 4> words{32, 32, 0, 0};
            t.memory.Write(ConstantsAddress, words);
            t.runtime.sw.tcs.output_control_points = 1;
        }
        const U32 packed = t.ir.GetAttributeU32(Attribute::PackedHullInvocationInfo);
        // Bits 8 to 12 hold the control-point index. Word 3 becomes 0, so the load's address is
        // the invocation id alone, or the immediate 0 in the pass-through layout.
        t.Load(t.ir.IAdd(t.Word(3), t.ir.BitFieldExtract(packed, t.ir.Imm32(8u), t.ir.Imm32(5u))));
        // Bits 0 to 7 hold the patch index. Storing it makes the folded 0 visible as
        // StoreBufferU32(0, 0, 0).
        t.Keep(t.ir.BitFieldExtract(packed, t.ir.Imm32(0u), t.ir.Imm32(8u)));
        t.Preprocess();
        Opt::DeadCodeEliminationPass(t.program);
        const std::string text = t.Text();
        EXPECT_NE(text.find("StoreBufferU32(0, 0, 0)"), std::string::npos) << text;
        EXPECT_EQ(text.find("GetAttributeU32(InvocationId") != std::string::npos, !pass_through)
            << text;
        EXPECT_EQ(text.find("LoadSharedU32(0)") != std::string::npos, pass_through) << text;
    }
}

TEST(TessellationPreprocess, RefusesWhatItCannotPlace) {
    const struct {
        const char* what;
        SwStage stage;
        std::function<void(TessProg&)> build;
        const char* message;
    } cases[] = {
        {"two descriptors", SwStage::TessellationControl,
         [](TessProg& t) {
             // The first load uses the V# at registers 0 to 3, the second one at 4 to 7. The pass
             // accepts a single descriptor per program.
             t.Load(t.Word(3));
             t.Load(t.Word(t.Descriptor(4), 3));
         },
         "TessConstants V# is ambiguous"},
        {"a handle from a register", SwStage::TessellationControl,
         [](TessProg& t) { t.Load(t.Word(t.in.u32x4, 3)); }, "Failed to match tess constant sharp"},
        {"a dynamic word", SwStage::TessellationControl,
         [](TessProg& t) { t.Load(t.ir.ReadConstBuffer(t.handle, t.in.u32b)); },
         "Tessellation constant read with dynamic index"},
        {"no access uses them", SwStage::TessellationEval, [](TessProg& t) { t.Load(t.in.u32); },
         "No LDS access of the tessellation shader uses its constants"},
        {"word 0 in a domain shader", SwStage::TessellationEval,
         [](TessProg& t) { t.Load(t.ir.IAdd(t.Word(0), t.Word(3))); },
         "Domain shader reads tessellation constant 0"},
        {"word 9", SwStage::TessellationControl, [](TessProg& t) { t.Load(t.Word(9)); },
         "Tessellation constant read of word 9"},
        {"the constants unmapped", SwStage::TessellationControl,
         [](TessProg& t) {
             // 0x900000 lies outside the fake guest image, so the descriptor is found but its
             // constants can't be read.
             t.user_data[0] = 0x900000;
             t.Load(t.Word(3));
         },
         "Tessellation constants at user data 104, dword 0 unreadable"},
        {"the descriptor in user data 15 and past it", SwStage::TessellationControl,
         [](TessProg& t) {
             // The address takes two dwords, 15 and 16, and the second is past the 16 that user
             // data has. The low half alone would be a valid address, so this checks the bound and
             // not the mapping.
             t.user_data[15] = static_cast<u32>(ConstantsAddress);
             const Value descriptor = t.ir.CompositeConstruct(
                 t.ir.GetUserData(ScalarReg(15)), t.ir.Imm32(0u), t.ir.Imm32(0u), t.ir.Imm32(0u));
             t.Load(t.Word(descriptor, 3));
         },
         "Tessellation constants at user data 104, dword 15 unreadable"},
        {"two words meeting in a phi", SwStage::TessellationControl,
         [](TessProg& t) {
             // Both words count 1 towards a tag, as in TagsEachAccessWithItsRegion, yet an address
             // that may come from either of them is refused.
             const U32 base = t.Word(2);
             const U32 other = t.Word(3);
             Inst* phi = &*t.block->AppendNewInst(Opcode::Phi, {});
             // A phi's type is not given by its opcode, so it is stored in the flags, the same way
             // as for the placeholder inputs.
             phi->SetFlags(static_cast<u32>(Type::U32));
             phi->AddPhiOperand(t.block, base);
             phi->AddPhiOperand(t.block, other);
             t.Load(U32{Value{phi}});
         },
         "LDS instruction LoadSharedU32 accesses ambiguous attribute type"},
        {"a pointer in user data 15 and past it", SwStage::TessellationControl,
         [](TessProg& t) {
             // As with the descriptor above, a pointer that starts at register 15 would need dword
             // 16. The message therefore names user data 15 as the base.
             t.user_data[15] = static_cast<u32>(TableAddress);
             const Value pointer = t.ir.CompositeConstruct(t.ir.GetUserData(ScalarReg(15)),
                                                           t.ir.GetUserData(ScalarReg(0)));
             const Value descriptor =
                 t.ir.CompositeConstruct(t.ir.ReadConst(pointer, t.ir.Imm32(0u)), t.ir.Imm32(0u),
                                         t.ir.Imm32(0u), t.ir.Imm32(0u));
             t.Load(t.Word(descriptor, 3));
         },
         "Tessellation constants at user data 15, dword 0 unreadable"},
        {"a table offset past the signed range", SwStage::TessellationControl,
         [](TessProg& t) {
             // 0x80000000 is 2147483648, one more than a signed 32-bit dword offset can hold. It
             // must be refused before it could wrap to a negative offset.
             const Value pointer = t.ir.CompositeConstruct(t.ir.GetUserData(ScalarReg(6)),
                                                           t.ir.GetUserData(ScalarReg(7)));
             const Value descriptor =
                 t.ir.CompositeConstruct(t.ir.ReadConst(pointer, t.ir.Imm32(0x80000000u)),
                                         t.ir.Imm32(0u), t.ir.Imm32(0u), t.ir.Imm32(0u));
             t.Load(t.Word(descriptor, 3));
         },
         "Tessellation constants at dword 2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessProg t{c.stage};
        // Building happens outside Refusal, so an error thrown while emitting the program can't
        // pass for a refusal by the pass.
        c.build(t);
        EXPECT_EQ(Refusal([&] { t.Preprocess(); }), c.message);
    }
}

// A tessellation-factor store of the hull shader's factor buffer.
void StoreFactors(TessProg& t, u32 words, u32 offset, const Value& data,
                  const U32& voffset = U32{Value{0u}}) {
    // The byte offset is inst_offset plus voffset, and a quarter of it is the factor's number:
    // offset 12 is factor 3. The TessFactorsBufferBase attribute in the address marks the store as
    // one of factors; OtherBufferStoresStay omits it.
    BufferInstInfo info{};
    info.inst_offset = offset;
    const Value address = t.ir.CompositeConstruct(
        t.ir.Imm32(0u), voffset, t.ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
    t.ir.StoreBufferU32(static_cast<int>(words), t.in.handle, address, data, info);
}

// Checks how factor numbers map to levels in each domain. For quads, 0 to 3 are left, top, right
// and bottom and 4 and 5 the interior levels; for triangles, number 3 is already the interior one.
TEST(HullShaderTransform, FactorStoresBecomeTessellationLevels) {
    const struct {
        const char* what;
        u32 domain;
        std::function<void(TessProg&)> build;
        const char* made; // the SetPatch calls, in order, or the refusal
    } cases[] = {
        {"triangle interior", 1, [](TessProg& t) { StoreFactors(t, 1, 12, t.in.u32); },
         "SetPatch(TessellationLodInteriorU, bits(u32))"},
        {"a float's bits", 0,
         [](TessProg& t) {
             // Offset 0 plus voffset 4 is factor 1, the top level. The value is a float cast to
             // its bits, and the transform must pass on the float itself, not cast it back.
             StoreFactors(t, 1, 0, t.ir.BitCast<U32, F32>(F32{t.in.f32}), t.ir.Imm32(4u));
         },
         "SetPatch(TessellationLodTop, f32)"},
        {"quad outer levels", 2,
         [](TessProg& t) {
             StoreFactors(t, 4, 0,
                          t.ir.CompositeConstruct(t.in.u32, t.in.u32b, t.in.u32c, t.in.u32));
         },
         "SetPatch(TessellationLodLeft, bits(u32)); SetPatch(TessellationLodTop, bits(u32b)); "
         "SetPatch(TessellationLodRight, bits(u32c)); SetPatch(TessellationLodBottom, bits(u32))"},
        {"quad inner levels from a loaded vector", 2,
         [](TessProg& t) { StoreFactors(t, 2, 16, t.in.u32x2); },
         "SetPatch(TessellationLodInteriorU, bits(%9)); SetPatch(TessellationLodInteriorV, "
         "bits(%12))"},
        {"past the triangle's four", 1, [](TessProg& t) { StoreFactors(t, 1, 16, t.in.u32); },
         "Tessellation factor 4 beyond the 4 of domain 1"},
        {"an unknown domain", 3, [](TessProg& t) { StoreFactors(t, 1, 0, t.in.u32); },
         "Tessellation domain type 3"},
        {"a computed offset", 1,
         [](TessProg& t) { StoreFactors(t, 1, 0, t.in.u32, U32{t.in.u32b}); },
         "unhandled pattern in tess factor store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessProg t{SwStage::TessellationControl};
        t.runtime.sw.tcs.tess_type = c.domain;
        c.build(t);
        // The transform runs without the preprocessing, which refuses a program whose LDS accesses
        // don't use the constants. These programs have no LDS access at all.
        const std::string refusal =
            Refusal([&] { Opt::HullShaderTransform(t.program, t.runtime); });
        // An unexpected refusal fails here, since its text differs from the expected calls. A
        // refused program may be half transformed, so its block is not examined.
        if (refusal != "<none>") {
            EXPECT_EQ(refusal, c.made);
            continue;
        }
        std::string patches;
        for (const Inst& inst : *t.block) {
            if (inst.GetOpcode() == Opcode::StoreBufferU32) ADD_FAILURE() << "store left";
            if (inst.GetOpcode() != Opcode::SetPatch) continue;
            if (!patches.empty()) patches += "; ";
            const Value value = inst.Arg(1);
            // Shows what was cast in place of the cast's own number, so that the expected text
            // says which input reached which level.
            const bool bits = value.IsInst() && value.Inst()->GetOpcode() == Opcode::BitCastF32U32;
            const std::string shown =
                IrTest::RenderValue(bits ? value.Inst()->Arg(0) : value, *t.block, t.in);
            patches += fmt::format("SetPatch({}, {})", inst.Arg(0).Patch(),
                                   bits ? "bits(" + shown + ")" : shown);
        }
        EXPECT_EQ(patches, std::string{c.made}) << t.Text();
    }
}

// A store whose address lacks the factor buffer's base must come through unchanged, even with a
// valid domain set.
TEST(HullShaderTransform, OtherBufferStoresStay) {
    TessProg t{SwStage::TessellationControl};
    t.runtime.sw.tcs.tess_type = 1;
    t.ir.StoreBufferU32(1, t.in.handle, t.in.address, t.in.u32, {});
    Opt::HullShaderTransform(t.program, t.runtime);
    // Comparing from the descriptor onwards skips the prologue, SetExec and the user-data reads.
    EXPECT_EQ(t.Text().substr(t.Text().find("CompositeConstructU32x4")),
              "CompositeConstructU32x4(%5, %4, %3, %2); StoreBufferU32(handle, address, u32)");
}

// Reads of control points: the point is the address over the stride, and a
// multiple of the stride is dropped from the offset inside the point.
TEST(HullShaderTransform, ControlPointAccesses) {
    TessProg t{SwStage::TessellationControl};
    const U32 invocation = t.Vertex();
    // Byte 20 of a 48-byte point is attribute 20 / 16 = 1, component (20 % 16) / 4 = 1. The point
    // is found by dividing the whole address by 48.
    t.Load(t.ir.IAdd(t.ir.IMul(invocation, t.Word(0)), t.ir.Imm32(20u)));
    const U32 output = t.ir.IAdd(t.Word(3), t.ir.IMul(invocation, t.Word(1)));
    // 36 is past the 32-byte stride, so 36 % 32 = 4 is left: attribute 0, component 1. The upper
    // half of the 64-bit read, at 40, gives component 2.
    t.Load(t.ir.IAdd(output, t.ir.Imm32(36u)), 64);
    // A write becomes attribute 0, components 2 and 3, with no division for a point:
    // SetTcsGenericAttribute has no operand for one.
    t.Write(t.ir.IAdd(output, t.ir.Imm32(8u)), t.in.u64);
    t.Transform();
    EXPECT_EQ(t.Text(),
              "Prologue(); IMul32(u32, 48); IAdd32(%1, 20); UDiv32(%2, 48); "
              "GetTessGenericAttribute(%3, 1, 1); BitCastU32F32(%4); StoreBufferU32(0, 0, %5); "
              "IMul32(u32, 32); IAdd32(%7, 36); UDiv32(%8, 32); "
              "ReadTcsGenericOuputAttribute(%9, 0, 1); BitCastU32F32(%10); IAdd32(%7, 40); "
              "UDiv32(%12, 32); ReadTcsGenericOuputAttribute(%13, 0, 2); BitCastU32F32(%14); "
              "CompositeConstructU32x2(%11, %15); PackUint2x32(%16); StoreBufferU64(0, 0, %17); "
              "UnpackUint2x32(u64); CompositeExtractU32x2(%19, 0); CompositeExtractU32x2(%19, 1); "
              "BitCastF32U32(%20); SetTcsGenericAttribute(%22, 0, 2); BitCastF32U32(%21); "
              "SetTcsGenericAttribute(%24, 0, 3)");
}

// Output base 0, equal strides of 32 and one output point: each invocation
// copies its two input attributes, and writes to the output region are
// patch constants.
TEST(HullShaderTransform, PassThroughLayout) {
    TessProg t{SwStage::TessellationControl};
    t.memory.Write(ConstantsAddress, std::array<u32, 4>{32, 32, 0, 0});
    t.runtime.sw.tcs.output_control_points = 1;
    // With output base 0, offset 8 in the output region is patch constant 8 / 4 = 2, hence
    // Component2 below.
    t.Write(t.ir.IAdd(t.Word(3), t.ir.Imm32(8u)), t.in.u32);
    t.Preprocess();
    // The passes are called one by one, without Transform, so that the copies' position can be
    // checked before dead code elimination removes instructions.
    Opt::HullShaderTransform(t.program, t.runtime);
    // The copies follow the prologue and the instruction after it.
    EXPECT_EQ(std::next(t.block->begin(), 1)->GetOpcode(), Opcode::SetExec);
    EXPECT_EQ(std::next(t.block->begin(), 2)->GetOpcode(), Opcode::GetAttributeU32);
    Opt::DeadCodeEliminationPass(t.program);
    const std::string text = t.Text();
    EXPECT_NE(text.find("SetPatch(Component2, %"), std::string::npos) << text;
    std::size_t copies = 0;
    for (const Inst& inst : *t.block) {
        if (inst.GetOpcode() != Opcode::SetTcsGenericAttribute) continue;
        const Value value = inst.Arg(0);
        // This has to be an ASSERT, because the next checks read operands of the input instruction
        // and need it to exist.
        ASSERT_TRUE(value.IsInst() && value.Inst()->GetOpcode() == Opcode::GetTessGenericAttribute);
        EXPECT_EQ(value.Inst()->Arg(1), inst.Arg(1));
        EXPECT_EQ(value.Inst()->Arg(2), inst.Arg(2));
        // Copies must come in order, four components to an attribute: copy 5 is attribute 5 / 4 =
        // 1, component 5 % 4 = 1. A 32-byte stride makes 8 of them.
        EXPECT_EQ(inst.Arg(1), Value{static_cast<u32>(copies / 4)});
        EXPECT_EQ(inst.Arg(2), Value{static_cast<u32>(copies % 4)});
        ++copies;
    }
    EXPECT_EQ(copies, 8u);
}

// Covers both ends of the stride range, 0 and 513, and huge strides that could overflow a size
// computation. The rest are accesses whose region or address the transform can't express.
TEST(HullShaderTransform, RefusesStridesAndRegionsItCannotMap) {
    const struct {
        const char* what;
        std::array<u32, 4> constants;
        u32 output_points;
        std::function<void(TessProg&)> build;
        const char* message;
    } cases[] = {
        {"input stride 0",
         {0, 32, 0x400, 0x400},
         3,
         [](TessProg& t) { t.Load(t.ir.IMul(t.Vertex(), t.Word(0))); },
         "Tessellation control-point stride 0 outside 1 to 512 bytes"},
        {"input stride 513",
         {513, 32, 0x400, 0x400},
         3,
         [](TessProg& t) { t.Load(t.ir.IMul(t.Vertex(), t.Word(0))); },
         "Tessellation control-point stride 513 outside 1 to 512 bytes"},
        {"output stride 0xFFFFFFFF",
         {48, 0xFFFFFFFF, 0x400, 0x400},
         3,
         [](TessProg& t) { t.Write(t.ir.IAdd(t.Word(3), t.Vertex()), t.in.u32b); },
         "Tessellation control-point stride 4294967295 outside 1 to 512 bytes"},
        {"a pass-through copy of 0xFFFFFFFF bytes",
         {0xFFFFFFFF, 0xFFFFFFFF, 0, 0},
         1,
         [](TessProg& t) { t.Write(t.Word(3), t.in.u32b); },
         "Input control-point stride 4294967295 outside 1 to 512 bytes"},
        {"a patch constant read",
         {48, 32, 0x400, 0x800},
         3,
         [](TessProg& t) { t.Load(t.ir.IAdd(t.Word(5), t.ir.Imm32(4u))); },
         "Unhandled read of patchconst attribute in hull shader"},
        {"a patch constant at a computed address",
         {48, 32, 0x400, 0x800},
         3,
         [](TessProg& t) { t.Write(t.ir.IAdd(t.Word(5), t.Vertex()), t.in.u32b); },
         "patch addr non imm, inst WriteSharedU32"},
        {"a write of an input point",
         {48, 32, 0x400, 0x800},
         3,
         [](TessProg& t) {
             // This load gives the program an access that uses the constants. The write below
             // reaches no region word, so it keeps tag 0, which in a hull shader means the input
             // points.
             t.Load(t.Word(3));
             t.Write(t.Vertex(), t.in.u32b);
         },
         "LDS write to the input control points of a hull shader"},
        {"three region words",
         {48, 32, 0x400, 0x800},
         3,
         [](TessProg& t) { t.Load(t.ir.IAdd(t.ir.IAdd(t.Word(2), t.Word(3)), t.Word(3))); },
         "LDS instruction LoadSharedU32 addresses region 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessProg t{SwStage::TessellationControl};
        // Four words are replaced and word 5 keeps its 0x800, which the patch-constant cases use.
        t.memory.Write(ConstantsAddress, c.constants);
        t.runtime.sw.tcs.output_control_points = c.output_points;
        c.build(t);
        // The whole chain runs, so a message may come from the preprocessing or from the
        // transform.
        EXPECT_EQ(Refusal([&] { t.Transform(); }), c.message);
    }
}

TEST(DomainShaderTransform, ControlPointAndPatchReads) {
    TessProg t{SwStage::TessellationEval};
    // The base folds away, leaving vertex * 32 + 20: the point is that over 32, and byte 20 is
    // attribute 1, component 1.
    t.Load(t.ir.IAdd(t.ir.IAdd(t.Word(3), t.ir.IMul(t.Vertex(), t.Word(1))), t.ir.Imm32(20u)));
    // Patch constants can be read here, unlike in a hull shader. The 64 bits at offset 8 are
    // Component2 and Component3, packed into one value.
    t.Load(t.ir.IAdd(t.Word(5), t.ir.Imm32(8u)), 64);
    t.Transform();
    EXPECT_EQ(t.Text(),
              "Prologue(); IMul32(u32, 32); IAdd32(%1, 20); UDiv32(%2, 32); "
              "GetTessGenericAttribute(%3, 1, 1); BitCastU32F32(%4); StoreBufferU32(0, 0, %5); "
              "GetPatch(Component2); BitCastU32F32(%7); GetPatch(Component3); BitCastU32F32(%9); "
              "CompositeConstructU32x2(%8, %10); PackUint2x32(%11); StoreBufferU64(0, 0, %12)");
}

TEST(DomainShaderTransform, RefusesReadsWithoutARegion) {
    const struct {
        const char* what;
        std::function<void(TessProg&)> build;
        const char* message;
    } cases[] = {
        {"an untagged read",
         [](TessProg& t) {
             // Without this load, the preprocessing would refuse the program for not using its
             // constants, and the untagged read would not reach the transform. Tag 0 stands for
             // input points in a hull shader but for nothing in a domain shader.
             t.Load(t.Word(3));
             t.Load(t.Vertex());
         },
         "LDS instruction LoadSharedU32 of a domain shader reaches no region"},
        {"a computed patch address", [](TessProg& t) { t.Load(t.ir.IAdd(t.Word(5), t.Vertex())); },
         "patch addr non imm, inst LoadSharedU32"},
        {"stride 0",
         [](TessProg& t) {
             // Byte 4 is word 1, the stride a domain shader uses. The pass reads guest memory when
             // it runs, so a change after construction still counts.
             t.memory.Write(ConstantsAddress + 4, std::array<u32, 1>{0});
             t.Load(t.Word(3));
         },
         "Tessellation control-point stride 0 outside 1 to 512 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TessProg t{SwStage::TessellationEval};
        c.build(t);
        EXPECT_EQ(Refusal([&] { t.Transform(); }), c.message);
    }
}

// A guest can double an address or square a product 64 times over: the
// region walk and the modulo's simplification must not follow each of the
// 2^64 paths.
TEST(HullShaderTransform, DoubledAddressesStayLinear) {
    TessProg t{SwStage::TessellationControl};
    U32 address = t.Word(3);
    U32 offset = t.ir.IMul(t.Vertex(), t.Word(0));
    U32 product = t.Vertex();
    // Each step uses the previous result twice, so 64 steps make 64 instructions per chain but
    // 2^64 paths through it. A walk that followed them all would hang the test instead of failing
    // an expectation.
    for (int i = 0; i < 64; ++i) {
        address = U32{t.ir.IAdd(address, address)};
        offset = U32{t.ir.IAdd(offset, offset)};
        product = U32{t.ir.IMul(product, product)};
    }
    Inst* output = t.Load(address);
    t.Load(offset);
    t.Load(t.ir.IAdd(product, t.ir.Imm32(4u)));
    t.Preprocess();
    // The chain leads back to one read of word 3, which counts once however many paths reach it,
    // so the tag is 1. Two separate reads give 2, as in TagsEachAccessWithItsRegion.
    EXPECT_EQ(Opt::RegionTag(*output), 1u);
    Opt::HullShaderTransform(t.program, t.runtime);
    EXPECT_NE(t.Text().find("GetTessGenericAttribute"), std::string::npos);
}

} // namespace
