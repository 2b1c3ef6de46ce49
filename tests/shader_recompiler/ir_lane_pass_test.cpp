// Read-lane and inverse-ballot elimination, phi simplification and the
// 64-bit float lowering.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ir_passes_support.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace {

using namespace PassTest;
namespace Opt = Shader::Optimization;

// Each phi goes in front of everything in the block, so the later of two comes first. Operands are
// added afterwards, which lets a loop phi name a value emitted after it.
Inst* NewPhi(Block* block, Type type) {
    return &*block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u64>(type));
}

// A use with side effects, which dead-code elimination keeps.
void Keep(IREmitter& ir, const Value& value) {
    // The type picks the opcode and with it the slot the value lands in: 0 for a condition, 1 for
    // an attribute, 2 for a store. Kept reads those slots back, so the two switches have to change
    // together.
    switch (value.Type()) {
    case Type::U1:
        ir.ConditionRef(U1{value});
        return;
    case Type::U64:
        ir.Inst(Opcode::StoreBufferU64, Value{0u}, Value{0u}, value);
        return;
    case Type::F32:
        ir.SetAttribute(Attribute::RenderTarget0, F32{value}, 0);
        return;
    default:
        ir.Inst(Opcode::StoreBufferU32, Value{0u}, Value{0u}, value);
        return;
    }
}

// What the block's last Keep keeps.
Value Kept(const Block* block) {
    // Looks only at the final instruction, so nothing may be emitted after the Keep whose value is
    // wanted.
    const Inst& last = block->Instructions().back();
    switch (last.GetOpcode()) {
    case Opcode::ConditionRef:
        return last.Arg(0);
    case Opcode::SetAttribute:
        return last.Arg(1);
    default:
        return last.Arg(2);
    }
}

TEST(ReadLaneElimination, StraightChains) {
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    const U32 v = ir.GetVectorReg(VectorReg{3});
    const U32 a = ir.GetScalarReg(ScalarReg{9});
    const U32 b = ir.GetScalarReg(ScalarReg{10});
    const U32 undef{ir.Inst(Opcode::UndefU32)};
    // Lane 3 holds a and lane 5, written last, holds b. A read of lane 3 has to step over the
    // write of lane 5 to reach a.
    const U32 chain = ir.WriteLane(ir.WriteLane(v, a, ir.Imm32(3u)), b, ir.Imm32(5u));
    Keep(ir, ir.ReadLane(chain, ir.Imm32(3u)));                                // a
    Keep(ir, ir.ReadLane(ir.WriteLane(undef, a, ir.Imm32(3u)), ir.Imm32(4u))); // stays
    Keep(ir, ir.ReadLane(chain, ir.GetScalarReg(ScalarReg{11})));              // not immediate
    p.Run(Opt::ReadLaneEliminationPass);
    // No dead code is removed here, so the resolved read shows as Void at %6 and its store takes
    // %1, which is a. The writes remain, and %9 and %12 are the two reads that stay.
    EXPECT_EQ(
        p.Text(),
        "A: %0 = GetVectorRegister(VGPR3); %1 = GetScalarRegister(SGPR9); %2 = "
        "GetScalarRegister(SGPR10); %3 = UndefU32(); %4 = WriteLane(%0, %1, 0x3); %5 = "
        "WriteLane(%4, %2, 0x5); %6 = Void(); %7 = StoreBufferU32(0x0, 0x0, %1); %8 = "
        "WriteLane(%3, %1, 0x3); %9 = ReadLane(%8, 0x4); %10 = StoreBufferU32(0x0, 0x0, %9); %11 = "
        "GetScalarRegister(SGPR11); %12 = ReadLane(%5, %11); %13 = StoreBufferU32(0x0, 0x0, %12)");
}

