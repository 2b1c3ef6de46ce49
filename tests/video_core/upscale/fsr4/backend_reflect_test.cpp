// The pass-shader reflection against the binding contract, and its answers to
// malformed SPIR-V.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_shaders.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

namespace {

using Fsr4BackendTest::LoadShader;

// Checks which SPIR-V modules the back end accepts for a given pass number. Compiled test shaders
// cover the binding rules, modules assembled word by word cover malformed instructions, and
// randomly damaged shaders cover the rest of the walk. All of them reach the validator through one
// helper or a direct call, and the answer is either success or the invalid-shader code.
VkResult Validate(const std::vector<uint32_t>& words, uint32_t pass, uint64_t bytes = ~0ull) {
    // All bits set stands for the size of the whole vector, so 0 stays usable as a real size.
    // Other values let a test claim fewer bytes than the words hold.
    const FfxFsr4VkShaderCode code{words.data(), bytes == ~0ull ? words.size() * 4 : bytes};
    return ffxFsr4VkValidateShaderLayout(&code, pass);
}

TEST(Fsr4BackendReflect, ShadersAgainstTheBindingContract) {
    struct Case {
        const char* shader;
        uint32_t pass;
        VkResult expected;
    };
    // The rules depend on the pass number, so the same shader is tried under several: "model" fits
    // passes 1 and 12 but not 0 or 16, and "sharpen" fits 14 but not 0 or 13.
    const Case cases[] = {
        {"model", 1, VK_SUCCESS},
        {"model", 12, VK_SUCCESS},
        {"pre", 0, VK_SUCCESS},
        {"full", 13, VK_SUCCESS},
        {"full", 15, VK_SUCCESS},
        {"sharpen", 14, VK_SUCCESS},
        // A storage buffer where a full pass samples.
        {"model", 0, VK_ERROR_INVALID_SHADER_NV},
        {"model", 16, VK_ERROR_INVALID_SHADER_NV},
        {"model_uniform_at_0", 1, VK_ERROR_INVALID_SHADER_NV},
        {"model_set_1", 1, VK_ERROR_INVALID_SHADER_NV},
        {"model_binding_44", 1, VK_ERROR_INVALID_SHADER_NV},
        {"model_binding_twice", 1, VK_ERROR_INVALID_SHADER_NV},
        // Binding 32 is a storage image in the sharpening pass only.
        {"pre", 14, VK_ERROR_INVALID_SHADER_NV},
        {"sharpen", 0, VK_ERROR_INVALID_SHADER_NV},
        {"sharpen", 13, VK_ERROR_INVALID_SHADER_NV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Validate(LoadShader(c.shader), c.pass), c.expected)
            << c.shader << " as pass " << c.pass;
    }
}

// A module assembled by hand, for the malformed forms no compiler writes.
struct Module {
    // The five header words of SPIR-V: magic, version, generator, id bound and schema. The bound
    // of 16 means that ids must stay below 16, which several cases below step over.
    std::vector<uint32_t> words{0x07230203u, 0x00010000u, 0, 16, 0};
    Module& Op(uint32_t op, std::vector<uint32_t> operands) {
        // The high half holds the instruction's length in words, this one included, and the low
        // half the opcode. OpTypeFloat with two operands becomes (3 << 16) | 22 = 0x00030016.
        words.push_back((static_cast<uint32_t>(operands.size() + 1) << 16) | op);
        words.insert(words.end(), operands.begin(), operands.end());
        return *this;
    }
    Module& Name(uint32_t id, const char* text, bool terminated = true) {
        std::string s = text;
        std::vector<uint32_t> operands{id};
        if (terminated) {
            s.push_back('\0');
        }
        // Strings fill whole words, lowest byte first. "scratch" with its terminator is exactly 8
        // bytes, or two words; unterminated, its 7 letters are padded with an 'x', so the length
        // stays the same and no zero byte ends it.
        while (s.size() % 4 != 0) {
            s.push_back(terminated ? '\0' : 'x');
        }
        for (size_t i = 0; i < s.size(); i += 4) {
            uint32_t w = 0;
            for (size_t b = 0; b < 4; ++b) {
                w |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + b])) << (8 * b);
            }
            operands.push_back(w);
        }
        return Op(5, operands);
    }
};

constexpr uint32_t OpTypeInt = 21, OpTypeRuntimeArray = 29, OpTypeStruct = 30, OpTypePointer = 32,
                   OpVariable = 59, OpDecorate = 71, OpTypeFloat = 22, OpTypeImage = 25,
                   OpTypeSampler = 26, OpTypeSampledImage = 27;
constexpr uint32_t Uniform = 2, StorageBuffer = 12, UniformConstant = 0;
constexpr uint32_t BufferBlock = 3, Binding = 33, DescriptorSet = 34, Block = 2;

