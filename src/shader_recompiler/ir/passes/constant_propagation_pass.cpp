/*
 * Simplifies shader IR one instruction at a time: operations on immediates are computed here, and
 * inverse pairs, identities and redundant vector rebuilds give way to the value they stand for.
 * ConstantPropagation is the per-instruction entry; it handles three integer opcodes itself, and a
 * compile-time table decides which others go on to Fold and its helpers. The two pass functions
 * call it while walking the blocks in reverse post order, so that, loop edges aside, an operand is
 * simplified before its user is looked at and one walk carries constants through a whole chain. A
 * fold rewrites the instruction's operands in place or hands its uses to another value. The second
 * pass function also erases Void instructions as it walks.
 */
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

namespace {

// Callers treat the instruction as gone after this: they return at once or check its opcode again
// before reading an operand.
void Replace(Inst& inst, const Value& value) {
    inst.ReplaceUsesWith(value);
}

// Replaces the instruction by fn's result when every operand is immediate.
template <typename Fn> void FoldWhenAllImmediates(Inst& inst, Fn&& fn) {
    // Every opcode folded here has a first operand, most often an
    // instruction: that answer needs no walk over the operands.
    if (!inst.Arg(0).IsImmediate() || !inst.AreAllArgsImmediates()) return;
    // Operands the instruction lacks are passed as empty values, so callbacks for one, two and
    // three operands share one signature. A fourth operand is not passed on, which is why the bit
    // field inserts in Fold read theirs directly.
    Replace(inst, fn(inst.Arg(0), inst.NumArgs() > 1 ? inst.Arg(1) : Value{},
                     inst.NumArgs() > 2 ? inst.Arg(2) : Value{}));
}

// Equality with an immediate of the kind, without the general comparison's
// call.
bool IsU32(const Value& value, u32 n) {
    return value.Kind() == Type::U32 && value.U32() == n;
}

// The kind is tested first, so U1 is read only from a value that holds one; an instruction operand
// simply compares unequal.
bool IsU1(const Value& value, bool b) {
    return value.Kind() == Type::U1 && value.U1() == b;
}

// Tests for an instruction first, since an immediate has no opcode to ask for.
bool IsOpcode(const Value& value, Opcode op) {
    return value.IsInst() && value.Inst()->GetOpcode() == op;
}

// Immediate operands end up second, and chains of one opcode with an
// immediate second operand collapse into one. False when the instruction was
// folded away. Its opcodes take two operands and are never a phi.
template <typename T, typename Fn> bool FoldCommutative(Inst& inst, Fn&& op) {
    // Merging a chain regroups the operands, so op must be associative as well as commutative.
    // Wrapping u32 addition and multiplication are, and so are the logical and and or. For example
    // (x + 3) + 5 becomes x + 8.
    const Value a = inst.Arg(0);
    const Value b = inst.Arg(1);
    const auto get = [](const Value& v) -> T {
        // Picks the accessor that matches T at compile time: bool operands are read as U1, and
        // every other T as U32.
        if constexpr (std::is_same_v<T, bool>) {
            return v.U1();
        } else {
            return v.U32();
        }
    };
    if (a.IsImmediate() && b.IsImmediate()) {
        // The cast to T fixes the kind of the new immediate, so a bool fold yields a U1 and an
        // integer fold a U32.
        Replace(inst, Value{static_cast<T>(op(get(a), get(b)))});
        return false;
    }
    if (a.IsImmediate()) {
        // Both operands being immediate was handled above, so b must be an instruction here.
        Inst* const inner = b.Inst();
        // The opcode is compared before Arg(1) is read: an inner instruction of the same opcode is
        // known to have two operands, while another might have fewer.
        if (inner->GetOpcode() == inst.GetOpcode() && inner->Arg(1).IsImmediate()) {
            const Value first = inner->Arg(0);
            const Value folded{static_cast<T>(op(get(a), get(inner->Arg(1))))};
            inst.SetOperand(0, first);
            inst.SetOperand(1, folded);
        } else {
            // No chain to merge, so only the order changes: 5 + x becomes x + 5. Callers and later
            // folds then need to look for the immediate in the second place alone.
            inst.SetOperand(0, b);
            inst.SetOperand(1, a);
        }
        return true;
    }
    if (b.IsImmediate()) {
        // Mirror of the case above with the immediate already second. When the inner instruction
        // does not match, nothing has to move.
        Inst* const inner = a.Inst();
        if (inner->GetOpcode() == inst.GetOpcode() && inner->Arg(1).IsImmediate()) {
            const Value first = inner->Arg(0);
            const Value folded{static_cast<T>(op(get(b), get(inner->Arg(1))))};
            inst.SetOperand(0, first);
            inst.SetOperand(1, folded);
        }
    }
    // The instruction still stands, perhaps with new operands, so the caller must read them again
    // rather than use copies taken before the call.
    return true;
}

void FoldIAdd(Inst& inst) {
    // The sum wraps at 32 bits, so (x + 0xFFFFFFFF) + 1 collapses to x + 0, which this test then
    // reduces to x. The operand is read only if FoldCommutative left the instruction standing.
    if (FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a + b; }) && IsU32(inst.Arg(1), 0u)) {
        Replace(inst, inst.Arg(0));
    }
}

