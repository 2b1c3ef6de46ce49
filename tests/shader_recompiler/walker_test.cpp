// The resource-table walker: slots the compiler gives constant reads, the
// dwords its code copies from guest memory, what hostile tables read, the
// recording of a walk, faulting loads, and walker code from the cache.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/path_util.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/srt_walker.h"
#include "shader_recompiler/srt_walker_code.h"
#include "shader_recompiler/options.h"
#include "walker_support.h"

namespace {

using namespace WalkerTest;
using EntryTest::GuestImage;

constexpr u64 TableAt = 0x300000;

TEST(WalkerCompiler, SlotsFollowTableOffsetsAndEqualReadsShareOne) {
    GuestImage memory{TableAt, 0x1000};
    Write(TableAt, {0xA0, 0xA1, 0xA2});
    Walk w;
    w.Point(2, TableAt);
    Inst* two = w.Read(w.Table(2), 2);
    Inst* zero = w.Read(w.Table(2), 0);
    Inst* again = w.Read(w.Table(2), 2);
    w.Compile();
    EXPECT_EQ(w.Slot(zero), 16u);
    EXPECT_EQ(w.Slot(two), 17u);
    EXPECT_EQ(w.Slot(again), 17u);
    EXPECT_EQ(w.p.info.srt_info.flat_dwords, 18u);
    EXPECT_EQ(w.Flat(zero), 0xA0u);
    EXPECT_EQ(w.Flat(two), 0xA2u);

    // Without reads through pointers there is no walker.
    Walk none;
    none.ir.GetUserData(ScalarReg{0});
    none.Compile();
    EXPECT_EQ(none.p.info.srt_info.walker, nullptr);
    EXPECT_EQ(none.p.info.srt_info.flat_dwords, 16u);
}

// The inner table is walked after every read of the outer one; a computed
// offset reads the table at what the user data says, and nowhere else when
// the user data says too much.
TEST(WalkerCompiler, NestedTablesAndComputedOffsets) {
    GuestImage memory{TableAt, 0x2000};
    const u64 inner = TableAt + 0x1000;
    std::vector<u32> outer(16, 0);
    outer[3] = 0xC3;
    outer[4] = static_cast<u32>(inner);
    outer[5] = 0xFFFF0000u; // high bits the walker drops
    outer[10] = 0xC10;
    Write(TableAt, outer);
    Write(inner, {0xB0, 0xB1});
    Walk w;
    w.Point(2, TableAt);
    const Value table = w.Table(2);
    Inst* nested = w.Read(w.Nested(table, 4), 1);
    Inst* direct = w.Read(table, 3);
    Inst* computed = w.Read(table, w.ir.IAdd(U32{w.ir.GetUserData(ScalarReg{4})}, w.ir.Imm32(8u)));
    w.ud[4] = 2;
    w.Compile();
    EXPECT_EQ(w.Flat(direct), 0xC3u);
    EXPECT_EQ(w.Flat(computed), 0xC10u);
    EXPECT_EQ(w.Flat(nested), 0xB1u);
    EXPECT_GT(w.Slot(nested), w.Slot(computed));
    EXPECT_GT(w.Slot(computed), w.Slot(direct));

    for (const u32 hostile : {0x3FFFFFF0u, 0xFFFFFFFFu}) {
        w.ud[4] = hostile;
        w.Refresh();
        EXPECT_EQ(w.Flat(computed), 0u) << hostile;
        EXPECT_EQ(w.Flat(direct), 0xC3u) << hostile;
    }
}

// Offsets the walker computes from the user data agree with what folding
// makes of the same operations on immediates.
TEST(WalkerCompiler, ComputedOffsetsAgreeWithFolding) {
    GuestImage memory{TableAt, 0x1000};
    std::vector<u32> words(64);
    for (u32 i = 0; i < words.size(); ++i)
        words[i] = 0x100 + i;
    Write(TableAt, words);
    using Build = std::function<U32(IREmitter&, const U32&, const U32&, const U32&)>;
    struct Case {
        const char* what;
        Build offset;
        u32 index; // with user data 4, 5, 6 = 3, 1, 32
    };
    const Case cases[] = {
        {"a + 8",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return U32{ir.IAdd(a, ir.Imm32(8u))};
         },
         11},
        {"20 - a",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return U32{ir.ISub(ir.Imm32(20u), a)};
         },
         17},
        {"a - b",
         [](IREmitter& ir, const U32& a, const U32& b, const U32&) { return U32{ir.ISub(a, b)}; },
         2},
        {"a * 5",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return U32{ir.IMul(a, ir.Imm32(5u))};
         },
         15},
        {"a << b",
         [](IREmitter& ir, const U32& a, const U32& b, const U32&) {
             return U32{ir.ShiftLeftLogical(a, b)};
         },
         6},
        {"48 >> a",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return U32{ir.ShiftRightLogical(ir.Imm32(48u), a)};
         },
         6},
        {"umin(a, b)",
         [](IREmitter& ir, const U32& a, const U32& b, const U32&) { return ir.UMin(a, b); }, 1},
        {"umax(a, 9)",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return ir.UMax(a, ir.Imm32(9u));
         },
         9},
        {"a ^ b",
         [](IREmitter& ir, const U32& a, const U32& b, const U32&) {
             return U32{ir.BitwiseXor(a, b)};
         },
         2},
        {"bits 0-31 of a",
         [](IREmitter& ir, const U32& a, const U32&, const U32&) {
             return U32{ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(32u))};
         },
         3},
        {"bits b, c of a",
         [](IREmitter& ir, const U32& a, const U32& b, const U32& c) {
             return U32{ir.BitFieldExtract(a, b, c)};
         },
         1},
        {"bits 32 up of a",
         [](IREmitter& ir, const U32& a, const U32&, const U32& c) {
             return U32{ir.BitFieldExtract(a, c, ir.Imm32(4u))};
         },
         0},
    };
    for (const Case& c : cases) {
        Walk w;
        w.Point(2, TableAt);
        w.ud[4] = 3;
        w.ud[5] = 1;
        w.ud[6] = 32;
        const auto ud = [&](u32 reg) { return w.ir.GetUserData(ScalarReg{reg}); };
        Inst* read = w.Read(w.Table(2), c.offset(w.ir, ud(4), ud(5), ud(6)));
        w.Compile();
        ASSERT_NE(w.Slot(read), 0u) << c.what;
        EXPECT_EQ(w.Flat(read), 0x100 + c.index) << c.what;
    }
}

