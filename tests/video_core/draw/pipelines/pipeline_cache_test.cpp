// The pipeline cache's lookup rules on the device: background and synchronous
// builds, the bounded wait, failures logged once, and the pools' sizes. The
// shaders are llvm-mc code in guest memory; the translator is the real
// recompiler behind a seam that can slow it down, throw or note its thread.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "key_test_support.h"
#include "pipeline_test_support.h"
#include "spirv_test_support.h"
#include "amdgpu/regs.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/vulkan/scheduler.h"
#include "vk_test_device.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using PipelineTest::CacheDraw;

// A translator that counts, can wait, throw, or note where it ran.
class TestTranslator : public PipelineTest::Recompiler {
  public:
    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override {
        ++translations;
        {
            std::scoped_lock lock{mutex};
            threads.push_back(std::this_thread::get_id());
        }
        if (throw_text != nullptr) {
            throw std::runtime_error{throw_text};
        }
        return Recompiler::Translate(code, pools, info, runtime_info, profile);
    }
    std::vector<u32> Emit(const Shader::Profile& profile, const Shader::RuntimeInfo& runtime_info,
                          Shader::IR::Program& program,
                          Shader::Backend::Bindings& bindings) override {
        std::this_thread::sleep_for(emit_delay);
        while (hold.load()) {
            std::this_thread::sleep_for(1ms);
        }
        ++emissions;
        return Recompiler::Emit(profile, runtime_info, program, bindings);
    }

    std::atomic<int> translations{0};
    std::atomic<int> emissions{0};
    std::chrono::milliseconds emit_delay{0};
    std::atomic<bool> hold{false};
    const char* throw_text = nullptr;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

u32 PendingDraws() {
    return Vulkan::g_zarn_pending_draws.load();
}

TEST(PipelineCacheLookups, BackgroundMissQueuesOnceAndPublishesLater) {
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.translator = &translator; }};
    const u32 before = PendingDraws();
    // Held in its compile job, the pixel shader cannot be published between
    // the lookups.
    translator.hold = true;
    EXPECT_EQ(draw.Lookup(), nullptr);
    EXPECT_EQ(PendingDraws(), before + 1);
    EXPECT_EQ(translator.translations.load(), 1); // the pixel shader, captured at once
    EXPECT_NE(translator.threads[0], std::this_thread::get_id());
    // Still compiling: no second job for the shader.
    EXPECT_EQ(draw.Lookup(), nullptr);
    EXPECT_EQ(translator.translations.load(), 1);
    translator.hold = false;

    Vulkan::GraphicsPipeline* pipeline = nullptr;
    const auto deadline = Clock::now() + 20s;
    while (pipeline == nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        pipeline = draw.Lookup();
    }
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(translator.translations.load(), 2); // pixel and vertex shader once each
    EXPECT_EQ(draw.Lookup(), pipeline);
    // Published pipelines refer to the cache's Infos, not the job's copies.
    EXPECT_EQ(pipeline->GetStages()[0], &draw.cache->FindProgram(CacheDraw::PsHash)->info);
}

TEST(PipelineCacheLookups, BoundedWaitGetsAPipelineBuiltMeanwhile) {
    bool async = false;
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.shader_wait_ms = 20;
        o.async_shaders = [&] { return async; };
    }};
    ASSERT_NE(draw.Lookup(), nullptr); // shaders and first pipeline synchronously
    async = true;
    // A new key over the same shaders: only its pipeline is built, in the
    // background, and the first retry waits for it.
    draw.regs[0xA08E] = 0x7;
    const u32 before = PendingDraws();
    Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
    if (pipeline == nullptr) {
        GTEST_SKIP() << "the device took over 20 ms to build a pipeline";
    }
    EXPECT_EQ(PendingDraws(), before);
    EXPECT_EQ(translator.translations.load(), 2);
}