void FoldIMul(Inst& inst) {
    // Products wrap at 32 bits like the guest's low half. Once the immediate is second, a factor
    // of 1 yields the other operand, and a factor of 0 yields 0 whatever the other operand is.
    if (FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a * b; })) {
        if (IsU32(inst.Arg(1), 1u)) {
            Replace(inst, inst.Arg(0));
        } else if (IsU32(inst.Arg(1), 0u)) {
            Replace(inst, Value{0u});
        }
    }
}

// Checks the type of the value, instruction or immediate, so callers run it before they ask
// whether the operand is constant.
void CheckU1(const Value& value) {
    if (value.Type() != Type::U1) IR::Detail::IncompatibleTypes(Type::U1, value.Type());
}

// Walks back through a chain of inserts to find the element at index. An insert holds the vector,
// the element and the position in that order. Extracting 1 from insert(insert(v, c, 1), d, 0)
// passes the outer insert, whose position is 0, and returns c from the inner one.
std::optional<Value> ExtractThrough(Value vector, u32 index, Opcode construct, Opcode insert) {
    while (vector.IsInst()) {
        Inst* const inst = vector.Inst();
        if (inst->GetOpcode() == construct) return inst->Arg(index);
        // An insert at an unknown position may have overwritten the wanted element, so the search
        // has to stop there. Any other source of the vector, a phi for example, ends it too.
        if (inst->GetOpcode() != insert || !inst->Arg(2).IsImmediate()) return std::nullopt;
        if (inst->Arg(2).U32() == index) return inst->Arg(1);
        // This insert wrote a different element, so the wanted one is whatever the vector had
        // before it.
        vector = inst->Arg(0);
    }
    return std::nullopt;
}

void FoldCompositeExtract(Inst& inst, Opcode construct, Opcode insert) {
    // Both the source vector and the index must be known in form: the search compares positions
    // and cannot follow a dynamic index.
    if (!inst.Arg(0).IsInst() || !inst.Arg(1).IsImmediate()) return;
    if (const auto found = ExtractThrough(inst.Arg(0), inst.Arg(1).U32(), construct, insert)) {
        Replace(inst, *found);
    }
}

// Recognises a vector taken apart and put together again unchanged: construct(extract(v, 0),
// extract(v, 1)) becomes v. The extract opcode names the vector's width, so building a two-element
// vector from parts of a wider one does not match.
void FoldCompositeConstruct(Inst& inst, Opcode extract) {
    Value vector;
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        const Value arg = inst.Arg(i);
        if (!IsOpcode(arg, extract)) return;
        const Inst* const element = arg.Inst();
        // Element i must come from position i; a swizzle such as (extract 1, extract 0) is a
        // different vector and stays.
        if (!element->Arg(1).IsImmediate() || element->Arg(1).U32() != i) return;
        // The first element names the candidate source, and every later one has to come from that
        // same value.
        if (i == 0) {
            vector = element->Arg(0);
        } else if (element->Arg(0) != vector) {
            return;
        }
    }
    Replace(inst, vector);
}