// Every kind of bad pointer reads zeros or the table it really names, and
// nothing outside guest mappings.
TEST(WalkerRunTime, HostileTablesReadOnlyMappedGuestMemory) {
    GuestImage memory{TableAt, 0x1000};
    GuestImage short_map{TableAt + 0x10000, 8};
    Write(TableAt, {0x10, 0x11, 0, 0});
    // Past the 8 bytes of its mapping the page holds bytes no walk may see.
    Write(TableAt + 0x10000, {0x20, 0x21, 0xEEEE, 0xEEEE, 0xEEEE});
    static const std::vector<u32> host_table{0x30, 0x31, 0, 0};
    const u64 host = reinterpret_cast<u64>(host_table.data());
    struct Case {
        const char* what;
        u64 pointer;
        u64 self_at; // where the table's own pointer goes, 0 for none
        std::array<u32, 4> flat;
    };
    const Case cases[] = {
        {"mapped", TableAt, 0, {0x10, 0x11, 0, 0}},
        {"high bits set", TableAt | (0xFFFFull << 48), 0, {0x10, 0x11, 0, 0}},
        {"self-referencing", TableAt, TableAt, {0x10, 0x11, 0x10, 0}},
        {"not mapped", 0x7F000000, 0, {0, 0, 0, 0}},
        {"in host memory", host, 0, {0, 0, 0, 0}},
        {"at a mapping's end", TableAt + 0x10000, 0, {0x20, 0x21, 0, 0}},
        {"null", 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Write(TableAt + 8, {static_cast<u32>(c.self_at), static_cast<u32>(c.self_at >> 32)});
        Walk w;
        w.Point(2, c.pointer);
        const Value table = w.Table(2);
        Inst* reads[4] = {w.Read(table, 0), w.Read(table, 1), w.Read(w.Nested(table, 2), 0),
                          w.Read(table, 0xFFFFFFFFu)};
        w.Compile();
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(w.Flat(reads[i]), c.flat[i]) << c.what << ", read " << i;
    }
}

// A load that faults yields 0, warns once per load, and the same walker
// reads the data once the pages are readable: nothing was patched.
TEST(WalkerRunTime, FaultingLoadsReadZeroUntilThePagesAreReadable) {
    GuestImage memory{TableAt, 0x2000};
    const u64 table = TableAt + 0x1000;
    Write(table, {0x40, 0x41});
    Walk w;
    // A run that starts 32 bytes before the faulting page: its first load
    // reads, the next faults and must not pass the first one's data on.
    const u64 crossing = table - 32;
    Write(crossing, std::vector<u32>(8, 0xEEEE));
    w.Point(2, crossing);
    std::vector<Inst*> across;
    for (u32 i = 0; i < 16; ++i)
        across.push_back(w.Read(w.Table(2), i));
    w.Point(4, table);
    Inst* first = w.Read(w.Table(4), 0);
    Inst* second = w.Read(w.Table(4), 1);
    // A run of dwords, copied eight and then four at a time where the host
    // allows.
    std::vector<Inst*> run;
    for (u32 i = 8; i < 20; ++i)
        run.push_back(w.Read(w.Table(4), i));
    std::vector<u32> words(run.size());
    for (u32 i = 0; i < words.size(); ++i)
        words[i] = 0x48 + i;
    Write(table + 32, words);
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(table), 0x1000, PROT_NONE), 0);
    testing::internal::CaptureStderr();
    w.Compile();
    w.Refresh();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.Flat(first), 0u);
    EXPECT_EQ(w.Flat(second), 0u);
    for (Inst* read : run)
        EXPECT_EQ(w.Flat(read), 0u);
    for (u32 i = 0; i < across.size(); ++i)
        EXPECT_EQ(w.Flat(across[i]), i < 8 ? 0xEEEEu : 0u) << i;
    const bool vector = Shader::SrtCode::VectorCopies();
    const std::size_t loads = 2 + (vector ? 2 : run.size()) + (vector ? 1 : 8);
    EXPECT_EQ(Count(log, "Patched SRT walker at"), loads) << log;
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(table), 0x1000, PROT_READ | PROT_WRITE), 0);
    w.Refresh();
    EXPECT_EQ(w.Flat(first), 0x40u);
    EXPECT_EQ(w.Flat(second), 0x41u);
    for (u32 i = 0; i < run.size(); ++i)
        EXPECT_EQ(w.Flat(run[i]), 0x48u + i);
    EXPECT_EQ(w.Flat(across[8]), 0x40u);
}