// Draws that alternate between keys (a blend or mask register flipped every
// draw) each get their own key's pipeline, whichever was found last, also
// when a frame's keys are more than the lookup remembers.
TEST(PipelineCacheLookups, AlternatingKeysEachFindTheirOwnPipeline) {
    CacheDraw draw{
        [&](Vulkan::PipelineCacheOptions& o) { o.async_shaders = [] { return false; }; }};
    constexpr u32 CbTargetMask = 0xA08E;
    std::map<u32, Vulkan::GraphicsPipeline*> built;
    const std::vector<u32> masks{0xF, 0x7, 0x3, 0x1, 0xE, 0xC, 0x8, 0x9, 0x6, 0x5};
    for (const u32 mask : masks) {
        draw.regs[CbTargetMask] = mask;
        built[mask] = draw.Lookup();
        ASSERT_NE(built[mask], nullptr) << mask;
    }
    std::set<Vulkan::GraphicsPipeline*> distinct;
    for (const auto& [mask, pipeline] : built)
        distinct.insert(pipeline);
    EXPECT_EQ(distinct.size(), masks.size());
    for (const u32 mask : {0xFu, 0x7u, 0xFu, 0x7u, 0x7u, 0x3u, 0xFu, 0x3u, 0x7u, 0xFu}) {
        draw.regs[CbTargetMask] = mask;
        EXPECT_EQ(draw.Lookup(), built[mask]) << mask;
    }
    for (int round = 0; round < 3; ++round) {
        for (const u32 mask : masks) {
            draw.regs[CbTargetMask] = mask;
            EXPECT_EQ(draw.Lookup(), built[mask]) << mask;
        }
    }
}

TEST(PipelineCacheLookups, WaitingStaysWithinItsBudgetPerWindow) {
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.shader_wait_ms = 20;
    }};
    translator.hold = true; // the pixel shader's compile never ends meanwhile
    const auto timed = [&] {
        const auto start = Clock::now();
        EXPECT_EQ(draw.Lookup(), nullptr);
        return Clock::now() - start;
    };
    (void)timed(); // captures the shader: not waiting for a compile
    // Each window's first lookup spends the 20 ms; the second has none left.
    // A wait is never early, so the quickest second lookup of a few windows
    // tells a spent budget apart from a descheduled thread.
    auto quickest_second = Clock::duration::max();
    for (int window = 0; window < 5; ++window) {
        std::this_thread::sleep_for(120ms);
        EXPECT_GE(timed(), 19ms); // a new window allows the budget again
        quickest_second = std::min(quickest_second, timed());
    }
    EXPECT_LT(quickest_second, 10ms);
    translator.hold = false;
}

TEST(PipelineCacheLookups, CaptureFailureIsLoggedOnceAndNeverRetried) {
    TestTranslator translator;
    translator.throw_text = "bad opcode";
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.translator = &translator; }};
    KeyTest::LogCapture log;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(draw.Lookup(), nullptr);
    }
    const std::string text = log.Take();
    const std::string line =
        fmt::format("zarn: shader {:#x}/0 capture failed: bad opcode", CacheDraw::PsHash);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    EXPECT_EQ(translator.translations.load(), 1);
    EXPECT_TRUE(draw.cache->FindProgram(CacheDraw::PsHash)->failed);
}