// Cancels an operation applied to the result of its inverse by taking the inner instruction's own
// operand. The inner instruction is left alone, as it may have other users.
void FoldInverse(Inst& inst, Opcode inverse) {
    const Value arg = inst.Arg(0);
    if (IsOpcode(arg, inverse)) Replace(inst, arg.Inst()->Arg(0));
}

// Bit fields reach here from guest offsets and counts: outside the 32 bits
// the field is what of it lies inside, with a warning, never a stop.
u32 FieldMask(u32 count) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so full and oversized counts take
    // the all-ones mask directly. A count of 0 gives an empty mask.
    return count >= 32 ? ~0u : (1u << count) - 1;
}

void WarnField(const Inst& inst) {
    LOG_WARNING(Render_Recompiler, "Folding {} with a field outside the register",
                inst.GetOpcode());
}

u32 UExtract(const Inst& inst, u32 base, u32 offset, u32 count) {
    // The sum is taken in 64 bits, because an offset of 0xFFFFFFFF plus a count of 1 would wrap to
    // 0 in 32 and look valid.
    if (static_cast<u64>(offset) + count > 32) {
        WarnField(inst);
        if (offset >= 32) return 0;
    }
    // The right shift fills with zeros, so a field that runs past bit 31 needs no trimmed count:
    // offset 28 and count 8 on 0xABCDEF12 give 0xA.
    return (base >> offset) & FieldMask(count);
}

u32 SExtract(const Inst& inst, u32 base, u32 offset, u32 count) {
    // Leaves early because the final shift would otherwise be by 32, which is undefined.
    if (count == 0) return 0;
    if (static_cast<u64>(offset) + count > 32) {
        WarnField(inst);
        if (offset >= 32) return 0;
        // Unlike the unsigned case the count has to be trimmed, since it locates the sign bit.
        // With offset 28 and count 8 the field becomes bits 28 to 31, and bit 31 is its sign.
        count = 32 - offset;
    }
    // Moves the field's top bit up to bit 31, then shifts back arithmetically to copy the sign
    // down. For base 0xF0, offset 4 and count 4, left is 24, the shifted value is 0xF0000000, and
    // the shift by 28 gives 0xFFFFFFFF.
    const u32 left = 32 - offset - count;
    return static_cast<u32>(static_cast<s32>(base << left) >> (32 - count));
}

template <typename T> T Insert(const Inst& inst, T base, T insert, u32 offset, u32 count) {
    constexpr u32 bits = sizeof(T) * 8;
    if (offset >= bits || count >= bits) {
        WarnField(inst);
        // Nothing of the field lies inside the register, so the base comes back unchanged; going
        // on would shift by at least the type's width.
        if (offset >= bits) return base;
        count = bits;
    }
    const T mask = count >= bits ? ~T{0} : ((T{1} << count) - 1);
    // Clears the field in the base and puts the low count bits of insert there. Base 0xAABBCCDD
    // with insert 0x12, offset 8 and count 8 gives 0xAABB12DD. Bits shifted past the top of T drop
    // out.
    return (base & ~(mask << offset)) | ((insert & mask) << offset);
}

void FoldDivision(Inst& inst, bool modulo) {
    // Both operands must be constant; a zero divisor under an unknown dividend is left in place.
    if (!inst.AreAllArgsImmediates()) return;
    const u32 a = inst.Arg(0).U32();
    const u32 b = inst.Arg(1).U32();
    if (b == 0) {
        // Strides and counts are guest data: give the all-ones result that
        // hardware division gives, not a stop.
        LOG_WARNING(Render_Recompiler, "Folding {} by 0", inst.GetOpcode());
        // Quotient and remainder take the same value here. Returning before the division below
        // matters, as dividing by zero is undefined on the host.
        Replace(inst, Value{~0u});
        return;
    }
    Replace(inst, Value{modulo ? a % b : a / b});
}

template <typename Fn> void FoldCompare(Inst& inst, Fn&& fn) {
    // Wrapping the bool in a Value makes the result a U1 immediate, whatever the width of the
    // operands compared.
    FoldWhenAllImmediates(inst, [&](Value a, Value b, Value) { return Value{fn(a, b)}; });
}

