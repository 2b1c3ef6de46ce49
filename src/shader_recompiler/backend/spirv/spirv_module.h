// A SPIR-V module under construction. Every call appends to the section its
// instruction belongs to, so callers may declare in any order; Assemble
// writes the sections in the order SPIR-V requires. A bad operand id is
// reported by its position among the instruction's operands, counted from 0
// with the result type and result id included.
//
// Obligations of the caller:
// - Ids come from this module. An operand id 0, or one the module never
//   made, ends the process (exit code 23): it is always a bug of ours.
// - Types and constants are deduplicated: asking twice for the same one
//   gives the same id, so decorate a type only once.
// - A label from OpLabel may be named in branches before AddLabel places it;
//   a label is placed once, inside a function.
// - Every DeferredOpPhi is completed by PatchDeferredPhi before Assemble.
// - Importing an AMD extended instruction set also declares its extension.
// - An instruction longer than the 65,535 words SPIR-V can count raises
//   Shader::TranslationError; the module is not to be used after it.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/spirv_dedup.h"

namespace Sirit {

// A result id; 0 means that nothing is defined.
struct Id {
    u32 value = 0;
    constexpr explicit operator bool() const noexcept { return value != 0; }
    friend constexpr bool operator==(Id, Id) = default;
};

// One word of a list that mixes ids and literals (memory-access operands,
// switch targets). Ids are checked like any other operand id.
struct Operand {
    constexpr Operand(Id id) noexcept : word{id.value}, is_id{true} {}
    constexpr Operand(u32 literal) noexcept : word{literal}, is_id{false} {}
    u32 word;
    bool is_id;
};

// The value of a scalar constant. Integers fit the constant's width as either
// signed or unsigned numbers; a float type takes a float of its width or less
// (a 16-bit float takes its bit pattern as an integer).
class Literal {
  public:
    enum class Kind : u8 { Unsigned, Signed, Float32, Float64 };

    template <std::integral T>
    constexpr Literal(T value) noexcept
        : bits{static_cast<u64>(value)}, kind{std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned} {
    }
    constexpr Literal(f32 value) noexcept : bits{std::bit_cast<u32>(value)}, kind{Kind::Float32} {}
    constexpr Literal(f64 value) noexcept : bits{std::bit_cast<u64>(value)}, kind{Kind::Float64} {}

    u64 bits;
    Kind kind;
};

// What a deferred phi receives for one of its operands: the value and the
// block it comes from.
struct PhiIncoming {
    Id value;
    Id parent;
};

// An extended instruction set known to the module; see ExtSetName.
enum class ExtSet : u32 {};

std::string_view OpcodeName(spv::Op op);
std::string_view ExtSetName(ExtSet set);
// Operands that the bits of a mask ask for, in words.
u32 MaskOperandCount(spv::ImageOperandsMask mask);
u32 MaskOperandCount(spv::MemoryAccessMask mask);
u32 MaskOperandCount(spv::LoopControlMask mask);

template <typename T>
concept LiteralWord =
    std::is_integral_v<std::remove_cvref_t<T>> || std::is_enum_v<std::remove_cvref_t<T>>;

class Module {
#include "shader_recompiler/backend/spirv/spirv_ops.inc"

  public:
    // version: the module's SPIR-V version word (0x00010600 for 1.6). The
    // memory model is Logical GLSL450 until SetMemoryModel changes it.
    explicit Module(u32 version = spv::Version);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Room for a body of about this many instructions, so that building it
    // does not grow the streams step by step.
    void Reserve(std::size_t instructions);

    // The module's words. Every function is ended and every deferred phi
    // patched.
    [[nodiscard]] std::vector<u32> Assemble() const;

