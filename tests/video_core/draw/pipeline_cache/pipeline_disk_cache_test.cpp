// The disk cache through the real pipeline cache on the device: what a run
// writes, what the next run reads back, and what it refuses.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/path_util.h"
#include "pipeline_test_support.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/serialization.h"
#include "video_core/draw/pipelines/warmup.h"
#include "vk_test_device.h"

namespace {

namespace fs = std::filesystem;
using PipelineTest::CacheDraw;

// One instance serves the whole process, so its state outlives a test; the fixture closes it
// before touching the directory.
Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

// A file that cannot be opened reads as an empty vector, so a missing file shows up in the
// comparison or the indexing that follows, not here.
std::vector<u8> ReadFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// Replaces the whole content, so a shorter version leaves no old tail behind. The directory must
// exist already, as a stream does not create it.
void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The recompiler, counting the guest shaders it translates.
class CountingTranslator : public Vulkan::ShaderTranslator {
  public:
    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override {
        // Counted before the call, so a translation that throws is counted as well.
        ++translated;
        return recompiler.Translate(code, pools, info, runtime_info, profile);
    }
    u32 translated = 0;

  private:
    PipelineTest::Recompiler recompiler;
};

// Runs the body with standard output captured. An ASSERT inside the body leaves only the body, so
// the capture is still ended and the test goes on. Captures of the same stream cannot be nested,
// but one of standard error may be open around it.
template <typename F> std::string Stdout(F&& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Pumps as the GPU command thread does before its lookups.
void PumpUntilFinished(Vulkan::PipelineCache& cache) {
    // Gives up after 4000 rounds of 2 ms, at least 8 seconds. Having no counts at all, as when no
    // warm-up is running, also ends the wait. FAIL returns from this helper only, so callers check
    // the counts themselves.
    for (int i = 0; i < 4000; ++i) {
        cache.PumpWarmUp();
        const auto counts = cache.BackgroundCounts();
        if (!counts || counts->finished) return;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    FAIL() << "the background warm-up did not finish";
}

// A restored pipeline reads the programs' own Infos, not the copies it was
// built from.
void ExpectCacheInfos(CacheDraw& draw) {
    // Compares addresses, not contents: an equal copy of an Info would fail. Slot 0 holds the
    // pixel stage, 3 the vertex stage and 5 the compute stage. Lookup and Dispatch run here, so
    // callers read the compile counter before the call to show that nothing was built.
    Vulkan::GraphicsPipeline* const graphics = draw.Lookup();
    Vulkan::ComputePipeline* const compute = draw.Dispatch();
    ASSERT_NE(graphics, nullptr);
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(graphics->GetStages()[0], &draw.cache->FindProgram(CacheDraw::PsHash)->info);
    EXPECT_EQ(graphics->GetStages()[3], &draw.cache->FindProgram(CacheDraw::VsHash)->info);
    EXPECT_EQ(compute->GetStages()[5], &draw.cache->FindProgram(CacheDraw::CsHash)->info);
}

// Each test its own game directory, empty at the start; the store closed
// between runs, so that every queued blob is on disk.
class DiskCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // Closing comes first, so that nothing an earlier test left open or queued lands in the
        // directory after it has been emptied.
        Store().Close();
        // The test name makes the serial, and the serial names the directory:
        // SwitchedOffCreatesNoFile works in ZNTSwitchedOffCreatesNoFile. The files stay after the
        // test and are removed the next time it starts.
        serial =
            std::string{"ZNT"} + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Common::ElfInfo::Instance().Fill(serial, "disk cache test", 0, 0);
        game_dir = Common::FS::GetUserPath(Common::FS::PathType::Cache) / serial;
        fs::remove_all(game_dir);
    }
    void TearDown() override { Store().Close(); }

    // A cache building synchronously, its writers on, noting the SPIR-V it
    // registers.
    std::unique_ptr<CacheDraw>
    Run(const std::function<void(Vulkan::PipelineCacheOptions&)>& more = {}) {
        return std::make_unique<CacheDraw>([this, more](Vulkan::PipelineCacheOptions& o) {
            o.async_shaders = [] { return false; };
            o.translator = &translator;
            // Runs before the writers are installed, so a test's changes see the options without
            // them, while the wrapper below is put on last.
            if (more) more(o);
            Vulkan::SetDiskCacheWriters(o.peers);
            // The disk writer is taken out and called from the wrapper, so each binary is both
            // noted and stored. This must follow SetDiskCacheWriters, which supplies the function
            // being wrapped.
            auto store = std::move(o.peers.register_shader_binary);
            o.peers.register_shader_binary = [this, store](std::span<const u32> words, u64 hash,
                                                           u64 permutation) {
                // The words are copied because a span owns nothing. The map is keyed by hash
                // alone, which suffices while each shader has just one permutation, and it lives
                // in the fixture, so it holds across runs.
                registered[hash] = {words.begin(), words.end()};
                store(words, hash, permutation);
            };
        });
    }
    // The first run: profile checked, one draw and one dispatch compiled.
    Vulkan::GraphicsPipelineKey FirstRun() {
        const auto draw = Run();
        // False because the directory is empty: there is no profile yet to match, and this call
        // has one written. The next run's check then returns true.
        EXPECT_FALSE(draw->cache->CheckCacheProfile());
        EXPECT_NE(draw->Lookup(), nullptr);
        // Copied out, since the cache it belongs to is gone when the function returns. Tests use
        // it to work out the name of the graphics record.
        const Vulkan::GraphicsPipelineKey key = draw->cache->selection.key;
        EXPECT_NE(draw->Dispatch(), nullptr);
        // Puts the queued blobs on disk; callers read and alter the files straight after this.
        Store().Close();
        return key;
    }
    // Every key blob through the cache; the number that loaded.
    static u32 LoadAll(Vulkan::PipelineCache& cache, u32& total) {
        u32 loaded = 0;
        total = 0;
        Store().ForEachBlob(Storage::BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
            ++total;
            loaded += cache.LoadPipelineRecord(std::move(blob)) ? 1 : 0;
        });
        return loaded;
    }
    // Does not descend into subdirectories: one is listed by name with size 0, so its files are
    // not seen here.
    std::map<std::string, std::size_t> Files() const {
        std::map<std::string, std::size_t> files;
        for (const auto& entry : fs::directory_iterator{game_dir}) {
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    }

    // A first run whose two draws share both shaders: three records.
    void FirstRunOfTwoDraws() {
        const auto draw = Run();
        EXPECT_FALSE(draw->cache->CheckCacheProfile());
        EXPECT_NE(draw->Lookup(), nullptr);
        draw->regs[0xC242] = 5; // triangle strip: another key, the same shaders
        EXPECT_NE(draw->Lookup(), nullptr);
        EXPECT_NE(draw->Dispatch(), nullptr);
        Store().Close();
    }

    std::string serial;
    fs::path game_dir;
    std::map<u64, std::vector<u32>> registered;
    CountingTranslator translator;
};

// File name of a shader's metadata, for permutation 0, the one these tests produce.
std::string Meta(u64 hash) {
    return Vulkan::ShaderMetaName(Vulkan::PermutationHash(hash, 0)) + ".meta";
}

TEST_F(DiskCache, ARunWritesItsRecordsAndTheNextReadsThemBack) {
    const Vulkan::GraphicsPipelineKey key = FirstRun();
    const u64 cs_key = Vulkan::PermutationHash(CacheDraw::CsHash, 0);
    const std::map<std::string, std::size_t> files = Files();
    std::set<std::string> names;
    for (const auto& [name, size] : files)
        names.insert(name);
    // Nine files: the profile, a metadata file and a SPIR-V file for each of three shaders, and
    // one record each for the draw and the dispatch. Sets are compared, so an extra file fails as
    // surely as a missing one.
    const std::set<std::string> expected{
        "profile.bin",
        Meta(CacheDraw::PsHash),
        Meta(CacheDraw::VsHash),
        Meta(CacheDraw::CsHash),
        "0x0000000000001234_0.spv",
        "0x0000000000005678_0.spv",
        "0x0000000000009abc_0.spv",
        Vulkan::GraphicsRecordName(key.Hash()) + ".key",
        Vulkan::ComputeRecordName({cs_key}) + ".key",
    };
    EXPECT_EQ(names, expected);
    // Exact sizes pin the formats on disk. A change in the layout of the profile or of a record
    // shows here, where files of earlier runs would no longer fit.
    EXPECT_EQ(files.at("profile.bin"), 64u);
    EXPECT_EQ(files.at(Vulkan::GraphicsRecordName(key.Hash()) + ".key"), 1600u);
    EXPECT_EQ(files.at(Vulkan::ComputeRecordName({cs_key}) + ".key"), 16u);
    EXPECT_EQ(key.stage_hashes[0], Vulkan::PermutationHash(CacheDraw::PsHash, 0));

    const auto draw = Run();
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    u32 total = 0;
    EXPECT_EQ(LoadAll(*draw->cache, total), 2u);
    EXPECT_EQ(total, 2u);
    for (const u64 hash : {CacheDraw::PsHash, CacheDraw::VsHash, CacheDraw::CsHash}) {
        std::vector<u32> words;
        // What is read back must equal, word for word, what the first run registered; the map in
        // the fixture still holds that.
        Store().Load(Storage::BlobType::ShaderBinary, Serialization::ShaderBinaryName(hash, 0),
                     words);
        EXPECT_EQ(words, registered.at(hash)) << std::hex << hash;
        const Vulkan::Program* program = draw->cache->FindProgram(hash);
        ASSERT_NE(program, nullptr);
        // Exactly one module: loading the record must not add the same permutation twice.
        EXPECT_EQ(program->modules.size(), 1u);
    }
    // The loaded pipelines serve the game's draw and dispatch: nothing is
    // translated or built again.
    const u32 compiles = Vulkan::g_zarn_compiles.load();
    EXPECT_NE(draw->Lookup(), nullptr);
    EXPECT_TRUE(draw->cache->selection.key == key);
    EXPECT_NE(draw->Dispatch(), nullptr);
    EXPECT_EQ(Vulkan::g_zarn_compiles.load(), compiles);
}

TEST_F(DiskCache, StaleRecordsAreCountedNotFatal) {
    const Vulkan::GraphicsPipelineKey key = FirstRun();
    const fs::path graphics = game_dir / (Vulkan::GraphicsRecordName(key.Hash()) + ".key");
    const std::vector<u8> record = ReadFile(graphics);
    // The same record under another name, a record of an older version, a
    // file whose extension only ends like the records', and a record whose
    // pixel shader's SPIR-V lost its magic.
    WriteFile(game_dir / "g_0x0000000000000001.key", record);
    std::vector<u8> old = record;
    old[0] = 6;
    WriteFile(game_dir / "g_0x0000000000000002.key", old);
    WriteFile(game_dir / "g_0x0000000000000003.monkey", record);

    auto draw = Run();
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    // The original, its copy, the old version and the compute record; the .monkey file is not
    // among them.
    EXPECT_EQ(Store().CountBlobs(Storage::BlobType::PipelineKey), 4u);
    u32 total = 0;
    EXPECT_EQ(LoadAll(*draw->cache, total), 2u); // one of the two copies, and compute
    EXPECT_EQ(total, 4u);
    // The store is closed and the cache destroyed before the files are changed, so neither can
    // write over the damage.
    Store().Close();
    draw.reset();

    std::vector<u8> spirv = ReadFile(game_dir / "0x0000000000001234_0.spv");
    spirv[0] ^= 0xFF;
    WriteFile(game_dir / "0x0000000000001234_0.spv", spirv);
    // With both extra records gone, the graphics and the compute record remain. The damaged pixel
    // shader makes the first stale, so one of two loads.
    fs::remove(game_dir / "g_0x0000000000000001.key");
    fs::remove(game_dir / "g_0x0000000000000002.key");
    draw = Run();
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    EXPECT_EQ(LoadAll(*draw->cache, total), 1u);
    EXPECT_EQ(total, 2u);
    // The stale pipeline is built again when the game draws it.
    const u32 compiles = Vulkan::g_zarn_compiles.load();
    EXPECT_NE(draw->Lookup(), nullptr);
    EXPECT_GT(Vulkan::g_zarn_compiles.load(), compiles);
}

TEST_F(DiskCache, AnotherDeviceProfileClearsTheRecords) {
    FirstRun();
    std::vector<u8> profile = ReadFile(game_dir / "profile.bin");
    // A single flipped bit at the same size, so the content has to be compared, not just the
    // length.
    profile[12] ^= 1;
    WriteFile(game_dir / "profile.bin", profile);
    // A driver binary file stands beside the records, to show that the clearing does not descend
    // into this directory.
    fs::create_directories(game_dir / "pipeline-binaries");
    WriteFile(game_dir / "pipeline-binaries" / "01ab.bin", {1, 2, 3});

    const auto draw = Run();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos)
        << log;
    // The nine files a first run writes, profile.bin included; the directory of driver binaries is
    // not counted.
    EXPECT_NE(log.find("Pipeline cache cleared (9 files): it is rebuilt for this build"),
              std::string::npos)
        << log;
    Store().Close();
    // Just the fresh profile and the directory, listed with size 0, are left. The store is closed
    // first, so the new profile has reached the disk.
    EXPECT_EQ(Files(),
              (std::map<std::string, std::size_t>{{"pipeline-binaries", 0}, {"profile.bin", 64}}));
    EXPECT_EQ(ReadFile(game_dir / "profile.bin"),
              Vulkan::EncodeProfileBlob(draw->cache->GetProfile()));
    EXPECT_TRUE(fs::exists(game_dir / "pipeline-binaries" / "01ab.bin"));