bool Compare(Opcode op, const Value& a, const Value& b) {
    // The first operand's kind decides the width for both, so the two operands must be of one
    // width.
    const bool wide = a.Kind() == Type::U64;
    const u64 ua = wide ? a.U64() : a.U32();
    const u64 ub = wide ? b.U64() : b.U32();
    // A 32-bit operand is sign-extended here and zero-extended above, so one set of 64-bit
    // comparisons serves both widths. 0xFFFFFFFF against 0 is -1 < 0 when signed, but 4294967295 >
    // 0 when unsigned.
    const s64 sa = wide ? static_cast<s64>(ua) : static_cast<s32>(a.U32());
    const s64 sb = wide ? static_cast<s64>(ub) : static_cast<s32>(b.U32());
    switch (op) {
    case Opcode::SLessThan32:
    case Opcode::SLessThan64:
        return sa < sb;
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        return ua < ub;
    case Opcode::SLessThanEqual32:
    case Opcode::SLessThanEqual64:
        return sa <= sb;
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return ua <= ub;
    case Opcode::SGreaterThan32:
    case Opcode::SGreaterThan64:
        return sa > sb;
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return ua > ub;
    case Opcode::SGreaterThanEqual32:
    case Opcode::SGreaterThanEqual64:
        return sa >= sb;
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return ua >= ub;
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return ua == ub;
    default:
        // Reached by the two INotEqual opcodes, the only ones Fold sends here without a case
        // above. A new comparison opcode needs its own case, or it would be folded as inequality.
        return ua != ub;
    }
}

void FoldInverseBallot(Inst& inst) {
    // Testing the invocation's bit in a ballot of a condition gives the condition back. A constant
    // mask folds only when all 64 bits agree, since otherwise the answer differs between
    // invocations.
    const Value mask = inst.Arg(0);
    if (IsOpcode(mask, Opcode::Ballot)) {
        Replace(inst, mask.Inst()->Arg(0));
    } else if (mask.IsImmediate() && mask.U64() == ~0ull) {
        Replace(inst, Value{true});
    } else if (mask.IsImmediate() && mask.U64() == 0) {
        Replace(inst, Value{false});
    }
}

