// Register operands of the IR, the tag that names which register a phi
// stands for, and the flag words of buffer and image instructions.
#pragma once

#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// Scalar registers 0 to 103; outside the IR, 104 means no register.
enum class ScalarReg : u32 {};
// Vector registers 0 to 255.
enum class VectorReg : u32 {};

inline constexpr u32 NUM_SCALAR_REGS = 104;
inline constexpr u32 NUM_VECTOR_REGS = 256;

// An offset that leaves the register file is our own bug.
[[nodiscard]] inline ScalarReg operator+(ScalarReg reg, int offset) {
    const s64 result = static_cast<s64>(reg) + offset;
    ASSERT_MSG(result >= 0 && result < NUM_SCALAR_REGS, "Overflow on register arithmetic");
    return static_cast<ScalarReg>(result);
}
[[nodiscard]] inline VectorReg operator+(VectorReg reg, int offset) {
    const s64 result = static_cast<s64>(reg) + offset;
    ASSERT_MSG(result >= 0 && result < NUM_VECTOR_REGS, "Overflow on register arithmetic");
    return static_cast<VectorReg>(result);
}

// A register made by the passes that lower phis; reads of it have the
// declared type, which therefore cannot be Opaque.
struct VirtualReg {
    VirtualReg() = default;
    VirtualReg(u32 index_, Type type_) : index{index_}, type{type_} {
        ASSERT_MSG(type != Type::Opaque, "Virtual register {} declared Opaque", index);
    }
    bool operator==(const VirtualReg&) const = default;

    // No initialisers: values hold a register in a union.
    u32 index;
    Type type;
};

// Which guest register or variable a phi stands for. For kinds up to M0,
// kind + index is the register's slot in a block's register-value table.
struct RegTag {
    static constexpr u32 Scalar = 0;
    static constexpr u32 Vector = 104;
    static constexpr u32 Scc = 360;
    static constexpr u32 Exec = 361;
    static constexpr u32 VccLo = 362;
    static constexpr u32 VccHi = 363;
    static constexpr u32 M0 = 364;
    static constexpr u32 GotoVariable = 366;
    static constexpr u32 VirtualRegister = 367;
    static constexpr u32 None = 368;

    bool operator==(const RegTag&) const = default;

    u32 kind = None;
    u32 index = 0;
    Type type = Type::Void;
};

// Scalar, vector, SCC, EXEC, VCC_LO, VCC_HI and M0 slots.
inline constexpr u32 NUM_REG_SLOTS = 365;

// The flag word of buffer instructions and of ReadConstBuffer, stored whole
// in the instruction.
struct BufferInstInfo {
    u64 index_enable : 1 = 0;
    u64 voffset_enable : 1 = 0;
    u64 inst_offset : 12 = 0; // the immediate byte offset
    u64 system_coherent : 1 = 0;
    u64 globally_coherent : 1 = 0;
    u64 typed : 1 = 0; // a format access
    u64 inst_data_fmt : 4 = 0;
    u64 inst_num_fmt : 3 = 0;
    u64 sharp_source : 1 = 0; // ReadConstBuffer: set by resource discovery
    u64 reserved : 7 = 0;
    u64 inst_pc : 16 = 0;        // low bits of the byte offset of the next instruction
    u64 flatbuf_offset : 16 = 0; // ReadConstBuffer: its flat-buffer slot

    [[nodiscard]] constexpr u64 Raw() const noexcept { return std::bit_cast<u64>(*this); }
    [[nodiscard]] static constexpr BufferInstInfo FromRaw(u64 raw) noexcept {
        return std::bit_cast<BufferInstInfo>(raw);
    }
};
static_assert(sizeof(BufferInstInfo) == 8);

// The flag word of image instructions.
struct TextureInstInfo {
    u32 is_depth : 1 = 0;
    u32 has_bias : 1 = 0;
    u32 has_lod_clamp : 1 = 0;
    u32 force_level0 : 1 = 0;
    u32 has_lod : 1 = 0;
    u32 has_offset : 1 = 0;
    u32 gather_comp : 2 = 0;
    u32 has_derivatives : 1 = 0;
    u32 is_array : 1 = 0;
    u32 is_unnormalized : 1 = 0;
    u32 is_gather : 1 = 0;
    u32 is_r128 : 1 = 0;
    u32 reserved : 3 = 0;
    u32 inst_pc : 16 = 0; // sampling: low bits of the byte offset of the next instruction

    [[nodiscard]] constexpr u32 Raw() const noexcept { return std::bit_cast<u32>(*this); }
    [[nodiscard]] static constexpr TextureInstInfo FromRaw(u32 raw) noexcept {
        return std::bit_cast<TextureInstInfo>(raw);
    }
};
static_assert(sizeof(TextureInstInfo) == 4);

} // namespace Shader::IR

template <> struct fmt::formatter<Shader::IR::ScalarReg> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(Shader::IR::ScalarReg reg, Context& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", static_cast<u32>(reg));
    }
};

template <> struct fmt::formatter<Shader::IR::VectorReg> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(Shader::IR::VectorReg reg, Context& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", static_cast<u32>(reg));
    }
};

template <> struct fmt::formatter<Shader::IR::VirtualReg> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(const Shader::IR::VirtualReg& reg, Context& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, reg.type);
    }
};

// SGPRn, VGPRn, SCC, EXEC, VCC_LO, VCC_HI, M0, GOTOn or REGn_type; a tag of
// any other kind (None included) is our own bug.
template <> struct fmt::formatter<Shader::IR::RegTag> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(const Shader::IR::RegTag& tag, Context& ctx) const {
        using Shader::IR::RegTag;
        switch (tag.kind) {
        case RegTag::Scalar:
            return fmt::format_to(ctx.out(), "SGPR{}", tag.index);
        case RegTag::Vector:
            return fmt::format_to(ctx.out(), "VGPR{}", tag.index);
        case RegTag::Scc:
            return fmt::format_to(ctx.out(), "SCC");
        case RegTag::Exec:
            return fmt::format_to(ctx.out(), "EXEC");
        case RegTag::VccLo:
            return fmt::format_to(ctx.out(), "VCC_LO");
        case RegTag::VccHi:
            return fmt::format_to(ctx.out(), "VCC_HI");
        case RegTag::M0:
            return fmt::format_to(ctx.out(), "M0");
        case RegTag::GotoVariable:
            return fmt::format_to(ctx.out(), "GOTO{}", tag.index);
        case RegTag::VirtualRegister:
            return fmt::format_to(ctx.out(), "REG{}_{}", tag.index, tag.type);
        }
        UNREACHABLE();
    }
};
