/*
 * Builds small IR graphs by hand, dumps them to text and compares that text with golden files kept
 * beside the tests. DumpAll numbers the blocks, runs DumpBlock over them with shared instruction
 * numbering, then has MaskAddresses blank out the addresses, which differ from run to run.
 * ExpectGolden compares the result, or rewrites the golden file when the update variable is set.
 * One graph is a diamond joined by a phi, the other a loop whose phi refers to a later
 * instruction.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sstream>
#include <vector>

#include "ir_test_support.h"

namespace {

using namespace Shader::IR;

// Overwrites the 16 hex digits that follow each occurrence of marker.
void MaskAddresses(std::string& text, std::string_view marker) {
    // The search resumes one character past the last hit. Positions stay valid because a
    // replacement keeps the text's length.
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        const std::size_t digits = at + marker.size();
        // The run must be exactly 16 lowercase digits with some other character after it; a run of
        // 15 or 17 stays as it is. The marker was found, so digits is at most text.size() and the
        // unsigned subtraction cannot wrap.
        if (text.size() - digits >= 16 &&
            text.find_first_not_of("0123456789abcdef", digits) == digits + 16) {
            text.replace(digits, 16, 16, 'x');
        }
    }
}

// The blocks' dumps with shared numbering, addresses masked.
std::string DumpAll(const std::vector<Block*>& blocks) {
    // Blocks are numbered by their place in the vector. A block that is referred to but not passed
    // in has no entry here.
    std::map<const Block*, std::size_t> block_numbers;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        block_numbers[blocks[i]] = i;
    }
    std::map<const Inst*, std::size_t> inst_numbers;
    // The map and the counter live outside the loop, so a number given in one block is known to
    // the next.
    std::size_t counter = 0;
    std::string text;
    for (const Block* block : blocks) {
        text += DumpBlock(*block, block_numbers, inst_numbers, counter);
    }
    // The address marker begins with a line break, which the first line lacks; one is added here
    // and taken off again on return.
    if (text.starts_with('[')) text.insert(0, "\n");
    MaskAddresses(text, "\n[");
    MaskAddresses(text, "unknown block ");
    return text.starts_with('\n') ? text.substr(1) : text;
}

// IR_UPDATE_GOLDEN=1 rewrites the golden file instead (review the diff).
void ExpectGolden(const std::string& text, const char* name) {
    const std::string path = std::string{IR_TEST_DIR} + "/" + name;
    // The variable's mere presence counts, so setting it to 0 also rewrites the file, and nothing
    // is compared in that run.
    if (std::getenv("IR_UPDATE_GOLDEN") != nullptr) {
        std::ofstream{path} << text;
        return;
    }
    // A golden file that cannot be opened reads as empty text, so the comparison fails for a
    // non-empty dump.
    std::ifstream file{path};
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << name;
}

TEST(IrDump, DiamondWithAPhi) {
    IrTest::Pools pools;
    Block* entry = pools.NewBlock();
    Block* then_block = pools.NewBlock();
    Block* else_block = pools.NewBlock();
    Block* merge = pools.NewBlock();
    Block* elsewhere = pools.NewBlock();
    entry->AddBranch(then_block);
    entry->AddBranch(else_block);
    then_block->AddBranch(merge);
    else_block->AddBranch(merge);

    IREmitter ir{*entry};
    const U32 base = ir.GetUserData(ScalarReg{4});
    const U1 is_zero = ir.IEqual(base, ir.Imm32(0u));
    ir.ConditionRef(is_zero);
    const BufferInstInfo info = BufferInstInfo::FromRaw(0x42);
    const U32 word = ir.ReadConstBuffer(ir.GetUserData(ScalarReg{0}), ir.Imm32(4u), info);
    Inst* read = word.Inst();
    // The new bits are combined with the flags already there, which hold the buffer info. The u64
    // operands are needed because shifting a 32-bit value by 48 is undefined.
    read->SetFlags<u64>(read->Flags<u64>() | (u64{1} << 24) | (u64{0x1234} << 48));
    ir.SetScalarReg(ScalarReg{2}, ir.Imm32(1.5f));
    // A U32 immediate where the table wants U1.
    ir.Inst(Opcode::DiscardCond, ir.Imm32(1u));

    ir = IREmitter{*then_block};
    const U32 added = U32{ir.IAdd(base, ir.Imm32(1u))};
    ir.SetAttribute(Attribute::Param0, ir.Imm32(0.25f), 3);
    const U32 constant = ir.ReadConst(ir.CompositeConstruct(base, base), ir.Imm32(2u));
    constant.Inst()->SetFlags<u64>(0xF'0002'0011ull);

    ir = IREmitter{*else_block};
    const U32 shifted = U32{ir.ShiftLeftLogical(word, ir.Imm32(2u))};
    ir.Inst(Opcode::GetAttributeU1, Attribute{10}, Value{});

    // The block is still empty, so end() is also its front. The flags give the phi its type, U32.
    Inst* phi = &*merge->PrependNewInst(merge->end(), Opcode::Phi, {}, u32(Type::U32));
    phi->AddPhiOperand(then_block, added);
    phi->AddPhiOperand(else_block, shifted);
    // This block is no predecessor of merge and is not passed to DumpAll, so the dump meets a
    // block without a number.
    phi->AddPhiOperand(elsewhere, Value{7u});
    phi->SetTag(RegTag{RegTag::Scalar, 5, Type::Void});
    phi->SetScc(2);
    ir = IREmitter{*merge};
    ir.SetVectorReg(VectorReg{1}, U32{Value{phi}});
    ir.Inst(Opcode::PackDouble2x32, Value{2.0});

    ExpectGolden(DumpAll({entry, then_block, else_block, merge}), "ir_dump_diamond.golden");
}

TEST(IrDump, LoopValueNumberedAtItsFirstReference) {
    IrTest::Pools pools;
    Block* entry = pools.NewBlock();
    Block* header = pools.NewBlock();
    Block* body = pools.NewBlock();
    Block* exit = pools.NewBlock();
    entry->AddBranch(header);
    header->AddBranch(body);
    header->AddBranch(exit);
    body->AddBranch(header);

    IREmitter ir{*entry};
    const U32 start = ir.GetScalarReg(ScalarReg{8});

    // The body's increment is made first so that the header's phi can
    // refer to it before the dump reaches its line.
    ir = IREmitter{*body};
    // The phi goes into the header although the emitter stands in the body; its operands follow
    // once the increment exists.
    Inst* counter = &*header->AppendNewInst(Opcode::Phi, {});
    counter->SetFlags(static_cast<u32>(Type::U32));
    const U32 next = U32{ir.IAdd(U32{Value{counter}}, ir.Imm32(1u))};
    ir.SetVectorReg(VectorReg{0}, ir.GetVectorReg<F32>(VectorReg{3}));

    counter->AddPhiOperand(entry, start);
    counter->AddPhiOperand(body, next);
    counter->SetTag(RegTag{RegTag::GotoVariable, 1, Type::Void});
    ir = IREmitter{*header};
    const U1 more = ir.ILessThan(U32{Value{counter}}, ir.Imm32(10u), true);
    ir.ConditionRef(more);

    ir = IREmitter{*exit};
    ir.SetScalarReg(ScalarReg{8}, U32{Value{counter}});
    ir.Epilogue();

    // The header comes before the body, so the phi's use of the increment is dumped ahead of the
    // increment itself.
    ExpectGolden(DumpAll({entry, header, body, exit}), "ir_dump_loop.golden");
}

} // namespace
