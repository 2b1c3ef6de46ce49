// SSA construction, phi lowering and SSA repair over small programs.
#include <gtest/gtest.h>

#include <functional>

#include "ir_passes_support.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace {

using namespace PassTest;
namespace Opt = Shader::Optimization;

// Runs SSA construction, phi lowering and SSA repair over programs of a few blocks and compares
// the whole rendered program with an expected text. Blocks are named by letters and edges by
// letter pairs, so "AB" leads from A to B. Construction replaces register reads by values and
// phis; lowering turns phis back into register reads; repair routes values through virtual
// registers where their definition does not dominate a use. The last two tests chain passes, and
// there the order matters: lowering needs the phis that construction made, and construction then
// turns the repaired reads into phis.
const ScalarReg s0{0};
const VectorReg v1{1};

struct SsaCase {
    const char* what;
    // Builds the program only when the case runs, so each case starts from its own blocks and no
    // pass result carries over.
    std::function<std::unique_ptr<Prog>()> build;
    const char* expected;
};

// Gives a value a visible user: the operand of the VGPR9 write in the expected text shows what a
// read was replaced by. No case reads VGPR9, so the sink does not affect the other registers.
void Sink(IREmitter& ir, const Value& value) {
    ir.SetVectorReg(VectorReg{9}, U32{value});
}