    // A profile of the wrong size is a mismatch too.
    WriteFile(game_dir / "profile.bin", std::vector<u8>(63, 0));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Pipeline cache profile has unexpected size (63 != 64)"),
              std::string::npos);
}

TEST_F(DiskCache, SynchronousWarmUpRestoresEveryPipelineWithoutTranslating) {
    FirstRun();
    // Both ways read the same files from one first run; each pass has a new cache, so nothing is
    // already in memory.
    for (const bool parallel : {false, true}) {
        const auto draw =
            Run([&](Vulkan::PipelineCacheOptions& o) { o.parallel_warmup = parallel; });
        // The first run, and on the second pass the earlier one, went through the same translator,
        // so its count starts again here.
        translator.translated = 0;
        std::vector<std::pair<u32, u32>> progress;
        const std::string out = Stdout([&] {
            draw->cache->WarmUp([&](u32 done, u32 total) { progress.emplace_back(done, total); });
        });
        // Sequential loading reports 0 threads. Otherwise the number depends on the machine, so it
        // comes from the same function and is not written out.
        const u32 threads =
            !parallel ? 0 : Vulkan::SyncWarmupThreads(std::thread::hardware_concurrency());
        EXPECT_TRUE(Has(out, "Pipeline warm-up: 2 of 2 pipelines in ")) << out;
        EXPECT_TRUE(Has(out, fmt::format(" s ({} threads)\n", threads))) << out;
        EXPECT_TRUE(Has(out, "Pipeline binary cache: 0 hits, 0 compiled, 0 rejected, 0 saved, "
                             "0 cache errors"))
            << out;
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().second, 2u);
        const u32 compiles = Vulkan::g_zarn_compiles.load();
        ExpectCacheInfos(*draw);
        // Drawing and dispatching after the warm-up compiled nothing, so both calls were served by
        // restored pipelines.
        EXPECT_EQ(Vulkan::g_zarn_compiles.load(), compiles) << parallel;
        EXPECT_EQ(translator.translated, 0u) << parallel;
        Store().Close();
    }
}