// Lane 2 written in a loop body and read after the loop, over a header phi
// of the vector register; with a lane read inside the web it stays.
TEST(ReadLaneElimination, ThroughALoopWeb) {
    for (const bool read_in_web : {false, true}) {
        SCOPED_TRACE(read_in_web);
        Prog p{"ABC", {"AB", "BB", "BC"}};
        IREmitter a = p.At('A');
        const U32 undef{a.Inst(Opcode::UndefU32)};
        Inst* const phi = NewPhi(p['B'], Type::U32);
        IREmitter b = p.At('B');
        const U32 x = b.GetScalarReg(ScalarReg{4});
        U32 previous{Value{phi}};
        // Puts a lane read between the phi and the write, so the new vector value is built on lane
        // 1 of the old one. Lane 7 can then no longer be followed through phis and writes alone.
        if (read_in_web) previous = b.ReadLane(previous, b.Imm32(1u));
        const U32 written = b.WriteLane(previous, x, b.Imm32(2u));
        phi->AddPhiOperand(p['A'], undef);
        phi->AddPhiOperand(p['B'], written);
        IREmitter c = p.At('C');
        // Nothing writes lane 7. Without the inner read it is traced through the phi to the
        // undefined start value %0; with it, the read stays.
        Keep(c, c.ReadLane(written, c.Imm32(7u)));
        // Lane 2 of the header phi is undefined on entry from A and x when coming round from B, so
        // it becomes a phi of its own, %1, in both variants.
        Keep(c, c.ReadLane(U32{Value{phi}}, c.Imm32(2u)));
        p.Run(Opt::ReadLaneEliminationPass);
        EXPECT_EQ(
            p.Text(),
            read_in_web
                ? "A: %0 = UndefU32() | B: %1 = Phi:U32(A:%0, B:%3); %2 = Phi:U32(A:%0, B:%5); %3 "
                  "= GetScalarRegister(SGPR4); %4 = ReadLane(%2, 0x1); %5 = WriteLane(%4, %3, 0x2) "
                  "| C: %6 = ReadLane(%5, 0x7); %7 = StoreBufferU32(0x0, 0x0, %6); %8 = Void(); %9 "
                  "= StoreBufferU32(0x0, 0x0, %1)"
                : "A: %0 = UndefU32() | B: %1 = Phi:U32(A:%0, B:%3); %2 = Phi:U32(A:%0, B:%4); %3 "
                  "= GetScalarRegister(SGPR4); %4 = WriteLane(%2, %3, 0x2) | C: %5 = Void(); %6 = "
                  "StoreBufferU32(0x0, 0x0, %0); %7 = Void(); %8 = StoreBufferU32(0x0, 0x0, %1)");
    }
}

TEST(InverseBallotElimination, MasksBecomeBooleans) {
    Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
    IREmitter a = p.At('A');
    const U1 x = a.GetScc();
    const U1 y = a.GetExec();
    const U64 both{a.BitwiseAnd(a.Ballot(x), a.Ballot(y))};
    Keep(a, a.InverseBallot(both));
    // All ones means true in every lane, so this becomes SelectU1(x, y, true). The two tests of it
    // below must share that one select, %4.
    const U64 chosen{a.Inst(Opcode::SelectU64, x, a.Ballot(y), a.Imm64(~u64{0}))};
    Keep(a, a.InverseBallot(chosen));
    Keep(a, a.InverseBallot(chosen));
    // This mask is neither zero nor all ones, so it has no boolean constant: the InverseBallot
    // stays and the pass logs a message.
    Keep(a, a.InverseBallot(a.Imm64(u64{0xFFFF})));
    Keep(a, a.InverseBallot(U64{a.BitwiseNot(U64{a.Inst(Opcode::UndefU64)})}));
    Inst* const phi = NewPhi(p['D'], Type::U64);
    // The ballot is emitted in A, which runs before B, so its value is available on the edge from
    // B. With zero from C, the 64-bit phi becomes a U1 phi of x and false.
    phi->AddPhiOperand(p['B'], a.Ballot(x));
    phi->AddPhiOperand(p['C'], a.Imm64(u64{0}));
    IREmitter d = p.At('D');
    Keep(d, d.InverseBallot(U64{Value{phi}}));
    testing::internal::CaptureStderr();
    p.Run(Opt::InverseBallotEliminationPass);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unhandled immediate argument 0xffff for InverseBallot"), std::string::npos)
        << log;
    // Clears the ballots and 64-bit mask operations that lost their users, leaving the booleans
    // and the one mask test that stayed.
    p.Run(Opt::DeadCodeEliminationPass);
    EXPECT_EQ(p.Text(), "A: %0 = GetScc(); %1 = GetExec(); %2 = LogicalAnd(%0, %1); %3 = "
                        "ConditionRef(%2); %4 = SelectU1(%0, %1, true); %5 = ConditionRef(%4); %6 "
                        "= ConditionRef(%4); %7 = InverseBallot(0xffffu64); %8 = ConditionRef(%7); "
                        "%9 = UndefU1(); %10 = LogicalNot(%9); %11 = ConditionRef(%10) | B: | C: | "
                        "D: %12 = Phi:U1(B:%0, C:false); %13 = ConditionRef(%12)");
}