void FoldSelect(Inst& inst) {
    const Value cond = inst.Arg(0);
    if (cond.IsImmediate()) {
        // Just the condition has to be constant; the chosen side may be any value, including an
        // instruction.
        Replace(inst, cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // Selecting true or false by a condition is the condition itself. The opcode test keeps this
    // to selects whose result is a U1, like the condition.
    if (inst.GetOpcode() == Opcode::SelectU1 && IsU1(inst.Arg(1), true) &&
        IsU1(inst.Arg(2), false)) {
        Replace(inst, cond);
    }
}

// The opcode name puts the result type first: BitCastU32F32 reads an F32 and yields a U32. The
// bits are kept as they are, so 1.0f becomes 0x3F800000 and back.
void FoldBitCast(Inst& inst, Opcode reverse) {
    const Value arg = inst.Arg(0);
    if (IsOpcode(arg, reverse)) {
        Replace(inst, arg.Inst()->Arg(0));
    } else if (arg.IsImmediate()) {
        Replace(inst, inst.GetOpcode() == Opcode::BitCastU32F32
                          ? Value{std::bit_cast<u32>(arg.F32())}
                          : Value{std::bit_cast<f32>(arg.U32())});
    }
}

void FoldUnpack(Block& block, Inst& inst, Opcode pack) {
    const Value arg = inst.Arg(0);
    if (IsOpcode(arg, pack)) {
        Replace(inst, arg.Inst()->Arg(0));
        return;
    }
    if (!arg.IsImmediate()) return;
    // The operand is a double for one unpack opcode and a 64-bit integer for the other; both are
    // reduced to the same raw bits before the split.
    const u64 bits = arg.Kind() == Type::F64 ? std::bit_cast<u64>(arg.F64()) : arg.U64();
    // The result is a vector, which needs an instruction to build it. The emitter places that just
    // before this one, so it is defined ahead of every use it takes over. The low half comes
    // first: 0x0000000200000001 becomes (1, 2).
    IR::IREmitter ir{block, Block::InstructionList::s_iterator_to(inst)};
    Replace(inst, ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                        ir.Imm32(static_cast<u32>(bits >> 32))));
}

// Maps each opcode to its opposite in both directions, so one line serves the pack and the unpack.
// Void means there is no partner, which both MayFold and Fold rely on.
constexpr Opcode PackPartner(Opcode op) {
    switch (op) {
#define PAIR(a, b)                                                                                 \
    case Opcode::a:                                                                                \
        return Opcode::b;                                                                          \
    case Opcode::b:                                                                                \
        return Opcode::a;
        PAIR(PackUnorm2x16, UnpackUnorm2x16)
        PAIR(PackSnorm2x16, UnpackSnorm2x16)
        PAIR(PackUint2x16, UnpackUint2x16)
        PAIR(PackSint2x16, UnpackSint2x16)
        PAIR(PackHalf2x16, UnpackHalf2x16)
        PAIR(PackUnorm4x8, UnpackUnorm4x8)
        PAIR(PackSnorm4x8, UnpackSnorm4x8)
        PAIR(PackUint4x8, UnpackUint4x8)
        PAIR(PackSint4x8, UnpackSint4x8)
        PAIR(PackUfloat10_11_11, UnpackUfloat10_11_11)
        PAIR(PackUnorm2_10_10_10, UnpackUnorm2_10_10_10)
        PAIR(PackSnorm2_10_10_10, UnpackSnorm2_10_10_10)
        PAIR(PackUint2_10_10_10, UnpackUint2_10_10_10)
        PAIR(PackSint2_10_10_10, UnpackSint2_10_10_10)
        PAIR(ConvertF16F32, ConvertF32F16)
#undef PAIR
    default:
        return Opcode::Void;
    }
}

// Whether Fold may fold the opcode: most instructions have nothing to
// fold, and the table answers them without the switch's frame.
constexpr bool MayFold(Opcode op) {
    // Pairs are recognised through PackPartner, so adding one there is enough. Any other opcode
    // given a case in Fold must be listed below too, or ConstantPropagation will not send it
    // there.
    if (PackPartner(op) != Opcode::Void) return true;
    switch (op) {
    case Opcode::DiscardCond:
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32:
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32:
    case Opcode::ConvertF32U32:
    case Opcode::FPNeg32:
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::UDiv32:
    case Opcode::UMod32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::ShiftRightArithmetic32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseNot32:
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr64:
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64:
    case Opcode::BitReverse32:
    case Opcode::BitCount32:
    case Opcode::BitCount64:
    case Opcode::UMin32:
    case Opcode::UMax32:
    case Opcode::SLessThan32:
    case Opcode::SLessThan64:
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
    case Opcode::SLessThanEqual32:
    case Opcode::SLessThanEqual64:
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
    case Opcode::SGreaterThan32:
    case Opcode::SGreaterThan64:
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
    case Opcode::SGreaterThanEqual32:
    case Opcode::SGreaterThanEqual64:
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
    case Opcode::IEqual32:
    case Opcode::IEqual64:
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
    case Opcode::LogicalAnd:
    case Opcode::LogicalOr:
    case Opcode::LogicalNot:
    case Opcode::InverseBallot:
        return true;
    default:
        return false;
    }
}

// Built at compile time with one entry per opcode, so the lookup is a plain array index.
constexpr auto Foldable = [] {
    std::array<bool, IR::Detail::NUM_OPCODES> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        table[op] = MayFold(static_cast<Opcode>(op));
    }
    return table;
}();

