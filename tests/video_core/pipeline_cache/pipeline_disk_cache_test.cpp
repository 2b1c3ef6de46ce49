// The disk cache through the real pipeline cache on the device: what a run
// writes, what the next run reads back, and what it refuses.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/path_util.h"
#include "pipeline_test_support.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace {

namespace fs = std::filesystem;
using PipelineTest::CacheDraw;

// The process-wide blob store. Since it is shared, each test closes it before touching files on
// disk and again at the end.
Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<u8> ReadFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// Replaces the whole file. The stream closes on return, so a cache started afterwards reads the
// new bytes.
void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Each test its own game directory, empty at the start; the store closed
// between runs, so that every queued blob is on disk.
class DiskCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // Closing comes before the serial changes and the directory is removed, so nothing still
        // open from an earlier test works on them.
        Store().Close();
        serial =
            std::string{"ZNT"} + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The serial names the game's cache directory. It holds the test's name, so tests don't
        // see each other's records.
        Common::ElfInfo::Instance().Fill(serial, "disk cache test", 0, 0);
        game_dir = Common::FS::GetUserPath(Common::FS::PathType::Cache) / serial;
        fs::remove_all(game_dir);
    }
    void TearDown() override { Store().Close(); }

    // A cache building synchronously, its writers on, noting the SPIR-V it
    // registers.
    std::unique_ptr<CacheDraw> Run() {
        // The lambda captures the fixture, which must outlive the returned cache.
        return std::make_unique<CacheDraw>([this](Vulkan::PipelineCacheOptions& o) {
            o.async_shaders = [] { return false; };
            Vulkan::SetDiskCacheWriters(o.peers);
            // Taken only after SetDiskCacheWriters has filled in the peers: the wrapper below
            // notes the words, then passes them on to this writer, so the disk still gets them.
            auto store = std::move(o.peers.register_shader_binary);
            o.peers.register_shader_binary = [this, store](std::span<const u32> words, u64 hash,
                                                           u64 permutation) {
                // Keyed by shader hash alone; a second permutation of the same shader would
                // replace the first. These tests look at permutation 0 only.
                registered[hash] = {words.begin(), words.end()};
                store(words, hash, permutation);
            };
        });
    }
    // The first run: profile checked, one draw and one dispatch compiled.
    Vulkan::GraphicsPipelineKey FirstRun() {
        const auto draw = Run();
        // False because the directory starts empty: there is no profile to match yet.
        EXPECT_FALSE(draw->cache->CheckCacheProfile());
        EXPECT_NE(draw->Lookup(), nullptr);
        // Copied before the dispatch and before the cache goes out of scope, as the selection
        // belongs to the cache.
        const Vulkan::GraphicsPipelineKey key = draw->cache->selection.key;
        EXPECT_NE(draw->Dispatch(), nullptr);
        Store().Close();
        return key;
    }
    // Every key blob through the cache; the number that loaded.
    static u32 LoadAll(Vulkan::PipelineCache& cache, u32& total) {
        // A refused blob counts in total but not in the result, so the gap between the two is the
        // number of stale records.
        u32 loaded = 0;
        total = 0;
        Store().ForEachBlob(Storage::BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
            ++total;
            loaded += cache.LoadPipelineRecord(std::move(blob)) ? 1 : 0;
        });
        return loaded;
    }
    // Name to size for the top level only: a directory shows up as one entry of size 0 and its
    // contents are not listed. The directory must exist, or the iterator throws.
    std::map<std::string, std::size_t> Files() const {
        std::map<std::string, std::size_t> files;
        for (const auto& entry : fs::directory_iterator{game_dir}) {
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    }

    std::string serial;
    fs::path game_dir;
    // Lives in the fixture, not in a cache, so a second run can be compared with what the first
    // one registered.
    std::map<u64, std::vector<u32>> registered;
};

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
    // Nine files: the profile, a .meta and a .spv for each of three shaders, and one .key each for
    // the draw and the dispatch. Comparing whole sets makes an unexpected file fail as well as an
    // absent one.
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
    // The exact sizes pin the layout on disk: a change to a record's fields shows here.
    EXPECT_EQ(files.at("profile.bin"), 64u);
    EXPECT_EQ(files.at(Vulkan::GraphicsRecordName(key.Hash()) + ".key"), 1600u);
    EXPECT_EQ(files.at(Vulkan::ComputeRecordName({cs_key}) + ".key"), 16u);
    EXPECT_EQ(key.stage_hashes[0], Vulkan::PermutationHash(CacheDraw::PsHash, 0));

    const auto draw = Run();
    // Must pass before loading: a mismatch clears the records, and the counts below would mean
    // nothing.
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    u32 total = 0;
    EXPECT_EQ(LoadAll(*draw->cache, total), 2u);
    EXPECT_EQ(total, 2u);
    for (const u64 hash : {CacheDraw::PsHash, CacheDraw::VsHash, CacheDraw::CsHash}) {
        std::vector<u32> words;
        Store().Load(Storage::BlobType::ShaderBinary, Serialization::ShaderBinaryName(hash, 0),
                     words);
        EXPECT_EQ(words, registered.at(hash)) << std::hex << hash;
        const Vulkan::Program* program = draw->cache->FindProgram(hash);
        ASSERT_NE(program, nullptr);
        // One module per program: loading adds the stored permutation once.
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
    // Alters the first byte alone; the rest of the record stays valid.
    old[0] = 6;
    WriteFile(game_dir / "g_0x0000000000000002.key", old);
    WriteFile(game_dir / "g_0x0000000000000003.monkey", record);

    auto draw = Run();
    ASSERT_TRUE(draw->cache->CheckCacheProfile());
    // Four: the original, its renamed copy, the altered one and the compute record. The .monkey
    // file is not among them.
    EXPECT_EQ(Store().CountBlobs(Storage::BlobType::PipelineKey), 4u);
    u32 total = 0;
    EXPECT_EQ(LoadAll(*draw->cache, total), 2u); // one of the two copies, and compute
    EXPECT_EQ(total, 4u);
    // Closed and the cache destroyed before the files are edited, so the next run starts from the
    // edited bytes.
    Store().Close();
    draw.reset();

    std::vector<u8> spirv = ReadFile(game_dir / "0x0000000000001234_0.spv");
    // Flips every bit of the first byte, so it differs whatever it was: SPIR-V's little-endian
    // magic begins with 0x03, which becomes 0xFC.
    spirv[0] ^= 0xFF;
    WriteFile(game_dir / "0x0000000000001234_0.spv", spirv);
    // With both extra records gone, two remain: the graphics one, refused for its damaged shader,
    // and compute, which loads. Hence 1 of 2 below.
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
    // A single flipped bit, with the size still right, is enough for a mismatch.
    profile[12] ^= 1;
    WriteFile(game_dir / "profile.bin", profile);
    // This subdirectory must survive the clearing; it isn't part of the nine files the log
    // reports.
    fs::create_directories(game_dir / "pipeline-binaries");
    WriteFile(game_dir / "pipeline-binaries" / "01ab.bin", {1, 2, 3});

    const auto draw = Run();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Pipeline cache cleared (9 files): it is rebuilt for this build"),
              std::string::npos)
        << log;
    // Puts the rewritten profile on disk before the directory is listed.
    Store().Close();
    EXPECT_EQ(Files(),
              (std::map<std::string, std::size_t>{{"pipeline-binaries", 0}, {"profile.bin", 64}}));
    // The new profile describes the current device, so the flipped bit is gone.
    EXPECT_EQ(ReadFile(game_dir / "profile.bin"),
              Vulkan::EncodeProfileBlob(draw->cache->GetProfile()));
    EXPECT_TRUE(fs::exists(game_dir / "pipeline-binaries" / "01ab.bin"));

    // A profile of the wrong size is a mismatch too.
    WriteFile(game_dir / "profile.bin", std::vector<u8>(63, 0));
    ::testing::internal::CaptureStderr();
    // The same cache checks again and reads the file anew, rather than keeping its first answer.
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Pipeline cache profile has unexpected size (63 != 64)"),
              std::string::npos);
}

// Run with ZARN_PIPELINE_CACHE=0 only (its own CTest entry).
TEST_F(DiskCache, SwitchedOffCreatesNoFile) {
    if (std::getenv("ZARN_PIPELINE_CACHE") == nullptr) GTEST_SKIP() << "needs ZARN_PIPELINE_CACHE";
    const auto draw = Run();
    EXPECT_FALSE(draw->cache->CheckCacheProfile());
    // Without the disk cache, pipelines are still built and usable.
    EXPECT_NE(draw->Lookup(), nullptr);
    EXPECT_NE(draw->Dispatch(), nullptr);
    // SetUp removed the directory, so its absence shows that neither the check nor the builds
    // created it.
    EXPECT_FALSE(fs::exists(game_dir));
}

} // namespace
