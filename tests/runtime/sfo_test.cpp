// param.sfo reader and the path-component filter for its values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/sfo.h"

namespace {

struct sfo_entry {
    std::string key;
    uint16_t format;            // 0x0404 integer, 0x0204 text, 0x0004 bytes
    std::vector<uint8_t> value; // exactly the stored bytes (text includes its NUL)
};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = v & 0xff;
    b[at + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xff;
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::vector<uint8_t> text_value(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}
std::vector<uint8_t> int_value(uint32_t x) {
    return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
}

// A tiny param.sfo writer: header, index, key table, then the data table.
std::vector<uint8_t> build_sfo(const std::vector<sfo_entry>& entries) {
    const size_t index_end = 20 + 16 * entries.size();
    std::vector<uint8_t> keys, data;
    std::vector<uint8_t> out(index_end);
    out[0] = 0x00;
    out[1] = 'P';
    out[2] = 'S';
    out[3] = 'F';
    put32(out, 4, 0x101);
    put32(out, 16, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 20 + 16 * i;
        put16(out, e + 0, static_cast<uint16_t>(keys.size()));
        put16(out, e + 2, entries[i].format);
        put32(out, e + 4, static_cast<uint32_t>(entries[i].value.size()));
        put32(out, e + 8, static_cast<uint32_t>(entries[i].value.size()));
        put32(out, e + 12, static_cast<uint32_t>(data.size()));
        keys.insert(keys.end(), entries[i].key.begin(), entries[i].key.end());
        keys.push_back(0);
        data.insert(data.end(), entries[i].value.begin(), entries[i].value.end());
    }
    while (keys.size() % 4)
        keys.push_back(0);
    put32(out, 8, static_cast<uint32_t>(index_end));
    put32(out, 12, static_cast<uint32_t>(index_end + keys.size()));
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<sfo_entry> good_entries() {
    return {
        {"ATTRIBUTE", 0x0404, int_value(0x12345678)},
        {"INSTALL_DIR_SAVEDATA", 0x0204, text_value("CUSA00001")},
        {"TITLE", 0x0204, text_value("Emberfall III")},
        {"TITLE_ID", 0x0204, text_value("CUSA00001")},
    };
}

class Sfo : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn_sfo_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const auto& f : files)
            unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        files.push_back(path);
        return path;
    }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(Sfo, GoodFileGivesEveryKey) {
    auto path = write("param.sfo", build_sfo(good_entries()));
    char title_id[16] = "UNKNOWN", save[16] = "UNKNOWN", title[128] = "PS4 game";
    uint32_t attribute = 0;
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", title_id, sizeof title_id, nullptr), 1);
    EXPECT_STREQ(title_id, "CUSA00001");
    EXPECT_EQ(sfo_value(path.c_str(), "INSTALL_DIR_SAVEDATA", save, sizeof save, nullptr), 1);
    EXPECT_STREQ(save, "CUSA00001");
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", title, sizeof title, nullptr), 1);
    EXPECT_STREQ(title, "Emberfall III");
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", nullptr, 0, &attribute), 1);
    EXPECT_EQ(attribute, 0x12345678u);
}

TEST_F(Sfo, AbsentKeyAndPrefixKeysDoNotMatch) {
    auto path = write("param.sfo", build_sfo(good_entries()));
    char text[16] = "keep";
    EXPECT_EQ(sfo_value(path.c_str(), "APP_VER", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_I", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID2", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "", text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "keep");
}

TEST_F(Sfo, FoundWithoutOutputsStillReturnsOne) {
    auto path = write("param.sfo", build_sfo(good_entries()));
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", nullptr, 0, nullptr), 1);
    char text[4] = "abc";
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", text, 0, nullptr), 1);
    EXPECT_STREQ(text, "abc"); // size 0: nothing written
    char one[1] = {'x'};
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", one, 1, nullptr), 1);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(Sfo, MissingFileLeavesDefaults) {
    char title[128] = "PS4 game", title_id[16] = "UNKNOWN";
    uint32_t attribute = 0;
    std::string path = dir + "/absent.sfo";
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", title, sizeof title, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", title_id, sizeof title_id, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", nullptr, 0, &attribute), 0);
    EXPECT_STREQ(title, "PS4 game");
    EXPECT_STREQ(title_id, "UNKNOWN");
    EXPECT_EQ(attribute, 0u);
    EXPECT_EQ(sfo_value(dir.c_str(), "TITLE", title, sizeof title, nullptr), 0); // a directory
}

TEST_F(Sfo, TruncatedFiles) {
    auto bytes = build_sfo(good_entries());
    char text[16];
    // Fewer than 20 bytes.
    for (size_t n : {0, 4, 19}) {
        auto path = write("short" + std::to_string(n),
                          std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0) << n;
    }
    // Header only: no entries inside the bytes read.
    auto header = write("header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20));
    EXPECT_EQ(sfo_value(header.c_str(), "ATTRIBUTE", text, sizeof text, nullptr), 0);
    // Cut in the middle of the data table: the last value (TITLE_ID) no
    // longer fits, the earlier ones still do.
    auto cut = std::vector<uint8_t>(bytes.begin(), bytes.end() - 3);
    auto cut_path = write("cut", cut);
    EXPECT_EQ(sfo_value(cut_path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value(cut_path.c_str(), "TITLE", text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "Emberfall III");
    // Cut inside the index: entries past the cut are not walked.
    auto index_cut =
        write("index_cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20 + 16 + 8));
    EXPECT_EQ(sfo_value(index_cut.c_str(), "ATTRIBUTE", text, sizeof text, nullptr), 0);
}

TEST_F(Sfo, ZeroEntries) {
    auto bytes = build_sfo(good_entries());
    put32(bytes, 16, 0);
    auto path = write("zero", bytes);
    char text[16];
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0);
}

TEST_F(Sfo, BadMagic) {
    for (int byte = 0; byte < 4; ++byte) {
        auto bytes = build_sfo(good_entries());
        bytes[byte] ^= 0x20;
        auto path = write("magic" + std::to_string(byte), bytes);
        char text[16];
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0) << byte;
    }
}

TEST_F(Sfo, OffsetsPastTheEnd) {
    const auto base = build_sfo(good_entries());
    const size_t title_id_entry = 20 + 16 * 3;
    char text[16];
    auto expect_skipped = [&](const std::string& name, std::vector<uint8_t> bytes) {
        auto path = write(name, bytes);
        strcpy(text, "keep");
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0) << name;
        EXPECT_STREQ(text, "keep") << name;
        // The other entries are untouched and still found.
        EXPECT_EQ(sfo_value(path.c_str(), "INSTALL_DIR_SAVEDATA", text, sizeof text, nullptr), 1)
            << name;
    };
    {
        auto b = base; // value offset far past the end
        put32(b, title_id_entry + 12, 0x00100000);
        expect_skipped("value_far", b);
    }
    {
        auto b = base; // value length past the end
        put32(b, title_id_entry + 4, 0x10000);
        expect_skipped("length_far", b);
    }
    {
        auto b = base; // offset + length would wrap 32-bit arithmetic to a small number
        put32(b, title_id_entry + 12, 0xFFFFFFF0u);
        put32(b, title_id_entry + 4, 0x20);
        expect_skipped("wrap_offset_length", b);
    }
    {
        auto b = base; // data table + value offset wrap 32 bits
        uint32_t data_table = get32(b, 12);
        uint32_t real = get32(b, title_id_entry + 12);
        // 32-bit sum data_table + offset == real: a valid place, but only by wrapping.
        put32(b, title_id_entry + 12, static_cast<uint32_t>(0x100000000ull - data_table + real));
        expect_skipped("wrap_table_offset", b);
    }
    {
        auto b = base; // length that alone wraps data offset + length
        put32(b, title_id_entry + 4, 0xFFFFFFFFu);
        expect_skipped("wrap_length", b);
    }
    {
        auto b = base; // key offset past the end
        put16(b, title_id_entry + 0, 0xFFFF);
        expect_skipped("key_far", b);
    }
    {
        // Key table offset past the end: no key can be read at all.
        auto b = base;
        put32(b, 8, 0xFFFFFFF0u);
        auto path = write("key_table_far", b);
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0);
        EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", text, sizeof text, nullptr), 0);
    }
    {
        // Data table offset wraps a 32-bit sum with every value offset.
        auto b = base;
        put32(b, 12, 0xFFFFFFFFu);
        auto path = write("data_table_far", b);
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 0);
        EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", text, sizeof text, nullptr), 0);
    }
    {
        // Entry count far beyond the index: only entries inside the bytes count.
        auto b = base;
        put32(b, 16, 0xFFFFFFFFu);
        auto path = write("count_far", b);
        EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 1);
        EXPECT_STREQ(text, "CUSA00001");
        EXPECT_EQ(sfo_value(path.c_str(), "NOT_THERE", text, sizeof text, nullptr), 0);
    }
}

