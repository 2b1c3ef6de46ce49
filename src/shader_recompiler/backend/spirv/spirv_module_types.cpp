// Types, constants and variables: the declarations section.
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_module.h"
#include "shader_recompiler/backend/spirv/spirv_module_info.h"

namespace Sirit {

// Builds type, constant and variable instructions. Each type or constant method fills one shared
// key with an opcode and operand words, then calls Declare, which returns the id of an equal
// earlier declaration or appends a new instruction. Because the key is shared, it must be finished
// and declared before another is started. Integer and float types also record their kind and width
// by id, which Constant later reads to encode its value. Variables bypass the key: each call makes
// a new one, global ones in the declarations stream and local ones in the locals stream.
std::vector<u32>& Module::Key(spv::Op op) {
    std::vector<u32>& key = module_state.key;
    key.clear();
    key.push_back(static_cast<u32>(op));
    return key;
}

// The key leaves out the result id, which is what lets equal declarations match. result_at is 0
// for types, whose result id follows the opcode, and 1 for constants, whose result type comes
// first. For example, the key {OpConstant, 5, 7} with new id 9 is written as OpConstant, 5, 9, 7.
Id Module::Declare(std::size_t result_at) {
    const std::vector<u32>& key = module_state.key;
    if (const u32 found = module_state.dedup.Find(key)) {
        return Id{found};
    }
    const Id id = AllocateId();
    std::vector<u32>& words = module_state.declarations;
    const std::size_t at = words.size();
    // The opcode goes in bare: SPIR-V keeps the word count in the upper half of this word, and
    // that is known only when the operands are in, hence Close at the end.
    words.push_back(key[0]);
    words.insert(words.end(), key.begin() + 1, key.begin() + 1 + result_at);
    words.push_back(id.value);
    words.insert(words.end(), key.begin() + 1 + result_at, key.end());
    Close(words, at);
    module_state.dedup.Insert(key, id.value);
    return id;
}

// Indexes id_info without going through PutId, so it needs its own range check. A bad id is
// reported as operand 0 of OpConstant, the position of the result type.
u8 Module::ScalarInfo(Id type) const {
    if (type.value == 0 || type.value >= module_state.bound) {
        BadId(type, spv::Op::OpConstant, 0);
    }
    return module_state.id_info[type.value];
}

Id Module::TypeVoid() {
    Key(spv::Op::OpTypeVoid);
    return Declare(0);
}

Id Module::TypeBool() {
    Key(spv::Op::OpTypeBool);
    return Declare(0);
}

Id Module::TypeInt(u32 width, bool is_signed) {
    ASSERT_MSG(width == 8 || width == 16 || width == 32 || width == 64, "Integer width {}", width);
    std::vector<u32>& key = Key(spv::Op::OpTypeInt);
    key.push_back(width);
    key.push_back(is_signed ? 1 : 0);
    const Id id = Declare(0);
    // A repeated request rewrites the same value. A signed 32-bit type records 0x20 | 4 = 0x24,
    // from which Constant recovers kind 0x20 and width 4 * 8 = 32.
    module_state.id_info[id.value] = Info::Scalar(is_signed ? Info::SInt : Info::UInt, width);
    return id;
}

Id Module::TypeFloat(u32 width) {
    ASSERT_MSG(width == 16 || width == 32 || width == 64, "Float width {}", width);
    Key(spv::Op::OpTypeFloat).push_back(width);
    const Id id = Declare(0);
    module_state.id_info[id.value] = Info::Scalar(Info::Float, width);
    return id;
}

Id Module::TypeVector(Id component_type, u32 component_count) {
    constexpr spv::Op op = spv::Op::OpTypeVector;
    std::vector<u32>& key = Key(op);
    // Position 0 of a type instruction is its result id, which the key lacks, so the first operand
    // counts as 1.
    PutId(key, component_type, op, 1);
    key.push_back(component_count);
    return Declare(0);
}

// length is the id of a constant, not the number itself, as OpTypeArray requires.
Id Module::TypeArray(Id element_type, Id length) {
    constexpr spv::Op op = spv::Op::OpTypeArray;
    std::vector<u32>& key = Key(op);
    PutId(key, element_type, op, 1);
    PutId(key, length, op, 2);
    return Declare(0);
}

Id Module::TypeRuntimeArray(Id element_type) {
    constexpr spv::Op op = spv::Op::OpTypeRuntimeArray;
    PutId(Key(op), element_type, op, 1);
    return Declare(0);
}

// Structs with the same member types in the same order share one id, so names and member
// decorations given to one apply to the other as well.
Id Module::TypeStruct(std::span<const Id> members) {
    constexpr spv::Op op = spv::Op::OpTypeStruct;
    PutIds(Key(op), members, op, 1);
    return Declare(0);
}

Id Module::TypePointer(spv::StorageClass storage_class, Id type) {
    constexpr spv::Op op = spv::Op::OpTypePointer;
    std::vector<u32>& key = Key(op);
    key.push_back(static_cast<u32>(storage_class));
    PutId(key, type, op, 2);
    return Declare(0);
}

Id Module::TypeImage(Id sampled_type, spv::Dim dim, u32 depth, bool arrayed, bool multisampled,
                     u32 sampled, spv::ImageFormat format,
                     std::optional<spv::AccessQualifier> access) {
    constexpr spv::Op op = spv::Op::OpTypeImage;
    std::vector<u32>& key = Key(op);
    PutId(key, sampled_type, op, 1);
    key.insert(key.end(), {static_cast<u32>(dim), depth, arrayed ? 1u : 0u, multisampled ? 1u : 0u,
                           sampled, static_cast<u32>(format)});
    // With a qualifier the key is one word longer, so the type is distinct from the same image
    // type without one.
    if (access) {
        key.push_back(static_cast<u32>(*access));
    }
    return Declare(0);
}

Id Module::TypeSampledImage(Id image_type) {
    constexpr spv::Op op = spv::Op::OpTypeSampledImage;
    PutId(Key(op), image_type, op, 1);
    return Declare(0);
}

Id Module::TypeSampler() {
    Key(spv::Op::OpTypeSampler);
    return Declare(0);
}

Id Module::TypeFunction(Id return_type, std::span<const Id> parameters) {
    constexpr spv::Op op = spv::Op::OpTypeFunction;
    std::vector<u32>& key = Key(op);
    PutId(key, return_type, op, 1);
    PutIds(key, parameters, op, 2);
    return Declare(0);
}

Id Module::ConstantTrue(Id bool_type) {
    constexpr spv::Op op = spv::Op::OpConstantTrue;
    PutId(Key(op), bool_type, op, 0);
    return Declare(1);
}

Id Module::ConstantFalse(Id bool_type) {
    constexpr spv::Op op = spv::Op::OpConstantFalse;
    PutId(Key(op), bool_type, op, 0);
    return Declare(1);
}

Id Module::ConstantNull(Id type) {
    constexpr spv::Op op = spv::Op::OpConstantNull;
    PutId(Key(op), type, op, 0);
    return Declare(1);
}

// Brings the value into the form SPIR-V stores before building the key, so the same number given
// in different forms finds the same constant.
Id Module::Constant(Id type, Literal value) {
    using Kind = Literal::Kind;
    const u8 info = ScalarInfo(type);
    const u8 kind = info & Info::KindMask;
    const u32 width = (info & Info::WidthBytesMask) * 8;
    ASSERT_MSG(kind == Info::UInt || kind == Info::SInt || kind == Info::Float,
               "OpConstant of %{}, which is not an integer or float scalar type", type.value);
    const bool float_literal = value.kind == Kind::Float32 || value.kind == Kind::Float64;
    u64 bits = value.bits;
    if (kind == Info::Float && float_literal) {
        if (width == 64 && value.kind == Kind::Float32) {
            // Converts the number, not the bits: 1.0f arrives as 0x3F800000 and becomes
            // 0x3FF0000000000000.
            bits = std::bit_cast<u64>(static_cast<f64>(std::bit_cast<f32>(static_cast<u32>(bits))));
        }
        ASSERT_MSG(width == (value.kind == Kind::Float32 ? 32u : 64u) || width == 64,
                   "A {}-bit float constant of a wider float", width);
    } else {
        // Integers, and the bit pattern of a 16-bit float.
        ASSERT_MSG(!float_literal, "An integer constant of %{} from a float", type.value);
        ASSERT_MSG(kind != Info::Float || width == 16, "A {}-bit float constant from an integer",
                   width);
        if (width < 64) {
            // Computed only below 64 bits, since shifting a u64 by 64 is undefined. For width 8
            // the limit is 256: a signed literal may be -128 to 255, an unsigned one 0 to 255.
            const u64 limit = u64{1} << width;
            const s64 signed_bits = static_cast<s64>(bits);
            const bool fits = value.kind == Kind::Signed
                                  ? signed_bits >= -static_cast<s64>(limit / 2) &&
                                        signed_bits < static_cast<s64>(limit)
                                  : bits < limit;
            ASSERT_MSG(fits, "Constant {:#x} does not fit the {}-bit type %{}", bits, width,
                       type.value);
            bits &= limit - 1;
            // Narrow signed integers fill their word with the sign.
            if (kind == Info::SInt && width < 32 && ((bits >> (width - 1)) & 1) != 0) {
                // For an 8-bit signed type, -1 is masked to 0xFF and then widened to 0xFFFFFFFF. A
                // literal 255 ends as the same word and so shares its id.
                bits |= 0xFFFFFFFFULL & ~(limit - 1);
            }
        }
    }
    std::vector<u32>& key = Key(spv::Op::OpConstant);
    key.push_back(type.value);
    key.push_back(static_cast<u32>(bits));
    if (width == 64) {
        // SPIR-V puts the low-order word of a 64-bit literal first.
        key.push_back(static_cast<u32>(bits >> 32));
    }
    return Declare(1);
}

Id Module::ConstantComposite(Id type, std::span<const Id> constituents) {
    constexpr spv::Op op = spv::Op::OpConstantComposite;
    std::vector<u32>& key = Key(op);
    PutId(key, type, op, 0);
    // Positions 0 and 1 are the result type and the result id, so constituents count from 2.
    PutIds(key, constituents, op, 2);
    return Declare(1);
}

// The variable goes into the same stream as types and constants, so a pointer type and initializer
// declared earlier already stand before it, as SPIR-V requires.
Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class,
                             std::optional<Id> initializer) {
    constexpr spv::Op op = spv::Op::OpVariable;
    ASSERT_MSG(storage_class != spv::StorageClass::Function,
               "A global variable in the Function storage class");
    const Id id = AllocateId();
    std::vector<u32>& words = module_state.declarations;
    const std::size_t at = Open(words, op);
    PutId(words, pointer_type, op, 0);
    words.push_back(id.value);
    words.push_back(static_cast<u32>(storage_class));
    if (initializer) {
        PutId(words, *initializer, op, 3);
    }
    Close(words, at);
    return id;
}

// Writes to a separate stream because the function's code may already be past its first block,
// where SPIR-V wants these variables.
Id Module::AddLocalVariable(Id pointer_type, spv::StorageClass storage_class,
                            std::optional<Id> initializer) {
    constexpr spv::Op op = spv::Op::OpVariable;
    ASSERT_MSG(module_state.in_function, "A local variable outside a function");
    ASSERT_MSG(storage_class == spv::StorageClass::Function,
               "A local variable outside the Function storage class");
    const Id id = AllocateId();
    std::vector<u32>& words = module_state.locals;
    const std::size_t at = Open(words, op);
    PutId(words, pointer_type, op, 0);
    words.push_back(id.value);
    words.push_back(static_cast<u32>(storage_class));
    if (initializer) {
        PutId(words, *initializer, op, 3);
    }
    Close(words, at);
    return id;
}

} // namespace Sirit
