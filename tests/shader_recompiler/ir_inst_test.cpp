/*
 * Exercises the shader IR's opcode table, its instructions and their pooled storage, and the use
 * lists that link an instruction to the operand slots reading it. The table tests walk the opcodes
 * by index and compare them with a golden file and a listed set. The pool tests build
 * instructions, release the pools and build again over the same storage. The rewrite tests change
 * operands, opcodes and phis, compare use lists as ordered {user, slot} pairs, and hand the blocks
 * to IrTest::ValidateUses, whose empty result means that no mismatch was found. Later steps of a
 * rewrite test start from the state the earlier ones left, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "common/object_pool.h"
#include "ir_test_support.h"
#include "shader_recompiler/ir/opcodes.h"

namespace {

using namespace Shader::IR;

// A file that cannot be opened yields an empty string rather than an error, so a missing golden
// file shows up as a failed comparison against the whole table.
std::string ReadFile(const std::string& path) {
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(IrOpcodeTable, RowsMatchTheGoldenList) {
    // These two pin the size and the last entry together: indices run from 0 to 426. Adding or
    // removing an opcode stops the build here until the numbers and the golden file are brought up
    // to date.
    static_assert(Detail::NUM_OPCODES == 427);
    static_assert(static_cast<u32>(Opcode::Memtime) == 426);
    std::string table;
    for (std::size_t index = 0; index < Detail::NUM_OPCODES; ++index) {
        const auto op = static_cast<Opcode>(index);
        // One row per opcode in index order, in the form "Name: Type(Arg, Arg)". An opcode without
        // arguments gives "Name: Type()". Because the order is part of the text, swapping two
        // opcodes also fails the comparison.
        table += fmt::format("{}: {}(", NameOf(op), TypeOf(op));
        for (std::size_t arg = 0; arg < NumArgsOf(op); ++arg) {
            table += fmt::format("{}{}", arg == 0 ? "" : ", ", ArgTypeOf(op, arg));
        }
        table += ")\n";
        // The argument count is the run of leading non-Void types: nothing
        // typed may follow a Void.
        for (std::size_t arg = NumArgsOf(op); arg < 6; ++arg) {
            EXPECT_EQ(ArgTypeOf(op, arg), Type::Void) << NameOf(op) << " argument " << arg;
        }
        // The fmt formatter for opcodes must print the same name as the table does.
        EXPECT_EQ(fmt::format("{}", op), NameOf(op));
    }
    EXPECT_EQ(table, ReadFile(IR_TEST_DIR "/ir_opcodes.golden"));
}

TEST(IrOpcodeTable, SideEffectsExactlyAsListed) {
    // The set stores views, not copies, so the names inserted below must refer to characters that
    // outlive the loop iteration that found them.
    std::set<std::string_view> expected{
        "ConditionRef",
        "Prologue",
        "Epilogue",
        "Discard",
        "DiscardCond",
        "DebugPrint",
        "Barrier",
        "WorkgroupMemoryBarrier",
        "DeviceMemoryBarrier",
        "SubgroupBarrier",
        "EmitVertex",
        "EmitPrimitive",
        "WriteSharedU16",
        "WriteSharedU32",
        "WriteSharedU64",
        "SetAttribute",
        "SetPatch",
        "SetTcsGenericAttribute",
        "ImageWrite",
    };
    // Families are matched by prefix instead of being spelled out. With the 19 names above, the 75
    // members counted here make 94 opcodes that are expected to have side effects.
    const struct {
        std::string_view prefix;
        std::size_t count;
    } families[] = {
        {"SharedAtomic", 24},
        {"StoreBuffer", 12},
        {"BufferAtomic", 25},
        {"ImageAtomic", 14},
    };
    for (const auto& family : families) {
        std::size_t count = 0;
        for (std::size_t index = 0; index < Detail::NUM_OPCODES; ++index) {
            const std::string_view name = NameOf(static_cast<Opcode>(index));
            if (name.starts_with(family.prefix)) {
                expected.insert(name);
                ++count;
            }
        }
        // Without this count, a new opcode that happens to share a prefix would enter the expected
        // set unnoticed, and a renamed one would silently drop out of it.
        EXPECT_EQ(count, family.count) << family.prefix;
    }
    for (std::size_t index = 0; index < Detail::NUM_OPCODES; ++index) {
        const auto op = static_cast<Opcode>(index);
        const Inst inst{op, 0};
        // Comparing the two booleans checks both directions: a listed opcode that reports no side
        // effects fails, and so does an unlisted one that reports some.
        EXPECT_EQ(inst.MayHaveSideEffects(), expected.contains(NameOf(op))) << NameOf(op);
    }
}

TEST(IrInst, CreationState) {
    IrTest::Pools pools;
    Block* block = pools.NewBlock();
    const auto phi = block->AppendNewInst(Opcode::Phi, {});
    // A phi has no result type of its own in the table, where it is Opaque. Its type is kept in
    // the flags, so whoever creates a phi must set them before Type() is meaningful.
    phi->SetFlags(static_cast<u32>(Type::U32));
    EXPECT_EQ(phi->Type(), Type::U32);
    EXPECT_EQ(TypeOf(Opcode::Phi), Type::Opaque);
    EXPECT_EQ(phi->NumArgs(), 0u);

    // Prepending before end() places the instruction last, like an append, but this overload also
    // takes the initial flags.
    const auto lane = block->PrependNewInst(block->end(), Opcode::LaneId, {}, 0xABCD);
    EXPECT_TRUE(lane->AreAllArgsImmediates());
    EXPECT_EQ(lane->Flags<u64>(), 0xABCDu);
    EXPECT_EQ(lane->Tag().kind, RegTag::None);
    EXPECT_EQ(lane->Definition(), 0u);
    EXPECT_EQ(lane->Scc(), 0u);
    EXPECT_EQ(lane->GetParent(), block);

    // Empty operands count as immediates; a reference does not.
    const auto add = block->AppendNewInst(Opcode::IAdd32, {Value{&*lane}, Value{2u}});
    EXPECT_FALSE(add->AreAllArgsImmediates());
    EXPECT_EQ(lane->UseCount(), 1u);
    // Overwriting the slot must unlink the record that the old operand had in lane's use list,
    // which brings the count from 1 back to 0.
    add->SetArg(0, Value{});
    EXPECT_TRUE(add->AreAllArgsImmediates());
    EXPECT_EQ(lane->UseCount(), 0u);

    // A narrower flag type keeps the bits above it.
    add->SetFlags<u64>(0x1234'0000'0000'0001ull);
    add->SetFlags<u32>(7);
    EXPECT_EQ(add->Flags<u64>(), 0x1234'0000'0000'0007ull);

    const auto first = block->PrependNewInst(block->begin(), Opcode::GetScc, {});
    EXPECT_EQ(&*block->begin(), &*first);
    // The phi, lane, add and GetScc.
    EXPECT_EQ(block->size(), 4u);
}

// The pool builds each compilation's instructions over the last one's without
// destroying them: every new instruction must start as fresh as in a new
// pool, and the phis whose pairs grew onto the heap must give it back (the
// sanitizer build reports a leak or a double free).
TEST(IrInstPool, ACompilationBuildsOverTheLastAsIfTheStorageWereNew) {
    // The instruction pool lives across the three rounds while the block pool is made anew in
    // each, so what is reused from round to round is the instruction storage.
    InstPool insts{4};
    for (u32 compilation = 0; compilation < 3; ++compilation) {
        SCOPED_TRACE(compilation);
        Common::ObjectPool<Block> blocks{2};
        Block* const block = blocks.Create(insts);
        Block* const preds[] = {blocks.Create(insts), blocks.Create(insts)};
        // Past several chunks at first, which the next compilations find in
        // one; the last puts instructions of one operand where the one
        // before had four.
        std::vector<Inst*> made;
        const bool narrow = compilation == 2;
        for (u32 i = 0; i < 10; ++i) {
            // The instructions form a chain: the first reads an immediate, and the others read
            // their predecessor in all of their operands. A predecessor is therefore used once by
            // INeg32 or four times by the four-operand construct, and the last one is not used at
            // all.
            const Value last = made.empty() ? Value{i} : Value{made.back()};
            made.push_back(narrow ? &*block->AppendNewInst(Opcode::INeg32, {last})
                                  : &*block->AppendNewInst(Opcode::CompositeConstructU32x4,
                                                           {last, last, last, last}));
        }
        for (std::size_t i = 0; i + 1 < made.size(); ++i) {
            EXPECT_EQ(made[i]->UseCount(), narrow ? 1u : 4u) << i;
        }
        EXPECT_EQ(made.back()->UseCount(), 0u);
        // Built over four operands, one instruction's slots past its own are
        // empty, as a longer opcode sees them.
        if (narrow) {
            // INeg32 has one operand and the new opcode three, so slots 1 and 2 become visible
            // without having been written in this round. They must read as empty and not show
            // operands left by the previous round.
            made.front()->ReplaceOpcode(Opcode::CompositeConstructU32x3);
            for (u32 slot = 1; slot < 3; ++slot) {
                EXPECT_TRUE(made.front()->Arg(slot).IsEmpty()) << slot;
            }
        }
        // A phi grown onto the heap, and one grown and then removed.
        for (u32 kept = 0; kept < 2; ++kept) {
            Inst* const phi =
                &*block->PrependNewInst(block->begin(), Opcode::Phi, {}, u64(Type::U32));
            // Nine pairs exceed the inline storage. The predecessors alternate, which is enough
            // here because only the pairs' storage and records matter.
            for (u32 i = 0; i < 9; ++i)
                phi->AddPhiOperand(preds[i % 2], Value{made[i]});
            // The first phi is invalidated while the pools are live; the second still owns its
            // grown pairs when the pools are released. Both ways of giving the heap storage back
            // are thus taken.
            if (kept == 0) phi->Invalidate();
        }
        Block* const all[] = {block};
        EXPECT_EQ(IrTest::ValidateUses(all), "");
        // The blocks go first, while the instructions they list still have their storage.
        blocks.ReleaseContents();
        insts.ReleaseContents();
    }
}

// The emitter makes each instruction with an operand count it knows and
// writes only those operands, their records and the header. Built over
// storage that a grown phi and marked instructions of up to six operands
// used, each instruction of zero to six operands must start as fresh as in
// a new pool.
TEST(IrInstPool, EmitterInstructionsOfEveryCountStartFresh) {
    InstPool insts{4};
    Common::ObjectPool<Block> blocks{2};
    // Builds the same nine instructions on both passes, with operand counts 0, 1, 2, 3, 4, 3, 5, 4
    // and 6. The order of the returned vector must match the table of expected counts below, which
    // is indexed in parallel.
    const auto make = [](IREmitter& ir) {
        const U32 undef = ir.Inst<U32>(Opcode::UndefU32);
        const U32 neg = ir.Inst<U32>(Opcode::INeg32, undef);
        const U32 add = ir.Inst<U32>(Opcode::IAdd32, neg, 5u);
        const U32 extract = ir.Inst<U32>(Opcode::BitFieldUExtract, add, undef, 3u);
        const U32 insert = ir.Inst<U32>(Opcode::BitFieldInsert32, extract, add, neg, undef);
        const Value x3 = ir.Inst(Opcode::CompositeConstructU32x3, insert, insert, extract);
        const Value shuffle3 = ir.Inst(Opcode::CompositeShuffleU32x3, x3, x3, 0u, 1u, 5u);
        const Value x4 = ir.Inst(Opcode::CompositeConstructU32x4, undef, neg, add, insert);
        const Value shuffle4 = ir.Inst(Opcode::CompositeShuffleU32x4, x4, x4, 0u, 1u, 2u, 7u);
        return std::vector<Value>{undef, neg, add, extract, insert, x3, shuffle3, x4, shuffle4};
    };
    {
        Block* const block = blocks.Create(insts);
        Block* const pred = blocks.Create(insts);
        IREmitter ir{*block};
        Inst* const phi = &*block->AppendNewInst(Opcode::Phi, {});
        phi->SetFlags(static_cast<u64>(Type::U32));
        for (u32 i = 0; i < 9; ++i)
            phi->AddPhiOperand(pred, Value{i});
        for (const Value& value : make(ir)) {
            // Non-default marks are left in the storage on purpose. If construction skipped one of
            // these fields, the second pass would read 7 or 9 where it expects 0, or a Vector tag
            // where it expects None.
            value.Inst()->SetTag(RegTag{RegTag::Vector, 3, Type::U32});
            value.Inst()->SetDefinition(7);
            value.Inst()->SetScc(9);
        }
        blocks.ReleaseContents();
        insts.ReleaseContents();
    }
    Block* const block = blocks.Create(insts);
    IREmitter ir{*block};
    const std::vector<Value> made = make(ir);
    // Uses count operand slots, not distinct users. For example, insert is read twice by x3 and
    // once by x4, giving 3, and undef is read by neg, extract, insert and x4, giving 4.
    const struct {
        std::size_t args;
        std::size_t uses;
    } expected[] = {{0, 4}, {1, 3}, {2, 3}, {3, 2}, {4, 3}, {3, 2}, {5, 0}, {4, 2}, {6, 0}};
    // Fatal on mismatch, because the loop below indexes the expected table with positions in made.
    ASSERT_EQ(made.size(), std::size(expected));
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        const Inst& inst = *made[i].Inst();
        EXPECT_EQ(inst.NumArgs(), expected[i].args);
        EXPECT_EQ(inst.UseCount(), expected[i].uses);
        EXPECT_EQ(inst.Tag().kind, RegTag::None);
        EXPECT_EQ(inst.Definition(), 0u);
        EXPECT_EQ(inst.Scc(), 0u);
        EXPECT_EQ(inst.Flags<u64>(), 0u);
        EXPECT_EQ(inst.GetParent(), block);
    }
    // The last operand of the widest instruction, the slot furthest from the header.
    EXPECT_EQ(made[8].Inst()->Arg(5), Value{7u});
    EXPECT_EQ(made[6].Inst()->Arg(0), made[5]);
    EXPECT_EQ(block->size(), made.size());
    Block* const all[] = {block};
    EXPECT_EQ(IrTest::ValidateUses(all), "");
}

// One program rewritten step by step; the use records are validated after
// every step.
class IrRewrite : public ::testing::Test {
  protected:
    // Hands out the instruction's address, which the tests go on using after further insertions
    // into the block. An instruction must therefore not move once it is created.
    Inst* Append(Opcode op, std::initializer_list<Value> args) {
        return &*block->AppendNewInst(op, args);
    }
    // Copies the list in its link order, so a comparison with a literal vector checks the order of
    // the records as well as their content.
    static std::vector<Use> Records(const Inst* inst) {
        return {inst->Uses().begin(), inst->Uses().end()};
    }

    // Must be declared before the blocks: members are initialized in declaration order, and the
    // block initializers below call into pools.
    IrTest::Pools pools;
    Block* block = pools.NewBlock();
    Block* pred1 = pools.NewBlock();
    Block* pred2 = pools.NewBlock();
    Block* pred3 = pools.NewBlock();
};

TEST_F(IrRewrite, UseRecordsStayExactThroughEveryRewrite) {
    // At the start x is read by u1, u2 and u3, w by u5, u6 and twice by u7, and z only by slot 1
    // of u3.
    Inst* x = Append(Opcode::UndefU32, {});
    Inst* z = Append(Opcode::UndefU32, {});
    Inst* w = Append(Opcode::UndefU32, {});
    Inst* u1 = Append(Opcode::IAdd32, {Value{x}, Value{1u}});
    Inst* u2 = Append(Opcode::IMul32, {Value{2u}, Value{x}});
    Inst* u3 = Append(Opcode::BitwiseAnd32, {Value{x}, Value{z}});
    Inst* u5 = Append(Opcode::IAdd32, {Value{w}, Value{4u}});
    Inst* u6 = Append(Opcode::ISub32, {Value{5u}, Value{w}});
    Inst* u7 = Append(Opcode::IMul32, {Value{w}, Value{w}});
    // Filled in by later steps. The lambdas capture by reference, so a pointer assigned in one
    // step is seen by the ones after it, and the steps cannot be reordered or run alone.
    Inst* phi = nullptr;
    Inst* copy = nullptr;

    const struct {
        const char* step;
        std::function<void()> rewrite;
        std::function<void()> check;
    } steps[] = {
        {"three users replaced by an immediate", [&] { x->ReplaceUsesWith(Value{7u}); },
         [&] {
             EXPECT_EQ(u1->Arg(0), Value{7u});
             EXPECT_EQ(u2->Arg(1), Value{7u});
             EXPECT_EQ(u3->Arg(0), Value{7u});
             EXPECT_EQ(x->UseCount(), 0u);
             // Replacing an instruction's uses also invalidates the instruction itself: it turns
             // into Void but is still reachable through the pointer.
             EXPECT_EQ(x->GetOpcode(), Opcode::Void);
         }},
        {"users replaced by another instruction, records moved in walk order",
         [&] { w->ReplaceUsesWith(Value{z}); },
         [&] {
             // z already had {u3, 1}. The four records of w are appended behind it in the order
             // they had in w's list, including both slots of u7.
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u5, 0}, {u6, 1}, {u7, 0}, {u7, 1}}));
             EXPECT_EQ(u7->Arg(0), Value{z});
             EXPECT_EQ(w->UseCount(), 0u);
             EXPECT_EQ(w->GetOpcode(), Opcode::Void);
         }},
        {"one value in two slots, one cleared", [&] { u7->SetArg(1, Value{1u}); },
         [&] {
             // Only the record for slot 1 goes; slot 0 of the same user still reads z and keeps
             // its place.
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u5, 0}, {u6, 1}, {u7, 0}}));
         }},
        {"a slot set to its own value moves its record to the end",
         [&] { u5->SetArg(0, Value{z}); },
         [&] {
             // Setting a slot unlinks the old record and appends a new one even when the value is
             // unchanged, so {u5, 0} moves from second to last place.
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u6, 1}, {u7, 0}, {u5, 0}}));
         }},
        {"copy construction",
         [&] {
             u6->SetFlags<u64>(0xAB00'0000'0000'00CDull);
             // Given an instruction instead of an opcode, the insertion copies opcode, flags and
             // operands. The copy records its own uses of those operands but takes over none of
             // the source's users.
             copy = &*block->PrependNewInst(block->end(), *u6);
         },
         [&] {
             EXPECT_EQ(copy->GetOpcode(), Opcode::ISub32);
             EXPECT_EQ(copy->Flags<u64>(), 0xAB00'0000'0000'00CDull);
             EXPECT_EQ(copy->Arg(0), Value{5u});
             EXPECT_EQ(copy->GetParent(), block);
             EXPECT_EQ(copy->UseCount(), 0u);
             EXPECT_EQ(Records(z).back(), (Use{copy, 1}));
         }},
        {"ClearArgs", [&] { u5->ClearArgs(); },
         [&] {
             EXPECT_TRUE(u5->Arg(0).IsEmpty());
             EXPECT_TRUE(u5->Arg(1).IsEmpty());
             // Clearing empties the slots and drops their records but leaves the opcode, unlike
             // Invalidate in the next step.
             EXPECT_EQ(u5->GetOpcode(), Opcode::IAdd32);
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u6, 1}, {u7, 0}, {copy, 1}}));
         }},
        {"Invalidate", [&] { u6->Invalidate(); },
         [&] {
             EXPECT_EQ(u6->GetOpcode(), Opcode::Void);
             EXPECT_EQ(u6->NumArgs(), 0u);
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u7, 0}, {copy, 1}}));
         }},
        {"a phi grown past its two inline pairs",
         [&] {
             phi = &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                           static_cast<u32>(Type::U32));
             phi->AddPhiOperand(pred1, Value{z});
             phi->AddPhiOperand(pred2, Value{3u});
             phi->AddPhiOperand(pred3, Value{z});
             // Gives the phi a user, so that the following steps also show what happens to records
             // pointing at it.
             u1->SetArg(1, Value{phi});
         },
         [&] {
             EXPECT_EQ(phi->NumArgs(), 3u);
             EXPECT_EQ(phi->PhiBlock(2), pred3);
             EXPECT_EQ(phi->Arg(1), Value{3u});
             // The third pair is the one that did not fit inline; its record must still name slot
             // 2.
             EXPECT_EQ(Records(z).back(), (Use{phi, 2}));
             EXPECT_EQ(Records(phi), (std::vector<Use>{{u1, 1}}));
         }},
        {"ReplaceOpcode of a cleared phi",
         [&] {
             // The operands are cleared before the opcode changes. The phi's two records leave z's
             // list, while u1 goes on reading the instruction under its new opcode.
             phi->ClearArgs();
             phi->ReplaceOpcode(Opcode::UndefU32);
         },
         [&] {
             EXPECT_EQ(phi->NumArgs(), 0u);
             // The type now comes from the opcode instead of the flags.
             EXPECT_EQ(phi->Type(), Type::U32);
             EXPECT_EQ(Records(z), (std::vector<Use>{{u3, 1}, {u7, 0}, {copy, 1}}));
         }},
        {"the former phi replaced, its user reading the other instruction",
         [&] { phi->ReplaceUsesWith(Value{z}); },
         [&] {
             EXPECT_EQ(u1->Arg(1), Value{z});
             EXPECT_EQ(Records(z).back(), (Use{u1, 1}));
         }},
        {"a phi replaced by its value",
         [&] {
             Inst* merge = &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                                   static_cast<u32>(Type::U32));
             merge->AddPhiOperand(pred1, Value{z});
             merge->AddPhiOperand(pred2, Value{z});
             merge->AddPhiOperand(pred3, Value{copy});
             u2->SetArg(0, Value{merge});
             // The replacement is also an operand of the phi being replaced. u2's record joins z's
             // list while merge's records for slots 0 and 1 are still in it, and those two must
             // then disappear without disturbing it.
             merge->ReplaceUsesWith(Value{z});
             EXPECT_EQ(merge->GetOpcode(), Opcode::Void);
             EXPECT_EQ(merge->NumArgs(), 0u);
         },
         [&] {
             EXPECT_EQ(u2->Arg(0), Value{z});
             // The phi's third operand was the only reader of copy, so removing the phi leaves
             // copy unused.
             EXPECT_EQ(copy->UseCount(), 0u);
             EXPECT_EQ(Records(z),
                       (std::vector<Use>{{u3, 1}, {u7, 0}, {copy, 1}, {u1, 1}, {u2, 0}}));
         }},
        {"an opcode replaced by a shorter one, then removed",
         [&] { u3->ReplaceOpcode(Opcode::BitwiseNot32); },
         [&] {
             // BitwiseNot32 keeps slot 0, which became the immediate 7 in the first step. Slot 1
             // no longer exists, so its record must leave z's list.
             EXPECT_EQ(u3->NumArgs(), 1u);
             EXPECT_EQ(u3->Arg(0), Value{7u});
             EXPECT_EQ(Records(z), (std::vector<Use>{{u7, 0}, {copy, 1}, {u1, 1}, {u2, 0}}));
             // The remaining operand is an immediate and has no record, so removing u3 leaves z's
             // list as it was.
             u3->Invalidate();
             EXPECT_EQ(Records(z), (std::vector<Use>{{u7, 0}, {copy, 1}, {u1, 1}, {u2, 0}}));
         }},
    };
    Block* const blocks[] = {block, pred1, pred2, pred3};
    // Validates the starting state first, so that a failure inside the loop can be blamed on the
    // step named in the trace.
    EXPECT_EQ(IrTest::ValidateUses(blocks), "");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.rewrite();
        step.check();
        EXPECT_EQ(IrTest::ValidateUses(blocks), "");
    }
}

TEST(IrUseRecords, RecordsOfTwoCompilationsAndOfManyRewritesStayExact) {
    // Users recorded in one compilation's pool move to a value of another.
    IrTest::Pools other_pools;
    Block* const other = other_pools.NewBlock();
    Inst* const y = &*other->AppendNewInst(Opcode::UndefU32, {});
    IrTest::Pools pools;
    Block* const block = pools.NewBlock();
    Inst* const x = &*block->AppendNewInst(Opcode::UndefU32, {});
    std::vector<Inst*> users;
    for (u32 i = 0; i < 3; ++i)
        users.push_back(&*block->AppendNewInst(Opcode::IAdd32, {Value{x}, Value{i}}));
    x->ReplaceUsesWith(Value{y});
    std::vector<Use> expected;
    for (Inst* user : users)
        expected.push_back({user, 0});
    EXPECT_EQ(std::vector<Use>(y->Uses().begin(), y->Uses().end()), expected);
    Block* const both[] = {block, other};
    EXPECT_EQ(IrTest::ValidateUses(both), "");

    // Records freed and taken again, far past one chunk of them.
    Inst* const base = &*block->AppendNewInst(Opcode::UndefU32, {});
    std::vector<Inst*> chain;
    for (u32 round = 0; round < 3; ++round) {
        for (u32 i = 0; i < 6000; ++i)
            chain.push_back(&*block->AppendNewInst(Opcode::IAdd32, {Value{base}, Value{i}}));
        // Pairs up neighbours: an even entry now reads the odd one after it. The chain's length is
        // a multiple of 6000, so i + 1 stays in range.
        for (std::size_t i = 0; i < chain.size(); i += 2)
            chain[i]->SetArg(0, Value{chain[i + 1]});
        // An odd entry takes its even neighbour's immediate, which releases its record with base.
        // Later rounds walk the older entries too and set them to the values they already have,
        // which unlinks and relinks their records.
        for (std::size_t i = 1; i < chain.size(); i += 2)
            chain[i]->SetArg(0, Value{chain[i - 1]->Arg(1)});
    }
    // All 18000 reads of base have been rewritten, and what remains is one use of an odd entry by
    // the even one before it.
    EXPECT_EQ(base->UseCount(), 0u);
    for (std::size_t i = 1; i < chain.size(); i += 2)
        EXPECT_EQ(chain[i]->UseCount(), 1u) << i;
    EXPECT_EQ(IrTest::ValidateUses(both), "");
}

// A phi's pairs move when they outgrow their inline storage; the records
// linked so far, among them neighbours in one list, must follow them.
TEST_F(IrRewrite, PhiRecordsFollowTheirPairsWhenThePairsGrow) {
    Inst* const x = Append(Opcode::UndefU32, {});
    Inst* const y = Append(Opcode::UndefU32, {});
    // before and after stand on either side of the phi's records in x's list, so moving the pairs
    // must also repair links held by other instructions.
    Inst* const before = Append(Opcode::INeg32, {Value{x}});
    Inst* const phi =
        &*block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u64>(Type::U32));
    Block* const preds[] = {pred1, pred2, pred3};
    const Value values[] = {Value{x}, Value{x}, Value{2u}, Value{y}, Value{x},
                            Value{y}, Value{x}, Value{3u}, Value{y}};
    // x fills slots 0, 1, 4 and 6 and y fills slots 3, 5 and 8, while 2 and 7 hold immediates.
    // Slots 0 and 1 are neighbours in x's list, so both ends of a link move together.
    for (std::size_t i = 0; i < std::size(values); ++i)
        phi->AddPhiOperand(preds[i % 3], values[i]);
    Inst* const after = Append(Opcode::INeg32, {Value{x}});
    EXPECT_EQ(Records(x),
              (std::vector<Use>{{before, 0}, {phi, 0}, {phi, 1}, {phi, 4}, {phi, 6}, {after, 0}}));
    EXPECT_EQ(Records(y), (std::vector<Use>{{phi, 3}, {phi, 5}, {phi, 8}}));
    Block* const all[] = {block};
    EXPECT_EQ(IrTest::ValidateUses(all), "");

    // A record unlinked before the pairs grow stays out of every list.
    phi->SetArg(3, Value{7u});
    for (u32 i = 0; i < 8; ++i)
        phi->AddPhiOperand(pred1, Value{y});
    EXPECT_EQ(y->UseCount(), 10u);
    EXPECT_EQ(IrTest::ValidateUses(all), "");
    y->ReplaceUsesWith(Value{x});
    // The 6 uses x already had plus the 10 taken over from y.
    EXPECT_EQ(x->UseCount(), 16u);
    EXPECT_EQ(IrTest::ValidateUses(all), "");
    phi->ClearArgs();
    EXPECT_EQ(Records(x), (std::vector<Use>{{before, 0}, {after, 0}}));
    EXPECT_EQ(IrTest::ValidateUses(all), "");
}

TEST_F(IrRewrite, ValidatorNamesReferencesOutsideTheProgram) {
    Inst* outside = &*pred1->AppendNewInst(Opcode::UndefU32, {});
    // The user and the value it reads sit in different blocks, so validating either block alone
    // sees just one end of the link.
    Append(Opcode::INeg32, {Value{outside}});
    Block* const only_block[] = {block};
    // From the user's side the complaint is about an operand, and from the value's side, below,
    // about a record. Both messages begin with 0.0, though they concern different blocks, because
    // each block is first in the array passed.
    EXPECT_NE(IrTest::ValidateUses(only_block).find("0.0 INeg32: operand 0 refers to loose"),
              std::string::npos);
    Block* const only_pred[] = {pred1};
    EXPECT_NE(IrTest::ValidateUses(only_pred).find("0.0 UndefU32: record from loose"),
              std::string::npos);
    Block* const both[] = {block, pred1};
    // With both blocks given, the same link is complete and nothing is reported.
    EXPECT_EQ(IrTest::ValidateUses(both), "");
}

} // namespace

// An opcode wider than the inline operands keeps the rest in an overflow
// block: the records of those operands must name their slots through every
// rewrite, and a copy must get an overflow block of its own.
TEST_F(IrRewrite, OperandsPastTheInlineOnesKeepExactRecords) {
    Inst* const x = Append(Opcode::UndefU32, {});
    Inst* const y = Append(Opcode::UndefU32, {});
    Inst* const vec =
        Append(Opcode::CompositeConstructU32x4, {Value{x}, Value{1u}, Value{y}, Value{x}});
    Inst* const shuffle = Append(Opcode::CompositeShuffleU32x4,
                                 {Value{vec}, Value{vec}, Value{x}, Value{y}, Value{x}, Value{y}});
    Block* const all[] = {block};
    EXPECT_EQ(Records(x), (std::vector<Use>{{vec, 0}, {vec, 3}, {shuffle, 2}, {shuffle, 4}}));
    EXPECT_EQ(Records(y), (std::vector<Use>{{vec, 2}, {shuffle, 3}, {shuffle, 5}}));

    // Slot 4 switches from x to y, and its record goes to the end of y's list, behind slot 5. List
    // order follows the time of linking, not the slot number.
    shuffle->SetArg(4, Value{y});
    vec->SetArg(3, Value{9u});
    EXPECT_EQ(Records(x), (std::vector<Use>{{vec, 0}, {shuffle, 2}}));
    EXPECT_EQ(Records(y), (std::vector<Use>{{vec, 2}, {shuffle, 3}, {shuffle, 5}, {shuffle, 4}}));
    EXPECT_EQ(IrTest::ValidateUses(all), "");

    // The copied operands are vec, vec, x, y, y and y, which adds two uses to vec, one to x and
    // three to y.
    Inst* const copy = &*block->PrependNewInst(block->end(), *shuffle);
    EXPECT_EQ(copy->Arg(5), Value{y});
    EXPECT_EQ(Records(y).back(), (Use{copy, 5}));
    EXPECT_EQ(IrTest::ValidateUses(all), "");

    // Moved to another value, then to an immediate, every slot reads it.
    y->ReplaceUsesWith(Value{x});
    EXPECT_EQ(shuffle->Arg(4), Value{x});
    EXPECT_EQ(copy->Arg(3), Value{x});
    // x had 3 uses, two older ones and one from the copy, and gains y's 7.
    EXPECT_EQ(Records(x).size(), 10u);
    x->ReplaceUsesWith(Value{2u});
    for (const Inst* inst : {vec, shuffle, copy}) {
        // Starts at slot 2 because the lower slots hold other values: vec in both shuffles and the
        // immediate 1 in vec. The 9 was put into slot 3 of vec above.
        for (std::size_t slot = 2; slot < inst->NumArgs(); ++slot) {
            EXPECT_TRUE(inst->Arg(slot) == Value{2u} || inst->Arg(slot) == Value{9u}) << slot;
        }
    }
    shuffle->ReplaceOpcode(Opcode::CompositeShuffleU32x3);
    EXPECT_EQ(shuffle->NumArgs(), 5u);
    copy->Invalidate();
    // The shorter shuffle still reads vec in slots 0 and 1; the copy's two uses went away with it.
    EXPECT_EQ(vec->UseCount(), 2u);
    EXPECT_EQ(IrTest::ValidateUses(all), "");
}