// A storage buffer at binding 0, set 0: ids 1 uint, 2 runtime array, 3 block,
// 4 pointer, 5 variable.
Module StorageBufferModule(uint32_t storage = StorageBuffer) {
    // Two encodings declare a storage buffer: the StorageBuffer class with Block, and the older
    // Uniform class with BufferBlock. Both have to be accepted. Ids from 6 up stay free for the
    // cases that append to this module.
    Module m;
    m.Op(OpDecorate, {5, Binding, 0}).Op(OpDecorate, {5, DescriptorSet, 0});
    m.Op(OpDecorate, {3, storage == Uniform ? BufferBlock : Block});
    m.Op(OpTypeInt, {1, 32, 0}).Op(OpTypeRuntimeArray, {2, 1}).Op(OpTypeStruct, {3, 2});
    m.Op(OpTypePointer, {4, storage, 3}).Op(OpVariable, {4, 5, storage});
    return m;
}

TEST(Fsr4BackendReflect, HandAssembledModules) {
    struct Case {
        const char* what;
        Module module;
        VkResult expected;
    };
    Module sampled_image;
    sampled_image.Op(OpDecorate, {5, Binding, 0}).Op(OpDecorate, {5, DescriptorSet, 0});
    sampled_image.Op(OpTypeFloat, {1, 32}).Op(OpTypeImage, {2, 1, 1, 0, 0, 0, 1, 0});
    sampled_image.Op(OpTypeSampledImage, {3, 2}).Op(OpTypePointer, {4, UniformConstant, 3});
    sampled_image.Op(OpVariable, {4, 5, UniformConstant});
    Module sampler;
    sampler.Op(OpDecorate, {5, Binding, 35}).Op(OpDecorate, {5, DescriptorSet, 0});
    sampler.Op(OpTypeSampler, {1}).Op(OpTypePointer, {4, UniformConstant, 1});
    sampler.Op(OpVariable, {4, 5, UniformConstant});
    Module cycle;
    // Pointer 4 points to 6 and 6 back to 4, so following pointees without a limit would never
    // end.
    cycle.Op(OpDecorate, {5, Binding, 0}).Op(OpDecorate, {5, DescriptorSet, 0});
    cycle.Op(OpTypePointer, {4, StorageBuffer, 6}).Op(OpTypePointer, {6, StorageBuffer, 4});
    cycle.Op(OpVariable, {4, 5, StorageBuffer});
    Module no_set;
    no_set.Op(OpDecorate, {5, Binding, 0});
    no_set.Op(OpTypeInt, {1, 32, 0}).Op(OpTypeRuntimeArray, {2, 1}).Op(OpTypeStruct, {3, 2});
    no_set.Op(OpTypePointer, {4, StorageBuffer, 3}).Op(OpVariable, {4, 5, StorageBuffer});
    // From here on, most cases append one bad instruction to a module that is valid by itself, so
    // the refusal comes from that addition.
    Module short_binding = StorageBufferModule();
    short_binding.Op(OpDecorate, {5, Binding});
    Module short_pointer = StorageBufferModule();
    short_pointer.Op(OpTypePointer, {7, StorageBuffer});
    Module short_image;
    short_image.Op(OpTypeImage, {2, 1, 1, 0, 0, 0, 1});
    // Id 16 is the first one outside the bound of 16. The next two cases do the same for a result
    // id and for a decoration's target.
    Module id_past_bound = StorageBufferModule();
    id_past_bound.Op(OpTypePointer, {7, StorageBuffer, 16});
    Module result_past_bound = StorageBufferModule();
    result_past_bound.Op(OpVariable, {4, 0xFFFFFFF0u, StorageBuffer});
    Module decorate_past_bound = StorageBufferModule();
    decorate_past_bound.Op(OpDecorate, {16, Binding, 1});
    Module unterminated = StorageBufferModule();
    unterminated.Name(5, "scratch", false);
    // The counterpart of the unterminated case: it differs in the string's ending alone and has to
    // pass.
    Module named = StorageBufferModule();
    named.Name(5, "scratch");
    // OpVariable with a length of 0. A walk that advances by the stated length would stay on this
    // word forever.
    Module zero_count = StorageBufferModule();
    zero_count.words.push_back(0x0000003Bu);
    // The last instruction claims 9 words, but only 2 are there.
    Module past_end = StorageBufferModule();
    past_end.words.push_back((9u << 16) | 5u);
    past_end.words.push_back(5);

    // The magic number with its bytes in reverse order, as a module of the other endianness would
    // carry it.
    Module bad_magic = StorageBufferModule();
    bad_magic.words[0] = 0x03022307u;
    Module bound_zero = StorageBufferModule();
    bound_zero.words[3] = 0;
    Module bound_huge = StorageBufferModule();
    bound_huge.words[3] = 0x100001;

    const Case cases[] = {
        {"storage buffer", StorageBufferModule(), VK_SUCCESS},
        {"named", named, VK_SUCCESS},
        // The BufferBlock decoration has no literal: three words.
        {"uniform buffer block", StorageBufferModule(Uniform), VK_SUCCESS},
        {"combined image sampler", sampled_image, VK_ERROR_INVALID_SHADER_NV},
        {"pointer cycle", cycle, VK_ERROR_INVALID_SHADER_NV},
        {"no descriptor set", no_set, VK_ERROR_INVALID_SHADER_NV},
        {"binding without literal", short_binding, VK_ERROR_INVALID_SHADER_NV},
        {"short pointer", short_pointer, VK_ERROR_INVALID_SHADER_NV},
        {"short image", short_image, VK_ERROR_INVALID_SHADER_NV},
        {"pointee past bound", id_past_bound, VK_ERROR_INVALID_SHADER_NV},
        {"result past bound", result_past_bound, VK_ERROR_INVALID_SHADER_NV},
        {"decoration past bound", decorate_past_bound, VK_ERROR_INVALID_SHADER_NV},
        {"unterminated name", unterminated, VK_ERROR_INVALID_SHADER_NV},
        {"word count 0", zero_count, VK_ERROR_INVALID_SHADER_NV},
        {"word count past end", past_end, VK_ERROR_INVALID_SHADER_NV},
        {"magic", bad_magic, VK_ERROR_INVALID_SHADER_NV},
        {"bound 0", bound_zero, VK_ERROR_INVALID_SHADER_NV},
        {"bound too large", bound_huge, VK_ERROR_INVALID_SHADER_NV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Validate(c.module.words, 1), c.expected) << c.what;
    }
    // A lone sampler at binding 35 is fine for pass 0 but has no place in a model pass.
    EXPECT_EQ(Validate(sampler.words, 0), VK_SUCCESS);
    EXPECT_EQ(Validate(sampler.words, 1), VK_ERROR_INVALID_SHADER_NV);
}

