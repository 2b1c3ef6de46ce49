// The front end's asset reader and the load of one model's files, on
// temporary directories.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "scoped_env.h"
#include "video_core/upscale/fsr4_assets.h"
#include "video_core/upscale/fsr4_front.h"

namespace {

namespace fs = std::filesystem;
using namespace Vulkan::Fsr4Assets;
using Fsr4FrontendTest::TempDir;

// Creates the parent directories, so a path below opt/ needs no setup, and truncates an existing
// file, so a test can call WriteAll first and then replace single files with other sizes.
void Write(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out{path, std::ios::binary};
    out << std::string(size, 'x');
}

TEST(FrontendAssets, ReadFileTakesWholeRegularFilesUpToTheCap) {
    TempDir dir;
    Write(dir.path + "/small", 12);
    Write(dir.path + "/empty", 0);
    fs::create_directories(dir.path + "/directory");
    // Sparse: the size is what a hostile file reports, not what it costs.
    const std::string huge = dir.path + "/huge";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte past the cap is the smallest size ReadFile has to refuse.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MaxFileBytes + 1)), 0);
    ::close(fd);

    const struct {
        const char* name;
        bool ok;
        size_t size;
    } cases[] = {{"small", true, 12},
                 {"empty", true, 0},
                 {"absent", false, 0},
                 {"directory", false, 0},
                 {"huge", false, 0}};
    for (const auto& c : cases) {
        std::vector<u8> bytes;
        EXPECT_EQ(ReadFile(dir.path + "/" + c.name, bytes), c.ok) << c.name;
        // After a failed read only the return value is checked; what is left in bytes is not part
        // of the test.
        if (c.ok) {
            EXPECT_EQ(bytes.size(), c.size) << c.name;
        }
    }
}

// The one switch a case sets; every other lookup finds nothing.
const char* switch_name = "";
// Null stands for a variable that is not set, which the cases below keep apart from one set to an
// empty string.
const char* switch_value = nullptr;

// Compares the text of the names, not their pointers, so it does not matter which copy of a
// literal the caller passes.
const char* Lookup(const char* name) {
    return std::string_view{name} == switch_name ? switch_value : nullptr;
}

// Lookup has no parameter for the case, so the pair travels through the two variables above. They
// keep the pointers after the call, which is fine for the string literals passed here.
Vulkan::Fsr4Options With(const char* name, const char* value) {
    switch_name = name;
    switch_value = value;
    return Vulkan::Fsr4OptionsFrom(Lookup);
}

TEST(FrontendAssets, DirectoriesOptimizedFirstAndReportsFromTheSwitches) {
    // Unset and empty both give the default. The asset directory gains a closing slash because
    // file names are appended to it directly; the replay directory, checked below, is kept without
    // one.
    const struct {
        const char* dir;
        const char* expected;
    } dirs[] = {{nullptr, "fsr4_shaders/"}, {"", "fsr4_shaders/"}, {"/a/b", "/a/b/"}};
    for (const auto& c : dirs) {
        EXPECT_EQ(With("ZARN_FSR4_DIR", c.dir).directory, c.expected);
    }
    EXPECT_EQ(With("ZARN_FSR411_DIR", nullptr).replay_directory, "fsr4_411");
    EXPECT_EQ(With("ZARN_FSR411_DIR", "").replay_directory, "fsr4_411");
    EXPECT_EQ(With("ZARN_FSR411_DIR", "/r").replay_directory, "/r");
    // A leading '0' switches the option off, so "0x" counts as off, while an empty value leaves it
    // on like an unset one.
    const struct {
        const char* opt;
        bool expected;
    } opts[] = {{nullptr, true}, {"1", true}, {"0", false}, {"0x", false}, {"", true}};
    for (const auto& c : opts) {
        EXPECT_EQ(With("ZARN_FSR4_OPT", c.opt).optimized_first, c.expected)
            << (c.opt != nullptr ? c.opt : "(unset)");
    }
    for (const char* name : {"ZARN_FSR4_PROFILE", "ZARN_FSR4_STATS"}) {
        const auto on = [&](const char* value) {
            const Vulkan::Fsr4Options options = With(name, value);
            return std::string_view{name} == "ZARN_FSR4_PROFILE" ? options.profile
                                                                 : options.statistics;
        };
        EXPECT_FALSE(on(nullptr)) << name;
        EXPECT_FALSE(on("0")) << name;
        EXPECT_TRUE(on("1")) << name;
    }
}

