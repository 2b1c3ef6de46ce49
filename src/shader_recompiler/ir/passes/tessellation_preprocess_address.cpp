// Control-point addresses: point = address / stride, and the offset inside
// the point with the addends that are multiples of the stride dropped, so
// that the attribute and component fold to immediates where the guest
// indexed its points by a multiplication.
#include <vector>

#include "shader_recompiler/ir/passes/tessellation_preprocess.h"

namespace Shader::Optimization {

using IR::Opcode;
using IR::Value;

namespace {

// Bounds for hostile address arithmetic (an address doubled 64 times has
// 2^64 addends): deeper or larger expressions keep their addends, which is
// still correct, only not simplified.
constexpr int MaxDivisibleDepth = 8; // both operands of each product: 2^8 calls
constexpr std::size_t MaxAddends = 256;

bool IsDivisibleByStride(const Value& value, u32 stride, int depth = 0) {
    if (value.IsImmediate()) return value.Type() == IR::Type::U32 && value.U32() == stride;
    if (depth >= MaxDivisibleDepth) return false;
    const IR::Inst* const inst = value.Inst();
    switch (inst->GetOpcode()) {
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract: {
        const Value offset = inst->Arg(1);
        const Value count = inst->Arg(2);
        if (offset.IsImmediate() && offset.U32() == 0 && count.IsImmediate() && count.U32() == 24) {
            return IsDivisibleByStride(inst->Arg(0), stride, depth + 1);
        }
        return false;
    }
    case Opcode::IMul32:
        return IsDivisibleByStride(inst->Arg(0), stride, depth + 1) ||
               IsDivisibleByStride(inst->Arg(1), stride, depth + 1);
    default:
        return false;
    }
}

// Collects the addends of an IAdd32 tree in order (first operand first);
// false when none was dropped or the tree is too large to simplify.
bool TryOptimizeAddendInModulo(const Value& address, u32 stride, std::vector<Value>& kept) {
    bool dropped = false;
    std::vector<Value> stack{address};
    for (std::size_t visited = 0; !stack.empty(); ++visited) {
        if (visited > MaxAddends) return false;
        const Value value = stack.back();
        stack.pop_back();
        if (value.IsInst() && value.Inst()->GetOpcode() == Opcode::IAdd32) {
            stack.push_back(value.Inst()->Arg(1));
            stack.push_back(value.Inst()->Arg(0));
        } else if (IsDivisibleByStride(value, stride)) {
            dropped = true;
        } else {
            kept.push_back(value);
        }
    }
    return dropped;
}

IR::U32 TryOptimizeAddressModulo(const IR::U32& address, u32 stride, IR::IREmitter& ir) {
    std::vector<Value> kept;
    if (!TryOptimizeAddendInModulo(address, stride, kept)) return address;
    IR::U32 rebuilt = ir.Imm32(0u);
    for (const Value& addend : kept) {
        rebuilt = IR::U32{ir.IAdd(rebuilt, IR::U32{addend})};
    }
    return rebuilt;
}

} // namespace

ControlPointSlot ControlPointOffset(const IR::U32& address, u32 stride, IR::IREmitter& ir) {
    CheckControlPointStride(stride, "Tessellation");
    const IR::U32 offset = ir.IMod(TryOptimizeAddressModulo(address, stride, ir), ir.Imm32(stride));
    return ControlPointSlot{
        IR::U32{ir.ShiftRightLogical(offset, ir.Imm32(4u))},
        IR::U32{ir.ShiftRightLogical(IR::U32{ir.BitwiseAnd(offset, ir.Imm32(15u))}, ir.Imm32(2u))},
    };
}

IR::F32 ReadTessControlPointAttribute(IR::U32 address, u32 stride, IR::IREmitter& ir,
                                      bool second_word, bool output) {
    CheckControlPointStride(stride, "Tessellation");
    if (second_word) address = IR::U32{ir.IAdd(address, ir.Imm32(4u))};
    const IR::U32 point = ir.IDiv(address, ir.Imm32(stride));
    const ControlPointSlot slot = ControlPointOffset(address, stride, ir);
    return output ? ir.ReadTcsGenericOuputAttribute(point, slot.attribute, slot.component)
                  : ir.GetTessGenericAttribute(point, slot.attribute, slot.component);
}

} // namespace Shader::Optimization
