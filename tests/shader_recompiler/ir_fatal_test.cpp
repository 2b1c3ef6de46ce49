// Misuse of the IR by our own code ends the process with exit code 23 and
// the check's exact message; each case runs in a child process.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "ir_test_support.h"

namespace {

using namespace Shader::IR;

// A block with an IAdd32 of two immediates and a three-pair phi.
struct Program {
    // The member initializers have run by now, so the pools and both blocks exist. The phi can
    // take the addition as an operand because that was appended first.
    Program() {
        add = &*block->AppendNewInst(Opcode::IAdd32, {Value{1u}, Value{2u}});
        phi = &*block->AppendNewInst(Opcode::Phi, {});
        for (int i = 0; i < 3; ++i) {
            // All pairs name the same block and value, since the cases depend on the number of
            // pairs. Indices 0 to 2 are valid, which makes 3 the first one out of bounds.
            phi->AddPhiOperand(block, Value{add});
        }
    }
    // Declared before the blocks because members are initialized in declaration order and both
    // blocks come from these pools.
    IrTest::Pools pools;
    Block* block = pools.NewBlock();
    // Starts without edges; the cases that need a successor or a predecessor link it themselves.
    Block* other = pools.NewBlock();
    Inst* add;
    Inst* phi;
};

TEST(IrFatal, MisuseExitsWithTheCheckMessage) {
    // Limits are crossed by the smallest step where possible: argument 2 of a two-operand
    // addition, 103 + 1 for a scalar register, 250 + 6 = 256 for a vector register. Cases that
    // need no block ignore the program they are given.
    const struct {
        const char* what;
        std::function<void(Program&)> misuse;
        // Compared as a whole, so a change to the wording of a check must be made here too. An
        // empty string expects the process to end without a message.
        const char* message;
    } cases[] = {
        {"argument count", [](Program& p) { p.block->AppendNewInst(Opcode::IAdd32, {Value{1u}}); },
         "Invalid number of arguments 1 in IAdd32"},
        {"arguments to a phi", [](Program& p) { p.block->AppendNewInst(Opcode::Phi, {Value{1u}}); },
         "Invalid number of arguments 1 in Phi"},
        {"SetArg at the argument count", [](Program& p) { p.add->SetArg(2, Value{3u}); },
         "Out of bounds argument index 2 in opcode IAdd32"},
        {"SetArg past a phi's pairs", [](Program& p) { p.phi->SetArg(3, Value{3u}); },
         "Out of bounds argument index 3 in opcode Phi"},
        {"PhiBlock 3 on three pairs", [](Program& p) { (void)p.phi->PhiBlock(3); },
         "Out of bounds argument index 3 in phi instruction"},
        {"PhiBlock of another opcode", [](Program& p) { (void)p.add->PhiBlock(0); },
         "IAdd32 is not a Phi instruction"},
        {"phi operand on another opcode",
         [](Program& p) { p.add->AddPhiOperand(p.block, Value{p.add}); },
         "IAdd32 is not a Phi instruction"},
        {"copying a phi", [](Program& p) { p.block->PrependNewInst(p.block->end(), *p.phi); },
         "Copying phi node"},
        {"immediates test on a phi", [](Program& p) { (void)p.phi->AreAllArgsImmediates(); },
         "Testing for all arguments are immediates on phi instruction"},
        {"transition into a phi", [](Program& p) { p.add->ReplaceOpcode(Opcode::Phi); },
         "Cannot transition into Phi"},
        {"opcode of a phi that still has pairs",
         [](Program& p) { p.phi->ReplaceOpcode(Opcode::UndefU32); },
         "Replacing the opcode of a phi that still has 3 operands"},
        {"replacing uses with the instruction itself",
         [](Program& p) { p.add->ReplaceUsesWith(Value{p.add}); },
         "Replacing the uses of IAdd32 with itself"},
        {"parent of a loose instruction",
         [](Program&) {
             // Constructed directly instead of being appended, so no block owns it.
             const Inst loose{Opcode::LaneId, 0};
             (void)loose.GetParent();
         },
         ""},
        {"branch added twice",
         [](Program& p) {
             // The first call is valid and sets up the edge; the second repeats it and must fail.
             p.block->AddBranch(p.other);
             p.block->AddBranch(p.other);
         },
         "Successor already inserted"},
        {"typed value of another type", [](Program&) { (void)U32{Value{1.0f}}; },
         "Incompatible types U32 and F32"},
        {"typed value of nothing", [](Program&) { (void)U32U64{Value{}}; },
         "Incompatible types U32|U64 and Void"},
        {"typed result of the generic maker",
         [](Program& p) {
             // The requested type is wrong on purpose: LaneId yields U32, as the message says.
             IREmitter ir{*p.block};
             (void)ir.Inst<U64>(Opcode::LaneId);
         },
         "Incompatible types U64 and U32"},
        {"patch equality", [](Program&) { (void)(Value{Patch{1}} == Value{Patch{1}}); },
         "Invalid type Patch"},
        {"virtual register equality",
         [](Program&) {
             // Both sides hold the same register, so the failure comes from the type having no
             // equality and not from differing values.
             const VirtualReg reg{1, Type::U32};
             (void)(Value{reg} == Value{reg});
         },
         "Invalid type VirtualReg"},
        {"string literal hash", [](Program&) { (void)Value{"text"}.Hash(); },
         "Invalid type StringLiteral"},
        {"virtual register hash",
         [](Program&) {
             (void)Value{VirtualReg{1, Type::U32}}.Hash();
         },
         "Invalid type VirtualReg"},
        {"Opaque virtual register",
         [](Program&) {
             (void)VirtualReg{1, Type::Opaque};
         },
         "Virtual register 1 declared Opaque"},
        {"scalar register past 103", [](Program&) { (void)(ScalarReg{103} + 1); },
         "Overflow on register arithmetic"},
        {"vector register past 255", [](Program&) { (void)(VectorReg{250} + 6); },
         "Overflow on register arithmetic"},
        {"attribute past Param31", [](Program&) { (void)(Attribute::Param31 + 1); },
         "Overflow on register arithmetic"},
        {"dump of a predecessor without a number",
         [](Program& p) {
             // Makes the other block a predecessor, while the map below numbers just the block
             // being dumped.
             p.other->AddBranch(p.block);
             const std::map<const Block*, std::size_t> blocks{{p.block, 0}};
             std::map<const Inst*, std::size_t> insts;
             std::size_t counter = 0;
             (void)DumpBlock(*p.block, blocks, insts, counter);
         },
         ""},
        {"dump of an unknown tag",
         [](Program& p) {
             // Tags the phi that the dump will reach, with a register number the dump has no name
             // for.
             p.phi->SetTag(RegTag{365, 0, Type::Void});
             const std::map<const Block*, std::size_t> blocks;
             std::map<const Inst*, std::size_t> insts;
             std::size_t counter = 0;
             (void)DumpBlock(*p.block, blocks, insts, counter);
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because a misuse may change the program before its check
        // fires.
        Program program;
        // The check ends the process it runs in, so the misuse happens in the child and the loop
        // can go on to the next case.
        const IrTest::ChildResult child = IrTest::RunInChild([&] { c.misuse(program); });
        // Tells a failed check from a misuse that went through or a child that ended in another
        // way.
        EXPECT_EQ(child.exit_code, 23) << child.err;
        EXPECT_EQ(child.message, c.message) << child.err;
    }
}

} // namespace