// Everything but the integer arithmetic, which ConstantPropagation folds
// itself: kept out of line, so that the common case needs no frame of its
// size.
[[gnu::noinline]] void Fold(Block& block, Inst& inst) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::DiscardCond: {
        const Value cond = inst.Arg(0);
        // Checked even when the condition is not constant, so a wrongly typed operand is reported
        // before it is kept.
        CheckU1(cond);
        if (!cond.IsImmediate()) return;
        // A condition known to be true makes the discard unconditional, and its operand is dropped
        // because Discard has no use for it. A false condition means the instruction can never
        // act, so it is invalidated.
        if (cond.U1()) {
            inst.ClearArgs();
            inst.ReplaceOpcode(Opcode::Discard);
        } else {
            inst.Invalidate();
        }
        return;
    }
    case Opcode::CompositeConstructU32x2:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x2);
    case Opcode::CompositeConstructU32x3:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x3);
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x4);
    case Opcode::CompositeExtractU32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x2,
                                    Opcode::CompositeInsertU32x2);
    case Opcode::CompositeExtractU32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x3,
                                    Opcode::CompositeInsertU32x3);
    case Opcode::CompositeExtractU32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x4,
                                    Opcode::CompositeInsertU32x4);
    case Opcode::CompositeExtractF32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x2,
                                    Opcode::CompositeInsertF32x2);
    case Opcode::CompositeExtractF32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x3,
                                    Opcode::CompositeInsertF32x3);
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x4,
                                    Opcode::CompositeInsertF32x4);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast(inst, Opcode::BitCastF32U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast(inst, Opcode::BitCastU32F32);
    case Opcode::PackUint2x32:
        return FoldInverse(inst, Opcode::UnpackUint2x32);
    case Opcode::PackDouble2x32:
        return FoldInverse(inst, Opcode::UnpackDouble2x32);
    case Opcode::UnpackUint2x32:
        return FoldUnpack(block, inst, Opcode::PackUint2x32);
    case Opcode::UnpackDouble2x32:
        return FoldUnpack(block, inst, Opcode::PackDouble2x32);
    case Opcode::ConvertF32U32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value, Value) { return Value{static_cast<f32>(a.U32())}; });
    case Opcode::FPNeg32:
        return FoldWhenAllImmediates(inst, [](Value a, Value, Value) {
            // Adding 0x80000000 modulo 2^32 flips just the sign bit, so zeros and NaNs change sign
            // as well: 1.0f goes from 0x3F800000 to 0xBF800000, and the same addition takes it
            // back.
            return Value{std::bit_cast<f32>(std::bit_cast<u32>(a.F32()) + 0x80000000u)};
        });
    case Opcode::IAdd32:
        return FoldIAdd(inst);
    case Opcode::ISub32:
        FoldWhenAllImmediates(inst,
                              [](Value a, Value b, Value) { return Value{a.U32() - b.U32()}; });
        // The opcode is looked at again because the fold above may already have replaced the
        // instruction. Subtraction is not commutative, so only a zero on the right reduces to the
        // other operand.
        if (inst.GetOpcode() == Opcode::ISub32 && IsU32(inst.Arg(1), 0u)) {
            Replace(inst, inst.Arg(0));
        }
        return;
    case Opcode::IMul32:
        return FoldIMul(inst);
    case Opcode::UDiv32:
        return FoldDivision(inst, false);
    case Opcode::UMod32:
        return FoldDivision(inst, true);
    case Opcode::ShiftLeftLogical32:
        // Only the low five bits of the count are used, so a count of 33 shifts by 1. The mask
        // also keeps the host shift below 32, where C++ defines it.
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() << (b.U32() & 31)}; });
    case Opcode::ShiftRightLogical32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() >> (b.U32() & 31)}; });
    case Opcode::ShiftRightArithmetic32:
        return FoldWhenAllImmediates(inst, [](Value a, Value b, Value) {
            // The signed cast makes the shift copy the sign bit: 0x80000000 shifted by 4 gives
            // 0xF8000000.
            return Value{static_cast<u32>(static_cast<s32>(a.U32()) >> (b.U32() & 31))};
        });
    case Opcode::BitwiseAnd32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() & b.U32()}; });
    case Opcode::BitwiseOr32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() | b.U32()}; });
    case Opcode::BitwiseXor32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() ^ b.U32()}; });
    case Opcode::BitwiseNot32:
        return FoldWhenAllImmediates(inst, [](Value a, Value, Value) { return Value{~a.U32()}; });
    case Opcode::BitwiseAnd64:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U64() & b.U64()}; });
    case Opcode::BitwiseOr64:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U64() | b.U64()}; });
    case Opcode::BitFieldUExtract:
        return FoldWhenAllImmediates(inst, [&](Value a, Value b, Value c) {
            return Value{UExtract(inst, a.U32(), b.U32(), c.U32())};
        });
    case Opcode::BitFieldSExtract:
        return FoldWhenAllImmediates(inst, [&](Value a, Value b, Value c) {
            return Value{SExtract(inst, a.U32(), b.U32(), c.U32())};
        });
    case Opcode::BitFieldInsert32:
        // Four operands are needed here, one more than FoldWhenAllImmediates hands to its
        // callback.
        if (!inst.AreAllArgsImmediates()) return;
        return Replace(inst, Value{Insert<u32>(inst, inst.Arg(0).U32(), inst.Arg(1).U32(),
                                               inst.Arg(2).U32(), inst.Arg(3).U32())});
    case Opcode::BitFieldInsert64:
        if (!inst.AreAllArgsImmediates()) return;
        return Replace(inst, Value{Insert<u64>(inst, inst.Arg(0).U64(), inst.Arg(1).U64(),
                                               inst.Arg(2).U32(), inst.Arg(3).U32())});
    case Opcode::BitReverse32:
        return FoldWhenAllImmediates(inst, [](Value a, Value, Value) {
            // Takes bits off the low end of v and pushes them into r. All 32 rounds must run even
            // once v is zero, as the remaining shifts carry the early bits up: 1 ends as
            // 0x80000000.
            u32 v = a.U32();
            u32 r = 0;
            for (int i = 0; i < 32; ++i, v >>= 1)
                r = (r << 1) | (v & 1);
            return Value{r};
        });
    case Opcode::BitCount32:
        return FoldWhenAllImmediates(inst, [](Value a, Value, Value) {
            return Value{static_cast<u32>(std::popcount(a.U32()))};
        });
    case Opcode::BitCount64:
        return FoldWhenAllImmediates(inst, [](Value a, Value, Value) {
            // The operand is 64 bits wide but the count, at most 64, is given as a U32.
            return Value{static_cast<u32>(std::popcount(a.U64()))};
        });
    case Opcode::UMin32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{std::min(a.U32(), b.U32())}; });
    case Opcode::UMax32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{std::max(a.U32(), b.U32())}; });
    case Opcode::SLessThan32:
    case Opcode::SLessThan64:
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
    case Opcode::SLessThanEqual32:
    case Opcode::SLessThanEqual64:
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
    case Opcode::SGreaterThan32:
    case Opcode::SGreaterThan64:
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
    case Opcode::SGreaterThanEqual32:
    case Opcode::SGreaterThanEqual64:
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
    case Opcode::IEqual32:
    case Opcode::IEqual64:
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return FoldCompare(inst, [op](Value a, Value b) { return Compare(op, a, b); });
    case Opcode::LogicalAnd:
        // FoldCommutative leaves any immediate second, so one test covers both orders: x && true
        // is x, and x && false is false.
        if (FoldCommutative<bool>(inst, [](bool a, bool b) { return a && b; }) &&
            inst.Arg(1).IsImmediate()) {
            Replace(inst, inst.Arg(1).U1() ? inst.Arg(0) : Value{false});
        }
        return;
    case Opcode::LogicalOr:
        // The reverse of the case above: true decides the result, and false leaves the other
        // operand.
        if (FoldCommutative<bool>(inst, [](bool a, bool b) { return a || b; }) &&
            inst.Arg(1).IsImmediate()) {
            Replace(inst, inst.Arg(1).U1() ? Value{true} : inst.Arg(0));
        }
        return;
    case Opcode::LogicalNot: {
        const Value arg = inst.Arg(0);
        CheckU1(arg);
        if (arg.IsImmediate()) {
            Replace(inst, Value{!arg.U1()});
        } else if (IsOpcode(arg, Opcode::LogicalNot)) {
            // Two negations cancel, so the value under the inner one is used directly.
            Replace(inst, arg.Inst()->Arg(0));
        }
        return;
    }
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    default:
        // The packs and unpacks, which no case above names.
        if (const Opcode partner = PackPartner(op); partner != Opcode::Void) {
            // Covers a pack of an unpack as well as an unpack of a pack; immediates are not
            // computed for these opcodes.
            FoldInverse(inst, partner);
        }
        return;
    }
}

} // namespace