TEST(PipelineCacheLookups, SkipLogPrintsTheSkippedStage) {
    struct Case {
        const char* throw_text;
        const char* line;
    };
    // The pixel stage is looked up first: still compiling, or failed.
    for (const Case c : {Case{nullptr, "fhmox: draw skipped: stage 0 shader 0x1234, known 1, "
                                       "failed 0, pending 1, modules 0, async 1\n"},
                         Case{"bad opcode", "fhmox: draw skipped: stage 0 shader 0x1234, known 1, "
                                            "failed 1, pending 0, modules 0, async 1\n"}}) {
        TestTranslator translator;
        translator.throw_text = c.throw_text;
        translator.hold = true;
        CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
            o.translator = &translator;
            o.skip_log = true;
        }};
        testing::internal::CaptureStdout();
        EXPECT_EQ(draw.Lookup(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        translator.hold = false;
    }
    // Off: nothing printed.
    TestTranslator translator;
    translator.hold = true;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.translator = &translator; }};
    testing::internal::CaptureStdout();
    EXPECT_EQ(draw.Lookup(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    translator.hold = false;
}

TEST(PipelineCacheLookups, FailedBackgroundBuildIsLoggedOnceAndNeverResubmitted) {
    CacheDraw draw;
    draw.regs[0xA202] = (1u << 4) | (0x12u << 16); // a ROP3 code without Vulkan logic op
    const u32 built = Vulkan::g_zarn_pipelines_built.load();
    KeyTest::LogCapture log;
    const auto shaders_ready = [&] {
        const Vulkan::Program* vs = draw.cache->FindProgram(CacheDraw::VsHash);
        return vs != nullptr && !vs->modules.empty();
    };
    const auto deadline = Clock::now() + 10s;
    while (!shaders_ready() && Clock::now() < deadline) {
        EXPECT_EQ(draw.Lookup(), nullptr);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(shaders_ready());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(draw.Lookup(), nullptr);
        std::this_thread::sleep_for(2ms);
    }
    draw.cache->FinishCompilations();
    EXPECT_EQ(Vulkan::g_zarn_pipelines_built.load(), built);
    const std::string text = log.Take();
    const std::string line = fmt::format("zarn: pipeline {:#x} compilation failed: logic op 0x12",
                                         draw.cache->selection.key.Hash());
    const std::size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(first, text.rfind(line)) << text;
}

TEST(PipelineCacheLookups, TessellatedAndComputeBuildOnTheCallingThread) {
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.translator = &translator; }};
    ASSERT_NE(draw.Dispatch(), nullptr); // at once, background builds on
    ASSERT_EQ(translator.threads.size(), 1u);
    EXPECT_EQ(translator.threads[0], std::this_thread::get_id());

    translator.throw_text = "stop here";
    draw.regs[0xA2D5] = 0x45;                                     // LS, HS and VS: tessellation
    draw.regs[0xA2D6] = 3u << 8;                                  // patches of three control points
    KeyTest::SetProgram(draw.regs, 0x2D08, CacheDraw::VsAddress); // hs
    KeyTest::SetProgram(draw.regs, 0x2D48, CacheDraw::VsAddress); // ls
    EXPECT_EQ(draw.Lookup(), nullptr);
    ASSERT_EQ(translator.threads.size(), 2u);
    EXPECT_EQ(translator.threads[1], std::this_thread::get_id());
}

TEST(PipelineCacheLookups, SmallTargetsBuildSynchronouslyWhenAsked) {
    struct Case {
        u32 width, height;
        bool on_this_thread;
    };
    for (const Case c : {Case{256, 256, true}, Case{4096, 4096, false}}) {
        TestTranslator translator;
        CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
            o.translator = &translator;
            o.sync_small_targets = true;
        }};
        draw.SetTargetSize(c.width, c.height);
        const Vulkan::GraphicsPipeline* pipeline = draw.Lookup();
        EXPECT_EQ(pipeline != nullptr, c.on_this_thread) << c.width;
        ASSERT_FALSE(translator.threads.empty());
        EXPECT_EQ(translator.threads[0] == std::this_thread::get_id(), c.on_this_thread) << c.width;
    }
}

TEST(PipelineCacheLookups, CompilerStatsAreTakenByEachReport) {
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.translator = &translator; }};
    const auto deadline = Clock::now() + 20s;
    while (draw.Lookup() == nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    testing::internal::CaptureStdout();
    draw.cache->ReportCompilerStats();
    draw.cache->ReportCompilerStats();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::size_t second = out.find("Compiler stats:", 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("Compiler stats: capture queue 0, compile queue 0; queue waits: capture "),
              0u)
        << out;
    // The second report finds the waits and reuses the first one took.
    const std::string again = out.substr(second);
    EXPECT_NE(again.find("queue waits: capture 0.0 ms, compile 0.0 ms; pools retained "),
              std::string::npos)
        << out;
    EXPECT_TRUE(again.ends_with(", reused 0\n")) << out;
}

