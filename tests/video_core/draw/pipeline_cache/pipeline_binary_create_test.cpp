// Creating graphics pipelines through the pipeline-binary files, on a
// stand-in driver that keeps every handle it gave out.
#include <filesystem>
#include <new>
#include <set>

#include <gtest/gtest.h>

#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/key.h"

namespace {

namespace fs = std::filesystem;
using namespace Vulkan::PipelineBinaryCache;
using Handle = Vulkan::PipelineBinaryDriver::Handle;

// Expected both on the key query and on the compile whose binaries are captured: CreatePipeline
// checks it for the compile, CaptureThenHit for the key.
constexpr u64 CaptureFlag = 0x80000000ull;

// Binaries are {key {b}, data {b, b + 1, ...}} for b the pipeline's build
// number, so a recompile gives other bytes.
class FakeDriver final : public Vulkan::PipelineBinaryDriver {
  public:
    // One fault is active at a time and stays so until a test changes it. RefuseBinaries and
    // CaptureCompile both act in CreatePipeline, on different branches, so a refused restore can
    // still be followed by a good compile.
    enum class Fault {
        None,
        KeyQuery,
        KeyThrows,
        RefuseBinaries,
        CaptureCompile,
        CountZero,
        Count33,
        QuerySizeZero,
        QueryBadKey,
        Fetch,
        Release,
    };

    vk::Result GetPipelineKey(const vk::GraphicsPipelineCreateInfo&, u64 flags2,
                              Bytes& key) override {
        last_key_flags = flags2;
        if (fault == Fault::KeyThrows) throw std::bad_alloc{};
        if (fault == Fault::KeyQuery) return vk::Result::eErrorUnknown;
        key = pipeline_key;
        return vk::Result::eSuccess;
    }
    vk::Result CreatePipeline(const vk::GraphicsPipelineCreateInfo&, vk::PipelineCache, bool plain,
                              u64 flags2, std::span<const Handle> stored_binaries,
                              Handle& pipeline) override {
        // The handle goes live before the result is decided, so a failed creation leaves one too.
        // The caller has to destroy it, or ExpectOnlyPipeline finds two pipelines.
        pipeline = Make(pipelines);
        if (plain) {
            ++plain_creations;
        } else if (!stored_binaries.empty()) {
            ++restores;
            if (fault == Fault::RefuseBinaries) return vk::Result::eErrorInitializationFailed;
        } else {
            EXPECT_EQ(flags2 & CaptureFlag, CaptureFlag);
            ++captures;
            // Raised even when the compile then fails. The first capture has build 1 and gives key
            // {1} and data {1, 2, 3}; the second gives {2} and {2, 3, 4}.
            ++build;
            if (fault == Fault::CaptureCompile) return vk::Result::eErrorInitializationFailed;
        }
        return vk::Result::eSuccess;
    }
    vk::Result CreateBinariesFromData(std::span<const Binary> stored,
                                      std::vector<Handle>& handles) override {
        // A copy, so that a test can look at what was read from the file after the call has
        // returned.
        restored = {stored.begin(), stored.end()};
        for (std::size_t i = 0; i < stored.size(); ++i)
            handles.push_back(Make(binaries));
        return vk::Result::eSuccess;
    }
    vk::Result CountPipelineBinaries(Handle, u32& count) override {
        // Two binaries per pipeline unless a fault says otherwise. 0 and 33 are reported with
        // success, so the caller has to judge the number itself.
        count = fault == Fault::CountZero ? 0 : fault == Fault::Count33 ? 33 : 2;
        return vk::Result::eSuccess;
    }
    vk::Result CreateBinariesFromPipeline(Handle, u32 count,
                                          std::vector<Handle>& handles) override {
        for (u32 i = 0; i < count; ++i)
            handles.push_back(Make(binaries));
        return vk::Result::eSuccess;
    }
    vk::Result QueryBinaryData(Handle, u64& size, Bytes& key) override {
        // Three is the length FetchBinaryData delivers; the two must change together.
        size = fault == Fault::QuerySizeZero ? 0 : 3;
        key = fault == Fault::QueryBadKey ? Bytes(33, 1) : Bytes{static_cast<u8>(build)};
        return vk::Result::eSuccess;
    }
    vk::Result FetchBinaryData(Handle, Bytes& data) override {
        if (fault == Fault::Fetch) return vk::Result::eErrorUnknown;
        const u8 b = static_cast<u8>(build);
        data = {b, static_cast<u8>(b + 1), static_cast<u8>(b + 2)};
        return vk::Result::eSuccess;
    }
    vk::Result ReleaseCapturedData(Handle) override {
        ++releases;
        // The release is counted before it may fail. By then the file is written, which is why the
        // Release case expects both a save and an error.
        return fault == Fault::Release ? vk::Result::eErrorUnknown : vk::Result::eSuccess;
    }
    // erase returns 1 only for a live handle, so destroying one twice, or one of the other kind,
    // fails the test.
    void DestroyBinary(Handle binary) override { EXPECT_EQ(binaries.erase(binary), 1u); }
    void DestroyPipeline(Handle pipeline) override { EXPECT_EQ(pipelines.erase(pipeline), 1u); }

