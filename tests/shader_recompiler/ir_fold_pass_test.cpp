// Constant folding and dead-code elimination.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "ir_passes_support.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace {

using namespace PassTest;
namespace Opt = Shader::Optimization;

// Checks constant folding and dead-code elimination by comparing rendered IR with expected text.
// The folding table goes through Fold, which emits a case into its own block, folds each
// instruction once in order and renders what is left. The other tests build a Prog from block
// letters and edges, emit into its blocks, run a whole pass and compare the text or the last
// instruction. Folding alone leaves instructions without users in place, so they still show up in
// the folding table; removing them is what the later tests cover.
struct FoldCase {
    const char* what;
    // Returns the value under test, or an empty Value when the case emits instructions for their
    // effect alone.
    std::function<Value(IREmitter&, const IrTest::Inputs&)> emit;
    // Numbers such as %3 count the Void instructions too, although Fold cuts those out of the
    // text, so the numbering can have gaps.
    const char* folded;
};

// The block after folding each instruction in order, Void ones left out;
// the emitted value is kept alive by a virtual-register write.
std::string Fold(const FoldCase& c) {
    IrTest::Pools pools;
    // The inputs live in a block of their own, so they are neither folded nor rendered as
    // instructions; the text shows them by name, such as u32b.
    Block* const inputs_block = pools.NewBlock();
    IrTest::Inputs inputs{*inputs_block};
    Block* const block = pools.NewBlock();
    IREmitter ir{*block};
    const Value result = c.emit(ir, inputs);
    // Also shows in the text what the result was replaced with, for instance an input or an
    // immediate. Cases without a result skip it.
    if (!result.IsEmpty()) ir.SetVirtualReg(VirtualReg{0, result.Type()}, result);
    // Forward order matters: operands are folded before their users, so a chain collapses in a
    // single walk.
    for (Inst& inst : *block)
        Opt::ConstantPropagation(*block, inst);
    // Both blocks are checked together because instructions in the second use values defined in
    // the first.
    Block* const both[] = {inputs_block, block};
    EXPECT_EQ(IrTest::ValidateUses(both), "");
    std::string text = IrTest::Render(*block, inputs);
    // The form with the separator goes first; otherwise removing the bare form would leave stray
    // separators behind. The bare form is then left for a Void at the end of the block.
    for (const std::string_view gone : {"Void(); ", "Void()"}) {
        for (auto at = text.find(gone); at != std::string::npos; at = text.find(gone))
            text.erase(at, gone.size());
    }
    return text;
}

