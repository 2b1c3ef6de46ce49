// SPDX-License-Identifier: GPL-2.0-or-later

// Pass shaders are files read from disk: every word is checked before it is
// trusted, ids against the bound, instructions against their minimum length
// and literal strings against the end of their instruction.

#include <cstdlib>
#include <cstring>

#include "video_core/upscale/fsr4/ffx_fsr4_vk_context.h"

namespace {

// Walks a compute shader's SPIR-V words once and checks that each descriptor it declares sits at
// the binding, and has the type, that its pass expects. The walk fills a table of facts indexed by
// result id, which starts zeroed, so an id that was never declared has no kind. Bindings are
// judged after the walk has ended, because decorations, types and variables refer to each other by
// id and come in separate instructions. The layout is an optional product of that check, so
// validating and reflecting run the same code.
constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kMaxIdBound = 0x100000u;
// Longest chain of pointers and arrays followed from a variable; a longer one
// is a cycle or hostile.
constexpr uint32_t kMaxTypeDepth = 64;

enum Op : uint32_t {
    OpSourceExtension = 4,
    OpName = 5,
    OpMemberName = 6,
    OpString = 7,
    OpExtension = 10,
    OpExtInstImport = 11,
    OpEntryPoint = 15,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeRuntimeArray = 29,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpVariable = 59,
    OpDecorate = 71,
    OpModuleProcessed = 330,
    OpDecorateString = 5632,
};

enum Kind : uint8_t {
    KindNone,
    KindImage,
    KindSampler,
    KindSampledImage,
    KindArray,
    KindStruct,
    KindPointer,
    KindVariable,
};

constexpr uint32_t kDecorationBufferBlock = 3;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;
constexpr uint32_t kStorageUniformConstant = 0;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStorageStorageBuffer = 12;

constexpr uint32_t kHasBinding = 1;
constexpr uint32_t kHasSet = 2;
constexpr uint32_t kBufferBlock = 4;

// Facts gathered about one id, possibly from several instructions. A zeroed entry means the id was
// not declared by an instruction recorded here; ref is then 0, which is still a valid index into
// the table.
struct IdInfo {
    uint8_t kind;
    uint8_t sampled;
    uint32_t ref; // element, pointee or variable type
    uint32_t storage;
    uint32_t flags;
    uint32_t binding;
    uint32_t set;
};

// The word index where a literal string starts in an instruction, or 0 for
// instructions without one.
uint32_t StringOperand(uint32_t op) {
    switch (op) {
    case OpSourceExtension:
    case OpExtension:
    case OpModuleProcessed:
        return 1;
    case OpName:
    case OpString:
    case OpExtInstImport:
        return 2;
    case OpMemberName:
    case OpEntryPoint:
    case OpDecorateString:
        return 3;
    default:
        return 0;
    }
}

// A start at or past count fails first, which keeps the subtraction below from wrapping. With
// start 2 and count 4, the search for the zero byte covers 8 bytes.
bool StringTerminated(const uint32_t* inst, uint32_t start, uint32_t count) {
    if (start >= count) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(inst + start);
    return memchr(bytes, 0, size_t{count - start} * 4) != nullptr;
}

// The minimum word count of an instruction this reflection reads, 0 for the
// rest.
uint32_t MinimumWords(uint32_t op) {
    switch (op) {
    case OpTypeImage:
        return 9;
    case OpTypeSampler:
        return 2;
    case OpTypeSampledImage:
    case OpTypeRuntimeArray:
    case OpDecorate:
        return 3;
    case OpTypeArray:
    case OpTypePointer:
    case OpVariable:
        return 4;
    case OpTypeStruct:
        return 2;
    default:
        return 0;
    }
}

// Records one instruction; false when it is malformed.
bool Record(IdInfo* ids, uint32_t bound, const uint32_t* inst, uint32_t count) {
    const uint32_t op = inst[0] & 0xFFFFu;
    // The length check comes before operands are read, so the cases below can index up to their
    // minimum length without testing count again. Opcodes with a minimum of 0 pass here and rely
    // on the string check or are ignored.
    if (count < MinimumWords(op)) {
        return false;
    }
    const uint32_t string_at = StringOperand(op);
    if (string_at != 0 && !StringTerminated(inst, string_at, count)) {
        return false;
    }
    switch (op) {
    case OpTypeImage:
        if (inst[1] >= bound) {
            return false;
        }
        ids[inst[1]].kind = KindImage;
        // Values above 2 become 3 before the narrowing to 8 bits. A plain cast would turn 257 into
        // 1 and let the image pass as a sampled one.
        ids[inst[1]].sampled = static_cast<uint8_t>(inst[7] > 2 ? 3 : inst[7]);
        return true;
    case OpTypeSampler:
        if (inst[1] >= bound) {
            return false;
        }
        ids[inst[1]].kind = KindSampler;
        return true;
    case OpTypeSampledImage:
    case OpTypeArray:
    case OpTypeRuntimeArray:
        // The referenced id is checked as well as the result id, because DescriptorTypeOf later
        // uses ref as an index without testing it.
        if (inst[1] >= bound || inst[2] >= bound) {
            return false;
        }
        ids[inst[1]].kind = op == OpTypeSampledImage ? KindSampledImage : KindArray;
        ids[inst[1]].ref = inst[2];
        return true;
    case OpTypeStruct:
        if (inst[1] >= bound) {
            return false;
        }
        ids[inst[1]].kind = KindStruct;
        return true;
    case OpTypePointer:
        if (inst[1] >= bound || inst[3] >= bound) {
            return false;
        }
        ids[inst[1]].kind = KindPointer;
        ids[inst[1]].storage = inst[2];
        ids[inst[1]].ref = inst[3];
        return true;
    case OpVariable:
        if (inst[1] >= bound || inst[2] >= bound) {
            return false;
        }
        // Writes just these three fields. SPIR-V places decorations ahead of variables, so flags,
        // binding and set are usually filled already and resetting the entry would lose them.
        ids[inst[2]].kind = KindVariable;
        ids[inst[2]].ref = inst[1];
        ids[inst[2]].storage = inst[3];
        return true;
    case OpDecorate: {
        if (inst[1] >= bound) {
            return false;
        }
        IdInfo& target = ids[inst[1]];
        // BufferBlock carries no literal, so it has three words.
        if (inst[2] == kDecorationBufferBlock) {
            target.flags |= kBufferBlock;
        } else if (inst[2] == kDecorationBinding || inst[2] == kDecorationDescriptorSet) {
            // Binding and set number are a literal in the fourth word, one more than the minimum
            // for OpDecorate guarantees.
            if (count < 4) {
                return false;
            }
            if (inst[2] == kDecorationBinding) {
                target.flags |= kHasBinding;
                target.binding = inst[3];
            } else {
                target.flags |= kHasSet;
                target.set = inst[3];
            }
        }
        return true;
    }
    default:
        return true;
    }
}

// The descriptor type of one variable, or VK_DESCRIPTOR_TYPE_MAX_ENUM.
VkDescriptorType DescriptorTypeOf(const IdInfo* ids, const IdInfo& variable) {
    uint32_t type = variable.ref;
    // Strips pointers and arrays until another kind is reached. If the depth runs out, type still
    // names a pointer or array, which matches no leaf test below, so a cyclic chain ends as
    // VK_DESCRIPTOR_TYPE_MAX_ENUM.
    for (uint32_t depth = 0; depth < kMaxTypeDepth; ++depth) {
        const IdInfo& info = ids[type];
        if (info.kind != KindPointer && info.kind != KindArray) {
            break;
        }
        type = info.ref;
    }
    const IdInfo& leaf = ids[type];
    switch (variable.storage) {
    case kStorageStorageBuffer:
        return leaf.kind == KindStruct ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                       : VK_DESCRIPTOR_TYPE_MAX_ENUM;
    case kStorageUniform:
        if (leaf.kind != KindStruct) {
            return VK_DESCRIPTOR_TYPE_MAX_ENUM;
        }
        // Older SPIR-V marks a storage buffer as a BufferBlock struct in Uniform storage; without
        // the decoration the same storage class means a uniform buffer.
        return (leaf.flags & kBufferBlock) ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                           : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case kStorageUniformConstant:
        if (leaf.kind == KindSampler) {
            return VK_DESCRIPTOR_TYPE_SAMPLER;
        }
        if (leaf.kind == KindImage && leaf.sampled == 1) {
            return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        }
        if (leaf.kind == KindImage && leaf.sampled == 2) {
            return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        }
        // A combined image sampler lands here as well, so a shader has to declare its images and
        // samplers separately.
        return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    default:
        return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    }
}

// Visits variables in id order, so the entries in out follow ids and not binding numbers.
// Variables without a binding are skipped. A failure part way can leave out partly filled, so its
// contents count only with VK_SUCCESS.
VkResult CheckBindings(const IdInfo* ids, uint32_t bound, uint32_t pass,
                       FfxFsr4VkShaderLayout* out) {
    uint32_t seen[FFX_FSR4_VK_BINDINGS] = {};
    for (uint32_t id = 1; id < bound; ++id) {
        const IdInfo& info = ids[id];
        if (info.kind != KindVariable || !(info.flags & kHasBinding)) {
            continue;
        }
        // The range test has to come before the lookup in seen. Refusing a second variable on the
        // same binding also limits out to FFX_FSR4_VK_BINDINGS entries.
        if (!(info.flags & kHasSet) || info.set != 0 || info.binding >= FFX_FSR4_VK_BINDINGS ||
            seen[info.binding]) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        seen[info.binding] = 1;
        const VkDescriptorType type = DescriptorTypeOf(ids, info);
        if (type == VK_DESCRIPTOR_TYPE_MAX_ENUM ||
            type != ffxFsr4VkExpectedDescriptorType(pass, info.binding)) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        if (out) {
            out->bindings[out->count++] = {info.binding, type, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                           nullptr};
            out->usedBindings[info.binding] = 1;
        }
    }
    return VK_SUCCESS;
}

} // namespace