    // Pipelines and binaries draw from one counter starting at 1, so no handle is in both sets and
    // 0 is never given out.
    Handle Make(std::set<Handle>& live) {
        live.insert(++next);
        return next;
    }

    Fault fault = Fault::None;
    // Names the file in lower-case hex: {0x01, 0xAB} becomes 01ab.bin.
    Bytes pipeline_key{0x01, 0xAB};
    std::set<Handle> pipelines;
    std::set<Handle> binaries;
    std::vector<Binary> restored;
    Handle next = 0;
    u64 last_key_flags = 0;
    u32 build = 0;
    u32 plain_creations = 0;
    u32 restores = 0;
    u32 captures = 0;
    u32 releases = 0;
};

struct Counters {
    u64 hits, misses, rejected, saved, errors;
    friend bool operator==(const Counters&, const Counters&) = default;
};

// Reads and zeroes the process-wide counters, so each call gives what happened since the last one.
// The times are zeroed without being returned, as their values differ from run to run.
Counters Take() {
    Counters c{binary_hits.exchange(0), binary_misses.exchange(0), binary_rejected.exchange(0),
               binary_saved.exchange(0), binary_errors.exchange(0)};
    for (auto* counter :
         {&binary_restore_ns, &binary_restore_calls, &binary_compile_ns, &binary_compile_calls,
          &binary_key_ns, &binary_load_ns, &binary_handles_ns}) {
        counter->store(0);
    }
    return c;
}

class BinaryCreation : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("zarn_gpb1_create_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // Drops what earlier tests in this process counted; the counter line test needs absolute
        // numbers.
        Take();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::pair<vk::Result, Handle> Create(std::span<const u8> global = GlobalKey) {
        return Vulkan::CreateCachedGraphicsPipeline(driver, {}, {}, key, global, dir);
    }
    // The pipeline came back and is the only live object.
    void ExpectOnlyPipeline(const std::pair<vk::Result, Handle>& made) {
        EXPECT_EQ(made.first, vk::Result::eSuccess);
        EXPECT_EQ(driver.pipelines, std::set<Handle>{made.second});
        EXPECT_TRUE(driver.binaries.empty());
        // Empties the live set again, so a test can call Create and this check repeatedly.
        driver.DestroyPipeline(made.second);
    }
    // Data of the first of the two binaries, or empty when the file is absent or does not decode
    // under GlobalKey.
    Bytes StoredData() {
        const auto stored = Load(dir / "01ab.bin", GlobalKey, driver.pipeline_key, 0);
        return stored ? stored->front().data : Bytes{};
    }

    static inline const Bytes GlobalKey{0x10, 0x20, 0x30};
    fs::path dir;
    FakeDriver driver;
    Vulkan::GraphicsPipelineKey key{};
};

TEST_F(BinaryCreation, CaptureThenHit) {
    ExpectOnlyPipeline(Create());
    EXPECT_EQ(driver.last_key_flags, CaptureFlag);
    EXPECT_EQ(driver.releases, 1u);
    EXPECT_EQ(Take(), (Counters{0, 1, 0, 1, 0}));
    EXPECT_EQ(StoredData(), (Bytes{1, 2, 3}));

    ExpectOnlyPipeline(Create());
    EXPECT_EQ(driver.restores, 1u);
    EXPECT_EQ(driver.captures, 1u);
    ASSERT_EQ(driver.restored.size(), 2u);
    EXPECT_EQ(driver.restored[0].key, Bytes{1});
    EXPECT_EQ(Take(), (Counters{1, 0, 0, 0, 0}));
}

TEST_F(BinaryCreation, RejectedOrForeignFilesAreRecompiledAndReplaced) {
    ExpectOnlyPipeline(Create());
    Take();
    // The file decodes but the driver turns it down: one rejection and one miss. The recompile is
    // build 2, so the replaced file starts with {2, 3, 4}.
    driver.fault = FakeDriver::Fault::RefuseBinaries;
    ExpectOnlyPipeline(Create());
    EXPECT_EQ(Take(), (Counters{0, 1, 1, 1, 0}));
    EXPECT_EQ(StoredData(), (Bytes{2, 3, 4}));

    // A file made for another global key decodes to nothing.
    driver.fault = FakeDriver::Fault::None;
    const Bytes other{0x10, 0x20, 0x31};
    ExpectOnlyPipeline(Create(other));
    // A miss without a rejection, since no binaries reached the driver.
    EXPECT_EQ(Take(), (Counters{0, 1, 0, 1, 0}));
    EXPECT_TRUE(Load(dir / "01ab.bin", other, driver.pipeline_key, 0));
}

TEST_F(BinaryCreation, FaultsAreCountedAndTheCallerGetsAPipeline) {
    using F = FakeDriver::Fault;
    struct Case {
        F fault;
        Counters counters;
        u32 plain;
    };
    // Plain creation follows a failed key query or a failed capturing compile. In the other cases
    // the pipeline from the capturing compile is kept, so the plain count stays 0.
    const Case cases[] = {
        {F::KeyQuery, {0, 1, 0, 0, 1}, 1},       {F::KeyThrows, {0, 1, 0, 0, 1}, 0},
        {F::CaptureCompile, {0, 1, 0, 0, 1}, 1}, {F::CountZero, {0, 1, 0, 0, 1}, 0},
        {F::Count33, {0, 1, 0, 0, 1}, 0},        {F::QuerySizeZero, {0, 1, 0, 0, 1}, 0},
        {F::QueryBadKey, {0, 1, 0, 0, 1}, 0},    {F::Fetch, {0, 1, 0, 0, 1}, 0},
        {F::Release, {0, 1, 0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        // Without this a file left by a case that saved would turn the next one into a hit.
        fs::remove_all(dir);
        driver.fault = c.fault;
        driver.plain_creations = 0;
        ExpectOnlyPipeline(Create());
        EXPECT_EQ(Take(), c.counters);
        EXPECT_EQ(driver.plain_creations, c.plain);
        EXPECT_EQ(fs::exists(dir / "01ab.bin"), c.counters.saved != 0);
    }
}

TEST_F(BinaryCreation, WithoutGlobalKeyNothingIsCounted) {
    // The empty span replaces the default key: the pipeline is created plainly, and not even a
    // miss is counted.
    ExpectOnlyPipeline(Create({}));
    EXPECT_EQ(driver.plain_creations, 1u);
    EXPECT_EQ(Take(), (Counters{0, 0, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(BinaryCreation, CounterLineEvery256Creations) {
    ::testing::internal::CaptureStdout();
    // The first creation compiles and the rest hit, so the lines come at 256 (255 hits) and 512
    // (511 hits). 600 stays below 768, where a third would be due.
    for (int i = 0; i < 600; ++i) {
        ExpectOnlyPipeline(Create());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Ends before the times, which vary.
    const std::string first = "Pipeline binary cache: 255 hits, 1 compiled, 0 rejected, 1 saved, "
                              "0 cache errors (restore ";
    const std::string second = "Pipeline binary cache: 511 hits, 1 compiled, 0 rejected";
    EXPECT_NE(out.find(first), std::string::npos) << out;
    EXPECT_NE(out.find(second), std::string::npos) << out;
    std::size_t lines = 0;
    for (std::size_t at = out.find("Pipeline binary cache:"); at != std::string::npos;
         at = out.find("Pipeline binary cache:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u);
}

} // namespace