TEST(SsaRewrite, Cases) {
    // In the expected texts a replaced read stays behind as Void() and still takes a number, while
    // register writes are kept even when nothing reads them any more. Adding or dropping an
    // instruction therefore shifts the numbers after it.
    const SsaCase cases[] = {
        {"a read before any write is undefined at the front of the entry",
         [] {
             auto p = std::make_unique<Prog>("A", std::initializer_list<const char*>{});
             IREmitter ir = p->At('A');
             Sink(ir, ir.GetScalarReg(s0));
             // SCC has no write either and gets its own undefined value, of type U1. It is listed
             // before the U32 one although s0 is read first, which fits each new value being put
             // at the very front of the block.
             ir.SetVectorReg(v1, ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(2u)));
             return p;
         },
         "A: %0 = UndefU1(); %1 = UndefU32(); %2 = Void(); %3 = SetVectorRegister(VGPR9, %1); %4 = "
         "Void(); %5 = SelectU32(%0, 0x1, 0x2); %6 = SetVectorRegister(VGPR1, %5)"},
        {"values written on both sides of a diamond meet in a phi",
         [] {
             // Neither B nor C dominates D, so the read in D needs a phi with one operand for each
             // predecessor.
             auto p = std::make_unique<Prog>(
                 "ABCD", std::initializer_list<const char*>{"AB", "AC", "BD", "CD"});
             p->At('B').SetScalarReg(s0, p->At('B').Imm32(1u));
             p->At('C').SetScalarReg(s0, p->At('C').Imm32(2u));
             IREmitter d = p->At('D');
             Sink(d, d.GetScalarReg(s0));
             return p;
         },
         "A: | B: %0 = SetScalarRegister(SGPR0, 0x1) | C: %1 = SetScalarRegister(SGPR0, 0x2) | D: "
         "%2 = Phi:U32[SGPR0](B:0x1, C:0x2); %3 = Void(); %4 = SetVectorRegister(VGPR9, %2)"},
        {"a loop that does not write the register reads the entry value",
         [] {
             // B is its own predecessor, so a phi for s0 there would merge 7 with itself. Such a
             // phi adds nothing, and the text must show 0x7 used directly in both B and C.
             auto p = std::make_unique<Prog>("ABC",
                                             std::initializer_list<const char*>{"AB", "BB", "BC"});
             p->At('A').SetScalarReg(s0, p->At('A').Imm32(7u));
             IREmitter b = p->At('B');
             Sink(b, b.GetScalarReg(s0));
             IREmitter c = p->At('C');
             Sink(c, c.GetScalarReg(s0));
             return p;
         },
         "A: %0 = SetScalarRegister(SGPR0, 0x7) | B: %1 = Void(); %2 = SetVectorRegister(VGPR9, "
         "0x7) | C: %3 = Void(); %4 = SetVectorRegister(VGPR9, 0x7)"},
        {"a loop that adds to the register carries it in a header phi",
         [] {
             auto p = std::make_unique<Prog>("ABC",
                                             std::initializer_list<const char*>{"AB", "BB", "BC"});
             p->At('A').SetScalarReg(s0, p->At('A').Imm32(0u));
             IREmitter b = p->At('B');
             // Reads and writes s0 in the loop, so the header phi takes 0 from A and the sum %3
             // from B's own back edge. C comes after the addition and must use %3, not the phi.
             b.SetScalarReg(s0, U32{b.IAdd(b.GetScalarReg(s0), b.Imm32(1u))});
             IREmitter c = p->At('C');
             Sink(c, c.GetScalarReg(s0));
             return p;
         },
         "A: %0 = SetScalarRegister(SGPR0, 0x0) | B: %1 = Phi:U32[SGPR0](A:0x0, B:%3); %2 = "
         "Void(); %3 = IAdd32(%1, 0x1); %4 = SetScalarRegister(SGPR0, %3) | C: %5 = Void(); %6 = "
         "SetVectorRegister(VGPR9, %3)"},
        {"a loop read with no write anywhere is the entry's undefined value",
         [] {
             auto p = std::make_unique<Prog>("ABC",
                                             std::initializer_list<const char*>{"AB", "BB", "BC"});
             // Despite its name, this emitter writes into B, the loop block. The undefined value
             // still belongs in A, where it dominates the loop, and no phi is left in B.
             IREmitter c = p->At('B');
             Sink(c, c.GetScalarReg(s0));
             return p;
         },
         "A: %0 = UndefU32() | B: %1 = Void(); %2 = SetVectorRegister(VGPR9, %0) | C:"},
        {"two reads in a single-predecessor block give one value; whole VCC stays",
         [] {
             auto p = std::make_unique<Prog>("AB", std::initializer_list<const char*>{"AB"});
             IREmitter a = p->At('A');
             a.SetScalarReg(s0, a.Imm32(3u));
             // Written as a whole through the raw opcode. The pass does not track this form, so
             // GetVcc survives in B, whereas the halves of VCC in the next case are replaced by
             // their values.
             a.Inst(Opcode::SetVcc, a.Imm1(true));
             IREmitter b = p->At('B');
             // Both reads look through to the single predecessor and become 0x3. No phi is needed
             // for one incoming edge.
             Sink(b, U32{b.IAdd(b.GetScalarReg(s0), b.GetScalarReg(s0))});
             b.SetScc(U1{b.Inst(Opcode::GetVcc)});
             return p;
         },
         "A: %0 = SetScalarRegister(SGPR0, 0x3); %1 = SetVcc(true) | B: %2 = Void(); %3 = Void(); "
         "%4 = IAdd32(0x3, 0x3); %5 = SetVectorRegister(VGPR9, %4); %6 = GetVcc(); %7 = "
         "SetScc(%6)"},
        {"flags written in one block are read in the next",
         [] {
             auto p = std::make_unique<Prog>("AB", std::initializer_list<const char*>{"AB"});
             IREmitter a = p->At('A');
             a.SetScc(a.Imm1(true));
             a.SetExec(a.Imm1(false));
             a.SetVccLo(a.Imm32(1u));
             a.SetVccHi(a.Imm32(2u));
             a.SetM0(a.Imm32(3u));
             IREmitter b = p->At('B');
             // Reads all five flags written in A. Each read leaves one Void(), %5, %6 and %8 to
             // %10, and their values end up as operands of the three instructions that remain
             // besides the write.
             b.SetVectorReg(v1, U32{b.Select(b.LogicalAnd(b.GetScc(), b.GetExec()), b.GetVccLo(),
                                             b.IAdd(b.GetVccHi(), b.GetM0()))});
             return p;
         },
         "A: %0 = SetScc(true); %1 = SetExec(false); %2 = SetVccLo(0x1); %3 = SetVccHi(0x2); %4 = "
         "SetM0(0x3) | B: %5 = Void(); %6 = Void(); %7 = IAdd32(0x2, 0x3); %8 = Void(); %9 = "
         "Void(); %10 = Void(); %11 = LogicalAnd(true, false); %12 = SelectU32(%11, 0x1, %7); %13 "
         "= SetVectorRegister(VGPR1, %12)"},
        {"goto variables and virtual registers go through their maps",
         [] {
             auto p = std::make_unique<Prog>(
                 "ABCD", std::initializer_list<const char*>{"AB", "AC", "BD", "CD"});
             // The index and the type together name a virtual register. Its value prints only as
             // <F64>, so the text checks where the value flows but not that it is 1.0.
             const VirtualReg reg{4, Type::F64};
             p->At('A').SetGotoVariable(2, p->At('A').Imm1(false));
             p->At('B').SetGotoVariable(2, p->At('B').Imm1(true));
             // Only B writes this register, so the phi in D takes an F64 undefined value for the
             // edge from C. The goto variable needs none, because C inherits the false written in
             // A.
             p->At('B').SetVirtualReg(reg, p->At('B').Imm64(1.0));
             IREmitter d = p->At('D');
             d.SetScc(d.GetGotoVariable(2));
             d.SetVirtualReg(VirtualReg{5, Type::F64}, d.GetVirtualReg(reg));
             return p;
         },
         "A: %0 = UndefF64(); %1 = SetGotoVariable(0x2, false) | B: %2 = SetGotoVariable(0x2, "
         "true); %3 = SetVirtualRegister(REG4_F64, <F64>) | C: | D: %4 = "
         "Phi:F64[REG4_F64](B:<F64>, C:%0); %5 = Phi:U1[GOTO2](B:true, C:false); %6 = Void(); %7 = "
         "SetScc(%5); %8 = Void(); %9 = SetVirtualRegister(REG5_F64, %4)"},
    };
    for (const SsaCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The program is built inside the trace scope, so a failure in the build or in the pass is
        // reported with the name of its case.
        const auto p = c.build();
        p->Run(Opt::SsaRewritePass);
        EXPECT_EQ(p->Text(), c.expected);
    }
}