// Enough casts of distinct values that the table of kept casts grows
// several times before the second cast of each is looked up: every second
// cast reads the first, and casts of the other kind stay apart.
TEST(InverseBallotElimination, SecondCastsOfManyValuesTakeTheFirst) {
    constexpr std::size_t Count = 1000;
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    std::vector<Value> values;
    std::vector<Inst*> first;
    for (std::size_t i = 0; i < Count; ++i) {
        // Registers repeat after 256, but each call emits its own read: register 0 is read at 0,
        // 256, 512 and 768 by four distinct instructions.
        values.push_back(ir.GetVectorReg(VectorReg{static_cast<u32>(i % 256)}));
        first.push_back(ir.Inst(Opcode::BitCastF32U32, values.back()).Inst());
    }
    for (std::size_t i = 0; i < Count; ++i) {
        // Keep turns F32 values into SetAttribute and U32 values into StoreBufferU32, which is how
        // the loop after the pass tells the two kinds of cast apart.
        Keep(ir, ir.Inst(Opcode::BitCastF32U32, values[i]));
        Keep(ir, ir.Inst(Opcode::BitCastU32F32, Value{first[i]}));
    }
    p.Run(Opt::InverseBallotEliminationPass);
    std::size_t i = 0;
    std::size_t inverse = 0;
    for (const Inst& inst : *p['A']) {
        if (inst.GetOpcode() == Opcode::SetAttribute) {
            // Attributes come in the order of the values, so the running index names the first
            // cast to expect. The assertion keeps a surplus one from indexing past the vector.
            ASSERT_LT(i, Count);
            EXPECT_EQ(inst.Arg(1), Value{first[i]}) << "value " << i;
            ++i;
        } else if (inst.GetOpcode() == Opcode::StoreBufferU32) {
            const Value stored = inst.Arg(2);
            ASSERT_TRUE(stored.IsInst());
            EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::BitCastU32F32);
            ++inverse;
        }
    }
    // Without these counts, a pass that dropped the uses would leave the loop with nothing to
    // compare.
    EXPECT_EQ(i, Count);
    EXPECT_EQ(inverse, Count);
}

