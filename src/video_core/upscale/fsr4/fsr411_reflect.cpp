/*
 * Walks a SPIR-V module once and extracts what a compute pipeline needs: entry point name,
 * work-group size, and the number, descriptor type and name of each bound variable.
 * Walker::Instruction checks an instruction's length and ids, then stores raw facts per id.
 * Reflect combines those facts only after the walk, because names, decorations and execution modes
 * come before the types, constants and variables they refer to. DescriptorType then follows a
 * variable's pointer type to choose the Vulkan type. Any malformed instruction ends the walk, and
 * the caller's output is written only on success.
 */
#include "video_core/upscale/fsr4/fsr411_reflect.h"

#include <cstring>
#include <unordered_map>

#include <vulkan/vulkan.h>

namespace Fsr411 {

namespace {

// The first word of a SPIR-V module; a module stored in the other byte order does not match and is
// reported as NotSpirv.
constexpr std::uint32_t kMagic = 0x07230203;

// Opcodes the walker reads; every other instruction is stepped over by its length.
enum Op : std::uint32_t {
    OpName = 5,
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpConstant = 43,
    OpSpecConstant = 50,
    OpVariable = 59,
    OpDecorate = 71,
    OpExecutionModeId = 331,
};

constexpr std::uint32_t kModeLocalSize = 17;
constexpr std::uint32_t kModeLocalSizeId = 38;
constexpr std::uint32_t kDecorationBinding = 33;
constexpr std::uint32_t kStorageUniform = 2;
constexpr std::uint32_t kStorageBuffer = 12;
constexpr std::uint32_t kDimBuffer = 5;

enum class Kind : std::uint8_t { None, Image, Sampler, Struct, Pointer };

// Facts gathered about one result id, filled piecemeal by different instructions in whatever order
// they come. The has_ flags tell a recorded zero from a value that was never given, since binding
// 0 and constant 0 are both valid.
struct Id {
    Kind kind = Kind::None;
    std::uint32_t dim = 0;
    std::uint32_t sampled = 0;
    std::uint32_t storage = 0;
    std::uint32_t pointee = 0;
    bool has_constant = false;
    std::uint32_t constant = 0;
    bool has_binding = false;
    std::uint32_t binding = 0;
    std::string name;
};

struct Variable {
    std::uint32_t type;
    std::uint32_t id;
    std::uint32_t storage;
};

// State of one walk. words is borrowed and must outlive the walker; ids holds entries only for ids
// that some handled instruction mentioned, so lookups after the walk must allow for a missing one.
struct Walker {
    const std::uint32_t* words;
    std::size_t count;
    std::uint32_t bound;
    std::unordered_map<std::uint32_t, Id> ids;
    std::vector<Variable> variables;
    bool size_from_ids = false;
    std::uint32_t size_ids[3] = {};

    // SPIR-V reserves id 0, and bound is one past the largest id allowed.
    bool ValidId(std::uint32_t id) const { return id != 0 && id < bound; }

    // A literal string starting at word `at` of an instruction ending before
    // word `end`; false when no terminator lies inside the instruction.
    bool String(std::size_t at, std::size_t end, std::string& out) const {
        if (at >= end) {
            return false;
        }
        const char* bytes = reinterpret_cast<const char*>(words + at);
        // The search stops at the instruction's last byte, so an unterminated string cannot run
        // into the next instruction.
        const void* nul = std::memchr(bytes, 0, (end - at) * 4);
        if (nul == nullptr) {
            return false;
        }
        out.assign(bytes, static_cast<const char*>(nul));
        return true;
    }