// The fault handler writes nothing itself (a signal handler may not log);
// the load's line comes once the walk that faulted has returned.
TEST(WalkerRunTime, TheFaultLineIsWrittenAfterTheWalk) {
    GuestImage memory{TableAt, 0x1000};
    Walk w;
    w.Point(2, TableAt);
    Inst* read = w.Read(w.Table(2), 0);
    w.Compile();
    const u8* const code = static_cast<const u8*>(w.p.info.srt_info.walker);
    ASSERT_NE(code, nullptr);
    u64 rip = 0;
    Shader::SrtWalkerLoad load;
    for (u32 at = 0; at < 256 && rip == 0; ++at) {
        if (Shader::DecodeSrtWalkerLoad(code + at, load)) rip = reinterpret_cast<u64>(code + at);
    }
    ASSERT_NE(rip, 0u);
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Shader::SrtWalkerSignalHandler(&context, 0xF00D000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(static_cast<u64>(context.uc_mcontext.gregs[REG_RIP]), rip + load.length);
    Write(TableAt, {0x70});
    testing::internal::CaptureStderr();
    w.Refresh();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, fmt::format("Patched SRT walker at {:#x}, fault address 0xf00d000", rip)),
              1u)
        << log;
    EXPECT_EQ(w.Flat(read), 0x70u);
}