TEST_F(DiskCache, SynchronousWarmUpCountsStaleRecords) {
    const Vulkan::GraphicsPipelineKey key = FirstRun();
    std::vector<u8> old = ReadFile(game_dir / (Vulkan::GraphicsRecordName(key.Hash()) + ".key"));
    old[0] = 6;
    // A third record beside the two good ones, differing from the graphics record in its first
    // byte, the version. Hence 2 of 3, and one stale record in the log.
    WriteFile(game_dir / "g_0x0000000000000002.key", old);
    const auto draw = Run();
    ::testing::internal::CaptureStderr();
    const std::string out = Stdout([&] { draw->cache->WarmUp({}); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, "Pipeline warm-up: 2 of 3 pipelines in ")) << out;
    EXPECT_TRUE(Has(log, "1 stale pipelines were found. Consider re-generating the cache")) << log;
}

TEST_F(DiskCache, BackgroundWarmUpRestoresEveryPipelineWithoutTranslating) {
    FirstRun();
    // Outlives the cache, whose stop reports progress once more.
    std::vector<std::pair<u32, u32>> shown;
    const auto draw = Run();
    translator.translated = 0;
    draw->cache->SetBackgroundProgress(
        [&](u32 done, u32 total) { shown.emplace_back(done, total); });
    const std::string out = Stdout([&] {
        // No CheckCacheProfile call comes before this. The warm-up then makes progress through the
        // pumping on this thread, and both must be inside the capture because the summary is
        // printed before the pumping ends.
        ASSERT_TRUE(draw->cache->StartBackgroundWarmUp());
        PumpUntilFinished(*draw->cache);
    });
    const u32 threads = Vulkan::BackgroundWarmupThreads(std::thread::hardware_concurrency());
    EXPECT_TRUE(Has(
        out, fmt::format("Pipeline warm-up: loading in the background ({} threads)\n", threads)))
        << out;
    EXPECT_TRUE(Has(out, fmt::format("Pipeline warm-up: 2 of 2 pipelines in ")) &&
                Has(out, fmt::format(" s in the background ({} threads)\n", threads)))
        << out;
    // Only the beginnings are checked, since the times after them differ between runs.
    for (const char* line : {"Warm-up profile: reader wall ", "Pipeline binary profile: keys ",
                             "Pipeline build time: ", "Pipeline binary cache: "}) {
        EXPECT_TRUE(Has(out, line)) << line << out;
    }
    const auto counts = draw->cache->BackgroundCounts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->total, 2u);
    EXPECT_EQ(counts->done, 2u);
    EXPECT_EQ(counts->loaded, 2u);
    // Pixel, vertex and compute shader: three modules for two pipelines.
    EXPECT_EQ(counts->modules, 3u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (std::pair<u32, u32>{0, 0})); // hidden at the end

    const u32 compiles = Vulkan::g_zarn_compiles.load();
    ExpectCacheInfos(*draw);
    EXPECT_EQ(Vulkan::g_zarn_compiles.load(), compiles);
    EXPECT_EQ(translator.translated, 0u);
    for (const u64 hash : {CacheDraw::PsHash, CacheDraw::VsHash, CacheDraw::CsHash}) {
        ASSERT_NE(draw->cache->FindProgram(hash), nullptr);
        EXPECT_EQ(draw->cache->FindProgram(hash)->modules.size(), 1u);
    }
}