TEST(Fsr4BackendReflect, RejectsBadSizes) {
    const std::vector<uint32_t> words = LoadShader("model");
    // Sizes that must be refused before the walk: nothing at all, a count that is not a multiple
    // of 4, and 16 bytes, which is one word short of the header.
    EXPECT_EQ(Validate(words, 1, 0), VK_ERROR_INVALID_SHADER_NV);
    EXPECT_EQ(Validate(words, 1, words.size() * 4 - 2), VK_ERROR_INVALID_SHADER_NV);
    EXPECT_EQ(Validate(words, 1, 16), VK_ERROR_INVALID_SHADER_NV);
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(nullptr, 1), VK_ERROR_INVALID_SHADER_NV);
    const FfxFsr4VkShaderCode null_code{nullptr, 64};
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&null_code, 1), VK_ERROR_INVALID_SHADER_NV);
}

// Corrupted words, truncations and ids: every answer is a result code, and
// the untouched header keeps the magic check from hiding the walk.
TEST(Fsr4BackendReflect, CorruptedShadersGetCleanAnswers) {
    const std::vector<uint32_t> shaders[] = {LoadShader("model"), LoadShader("pre")};
    // The fixed seed makes every run produce the same modules, so the round number printed on
    // failure is enough to find the bad one again.
    std::mt19937 rng(44);
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint32_t> words = shaders[round % 2];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Picks a word from index 5 to the last one, past the header.
            const size_t at = 5 + rng() % (words.size() - 5);
            switch (rng() % 3) {
            case 0:
                words[at] = rng();
                break;
            case 1:
                words[at] ^= 1u << (rng() % 32);
                break;
            default:
                // Replaces only the length half of the word with 0 to 7 and keeps the low half. On
                // an instruction's first word this puts the walk out of step with the real
                // instructions.
                words[at] = (words[at] & 0xFFFFu) | ((rng() % 8) << 16);
                break;
            }
        }
        // Gives a length from 5 up to the full size, so the module may be cut down to its bare
        // header or kept whole, but never grows.
        const size_t keep = 5 + rng() % (words.size() - 4);
        words.resize(keep);
        // Even rounds use "model" as pass 1 and odd rounds "pre" as pass 0, pairs that are valid
        // before the damage.
        const VkResult result = Validate(words, round % 2 ? 0u : 1u);
        EXPECT_TRUE(result == VK_SUCCESS || result == VK_ERROR_INVALID_SHADER_NV) << round;
    }
}

} // namespace
