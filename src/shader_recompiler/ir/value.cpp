/*
 * Compares and hashes value payloads for the header's inline operators, which settle instruction
 * references themselves before calling in here. The two switches must stay in step: a kind hashed
 * here reads the same width that its comparison reads. A kind without a case ends in the
 * unreachable trap.
 */
#include "shader_recompiler/ir/value.h"

#include <cstring>
#include <string_view>

#include "common/assert.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

namespace {

u64 Combine(u64 seed, u64 v) {
    return v ^ (seed + 0x9E3779B9ull + (v << 12) + (v >> 4));
}

} // namespace

namespace Detail {
void IncompatibleTypes(Type expected, Type actual) {
    ASSERT_MSG(false, "Incompatible types {} and {}", expected, actual);
    UNREACHABLE();
}
} // namespace Detail

bool Value::IsPhi() const noexcept {
    // The kind is tested first because for other kinds the union holds no instruction pointer to
    // follow.
    return type == Type::Opaque && inst_->GetOpcode() == Opcode::Phi;
}

bool Value::EqualPayload(const Value& other) const {
    // Only this value's kind is looked at, so the caller must have matched the kinds. As bits, 0.0
    // and -0.0 differ, and a NaN equals its own copy.
    switch (type) {
    case Type::Void:
        return true;
    case Type::Opaque:
    case Type::Attribute:
    case Type::U64:
    case Type::F64:
        return u64_ == other.u64_;
    case Type::ScalarReg:
    case Type::VectorReg:
    case Type::U32:
    case Type::F32:
        return u32_ == other.u32_;
    case Type::U1:
    case Type::U8:
        return u8_ == other.u8_;
    case Type::U16:
    case Type::F16:
        return u16_ == other.u16_;
    case Type::StringLiteral:
        return std::string_view{text_} == std::string_view{other.text_};
    default:
        break;
    }
    UNREACHABLE_MSG("Invalid type {}", type);
}

u64 Value::HashPayload() const {
    // Seeding with the kind lets a U32 1 and a U64 1 hash differently.
    const u64 seed = Combine(0, static_cast<u32>(type));
    switch (type) {
    case Type::Void:
        return seed;
    case Type::Opaque:
        return reinterpret_cast<u64>(inst_);
    case Type::ScalarReg:
    case Type::VectorReg:
    case Type::U32:
    case Type::F32:
        return Combine(seed, u32_);
    case Type::Attribute:
    case Type::U64:
    case Type::F64:
        return Combine(seed, u64_);
    case Type::U1:
    case Type::U8:
        return Combine(seed, u8_);
    case Type::U16:
    case Type::F16:
        return Combine(seed, u16_);
    default:
        break;
    }
    UNREACHABLE_MSG("Invalid type {}", type);
}

} // namespace Shader::IR