TEST_F(DiskCache, AStageSharedByTwoRecordsLoadsOnce) {
    FirstRunOfTwoDraws();
    {
        const auto draw = Run();
        ASSERT_TRUE(draw->cache->StartBackgroundWarmUp());
        PumpUntilFinished(*draw->cache);
        const auto counts = draw->cache->BackgroundCounts();
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->loaded, 3u);
        EXPECT_EQ(counts->read, 3u);
        // Two graphics records with two stages each and a compute record with one name five
        // stages, but just three different shaders.
        EXPECT_EQ(counts->modules, 3u); // PS, VS and CS, each once
        Store().Close();
    }
    // The same files again, now through the synchronous warm-up, which must also leave one module
    // for the shared vertex shader.
    const auto draw = Run();
    const std::string out = Stdout([&] { draw->cache->WarmUp({}); });
    EXPECT_TRUE(Has(out, "Pipeline warm-up: 3 of 3 pipelines in ")) << out;
    ASSERT_NE(draw->cache->FindProgram(CacheDraw::VsHash), nullptr);
    EXPECT_EQ(draw->cache->FindProgram(CacheDraw::VsHash)->modules.size(), 1u);
}

// The synchronous warm-up reads a stage shared by records once: what it
// made of it holds for every record naming it, stale or not, and only for
// the logical stage it was read as, so that a vertex shader never reaches
// the driver as a pixel shader, whichever record comes first.
TEST_F(DiskCache, ASharedStageIsJudgedOnceForEveryRecordNamingIt) {
    const std::string ps = Serialization::ShaderBinaryName(CacheDraw::PsHash, 0) + ".spv";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* summary;
    } cases[] = {
        {"the shared pixel shader's SPIR-V damaged",
         [&](const fs::path& dir) {
             std::vector<u8> words = ReadFile(dir / ps);
             // The index counts bytes, so this changes the third word of the SPIR-V header. The
             // magic in bytes 0 to 3 stays whole, and a check of the magic alone would let the
             // file pass. Both graphics records name this shader, so just the compute record of
             // the three loads.
             words[8] ^= 0xFF;
             WriteFile(dir / ps, words);
         },
         "Pipeline warm-up: 1 of 3 pipelines in "},
        {"a record naming the vertex shader as its pixel shader",
         [&](const fs::path& dir) {
             for (const auto& entry : fs::directory_iterator{dir}) {
                 const std::string name = entry.path().filename().string();
                 // Graphics records start with g_. Directory order is not fixed, so either of the
                 // two may be taken; both name the same shaders, and the outcome is the same.
                 if (!name.starts_with("g_")) continue;
                 std::optional<Vulkan::PipelineRecord> record =
                     Vulkan::ParsePipelineRecord(ReadFile(entry.path()));
                 ASSERT_TRUE(record);
                 // Slot 0 is the pixel stage and slot 3 the vertex stage, so the new record asks
                 // for a vertex shader as its pixel shader. The three original records must still
                 // load, which gives 3 of 4.
                 record->key.stage_hashes[0] = record->key.stage_hashes[3];
                 WriteFile(dir / ("g_0x00000000000000ff.key"),
                           Vulkan::EncodeGraphicsRecord(record->key, record->support));
                 // Stops after the first match, so the loop does not go on over a directory to
                 // which a file was just added.
                 return;
             }
             FAIL() << "no graphics record";
         },
         "Pipeline warm-up: 3 of 4 pipelines in "},
    };
    for (const auto& change : cases) {
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(std::string{change.name} + (parallel ? ", parallel" : ""));
            Store().Close();
            fs::remove_all(game_dir);
            FirstRunOfTwoDraws();
            change.change(game_dir);
            const auto draw =
                Run([&](Vulkan::PipelineCacheOptions& o) { o.parallel_warmup = parallel; });
            ::testing::internal::CaptureStderr();
            const std::string out = Stdout([&] { draw->cache->WarmUp({}); });
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(Has(out, change.summary)) << out;
            // The damage has to be found before any pipeline is created: a refusal or failure in
            // the log would mean that the driver had been asked.
            EXPECT_FALSE(Has(log, "refused") || Has(log, "failed")) << log;
            Store().Close();
        }
    }
}