TEST(LowerPhisToRegs, RegisterPhisReadTheirRegisterOthersGoThroughVirtualRegisters) {
    Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
    p.At('B').SetScalarReg(s0, p.At('B').Imm32(1u));
    p.At('C').SetScalarReg(s0, p.At('C').Imm32(2u));
    IREmitter d = p.At('D');
    Sink(d, d.GetScalarReg(s0));
    // Leaves D with a phi tagged SGPR0, whose operands B and C have already written to that
    // register. Lowering can read the register back without adding writes.
    p.Run(Opt::SsaRewritePass);
    // A phi that no longer stands for a register, as phi simplification
    // leaves them.
    Inst* const other =
        &*p['D']->PrependNewInst(p['D']->begin(), Opcode::Phi, {}, static_cast<u64>(Type::F32));
    // One operand for each predecessor of D. Lowering puts a write of the operand into that block,
    // so B gets 1.5 and C gets 2.5.
    other->AddPhiOperand(p['B'], Value{1.5f});
    other->AddPhiOperand(p['C'], Value{2.5f});
    // Uses the hand-made phi, so that the text shows its user switched to the virtual register
    // read, %4.
    p.At('D').SetAttribute(Attribute::RenderTarget0, F32{Value{other}}, 0);
    p.Run(Opt::LowerPhisToRegsPass);
    EXPECT_EQ(
        p.Text(),
        "A: | B: %0 = SetScalarRegister(SGPR0, 0x1); %1 = SetVirtualRegister(REG0_F32, 1.5f) | C: "
        "%2 = SetScalarRegister(SGPR0, 0x2); %3 = SetVirtualRegister(REG0_F32, 2.5f) | D: %4 = "
        "GetVirtualRegister(REG0_F32); %5 = Void(); %6 = GetScalarRegister(SGPR0); %7 = Void(); %8 "
        "= Void(); %9 = SetVectorRegister(VGPR9, %6); %10 = SetAttribute(<Attribute>, %4, 0x0)");
    // Only the untagged phi takes a new virtual register; the one for SGPR0 must not use up a
    // number.
    EXPECT_EQ(p.program.virtual_reg_count, 1u);
}