// The pointer stored across a page boundary records both pages; pointers in
// the user data record nothing; adjacent dwords make one run and one check,
// which holds until the table changes.
TEST(WalkerRunTime, RecordingNamesPagesRunsAndChecks) {
    GuestImage memory{TableAt, 0x3000};
    const u64 pointer_at = TableAt + 0xFFC;
    const u64 inner = TableAt + 0x2000;
    Write(TableAt, {0x50, 0x51});
    Write(pointer_at, {static_cast<u32>(inner), 0});
    Write(inner, {0x60});
    Walk w;
    w.Point(2, TableAt);
    const Value table = w.Table(2);
    w.Read(table, 0);
    w.Read(table, 1);
    w.Read(w.Nested(table, 0x3FF), 0);
    w.Compile();

    std::vector<u64> read_pages, ptr_pages;
    std::vector<Shader::SrtGuestRun> runs;
    std::vector<Shader::SrtCheck> checks;
    std::vector<u8> bytes;
    Shader::t_srt_read_pages = &read_pages;
    Shader::t_srt_ptr_pages = &ptr_pages;
    Shader::t_srt_guest_runs = &runs;
    Shader::t_srt_checks = &checks;
    Shader::t_srt_check_bytes = &bytes;
    w.Refresh();
    Shader::t_srt_read_pages = nullptr;
    Shader::t_srt_ptr_pages = nullptr;
    Shader::t_srt_guest_runs = nullptr;
    Shader::t_srt_checks = nullptr;
    Shader::t_srt_check_bytes = nullptr;

    const u64 page = TableAt >> 12;
    EXPECT_EQ(ptr_pages, (std::vector<u64>{page, page + 1}));
    ASSERT_GE(read_pages.size(), 2u);
    EXPECT_EQ(read_pages[0], page);
    EXPECT_EQ(read_pages[1], page + 1);
    // The pointer's 8 bytes, then the dwords copied in slot order.
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0].address, pointer_at);
    EXPECT_EQ(runs[0].length, 8u);
    EXPECT_EQ(runs[1].address, TableAt);
    EXPECT_EQ(runs[1].length, 8u);
    ASSERT_GE(checks.size(), 2u);
    EXPECT_EQ(checks[1].length, 8u);
    EXPECT_TRUE(Shader::SrtChecksHold(checks, bytes, false, nullptr));
    Write(TableAt + 4, {0x99});
    EXPECT_FALSE(Shader::SrtChecksHold(checks, bytes, false, nullptr));
}

TEST(WalkerRunTime, CachedCodeMustBeSealedWalkerCode) {
    GuestImage memory{TableAt, 0x1000};
    Walk w;
    w.Point(2, TableAt);
    w.Read(w.Table(2), 0);
    w.Compile();
    const auto* generated = static_cast<const u8*>(w.p.info.srt_info.walker);
    const std::vector<u8> valid(generated, generated + w.p.info.srt_info.walker_size);
    const void* registered = Shader::RegisterWalkerCode(valid.data(), valid.size());
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(std::memcmp(registered, valid.data(), valid.size()), 0);
    // It writes slot 16: a flat buffer of 16 dwords, as a damaged record may
    // ask for, is not walked into, nor is code outside the buffer run.
    std::vector<u32> flat(16, 0xF1A7);
    std::vector<Shader::SrtGpuLeaf> leaves;
    testing::internal::CaptureStderr();
    Shader::RunSrtWalker(registered, w.ud.data(), flat.data(), 16, false, leaves);
    Shader::RunSrtWalker(valid.data(), w.ud.data(), flat.data(), 16, false, leaves);
    const std::string refused_run = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flat, std::vector<u32>(16, 0xF1A7));
    EXPECT_NE(refused_run.find("not run: it writes 17 flat dwords of 16"), std::string::npos)
        << refused_run;

    std::vector<u8> wrong_hash = valid;
    wrong_hash.back() ^= 1;
    std::vector<u8> ret_not_last = Sealed({0xC3, 0x90});
    const struct {
        const char* what;
        std::vector<u8> code;
    } refused[] = {
        {"a hash that does not match", wrong_hash},
        {"int3", Sealed({0xCC})},
        {"jmp rax", Sealed({0xFF, 0xE0})},
        {"syscall", Sealed({0x0F, 0x05})},
        {"a store through the table", Sealed({0x44, 0x89, 0x17})}, // mov [rdi], r10d
        {"a load through fs", Sealed({0x64, 0x44, 0x8B, 0x17})},   // mov r10d, fs:[rdi]
        // mov [rsi+0x40], r10d: slot 16 without its source
        {"a slot without its source", Sealed({0x44, 0x89, 0x56, 0x40})},
        // mov rax, [r8+8]; mov [rax+0x80], r11; mov [rsi+0x42], r10d: the
        // source of slot 16, a store over slots 16 and 17
        {"a store past the slot it starts in",
         Sealed({0x49, 0x8B, 0x40, 0x08, 0x4C, 0x89, 0x98, 0x80, 0, 0, 0, 0x44, 0x89, 0x56, 0x42})},
        {"code after the ret", ret_not_last},
        {"a hash alone", std::vector<u8>(8, 0)},
    };
    for (const auto& row : refused)
        EXPECT_EQ(Shader::RegisterWalkerCode(row.code.data(), row.code.size()), nullptr)
            << row.what;

    const void* end = Shader::RegisterWalkerCode(valid.data(), 0);
    Shader::SrtWalkerLoad load;
    EXPECT_FALSE(Shader::DecodeSrtWalkerLoad(end, load));
    // The prologue, the pointer's visit and then the dword's load.
    const u8* code = static_cast<const u8*>(registered);
    bool found = false;
    for (u64 at = 0; at + 8 < valid.size() && !found; ++at)
        found = Shader::DecodeSrtWalkerLoad(code + at, load) && !load.is_qword;
    EXPECT_TRUE(found);
    EXPECT_EQ(load.width, 4u);
}

