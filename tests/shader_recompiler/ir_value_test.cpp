/*
 * Checks how IR values describe and identify themselves: the text of types, registers, attributes
 * and opcodes, when two values are equal or hash alike, and which type a value reports. The tests
 * are tables of rows run through a loop, so a new case is normally one more row. Where
 * instructions are needed, a test takes a block from IrTest::Pools, appends to it and wraps the
 * instruction's address in a Value. Such a Value refers to the instruction in the pool, so the
 * pools are declared first and outlive the table. The tests share no state with each other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ir_test_support.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace {

using namespace Shader::IR;

// Types are bit masks, so one value can stand for several types. NameOf joins the names of the set
// bits with "|", gives "Void" for the mask without bits, and gives an empty text for a bit that
// has no name, as 1u << 27 shows.
TEST(IrValue, TypeNamesAndCompatibility) {
    const struct {
        Type type;
        const char* name;
    } names[] = {
        {Type::Void, "Void"},
        {Type::U32 | Type::U64, "U32|U64"},
        {Type::StringLiteral, "StringLiteral"},
        {Type::Opaque | Type::F32x4 | Type::F64x4, "Opaque|F32x4|F64x4"},
        {Type::U1, "U1"},
        {Type::F32, "F32"},
        {static_cast<Type>(1u << 27), ""},
    };
    for (const auto& c : names) {
        EXPECT_EQ(NameOf(c.type), c.name);
        EXPECT_EQ(fmt::format("{}", c.type), c.name);
    }

    // Opaque matches on either side; other types must be equal as whole masks. Sharing a bit is
    // not enough: U32 against U32|U64 is false although U32 is in both.
    const struct {
        Type a, b;
        bool compatible;
    } pairs[] = {
        {Type::Opaque, Type::F32x4, true}, {Type::U32, Type::Opaque, true},
        {Type::U32, Type::U32, true},      {Type::U32, Type::U32 | Type::U64, false},
        {Type::U32, Type::U1, false},      {Type::Void, Type::U32, false},
    };
    for (const auto& c : pairs) {
        EXPECT_EQ(AreTypesCompatible(c.a, c.b), c.compatible) << NameOf(c.a) << " " << NameOf(c.b);
    }
}

// The texts are made while the table is built, so one row type can hold operands of unrelated
// classes. A RegTag shows its type only for a virtual register, and attribute numbers without a
// name print as reserved with the number.
TEST(IrValue, OperandTexts) {
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {fmt::format("{}", ScalarReg{5}), "SGPR5"},
        {fmt::format("{}", VectorReg{255}), "VGPR255"},
        {fmt::format("{}", VirtualReg{3, Type::F32}), "REG3_F32"},
        {fmt::format("{}", Patch{8}), "Component2"},
        {fmt::format("{}", Patch::TessellationLodInteriorV), "TessellationLodInteriorV"},
        {fmt::format("{}", Attribute::Param0), "Param0"},
        {fmt::format("{}", Attribute::IsHelperInvocation), "IsHelperInvocation"},
        {fmt::format("{}", Attribute{10}), "<reserved attribute 10>"},
        {fmt::format("{}", Attribute{101}), "<reserved attribute 101>"},
        {fmt::format("{}", Attribute::Param30 + 1), "Param31"},
        {fmt::format("{}", ScalarReg{100} + 3), "SGPR103"},
        {fmt::format("{}", Condition::Vccnz), "Vccnz"},
        {fmt::format("{}", RegTag{RegTag::Scalar, 7, Type::Void}), "SGPR7"},
        {fmt::format("{}", RegTag{RegTag::Vector, 2, Type::Void}), "VGPR2"},
        {fmt::format("{}", RegTag{RegTag::VccHi, 0, Type::Void}), "VCC_HI"},
        {fmt::format("{}", RegTag{RegTag::GotoVariable, 4, Type::Void}), "GOTO4"},
        {fmt::format("{}", RegTag{RegTag::VirtualRegister, 1, Type::U64}), "REG1_U64"},
        {fmt::format("{}", Opcode::Memtime), "Memtime"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(IrValue, EqualityAndHash) {
    IrTest::Pools pools;
    Block* block = pools.NewBlock();
    // Both instructions have the same opcode and no arguments, so only their identity can tell
    // them apart.
    Inst* first = &*block->AppendNewInst(Opcode::UndefU32, {});
    Inst* second = &*block->AppendNewInst(Opcode::UndefU32, {});
    // The two NaNs differ only in their low mantissa bits. Floats must compare by bits: the
    // operator for f32 would make a NaN unequal to itself and +0.0 equal to -0.0, the reverse of
    // what the rows expect.
    const f32 nan = std::bit_cast<f32>(0x7FC00001u);
    const f32 other_nan = std::bit_cast<f32>(0x7FC00002u);
    // Two buffers with one text, so the pointers differ.
    char text_a[] = "x = {}";
    char text_b[] = "x = {}";
    const struct {
        const char* what;
        Value a, b;
        bool equal;
        bool hash_equal;
        bool hashable;
    } cases[] = {
        {"U32 5 and U32 5", Value{5u}, Value{5u}, true, true, true},
        {"U32 5 and U64 5", Value{5u}, Value{u64{5}}, false, false, true},
        {"+0.0 and -0.0", Value{0.0f}, Value{-0.0f}, false, false, true},
        {"one NaN's bits", Value{nan}, Value{nan}, true, true, true},
        {"two NaNs", Value{nan}, Value{other_nan}, false, false, true},
        {"F64 1.5 twice", Value{1.5}, Value{1.5}, true, true, true},
        {"U1 true and false", Value{true}, Value{false}, false, false, true},
        {"U16 and U8", Value{u16{7}}, Value{u8{7}}, false, false, true},
        {"empty values", Value{}, Value{}, true, true, true},
        {"empty and U32 0", Value{}, Value{0u}, false, false, true},
        {"one instruction", Value{first}, Value{first}, true, true, true},
        {"two instructions", Value{first}, Value{second}, false, false, true},
        {"instruction and immediate", Value{first}, Value{0u}, false, false, true},
        {"SGPR3 twice", Value{ScalarReg{3}}, Value{ScalarReg{3}}, true, true, true},
        {"SGPR3 and VGPR3", Value{ScalarReg{3}}, Value{VectorReg{3}}, false, false, true},
        {"Param1 twice", Value{Attribute::Param1}, Value{Attribute::Param1}, true, true, true},
        {"equal texts at two addresses", Value{text_a}, Value{text_b}, true, true, false},
        {"texts of two lengths", Value{"ab"}, Value{"abc"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Rows with string literals leave this out, so their hash_equal entry is not checked.
        if (c.hashable) {
            EXPECT_EQ(c.a.Hash() == c.b.Hash(), c.hash_equal);
        }
    }
    // A reference hashes to its instruction's address; an immediate mixes
    // its kind and payload.
    EXPECT_EQ(Value{first}.Hash(), reinterpret_cast<u64>(first));
    // The same mix runs twice: a ^ (b + constant + (a << 12) + (a >> 4)). First a is the kind and
    // b is 0, which gives the seed; then a is the payload 5 and b is the seed. For 5 the shifted
    // terms are 20480 and 0. The mix is not symmetric, so swapping kind and payload changes the
    // hash.
    const u64 kind = static_cast<u64>(Type::U32);
    const u64 seed = kind ^ (0x9E3779B9ull + (kind << 12) + (kind >> 4));
    EXPECT_EQ(Value{5u}.Hash(), 5u ^ (seed + 0x9E3779B9ull + (5ull << 12) + (5ull >> 4)));
}

TEST(IrValue, TypesOfValues) {
    IrTest::Pools pools;
    Block* block = pools.NewBlock();
    const auto phi = block->AppendNewInst(Opcode::Phi, {});
    // A phi's type comes from its flag word, so the flags are set before the type is asked for.
    phi->SetFlags(static_cast<u32>(Type::U32));
    const auto vreg =
        block->AppendNewInst(Opcode::GetVirtualRegister, {Value{VirtualReg{3, Type::F32}}});
    // Here the type follows from the opcode alone, while the register read above takes F32 from
    // its operand.
    const auto add = block->AppendNewInst(Opcode::IAdd64, {Value{u64{1}}, Value{u64{2}}});
    const struct {
        Value value;
        Type type;
        bool is_phi;
    } cases[] = {
        {Value{&*phi}, Type::U32, true},
        {Value{&*vreg}, Type::F32, false},
        {Value{&*add}, Type::U64, false},
        {Value{}, Type::Void, false},
        {Value{"text"}, Type::StringLiteral, false},
        {Value{Patch{7}}, Type::Patch, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.Type(), c.type);
        EXPECT_EQ(c.value.IsPhi(), c.is_phi);
    }
    // The wrapper admits either width but reports the type of the value it holds, not the union.
    EXPECT_EQ(U32U64{Value{&*add}}.Type(), Type::U64);
    EXPECT_TRUE(Value{&*add}.IsInst());
    EXPECT_TRUE(Value{}.IsImmediate());
}

} // namespace