// The fixed contract between passes and bindings. Passes 1 to 12 use four storage buffers, 0 to 3;
// the other passes share one numbering, in which binding 32 alone depends on the pass. For
// example, pass 0 gets a storage image at 33, a sampler at 35 and nothing at 36.
VkDescriptorType ffxFsr4VkExpectedDescriptorType(uint32_t pass, uint32_t binding) {
    constexpr VkDescriptorType kNone = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    if (pass >= FFX_FSR4_VK_PASS_COUNT || binding >= FFX_FSR4_VK_BINDINGS) {
        return kNone;
    }
    if (pass >= 1 && pass <= 12) {
        return binding <= 3 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : kNone;
    }
    if (binding <= 20) {
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    }
    if (binding <= 31 || binding == 33) {
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    switch (binding) {
    case 32:
        return pass == 14 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case 34:
    case 43:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case 35:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    default:
        return kNone;
    }
}

VkResult ffxFsr4VkReflectShaderLayout(const FfxFsr4VkShaderCode* shader, uint32_t pass,
                                      FfxFsr4VkShaderLayout* outLayout) {
    // Cleared ahead of the checks, so a shader rejected early leaves an empty layout and not the
    // caller's old one.
    if (outLayout) {
        *outLayout = FfxFsr4VkShaderLayout{};
    }
    // The size is in bytes and must be whole words, at least the five of a SPIR-V header.
    if (!shader || !shader->code || shader->size == 0 || shader->size % 4 != 0 ||
        shader->size / 4 < 5 || pass >= FFX_FSR4_VK_PASS_COUNT) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    const uint32_t* words = shader->code;
    const uint64_t word_count = shader->size / 4;
    const uint32_t bound = words[3];
    if (words[0] != kMagic || bound < 1 || bound > kMaxIdBound) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    // The bound comes from the shader, and its limit above caps this allocation at 0x100000
    // entries. The zeroing by calloc is needed, since Record sets just some fields of an entry.
    auto* ids = static_cast<IdInfo*>(calloc(bound, sizeof(IdInfo)));
    if (!ids) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    VkResult result = VK_SUCCESS;
    for (uint64_t at = 5; at < word_count;) {
        const uint32_t count = words[at] >> 16;
        // The high half of the first word is the instruction's length in words: 0x00040020 is
        // opcode 32 with 4 words. A length of 0 would keep the loop in place for good, and one
        // beyond the remaining words would read past the code.
        if (count == 0 || count > word_count - at || !Record(ids, bound, words + at, count)) {
            result = VK_ERROR_INVALID_SHADER_NV;
            break;
        }
        at += count;
    }
    if (result == VK_SUCCESS) {
        result = CheckBindings(ids, bound, pass, outLayout);
    }
    free(ids);
    return result;
}

VkResult ffxFsr4VkValidateShaderLayout(const FfxFsr4VkShaderCode* shader, uint32_t pass) {
    // Runs the whole check, expected types included, and discards the layout.
    return ffxFsr4VkReflectShaderLayout(shader, pass, nullptr);
}