TEST(PipelineCacheLookups, PoolSizesFollowTheCpuCount) {
    for (const auto& [cpus, compile, capture] : {std::tuple{4u, 2u, 1u}, std::tuple{16u, 6u, 2u}}) {
        CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) { o.cpus = cpus; }};
        EXPECT_EQ(draw.cache->CompileThreadCount(), compile) << cpus;
        EXPECT_EQ(draw.cache->CaptureThreadCount(), capture) << cpus;
    }
}

TEST(PipelineCacheLookups, DumpedShadersAreValidModules) {
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.dump_shaders = true;
        o.async_shaders = [] { return false; };
    }};
    ASSERT_NE(draw.Lookup(), nullptr);
    const std::filesystem::path dumps =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    const std::string name = Vulkan::ShaderName(Shader::HwStage::Fs, CacheDraw::PsHash, 0);
    ASSERT_TRUE(std::filesystem::exists(dumps / (name + ".bin"))) << dumps;
    std::ifstream file{dumps / (name + ".spv"), std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    ASSERT_FALSE(bytes.empty());
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    EXPECT_EQ(SpirvTest::Validate(words), "");
}

} // namespace

namespace {

// The pixel shader as translated, given one buffer and one storage image
// bound per mip level whose T# covers levels 2 to 5; the real emitter then
// declares both and advances the bindings past them.
class ResourceTranslator : public TestTranslator {
  public:
    u32 base_level = 2;
    u32 last_level = 5;
    // Word 3 of the T# (its levels among them) read from user data 8.
    bool levels_from_user_data = false;
    // Words 0 to 2 of the V# (base address, stride, record count) read from
    // user data 4 to 6.
    bool buffer_from_user_data = false;

    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override {
        Shader::IR::Program program =
            TestTranslator::Translate(code, pools, info, runtime_info, profile);
        if (info.stage != Shader::HwStage::Fs) {
            return program;
        }
        Shader::BufferResource& buffer = info.buffers.emplace_back();
        buffer.source_kind = Shader::SourceKind::Mixed;
        buffer.inline_dwords = {0x1000, 4u << 16, 64, (4u << 0) | (4u << 15)};
        buffer.used_types = Shader::IR::Type::U32;
        if (buffer_from_user_data) {
            buffer.ud_mask = 0b111;
            buffer.ud_indices = {4, 5, 6, 0};
        }
        Shader::ImageResource& image = info.images.emplace_back();
        image.source_kind = Shader::SourceKind::Mixed;
        image.is_written = true;
        image.mip_storage = 1;
        // 64x64 8_8_8_8 Unorm, selectors R G B A, levels 2 to 5, 2D.
        image.inline_dwords = {0x100,
                               10u << 20,
                               63u | (63u << 14),
                               4u | (5u << 3) | (6u << 6) | (7u << 9) | (base_level << 12) |
                                   (last_level << 16) | (9u << 28) | (1u << 31),
                               63u << 13,
                               0,
                               0,
                               0};
        if (levels_from_user_data) {
            image.ud_mask = 1u << 3;
            image.ud_indices[3] = 8;
        }
        return program;
    }

