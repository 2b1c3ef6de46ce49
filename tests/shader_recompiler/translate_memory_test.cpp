// Memory, image and export instructions guest code can make untranslatable:
// each is refused with a TranslationError or reported missing, never the
// end of the process; the coarse-derivative sample reads its derivatives.
#include <gtest/gtest.h>

#include <functional>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/reg.h"
#include "translate_support.h"

namespace {

using Shader::Gcn::GcnInst;

struct Run {
    Shader::Info info;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;
    Shader::Pools pools;
    Shader::IR::Block* block = nullptr;
};

// One instruction of gcn/translate_memory.s in a fragment shader (or a
// vertex shader), after `edit` changed its record.
std::unique_ptr<Run> Translate(const char* line, bool fragment,
                               const std::function<void(GcnInst&)>& edit = {}) {
    auto run = std::make_unique<Run>();
    TranslateCases::Config config;
    if (fragment) config.input_addr = 0x2;
    TranslateTest::MakeRecords(config, run->info, run->runtime, run->profile);
    // Targets 0 and 1: 32_ABGR, which no compressed export carries.
    run->runtime.hw.fs.color_buffers[0] = {9u << 13, 0x07060504};
    run->runtime.hw.fs.color_buffers[1] = {9u << 13, 0x07060504};
    // Target 2: FP16, which only a compressed export carries.
    run->runtime.hw.fs.color_buffers[2] = {4u << 13, 0x07060504};
    GcnInst inst = TranslateTest::GetFixture("translate_memory").Find(line);
    if (edit) edit(inst);
    run->block = run->pools.block_pool.Create(run->pools.inst_pool);
    Shader::Gcn::Translator translator{run->info, run->runtime, run->profile};
    translator.Translate(run->block, 0, Shader::IR::Condition::True, std::span{&inst, 1});
    return run;
}

TEST(TranslateMemory, GuestCodeIsRefusedOrReportedNotFatal) {
    struct Row {
        const char* line;
        bool fragment;
        const char* refused; // the error, or null when reported missing
        std::function<void(GcnInst&)> edit = {};
    };
    const auto dmask6 = [](GcnInst& inst) { inst.control = (inst.control & ~0xF00ull) | 0x600; };
    const Row rows[] = {
        {"ds_write_b32 v0, v1 offset:260", true, "Unexpected shared memory offset alignment: 260"},
        {"image_gather4 v[16:19], v[20:23], s[0:7], s[8:11] dmask:0x4", true,
         "Unexpected bits in gather dmask", dmask6},
        {"buffer_load_dword v1, v2, ttmp[0:3], 0 offen", false, "Overflow on register arithmetic"},
        {"exp mrt1 v0, v0, v1, v1 compr", true, "Unimplemented compressed export format 9"},
        {"exp mrt2 v0, v1, v2, v3", true, "Unimplemented uncompressed export format 4"},
        {"exp pos0 v0, v0, v1, v1 compr", false,
         "Compressed exports only supported for render targets"},
        {"buffer_store_dword v1, v[2:3], s[4:7], 0 addr64", false, nullptr},
        {"buffer_atomic_add v1, v[2:3], s[4:7], 0 addr64", false, nullptr},
        {"buffer_load_ubyte v1, v[2:3], s[4:7], 0 addr64", false, nullptr},
        {"buffer_load_format_x v1, v[2:3], s[4:7], 0 addr64", false, nullptr},
        {"buffer_atomic_smin_x2 v[1:2], v3, s[4:7], 0 offen glc", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        testing::internal::CaptureStderr();
        if (row.refused != nullptr) {
            try {
                (void)Translate(row.line, row.fragment, row.edit);
                ADD_FAILURE() << "translated";
            } catch (const Shader::TranslationError& error) {
                EXPECT_NE(std::string{error.what()}.find(row.refused), std::string::npos)
                    << error.what();
            }
            (void)testing::internal::GetCapturedStderr();
            continue;
        }
        const auto run = Translate(row.line, row.fragment);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(run->info.translation_failed);
        EXPECT_NE(log.find("Unknown opcode"), std::string::npos) << log;
    }
    // Without glc the 64-bit atomic translates.
    const auto atomic = Translate("buffer_atomic_smin_x2 v[1:2], v3, s[4:7], 0 offen", false);
    EXPECT_FALSE(atomic->info.translation_failed);
}

// The coarse-derivative sample takes six derivative registers like the
// derivative form, so its coordinates come after them.
TEST(TranslateMemory, CoarseDerivativeSampleReadsDerivatives) {
    for (const char* line : {"image_sample_cd v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf",
                             "image_sample_d v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf"}) {
        SCOPED_TRACE(line);
        const auto run = Translate(line, true);
        const Shader::IR::Inst* sample = nullptr;
        std::vector<u32> read;
        for (const auto& inst : *run->block) {
            if (inst.GetOpcode() == Shader::IR::Opcode::ImageSampleRaw) sample = &inst;
            if (inst.GetOpcode() == Shader::IR::Opcode::GetVectorRegister) {
                read.push_back(static_cast<u32>(inst.Arg(0).VectorReg()));
            }
        }
        ASSERT_NE(sample, nullptr);
        EXPECT_TRUE(Shader::IR::TextureInstInfo::FromRaw(sample->Flags<u32>()).has_derivatives);
        EXPECT_EQ(read, (std::vector<u32>{4, 5, 6, 7, 8, 8 + 1, 10, 11, 12, 13}));
    }
}

} // namespace