TEST(PhiSimplification, HoistsPureOperationsOnly) {
    // A pure operation done on both edges can be done once after the merge, on a phi of its
    // inputs. Ballot and ReadFirstLane depend on the lanes active in their block, and a load on
    // what memory holds at that point, so these must stay in B and C.
    const struct {
        const char* what;
        Opcode op;
        bool hoisted;
    } cases[] = {
        {"bit cast", Opcode::BitCastU32F32, true},
        {"ballot", Opcode::Ballot, false},
        {"first lane", Opcode::ReadFirstLane, false},
        {"shared-memory load", Opcode::LoadSharedU32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
        const Type in = ArgTypeOf(c.op, 0);
        const auto input = [&](char block, u32 reg) -> Value {
            IREmitter ir = p.At(block);
            const U32 raw = ir.GetScalarReg(ScalarReg{reg});
            if (in == Type::F32) {
                return ir.Inst(Opcode::GetAttribute, Value{Attribute::Param0}, raw, ir.Imm32(0u));
            }
            if (in == Type::U1) return ir.IEqual(raw, ir.Imm32(0u));
            return raw;
        };
        const Value from_b = p.At('B').Inst(c.op, input('B', 1));
        const Value from_c = p.At('C').Inst(c.op, input('C', 2));
        Inst* const phi = NewPhi(p['D'], from_b.Type());
        phi->AddPhiOperand(p['B'], from_b);
        phi->AddPhiOperand(p['C'], from_c);
        IREmitter d = p.At('D');
        Keep(d, Value{phi});
        p.Run(Opt::PhiSimplificationPass);
        const Inst* const user = Kept(p['D']).Inst();
        // When hoisted, the kept value is the operation and the phi has taken the input type, F32
        // for the bit cast. Otherwise the kept value is still the phi, typed like the results.
        EXPECT_EQ(user->GetOpcode() == c.op, c.hoisted);
        EXPECT_EQ(phi->Type(), c.hoisted ? in : from_b.Type());
    }
}

TEST(PhiSimplification, ExtractionsOfOtherIndicesAndImmediatesStay) {
    Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
    const Value v =
        p.At('A').CompositeConstruct(p.At('A').Imm32(1u), p.At('A').Imm32(2u),
                                     p.At('A').GetScalarReg(ScalarReg{0}), p.At('A').Imm32(4u));
    Inst* const phi = NewPhi(p['D'], Type::U32);
    // Same opcode and same vector, but index 1 against index 2, so one extraction after the merge
    // could not stand for both.
    phi->AddPhiOperand(p['B'], p.At('B').CompositeExtract(v, 1));
    phi->AddPhiOperand(p['C'], p.At('C').CompositeExtract(v, 2));
    Inst* const imm = NewPhi(p['D'], Type::U32);
    imm->AddPhiOperand(p['B'], Value{5u});
    imm->AddPhiOperand(p['C'], p.At('C').BitCast<U32, F32>(F32{Value{1.0f}}));
    IREmitter d = p.At('D');
    Keep(d, Value{phi});
    Keep(d, Value{imm});
    const std::string before = p.Text();
    p.Run(Opt::PhiSimplificationPass);
    EXPECT_EQ(p.Text(), before);
}

// Two registers that hold x before a loop and are set to y on one branch
// inside it: two equal components of a header and a merge phi each.
TEST(PhiSimplification, EqualComponentsMerge) {
    Prog p{"AHBCMX", {"AH", "HB", "HC", "BM", "CM", "MH", "MX"}};
    IREmitter a = p.At('A');
    const U32 x = a.GetScalarReg(ScalarReg{0});
    const U32 y = p.At('B').GetScalarReg(ScalarReg{1});
    Inst* heads[2];
    Inst* merges[2];
    // All four phis are made before any operand is added, because heads and merges refer to each
    // other round the loop.
    for (int r = 0; r < 2; ++r) {
        heads[r] = NewPhi(p['H'], Type::U32);
        merges[r] = NewPhi(p['M'], Type::U32);
    }
    // The heads are equal only if the merges are, and the other way round, so comparing one pair
    // on its own settles nothing; the four phis have to be judged as a group.
    for (int r = 0; r < 2; ++r) {
        heads[r]->AddPhiOperand(p['A'], x);
        heads[r]->AddPhiOperand(p['M'], Value{merges[r]});
        merges[r]->AddPhiOperand(p['B'], y);
        merges[r]->AddPhiOperand(p['C'], Value{heads[r]});
    }
    IREmitter out = p.At('X');
    // Users of the second component become users of the first, and their
    // equal bit casts collapse.
    Keep(out, out.BitCast<F32, U32>(U32{Value{merges[0]}}));
    Keep(out, out.BitCast<F32, U32>(U32{Value{merges[1]}}));
    p.Run(Opt::PhiSimplificationPass);
    p.Run(Opt::DeadCodeEliminationPass);
    EXPECT_EQ(
        p.Text(),
        "A: %0 = GetScalarRegister(SGPR0) | H: %1 = Phi:U32(A:%0, M:%3) | B: %2 = "
        "GetScalarRegister(SGPR1) | C: | M: %3 = Phi:U32(B:%2, C:%1) | X: %4 = BitCastF32U32(%3); "
        "%5 = SetAttribute(<Attribute>, %4, 0x0); %6 = SetAttribute(<Attribute>, %4, 0x0)");
}

TEST(PhiSimplification, AChainOfTenThousandPhis) {
    std::string names;
    for (int i = 0; i < 4; ++i)
        names += static_cast<char>('A' + i);
    Prog p{"ABCD", {"AB", "AC", "BD", "CD"}};
    Block* const d = p['D'];
    const Value x = p.At('A').GetScalarReg(ScalarReg{0});
    Value previous = x;
    std::vector<Inst*> phis;
    // Each phi gets the same value from both sides, so it equals the one before it and in the end
    // x. A pass recursing along the operands would nest 10000 calls here.
    for (int i = 0; i < 10000; ++i) {
        // Inserted at the end, since NewPhi would put the chain in reverse order.
        Inst* const phi =
            &*d->PrependNewInst(d->end(), Opcode::Phi, {}, static_cast<u64>(Type::U32));
        phi->AddPhiOperand(p['B'], previous);
        phi->AddPhiOperand(p['C'], previous);
        previous = Value{phi};
    }
    IREmitter ir = p.At('D');
    Keep(ir, previous);
    p.Run(Opt::PhiSimplificationPass);
    // The 10000 chain instructions plus the store from Keep: the pass unlinks none of them.
    EXPECT_EQ(p['D']->size(), 10001u);
}

// Comparing bits tells -0 from +0 and lets a NaN match itself, which == on floats does not.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// The words of a double through the lowered pack, evaluated by folding.
u32 PackedBits(u64 bits) {
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    // The low word comes first: 1.0 is passed as 0 and 0x3FF00000.
    const Value words = ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                              ir.Imm32(static_cast<u32>(bits >> 32)));
    const Value packed = ir.PackDouble2x32(words);
    Keep(ir, ir.FPConvert(32, F64{packed}));
    p.Run(Opt::LowerFp64ToFp32);
    p.Run([](Program& program) { Opt::ConstantPropagationPass(program.post_order_blocks); });
    const Value kept = Kept(p['A']);
    EXPECT_TRUE(kept.IsImmediate()) << p.Text();
    // The expectation above has already failed the test if the value is no immediate; 0 just
    // avoids reading a float out of an instruction.
    return kept.IsImmediate() ? Bits(kept.F32()) : 0;
}