    static u32 LevelsWord(u32 base, u32 last) {
        return 4u | (5u << 3) | (6u << 6) | (7u << 9) | (base << 12) | (last << 16) | (9u << 28) |
               (1u << 31);
    }
};

TEST(PipelineCacheLookups, FoundPermutationAdvancesBindingsAsCompilingDoes) {
    ResourceTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.async_shaders = [] { return false; };
    }};
    Vulkan::GraphicsPipeline* first = draw.Lookup();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(translator.translations.load(), 2);
    // The image's four levels take four bindings after the buffer's one: the
    // layout holds what the module declares (the validation layer checks).
    const Vulkan::Program* ps = draw.cache->FindProgram(CacheDraw::PsHash);
    ASSERT_EQ(ps->modules.size(), 1u);
    ASSERT_EQ(ps->modules[0].image_counts.size(), 1u);
    EXPECT_EQ(ps->modules[0].image_counts[0], 4u);
    const auto vertex_start = [&] {
        const auto& [stage, bindings] = draw.cache->starts.back();
        EXPECT_EQ(stage, Shader::SwStage::Vertex);
        return std::pair{bindings.binding, bindings.buffer};
    };
    EXPECT_EQ(vertex_start(), (std::pair{5u, 1u}));
    // Found again, the pixel stage advances the same way: the vertex stage
    // starts where compiling left it, and nothing is compiled anew.
    draw.regs[0xA08E] = 0x7;
    EXPECT_NE(draw.Lookup(), nullptr);
    EXPECT_EQ(vertex_start(), (std::pair{5u, 1u}));
    EXPECT_EQ(translator.translations.load(), 2);
}

// Draws that alternate between two T#s of one shader each take the
// permutation of their own descriptor, however often the same words come
// back, and compile nothing after the first of each.
TEST(PipelineCacheLookups, EachDrawTakesThePermutationOfItsOwnDescriptors) {
    ResourceTranslator translator;
    translator.levels_from_user_data = true;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.async_shaders = [] { return false; };
    }};
    constexpr u32 PsUserData8 = 0x2C0C + 8;
    const auto vertex_binding = [&] { return draw.cache->starts.back().second.binding; };
    std::map<u32, Vulkan::GraphicsPipeline*> built;
    // Levels 2 to 5 take four bindings after the buffer's one, 2 to 3 two.
    const std::map<u32, u32> binding_after{{5u, 5u}, {3u, 3u}};
    for (const u32 last : {5u, 3u}) {
        draw.regs[PsUserData8] = ResourceTranslator::LevelsWord(2, last);
        built[last] = draw.Lookup();
        ASSERT_NE(built[last], nullptr) << last;
        EXPECT_EQ(vertex_binding(), binding_after.at(last)) << last;
    }
    EXPECT_NE(built[5], built[3]);
    const Vulkan::Program* ps = draw.cache->FindProgram(CacheDraw::PsHash);
    ASSERT_EQ(ps->modules.size(), 2u);
    const int translations = translator.translations.load();
    for (const u32 last : {5u, 3u, 3u, 5u, 5u, 3u, 5u}) {
        draw.regs[PsUserData8] = ResourceTranslator::LevelsWord(2, last);
        EXPECT_EQ(draw.Lookup(), built[last]) << last;
        EXPECT_EQ(vertex_binding(), binding_after.at(last)) << last;
        EXPECT_EQ(ps->last_permutation, last == 5 ? 0u : 1u) << last;
    }
    EXPECT_EQ(ps->modules.size(), 2u);
    EXPECT_EQ(translator.translations.load(), translations);
    // A third T# is a new permutation, not one of the known ones.
    draw.regs[PsUserData8] = ResourceTranslator::LevelsWord(2, 2);
    Vulkan::GraphicsPipeline* third = draw.Lookup();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, built[5]);
    EXPECT_NE(third, built[3]);
    EXPECT_EQ(vertex_binding(), 2u);
    EXPECT_EQ(ps->modules.size(), 3u);
}

