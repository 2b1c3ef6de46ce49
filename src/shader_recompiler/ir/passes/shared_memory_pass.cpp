// Shared memory of compute shaders on devices that cannot alias one
// workgroup variable with several element types, or that hold less of it
// than the guest uses: 16- and 64-bit accesses become 32-bit ones, and what
// still does not fit moves to a storage buffer, one slice per workgroup.
#include <array>
#include <string_view>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/host_buffers.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_access.h"

namespace Shader::Optimization {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

namespace {

// GDS traffic carries its mark in bit 0 of the flags; resource patching has
// moved it to the data-share buffer by now.
bool IsLds(const Inst& inst) {
    return (inst.Flags<u32>() & 1) == 0;
}

IR::U32 Address(const Inst& inst) {
    const Value address = inst.Arg(0);
    ASSERT_MSG(address.Type() == Type::U32, "Incompatible types {} and {}", address.Type(),
               Type::U32);
    return IR::U32{address};
}

IR::IREmitter Before(Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), Block::InstructionList::s_iterator_to(inst)};
}

// The LDS accesses in program order, with the union of their types and
// whether a 64-bit atomic is among them: one walk over the program, after
// which the rewrites visit only these. A rewrite inserts before the access
// it rewrites, so the instructions it adds are never among them.
struct SharedAccesses {
    std::vector<Inst*> insts;
    Type types = Type::Void;
    bool u64_atomic = false;
};

// The access type of every opcode, read once per instruction: the walk
// visits the whole program and finds few accesses.
constexpr auto AccessTypes = [] {
    std::array<Type, IR::Detail::NUM_OPCODES> types{};
    for (std::size_t i = 0; i < types.size(); ++i) {
        types[i] = SharedAccessType(static_cast<Opcode>(i));
    }
    return types;
}();

SharedAccesses CollectShared(IR::Program& program) {
    SharedAccesses found;
    for (Block* block : program.blocks) {
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            const Type type = AccessTypes[static_cast<std::size_t>(op)];
            if (type == Type::Void || !IsLds(inst)) continue;
            found.insts.push_back(&inst);
            found.types = found.types | type;
            found.u64_atomic = found.u64_atomic || (IsSharedAtomic(op) && type == Type::U64);
        }
    }
    return found;
}

void Simplify16(Inst& inst) {
    IR::IREmitter ir = Before(inst);
    const IR::U32 address = Address(inst);
    const IR::U32 base{ir.BitwiseAnd(address, ir.Imm32(~3u))};
    const IR::U32 shift{ir.IMul(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(8u))};
    if (inst.GetOpcode() == Opcode::LoadSharedU16) {
        const IR::U32 word{ir.LoadShared(32, false, base)};
        inst.ReplaceUsesWith(ir.UConvert(16, ir.BitFieldExtract(word, shift, ir.Imm32(16u))));
        return;
    }
    // Two atomics, so that the other half of the dword, written at the same
    // time by another invocation, is not lost.
    const Value data = inst.Arg(1);
    ASSERT_MSG(data.Type() == Type::U16, "Incompatible types {} and {}", data.Type(), Type::U16);
    const IR::U32 keep{ir.BitwiseNot(ir.ShiftLeftLogical(ir.Imm32(0xFFFFu), shift))};
    (void)ir.SharedAtomicAnd(base, keep, false);
    (void)ir.SharedAtomicOr(
        base, ir.ShiftLeftLogical(IR::U32{ir.UConvert(32, IR::U16{data})}, shift), false);
    inst.Invalidate();
}