    // Module-level declarations; capabilities, extensions and imports are
    // declared once however often they are asked for.
    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    Id AddExtInstImport(std::string_view name);
    Id GetGLSLstd450();
    void SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);
    void AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name,
                       std::span<const Id> interfaces);
    template <typename... Ts>
    requires(std::is_convertible_v<Ts, Id>&&...) void AddEntryPoint(spv::ExecutionModel model,
                                                                    Id entry_point,
                                                                    std::string_view name,
                                                                    Ts&&... interfaces) {
        const std::array<Id, sizeof...(Ts)> list{Id(interfaces)...};
        AddEntryPoint(model, entry_point, name, std::span<const Id>{list});
    }
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, std::span<const u32> literals);
    template <LiteralWord... Ts>
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, Ts... literals) {
        const std::array<u32, sizeof...(Ts)> list{static_cast<u32>(literals)...};
        AddExecutionMode(entry_point, mode, std::span<const u32>{list});
    }

    // Debug names; each returns its target.
    Id String(std::string_view text);
    Id Name(Id target, std::string_view name);
    Id MemberName(Id structure_type, u32 member, std::string_view name);

    // Decorations; each returns its target.
    Id Decorate(Id target, spv::Decoration decoration, std::span<const u32> literals);
    template <LiteralWord... Ts>
    Id Decorate(Id target, spv::Decoration decoration, Ts... literals) {
        const std::array<u32, sizeof...(Ts)> list{static_cast<u32>(literals)...};
        return Decorate(target, decoration, std::span<const u32>{list});
    }
    Id MemberDecorate(Id structure_type, u32 member, spv::Decoration decoration,
                      std::span<const u32> literals);
    template <LiteralWord... Ts>
    Id MemberDecorate(Id structure_type, u32 member, spv::Decoration decoration, Ts... literals) {
        const std::array<u32, sizeof...(Ts)> list{static_cast<u32>(literals)...};
        return MemberDecorate(structure_type, member, decoration, std::span<const u32>{list});
    }

    // Types, deduplicated.
    Id TypeVoid();
    Id TypeBool();
    Id TypeInt(u32 width, bool is_signed);
    Id TypeSInt(u32 width) {
        return TypeInt(width, true);
    }
    Id TypeUInt(u32 width) {
        return TypeInt(width, false);
    }
    Id TypeFloat(u32 width);
    Id TypeVector(Id component_type, u32 component_count);
    Id TypeArray(Id element_type, Id length);
    Id TypeRuntimeArray(Id element_type);
    Id TypeStruct(std::span<const Id> members);
    template <typename... Ts>
    requires(std::is_convertible_v<Ts, Id>&&...) Id TypeStruct(Ts&&... members) {
        const std::array<Id, sizeof...(Ts)> list{Id(members)...};
        return TypeStruct(std::span<const Id>{list});
    }
    Id TypePointer(spv::StorageClass storage_class, Id type);
    Id TypeImage(Id sampled_type, spv::Dim dim, u32 depth, bool arrayed, bool multisampled,
                 u32 sampled, spv::ImageFormat format,
                 std::optional<spv::AccessQualifier> access = std::nullopt);
    Id TypeSampledImage(Id image_type);
    Id TypeSampler();
    Id TypeFunction(Id return_type, std::span<const Id> parameters);
    template <typename... Ts>
    requires(std::is_convertible_v<Ts, Id>&&...) Id
        TypeFunction(Id return_type, Ts&&... parameters) {
        const std::array<Id, sizeof...(Ts)> list{Id(parameters)...};
        return TypeFunction(return_type, std::span<const Id>{list});
    }

    // Constants, deduplicated. Constant takes an integer or float scalar type.
    Id ConstantTrue(Id bool_type);
    Id ConstantFalse(Id bool_type);
    Id Constant(Id type, Literal value);
    Id ConstantNull(Id type);
    Id ConstantComposite(Id type, std::span<const Id> constituents);
    template <typename... Ts>
    requires(std::is_convertible_v<Ts, Id>&&...) Id
        ConstantComposite(Id type, Ts&&... constituents) {
        const std::array<Id, sizeof...(Ts)> list{Id(constituents)...};
        return ConstantComposite(type, std::span<const Id>{list});
    }

    // Variables. A local variable (storage class Function) may be added
    // anywhere inside a function; it is placed at the start of the
    // function's first block.
    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class,
                         std::optional<Id> initializer = std::nullopt);
    Id AddLocalVariable(Id pointer_type, spv::StorageClass storage_class,
                        std::optional<Id> initializer = std::nullopt);

    // Functions and blocks. OpLabel makes a label to place later with
    // AddLabel(label); AddLabel() makes and places one.
    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    Id OpFunctionParameter(Id type);
    void OpFunctionEnd();
    Id OpLabel();
    Id AddLabel();
    Id AddLabel(Id label);

    Id OpExtInst(Id result_type, Id set, u32 instruction, std::span<const Id> operands);
    template <typename... Ts>
    requires(std::is_convertible_v<Ts, Id>&&...) Id
        OpExtInst(Id result_type, Id set, u32 instruction, Ts&&... operands) {
        const std::array<Id, sizeof...(Ts)> list{Id(operands)...};
        return OpExtInst(result_type, set, instruction, std::span<const Id>{list});
    }

    // A phi whose values are not known yet: one operand per parent block.
    Id DeferredOpPhi(Id result_type, std::span<const Id> parents);
    // Fills every deferred phi made since the last patch, in the order they
    // were made: incoming(i, parent i as given) returns operand i.
    template <typename F> void PatchDeferredPhi(F&& incoming) {
        for (std::size_t phi = PatchedPhiCount(); phi < DeferredPhiCount(); ++phi) {
            const u32 count = DeferredPhiParentCount(phi);
            for (u32 i = 0; i < count; ++i) {
                const PhiIncoming operand = incoming(i, DeferredPhiParent(phi, i));
                SetDeferredPhiOperand(phi, i, operand);
            }
        }
        MarkDeferredPhisPatched();
    }

  private:
    struct DeferredPhi {
        std::size_t at; // first word of the instruction in the code section
        u32 parents;
    };
    struct Function {
        std::size_t first_block_end = NoOffset; // where its local variables go
        std::size_t locals_begin = 0;
        std::size_t locals_end = 0;
    };
    static constexpr std::size_t NoOffset = ~std::size_t{0};

    Id AllocateId();
    Id ExtSetId(ExtSet set);
    // The type's scalar kind and width, as recorded when it was made.
    u8 ScalarInfo(Id type) const;

    static std::size_t Open(std::vector<u32>& stream, spv::Op op);
    static void Close(std::vector<u32>& stream, std::size_t at);
    static void PutString(std::vector<u32>& stream, std::string_view text);
    void PutId(std::vector<u32>& stream, Id id, spv::Op op, u32 operand) const {
        if (id.value == 0 || id.value >= module_state.bound) [[unlikely]] {
            BadId(id, op, operand);
        }
        stream.push_back(id.value);
    }
    void PutIds(std::vector<u32>& stream, std::span<const Id> ids, spv::Op op, u32 first) const;
    void PutOperands(std::vector<u32>& stream, std::span<const Operand> operands, spv::Op op,
                     u32 first) const;
    static void PutLiterals(std::vector<u32>& stream, std::span<const u32> literals, spv::Op, u32) {
        stream.insert(stream.end(), literals.begin(), literals.end());
    }
    static void CheckMaskOperands(spv::Op op, u32 wanted, std::size_t given);
    [[noreturn]] void BadId(Id id, spv::Op op, u32 operand) const;

    // Looks the key (opcode and operand words) up among the deduplicated
    // declarations; on a miss makes the instruction with a new result id
    // placed after result_at words of the key.
    Id Declare(std::size_t result_at);
    std::vector<u32>& Key(spv::Op op);

    std::size_t DeferredPhiCount() const {
        return module_state.phis.size();
    }
    std::size_t PatchedPhiCount() const {
        return module_state.patched_phis;
    }
    u32 DeferredPhiParentCount(std::size_t phi) const {
        return module_state.phis[phi].parents;
    }
    Id DeferredPhiParent(std::size_t phi, u32 index) const;
    void SetDeferredPhiOperand(std::size_t phi, u32 index, PhiIncoming operand);
    void MarkDeferredPhisPatched() {
        module_state.patched_phis = module_state.phis.size();
    }

    // One member, so that the names of the state never shadow a derived
    // class's parameters.
    struct State {
        u32 version;
        u32 bound = 1;
        std::vector<u8> id_info; // by id: label state or scalar kind and width
        std::vector<u32> capabilities;
        std::vector<u32> extensions;
        std::vector<u32> imports;
        spv::AddressingModel addressing = spv::AddressingModel::Logical;
        spv::MemoryModel memory = spv::MemoryModel::GLSL450;
        std::vector<u32> entry_points;
        std::vector<u32> execution_modes;
        std::vector<u32> debug_strings;
        std::vector<u32> debug_names;
        std::vector<u32> annotations;
        std::vector<u32> declarations;
        std::vector<u32> code;
        std::vector<u32> locals;
        std::vector<Function> functions;
        bool in_function = false;
        std::vector<DeferredPhi> phis;
        std::size_t patched_phis = 0;
        std::vector<std::pair<std::string, Id>> import_names;
        std::array<Id, ExtSetCount> ext_sets{};
        Detail::DedupTable dedup;
        std::vector<u32> key;
    } module_state;
};

} // namespace Sirit