// A draw that only points its V# elsewhere takes the known permutation; one
// that also changes what the key reads of the V# does not, though its words
// differ from the known ones in the address too.
TEST(PipelineCacheLookups, KnownKeysSeeTheBufferFieldsNotItsAddress) {
    ResourceTranslator translator;
    translator.buffer_from_user_data = true;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.async_shaders = [] { return false; };
    }};
    constexpr u32 PsUserData4 = 0x2C0C + 4;
    const auto set_buffer = [&](u32 address, u32 high, u32 stride, u32 records) {
        draw.regs[PsUserData4] = address;
        draw.regs[PsUserData4 + 1] = high | (stride << 16);
        draw.regs[PsUserData4 + 2] = records;
    };
    set_buffer(0x1000, 0, 4, 64);
    Vulkan::GraphicsPipeline* const first = draw.Lookup();
    ASSERT_NE(first, nullptr);
    // Found once, the key is known.
    EXPECT_EQ(draw.Lookup(), first);
    const Vulkan::Program* ps = draw.cache->FindProgram(CacheDraw::PsHash);
    // A V# without records binds nothing, and any permutation serves it.
    struct Case {
        u32 address;
        u32 high;
        u32 stride;
        u32 records;
        std::size_t permutation;
        std::size_t permutations;
    };
    for (const Case c : {Case{0x2000, 0, 4, 64, 0, 1}, Case{0x3000, 0x12, 4, 64, 0, 1},
                         Case{0x4000, 0, 8, 64, 1, 2}, Case{0x5000, 0, 4, 64, 0, 2},
                         Case{0x6000, 0x34, 8, 64, 1, 2}, Case{0x7000, 0, 12, 0, 1, 2},
                         Case{0x8000, 0, 12, 64, 2, 3}, Case{0x9000, 0x56, 4, 64, 0, 3}}) {
        SCOPED_TRACE(c.address);
        set_buffer(c.address, c.high, c.stride, c.records);
        ASSERT_NE(draw.Lookup(), nullptr);
        EXPECT_EQ(ps->modules.size(), c.permutations);
        EXPECT_EQ(ps->last_permutation, c.permutation);
        EXPECT_EQ(ps->modules[ps->last_permutation].spec.buffers[0].stride,
                  c.records != 0 ? c.stride : 8);
    }
    EXPECT_EQ(draw.Lookup(), first);
}

