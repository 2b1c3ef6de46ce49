/*
 * Checks the file wrapper on real files in a temporary directory: opening by mode, reading and
 * writing, size, mapping and closing. Files are prepared and inspected with standard streams, so
 * the wrapper is not used to check itself. A closed or moved-from object must answer with zero,
 * empty or false results, while an impossible seek origin ends the process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sys/mman.h>

#include "common/io_file.h"
#include "probe_runner.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Common::FS::FileType;
using Common::FS::IOFile;

// gtest builds a new fixture for each test, so every test calls MakeTempDir for itself and names
// such as "first" need to be unique only within one test.
class IOFileTest : public testing::Test {
  protected:
    fs::path Existing(const std::string& name, const std::string& content = "abcdef") {
        fs::path path = dir / name;
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the path is returned.
        std::ofstream{path, std::ios::binary} << content;
        return path;
    }
    static std::string Contents(const fs::path& path) {
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    fs::path dir = ProbeTest::MakeTempDir();
};

// Modes and types are plain numbers so that values without a meaning can be tried too. Modes 0, 6,
// 7 and 9 and type 2 must open nothing.
TEST_F(IOFileTest, OpensByModeTypeAndExistence) {
    const struct {
        u32 mode;
        u32 type;
        bool opens_missing;
        bool opens_existing;
        const char* existing_after_write; // content after writing "XY", or null
    } cases[] = {
        {1, 0, false, true, nullptr},   {1, 1, false, true, nullptr},
        {2, 0, false, true, "XYcdef"},  {2, 1, false, true, "XYcdef"},
        {3, 0, false, true, "XYcdef"},  {4, 0, true, true, "abcdefXY"},
        {4, 1, true, true, "abcdefXY"}, {5, 0, true, true, "abcdefXY"},
        {8, 0, true, true, "XY"},       {8, 1, true, true, "XY"},
        {6, 0, false, false, nullptr},  {7, 0, false, false, nullptr},
        {0, 0, false, false, nullptr},  {9, 0, false, false, nullptr},
        {1, 2, false, false, nullptr},  {8, 2, false, false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
        const auto mode = static_cast<FileAccessMode>(c.mode);
        const auto type = static_cast<FileType>(c.type);
        const fs::path missing = dir / ("missing" + std::to_string(n));
        IOFile fresh{missing, mode, type};
        EXPECT_EQ(fresh.IsOpen(), c.opens_missing);
        // A refused open must not leave a new file behind.
        EXPECT_EQ(fs::exists(missing), c.opens_missing);

        const fs::path existing = Existing("existing" + std::to_string(n++));
        IOFile file;
        EXPECT_EQ(file.Open(existing, mode, type) == 0, c.opens_existing);
        EXPECT_EQ(file.IsOpen(), c.opens_existing);
        // Starting from "abcdef", modes 2 and 3 overwrite in place and give "XYcdef", 4 and 5
        // append and give "abcdefXY", and 8 truncates and gives "XY".
        if (c.existing_after_write) {
            EXPECT_EQ(file.WriteSpan(std::span<const char>{"XY", 2}), 2u);
            // Closing first makes sure that buffered bytes have reached the file before it is read
            // back.
            file.Close();
            EXPECT_EQ(Contents(existing), c.existing_after_write);
        }
    }
}

TEST_F(IOFileTest, DirectoryNeverOpens) {
    for (auto mode : {FileAccessMode::Read, FileAccessMode::Write, FileAccessMode::Append,
                      FileAccessMode::Create}) {
        IOFile file;
        // The system itself lets a directory be opened for reading, so the refusal in Read mode
        // has to come from the wrapper.
        EXPECT_EQ(file.Open(dir, mode), EISDIR);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(IOFileTest, ReadsWholeElementsAndStrings) {
    IOFile file{Existing("six"), FileAccessMode::Read};
    std::vector<u32> words(10);
    // Six bytes hold one whole u32. The two left over do not count as an element.
    EXPECT_EQ(file.Read(words), 1u);
    // The bytes "abcd" are 61 62 63 64, read in little-endian order.
    EXPECT_EQ(words[0], 0x64636261u);
    ASSERT_TRUE(file.Seek(1));
    EXPECT_EQ(file.Tell(), 1);
    // Five bytes remain after offset 1, so a request for 100 returns a shorter string instead of
    // failing.
    EXPECT_EQ(file.ReadString(100), "bcdef");
    IOFile closed;
    EXPECT_EQ(closed.Read(words), 0u);
    EXPECT_EQ(closed.ReadString(4), "");
    EXPECT_EQ(closed.GetSize(), 0u);
    EXPECT_FALSE(closed.Seek(0));
}

TEST_F(IOFileTest, SizeIsThatOfTheOpenFile) {
    const fs::path path = dir / "grow";
    IOFile file{path, FileAccessMode::Create};
    const std::vector<u8> bytes(1000, 7);
    EXPECT_EQ(file.WriteSpan(std::span<const u8>{bytes}), 1000u);
    // The bytes just written must be counted although no flush was asked for.
    EXPECT_EQ(file.GetSize(), 1000u);
    // Another file takes the name: the size still describes what is open.
    fs::rename(Existing("other", "xy"), path);
    // The file that took over the name has 2 bytes, so a lookup by path would return 2.
    EXPECT_EQ(file.GetSize(), 1000u);
    EXPECT_TRUE(file.SetSize(10));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.Commit());
}

TEST_F(IOFileTest, CloseTwiceAndReopenAndMove) {
    IOFile file{Existing("first", "1"), FileAccessMode::Read};
    ASSERT_TRUE(file.IsOpen());
    // Opening an object that is already open switches it to the new file, as the size of 2
    // confirms.
    EXPECT_EQ(file.Open(Existing("second", "22"), FileAccessMode::Read), 0);
    EXPECT_EQ(file.GetSize(), 2u);
    IOFile moved{std::move(file)};
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(moved.GetSize(), 2u);
    EXPECT_TRUE(moved.Close());
    // Closing again is harmless and still reports success.
    EXPECT_TRUE(moved.Close());
    EXPECT_FALSE(moved.IsOpen());
}

TEST_F(IOFileTest, MappingAndUnlink) {
    const fs::path path = Existing("mapped", std::string(4096, 'm'));
    IOFile file{path, FileAccessMode::ReadWrite};
    const int mapping = file.GetFileMapping();
    ASSERT_GE(mapping, 0);
    // A second request returns the same descriptor and does not create another one.
    EXPECT_EQ(file.GetFileMapping(), mapping);
    void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mapping, 0);
    ASSERT_NE(view, MAP_FAILED);
    static_cast<char*>(view)[0] = 'Z';
    munmap(view, 4096);
    // Only the name disappears. The open descriptor keeps the file alive, so it can still be read.
    file.Unlink();
    EXPECT_FALSE(fs::exists(path));
    // The Z was written through the shared mapping and must be visible to an ordinary read, which
    // starts at offset 0.
    EXPECT_EQ(file.ReadString(2), "Zm");
    file.Close();
}

TEST_F(IOFileTest, ImpossibleSeekOriginIsFatal) {
    IOFile file{Existing("seek"), FileAccessMode::Read};
    // The cast makes an origin that matches no valid case. The seek runs in a child, which must
    // exit with 23.
    EXPECT_EXIT(file.Seek(0, static_cast<Common::FS::SeekOrigin>(3)), testing::ExitedWithCode(23),
                "Unreachable code!\nImpossible SeekOrigin 3");
}

} // namespace