// The game's own pipelines keep their place; the warmed copies are not built.
TEST_F(DiskCache, BackgroundWarmUpLeavesWhatTheGameBuilt) {
    FirstRun();
    const auto draw = Run();
    // Built before the warm-up starts, so both keys are taken when their records are read.
    Vulkan::GraphicsPipeline* const graphics = draw->Lookup();
    Vulkan::ComputePipeline* const compute = draw->Dispatch();
    ASSERT_NE(graphics, nullptr);
    ASSERT_TRUE(draw->cache->StartBackgroundWarmUp());
    PumpUntilFinished(*draw->cache);
    const auto counts = draw->cache->BackgroundCounts();
    ASSERT_TRUE(counts);
    // Records count as done although nothing was loaded or submitted. Done therefore means dealt
    // with, and it has to reach the total for the warm-up to finish.
    EXPECT_EQ(counts->done, 2u);
    EXPECT_EQ(counts->loaded, 0u);
    EXPECT_EQ(counts->submitted, 0u);
    // The same pointers as before: the warm-up must not replace a pipeline the game may already
    // hold.
    EXPECT_EQ(draw->Lookup(), graphics);
    EXPECT_EQ(draw->Dispatch(), compute);
}

TEST_F(DiskCache, BackgroundWarmUpOfAFreshProfileLoadsNothing) {
    const auto draw = Run();
    // Starting succeeds even with nothing to load, but there are no counts to poll. profile.bin
    // appears although the test never calls CheckCacheProfile.
    EXPECT_TRUE(draw->cache->StartBackgroundWarmUp());
    EXPECT_FALSE(draw->cache->BackgroundCounts());
    Store().Close();
    EXPECT_EQ(Files(), (std::map<std::string, std::size_t>{{"profile.bin", 64}}));
}

