/*
 * Drives the write log through its calls and checks what it counts, records and prints. Guest
 * memory is a static array whose addresses the lookup function below maps to themselves, so a test
 * plays the guest by storing straight into the array. Each test turns on the modes it needs with a
 * scoped Switches object, makes its notes, then reads the newest records or captures the printed
 * text. Counts may already be above zero when a test starts, so they are compared with a value
 * read beforehand or built into the expected text.
 */
#include <cstring>
#include <regex>
#include <string>
#include <ucontext.h>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_write_log.h"

// A stand-in for the runtime's lookup: one backed region, the test's own
// array, whose guest addresses are its host addresses.
alignas(4096) static u8 region[3 * 4096];

// Answers for the whole array at once: any address inside it gets the same start and end, and end
// is exclusive. An address outside returns false and leaves the outputs untouched, which is how
// the tests produce unreadable ranges.
bool runtime_memory_region_backing(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped,
                                   void** backing) {
    const auto base = reinterpret_cast<uint64_t>(region);
    if (address < base || address >= base + sizeof(region)) {
        return false;
    }
    *start = base;
    *end = base + sizeof(region);
    *mapped = true;
    if (backing != nullptr) {
        *backing = reinterpret_cast<void*>(address);
    }
    return true;
}

namespace {

using namespace ZarnWriteLog;

u64 Guest(u64 offset) {
    return reinterpret_cast<u64>(region) + offset;
}

// Holds the switches for one scope and turns them off at its end, also when an ASSERT leaves the
// test early. It must be a named variable, since a temporary would switch off again at once. The
// destructor sets everything off rather than restoring earlier values, so these do not nest.
struct Switches {
    Switches(int mode, bool fault_writes, bool clobber = false) {
        Detail::SetSwitches(mode, fault_writes, clobber);
    }
    ~Switches() { Detail::SetSwitches(0, false, false); }
};

TEST(WriteLog, WatchedValueScanCoversAlignedWordsOfShortWrites) {
    const Switches on{1, false};
    u64 words[9] = {};
    words[1] = WatchedValue;
    const u64 hits_before = HitsHead();
    // 16 bytes at 4 past a multiple of 8: only the word at +4 is aligned
    // inside, and it holds bytes 4..11 of the data.
    u8 data[16] = {};
    // The write starts at 0x10000004, so data + 4 lands on 0x10000008, a multiple of 8. That is
    // the address the hit must carry, while its length stays that of the whole write.
    std::memcpy(data + 4, &WatchedValue, 8);
    Note(0x1000'0004, data, 16, Source::WriteData);
    ASSERT_EQ(HitsHead(), hits_before + 1);
    const HitRecord hit = HitAt(HitsHead() - 1);
    EXPECT_EQ(hit.address, 0x1000'0008u);
    EXPECT_EQ(hit.length, 16u);
    EXPECT_EQ(hit.value, WatchedValue);
    EXPECT_EQ(hit.source, static_cast<u32>(Source::WriteData));
    // The value straddling aligned words is not seen; a 72-byte write is not
    // scanned at all.
    Note(0x1000'0000, data, 16, Source::WriteData);
    // In the write before this one the value's only nonzero byte falls on data[8], so the aligned
    // words read 0 and 0x53 and neither matches. Here words[1] does hold the value on an aligned
    // address, so only the length of 72 can keep it from being a hit.
    Note(0x1000'0000, words, 72, Source::Fence);
    EXPECT_EQ(HitsHead(), hits_before + 1);
    // Skipping the scan does not skip the log: the 72-byte write is still the newest ring record,
    // and first_bytes is 0 because words[0] is.
    const WriteRecord last = RecordAt(Head() - 1);
    EXPECT_EQ(last.length, 72u);
    EXPECT_EQ(last.first_bytes, 0u);
    EXPECT_EQ(last.source, static_cast<u32>(Source::Fence));
}

TEST(WriteLog, ModesDecideWhatIsRecorded) {
    struct Case {
        int mode;
        bool fault_writes;
        u64 ring_records;  // from Note(Backing), Note(Fence), NoteIntent
        u64 fault_records; // from Note(Backing), NoteDownload, NoteWriteSite
    };
    // The two logs are independent: mode 1 adds 2 ring records with fault writes on or off, and
    // fault writes add 3 records in mode 0 as in mode 1. Only the totals are compared, so a
    // failure does not tell which call was or wasn't recorded.
    const Case cases[] = {
        {0, false, 0, 0}, {1, false, 2, 0}, {2, false, 1, 0}, {0, true, 0, 3}, {1, true, 2, 3}};
    const u32 value = 7;
    for (const Case& c : cases) {
        const Switches on{c.mode, c.fault_writes};
        const u64 ring_before = Head(), fault_before = FaultHead();
        Note(0x2000, &value, 4, Source::Backing);
        Note(0x2000, &value, 4, Source::Fence);
        NoteIntent(0x2000, &value, 4, Source::EopDecoded);
        ::testing::internal::CaptureStderr();
        // No fence was noted at this address, so the download has nothing to report and stderr
        // must stay empty in every mode.
        NoteDownload(0x9000'0000, &value, 4);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        NoteWriteSite(0x2000, 4, 3);
        EXPECT_EQ(Head() - ring_before, c.ring_records) << "mode " << c.mode;
        EXPECT_EQ(FaultHead() - fault_before, c.fault_records) << "mode " << c.mode;
        if (c.fault_writes) {
            // Depends on the order of the calls above: the write site was noted last and the
            // download just before it. The site number 3 is stored as an offset from SiteKindBase.
            EXPECT_EQ(FaultRecordAt(FaultHead() - 1).source, SiteKindBase + 3);
            EXPECT_EQ(FaultRecordAt(FaultHead() - 2).source, DownloadKind);
        }
    }
    EXPECT_STREQ(SourceName(5), "EOS (decoded)");
    EXPECT_STREQ(SourceName(6), "?");
}

TEST(WriteLog, ReadbackOverwriteReportsStopAfterFifty) {
    const Switches on{1, false};
    const u64 fence = 0x1122334455667788ull;
    Note(0x7000'0010, &fence, 8, Source::Fence);
    u8 landing[32];
    // Each byte equals its offset, so the 8 bytes landing on the fence at +0x10 are 0x10 to 0x17,
    // read little-endian as 0x1716151413121110 in the report.
    for (u8 i = 0; i < 32; ++i) {
        landing[i] = i;
    }
    ::testing::internal::CaptureStderr();
    NoteDownload(0x7000'0000, landing, 32);
    const std::string first = ::testing::internal::GetCapturedStderr();
    // The age and thread id differ from run to run, hence a pattern. regex_match must consume the
    // whole text, so any second line would fail it too.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("Write log: readback 0x70000000 \\+32 overwrites fence 0x70000010 \\+8 "
                          "\\(wrote 0x1122334455667788, [0-9.]+ s ago, tid [0-9]+\\) with "
                          "0x1716151413121110\n")))
        << first;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 60; ++i) {
        NoteDownload(0x7000'0000, landing, 32);
    }
    const std::string rest = ::testing::internal::GetCapturedStderr();
    // Each report is one line. The first download used one of the fifty, so 60 more print 49 and
    // the last 11 are silent.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 49);
}

// Returns the report as a string by way of a temporary file. The position after writing is the
// length, so ftell has to come before rewind.
std::string Report(const ZarnWriteLog::FaultRegisters& regs) {
    std::FILE* file = std::tmpfile();
    DumpFaultReport(regs, file);
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const std::size_t read = std::fread(text.data(), 1, text.size(), file);
    text.resize(read);
    std::fclose(file);
    return text;
}

TEST(WriteLog, FaultReportFromASyntheticContext) {
    std::memset(region, 0, sizeof(region));
    FaultRegisters regs{};
    // Has to run before the Switches object below exists, as it checks the report with everything
    // off.
    EXPECT_EQ(Report(regs), "") << "both switches off: nothing";

    const Switches on{1, true};
    const u64 target = Guest(4096 + 64);
    const u64 label_value = WatchedValue;
    // Both notes cover the same 8 bytes, so the report has a fence label to compare and also a
    // logged write that covers the address in rax.
    Note(target, &label_value, 8, Source::Fence);
    Note(target, &label_value, 8, Source::Backing);
    // The guest changed the label since.
    const u64 now_value = 42;
    std::memcpy(region + 4096 + 64, &now_value, 8);
    regs.rax = target;
    regs.rdi = 0x1234;                     // below 65,536: no block
    regs.rbx = Guest(sizeof(region) - 32); // its 64 bytes run past the region
    ucontext_t context{};
    // The registers travel in a ucontext_t, the form in which a Linux signal handler receives
    // them. Those not set here stay zero from the initializer.
    context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(regs.rax);
    context.uc_mcontext.gregs[REG_RDI] = static_cast<greg_t>(regs.rdi);
    context.uc_mcontext.gregs[REG_RBX] = static_cast<greg_t>(regs.rbx);
    ::testing::internal::CaptureStderr();
    zarn_write_log_dump(&context);
    const std::string text = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(text.find("Fault writes: " + std::to_string(FaultHead()) +
                        " writes logged (ZARN_FAULT_WRITES)\n"),
              std::string::npos);
    char line[128];
    std::snprintf(line, sizeof(line), "Fault writes: rax=%#llx: 000000000000002a",
                  static_cast<unsigned long long>(target));
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("Fault writes: rax+0x100:"), std::string::npos);
    EXPECT_EQ(text.find("Fault writes: rdi="), std::string::npos);
    EXPECT_EQ(text.find("Fault writes: rbx="), std::string::npos);
    EXPECT_NE(text.find("(COVERS IT)\n"), std::string::npos);
    // A register too small to be dumped as a memory block is still listed with its plain value.
    EXPECT_NE(text.find("Write log: rdi=0x1234\n"), std::string::npos);
    EXPECT_NE(text.find("Write log: pattern fence"), std::string::npos);
    std::snprintf(line, sizeof(line), "Write log: [%#llx] = 0x2a\n",
                  static_cast<unsigned long long>(target));
    EXPECT_NE(text.find(line), std::string::npos);
    // 0x5300000000 is WatchedValue as the fence wrote it. Memory now holds 42, so the same label
    // must be marked as changed.
    std::snprintf(line, sizeof(line), "Write log: label %#llx +8: fence wrote 0x5300000000 ",
                  static_cast<unsigned long long>(target));
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_NE(text.find("now holds 0x2a (CHANGED)\n"), std::string::npos);
    EXPECT_NE(text.find("Write log:   over it fence"), std::string::npos);
    EXPECT_NE(text.find(" changed\nWrite log: " + std::to_string(Head()) + " writes logged\n"),
              std::string::npos);
}

TEST(WriteLog, FourByteLabelsCompareTheLowHalf) {
    std::memset(region, 0, sizeof(region));
    const Switches on{1, false};
    const u64 address = Guest(8192);
    const u32 value = 5;
    Note(address, &value, 4, Source::Fence);
    const u64 word = 0xFFFF'0000'0000'0005ull; // high half differs only
    std::memcpy(region + 8192, &word, 8);
    FaultRegisters regs{};
    regs.rax = address;
    const std::string text = Report(regs);
    char line[128];
    std::snprintf(line, sizeof(line), "Write log: label %#llx +4: fence wrote 0x5 ",
                  static_cast<unsigned long long>(address));
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out this label's line alone, so a "(CHANGED)" elsewhere in the report cannot affect the
    // check. Comparing all 8 bytes would set 0xFFFF000000000005 against 5 and mark it wrongly.
    const std::string label_line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(label_line.find("(CHANGED)"), std::string::npos) << label_line;
}

TEST(WriteLog, ClobberChecksFindNewerGuestBytes) {
    std::memset(region, 0, sizeof(region));
    const Switches on{0, true, true};
    const u64 address = Guest(64);
    u8 landing[32] = {};
    // The key is only an address that ties a snapshot to its later check or drop; the test never
    // fills the storage behind it.
    int key_storage[4];
    const void* key = &key_storage[0];

    // The guest wrote bytes 8..9 after the copy; the landing would undo them.
    ClobberSnap(key, address, 32);
    // Counts the bytes held in pending snapshots: 32 now, and 0 again once the check has consumed
    // this one.
    EXPECT_EQ(ClobberBytes(), 32u);
    region[64 + 8] = 0xAA;
    region[64 + 9] = 0xBB;
    const u64 value = 0xAABB;
    Note(address + 8, &value, 2, Source::Backing);
    const u64 hits_before = ClobberHits();
    ::testing::internal::CaptureStdout();
    ClobberCheck(key, address, landing, 32, "buffer fast");
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ClobberBytes(), 0u);
    EXPECT_EQ(ClobberHits(), hits_before + 1);
    char expected[160];
    std::snprintf(expected, sizeof(expected),
                  "fh3 clobber: buffer fast landing %#llx +32 overwrites 2 newer bytes (2 changed "
                  "since the copy, ",
                  static_cast<unsigned long long>(address));
    // rfind from position 0 returning 0 means the line starts with the expected text.
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    // The dump starts at the first newer byte, offset 8, and the remaining 24 bytes make three
    // words. Bytes AA BB read little-endian as bbaa.
    EXPECT_NE(line.find("; newer 000000000000bbaa 0000000000000000 0000000000000000; landing "
                        "0000000000000000 0000000000000000 0000000000000000; before "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("; emulation writes since: [backing "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');

    // A landing that carries the guest's new bytes overwrites nothing newer;
    // a mismatched range consumes the snapshot silently; so does a drop.
    struct Case {
        u64 check_address;
        u64 check_length;
        bool landing_matches;
    };
    for (const Case c :
         {Case{address, 32, true}, Case{address + 8, 24, false}, Case{address, 16, false}}) {
        ClobberSnap(key, address, 32);
        // XOR with a nonzero value guarantees a change after the snapshot in every round. The
        // landing is copied afterwards, so it carries the new byte.
        region[64 + 8] ^= 0x11;
        std::memcpy(landing, region + 64, 32);
        if (!c.landing_matches) {
            // Makes the landing differ in the mismatched cases, so their silence comes from the
            // range and not from equal bytes.
            landing[8] ^= 0xFF;
        }
        const u64 checks = ClobberChecked();
        ::testing::internal::CaptureStdout();
        ClobberCheck(key, c.check_address, landing, c.check_length, "leaf");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(ClobberChecked(), checks + 1);
        EXPECT_EQ(ClobberBytes(), 0u);
    }
    ClobberSnap(key, address, 32);
    ClobberDrop(key);
    EXPECT_EQ(ClobberBytes(), 0u);
    const u64 checks = ClobberChecked();
    ClobberCheck(key, address, landing, 32, "leaf");
    EXPECT_EQ(ClobberChecked(), checks) << "nothing to check after a drop";
    // Oversized, empty and unreadable ranges are not snapped.
    ClobberSnap(key, address, 0);
    ClobberSnap(key, address, (8ull << 20) + 1);
    // 0x10 lies outside the array, so the lookup returns false and there is nothing to copy.
    ClobberSnap(key, 0x10, 8);
    EXPECT_EQ(ClobberBytes(), 0u);
}

} // namespace