// A window of the whole table's start serves a per-lane offset; its length
// is the window option's, and the trace names the shader's windowed reads.
TEST(WalkerWindow, PerLaneReadsShareOneWindow) {
    for (const u32 window : {256u, 16u, 4096u}) {
        SCOPED_TRACE(window);
        GuestImage memory{TableAt, 0x10000};
        std::vector<u32> words(4096);
        for (u32 i = 0; i < words.size(); ++i)
            words[i] = 0x1000 + i;
        Write(TableAt, words);
        Shader::RecompilerOptions options;
        options.const_window_dwords = window;
        options.window_trace = window == 256;
        Walk w;
        w.p.info.options = &options;
        w.Point(2, TableAt);
        const U32 lane = w.ir.GetAttributeU32(Attribute::LocalInvocationId);
        Inst* read = w.Read(w.Table(2), lane);
        testing::internal::CaptureStdout();
        w.Compile();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read->Flags<u64>() & 0x1FFFF, 0x10000u | 16u);
        EXPECT_EQ(w.p.info.srt_info.flat_dwords, 16 + window);
        EXPECT_EQ(w.Flat(16), 0x1000u);
        EXPECT_EQ(w.Flat(15 + window), 0x1000u + window - 1);
        const bool traced = out.find("fh3 window: shader 0000000000005157: 1 per-lane ReadConst "
                                     "(0 from addr64)") != std::string::npos;
        EXPECT_EQ(traced, options.window_trace) << out;
    }
}

// Slots are 16 bits: reads past the last stay with guest memory, and a
// window that does not fit refuses the shader.
TEST(WalkerCompiler, TheFlatBufferEndsAtTheLastSlot) {
    GuestImage memory{TableAt, 0x1000};
    constexpr u32 Reads = 65530;
    Walk w;
    w.Point(2, TableAt);
    std::vector<Inst*> reads;
    const Value table = w.Table(2);
    for (u32 i = 0; i < Reads; ++i)
        reads.push_back(w.Read(table, i));
    testing::internal::CaptureStderr();
    w.Compile();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.Slot(reads[0]), 16u);
    EXPECT_EQ(w.Slot(reads[65519]), 65535u);
    EXPECT_EQ(w.Slot(reads[65520]), 0u);
    EXPECT_EQ(w.Slot(reads.back()), 0u);
    EXPECT_EQ(w.p.info.srt_info.flat_dwords, 65536u);
    EXPECT_EQ(Count(log, "Flat buffer full"), 10u);

    Walk windowed;
    windowed.Point(2, TableAt);
    const Value t = windowed.Table(2);
    for (u32 i = 0; i < 65500; ++i)
        windowed.Read(t, i);
    windowed.Read(t, windowed.ir.GetAttributeU32(Attribute::LocalInvocationId));
    testing::internal::CaptureStderr();
    EXPECT_THROW(windowed.Compile(), Shader::TranslationError);
    testing::internal::GetCapturedStderr();
}