// A driver with binaries that are nothing but a mark, creating the very
// pipelines of the device: a graphics pipeline goes through the files.
class MarkDriver final : public Vulkan::PipelineBinaryDriver {
  public:
    explicit MarkDriver(vk::Device device_) : device{device_} {}
    vk::Result GetPipelineKey(const vk::GraphicsPipelineCreateInfo&, u64,
                              Vulkan::PipelineBinaryCache::Bytes& key) override {
        // The same key for every pipeline, so the file is always 01ab.bin and the second run finds
        // what the first one wrote.
        key = {0x01, 0xAB};
        return vk::Result::eSuccess;
    }
    vk::Result CreatePipeline(const vk::GraphicsPipelineCreateInfo& info, vk::PipelineCache cache,
                              bool, u64, std::span<const Handle> binaries,
                              Handle& pipeline) override {
        // Counts creations that were handed stored binaries, which tells a restore from a compile.
        restored += binaries.empty() ? 0 : 1;
        return device.CreatePipeline(info, cache, true, 0, {}, pipeline);
    }
    vk::Result CreateBinariesFromData(std::span<const Vulkan::PipelineBinaryCache::Binary> binaries,
                                      std::vector<Handle>& handles) override {
        // All binaries share the handle 1. That works because DestroyBinary does nothing and no
        // other call looks at the handle.
        handles.assign(binaries.size(), 1);
        return vk::Result::eSuccess;
    }
    vk::Result CountPipelineBinaries(Handle, u32& count) override {
        count = 1;
        return vk::Result::eSuccess;
    }
    vk::Result CreateBinariesFromPipeline(Handle, u32 count,
                                          std::vector<Handle>& handles) override {
        handles.assign(count, 1);
        return vk::Result::eSuccess;
    }
    vk::Result QueryBinaryData(Handle, u64& size,
                               Vulkan::PipelineBinaryCache::Bytes& key) override {
        // Has to agree with the four bytes that FetchBinaryData returns.
        size = 4;
        key = {7};
        return vk::Result::eSuccess;
    }
    vk::Result FetchBinaryData(Handle, Vulkan::PipelineBinaryCache::Bytes& data) override {
        data = {1, 2, 3, 4};
        return vk::Result::eSuccess;
    }
    vk::Result ReleaseCapturedData(Handle) override { return vk::Result::eSuccess; }
    void DestroyBinary(Handle) override {}
    void DestroyPipeline(Handle pipeline) override { device.DestroyPipeline(pipeline); }

    u32 restored = 0;

  private:
    Vulkan::DevicePipelineBinaryDriver device;
};

TEST_F(DiskCache, GraphicsPipelinesGoThroughThePipelineBinaryFiles) {
    namespace Bin = Vulkan::PipelineBinaryCache;
    MarkDriver driver{VkTest::Device().GetDevice()};
    const auto with_binaries = [&driver](Vulkan::PipelineCacheOptions& o) {
        // The capabilities are filled from the device first; assigning them later would undo the
        // key and the driver set below. The driver is declared outside the caches and outlives
        // them.
        o.build_caps = Vulkan::PipelineBuildCaps::FromInstance(VkTest::Device());
        o.build_caps->pipeline_binary_key = {0x10, 0x20};
        o.build_caps->binary_driver = &driver;
    };
    // Earlier tests may have counted in this process, so the checks compare differences.
    const u64 misses = Bin::binary_misses.load();
    const u64 saved = Bin::binary_saved.load();
    // The cache is a temporary and dies with this statement, so the next run can find the pipeline
    // just through its file. The returned pointer is compared with null and not kept.
    EXPECT_NE(Run(with_binaries)->Lookup(), nullptr);
    EXPECT_EQ(Bin::binary_misses.load(), misses + 1);
    EXPECT_EQ(Bin::binary_saved.load(), saved + 1);
    const fs::path file = game_dir / "pipeline-binaries" / "01ab.bin";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(driver.restored, 0u);

    const u64 hits = Bin::binary_hits.load();
    EXPECT_NE(Run(with_binaries)->Lookup(), nullptr);
    // The file was read and its binary reached the driver, which the restored count confirms.
    EXPECT_EQ(Bin::binary_hits.load(), hits + 1);
    EXPECT_EQ(driver.restored, 1u);
}