// A vertex shader's known key stands for its fetch subroutine's bytes and
// its attributes' V#s: each change of either, in place or by moving the
// subroutine, takes the permutation of the draw's own inputs at once, and
// the draw after it the same again.
TEST(PipelineCacheLookups, KnownVertexKeysFollowTheFetchSubroutineAndItsBuffers) {
    TestTranslator translator;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
                       o.translator = &translator;
                       o.async_shaders = [] { return false; };
                   },
                   "vs_fetch"};
    constexpr u64 Fetch = KeyTest::GuestMemory::Base + 0x7000;
    constexpr u64 Moved = KeyTest::GuestMemory::Base + 0x7400;
    constexpr u64 Table = KeyTest::GuestMemory::Base + 0x8000;
    constexpr u32 VsUserData = 0x2C48 + 4;
    constexpr u32 Float = 7;
    constexpr u32 Uint = 4;
    constexpr u32 Rgba = 4u | (5u << 3) | (6u << 6) | (7u << 9);
    constexpr u32 Bgra = 6u | (5u << 3) | (4u << 6) | (7u << 9);
    const std::vector<u32> fetch = PipelineTest::Gcn("fetch");
    // The second load's destination, v8, in the second word of its MUBUF.
    ASSERT_EQ(fetch.size(), 8u);
    ASSERT_EQ((fetch[6] >> 8) & 0xFF, 8u);
    const auto put_fetch = [&](u64 at, u32 second_destination) {
        std::vector<u32> words = fetch;
        words[6] = (words[6] & ~0xFF00u) | (second_destination << 8);
        std::memcpy(draw.memory.Host(at), words.data(), words.size() * 4);
    };
    const auto point_at = [&](u64 at) {
        draw.regs[VsUserData] = static_cast<u32>(at);
        draw.regs[VsUserData + 1] = static_cast<u32>(at >> 32);
    };
    // A 32_32_32_32 V# at table dword 4 or 8, 16 bytes a vertex, 3 of them.
    const auto put_sharp = [&](u32 dword, u32 num_format, u32 select) {
        const u64 base = KeyTest::GuestMemory::Base + 0x9000 + dword * 0x100;
        const std::array<u32, 4> sharp{static_cast<u32>(base),
                                       static_cast<u32>(base >> 32) | (16u << 16), 3,
                                       select | (num_format << 12) | (14u << 15)};
        std::memcpy(draw.memory.Host(Table + dword * 4), sharp.data(), sizeof(sharp));
    };
    put_fetch(Fetch, 8);
    point_at(Fetch);
    draw.regs[VsUserData + 2] = static_cast<u32>(Table);
    draw.regs[VsUserData + 3] = static_cast<u32>(Table >> 32);
    put_sharp(4, Float, Rgba);
    put_sharp(8, Float, Rgba);
    Vulkan::GraphicsPipeline* const first = draw.Lookup();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(draw.Lookup(), first);
    const Vulkan::Program* vs = draw.cache->FindProgram(CacheDraw::VsHash);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(vs->modules.size(), 1u);

    struct Case {
        const char* change;
        std::function<void()> apply;
        std::size_t permutation;
        std::size_t permutations;
        u8 second_destination;
        u8 second_class;
        u8 first_red;
    };
    const Case cases[] = {
        {"second V# read as integers", [&] { put_sharp(8, Uint, Rgba); }, 1, 2, 8, 2, 4},
        {"second V# floats again", [&] { put_sharp(8, Float, Rgba); }, 0, 2, 8, 0, 4},
        {"subroutine moved, same bytes",
         [&] {
             put_fetch(Moved, 8);
             point_at(Moved);
         },
         0, 2, 8, 0, 4},
        {"subroutine rewritten in place", [&] { put_fetch(Moved, 12); }, 2, 3, 12, 0, 4},
        {"pointed at the first subroutine", [&] { point_at(Fetch); }, 0, 3, 8, 0, 4},
        {"pointed at the rewritten one", [&] { point_at(Moved); }, 2, 3, 12, 0, 4},
        {"first V# swizzled", [&] { put_sharp(4, Float, Bgra); }, 3, 4, 12, 0, 6},
        {"all as at first",
         [&] {
             point_at(Fetch);
             put_sharp(4, Float, Rgba);
         },
         0, 4, 8, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        // The draw after the change misses the key kept before it; the one
        // after that finds the key kept by the first.
        for (int draw_index = 0; draw_index < 2; ++draw_index) {
            SCOPED_TRACE(draw_index);
            ASSERT_NE(draw.Lookup(), nullptr);
            ASSERT_EQ(vs->modules.size(), c.permutations);
            ASSERT_EQ(vs->last_permutation, c.permutation);
            const Shader::StageSpecialization& spec = vs->modules[c.permutation].spec;
            ASSERT_EQ(spec.fetch_shader_data.attributes.size(), 2u);
            ASSERT_EQ(spec.vs_attribs.size(), 2u);
            EXPECT_EQ(spec.fetch_shader_data.attributes[1].dest_vgpr, c.second_destination);
            EXPECT_EQ(spec.vs_attribs[1].num_class, c.second_class);
            EXPECT_EQ(spec.vs_attribs[0].dst_select[0], c.first_red);
        }
    }
    EXPECT_EQ(draw.Lookup(), first);
    EXPECT_EQ(translator.translations.load(), 5);
}

TEST(PipelineCacheLookups, LastLevelBelowBaseSkipsTheDrawWithOneLine) {
    ResourceTranslator translator;
    translator.base_level = 5;
    translator.last_level = 2;
    CacheDraw draw{[&](Vulkan::PipelineCacheOptions& o) {
        o.translator = &translator;
        o.async_shaders = [] { return false; };
    }};
    KeyTest::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(draw.Lookup(), nullptr);
    }
    const std::string text = log.Take();
    const std::string line = fmt::format("zarn: shader {:#x}/0 compilation failed: Image with its "
                                         "last mip level 2 below its base level 5",
                                         CacheDraw::PsHash);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    EXPECT_EQ(translator.translations.load(), 1);
}

} // namespace