TEST(WalkerDump, ListsTheWalkerFromItsFirstInstructionToItsRet) {
    GuestImage memory{TableAt, 0x1000};
    Shader::RecompilerOptions options;
    options.dump_shaders = true;
    Walk w;
    w.p.info.options = &options;
    w.p.info.pgm_hash = 0xD0D0;
    w.Point(2, TableAt);
    w.Read(w.Table(2), 0);
    w.Compile();
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps" /
                      "cs_0x000000000000d0d0.srtprogram.txt";
    std::ifstream file{path};
    ASSERT_TRUE(file.is_open()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "mov r8, rdx");
    EXPECT_EQ(lines.back(), "ret");
}

// A pointer is followed only when its high dword is the dword after its low
// one in the same table; otherwise its reads stay with guest memory.
TEST(WalkerCompiler, PointersTakeBothDwordsFromOneTable) {
    GuestImage memory{TableAt, 0x2000};
    const u64 inner = TableAt + 0x1000;
    Write(TableAt, {static_cast<u32>(inner), 0, 0, 0});
    Write(inner, {0x77});
    struct Case {
        const char* what;
        std::function<Value(Walk&, const Value&)> pointer;
        bool followed;
    };
    const Case cases[] = {
        {"dwords 0 and 1 of the table", [](Walk& w, const Value& t) { return w.Nested(t, 0); },
         true},
        {"dwords 0 and 2",
         [](Walk& w, const Value& t) {
             return w.ir.CompositeConstruct(Value{w.Read(t, 0)}, Value{w.Read(t, 2)});
         },
         false},
        {"a high dword from the user data",
         [](Walk& w, const Value& t) {
             return w.ir.CompositeConstruct(Value{w.Read(t, 0)}, w.ir.GetUserData(ScalarReg{5}));
         },
         false},
        {"user-data registers 2 and 4",
         [](Walk& w, const Value&) {
             return w.ir.CompositeConstruct(w.ir.GetUserData(ScalarReg{2}),
                                            w.ir.GetUserData(ScalarReg{4}));
         },
         false},
    };
    for (const Case& c : cases) {
        Walk w;
        w.Point(2, TableAt);
        Inst* read = w.Read(c.pointer(w, w.Table(2)), 0);
        testing::internal::CaptureStderr();
        w.Compile();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.Slot(read) != 0, c.followed) << c.what;
        if (c.followed) {
            EXPECT_EQ(w.Flat(read), 0x77u) << c.what;
        } else {
            EXPECT_NE(log.find("ReadConst base not from constant memory"), std::string::npos)
                << c.what;
        }
    }
}

// Reads of one table dword that differ in their flags are numbered apart,
// yet all of them get the dword's slot.
TEST(WalkerCompiler, ReadsOfOneDwordShareItsSlot) {
    GuestImage memory{TableAt, 0x1000};
    Write(TableAt, {0, 0, 0, 0x33});
    Walk w;
    w.Point(2, TableAt);
    Inst* plain = w.Read(w.Table(2), 3);
    Inst* addr64 = w.Read(w.Table(2), 3);
    addr64->SetFlags<u64>(0x20000);
    w.Compile();
    EXPECT_NE(w.Slot(plain), 0u);
    EXPECT_EQ(w.Slot(addr64), w.Slot(plain));
    EXPECT_EQ(addr64->Flags<u64>() & 0x20000, 0x20000u);
    EXPECT_EQ(w.Flat(plain), 0x33u);
}