TEST_F(Sfo, KeyWithoutNulInsideTheFileMatchesNothing) {
    // One entry whose key is the last bytes of the file with no NUL after.
    std::vector<uint8_t> b(20 + 16);
    b[1] = 'P';
    b[2] = 'S';
    b[3] = 'F';
    put32(b, 16, 1);
    put32(b, 12, 0);     // data table at 0: value = the header's first 4 bytes
    put32(b, 20 + 4, 4); // length 4
    put32(b, 8, static_cast<uint32_t>(b.size()));
    const std::string key = "TITLE";
    b.insert(b.end(), key.begin(), key.end()); // no NUL
    auto path = write("no_nul", b);
    char text[16];
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", text, sizeof text, nullptr), 0);
    b.push_back(0);
    auto with_nul = write("with_nul", b);
    EXPECT_EQ(sfo_value(with_nul.c_str(), "TITLE", text, sizeof text, nullptr), 1);
}

TEST_F(Sfo, ValuesTooLongForTheBuffer) {
    auto entries = good_entries();
    entries[3].value = text_value("ABCDEFGHIJKLMNOPQRS"); // 20 bytes with its NUL
    auto path = write("long", build_sfo(entries));
    char title_id[16];
    memset(title_id, 'x', sizeof title_id);
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", title_id, sizeof title_id, nullptr), 1);
    EXPECT_STREQ(title_id, "ABCDEFGHIJKLMNO"); // the first 15 bytes and a NUL

    // A 9-byte value (with its NUL) in a 16-byte buffer: the 9 bytes and a NUL.
    entries = good_entries();
    entries[3].value = text_value("ABCD1234");
    auto nine = write("nine", build_sfo(entries));
    memset(title_id, 'x', sizeof title_id);
    EXPECT_EQ(sfo_value(nine.c_str(), "TITLE_ID", title_id, sizeof title_id, nullptr), 1);
    EXPECT_EQ(memcmp(title_id, "ABCD1234\0\0", 10), 0); // min(15, 9) bytes, then one NUL
    EXPECT_EQ(title_id[10], 'x');                       // nothing more written

    // A value without its own NUL still ends with one.
    entries = good_entries();
    entries[2].value = {'A', 'B', 'C'};
    auto raw = write("raw", build_sfo(entries));
    char title[128];
    memset(title, 'x', sizeof title);
    EXPECT_EQ(sfo_value(raw.c_str(), "TITLE", title, sizeof title, nullptr), 1);
    EXPECT_STREQ(title, "ABC");
}