// A shader binary damaged on disk (a crash mid-write, a disk error, a file
// copied over another) never reaches the driver: its record is stale in
// every warm-up, and the game's draw builds the pipeline again.
TEST_F(DiskCache, DamagedShaderBinariesAreStaleInEveryWarmUp) {
    const std::string ps = Serialization::ShaderBinaryName(CacheDraw::PsHash, 0) + ".spv";
    const std::string vs = Serialization::ShaderBinaryName(CacheDraw::VsHash, 0) + ".spv";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } damages[] = {
        {"truncated to half",
         [&](const fs::path& dir) {
             std::vector<u8> words = ReadFile(dir / ps);
             // Half the size, rounded down to whole 32-bit words: 1004 bytes become 1004 / 8 * 4 =
             // 500. The length is still a multiple of four, so it does not give the damage away.
             words.resize(words.size() / 8 * 4);
             WriteFile(dir / ps, words);
         }},
        {"bytes flipped after the magic",
         [&](const fs::path& dir) {
             std::vector<u8> words = ReadFile(dir / ps);
             // Starting at 4 keeps the magic. The step of 7 moves through all four byte positions
             // of a word: 4, 11, 18 and 25 leave the remainders 0, 3, 2 and 1.
             for (std::size_t i = 4; i < words.size(); i += 7)
                 words[i] ^= 0xA5;
             WriteFile(dir / ps, words);
         }},
        {"bodies of two stages swapped",
         [&](const fs::path& dir) {
             // Kept in memory before the first write, which would otherwise destroy it. After the
             // swap both files are whole SPIR-V modules, so nothing but their being under the
             // wrong name can give them away.
             const std::vector<u8> pixel = ReadFile(dir / ps);
             WriteFile(dir / ps, ReadFile(dir / vs));
             WriteFile(dir / vs, pixel);
         }},
    };
    const struct {
        const char* name;
        bool background;
        bool parallel;
    } modes[] = {
        {"synchronous", false, false}, {"parallel", false, true}, {"background", true, false}};
    for (const auto& damage : damages) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string{damage.name} + ", " + mode.name);
            Store().Close();
            // Each combination starts from a new first run. The draw at the end of the previous
            // one built the pipeline again with the writers on, and could have repaired the file.
            fs::remove_all(game_dir);
            FirstRun();
            damage.damage(game_dir);
            const auto draw =
                Run([&](Vulkan::PipelineCacheOptions& o) { o.parallel_warmup = mode.parallel; });
            const std::string out = Stdout([&] {
                if (mode.background) {
                    ASSERT_TRUE(draw->cache->StartBackgroundWarmUp());
                    PumpUntilFinished(*draw->cache);
                } else {
                    draw->cache->WarmUp({});
                }
            });
            // The compute record is whole; the graphics one is stale.
            if (mode.background) {
                const auto counts = draw->cache->BackgroundCounts();
                ASSERT_TRUE(counts);
                EXPECT_EQ(counts->loaded, 1u);
                // A stale record counts as done too, otherwise the warm-up would not finish.
                EXPECT_EQ(counts->done, 2u);
            } else {
                EXPECT_TRUE(Has(out, "Pipeline warm-up: 1 of 2 pipelines in ")) << out;
            }
            const u32 compiles = Vulkan::g_zarn_compiles.load();
            EXPECT_NE(draw->Lookup(), nullptr);
            // The draw had to compile, so the damaged pipeline was not quietly kept; the dispatch
            // below is served as well.
            EXPECT_GT(Vulkan::g_zarn_compiles.load(), compiles);
            EXPECT_NE(draw->Dispatch(), nullptr);
        }
    }
}

// A record naming a colour format the device cannot draw to (a foreign or
// damaged key) is refused as the live key would be, never handed on.
TEST_F(DiskCache, ARecordWhoseColourFormatCannotBeDrawnToIsStale) {
    FirstRun();
    const auto draw = Run([](Vulkan::PipelineCacheOptions& o) {
        o.build_caps = Vulkan::PipelineBuildCaps::FromInstance(VkTest::Device());
        // Every format is refused, while the first run wrote its record with the device's own
        // answer. The override has to follow the assignment above it. A compute pipeline has no
        // colour attachment, so its record still loads.
        o.build_caps->color_attachment = [](vk::Format) { return false; };
    });
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    ::testing::internal::CaptureStderr();
    u32 total = 0;
    EXPECT_EQ(LoadAll(*draw->cache, total), 1u); // the compute record only
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(log, "cannot be drawn to on attachment 0")) << log;
}

