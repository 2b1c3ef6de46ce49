// IR values: an empty value, a reference to the instruction whose result it
// is, an immediate, or a register, attribute or patch operand.
//
// Values are plain data of 16 bytes, copied field by field. Equality
// compares kind and payload at the kind's width (floats by bit pattern,
// string literals by text); Hash agrees with equality for every kind it
// accepts. Both treat kinds they do not define for as a fatal bug of the
// caller.
#pragma once

#include <bit>
#include <cstddef>
#include <functional>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

class Inst;

class Value {
  public:
    Value() noexcept = default;
    // Field by field, never as one 16-byte move: a value is most often read
    // just after a call stored it as its two halves, and a wide load of two
    // narrower stores waits for them to leave the store buffer instead of
    // taking their data on the way.
    Value(const Value& other) noexcept : type{other.type} { u64_ = other.u64_; }
    Value& operator=(const Value& other) noexcept {
        type = other.type;
        u64_ = other.u64_;
        return *this;
    }
    // The narrow kinds write the whole payload, zero-extended, so that a
    // copy's 8-byte read of it takes one store's data.
    explicit Value(IR::Inst* inst) noexcept : type{Type::Opaque}, inst_{inst} {}
    explicit Value(IR::ScalarReg reg) noexcept
        : type{Type::ScalarReg}, u64_{static_cast<u32>(reg)} {}
    explicit Value(IR::VectorReg reg) noexcept
        : type{Type::VectorReg}, u64_{static_cast<u32>(reg)} {}
    explicit Value(IR::VirtualReg reg) noexcept : type{Type::VirtualReg} { virt_ = reg; }
    explicit Value(IR::Attribute value) noexcept : type{Type::Attribute} { attr_ = value; }
    explicit Value(IR::Patch value) noexcept : type{Type::Patch} { patch_ = value; }
    explicit Value(bool value) noexcept : type{Type::U1}, u64_{value ? 1u : 0u} {}
    explicit Value(u8 value) noexcept : type{Type::U8}, u64_{value} {}
    explicit Value(u16 value) noexcept : type{Type::U16}, u64_{value} {}
    explicit Value(u32 value) noexcept : type{Type::U32}, u64_{value} {}
    explicit Value(f32 value) noexcept : type{Type::F32}, u64_{std::bit_cast<u32>(value)} {}
    explicit Value(u64 value) noexcept : type{Type::U64} { u64_ = value; }
    explicit Value(f64 value) noexcept : type{Type::F64} { f64_ = value; }
    // The text is not copied: it must outlive every program holding it.
    explicit Value(const char* text) noexcept : type{Type::StringLiteral} { text_ = text; }

    [[nodiscard]] bool IsEmpty() const noexcept { return type == Type::Void; }
    // Anything but an instruction reference, the empty value included.
    [[nodiscard]] bool IsImmediate() const noexcept { return type != Type::Opaque; }
    [[nodiscard]] bool IsInst() const noexcept { return type == Type::Opaque; }
    // A reference to a phi instruction.
    [[nodiscard]] bool IsPhi() const noexcept;

    // The referenced instruction's type for a reference, else the kind.
    // Asked of nearly every operand made or checked, so it is inline, with
    // the instruction's definition.
    [[nodiscard]] inline IR::Type Type() const noexcept;
    // The kind itself: Opaque for every instruction reference.
    [[nodiscard]] IR::Type Kind() const noexcept { return type; }

    // Payload reads; each is meaningful only for its own kind.
    [[nodiscard]] IR::Inst* Inst() const noexcept { return inst_; }
    [[nodiscard]] IR::ScalarReg ScalarReg() const noexcept { return sreg_; }
    [[nodiscard]] IR::VectorReg VectorReg() const noexcept { return vreg_; }
    [[nodiscard]] IR::VirtualReg VirtualReg() const noexcept { return virt_; }
    [[nodiscard]] IR::Attribute Attribute() const noexcept { return attr_; }
    [[nodiscard]] IR::Patch Patch() const noexcept { return patch_; }
    [[nodiscard]] bool U1() const noexcept { return u1_; }
    [[nodiscard]] u8 U8() const noexcept { return u8_; }
    [[nodiscard]] u16 U16() const noexcept { return u16_; }
    [[nodiscard]] u32 U32() const noexcept { return u32_; }
    [[nodiscard]] f32 F32() const noexcept { return f32_; }
    [[nodiscard]] u64 U64() const noexcept { return u64_; }
    [[nodiscard]] f64 F64() const noexcept { return f64_; }
    [[nodiscard]] const char* StringLiteral() const noexcept { return text_; }

    // Instruction references, the most compared, are decided inline.
    [[nodiscard]] bool operator==(const Value& other) const {
        if (type != other.type) return false;
        if (type == Type::Opaque) return inst_ == other.inst_;
        return EqualPayload(other);
    }
    [[nodiscard]] bool operator!=(const Value& other) const { return !(*this == other); }
    [[nodiscard]] u64 Hash() const {
        if (type == Type::Opaque) return reinterpret_cast<u64>(inst_);
        return HashPayload();
    }

  private:
    // Equality of two values of the same kind.
    [[nodiscard]] bool EqualPayload(const Value& other) const;
    [[nodiscard]] u64 HashPayload() const;

    IR::Type type = Type::Void;
    union {
        u64 u64_ = 0;
        IR::Inst* inst_;
        IR::ScalarReg sreg_;
        IR::VectorReg vreg_;
        IR::VirtualReg virt_;
        IR::Attribute attr_;
        IR::Patch patch_;
        bool u1_;
        u8 u8_;
        u16 u16_;
        u32 u32_;
        f32 f32_;
        f64 f64_;
        const char* text_;
    };
};
static_assert(sizeof(Value) == 16);

namespace Detail {
[[noreturn]] void IncompatibleTypes(Type expected, Type actual);
}

// A value known to have a type in the mask; building one from a value of
// another type (or from the empty value) is a fatal bug of the caller.
template <Type mask> class TypedValue : public Value {
  public:
    TypedValue() = default;
    TypedValue(const Value& value) : Value{value} {
        if ((value.Type() & mask) == Type::Void) [[unlikely]] {
            Detail::IncompatibleTypes(mask, value.Type());
        }
    }
    // A value of a narrower mask already has a type in this one: only the
    // empty value is left to refuse, and that needs no look at the
    // instruction. Every emitter operation widens its operands this way.
    template <IR::Type other>
    requires((other & mask) == other && other != mask) TypedValue(const TypedValue<other>& value)
        : Value{value} {
        if (value.IsEmpty()) [[unlikely]] {
            Detail::IncompatibleTypes(mask, IR::Type::Void);
        }
    }
    explicit TypedValue(IR::Inst* inst) : TypedValue{Value{inst}} {}
    // A value whose type in the mask the caller has just looked up, or that
    // an instruction of a result in the mask gives: it is not looked up again.
    struct KnownType {};
    TypedValue(const Value& value, KnownType) noexcept : Value{value} {}
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using UAny = TypedValue<Type::U8 | Type::U16 | Type::U32 | Type::U64>;
using F16F32F64 = TypedValue<Type::F16 | Type::F32 | Type::F64>;

} // namespace Shader::IR

template <> struct std::hash<Shader::IR::Value> {
    std::size_t operator()(const Shader::IR::Value& value) const { return value.Hash(); }
};

// Defines Value::Type, which needs the instruction's layout; the include
// guard makes this the instruction header wherever values are used.
#include "shader_recompiler/ir/microinstruction.h"
