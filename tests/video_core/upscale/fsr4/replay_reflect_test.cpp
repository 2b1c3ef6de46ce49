// The replay's reflection over the built pass shaders and over hand-made
// modules, well formed and not.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "video_core/upscale/fsr4/fsr411_reflect.h"

namespace Fsr411 {
namespace {

// Checks that Reflect reads the entry point, group size and named bindings of a SPIR-V module and
// refuses broken ones. One test loads built shaders through ReadWords and looks bindings up with
// Find; the others assemble modules word by word with Module, whose methods append instructions
// and return the object for chaining. ReadWords drops a trailing part of a word, and a file that
// cannot be opened gives an empty vector, so the failure appears at the Reflect assertion.
std::vector<std::uint32_t> ReadWords(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The result points into reflection.bindings, so it lasts only as long as that vector stays
// unchanged. Null means that no binding has the name.
const Binding* Find(const Reflection& reflection, const std::string& name) {
    for (const Binding& binding : reflection.bindings) {
        if (binding.name == name) {
            return &binding;
        }
    }
    return nullptr;
}

TEST(ReplayReflect, TheBuiltPassesDeclareTheirNamesTypesAndGroupSizes) {
    Reflection prepass;
    const auto words = ReadWords(ZARN_REPLAY_ASSETS "/t1080_m0/prepass.spv");
    ASSERT_EQ(Reflect(words.data(), words.size(), prepass), ReflectResult::Ok);
    EXPECT_EQ(prepass.entry_point, "main");
    EXPECT_EQ(prepass.local_size[0], 16u);
    EXPECT_EQ(prepass.local_size[1], 16u);
    EXPECT_EQ(prepass.local_size[2], 1u);
    struct Expected {
        const char* name;
        std::uint32_t binding, type;
    };
    const Expected expected[] = {
        {"ScratchBuffer", 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {"MLSR_Optimized_Constants", 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        // Declared as r_input_color_1.
        {"r_input_color", 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {"linear_clamp", 5, VK_DESCRIPTOR_TYPE_SAMPLER},
        {"rw_reprojected_color", 6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
    };
    for (const Expected& e : expected) {
        const Binding* binding = Find(prepass, e.name);
        // Stops the test on a missing name, before the null pointer would be read below.
        ASSERT_NE(binding, nullptr) << e.name;
        EXPECT_EQ(binding->binding, e.binding) << e.name;
        EXPECT_EQ(binding->type, e.type) << e.name;
    }

    // The Vulkan 1.3 target states the size through constants (LocalSizeId).
    for (const char* variant : {"t1080_m0", "t1080_m1"}) {
        Reflection post;
        const auto post_words =
            ReadWords(std::string(ZARN_REPLAY_ASSETS "/") + variant + "/pass0_post.spv");
        ASSERT_EQ(Reflect(post_words.data(), post_words.size(), post), ReflectResult::Ok);
        EXPECT_EQ(post.local_size[0], 64u) << variant;
        EXPECT_EQ(post.local_size[1], 1u) << variant;
    }
}

// A module by hand: header, then instructions of (opcode, operand words).
struct Module {
    // Magic number, version 1.5, generator, id bound and the reserved schema word. Ids must lie
    // below the bound of 100, which the malformed cases rely on.
    std::vector<std::uint32_t> words{0x07230203, 0x00010500, 0, 100, 0};

    Module& Op(std::uint32_t opcode, std::vector<std::uint32_t> operands) {
        // The high 16 bits hold the instruction length including this word, the low 16 the opcode:
        // two operands for opcode 22 give 3 << 16 | 22.
        words.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
        words.insert(words.end(), operands.begin(), operands.end());
        return *this;
    }
    // A literal string as operand words, NUL-terminated and padded.
    static std::vector<std::uint32_t> Str(const std::string& text) {
        // The extra word leaves room for the terminator even when the length divides by 4: the 8
        // characters of fsr_main take 3 words, the last one zero.
        std::vector<std::uint32_t> out(text.size() / 4 + 1, 0);
        std::memcpy(out.data(), text.data(), text.size());
        return out;
    }
    Module& Name(std::uint32_t id, const std::string& name) {
        std::vector<std::uint32_t> operands{id};
        const auto text = Str(name);
        operands.insert(operands.end(), text.begin(), text.end());
        return Op(5, operands);
    }
    // A variable `id` of pointer type `pointer` to `pointee` in `storage`,
    // at binding `binding`.
    Module& Variable(std::uint32_t id, std::uint32_t pointer, std::uint32_t storage,
                     std::uint32_t pointee, std::uint32_t binding) {
        // Opcode 71 is OpDecorate, with 33 for Binding and 34 for DescriptorSet. The set is 7, and
        // the bindings are still expected, so reflection must not depend on set 0. OpTypePointer
        // (32) then OpVariable (59) follow.
        Op(71, {id, 33, binding});
        Op(71, {id, 34, 7});
        Op(32, {pointer, storage, pointee});
        return Op(59, {pointer, id, storage});
    }
};

constexpr std::uint32_t kUniformConstant = 0;

TEST(ReplayReflect, DescriptorTypesNamesAndTakenBindings) {
    Module module;
    // OpEntryPoint for model 5, GLCompute, with function id 1. The lambda is called on the spot
    // because the name's words have to be appended to the fixed operands.
    module.Op(15, [] {
        std::vector<std::uint32_t> operands{5, 1};
        const auto name = Module::Str("fsr_main");
        operands.insert(operands.end(), name.begin(), name.end());
        return operands;
    }());
    // OpExecutionMode on entry point 1: mode 17 is LocalSize, here 8 x 4 x 2.
    module.Op(16, {1, 17, 8, 4, 2});
    module.Op(22, {2, 32});                  // float
    // The OpTypeImage operands are id, texel type, dimension (5 buffer, 1 2D), depth, arrayed,
    // multisampled, sampled and format. Sampled is 1 for use with a sampler and 2 for storage, the
    // only difference between ids 3 and 4.
    module.Op(25, {3, 2, 5, 0, 0, 0, 1, 0}); // buffer image, sampled
    module.Op(25, {4, 2, 5, 0, 0, 0, 2, 0}); // buffer image, storage
    module.Op(25, {5, 2, 1, 0, 0, 0, 2, 0}); // 2D storage image
    module.Op(26, {6});                      // sampler
    module.Op(30, {7, 2});                   // struct
    module.Op(27, {8, 5});                   // sampled image: binds nothing
    module.Name(20, "texels_1").Variable(20, 40, kUniformConstant, 3, 0);
    module.Name(21, "rw_texels").Variable(21, 41, kUniformConstant, 4, 1);
    module.Name(22, "a_1_1").Variable(22, 42, kUniformConstant, 5, 2);
    module.Name(23, "smp_12").Variable(23, 43, kUniformConstant, 6, 3);
    // This variable and the next share struct type 7. Only the storage class, 2 for Uniform and 12
    // for StorageBuffer, tells a uniform buffer from a storage buffer.
    module.Name(24, "block").Variable(24, 44, 2, 7, 4);
    module.Name(25, "storage").Variable(25, 45, 12, 7, 5);
    module.Name(26, "combined").Variable(26, 46, kUniformConstant, 8, 6);
    // Takes binding 2 a second time. The first variable keeps it, so the expected list has a_1_1
    // there and no entry for this one.
    module.Name(27, "again").Variable(27, 47, kUniformConstant, 5, 2);
    // No binding decoration: not a binding.
    module.Op(32, {48, kUniformConstant, 5}).Op(59, {48, 28, kUniformConstant});

    Reflection out;
    ASSERT_EQ(Reflect(module.words.data(), module.words.size(), out), ReflectResult::Ok);
    EXPECT_EQ(out.entry_point, "fsr_main");
    EXPECT_EQ(out.local_size[0], 8u);
    EXPECT_EQ(out.local_size[1], 4u);
    EXPECT_EQ(out.local_size[2], 2u);
    // The name texels_1 is reported without its suffix, while a_1_1 and smp_12 stay whole, so not
    // every trailing number is cut.
    const Binding expected[] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, "texels"},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, "rw_texels"},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, "a_1_1"},
        {3, VK_DESCRIPTOR_TYPE_SAMPLER, "smp_12"},
        {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, "block"},
        {5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, "storage"},
    };
    // Checked first with ASSERT because the loop indexes out.bindings by the expected count.
    ASSERT_EQ(out.bindings.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(out.bindings[i].binding, expected[i].binding) << i;
        EXPECT_EQ(out.bindings[i].type, expected[i].type) << i;
        EXPECT_EQ(out.bindings[i].name, expected[i].name) << i;
    }
}

TEST(ReplayReflect, MalformedModulesAreRefused) {
    // This module has no entry point and no group size and is still expected to be Ok, so each
    // refusal below comes from the words that its case changes or adds.
    const auto valid = [] {
        Module module;
        module.Op(25, {3, 2, 1, 0, 0, 0, 2, 0}).Name(20, "img").Variable(20, 40, 0, 3, 0);
        return module;
    };
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        ReflectResult result;
    };
    std::vector<Case> cases;
    cases.push_back({"valid", valid().words, ReflectResult::Ok});
    // Four words, one short of the five that a header takes.
    cases.push_back({"header only", {0x07230203, 0x10500, 0, 10}, ReflectResult::NotSpirv});
    cases.push_back({"wrong magic",
                     [&] {
                         auto w = valid().words;
                         // The magic number with its bytes reversed, as in a module of the other
                         // byte order: refused, not swapped.
                         w[0] = 0x03022307;
                         return w;
                     }(),
                     ReflectResult::NotSpirv});
    cases.push_back({"word count 0",
                     [&] {
                         auto w = valid().words;
                         // Opcode 5 with length 0. A parser that steps by the length would never
                         // leave this word.
                         w.push_back(0x00000005);
                         return w;
                     }(),
                     ReflectResult::Malformed});
    cases.push_back({"past the end",
                     [&] {
                         auto w = valid().words;
                         // Claims nine words for opcode 25 when only two are left.
                         w.push_back(0x00090019);
                         w.push_back(3);
                         return w;
                     }(),
                     ReflectResult::Malformed});
    const auto with = [&](std::uint32_t opcode, std::vector<std::uint32_t> operands) {
        Module module = valid();
        module.Op(opcode, std::move(operands));
        return module.words;
    };
    // Id 100 equals the header's bound and is thus the first one out of range. The word 0x41 is a
    // complete string, so only the id can cause the refusal.
    cases.push_back(
        {"name of an id past the bound", with(5, {100, 0x41}), ReflectResult::Malformed});
    cases.push_back({"name of id 0", with(5, {0, 0x41}), ReflectResult::Malformed});
    // Four characters fill the word without a zero byte, so the search for the end has to stop at
    // the end of the instruction.
    cases.push_back({"unterminated name", with(5, {20, 0x41414141}), ReflectResult::Malformed});
    cases.push_back({"name without a string", with(5, {20}), ReflectResult::Malformed});
    cases.push_back(
        {"entry point name unterminated", with(15, {5, 1, 0x61616161}), ReflectResult::Malformed});
    cases.push_back({"short binding", with(71, {20, 33}), ReflectResult::Malformed});
    cases.push_back({"short local size", with(16, {1, 17, 8, 8}), ReflectResult::Malformed});
    cases.push_back({"short image type", with(25, {30, 2, 1, 0}), ReflectResult::Malformed});
    cases.push_back({"pointee past the bound", with(32, {50, 0, 4000}), ReflectResult::Malformed});
    cases.push_back({"variable past the bound", with(59, {40, 200, 0}), ReflectResult::Malformed});
    // Opcode 331 is OpExecutionModeId and mode 38 LocalSizeId, whose operands are ids of
    // constants. 999 is past the bound; in the next case 60 to 62 are in range, but nothing
    // defines them.
    cases.push_back({"local size ids past the bound", with(331, {1, 38, 60, 61, 999}),
                     ReflectResult::Malformed});
    cases.push_back({"local size ids of no constant", with(331, {1, 38, 60, 61, 62}),
                     ReflectResult::Malformed});
    for (const Case& c : cases) {
        Reflection out;
        EXPECT_EQ(Reflect(c.words.data(), c.words.size(), out), c.result) << c.what;
    }

    // Ids resolved through constants, in any order.
    Module ids = valid();
    // The execution mode comes before the constants it names, so the ids can only be resolved once
    // those have been read. Opcode 43 is OpConstant with type, id and value: 60 holds 32 and 61
    // holds 1, used for both y and z.
    ids.Op(331, {1, 38, 60, 61, 61}).Op(43, {2, 60, 32}).Op(43, {2, 61, 1});
    Reflection out;
    ASSERT_EQ(Reflect(ids.words.data(), ids.words.size(), out), ReflectResult::Ok);
    EXPECT_EQ(out.local_size[0], 32u);
    EXPECT_EQ(out.local_size[1], 1u);
    EXPECT_EQ(out.local_size[2], 1u);
}

} // namespace
} // namespace Fsr411