// A driver that refuses every graphics pipeline, as one does a key or a
// record it cannot build.
class RefusingDriver final : public Vulkan::PipelineBinaryDriver {
  public:
    vk::Result GetPipelineKey(const vk::GraphicsPipelineCreateInfo&, u64,
                              Vulkan::PipelineBinaryCache::Bytes&) override {
        return vk::Result::eErrorUnknown;
    }
    vk::Result CreatePipeline(const vk::GraphicsPipelineCreateInfo&, vk::PipelineCache, bool, u64,
                              std::span<const Handle>, Handle&) override {
        // Atomic because pipelines may be created on warm-up threads. The output handle is left
        // untouched, and since no handle is given out, the destroy calls have nothing to do.
        ++refused;
        return vk::Result::eErrorUnknown;
    }
    vk::Result CreateBinariesFromData(std::span<const Vulkan::PipelineBinaryCache::Binary>,
                                      std::vector<Handle>&) override {
        return vk::Result::eErrorUnknown;
    }
    vk::Result CountPipelineBinaries(Handle, u32&) override { return vk::Result::eErrorUnknown; }
    vk::Result CreateBinariesFromPipeline(Handle, u32, std::vector<Handle>&) override {
        return vk::Result::eErrorUnknown;
    }
    vk::Result QueryBinaryData(Handle, u64&, Vulkan::PipelineBinaryCache::Bytes&) override {
        return vk::Result::eErrorUnknown;
    }
    vk::Result FetchBinaryData(Handle, Vulkan::PipelineBinaryCache::Bytes&) override {
        return vk::Result::eErrorUnknown;
    }
    vk::Result ReleaseCapturedData(Handle) override { return vk::Result::eSuccess; }
    void DestroyBinary(Handle) override {}
    void DestroyPipeline(Handle) override {}

    std::atomic<u32> refused{0};
};

TEST_F(DiskCache, APipelineTheDriverRefusesSkipsItsDrawsAndItsRecordIsStale) {
    RefusingDriver driver;
    const auto refusing = [&driver](Vulkan::PipelineCacheOptions& o) {
        o.build_caps = Vulkan::PipelineBuildCaps::FromInstance(VkTest::Device());
        o.build_caps->binary_driver = &driver;
    };
    {
        // A live key: logged once, its draws skipped without another try.
        const auto draw = Run(refusing);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(draw->Lookup(), nullptr);
        EXPECT_EQ(draw->Lookup(), nullptr);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(log, "skipped: Failed to create graphics pipeline: ErrorUnknown")) << log;
        // One attempt for two lookups: the failure is remembered for the key, so a draw repeated
        // each frame does not ask the driver again.
        EXPECT_EQ(driver.refused.load(), 1u);
        // The driver interface takes graphics create infos only, so the refusal does not touch
        // compute pipelines.
        EXPECT_NE(draw->Dispatch(), nullptr);
    }
    Store().Close();
    fs::remove_all(game_dir);
    // Runs without the refusing driver, so the records are good and the refusal alone makes the
    // graphics one stale.
    FirstRun();
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "synchronous");
        const auto draw = Run(refusing);
        const std::string out = Stdout([&] {
            if (background) {
                ASSERT_TRUE(draw->cache->StartBackgroundWarmUp());
                PumpUntilFinished(*draw->cache);
            } else {
                draw->cache->WarmUp({});
            }
        });
        if (background) {
            const auto counts = draw->cache->BackgroundCounts();
            ASSERT_TRUE(counts);
            EXPECT_EQ(counts->loaded, 1u);
        } else {
            EXPECT_TRUE(Has(out, "Pipeline warm-up: 1 of 2 pipelines in ")) << out;
        }
        // The refusal holds after the warm-up as well: the draw gets null, to be skipped, while
        // the dispatch is served.
        EXPECT_EQ(draw->Lookup(), nullptr);
        EXPECT_NE(draw->Dispatch(), nullptr);
        Store().Close();
    }
}

TEST_F(DiskCache, SwitchedOffCreatesNoFile) {
    // Run still installs the writers, so this shows that the option alone keeps them from writing.
    // Drawing and dispatching work, and not even the directory is created.
    const auto draw = Run([](Vulkan::PipelineCacheOptions& o) { o.disk_cache = false; });
    EXPECT_FALSE(draw->cache->KeepsPipelinesOnDisk());
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    EXPECT_NE(draw->Lookup(), nullptr);
    EXPECT_NE(draw->Dispatch(), nullptr);
    EXPECT_FALSE(fs::exists(game_dir));
}

} // namespace