struct FrontendAssetLoad : ::testing::Test {
    FrontendAssetLoad() {
        // names points into the strings of storage, so storage has to be complete and must not
        // change while names is in use.
        for (u32 i = 0; i < FileCount; ++i) {
            storage[i] = "asset" + std::to_string(i) + ".bin";
            names[i] = storage[i].c_str();
        }
    }
    // Every file in the directory itself, the blobs of the right sizes.
    void WriteAll() {
        for (u32 i = 0; i < FileCount; ++i) {
            // Entries 14 and 15 are the two blobs, whose sizes are checked exactly. The shaders
            // get 64 bytes, so that a copy of 128 or 256 bytes in opt/ is recognised by its size
            // alone.
            const size_t size = i == 14 ? InitializerBytes : i == 15 ? PrePassWeightsBytes : 64;
            Write(dir.path + "/" + names[i], size);
        }
    }
    // The results go to the fixture's files and problem, so a second call in one test works on
    // what the first left there.
    bool Load(bool opt) { return Vulkan::Fsr4Assets::Load(names, base(), opt, files, problem); }
    std::string base() const { return dir.path + "/"; }

    TempDir dir;
    std::array<std::string, FileCount> storage;
    std::array<const char*, FileCount> names{};
    Files files;
    std::string problem;
};

TEST_F(FrontendAssetLoad, FilesInOptAreTakenFirstUnlessSwitchedOff) {
    WriteAll();
    Write(dir.path + "/opt/" + names[0], 128);
    // The two blobs are not kept among the shaders, so the entries after them move down by two:
    // asset 16 is read into shaders[14].
    Write(dir.path + "/opt/" + names[16], 256);
    ASSERT_TRUE(Load(true)) << problem;
    EXPECT_EQ(files.from_opt, 2u);
    EXPECT_EQ(files.shaders[0].size(), 128u);
    EXPECT_EQ(files.shaders[14].size(), 256u);
    EXPECT_EQ(files.shaders[13].size(), 64u);
    EXPECT_EQ(files.initializer.size(), InitializerBytes);
    EXPECT_EQ(files.weights.size(), PrePassWeightsBytes);

    ASSERT_TRUE(Load(false)) << problem;
    EXPECT_EQ(files.from_opt, 0u);
    EXPECT_EQ(files.shaders[0].size(), 64u);
}

TEST_F(FrontendAssetLoad, TheFirstMissingFileInLoadOrderIsNamedWithoutOpt) {
    WriteAll();
    // Pass 14 loads before the initializer although it comes later in the
    // asset set.
    fs::remove(dir.path + "/" + names[14]);
    // With assets 14 and 16 both gone, the message must name 16. Its path is the one in the base
    // directory, even though opt/ was allowed.
    fs::remove(dir.path + "/" + names[16]);
    EXPECT_FALSE(Load(true));
    EXPECT_EQ(problem, "missing " + base() + names[16] + " (run tools/fetch_fsr4_assets.sh)");
    EXPECT_TRUE(files.initializer.empty());

    // Clears the shaders read by the load above; otherwise shaders[4] could still hold their bytes
    // and the check below would say nothing about this load.
    Files fresh;
    files = fresh;
    fs::remove(dir.path + "/" + names[3]);
    EXPECT_FALSE(Load(true));
    EXPECT_EQ(problem, "missing " + base() + names[3] + " (run tools/fetch_fsr4_assets.sh)");
    EXPECT_TRUE(files.shaders[4].empty()) << "loading goes on past the missing file";
}

TEST_F(FrontendAssetLoad, BlobsOfAnotherSizeAreRefused) {
    for (const auto& [entry, size] :
         {std::pair{14u, InitializerBytes - 1}, std::pair{14u, InitializerBytes + 4},
          std::pair{15u, PrePassWeightsBytes - 1}}) {
        // Restores both blobs, so that only the current case's file has a wrong size. The sizes
        // lie on either side of the right one: one byte short, or a whole word too long.
        WriteAll();
        Write(dir.path + "/" + names[entry], size);
        EXPECT_FALSE(Load(true)) << entry << " " << size;
        EXPECT_EQ(problem, "model weights have an unexpected size");
    }
}

} // namespace
