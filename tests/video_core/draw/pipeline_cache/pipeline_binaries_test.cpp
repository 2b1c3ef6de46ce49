// Pipeline-binary files: the GPB1 layer on bytes and files, and creation
// through it on a stand-in driver.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include "common/xxhash.h"

#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/pipelines/key.h"

namespace {

namespace fs = std::filesystem;
using namespace Vulkan::PipelineBinaryCache;

// These lengths matter elsewhere: 3 and 2 are written out in the overhead sum of
// SizeLimitsHoldBeforeParsing, and the two pipeline bytes give the name 01ab.bin that several
// tests spell as a literal.
const Bytes GlobalKey{0x10, 0x20, 0x30};
const Bytes PipelineKey{0x01, 0xAB};

// Each entry is a key followed by its data. The lengths 3, 4, 1 and 2 all differ, so mixing up two
// length fields changes the decoded result.
std::vector<Binary> TwoBinaries() {
    return {{{1, 2, 3}, {9, 8, 7, 6}}, {{4}, {5, 5}}};
}

// Copies the bytes as they lie in memory, so integers enter the file in host byte order.
void Append(Bytes& out, const void* data, std::size_t size) {
    const u8* bytes = static_cast<const u8*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// A file laid out by hand, limits unchecked, with a correct trailer.
Bytes HandMade(const Bytes& global, const Bytes& pipeline, const std::vector<Binary>& binaries,
               u64 name_value = 0) {
    // Layout: magic, u32 version, u64 name value, two length-prefixed keys, u32 count, then a
    // length-prefixed key and data per binary, and an 8-byte hash. With the keys above and
    // TwoBinaries that is 16 + 7 + 6 + 4 + 15 + 11 + 8 = 67 bytes.
    Bytes out{'G', 'P', 'B', '1'};
    const u32 version = 1;
    Append(out, &version, 4);
    Append(out, &name_value, 8);
    for (const Bytes* key : {&global, &pipeline}) {
        const u32 size = static_cast<u32>(key->size());
        Append(out, &size, 4);
        Append(out, key->data(), key->size());
    }
    const u32 count = static_cast<u32>(binaries.size());
    Append(out, &count, 4);
    for (const Binary& binary : binaries) {
        for (const Bytes* part : {&binary.key, &binary.data}) {
            const u32 size = static_cast<u32>(part->size());
            Append(out, &size, 4);
            Append(out, part->data(), part->size());
        }
    }
    // Taken before the trailer is appended, so the hash covers everything except itself.
    const u64 hash = XXH3_64bits(out.data(), out.size());
    Append(out, &hash, 8);
    return out;
}

fs::path FreshDirectory(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("zarn_gpb1_" + name + "_" + std::to_string(::getpid()));
    // A failed ASSERT returns from a test before its own clean-up, so a directory left under a
    // reused process id is cleared here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Looks at the entries directly in `dir` only, so callers pass the directory that holds the saved
// file itself.
bool AnyTemporary(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator{dir}) {
        if (entry.path().extension() == ".tmp") return true;
    }
    return false;
}

TEST(Gpb1Files, EncodeAndDecodeAgree) {
    const Bytes file = Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    ASSERT_FALSE(file.empty());
    // A round trip alone would still pass if Encode and Decode changed the layout together;
    // comparing with the hand-made bytes pins the format.
    EXPECT_EQ(file, HandMade(GlobalKey, PipelineKey, TwoBinaries()));
    const auto decoded = Decode(file, GlobalKey, PipelineKey, 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, TwoBinaries());
    EXPECT_EQ(FileName(PipelineKey), "01ab.bin");
}

TEST(Gpb1Files, SizeLimitsHoldBeforeParsing) {
    // One binary filling the file to exactly 64 MiB decodes.
    const std::size_t overhead = 4 + 4 + 8 + (4 + 3) + (4 + 2) + 4 + (4 + 1) + 4 + 8;
    // The overhead adds up to 50 bytes, leaving 67108864 - 50 = 67108814 bytes of data.
    std::vector<Binary> largest{{{7}, Bytes(MaxFileSize - overhead, 0x5A)}};
    const Bytes at_limit = Encode(GlobalKey, PipelineKey, 0, largest);
    ASSERT_EQ(at_limit.size(), MaxFileSize);
    EXPECT_TRUE(Decode(at_limit, GlobalKey, PipelineKey, 0));

    largest[0].data.push_back(0x5A);
    EXPECT_TRUE(Encode(GlobalKey, PipelineKey, 0, largest).empty());
    // Encode returns nothing at this size, so the file is built by hand. Its trailer is correct,
    // which leaves the extra byte as the reason for refusal.
    const Bytes over = HandMade(GlobalKey, PipelineKey, largest);
    ASSERT_EQ(over.size(), MaxFileSize + 1);
    EXPECT_FALSE(Decode(over, GlobalKey, PipelineKey, 0));
    // Seven bytes cannot even hold the 8-byte trailer, so the size has to be checked before the
    // trailer's position is computed.
    EXPECT_FALSE(Decode(Bytes(7, 0), GlobalKey, PipelineKey, 0));
}

TEST(Gpb1Files, EveryFlippedByteFailsTheTrailer) {
    const Bytes file = Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    // The loop runs over the trailer's own eight bytes too, where the stored hash changes instead
    // of the content.
    for (std::size_t i = 0; i < file.size(); ++i) {
        Bytes changed = file;
        changed[i] ^= 0x01;
        EXPECT_FALSE(Decode(changed, GlobalKey, PipelineKey, 0)) << "byte " << i;
    }
}

TEST(Gpb1Files, LimitsAreRefusedByBothSides) {
    const std::vector<Binary> too_many(33, Binary{{1}, {2}});
    const std::vector<Binary> long_key{{Bytes(33, 1), {2}}};
    const std::vector<Binary> no_data{{{1}, {}}};
    struct Case {
        const char* name;
        Bytes global;
        Bytes pipeline;
        std::vector<Binary> binaries;
    };
    const Case cases[] = {
        {"33 binaries", GlobalKey, PipelineKey, too_many},
        {"33-byte binary key", GlobalKey, PipelineKey, long_key},
        {"empty binary data", GlobalKey, PipelineKey, no_data},
        {"no binaries", GlobalKey, PipelineKey, {}},
        {"33-byte pipeline key", GlobalKey, Bytes(33, 1), TwoBinaries()},
        {"empty global key", {}, PipelineKey, TwoBinaries()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Encode(c.global, c.pipeline, 0, c.binaries).empty()) << c.name;
        // Decode gets the same keys the file was made with and a matching hash, so neither a key
        // mismatch nor the trailer can explain the refusal.
        EXPECT_FALSE(Decode(HandMade(c.global, c.pipeline, c.binaries), c.global, c.pipeline, 0))
            << c.name;
    }
}

TEST(Gpb1Files, FilesForOtherKeysOrNamesDecodeToNothing) {
    const Bytes file = Encode(GlobalKey, PipelineKey, 5, TwoBinaries());
    Bytes other_global = GlobalKey;
    other_global[2] ^= 1;
    EXPECT_FALSE(Decode(file, other_global, PipelineKey, 5));
    EXPECT_FALSE(Decode(file, GlobalKey, Bytes{0x01, 0xAC}, 5));
    EXPECT_FALSE(Decode(file, GlobalKey, PipelineKey, 0));
    // The unchanged arguments succeed, so each refusal above comes from the one argument that
    // differed.
    EXPECT_TRUE(Decode(file, GlobalKey, PipelineKey, 5));

    // Bytes between the last binary and the trailer.
    Bytes padded(file.begin(), file.end() - 8);
    // The hash is recomputed over the added byte, so the trailer matches and only the leftover
    // byte can cause the refusal.
    padded.push_back(0);
    const u64 hash = XXH3_64bits(padded.data(), padded.size());
    Append(padded, &hash, 8);
    EXPECT_FALSE(Decode(padded, GlobalKey, PipelineKey, 5));
    // A length running past the end, trailer made to match.
    Bytes cut(file.begin(), file.end() - 10);
    // Dropping 10 bytes removes the 8-byte trailer and the last binary's data {5, 5}, while its
    // length field still says 2.
    const u64 cut_hash = XXH3_64bits(cut.data(), cut.size());
    Append(cut, &cut_hash, 8);
    EXPECT_FALSE(Decode(cut, GlobalKey, PipelineKey, 5));
}

TEST(Gpb1Files, SaveAndLoadThroughFiles) {
    const fs::path dir = FreshDirectory("save");
    const Bytes file = Encode(GlobalKey, PipelineKey, 0, TwoBinaries());
    const fs::path path = dir / "nested" / FileName(PipelineKey);
    // `nested` does not exist yet, so Save has to create the parent directory.
    ASSERT_TRUE(Save(path, file));
    EXPECT_FALSE(AnyTemporary(path.parent_path()));
    const auto loaded = Load(path, GlobalKey, PipelineKey, 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, TwoBinaries());
    EXPECT_FALSE(Load(dir / "missing.bin", GlobalKey, PipelineKey, 0));

    // The final name taken by a directory: the rename fails after the
    // temporary file was written whole, and the temporary file goes.
    fs::create_directories(dir / "taken.bin" / "inside");
    EXPECT_FALSE(Save(dir / "taken.bin", file));
    EXPECT_FALSE(AnyTemporary(dir));
    // A directory that cannot be made.
    EXPECT_FALSE(Save("/proc/zarn_no_such_dir/01ab.bin", file));
    // Empty bytes are what Encode returns on refusal, so a refused encoding passed straight to
    // Save leaves no file behind.
    EXPECT_FALSE(Save(dir / "empty.bin", {}));
    fs::remove_all(dir);
}

// Only a regular file is read: a FIFO by a binary file's name is refused at
// once (opening it for reading would wait for a writer for good), as is a
// directory.
TEST(Gpb1Files, OnlyRegularFilesAreLoaded) {
    const fs::path dir = FreshDirectory("special");
    const fs::path fifo = dir / FileName(PipelineKey);
    // Mode 0600 lets the owner read the FIFO, so permissions are not what makes Load refuse it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Load(fifo, GlobalKey, PipelineKey, 0));
    fs::create_directories(dir / "directory.bin");
    EXPECT_FALSE(Load(dir / "directory.bin", GlobalKey, PipelineKey, 0));
    fs::remove_all(dir);
}

TEST(Gpb1Files, LegacyFileMigratesUnderTheNewName) {
    const fs::path dir = FreshDirectory("legacy");
    // The old name is 16 hex digits, an underscore and the new name; ff is 255, the name value
    // encoded inside the file.
    ASSERT_TRUE(Save(dir / "00000000000000ff_01ab.bin",
                     Encode(GlobalKey, PipelineKey, 255, TwoBinaries())));
    // Entries the index skips.
    std::ofstream{dir / "0000000000000zzz_01ab.bin"} << "x";
    // The first name has 16 characters before the underscore but not all are hex digits; this one
    // has too few.
    std::ofstream{dir / "short_01ab.bin"} << "x";
    const auto found = LoadLegacy(dir, GlobalKey, PipelineKey);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, TwoBinaries());
    // Loading with name value 0 succeeds, so the migrated file was encoded anew: a plain copy
    // would still carry 255 and be refused.
    EXPECT_TRUE(Load(dir / "01ab.bin", GlobalKey, PipelineKey, 0));
    EXPECT_TRUE(fs::exists(dir / "00000000000000ff_01ab.bin"));
    // The directory holds files for 01ab only, and a different pipeline key must not be given
    // their binaries.
    EXPECT_FALSE(LoadLegacy(dir, GlobalKey, Bytes{0x01, 0xAC}));
    fs::remove_all(dir);
}

} // namespace