// An address built as pointer + bytes with the carry into its high dword
// reads the pointer's table at the offset plus the bytes' dwords.
TEST(WalkerCompiler, CarriedAddressAddsFoldIntoTheOffset) {
    GuestImage memory{TableAt, 0x1000};
    Write(TableAt, {0, 0, 0, 0, 0, 0x5005, 0, 0x7007});
    Walk w;
    w.Point(2, TableAt);
    w.ud[7] = 1;
    const U32 p = w.ir.GetUserData(ScalarReg{2});
    const U32 q = w.ir.GetUserData(ScalarReg{3});
    const U1 carry = w.ir.IEqual(w.ir.GetUserData(ScalarReg{6}), w.ir.Imm32(1u));
    const Value lo = w.ir.IAdd(p, w.ir.Imm32(16u));
    const Value hi = w.ir.IAdd(q, U32{w.ir.Select(carry, w.ir.Imm32(1u), w.ir.Imm32(0u))});
    const Value address = w.ir.CompositeConstruct(lo, hi);
    Inst* fixed = w.Read(address, 3);
    Inst* dynamic = w.Read(address, w.ir.GetUserData(ScalarReg{7}));
    w.Compile();
    const Inst& composite = *fixed->Arg(0).Inst();
    EXPECT_EQ(composite.Arg(0), Value{p});
    EXPECT_EQ(composite.Arg(1), Value{q});
    ASSERT_TRUE(fixed->Arg(1).IsImmediate());
    EXPECT_EQ(fixed->Arg(1).U32(), 7u);
    EXPECT_EQ(w.Flat(fixed), 0x7007u);
    ASSERT_TRUE(dynamic->Arg(1).IsInst());
    EXPECT_EQ(dynamic->Arg(1).Inst()->GetOpcode(), Shader::IR::Opcode::IAdd32);
    EXPECT_EQ(w.Flat(dynamic), 0x5005u);
}

// The installed hooks: pointers through the load hook, the sources to the
// fixup, single dwords through the dword hook; nulls bring the defaults
// back, which read guest mappings only.
std::vector<std::array<u64, 2>> g_pointer_loads;
std::vector<u64> g_fixup_sources;
u64 g_dword_read = 0;

Shader::SrtPtr LoadHook(const u8* host_base, u64 guest_base, u64 offset) {
    g_pointer_loads.push_back({guest_base, offset});
    u64 value = 0;
    std::memcpy(&value, host_base + offset, sizeof(value));
    return {value, value};
}

void FixupHook(const u64* sources, u32*, u64 count, std::vector<Shader::SrtGpuLeaf>*) {
    g_fixup_sources.assign(sources, sources + count);
}

void DwordHook(u64 address, u32* destination) {
    g_dword_read = address;
    *destination = 5;
}

// A run of dwords copies each value and its guest address, in the walker
// as generated and as taken back from the cache; the sources of slots no
// walker writes read 0 whatever an earlier walk on the thread left there.
TEST(WalkerRunTime, RunsOfDwordsCarryTheirSources) {
    GuestImage memory{TableAt, 0x1000};
    std::vector<u32> words(64);
    for (u32 i = 0; i < words.size(); ++i)
        words[i] = 0x700 + i;
    Write(TableAt, words);
    Walk big;
    big.Point(2, TableAt);
    for (u32 i = 0; i < 40; ++i)
        big.Read(big.Table(2), i);
    Walk w;
    w.Point(2, TableAt);
    std::vector<Inst*> reads;
    // One, a gap, 21 in a row from slot 17 (eights, a four and a tail), a
    // gap, then one more.
    std::vector<u32> indices{0};
    for (u32 i = 3; i < 24; ++i)
        indices.push_back(i);
    indices.push_back(28);
    for (const u32 i : indices)
        reads.push_back(w.Read(w.Table(2), i));
    Shader::SetSrtWalkerHooks(nullptr, FixupHook, nullptr);
    big.Compile();
    w.Compile();
    const u32 written = w.p.info.srt_info.flat_dwords;
    ASSERT_EQ(written, 16u + 23u);
    const auto* code = static_cast<const u8*>(w.p.info.srt_info.walker);
    const void* cached = Shader::RegisterWalkerCode(code, w.p.info.srt_info.walker_size);
    ASSERT_NE(cached, nullptr);
    for (const void* walker : {w.p.info.srt_info.walker, cached}) {
        big.Refresh();
        std::vector<u32> flat(written + 8, 0xF1A7);
        std::vector<Shader::SrtGpuLeaf> leaves;
        std::copy(w.ud.begin(), w.ud.end(), flat.begin());
        Shader::RunSrtWalker(walker, w.ud.data(), flat.data(), written + 8, false, leaves);
        ASSERT_EQ(g_fixup_sources.size(), written + 8u);
        for (u32 r = 0; r < reads.size(); ++r) {
            const u32 slot = w.Slot(reads[r]);
            EXPECT_EQ(flat[slot], 0x700 + indices[r]) << "read " << r;
            EXPECT_EQ(g_fixup_sources[slot], TableAt + 4 * indices[r]) << "read " << r;
        }
        for (u32 slot = 0; slot < 16; ++slot)
            EXPECT_EQ(g_fixup_sources[slot], 0u) << slot;
        for (u32 slot = written; slot < written + 8; ++slot)
            EXPECT_EQ(g_fixup_sources[slot], 0u) << slot;
    }
    Shader::SetSrtWalkerHooks(nullptr, nullptr, nullptr);
}