TEST(ConstantPropagation, FoldTable) {
    const FoldCase cases[] = {
        {"immediate first operand moves second",
         [](IREmitter& ir, const auto& in) { return ir.IAdd(ir.Imm32(5u), U32{in.u32}); },
         "IAdd32(u32, 5); SetVirtualRegister(REG0_U32, %0)"},
        {"chained additions add their immediates",
         [](IREmitter& ir, const auto& in) {
             // The outer addition becomes u32 + 7 and no longer uses the inner one, which stays in
             // the text because folding does not remove it.
             return ir.IAdd(U32{ir.IAdd(U32{in.u32}, ir.Imm32(3u))}, ir.Imm32(4u));
         },
         "IAdd32(u32, 3); IAdd32(u32, 7); SetVirtualRegister(REG0_U32, %1)"},
        {"x + 0", [](IREmitter& ir, const auto& in) { return ir.IAdd(U32{in.u32}, ir.Imm32(0u)); },
         "SetVirtualRegister(REG0_U32, u32)"},
        {"x * 0", [](IREmitter& ir, const auto& in) { return ir.IMul(U32{in.u32}, ir.Imm32(0u)); },
         "SetVirtualRegister(REG0_U32, 0)"},
        {"1 * x", [](IREmitter& ir, const auto& in) { return ir.IMul(ir.Imm32(1u), U32{in.u32}); },
         "SetVirtualRegister(REG0_U32, u32)"},
        {"x - 0", [](IREmitter& ir, const auto& in) { return ir.ISub(U32{in.u32}, ir.Imm32(0u)); },
         "SetVirtualRegister(REG0_U32, u32)"},
        {"shift counts wrap at 32",
         [](IREmitter& ir, const auto&) {
             // 33 wraps to 1, and 1 << 1 = 2. Emitted by opcode, with both operands immediate.
             return ir.Inst(Opcode::ShiftLeftLogical32, ir.Imm32(1u), ir.Imm32(33u));
         },
         "SetVirtualRegister(REG0_U32, 2)"},
        {"arithmetic shift keeps the sign",
         [](IREmitter& ir, const auto&) {
             // The sign bit fills the four vacated bits: 0xF8000000, which is 4160749568.
             return ir.ShiftRightArithmetic(ir.Imm32(0x80000000u), ir.Imm32(4u));
         },
         "SetVirtualRegister(REG0_U32, 4160749568)"},
        {"whole-register extraction",
         [](IREmitter& ir, const auto&) {
             // The full width is an edge case of its own, since a mask built as (1 << count) - 1
             // would need a 32-bit shift by 32.
             return ir.BitFieldExtract(ir.Imm32(0x1234u), ir.Imm32(0u), ir.Imm32(32u));
         },
         "SetVirtualRegister(REG0_U32, 4660)"},
        {"unsigned extraction",
         [](IREmitter& ir, const auto&) {
             // 0x1234 >> 4 = 0x123, and its low eight bits are 0x23 = 35.
             return ir.BitFieldExtract(ir.Imm32(0x1234u), ir.Imm32(4u), ir.Imm32(8u));
         },
         "SetVirtualRegister(REG0_U32, 35)"},
        {"signed extraction",
         [](IREmitter& ir, const auto&) {
             // The field is 0b1111, which is -1 as a signed four-bit number.
             return ir.BitFieldExtract(ir.Imm32(0xF0u), ir.Imm32(4u), ir.Imm32(4u), true);
         },
         "SetVirtualRegister(REG0_U32, 4294967295)"},
        {"a field past bit 31 keeps the bits inside",
         [](IREmitter& ir, const auto&) {
             // Bits 28 to 35 are asked for and four of them exist, all set: 15.
             return ir.BitFieldExtract(ir.Imm32(0xF0000000u), ir.Imm32(28u), ir.Imm32(8u));
         },
         "SetVirtualRegister(REG0_U32, 15)"},
        {"a signed field past bit 31 sign-extends from bit 31",
         [](IREmitter& ir, const auto&) {
             // The four existing bits are 0b1000. Their top bit is the sign, so the result is -8,
             // or 4294967288 unsigned.
             return ir.BitFieldExtract(ir.Imm32(0x80000000u), ir.Imm32(28u), ir.Imm32(8u), true);
         },
         "SetVirtualRegister(REG0_U32, 4294967288)"},
        {"a field offset past the register is empty",
         [](IREmitter& ir, const auto&) {
             return ir.BitFieldExtract(ir.Imm32(0xFFu), ir.Imm32(40u), ir.Imm32(4u));
         },
         "SetVirtualRegister(REG0_U32, 0)"},
        {"insertion uses the low count bits of the insert",
         [](IREmitter& ir, const auto&) {
             // The low bit of 3 is 1, placed at bit 8: 256. Inserting both bits of 3 would give
             // 768.
             return ir.BitFieldInsert(ir.Imm32(0u), ir.Imm32(3u), ir.Imm32(8u), ir.Imm32(1u));
         },
         "SetVirtualRegister(REG0_U32, 256)"},
        {"an insertion of 32 bits replaces the base",
         [](IREmitter& ir, const auto&) {
             return ir.BitFieldInsert(ir.Imm32(5u), ir.Imm32(9u), ir.Imm32(0u), ir.Imm32(32u));
         },
         "SetVirtualRegister(REG0_U32, 9)"},
        {"division by 0 gives all ones",
         [](IREmitter& ir, const auto&) { return ir.IDiv(ir.Imm32(7u), ir.Imm32(0u)); },
         "SetVirtualRegister(REG0_U32, 4294967295)"},
        {"remainder",
         [](IREmitter& ir, const auto&) { return ir.IMod(ir.Imm32(7u), ir.Imm32(3u)); },
         "SetVirtualRegister(REG0_U32, 1)"},
        {"an extraction looks through an insert of another index",
         [](IREmitter& ir, const auto& in) {
             // Four distinct positions let the test tell which component the extraction found:
             // index 1 is u32b.
             const Value v = ir.CompositeConstruct(in.u32, in.u32b, in.u32c, in.u32);
             // The insert changes index 2, so index 1 can be taken from the construct below it.
             // The insert stays in the text without users.
             return ir.CompositeExtract(ir.CompositeInsert(v, in.u32c, 2), 1);
         },
         "CompositeConstructU32x4(u32, u32b, u32c, u32); CompositeInsertU32x4(%0, u32c, 2); "
         "SetVirtualRegister(REG0_U32, u32b)"},
        {"a construct of its vector's own extractions is the vector",
         [](IREmitter& ir, const auto& in) {
             // Every component comes from the same vector at its own index, so rebuilding it
             // changes nothing.
             return ir.CompositeConstruct(ir.CompositeExtract(in.u32x2, 0),
                                          ir.CompositeExtract(in.u32x2, 1));
         },
         "CompositeExtractU32x2(u32x2, 1); CompositeExtractU32x2(u32x2, 0); "
         "SetVirtualRegister(REG0_U32x2, u32x2)"},
        {"swapped extractions stay",
         [](IREmitter& ir, const auto& in) {
             // Same vector, but index 1 lands in position 0, so replacing the construct with the
             // vector would swap the components.
             return ir.CompositeConstruct(ir.CompositeExtract(in.u32x2, 1),
                                          ir.CompositeExtract(in.u32x2, 0));
         },
         "CompositeExtractU32x2(u32x2, 0); CompositeExtractU32x2(u32x2, 1); "
         "CompositeConstructU32x2(%1, %0); SetVirtualRegister(REG0_U32x2, %2)"},
        {"select of false",
         [](IREmitter& ir, const auto& in) { return ir.Select(ir.Imm1(false), in.u32, in.u32b); },
         "SetVirtualRegister(REG0_U32, u32b)"},
        {"select of true and false is the condition",
         [](IREmitter& ir, const auto& in) {
             return ir.Select(U1{in.u1}, ir.Imm1(true), ir.Imm1(false));
         },
         "SetVirtualRegister(REG0_U1, u1)"},
        {"logical identities",
         [](IREmitter& ir, const auto& in) {
             // The inner And folds to u1 first, and the Or then sees u1 or false, which is u1
             // again.
             return ir.LogicalOr(ir.LogicalAnd(ir.Imm1(true), U1{in.u1}), ir.Imm1(false));
         },
         "SetVirtualRegister(REG0_U1, u1)"},
        {"double negation",
         [](IREmitter& ir, const auto& in) { return ir.LogicalNot(ir.LogicalNot(U1{in.u1})); },
         "LogicalNot(u1); SetVirtualRegister(REG0_U1, u1)"},
        {"bit casts cancel and fold",
         [](IREmitter& ir, const auto& in) {
             // Covers two rules at once: a cast there and back gives the input, and the cast of
             // 1.0f gives its bits, 0x3F800000 = 1065353216.
             return ir.IAdd(ir.BitCast<U32, F32>(ir.BitCast<F32, U32>(U32{in.u32})),
                            ir.BitCast<U32, F32>(ir.Imm32(1.0f)));
         },
         "BitCastF32U32(u32); IAdd32(u32, 1065353216); SetVirtualRegister(REG0_U32, %3)"},
        {"a 64-bit immediate unpacks into two words",
         [](IREmitter& ir, const auto&) {
             // The low word comes first, so the components are 1 and then 2.
             return ir.UnpackUint2x32(ir.Imm64(u64{0x0000000200000001}));
         },
         "CompositeConstructU32x2(1, 2); SetVirtualRegister(REG0_U32x2, %0)"},
        {"compares fold signed and unsigned",
         [](IREmitter& ir, const auto&) {
             // Each comparison would be false with the other signedness: ~0u is below 0 as -1 but
             // not unsigned, and 1 is below ~0 unsigned but not when that is -1. The And is true
             // if both are right.
             return ir.LogicalAnd(ir.ILessThan(ir.Imm32(~0u), ir.Imm32(0u), true),
                                  ir.ILessThan(ir.Imm64(u64{1}), ir.Imm64(~u64{0}), false));
         },
         "SetVirtualRegister(REG0_U1, true)"},
        {"an inverse ballot of a partial mask stays",
         [](IREmitter& ir, const auto&) { return ir.InverseBallot(ir.Imm64(u64{0xFFFFFFFF})); },
         "InverseBallot(4294967295u64); SetVirtualRegister(REG0_U1, %0)"},
        {"an inverse ballot of a ballot is its condition",
         [](IREmitter& ir, const auto& in) { return ir.InverseBallot(ir.Ballot(U1{in.u1})); },
         "Ballot(u1); SetVirtualRegister(REG0_U1, u1)"},
        {"a discard on true is unconditional, on false gone",
         [](IREmitter& ir, const auto&) {
             ir.Discard(ir.Imm1(true));
             // This one becomes Void at the end of the block. Cutting out the bare Void leaves the
             // separator before it, hence the trailing one in the expected text.
             ir.Discard(ir.Imm1(false));
             return Value{};
         },
         "Discard(); "},
    };
    for (const FoldCase& c : cases) {
        EXPECT_EQ(Fold(c), c.folded) << c.what;
    }
}