// The instruction may be Void on return, and new instructions may have been placed before it, so a
// caller's walk has to go on from its successor. The cases here repeat what Fold would do, without
// the call.
void ConstantPropagation(Block& block, Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::IAdd32:
        return FoldIAdd(inst);
    case Opcode::IMul32:
        return FoldIMul(inst);
    case Opcode::BitwiseAnd32:
        return FoldWhenAllImmediates(
            inst, [](Value a, Value b, Value) { return Value{a.U32() & b.U32()}; });
    default:
        if (Foldable[static_cast<std::size_t>(inst.GetOpcode())]) Fold(block, inst);
        return;
    }
}

namespace {

void Prefetch(const void* at, std::size_t lines) {
    const char* const base = static_cast<const char*>(at);
    for (std::size_t line = 0; line < lines; ++line) {
        // Steps by 64 bytes, taken as the cache line size. The second argument asks for the line
        // with intent to write, as folds change operands and use records.
        __builtin_prefetch(base + line * 64, 1);
    }
}

} // namespace

void ConstantPropagationPass(std::span<Block* const> post_order) {
    // A fold touches lines the walk alone would not: the operands and use
    // records of the instructions ahead and, when it replaces one, those of
    // its users, most of which lie ahead of the walk. An instruction's
    // lines are asked for four steps before it is folded, its address read
    // out of a line asked for the step before. The pool also lays
    // instructions out mostly in the order they were made, the list's: the
    // one sixteen slots on is likely a later one, asked for before the
    // links reach it. A wrong guess costs a line, never a fault.
    constexpr int Ahead = 4;
    // Kept as an integer offset because the guessed address may lie outside any allocation, where
    // pointer arithmetic would be undefined. It is prefetched and never read.
    constexpr std::uintptr_t Guess = 16 * sizeof(Inst);
    for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
        Block& block = **it;
        auto& list = block.Instructions();
        const auto end = list.end();
        // Folds insert only before the instruction they fold, never
        // between it and the one asked for.
        auto lead = list.begin();
        // Primes the first instructions of the block and leaves lead up to four ahead. A block
        // shorter than that stops at its end, and the walk below then issues no further requests
        // through lead.
        for (int i = 0; i <= Ahead && lead != end; ++i) {
            Prefetch(&*lead, 4);
            if (i < Ahead) ++lead;
        }
        for (auto inst = list.begin(); inst != end;) {
            // The iterator moves on before the fold, so nothing done to the current instruction
            // can disturb the walk.
            Inst& current = *inst++;
            // lead advances in step with the walk; testing for the end first keeps it from being
            // stepped past the end.
            if (lead != end && ++lead != end) Prefetch(&*lead, 4);
            Prefetch(
                reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&current) + Guess),
                4);
            ConstantPropagation(block, current);
        }
    }
}