TEST(SsaRepair, ValuesUsedOutsideTheirDominatorGoThroughVirtualRegisters) {
    // B defines values that D (reached from A too) uses: after the second
    // rewrite D merges them with undefined values of their own types.
    Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
    IREmitter b = p.At('B');
    const Value f32x4 =
        b.CompositeConstruct(b.Imm32(1.0f), b.Imm32(2.0f), b.Imm32(3.0f), b.Imm32(4.0f));
    // The three values that D uses differ in type, F32x4, F64 and U16, because each virtual
    // register, and later each phi and undefined value, must carry the type of the value it stands
    // for.
    const Value f64 = b.FPAdd(b.Imm64(1.0), b.Imm64(2.0));
    const Value u16 = b.UConvert(16, b.Imm32(5u));
    // Used only inside B, where its definition comes first. It must get no virtual register, and
    // the text shows none for %6.
    const Value in_b = b.IAdd(b.Imm32(1u), b.Imm32(2u));
    b.SetVectorReg(v1, U32{in_b});
    IREmitter d = p.At('D');
    d.SetAttribute(Attribute::RenderTarget0, F32{d.CompositeExtract(f32x4, 2)}, 0);
    d.SetAttribute(Attribute::RenderTarget0, F32{d.FPConvert(32, F64{f64})}, 1);
    d.SetAttribute(Attribute::RenderTarget0, F32{d.ConvertUToF(32, 16, u16)}, 2);
    // Each escaping value is written to its virtual register right after its definition and read
    // back in D just before its use. C is left empty: at this stage nothing is defined on the path
    // that avoids B.
    p.Run(Opt::SsaRepairPass);
    EXPECT_EQ(
        p.Text(),
        "A: | B: %0 = CompositeConstructF32x4(1f, 2f, 3f, 4f); %1 = SetVirtualRegister(REG0_F32x4, "
        "%0); %2 = FPAdd64(<F64>, <F64>); %3 = SetVirtualRegister(REG1_F64, %2); %4 = "
        "ConvertU16U32(0x5); %5 = SetVirtualRegister(REG2_U16, %4); %6 = IAdd32(0x1, 0x2); %7 = "
        "SetVectorRegister(VGPR1, %6) | C: | D: %8 = GetVirtualRegister(REG0_F32x4); %9 = "
        "CompositeExtractF32x4(%8, 0x2); %10 = SetAttribute(<Attribute>, %9, 0x0); %11 = "
        "GetVirtualRegister(REG1_F64); %12 = ConvertF32F64(%11); %13 = SetAttribute(<Attribute>, "
        "%12, 0x1); %14 = GetVirtualRegister(REG2_U16); %15 = ConvertF32U16(%14); %16 = "
        "SetAttribute(<Attribute>, %15, 0x2)");
    // Now the path through C matters: the register reads in D become phis that take B's value or
    // an undefined one placed in A. The virtual register writes stay in B, although the phis refer
    // to the values themselves.
    p.Run(Opt::SsaRewritePass);
    EXPECT_EQ(
        p.Text(),
        "A: %0 = UndefU16(); %1 = UndefF64(); %2 = UndefF32x4() | B: %3 = "
        "CompositeConstructF32x4(1f, 2f, 3f, 4f); %4 = SetVirtualRegister(REG0_F32x4, %3); %5 = "
        "FPAdd64(<F64>, <F64>); %6 = SetVirtualRegister(REG1_F64, %5); %7 = ConvertU16U32(0x5); %8 "
        "= SetVirtualRegister(REG2_U16, %7); %9 = IAdd32(0x1, 0x2); %10 = SetVectorRegister(VGPR1, "
        "%9) | C: | D: %11 = Phi:U16[REG2_U16](B:%7, C:%0); %12 = Phi:F64[REG1_F64](B:%5, C:%1); "
        "%13 = Phi:F32x4[REG0_F32x4](B:%3, C:%2); %14 = Void(); %15 = CompositeExtractF32x4(%13, "
        "0x2); %16 = SetAttribute(<Attribute>, %15, 0x0); %17 = Void(); %18 = ConvertF32F64(%12); "
        "%19 = SetAttribute(<Attribute>, %18, 0x1); %20 = Void(); %21 = ConvertF32U16(%11); %22 = "
        "SetAttribute(<Attribute>, %21, 0x2)");
}

} // namespace