TEST(LowerFp64, PackFoldsToTheBinary32Value) {
    const u64 inf = 0x7FF0000000000000;
    // Binary32 drops the low 29 mantissa bits. A NaN with only bit 0 set is left with an empty
    // mantissa, which is infinity, while the quiet NaN keeps its top bit and gives 0x7FC00000.
    const struct {
        const char* what;
        u64 bits;
        u32 expected;
    } cases[] = {
        {"1.0", std::bit_cast<u64>(1.0), Bits(1.0f)},
        {"-2.0", std::bit_cast<u64>(-2.0), Bits(-2.0f)},
        {"+0", 0, 0},
        {"-0", 1ull << 63, 0x80000000u},
        {"+inf", inf, 0x7F800000u},
        {"-inf", inf | (1ull << 63), 0xFF800000u},
        {"quiet NaN", 0x7FF8000000000000, 0x7FC00000u},
        {"NaN with low mantissa bits only", inf | 1, 0x7F800000u},
        {"1e-300 flushes to zero", std::bit_cast<u64>(1e-300), 0},
        {"-1e-300 flushes to minus zero", std::bit_cast<u64>(-1e-300), 0x80000000u},
        {"1e300 saturates to infinity", std::bit_cast<u64>(1e300), 0x7F800000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackedBits(c.bits), c.expected) << c.what;
    }
}

TEST(LowerFp64, OpcodesNarrowAndConversionsGo) {
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    const F32 x = ir.BitCast<F32, U32>(ir.GetScalarReg(ScalarReg{0}));
    // Lowered, a double is held as a 32-bit float, so the widening is x itself and the sum becomes
    // FPAdd32(%1, %1), looked for at the end.
    const F64 wide{ir.FPConvert(64, x)};
    const F64 sum{ir.FPAdd(wide, wide)};
    Keep(ir, ir.UnpackDouble2x32(sum));
    Keep(ir, ir.UnpackDouble2x32(F64{ir.FPConvert(64, F32{Value{1.0f}})}));
    p.Run(Opt::LowerFp64ToFp32);
    p.Run([](Program& program) { Opt::ConstantPropagationPass(program.post_order_blocks); });
    p.Run(Opt::DeadCodeEliminationPass);
    const Value last = Kept(p['A']);
    ASSERT_EQ(last.Inst()->GetOpcode(), Opcode::CompositeConstructU32x2);
    EXPECT_EQ(last.Inst()->Arg(0), Value{0u});
    // As a double, 1.0 is 0x3FF0000000000000. Unpacking has to give those binary64 words although
    // the value is held in 32 bits.
    EXPECT_EQ(last.Inst()->Arg(1), Value{0x3FF00000u});
    EXPECT_NE(p.Text().find("FPAdd32(%1, %1)"), std::string::npos) << p.Text();
}

} // namespace