void ConstantPropagationRemovingVoids(IR::Program& program) {
    const std::span<Block* const> post_order{program.post_order_blocks};
    // The program's blocks the walk visits drop their Void instructions as
    // it goes, the rest after it; nothing refers to a Void instruction.
    std::vector<bool> in_program(post_order.size());
    std::vector<Block*> outside;
    for (Block* const block : program.blocks) {
        // A block's stored position may be out of range or belong to another block, so it counts
        // only if the order holds this very block there.
        const u32 id = block->PostOrderId();
        if (id < post_order.size() && post_order[id] == block) {
            in_program[id] = true;
        } else {
            // Blocks not in the order get no propagation, only the removal of their Void
            // instructions at the end.
            outside.push_back(block);
        }
    }
    // The decrement sits in the test, so the unsigned index runs from the last position down to 0
    // and an empty order does nothing.
    for (std::size_t i = post_order.size(); i-- > 0;) {
        Block& block = *post_order[i];
        auto& list = block.Instructions();
        // Propagation turns only the instruction it looks at into Void.
        const bool drop = in_program[i];
        for (auto it = list.begin(); it != list.end();) {
            Inst& inst = *it;
            ConstantPropagation(block, inst);
            // The next position is taken only after the fold, because whether to erase depends on
            // the opcode it left. Instructions already Void before this walk go the same way,
            // while a block outside the program's list keeps its own.
            it = drop && inst.GetOpcode() == Opcode::Void ? list.erase(it) : std::next(it);
        }
    }
    // Nothing is folded here, so a plain forward walk is enough and the order of the blocks does
    // not matter.
    for (Block* const block : outside) {
        auto& list = block->Instructions();
        for (auto it = list.begin(); it != list.end();) {
            it = it->GetOpcode() == Opcode::Void ? list.erase(it) : std::next(it);
        }
    }
}

} // namespace Shader::Optimization