TEST(WalkerRunTime, HooksSeeEveryPointerAndEveryWalk) {
    GuestImage memory{TableAt, 0x1000};
    Write(TableAt, {0x90, 0x91});
    Walk w;
    w.Point(2, TableAt);
    Inst* read = w.Read(w.Table(2), 1);
    Shader::SetSrtWalkerHooks(LoadHook, FixupHook, DwordHook);
    w.Compile();
    u32 dword = 0;
    Shader::SrtReadDword(TableAt, &dword);
    Shader::SetSrtWalkerHooks(nullptr, nullptr, nullptr);
    EXPECT_EQ(g_pointer_loads, (std::vector<std::array<u64, 2>>{{0, 8}}));
    ASSERT_EQ(g_fixup_sources.size(), 17u);
    EXPECT_EQ(g_fixup_sources[w.Slot(read)], TableAt + 4);
    EXPECT_EQ(g_fixup_sources[0], 0u);
    EXPECT_EQ(g_dword_read, TableAt);
    EXPECT_EQ(dword, 5u);
    EXPECT_EQ(w.Flat(read), 0x91u);

    Shader::SrtReadDword(TableAt + 4, &dword);
    EXPECT_EQ(dword, 0x91u);
    Shader::SrtReadDword(0x7F000000, &dword);
    EXPECT_EQ(dword, 0u);
}

// With window_addr64_only only reads of 64-bit addresses get windows.
TEST(WalkerWindowAddr64Only, ScalarLoadsStayWithGuestMemory) {
    GuestImage memory{TableAt, 0x1000};
    Shader::RecompilerOptions options;
    options.window_addr64_only = true;
    Walk w;
    w.p.info.options = &options;
    w.Point(2, TableAt);
    const U32 lane = w.ir.GetAttributeU32(Attribute::LocalInvocationId);
    Inst* scalar = w.Read(w.Table(2), lane);
    Inst* addr64 = w.Read(w.Table(2), U32{w.ir.IAdd(lane, w.ir.Imm32(1u))});
    addr64->SetFlags<u64>(0x20000);
    testing::internal::CaptureStderr();
    w.Compile();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(scalar->Flags<u64>() & 0x1FFFF, 0u);
    EXPECT_NE(log.find("Failed to compute offset for SRT walker"), std::string::npos) << log;
    EXPECT_EQ(addr64->Flags<u64>() & 0x1FFFF, 0x10000u | 16u);
}

// A full code buffer refuses the shader; it fills the process's buffer for
// good, so it runs in a process of its own.
TEST(WalkerCodeFull, RefusesTheShader) {
    u32 placed = 0;
    for (const std::size_t bytes : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{48}}) {
        std::vector<u8> body;
        while (body.size() < bytes)
            body.insert(body.end(), {0x45, 0x31, 0xC9}); // xor r9d, r9d
        const std::vector<u8> code = Sealed(body);
        while (Shader::RegisterWalkerCode(code.data(), code.size()) != nullptr)
            ++placed;
    }
    EXPECT_GE(placed, 30u);
    GuestImage memory{TableAt, 0x1000};
    Walk w;
    w.Point(2, TableAt);
    w.Read(w.Table(2), 0);
    EXPECT_THROW(w.Compile(), Shader::TranslationError);
}

} // namespace
