// Value numbers of the walker compiler's constant reads.
#include <gtest/gtest.h>

#include <vector>

#include "ir_passes_support.h"
#include "shader_recompiler/ir/srt_gvn_table.h"

namespace {

using namespace PassTest;
using Shader::Optimization::SrtGvnTable;

// A table pointer from two user-data registers, as the front end builds it.
Value Pointer(IREmitter& ir, u32 reg) {
    return ir.CompositeConstruct(ir.GetUserData(ScalarReg{reg}),
                                 ir.GetUserData(ScalarReg{reg + 1}));
}

// Reads of one dword share a number however their pointer and offset were
// built; an immediate offset never takes the number of an offset
// instruction, whatever small number that instruction has, nor a register
// that of an immediate with the same bits.
TEST(SrtGvn, ReadsShareANumberOnlyForTheSameDword) {
    Prog p{"A", {}};
    IREmitter ir = p.At('A');
    const Value pointer = Pointer(ir, 2);
    const Value again = Pointer(ir, 2);
    const Value other = Pointer(ir, 4);
    const U32 dynamic = ir.GetVectorReg(VectorReg{0});
    std::vector<Inst*> immediates;
    for (u32 offset = 0; offset < 8; ++offset) {
        immediates.push_back(ir.ReadConst(pointer, ir.Imm32(offset)).Inst());
    }
    Inst* const same = ir.ReadConst(again, ir.Imm32(3u)).Inst();
    Inst* const elsewhere = ir.ReadConst(other, ir.Imm32(3u)).Inst();
    Inst* const by_register = ir.ReadConst(pointer, dynamic).Inst();
    Inst* const by_sum = ir.ReadConst(pointer, ir.IAdd(dynamic, ir.Imm32(1u))).Inst();
    Inst* const by_sum_again = ir.ReadConst(pointer, ir.IAdd(dynamic, ir.Imm32(1u))).Inst();

    SrtGvnTable table;
    table.Reserve(16);
    // The register read is numbered first, so that its number is among the
    // immediates' bits.
    const u32 register_number = table.GetValueNumber(dynamic);
    const u32 by_register_number = table.GetReadNumber(by_register);
    std::vector<u32> numbers;
    for (Inst* const read : immediates) {
        numbers.push_back(table.GetReadNumber(read));
        EXPECT_NE(numbers.back(), by_register_number);
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        for (std::size_t j = i + 1; j < numbers.size(); ++j) {
            EXPECT_NE(numbers[i], numbers[j]) << i << " " << j;
        }
    }
    EXPECT_EQ(table.GetReadNumber(same), numbers[3]);
    EXPECT_NE(table.GetReadNumber(elsewhere), numbers[3]);
    EXPECT_EQ(table.GetReadNumber(by_sum), table.GetReadNumber(by_sum_again));
    EXPECT_NE(table.GetReadNumber(by_sum), by_register_number);
    // Asked again, by address or as a read, a read keeps its number.
    EXPECT_EQ(table.GetValueNumber(Value{immediates[5]}), numbers[5]);
    EXPECT_EQ(table.GetReadNumber(immediates[5]), numbers[5]);
    EXPECT_EQ(table.GetValueNumber(dynamic), register_number);
    // An immediate and a register with the same bits are different values.
    EXPECT_NE(table.GetValueNumber(ir.Imm32(2u)), table.GetValueNumber(Value{ScalarReg{2}}));
}

} // namespace