void Simplify64(Inst& inst) {
    IR::IREmitter ir = Before(inst);
    const IR::U32 low = Address(inst);
    const IR::U32 high{ir.IAdd(low, ir.Imm32(4u))};
    if (inst.GetOpcode() == Opcode::LoadSharedU64) {
        const IR::U32 lo{ir.LoadShared(32, false, low)};
        const IR::U32 hi{ir.LoadShared(32, false, high)};
        inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(lo, hi)));
        return;
    }
    const Value data = inst.Arg(1);
    ASSERT_MSG(data.Type() == Type::U64, "Incompatible types {} and {}", data.Type(), Type::U64);
    const Value halves = ir.UnpackUint2x32(IR::U64{data});
    ir.WriteShared(32, ir.CompositeExtract(halves, 0), low);
    ir.WriteShared(32, ir.CompositeExtract(halves, 1), high);
    inst.Invalidate();
}

} // namespace

Type CalculateSpecialSharedAtomicTypes(const IR::Program& program) {
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (IsSharedAtomic(inst.GetOpcode()) && IsLds(inst) &&
                SharedAccessType(inst.GetOpcode()) == Type::U64) {
                return Type::U64;
            }
        }
    }
    return Type::Void;
}

Type CalculateSharedMemoryTypes(const IR::Program& program) {
    Type types = Type::Void;
    for (const Block* block : program.blocks) {
        for (const Inst& inst : *block) {
            if (IsLds(inst)) types = types | SharedAccessType(inst.GetOpcode());
        }
    }
    return types;
}

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.stage != HwStage::Cs || profile.supports_workgroup_explicit_memory_layout) {
        return;
    }
    const SharedAccesses shared = CollectShared(program);
    const bool keep_u64 = shared.u64_atomic;
    for (Inst* const access : shared.insts) {
        Inst& inst = *access;
        switch (inst.GetOpcode()) {
        case Opcode::LoadSharedU16:
        case Opcode::WriteSharedU16:
            Simplify16(inst);
            break;
        case Opcode::LoadSharedU64:
        case Opcode::WriteSharedU64:
            if (!keep_u64) Simplify64(inst);
            break;
        default:
            break;
        }
    }
}

