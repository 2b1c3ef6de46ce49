/*
 * These tests cover the blob store on disk, the title record it takes its directory name from, and
 * the binary encoding of records. The fixture points the cache at a new root, fills the record and
 * opens the shared store, in that order. Save only queues a blob for a writer, so tests call Close
 * before they look at the files. Many cases break something on purpose, such as a directory, a
 * disk limit, a key or a length, and check that old data survives and later work goes on.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/path_util.h"
#include "common/serdes.h"
#include "probe_runner.h"

namespace {

namespace fs = std::filesystem;
using Storage::BlobType;
using Storage::DataBase;

// In the threadsafe style the child of a death test runs the program afresh for that test alone.
// The fatal ElfInfo checks below depend on this, since the fixture fills the shared record in the
// parent process.
[[maybe_unused]] const bool death_style = [] {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return true;
}();

// A store over a fresh cache root for each test.
class BlobStore : public testing::Test {
  protected:
    // Both the cache path and the title must be set before Open, which derives its directory from
    // them. The root has to exist already, because SetUserPath ignores a missing directory.
    void SetUp() override {
        Common::FS::SetUserPath(Common::FS::PathType::Cache, root);
        Common::ElfInfo::Instance().Fill("CUSA00001", "Title", 0x4508101, 0);
        ASSERT_TRUE(store.Open());
        dir = root / "CUSA00001";
    }
    // Several tests have closed the store by now, so Close must accept being called again.
    void TearDown() override { store.Close(); }

    static std::string Contents(const fs::path& path) {
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
    static std::vector<u8> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
    // extension() sees only the last suffix, so "shared.meta.tmp" counts as a temporary file.
    std::size_t Temporaries() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator{dir}) {
            count += entry.path().extension() == ".tmp" ? 1 : 0;
        }
        return count;
    }

    // googletest builds a new fixture object per test, so every test gets its own root, while
    // `store` refers to the one instance they share.
    fs::path root = ProbeTest::MakeTempDir();
    fs::path dir;
    DataBase& store = DataBase::Instance();
};

TEST_F(BlobStore, BlobsAreNamedByKeyAndKind) {
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(
        store.Save(BlobType::ShaderBinary, "abc", std::vector<u32>{0x03020100, 0x07060504}));
    // The kind's suffix replaces the key's own, so "x.y" is stored as x.key.
    EXPECT_TRUE(store.Save(BlobType::PipelineKey, "x.y", Bytes("key")));
    EXPECT_TRUE(store.Save(BlobType::ShaderMeta, "m", Bytes("meta")));
    EXPECT_TRUE(store.Save(BlobType::CacheProfile, "profile", Bytes("bin")));
    // Close waits for the writer; reading the files earlier could miss queued blobs.
    store.Close();
    // The explicit length 8 is needed because the data starts with a zero byte. Each word is
    // stored low byte first.
    EXPECT_EQ(Contents(dir / "abc.spv"), std::string("\0\1\2\3\4\5\6\7", 8));
    EXPECT_EQ(Contents(dir / "x.key"), "key");
    EXPECT_EQ(Contents(dir / "m.meta"), "meta");
    EXPECT_EQ(Contents(dir / "profile.bin"), "bin");
    EXPECT_EQ(Temporaries(), 0u);

    ASSERT_TRUE(store.Open());
    std::vector<u32> words{9};
    store.Load(BlobType::ShaderBinary, "abc", words);
    EXPECT_EQ(words, (std::vector<u32>{0x03020100, 0x07060504}));
    std::vector<u8> bytes{1, 2};
    // "x.anything" maps to the same x.key as "x.y", as the part after the dot is dropped.
    store.Load(BlobType::PipelineKey, "x.anything", bytes);
    EXPECT_EQ(bytes, Bytes("key"));
    // A missing blob empties the output, so old contents cannot pass for a result.
    store.Load(BlobType::PipelineKey, "missing", bytes);
    EXPECT_TRUE(bytes.empty());
    store.Discard(BlobType::PipelineKey, "x");
    EXPECT_FALSE(fs::exists(dir / "x.key"));
}

TEST_F(BlobStore, ClosedStoreNeitherSavesNorLoads) {
    store.Close();
    EXPECT_FALSE(store.Save(BlobType::ShaderMeta, "late", Bytes("x")));
    // A closed store leaves the output untouched, unlike an open store that finds no blob.
    std::vector<u8> kept{4, 5};
    store.Load(BlobType::ShaderMeta, "late", kept);
    EXPECT_EQ(kept, (std::vector<u8>{4, 5}));
    EXPECT_FALSE(fs::exists(dir / "late.meta"));
}

TEST_F(BlobStore, BlobIsWrittenThroughItsTemporaryFile) {
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "a", Bytes("old")));
    store.Close();
    // A temporary that cannot be created (the directory is gone) drops the
    // request and keeps the blob in place; the writer goes on.
    const fs::path away = root / "away";
    // The store opens while its directory still exists; only then is the directory moved away, so
    // the failure comes at write time.
    ASSERT_TRUE(store.Open());
    fs::rename(dir, away);
    // A regular file takes the directory's name, so nothing can be created below that path.
    std::ofstream{dir} << "not a directory";
    // Save still returns true, because it reports only that the blob was queued. The failure
    // happens later in the writer.
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "a", Bytes("new")));
    store.Close();
    // The real directory goes back before the store reopens, and the next blob shows that later
    // writes succeed.
    fs::remove(dir);
    fs::rename(away, dir);
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "b", Bytes("still works")));
    store.Close();
    EXPECT_EQ(Contents(dir / "a.meta"), "old");
    EXPECT_EQ(Contents(dir / "b.meta"), "still works");
    EXPECT_EQ(Temporaries(), 0u);
}

// Two writers of one blob (two instances of a title, or a run started while
// another flushes): the other writer is half-way through its temporary
// file, under the name every writer used to share, when the store writes
// the blob. Neither spoils the other's bytes: the blob is always one of the
// two whole, and no temporary is left behind.
TEST_F(BlobStore, TwoWritersRacingOnOneBlobLeaveOneWholeBlob) {
    constexpr size_t size = 1 << 20;
    const std::vector<u8> theirs(size, 2);
    const fs::path their_temporary = dir / "shared.meta.tmp";
    std::FILE* other = std::fopen(their_temporary.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    // Half of the megabyte is written and flushed, and the file stays open while the store saves
    // the same blob.
    ASSERT_EQ(std::fwrite(theirs.data(), 1, size / 2, other), size / 2);
    ASSERT_EQ(std::fflush(other), 0);

    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "shared", std::vector<u8>(size, 1)));
    store.Close();
    // The store's blob is complete although the other writer's file is unfinished, which shows
    // that it did not write through that file.
    EXPECT_EQ(Contents(dir / "shared.meta"), std::string(size, '\1'));

    // The other writer finishes its own file and renames it over the store's blob, which replaces
    // the blob in one step.
    ASSERT_EQ(std::fwrite(theirs.data() + size / 2, 1, size / 2, other), size / 2);
    ASSERT_EQ(std::fclose(other), 0);
    std::error_code error;
    fs::rename(their_temporary, dir / "shared.meta", error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(Contents(dir / "shared.meta"), std::string(size, '\2'));
    EXPECT_EQ(Temporaries(), 0u);
}

TEST_F(BlobStore, CloseWaitsForEveryQueuedBlob) {
    for (int i = 0; i < 300; ++i) {
        // The fill byte wraps after 255, which does no harm because only the sizes are checked.
        ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "k" + std::to_string(i),
                               std::vector<u8>(1000, static_cast<u8>(i))));
    }
    // No sleep or retry follows: once Close returns, all 300 files must have their full size.
    store.Close();
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(fs::file_size(dir / ("k" + std::to_string(i) + ".meta")), 1000u) << i;
    }
}

TEST_F(BlobStore, CountVisitAndClearKeepSubdirectories) {
    // Each file holds its own name, so the visits below reveal which files were read. The names
    // "a.meta.tmp" and "e.monkey" must not pass for .meta and .key blobs.
    for (const char* name : {"a.meta", "b.meta", "a.meta.tmp", "c.spv", "d.key", "e.monkey"}) {
        std::ofstream{dir / name} << name;
    }
    fs::create_directories(dir / "pipeline-binaries");
    std::ofstream{dir / "pipeline-binaries" / "p.gpb"} << "gpb";
    EXPECT_EQ(store.CountBlobs(BlobType::ShaderMeta), 2u);
    EXPECT_EQ(store.CountBlobs(BlobType::ShaderBinary), 1u);
    EXPECT_EQ(store.CountBlobs(BlobType::CacheProfile), 0u);
    EXPECT_EQ(store.CountBlobs(BlobType::PipelineKey), 1u);

    std::vector<std::string> seen;
    store.ForEachBlob(BlobType::ShaderMeta,
                      [&](std::vector<u8>&& blob) { seen.emplace_back(blob.begin(), blob.end()); });
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.meta", "b.meta"}));
    seen.clear();
    store.ForEachBlob(BlobType::PipelineKey,
                      [&](std::vector<u8>&& blob) { seen.emplace_back(blob.begin(), blob.end()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"d.key"}));
    int visits = 0;
    // The last argument is a stop check. It is asked before the first blob, so returning true at
    // once gives no visits.
    store.ForEachBlob(
        BlobType::ShaderMeta, [&](std::vector<u8>&&) { ++visits; }, [] { return true; });
    EXPECT_EQ(visits, 0);

    testing::internal::CaptureStderr();
    store.Clear();
    // All six plain files go, including the temporary one and "e.monkey", which belong to no blob
    // kind counted above.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Pipeline cache cleared (6 files): it is rebuilt for this build"),
              std::string::npos);
    EXPECT_EQ(Contents(dir / "pipeline-binaries" / "p.gpb"), "gpb");
    // The one entry left is the pipeline-binaries directory, with its file intact.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 1);
}

TEST_F(BlobStore, TitleIdNeverLeadsOutsideTheCacheRoot) {
    EXPECT_EQ(Storage::CacheDirectoryName("CUSA12345"), "CUSA12345");
    EXPECT_EQ(Storage::CacheDirectoryName("game_id-2"), "game_id-2");
    // A name is replaced as a whole, not cleaned up character by character, so every one of these
    // gives "UNKNOWN".
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b", "x y", "/abs", "\xc3\xa9"}) {
        EXPECT_EQ(Storage::CacheDirectoryName(bad), "UNKNOWN") << bad;
    }
    store.Close();
    // This file lies beside the store's directory, directly in the cache root. It would be lost if
    // Clear worked one level too high.
    std::ofstream{root / "outside.meta"} << "keep";
    Common::ElfInfo::Instance().Fill("../", "Title", 0, 0);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.CacheDirectory(), root / "UNKNOWN");
    store.Clear();
    EXPECT_TRUE(fs::exists(root / "outside.meta"));
}

TEST_F(BlobStore, DirectoryThatCannotBeCreatedLeavesTheStoreClosed) {
    store.Close();
    // A regular file already holds the directory's name, so Open cannot create it and must report
    // false.
    std::ofstream{root / "BLOCKED"} << "file in the way";
    Common::ElfInfo::Instance().Fill("BLOCKED", "Title", 0, 0);
    EXPECT_FALSE(store.Open());
    EXPECT_FALSE(store.IsOpened());
    EXPECT_FALSE(store.Save(BlobType::ShaderMeta, "a", Bytes("x")));
}

TEST_F(BlobStore, KeysThatLeadOutOfTheDirectoryAreRefused) {
    std::ofstream{root / "outside.meta"} << "keep";
    std::ofstream{root / "abs.meta"} << "keep";
    // The keys cover a direct climb, a climb through a subdirectory, bare dots and an absolute
    // path. The last matters because joining a filesystem path with an absolute one drops the left
    // side.
    for (const std::string& key : {std::string{"../outside"}, std::string{"a/../../outside"},
                                   std::string{".."}, (root / "abs").string()}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store.Save(BlobType::ShaderMeta, key, Bytes("overwritten")));
        // A refused key acts like a missing blob on load: the output is emptied.
        std::vector<u8> loaded{1};
        store.Load(BlobType::ShaderMeta, key, loaded);
        EXPECT_TRUE(loaded.empty());
        // Discard returns nothing to check here; the files read after Close show that it removed
        // nothing outside.
        store.Discard(BlobType::ShaderMeta, key);
    }
    // Two dots inside a name are only a name.
    EXPECT_TRUE(store.Save(BlobType::ShaderMeta, "v1..2_x", Bytes("fine")));
    store.Close();
    EXPECT_EQ(Contents(root / "outside.meta"), "keep");
    EXPECT_EQ(Contents(root / "abs.meta"), "keep");
    ASSERT_TRUE(store.Open());
    std::vector<u8> loaded;
    store.Load(BlobType::ShaderMeta, "v1..2_x", loaded);
    EXPECT_EQ(loaded, Bytes("fine"));
}

// A blob's size comes from the disk: one past the bound is refused before
// anything is allocated for it, however large it claims to be.
TEST_F(BlobStore, OversizedBlobsAreRefusedNotAllocated) {
    std::ofstream{dir / "small.meta"} << "small";
    // The sizes are the first one past the bound and 2^40 bytes, far more than a load could
    // sensibly allocate.
    for (const u64 size : {Storage::MaxBlobSize + 1, u64{1} << 40}) {
        SCOPED_TRACE(size);
        // Opening the stream creates the file, or empties the one left by the previous size.
        std::ofstream{dir / "huge.meta"};
        fs::resize_file(dir / "huge.meta", size); // sparse: nothing is written
        std::vector<u8> bytes{1};
        store.Load(BlobType::ShaderMeta, "huge", bytes);
        EXPECT_TRUE(bytes.empty());
        std::vector<u32> words{1};
        store.Load(BlobType::ShaderMeta, "huge", words);
        EXPECT_TRUE(words.empty());
        std::vector<size_t> visited;
        store.ForEachBlob(BlobType::ShaderMeta,
                          [&](std::vector<u8>&& blob) { visited.push_back(blob.size()); });
        // Only small.meta is visited, with its 5 bytes; the oversized file is skipped without
        // ending the walk.
        EXPECT_EQ(visited, std::vector<size_t>{5});
    }
    // Save applies the same bound before queueing, so the caller learns of it at once.
    EXPECT_FALSE(
        store.Save(BlobType::ShaderMeta, "too_big", std::vector<u8>(Storage::MaxBlobSize + 1, 0)));
    store.Close();
    EXPECT_FALSE(fs::exists(dir / "too_big.meta"));
}

// Only regular files are blobs: a FIFO or a directory named like one is
// passed over by a load and a visit, never opened (a FIFO would block).
TEST_F(BlobStore, OnlyRegularFilesAreLoadedOrVisited) {
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "plain", Bytes("plain")));
    store.Close();
    ASSERT_TRUE(store.Open());
    ASSERT_EQ(mkfifo((dir / "fifo.meta").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.meta");
    // Both entries carry the right suffix, so the file type alone must rule them out. The output
    // is emptied as for a missing blob.
    for (const char* key : {"fifo", "folder"}) {
        std::vector<u8> bytes{1};
        store.Load(BlobType::ShaderMeta, key, bytes);
        EXPECT_TRUE(bytes.empty()) << key;
    }
    std::vector<std::string> visited;
    store.ForEachBlob(BlobType::ShaderMeta, [&](std::vector<u8>&& blob) {
        visited.emplace_back(blob.begin(), blob.end());
    });
    EXPECT_EQ(visited, std::vector<std::string>{"plain"});
}

// A full disk fails the write itself (a large blob) or only its flush (a
// small one): either way that blob is dropped with a line, the old one stays
// and the writer goes on.
TEST_F(BlobStore, AWriteErrorDropsTheBlobAndTheWriterGoesOn) {
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "full", Bytes("old")));
    store.Close();
    // A disk that takes no more than 64 KiB of any file; the log's capture
    // file stays below it.
    constexpr rlim_t Limit = 64 << 10;
    // By default SIGXFSZ ends the process when a write passes the limit. With it ignored, the
    // write returns an error that the store can handle.
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The sizes are 65539 bytes, three past the limit, and 1 MiB, well past it.
    for (const size_t size : {size_t{Limit} + 3, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(store.Open());
        testing::internal::CaptureStderr();
        // Only the soft limit drops, because a process may raise that again up to the unchanged
        // hard limit.
        rlimit limited = saved;
        limited.rlim_cur = Limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "full", std::vector<u8>(size, 7)));
        // This small blob is queued behind the failing one, so it reaches the disk only if the
        // writer carries on.
        ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "after", Bytes("written")));
        // Close must come before the limit is lifted, or the queued blob could be written after
        // the limit is gone and succeed.
        store.Close();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("full.meta"), std::string::npos);
        EXPECT_EQ(Contents(dir / "full.meta"), "old");
        EXPECT_EQ(Contents(dir / "after.meta"), "written");
        EXPECT_EQ(Temporaries(), 0u);
        // Removing the file makes the next size prove again that the writer went on.
        fs::remove(dir / "after.meta");
    }
    std::signal(SIGXFSZ, ignored);
}

TEST_F(BlobStore, LoadsDuringRewritesAreAlwaysWhole) {
    constexpr size_t small = 1 << 20, large = 2 << 20;
    std::atomic<bool> done{false};
    std::atomic<int> loads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::vector<u8> blob;
            while (!done) {
                store.Load(BlobType::ShaderMeta, "shared", blob);
                ++loads;
                if (blob.empty()) continue; // before the first write
                // Size and end bytes must belong to the same version. A blob of the large size
                // that begins with 1 would be a mix of two writes.
                const bool whole =
                    (blob.size() == small && blob.front() == 1 && blob.back() == 1) ||
                    (blob.size() == large && blob.front() == 2 && blob.back() == 2);
                if (!whole) ++bad;
            }
        });
    }
    // Even rounds save 1 MiB of ones and odd rounds 2 MiB of twos, so each rewrite changes both
    // length and content.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "shared",
                               i % 2 ? std::vector<u8>(large, 2) : std::vector<u8>(small, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Readers keep loading while the store closes. A load from a closed store leaves `blob` as it
    // was, so the check still sees a whole one.
    store.Close();
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad, 0);
    // Without this, the test would also pass if no reader had ever run.
    EXPECT_GT(loads, 0);
}

TEST(ElfInfo, OpeningTheStoreBeforeTheRecordIsFilledIsFatal) {
    // The exit happens in a child process, where no test has called Fill, so the test program
    // itself goes on.
    EXPECT_EXIT(DataBase::Instance().Open(), testing::ExitedWithCode(23), "Assertion Failed!");
    EXPECT_EXIT((void)Common::ElfInfo::Instance().Title(), testing::ExitedWithCode(23), "");
}

TEST(ElfInfo, FilledRecord) {
    // A local record is used here, so the shared instance that the store reads keeps its contents.
    Common::ElfInfo info;
    info.Fill("", "", 0x5050031, 1u << 29);
    EXPECT_EQ(info.GameSerial(), "UNKNOWN");
    EXPECT_EQ(info.Title(), "");
    EXPECT_EQ(info.AppVer(), "");
    EXPECT_EQ(info.SdkVersion(), 0x5050031u);
    EXPECT_EQ(info.GetPSFAttributes(), 1u << 29);
}

TEST(Serialization, EncodingIsPositionalLittleEndian) {
    Serialization::Archive archive;
    Serialization::Writer writer{archive};
    writer.Write(std::string{"abc"});
    // A string is an 8-byte count, low byte first, followed by its characters: 8 + 3 = 11 bytes,
    // which is also where the position ends.
    EXPECT_EQ(archive.container, (std::vector<u8>{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(archive.position, 11u);

    Serialization::Archive empty;
    // An empty vector still writes its count, so a reader always finds a length.
    Serialization::Writer{empty}.Write(std::vector<u32>{});
    EXPECT_EQ(empty.container, std::vector<u8>(8, 0));

    Serialization::Archive record;
    Serialization::Writer w{record};
    // Three elements exceed the inline capacity of 2, so the spilled form of the small vector is
    // encoded as well.
    Common::SmallVector<u16, 2> small;
    for (u16 i = 1; i <= 3; ++i)
        small.push_back(static_cast<u16>(i * 0x101));
    w.Write(u8{0xAA});
    w.Write(u32{0x11223344});
    w.Write(std::vector<u32>{5, 6});
    w.Write(small);
    w.Write(std::string{"tail"});
    // The terms follow the writes: u8, u32, count and two u32, count and three u16, count and four
    // characters, 47 bytes in all.
    EXPECT_EQ(record.container.size(), 1u + 4 + 8 + 8 + 8 + 6 + 8 + 4);
    // The u32 starts at offset 1 with no padding, and its low byte comes first.
    EXPECT_EQ(record.container[1], 0x44);

    // Every prefix of the record fails cleanly; only the whole one reads.
    for (size_t length = 0; length <= record.container.size(); ++length) {
        Serialization::Archive cut{
            std::vector<u8>(record.container.begin(),
                            record.container.begin() + static_cast<std::ptrdiff_t>(length))};
        Serialization::Reader r{cut};
        u8 a = 0;
        u32 b = 0;
        std::vector<u32> c;
        Common::SmallVector<u16, 2> d;
        std::string e;
        // The reads repeat the order of the writes, as the data holds no type marks, and && stops
        // at the first failure.
        const bool ok = r.Read(a) && r.Read(b) && r.Read(c) && r.Read(d) && r.Read(e);
        EXPECT_EQ(ok, length == record.container.size()) << length;
        EXPECT_EQ(cut.IsCorrupt(), !ok);
        if (ok) {
            EXPECT_EQ(a, 0xAA);
            EXPECT_EQ(b, 0x11223344u);
            EXPECT_EQ(c, (std::vector<u32>{5, 6}));
            EXPECT_TRUE(d == small);
            EXPECT_EQ(e, "tail");
        }
    }
}

TEST(Serialization, CorruptCountsAreRejectedBeforeAllocating) {
    // Each count claims more than the bytes that follow: 5 characters against 3 bytes, 2^60 words
    // against 16 bytes, and 2^64 - 1 words against none.
    const struct {
        u64 count;
        size_t payload;
    } cases[] = {{5, 3}, {u64{1} << 60, 16}, {~u64{0}, 0}};
    for (const auto& c : cases) {
        Serialization::Archive archive;
        // A plain u64 has the same 8 bytes as a length prefix, so this forges a count for the read
        // below.
        Serialization::Writer{archive}.Write(c.count);
        archive.container.resize(archive.container.size() + c.payload, 'x');
        // Writing moved the position past the count, so it goes back to 0 for the reader.
        archive.position = 0;
        Serialization::Reader reader{archive};
        std::string text = "unchanged";
        std::vector<u32> words;
        if (c.count == 5) {
            EXPECT_FALSE(reader.Read(text));
        } else {
            EXPECT_FALSE(reader.Read(words));
        }
        EXPECT_TRUE(archive.IsCorrupt());
        u8 next = 0;
        // The failure sticks: even a single byte is refused afterwards, although the first two
        // cases still have payload left.
        EXPECT_FALSE(reader.Read(next));
        EXPECT_TRUE(reader.Failed());
    }
}

TEST(Serialization, ShaderBinaryName) {
    // The hash is padded to 16 hexadecimal digits, and the second number follows without padding.
    EXPECT_EQ(Serialization::ShaderBinaryName(0x1234, 7), "0x0000000000001234_7");
    EXPECT_EQ(Serialization::ShaderBinaryName(0xfedcba9876543210, 0, true, 0),
              "0xfedcba9876543210_0_lds4");
    // The key becomes a hexadecimal suffix for this hash only; the neighbouring hash with the same
    // key gets none.
    EXPECT_EQ(Serialization::ShaderBinaryName(0x9f801363, 3, false, 0xab12),
              "0x000000009f801363_3_dofab12");
    EXPECT_EQ(Serialization::ShaderBinaryName(0x9f801364, 3, false, 0xab12),
              "0x000000009f801364_3");
    // Calls that pass only two arguments take the remaining values from these callbacks, so 0x55
    // gains "_lds4" and the special hash gains "_dof7f".
    Serialization::SetShaderNameQueries(
        {.multi_wave_lds_barriers = [](u64 hash, u64) { return hash == 0x55; },
         .dof_focus_fix_key = [] { return u64{0x7f}; }});
    EXPECT_EQ(Serialization::ShaderBinaryName(0x55, 1), "0x0000000000000055_1_lds4");
    EXPECT_EQ(Serialization::ShaderBinaryName(0x9f801363, 1), "0x000000009f801363_1_dof7f");
    // The callbacks are shared by the whole process, so they are cleared before other tests run.
    Serialization::SetShaderNameQueries({});
}

} // namespace