TEST(ConstantPropagation, AThousandChainedAdditionsFoldInOnePass) {
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    U32 value = ir.GetScalarReg(ScalarReg{0});
    // Kept aside because the loop overwrites value; the last addition must refer to this read
    // directly.
    const Value base = value;
    for (int i = 0; i < 1000; ++i)
        value = U32{ir.IAdd(value, ir.Imm32(1u))};
    ir.SetVectorReg(VectorReg{0}, value);
    // Each addition meets a predecessor already reduced to base + n and becomes base + (n + 1), so
    // one walk is enough for any length of chain.
    p.Run([](Program& program) { Opt::ConstantPropagationPass(program.post_order_blocks); });
    // The handle taken before the pass still names the last addition, whose arguments were
    // rewritten in place.
    const Inst* const last = value.Inst();
    EXPECT_EQ(last->GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(last->Arg(0), base);
    EXPECT_EQ(last->Arg(1), Value{1000u});
}

TEST(ConstantPropagation, FatalTypeMismatch) {
    // The mismatch ends the process, so it has to happen in a child.
    const auto child = IrTest::RunInChild([] {
        IrTest::Pools pools;
        Block* const block = pools.NewBlock();
        IrTest::Inputs inputs{*block};
        // Appended by opcode, because the emitter's LogicalNot takes a U1 and would not accept
        // this U32 immediate.
        Inst* const inst = &*block->AppendNewInst(Opcode::LogicalNot, {Value{1u}});
        Opt::ConstantPropagation(*block, *inst);
    });
    EXPECT_EQ(child.exit_code, 23);
    EXPECT_EQ(child.message, "Incompatible types U1 and U32");
}

TEST(DeadCodeElimination, DeadPhiCyclesGoWhatSideEffectsNeedStays) {
    Prog p{"ABC", {"AB", "BB", "BC"}};
    IREmitter a = p.At('A');
    const U32 kept = U32{a.IAdd(a.GetScalarReg(ScalarReg{0}), a.Imm32(1u))};
    (void)a.IMul(kept, a.Imm32(3u)); // unused
    // A loop pair whose only users are each other.
    Block* const b = p['B'];
    // Created without operands because one of them, the addition below, needs the phi first. The
    // last argument gives the phi its U32 type.
    Inst* const phi = &*b->PrependNewInst(b->begin(), Opcode::Phi, {}, static_cast<u64>(Type::U32));
    IREmitter body = p.At('B');
    const U32 next = U32{body.IAdd(U32{Value{phi}}, body.Imm32(1u))};
    phi->AddPhiOperand(p['A'], Value{0u});
    // Closes the cycle: the phi and the addition now each have one use, the other, so waiting for
    // a use count of zero would keep both.
    phi->AddPhiOperand(b, next);
    // The branch condition must survive and keeps the addition in A alive from another block.
    const U1 cond = body.ConditionRef(body.IEqual(kept, body.Imm32(4u)));
    b->SetCond(cond);
    IREmitter c = p.At('C');
    // The attribute write is an effect, so it stays, and with it the cast, the addition and the
    // register read behind it.
    c.SetAttribute(Attribute::RenderTarget0, c.BitCast<F32, U32>(kept), 0);
    p.Run(Opt::DeadCodeEliminationPass);
    EXPECT_EQ(p.Text(),
              "A: %0 = GetScalarRegister(SGPR0); %1 = IAdd32(%0, 0x1) | B: %2 = IEqual32(%1, 0x4); "
              "%3 = ConditionRef(%2) | C: %4 = BitCastF32U32(%1); %5 = SetAttribute(<Attribute>, "
              "%4, 0x0)");
}

TEST(DeadCodeElimination, PhisWithoutALoopGoInOneWalk) {
    // Two diamonds: a phi of the first feeds only a dead phi of the second,
    // so the chain dies from the second merge back to the first diamond's
    // arms, which are walked after both merges.
    Prog p{"ABCDEFG", {"AB", "AC", "BD", "CD", "DE", "DF", "EG", "FG"}};
    // A different immediate per block makes it visible in the text which additions survived.
    const auto add = [&](char block, u32 imm) {
        IREmitter ir = p.At(block);
        return U32{ir.IAdd(ir.GetScalarReg(ScalarReg{0}), ir.Imm32(imm))};
    };
    const auto phi = [&](char block, char left, Value l, char right, Value r) {
        Block* const b = p[block];
        Inst* const inst =
            &*b->PrependNewInst(b->begin(), Opcode::Phi, {}, static_cast<u64>(Type::U32));
        inst->AddPhiOperand(p[left], l);
        inst->AddPhiOperand(p[right], r);
        return inst;
    };
    // After the pass just e may remain: b and c feed the first phi, and f feeds the dead one in G.
    const U32 b = add('B', 1), c = add('C', 2), e = add('E', 3), f = add('F', 4);
    Inst* const first = phi('D', 'B', b, 'C', c);
    (void)phi('G', 'E', Value{first}, 'F', f); // dead, and with it the chain
    // Takes an immediate from F, so f gets no use here and F must end up empty.
    Inst* const live = phi('G', 'E', e, 'F', Value{5u});
    IREmitter g = p.At('G');
    g.SetAttribute(Attribute::RenderTarget0, g.BitCast<F32, U32>(U32{Value{live}}), 0);
    p.Run(Opt::DeadCodeEliminationPass);
    EXPECT_EQ(p.Text(),
              "A: | B: | C: | D: | E: %0 = GetScalarRegister(SGPR0); %1 = IAdd32(%0, 0x3) | F: | "
              "G: %2 = Phi:U32(E:%1, F:0x5); %3 = BitCastF32U32(%2); %4 = SetAttribute("
              "<Attribute>, %3, 0x0)");
}

// The sweep before the first SSA rewrite: a register write hidden by a
// later write in its block goes with the value only it used, unless a read
// of the register comes between; the last write of each register in a
// block stays, since the lowering of phis reads the registers again. Reads
// and phis stay too.
TEST(DeadCodeSweep, HiddenWritesGoTheLastWriteOfABlockStays) {
    // The edge lets B write a register that A has written too, to show that hiding does not reach
    // across blocks.
    Prog p{"AB", {"AB"}};
    IREmitter a = p.At('A');
    const U32 s0 = a.GetScalarReg(ScalarReg{0});
    // The later write to the same register has no read of it in between, so this one goes together
    // with its addition.
    a.SetScalarReg(ScalarReg{8}, U32{a.IAdd(s0, a.Imm32(1u))}); // hidden
    // Stays although B writes the register again, since no later write in A hides it.
    a.SetVectorReg(VectorReg{1}, U32{a.IMul(s0, a.Imm32(2u))}); // last in A
    a.SetScalarReg(ScalarReg{8}, U32{a.IAdd(s0, a.Imm32(3u))}); // last in A
    a.SetScc(U1{a.IEqual(s0, a.Imm32(4u))});                    // hidden
    a.SetScc(U1{a.IEqual(s0, a.Imm32(5u))});                    // last in A
    (void)a.BitwiseAnd(s0, a.Imm32(6u));                        // unused
    a.SetScalarReg(ScalarReg{9}, U32{a.IAdd(s0, a.Imm32(8u))}); // read before the next
    // This read needs the value 8 was added to, so the write above must stay even though the next
    // line overwrites it.
    a.SetVectorReg(VectorReg{2}, a.GetScalarReg(ScalarReg{9}));
    a.SetScalarReg(ScalarReg{9}, U32{a.IAdd(s0, a.Imm32(9u))});
    Block* const b = p['B'];
    // Its unused result makes it dead, but the sweep leaves phis alone, so it is expected in the
    // text.
    Inst* const phi = &*b->PrependNewInst(b->begin(), Opcode::Phi, {}, static_cast<u64>(Type::U32));
    phi->AddPhiOperand(p['A'], s0); // unused, left to the full elimination
    IREmitter in_b = p.At('B');
    in_b.SetVectorReg(VectorReg{1}, U32{in_b.IAdd(s0, in_b.Imm32(7u))}); // last in B
    p.Run(Opt::DeadCodeSweep);
    // Five of A's eighteen instructions are gone: the hidden write to SGPR8 and the hidden write
    // to SCC, each with its value, and the unused And.
    EXPECT_EQ(
        p.Text(),
        "A: %0 = GetScalarRegister(SGPR0); %1 = IMul32(%0, 0x2); %2 = SetVectorRegister(VGPR1, "
        "%1); %3 = IAdd32(%0, 0x3); %4 = SetScalarRegister(SGPR8, %3); %5 = IEqual32(%0, 0x5); "
        "%6 = SetScc(%5); %7 = IAdd32(%0, 0x8); %8 = SetScalarRegister(SGPR9, %7); %9 = "
        "GetScalarRegister(SGPR9); %10 = SetVectorRegister(VGPR2, %9); %11 = IAdd32(%0, 0x9); "
        "%12 = SetScalarRegister(SGPR9, %11) | B: %13 = Phi:U32(A:%0); %14 = IAdd32(%0, 0x7); "
        "%15 = SetVectorRegister(VGPR1, %14)");
}

} // namespace