namespace {

// The storage rewrite of one access; the index counts elements of the
// access's width, so that accesses of different widths to the same shared
// bytes meet.
class ToStorage {
  public:
    ToStorage(Inst& inst_, u32 handle_, u32 size)
        : inst{inst_}, ir{Before(inst_)}, handle{ir.Imm32(handle_)} {
        // An address past the group's slice stays in it, as workgroup
        // memory's index does: another group's bytes are never reached.
        const u32 width = AccessBytes(inst.GetOpcode());
        const IR::U32 address = ir.UMin(Address(inst), ir.Imm32(size >= width ? size - width : 0));
        offset = IR::U32{ir.IAdd(
            address, ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex), ir.Imm32(size)))};
    }

    void Rewrite() {
        const Opcode op = inst.GetOpcode();
        const std::string_view name = IR::NameOf(op);
        const bool wide = name.ends_with("64");
        switch (op) {
        case Opcode::LoadSharedU16:
            return Replace(ir.LoadBufferU16(handle, Index(1), {}));
        case Opcode::LoadSharedU32:
            return Replace(ir.LoadBufferU32(1, handle, Index(2), {}));
        case Opcode::LoadSharedU64:
            return Replace(ir.LoadBufferU64(handle, Index(3), {}));
        case Opcode::WriteSharedU16:
            ir.StoreBufferU16(handle, Index(1), IR::U16{Data(Type::U16)}, {});
            return Remove();
        case Opcode::WriteSharedU32:
            ir.StoreBufferU32(1, handle, Index(2), inst.Arg(1), {});
            return Remove();
        case Opcode::WriteSharedU64:
            ir.StoreBufferU64(handle, Index(3), IR::U64{Data(Type::U64)}, {});
            return Remove();
        case Opcode::SharedAtomicIAdd32:
        case Opcode::SharedAtomicIAdd64:
            return Replace(ir.BufferAtomicIAdd(handle, Index(wide ? 3 : 2), inst.Arg(1), {}));
        case Opcode::SharedAtomicISub32:
            return Replace(ir.BufferAtomicISub(handle, Index(2), inst.Arg(1), {}));
        case Opcode::SharedAtomicISub64:
            // No 64-bit subtracting buffer atomic: add the negation.
            return Replace(ir.BufferAtomicIAdd(
                handle, Index(3), ir.ISub(ir.Imm64(u64{0}), IR::U64{inst.Arg(1)}), {}));
        case Opcode::SharedAtomicSMin32:
        case Opcode::SharedAtomicSMin64:
        case Opcode::SharedAtomicUMin32:
        case Opcode::SharedAtomicUMin64:
            return Replace(ir.BufferAtomicIMin(handle, Index(wide ? 3 : 2), inst.Arg(1),
                                               name.starts_with("SharedAtomicS"), {}));
        case Opcode::SharedAtomicSMax32:
        case Opcode::SharedAtomicSMax64:
        case Opcode::SharedAtomicUMax32:
        case Opcode::SharedAtomicUMax64:
            return Replace(ir.BufferAtomicIMax(handle, Index(wide ? 3 : 2), inst.Arg(1),
                                               name.starts_with("SharedAtomicS"), {}));
        case Opcode::SharedAtomicInc32:
            return Replace(ir.BufferAtomicInc(handle, Index(2), {}));
        case Opcode::SharedAtomicDec32:
            return Replace(ir.BufferAtomicDec(handle, Index(2), {}));
        case Opcode::SharedAtomicAnd32:
        case Opcode::SharedAtomicAnd64:
            return Replace(ir.BufferAtomicAnd(handle, Index(wide ? 3 : 2), inst.Arg(1), {}));
        case Opcode::SharedAtomicOr32:
        case Opcode::SharedAtomicOr64:
            return Replace(ir.BufferAtomicOr(handle, Index(wide ? 3 : 2), inst.Arg(1), {}));
        case Opcode::SharedAtomicXor32:
        case Opcode::SharedAtomicXor64:
            return Replace(ir.BufferAtomicXor(handle, Index(wide ? 3 : 2), inst.Arg(1), {}));
        case Opcode::SharedAtomicCmpSwap32:
        case Opcode::SharedAtomicCmpSwap64:
            return Replace(
                ir.BufferAtomicCmpSwap(handle, Index(wide ? 3 : 2), inst.Arg(1), inst.Arg(2), {}));
        default:
            Gcn::Refuse("{} on shared memory held in a storage buffer is not supported", op);
        }
    }

  private:
    static u32 AccessBytes(Opcode op) {
        const std::string_view name = IR::NameOf(op);
        if (name.ends_with("U16")) return 2;
        return name.ends_with("64") ? 8 : 4;
    }
    IR::U32 Index(u32 shift) { return IR::U32{ir.ShiftRightLogical(offset, ir.Imm32(shift))}; }
    Value Data(Type type) {
        const Value data = inst.Arg(1);
        ASSERT_MSG(data.Type() == type, "Incompatible types {} and {}", data.Type(), type);
        return data;
    }
    void Replace(const Value& value) { inst.ReplaceUsesWith(value); }
    void Remove() { inst.Invalidate(); }

    Inst& inst;
    IR::IREmitter ir;
    IR::U32 handle;
    IR::U32 offset;
};

} // namespace

void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime,
                               const Profile& profile) {
    if (program.info.stage != HwStage::Cs || program.blocks.empty()) return;
    const u32 size = runtime.hw.cs.shared_memory_size;
    const SharedAccesses shared = CollectShared(program);
    const Type types = shared.types;
    if (types == Type::Void) return;
    // The wave64 lowering appends its scratch later: count it now.
    const u64 needed = u64{size} + Wave64ScratchBytes(program, runtime, profile);
    const bool fits = profile.max_shared_memory_size >= needed;
    const bool single = types == Type::U16 || types == Type::U32 || types == Type::U64;
    if (fits && (profile.supports_workgroup_explicit_memory_layout || single)) return;
    const u32 index = AddHostBuffer(program.info, BufferType::SharedMemory, types, true);
    for (Inst* const inst : shared.insts) {
        ToStorage{*inst, index, size}.Rewrite();
    }
}

} // namespace Shader::Optimization