TEST_F(Sfo, OnlyTheFirst64KiBAreSearched) {
    // A key whose entry and value lie within the first 64 KiB is found; one
    // whose value ends past 65,536 bytes is not, even though the file has it.
    std::vector<sfo_entry> entries = good_entries();
    entries.push_back({"ZZ_PADDING", 0x0004, std::vector<uint8_t>(70000, 0xAB)});
    entries.push_back({"ZZ_LATE", 0x0204, text_value("late")});
    auto bytes = build_sfo(entries);
    ASSERT_GT(bytes.size(), 65536u);
    auto path = write("big", bytes);
    char text[16];
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "CUSA00001");
    EXPECT_EQ(sfo_value(path.c_str(), "ZZ_PADDING", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value(path.c_str(), "ZZ_LATE", text, sizeof text, nullptr), 0);

    // A value ending at exactly byte 65,536 is still inside.
    entries = good_entries();
    entries.push_back({"ZZ_EDGE", 0x0204, {}});
    auto probe = build_sfo(entries);
    const size_t room = 65536 - probe.size();
    entries.back().value = std::vector<uint8_t>(room, 'e');
    entries.back().value.back() = 0;
    auto edge_bytes = build_sfo(entries);
    ASSERT_EQ(edge_bytes.size(), 65536u);
    edge_bytes.resize(70000, 0); // trailing bytes past the limit
    auto edge = write("edge", edge_bytes);
    EXPECT_EQ(sfo_value(edge.c_str(), "ZZ_EDGE", text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "eeeeeeeeeeeeeee");
}

TEST_F(Sfo, IntegerAskedWithOnlyATextBuffer) {
    auto path = write("param.sfo", build_sfo(good_entries()));
    char text[16];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", text, sizeof text, nullptr), 1);
    EXPECT_EQ(memcmp(text, "\x78\x56\x34\x12", 4), 0); // the four raw bytes as text
    EXPECT_EQ(text[4], '\0');
}

TEST_F(Sfo, IntegerOutputNeedsIntegerFormatAndFourBytes) {
    auto entries = good_entries();
    entries.push_back({"SHORT_INT", 0x0404, {1, 2}});
    auto path = write("param.sfo", build_sfo(entries));
    uint32_t value = 7;
    char text[16];
    // A text value asked as integer with a buffer: copied as text instead.
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", text, sizeof text, &value), 1);
    EXPECT_EQ(value, 7u);
    EXPECT_STREQ(text, "CUSA00001");
    // Integer format but only 2 bytes, no buffer: found, nothing stored.
    EXPECT_EQ(sfo_value(path.c_str(), "SHORT_INT", nullptr, 0, &value), 1);
    EXPECT_EQ(value, 7u);
    // Both outputs given for a real integer: only the integer is written.
    strcpy(text, "keep");
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", text, sizeof text, &value), 1);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_STREQ(text, "keep");
}

TEST(SfoPathComponent, Table) {
    struct row {
        const char* value;
        const char* expected;
    } rows[] = {
        {"CUSA00001", "CUSA00001"},
        {"NPXS-2000_a", "NPXS-2000_a"},
        {"z", "z"},
        {"", "UNKNOWN"},
        {".", "UNKNOWN"},
        {"..", "UNKNOWN"},
        {"../etc", "UNKNOWN"},
        {"a/b", "UNKNOWN"},
        {"/abs", "UNKNOWN"},
        {"a\\b", "UNKNOWN"},
        {"CUSA 0001", "UNKNOWN"},
        {"CUSA.0001", "UNKNOWN"},
        {"CUSA~1", "UNKNOWN"},
        {"t\xc3\xa9st", "UNKNOWN"},
        {"tab\there", "UNKNOWN"},
        {"new\nline", "UNKNOWN"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"}, // 15 characters fit in 16 bytes
        {"ABCDEFGHIJKLMNOP", "UNKNOWN"},        // 16 would be cut: refused
    };
    for (const auto& r : rows) {
        char out[16];
        memset(out, 'x', sizeof out);
        sfo_path_component(r.value, out, sizeof out);
        EXPECT_STREQ(out, r.expected) << "value \"" << r.value << "\"";
    }
    char out[16] = "x";
    sfo_path_component(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "UNKNOWN");
    char small[4];
    sfo_path_component("../x", small, sizeof small);
    EXPECT_STREQ(small, "UNK");
    char none[1] = {'q'};
    sfo_path_component("ok", none, 0);
    EXPECT_EQ(none[0], 'q');
}

} // namespace
