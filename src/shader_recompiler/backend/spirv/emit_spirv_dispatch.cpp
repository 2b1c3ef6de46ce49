// The dispatch from an IR instruction to its emitter: every opcode has one
// emitter, whose parameter list says how each IR argument is passed.
#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

template <typename... Ts> struct TypeList {};

template <typename T> T Convert(EmitContext& ctx, const IR::Value& value) {
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(value);
    } else if constexpr (std::is_same_v<T, u32>) {
        return value.U32();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.U1();
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return value.Attribute();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return value.Patch();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return value.ScalarReg();
    } else {
        static_assert(std::is_same_v<T, IR::Value>, "an emitter parameter of no known kind");
        return value;
    }
}

template <auto func, bool with_inst, typename R, typename... Args, std::size_t... I>
void Run(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    // Braced initialisation reads the arguments left to right.
    std::tuple<std::remove_cvref_t<Args>...> args{
        Convert<std::remove_cvref_t<Args>>(ctx, inst->Arg(I))...};
    const auto call = [&](auto&... values) {
        if constexpr (with_inst) {
            return func(ctx, inst, values...);
        } else {
            return func(ctx, values...);
        }
    };
    if constexpr (std::is_same_v<R, void>) {
        std::apply(call, args);
    } else {
        const Id id = std::apply(call, args);
        inst->SetDefinition(id.value);
    }
}

template <IR::Opcode op, auto func, typename R, typename... Args>
void Call(EmitContext& ctx, IR::Inst* inst, TypeList<IR::Inst*, Args...>) {
    static_assert(op == IR::Opcode::Phi || sizeof...(Args) <= IR::NumArgsOf(op));
    Run<func, true, R, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
}

template <IR::Opcode op, auto func, typename R, typename... Args>
void Call(EmitContext& ctx, IR::Inst* inst, TypeList<Args...>) {
    static_assert(sizeof...(Args) <= IR::NumArgsOf(op));
    Run<func, false, R, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
}

template <IR::Opcode op, auto func, typename R, typename... Args>
void Dispatch(EmitContext& ctx, IR::Inst* inst, R (*)(EmitContext&, Args...)) {
    Call<op, func, R>(ctx, inst, TypeList<Args...>{});
}

// The component count of a vector type, from the two-component type of
// its family (the three members are consecutive bits).
u32 VectorSize(IR::Type type, IR::Type two) {
    return static_cast<u32>(std::countr_zero(static_cast<u32>(type)) -
                            std::countr_zero(static_cast<u32>(two))) +
           2;
}

} // namespace

// Any value the context has a type for may be carried across blocks; a
// type the module does not declare (a 64-bit float on a device without
// them) refuses the shader.
Id TypeOfPhi(EmitContext& ctx, IR::Type type) {
    Id id;
    switch (type) {
    case IR::Type::U1:
        id = ctx.U1[1];
        break;
    case IR::Type::U8:
        id = ctx.U8;
        break;
    case IR::Type::U16:
        id = ctx.U16;
        break;
    case IR::Type::U32:
        id = ctx.U32[1];
        break;
    case IR::Type::U64:
        id = ctx.U64;
        break;
    case IR::Type::F16:
        id = ctx.F16[1];
        break;
    case IR::Type::F32:
        id = ctx.F32[1];
        break;
    case IR::Type::F64:
        id = ctx.F64[1];
        break;
    case IR::Type::U32x2:
    case IR::Type::U32x3:
    case IR::Type::U32x4:
        id = ctx.U32[VectorSize(type, IR::Type::U32x2)];
        break;
    case IR::Type::F16x2:
    case IR::Type::F16x3:
    case IR::Type::F16x4:
        id = ctx.F16[VectorSize(type, IR::Type::F16x2)];
        break;
    case IR::Type::F32x2:
    case IR::Type::F32x3:
    case IR::Type::F32x4:
        id = ctx.F32[VectorSize(type, IR::Type::F32x2)];
        break;
    case IR::Type::F64x2:
    case IR::Type::F64x3:
    case IR::Type::F64x4:
        id = ctx.F64[VectorSize(type, IR::Type::F64x2)];
        break;
    default:
        break;
    }
    if (!id) {
        throw TranslationError(
            fmt::format("A phi of type {} has no type in this shader's module", type));
    }
    return id;
}

void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    switch (inst->GetOpcode()) {
#define OPCODE(name, ...)                                                                          \
    case IR::Opcode::name:                                                                         \
        return Dispatch<IR::Opcode::name, &Emit##name>(ctx, inst, &Emit##name);
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    UNREACHABLE_MSG("Invalid opcode {}", inst->GetOpcode());
}

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    boost::container::small_vector<Id, 32> parents;
    for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
        parents.push_back(Id{inst->PhiBlock(i)->Definition()});
    }
    ctx.deferred_phis.push_back(EmitContext::IrPhi);
    return ctx.DeferredOpPhi(TypeOfPhi(ctx, inst->Type()),
                             std::span<const Id>{parents.data(), parents.size()});
}

void EmitVoid(EmitContext&) {}

Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id, "Forward identity declaration");
    return id;
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id, "Forward identity declaration");
    return id;
}

// The guest's flag registers live in the IR only until SSA construction.
// Guest code can still leave one behind (a block nothing branches to is
// never rewritten): the shader is refused, not the process.
#define LEFTOVER_INSTRUCTION(name)                                                                 \
    void Emit##name(EmitContext&) {                                                                \
        throw TranslationError(#name " is left in the program after SSA construction");            \
    }
LEFTOVER_INSTRUCTION(GetScc)
LEFTOVER_INSTRUCTION(GetExec)
LEFTOVER_INSTRUCTION(GetVcc)
LEFTOVER_INSTRUCTION(GetVccLo)
LEFTOVER_INSTRUCTION(GetVccHi)
LEFTOVER_INSTRUCTION(GetM0)
LEFTOVER_INSTRUCTION(SetScc)
LEFTOVER_INSTRUCTION(SetExec)
LEFTOVER_INSTRUCTION(SetVcc)
LEFTOVER_INSTRUCTION(SetVccLo)
LEFTOVER_INSTRUCTION(SetVccHi)
LEFTOVER_INSTRUCTION(SetM0)
// Register, virtual-register and goto-variable accesses exist only before
// SSA construction and its repair.
LEFTOVER_INSTRUCTION(GetScalarRegister)
LEFTOVER_INSTRUCTION(SetScalarRegister)
LEFTOVER_INSTRUCTION(GetVectorRegister)
LEFTOVER_INSTRUCTION(SetVectorRegister)
LEFTOVER_INSTRUCTION(GetVirtualRegister)
LEFTOVER_INSTRUCTION(SetVirtualRegister)
LEFTOVER_INSTRUCTION(GetGotoVariable)
LEFTOVER_INSTRUCTION(SetGotoVariable)
#undef LEFTOVER_INSTRUCTION

} // namespace Shader::Backend::SPIRV