    // Words of one instruction are words[at .. at + n).
    bool Instruction(std::size_t at, std::uint32_t n, Reflection& out);
};

bool Walker::Instruction(std::size_t at, std::uint32_t n, Reflection& out) {
    const std::uint32_t* w = words + at;
    const std::size_t end = at + n;
    switch (w[0] & 0xFFFF) {
    case OpName:
        // The length and id tests come first so that w[1] and the map entry are touched only when
        // they are valid.
        return n >= 3 && ValidId(w[1]) && String(at + 2, end, ids[w[1]].name);
    case OpEntryPoint:
        // The name starts after the execution model and function id, and the interface ids behind
        // it are ignored. With several entry points the last one is kept.
        return n >= 4 && ValidId(w[2]) && String(at + 3, end, out.entry_point);
    case OpExecutionMode:
        if (n >= 3 && !ValidId(w[1])) {
            return false;
        }
        if (n >= 3 && w[2] == kModeLocalSize) {
            if (n < 6) {
                return false;
            }
            out.local_size[0] = w[3];
            out.local_size[1] = w[4];
            out.local_size[2] = w[5];
            // A literal size cancels an earlier size given by ids, so the last mode in the module
            // decides.
            size_from_ids = false;
        }
        return n >= 3;
    case OpExecutionModeId:
        if (n < 3 || !ValidId(w[1])) {
            return false;
        }
        if (w[2] == kModeLocalSizeId) {
            if (n < 6 || !ValidId(w[3]) || !ValidId(w[4]) || !ValidId(w[5])) {
                return false;
            }
            // Only the ids are kept here; their constants are defined later in the module, and
            // Reflect looks them up after the walk.
            size_from_ids = true;
            size_ids[0] = w[3];
            size_ids[1] = w[4];
            size_ids[2] = w[5];
        }
        return true;
    case OpTypeImage:
        if (n < 9 || !ValidId(w[1])) {
            return false;
        }
        ids[w[1]].kind = Kind::Image;
        ids[w[1]].dim = w[3];
        // Word 7 is the Sampled operand, where 2 marks an image used without a sampler, that is a
        // storage image.
        ids[w[1]].sampled = w[7];
        return true;
    case OpTypeSampler:
    case OpTypeStruct:
        if (n < 2 || !ValidId(w[1])) {
            return false;
        }
        ids[w[1]].kind = (w[0] & 0xFFFF) == OpTypeSampler ? Kind::Sampler : Kind::Struct;
        return true;
    case OpTypePointer:
        if (n < 4 || !ValidId(w[1]) || !ValidId(w[3])) {
            return false;
        }
        ids[w[1]].kind = Kind::Pointer;
        ids[w[1]].storage = w[2];
        ids[w[1]].pointee = w[3];
        return true;
    case OpConstant:
    case OpSpecConstant:
        if (n < 4 || !ValidId(w[1]) || !ValidId(w[2])) {
            return false;
        }
        ids[w[2]].has_constant = true;
        // Keeps the first value word, which is enough for 32-bit sizes; a specialization constant
        // contributes its default.
        ids[w[2]].constant = w[3];
        return true;
    case OpVariable:
        if (n < 4 || !ValidId(w[1]) || !ValidId(w[2])) {
            return false;
        }
        // Resolved after the walk, in declaration order, which also sets the order of the reported
        // bindings.
        variables.push_back({w[1], w[2], w[3]});
        return true;
    case OpDecorate:
        if (n < 3 || !ValidId(w[1])) {
            return false;
        }
        if (w[2] == kDecorationBinding) {
            if (n < 4) {
                return false;
            }
            ids[w[1]].has_binding = true;
            ids[w[1]].binding = w[3];
        }
        return true;
    default:
        return true;
    }
}

// The binding's descriptor type, or false for a variable that binds nothing.
bool DescriptorType(const Walker& walker, const Variable& variable, std::uint32_t& type) {
    // The storage class alone settles buffers, so their pointer types are not followed.
    if (variable.storage == kStorageUniform) {
        type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        return true;
    }
    if (variable.storage == kStorageBuffer) {
        type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        return true;
    }
    // Other variables are judged by what they point at. A pointee that is neither a sampler nor an
    // image, such as an array or a struct, yields false and the variable is left out.
    const auto pointer = walker.ids.find(variable.type);
    if (pointer == walker.ids.end() || pointer->second.kind != Kind::Pointer) {
        return false;
    }
    const auto pointee = walker.ids.find(pointer->second.pointee);
    if (pointee == walker.ids.end()) {
        return false;
    }
    const Id& info = pointee->second;
    if (info.kind == Kind::Sampler) {
        type = VK_DESCRIPTOR_TYPE_SAMPLER;
        return true;
    }
    if (info.kind != Kind::Image) {
        return false;
    }
    type = info.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    if (info.dim == kDimBuffer) {
        // Vulkan numbers the two texel buffer types two above the image types: sampled image 2
        // becomes uniform texel buffer 4, storage image 3 becomes storage texel buffer 5.
        type += 2;
    }
    return true;
}

} // namespace

ReflectResult Reflect(const std::uint32_t* words, std::size_t word_count, Reflection& out) {
    // The header is five words, with the id bound in word 3 and instructions from word 5. A module
    // of just the header gives Ok with no bindings.
    if (word_count <= 4 || words[0] != kMagic) {
        return ReflectResult::NotSpirv;
    }
    Walker walker;
    walker.words = words;
    walker.count = word_count;
    walker.bound = words[3];
    Reflection result;
    for (std::size_t at = 5; at < word_count;) {
        // The high half of an instruction's first word is its length in words, that word included.
        // Zero would keep the loop in place forever, and a length past the end would read outside
        // the module.
        const std::uint32_t n = words[at] >> 16;
        if (n == 0 || n > word_count - at || !walker.Instruction(at, n, result)) {
            return ReflectResult::Malformed;
        }
        at += n;
    }
    if (walker.size_from_ids) {
        for (int i = 0; i < 3; ++i) {
            const auto constant = walker.ids.find(walker.size_ids[i]);
            if (constant == walker.ids.end() || !constant->second.has_constant) {
                return ReflectResult::Malformed;
            }
            result.local_size[i] = constant->second.constant;
        }
    }
    for (const Variable& variable : walker.variables) {
        const auto id = walker.ids.find(variable.id);
        // Variables without a binding decoration, such as shader inputs, are not descriptors.
        if (id == walker.ids.end() || !id->second.has_binding) {
            continue;
        }
        Binding binding{id->second.binding, 0, id->second.name};
        if (!DescriptorType(walker, variable, binding.type)) {
            continue;
        }
        // When variables share a binding number the first one describable as a descriptor wins,
        // and later ones are dropped, so each number appears once.
        bool taken = false;
        for (const Binding& other : result.bindings) {
            taken = taken || other.binding == binding.binding;
        }
        if (taken) {
            continue;
        }
        // Strips "_1" only where its first occurrence ends the name: "color_1" becomes "color",
        // while "color_10" is kept whole.
        const std::size_t suffix = binding.name.find("_1");
        if (suffix != std::string::npos && suffix + 2 == binding.name.size()) {
            binding.name.resize(suffix);
        }
        result.bindings.push_back(std::move(binding));
    }
    out = std::move(result);
    return ReflectResult::Ok;
}

} // namespace Fsr411
