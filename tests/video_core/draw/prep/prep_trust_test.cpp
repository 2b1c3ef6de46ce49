// The trust decision for prepared draws against the write log, on slots
// built by hand: rejections in their order, stamps before and after a
// slot's, byte ranges, value comparisons, met waits, the divergence notes and
// the statistics lines.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/regs.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/prep_trust.h"

namespace {

using Vulkan::PreparedDraw;
using Vulkan::PrepTrust;
using Use = PrepTrust::Use;

constexpr u64 Hash = 0x1234;

// The bookkeeping the slots are stamped from; a case that needs byte ranges
// trusted or not takes a new one.
std::unique_ptr<AmdGpu::SrtBook> g_book = std::make_unique<AmdGpu::SrtBook>();

// A matching, clean slot that read 128 bytes at offset 64 of one page.
struct Slot {
    // The draw holds pointers into the Slot itself (run, check, saved), so a Slot must stay where
    // it was built: a copy or a move would leave the new draw pointing at the old object's
    // members.
    explicit Slot(u64 page_address) : address{page_address} {
        // Newer than every stamp earlier tests of the process left.
        const u64 global = g_book->global_seq.load();
        // The stamp below is taken from write_seq, so raising write_seq first keeps the stamp from
        // starting out below global_seq. A slot that did would be due for a value comparison
        // before its test had written anything.
        if (g_book->write_seq.load() < global) g_book->write_seq = global;
        draw.status.store(1);
        draw.reg_hash = Hash;
        draw.clean = 1;
        draw.stamp = g_book->write_seq.load();
        draw.num_read_pages = 1;
        // Pages are recorded as numbers, not addresses: 0x1000000 is held as 0x1000.
        draw.read_pages[0] = address >> 12;
        run = {address + 64, 64};
        draw.guest_runs = &run;
        draw.num_guest_runs = 1;
        // The saved bytes compared against `live`.
        std::memcpy(saved, live, sizeof(live));
        // The check reads live through its host address, so a test changes what the slot is
        // compared against by assigning to live, while saved keeps the bytes as they were at
        // construction.
        check = {reinterpret_cast<u64>(live), 0, sizeof(live)};
        draw.checks = &check;
        draw.num_checks = 1;
        draw.check_bytes = saved;
    }
    u64 address;
    PreparedDraw draw{};
    Shader::SrtGuestRun run;
    Shader::SrtCheck check;
    // Member initialisers run before the constructor's body, so the copy into saved already sees
    // 1, 2, 3, 4 and twelve zeros.
    u8 live[16] = {1, 2, 3, 4};
    u8 saved[16];
};

// Returns what Report prints by sending it through a temporary file. Reporting clears the printed
// counters, so a test that needs them must read them through Stats() before calling this.
std::string Capture(PrepTrust& trust) {
    std::FILE* file = std::tmpfile();
    trust.Report(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    // A line longer than the buffer arrives in pieces, which appending joins again.
    while (std::fgets(buffer, sizeof(buffer), file) != nullptr)
        text += buffer;
    std::fclose(file);
    return text;
}

// As the tests below pin them down: mode 0 verifies each matching slot and counts nothing, mode 1
// trusts, mode 2 makes the same decision but answers VerifyNoted where mode 1 would answer
// Trusted, and mode 3 trusts even when the compared values changed.
Vulkan::PrepTrustOptions Mode(u32 mode, bool a1 = false, bool strict = false) {
    Vulkan::PrepTrustOptions options;
    options.mode = mode;
    options.a1 = a1;
    options.strict_value = strict;
    return options;
}

TEST(PrepTrust, TrustModeZeroVerifiesEveryMatchingSlotAndCountsNothing) {
    PrepTrust trust{Mode(0), *g_book};
    Slot slot{0x1000000};
    EXPECT_EQ(trust.Decide(slot.draw, Hash, nullptr).use, Use::Verify);
    // A register hash other than the slot's rules the slot out altogether, even in mode 0; the
    // clean flag, by contrast, makes no difference in this mode.
    EXPECT_EQ(trust.Decide(slot.draw, Hash + 1, nullptr).use, Use::None);
    slot.draw.clean = 0;
    EXPECT_EQ(trust.Decide(slot.draw, Hash, nullptr).use, Use::Verify);
    EXPECT_EQ(trust.Stats().not_trusted.load(), 0u);
    EXPECT_EQ(Capture(trust), "");
}

// Each slot is stamped, then the writes happen, then the decision: the
// reason counted, or trust.
TEST(PrepTrust, WritesSinceTheStampDecideTrust) {
    struct Case {
        const char* name;
        Vulkan::PrepTrustOptions options;
        // A plain function pointer is enough because the lambdas capture nothing: they reach the
        // book through the global, and so write to whichever one the loop has just installed.
        void (*prepare)(Slot&);
        Use use;
        // Index into the reasons counters: 0 GPU leaves, 1 values changed, 2 big write, 3 page
        // write, 4 too many pages, 5 unmet wait.
        int reason; // -1: trusted
        // Whether the trust is also counted as by value, which happens once a global stamp newer
        // than the slot's makes a comparison due. Mode 3 counts there too, although its values
        // differ.
        bool by_value;
    };
    constexpr u8 Packet = Vulkan::SrtOriginPacket;
    // The slot's run starts at offset 64 of its page. A write at offset 100 therefore lands in it,
    // while one over bytes 0-15 touches only the page and can be excused when byte ranges are
    // trusted. The 65-page write starts one page below the slot and is refused as a big write even
    // with byte ranges on.
    const Case cases[] = {
        {"nothing written", Mode(1), [](Slot&) {}, Use::Trusted, -1, false},
        {"nothing written, verified", Mode(2), [](Slot&) {}, Use::VerifyNoted, -1, false},
        {"written before the stamp", Mode(1),
         [](Slot& s) {
             g_book->NoteWrite(s.address + 64, 4, Packet);
             // Stamping again after the write makes the write older than the slot, so it no longer
             // counts against it.
             s.draw.stamp = g_book->write_seq.load();
         },
         Use::Trusted, -1, false},
        {"another page written", Mode(1),
         [](Slot& s) { g_book->NoteWrite(s.address + 4096, 4, Packet); }, Use::Trusted, -1, false},
        {"GPU leaves", Mode(1), [](Slot& s) { s.draw.clean = 0; }, Use::Verify, 0, false},
        {"after an unmet wait", Mode(1),
         [](Slot& s) {
             // State 2 is an unmet wait and refuses the slot outright, under a reason of its own;
             // state 1, in the last case, is a met one and leads to a value comparison instead.
             s.draw.after_wait = 1;
             s.draw.wait_state = 2;
         },
         Use::Verify, 5, false},
        {"too many pages", Mode(1),
         [](Slot& s) { s.draw.num_read_pages = PreparedDraw::ManyReadPages; }, Use::Verify, 4,
         false},
        {"a 65-page write over the region", Mode(1, true),
         [](Slot& s) { g_book->NoteWrite(s.address - 4096, 65 * 4096, Packet); }, Use::Verify, 2,
         false},
        {"its page written", Mode(1), [](Slot& s) { g_book->NoteWrite(s.address, 4, Packet); },
         Use::Verify, 3, false},
        {"its bytes written, A1", Mode(1, true),
         [](Slot& s) { g_book->NoteWrite(s.address + 100, 4, Packet); }, Use::Verify, 3, false},
        {"bytes 0-15 written, A1", Mode(1, true),
         [](Slot& s) { g_book->NoteWrite(s.address, 16, Packet); }, Use::Trusted, -1, false},
        {"bytes 0-15 written and a global stamp, A1", Mode(1, true),
         [](Slot& s) {
             g_book->NoteWrite(s.address, 16, Packet);
             // The byte ranges clear the page write, but the global stamp still asks for a
             // comparison. The live bytes are unchanged, so the slot is trusted by value.
             g_book->BumpSequence(AmdGpu::SrtBump::Sync);
         },
         Use::Trusted, -1, true},
        {"bytes 0-15 written and a global stamp, strict value", Mode(1, true, true),
         [](Slot& s) {
             g_book->NoteWrite(s.address, 16, Packet);
             // The same writes as in the case before, with equal values, yet strict value does not
             // let a comparison excuse a written page: the refusal is counted as a page write.
             g_book->BumpSequence(AmdGpu::SrtBump::Sync);
         },
         Use::Verify, 3, false},
        {"a global stamp, values held", Mode(1),
         [](Slot&) { g_book->BumpSequence(AmdGpu::SrtBump::Writer); }, Use::Trusted, -1, true},
        {"a global stamp, values changed", Mode(1),
         [](Slot& s) {
             g_book->BumpSequence(AmdGpu::SrtBump::Writer);
             s.live[0] = 9;
         },
         Use::Verify, 1, false},
        {"a global stamp, values changed, mode 3", Mode(3),
         [](Slot& s) {
             g_book->BumpSequence(AmdGpu::SrtBump::Writer);
             s.live[0] = 9;
         },
         Use::Trusted, -1, true},
        {"after a met wait, values changed", Mode(1, true),
         [](Slot& s) {
             // Nothing is written to the book here. The met wait alone makes the comparison due,
             // and it finds 7 where 2 was saved.
             s.draw.after_wait = 1;
             s.draw.wait_state = 1;
             s.live[1] = 7;
         },
         Use::Verify, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trust and the slot below both work from this book, so it has to be replaced before
        // they are built. Those of the previous case are already gone by then.
        g_book = std::make_unique<AmdGpu::SrtBook>(c.options.a1);
        PrepTrust trust{c.options, *g_book};
        // Static, so that repeating the test in one process moves on to new addresses. Each step
        // is 64 pages, and the first case runs at 0x2040000.
        static u64 page = 0x2000000;
        // A region of its own for each case.
        page += 1 << 18;
        Slot slot{page};
        c.prepare(slot);
        const PrepTrust::Decision decision = trust.Decide(slot.draw, Hash, nullptr);
        EXPECT_EQ(decision.use, c.use);
        const Vulkan::PrepTrustStats& stats = trust.Stats();
        // A decision counts as exactly one of trusted or not trusted, and VerifyNoted counts as
        // trusted.
        EXPECT_EQ(stats.trusted.load(), c.reason < 0 ? 1u : 0u);
        EXPECT_EQ(stats.not_trusted.load(), c.reason < 0 ? 0u : 1u);
        if (c.reason >= 0) {
            EXPECT_EQ(stats.reasons[c.reason].load(), 1u);
        }
        EXPECT_EQ(stats.by_value.load(), c.by_value ? 1u : 0u);
    }
    // Later tests use the global book without making their own and expect byte ranges not to be
    // trusted.
    g_book = std::make_unique<AmdGpu::SrtBook>(false);
}

TEST(PrepTrust, PageWriteOriginsAndByteRangesAreCountedByOrigin) {
    g_book = std::make_unique<AmdGpu::SrtBook>(true);
    PrepTrust trust{Mode(1, true, true), *g_book};
    Slot missed{0x5000000};
    // A met wait makes a comparison due for this slot alone, where a global stamp would have
    // concerned both slots.
    missed.draw.after_wait = 1;
    missed.draw.wait_state = 1;
    Slot hit{0x5040000};
    // Both slots were stamped before either write, so both writes are newer. The first stays below
    // its slot's run at offset 64; the second falls on the run's first bytes.
    g_book->NoteWrite(missed.address, 16, Vulkan::SrtOriginLanding);
    g_book->NoteWrite(hit.address + 64, 4, Vulkan::SrtOriginRewrite);
    // Missed its reads, but strict value rejects a draw due for a
    // comparison after a wait.
    EXPECT_EQ(trust.Decide(missed.draw, Hash, nullptr).use, Use::Verify);
    // The decision carries the origin of the write that caused the refusal, and CountVerified
    // later files the outcome of the verification under that origin.
    const PrepTrust::Decision decision = trust.Decide(hit.draw, Hash, nullptr);
    EXPECT_EQ(decision.origin, Vulkan::SrtOriginRewrite);
    const Vulkan::PrepTrustStats& stats = trust.Stats();
    EXPECT_EQ(stats.ranges_missed[Vulkan::SrtOriginLanding].load(), 1u);
    EXPECT_EQ(stats.strict_misses.load(), 1u);
    EXPECT_EQ(stats.ranges_hit[Vulkan::SrtOriginRewrite].load(), 1u);
    EXPECT_EQ(stats.page_write_misses[Vulkan::SrtOriginRewrite].load(), 1u);
    // Both refusals share the page write reason, though only the second slot's bytes were really
    // written; strict_misses tells the first apart.
    EXPECT_EQ(stats.reasons[3].load(), 2u);
    trust.CountVerified(decision, true);
    EXPECT_EQ(stats.flat_same[Vulkan::SrtOriginRewrite].load(), 1u);
    const std::string report = Capture(trust);
    EXPECT_NE(report.find("fh3 R.22 prep trust: 0 trusted (0 by value), 2 not (GPU leaves 0, "
                          "values changed 0, big write 0, page write 2,"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("rewrite 1: 1/0 (ranges missed/hit/unknown 0/1/0); "), std::string::npos)
        << report;
    EXPECT_NE(report.find("landing 0: 0/0 (ranges missed/hit/unknown 1/0/0); "), std::string::npos)
        << report;
    EXPECT_NE(report.find("fh3 R.10.17 A1: pending GPU write misses 0 (0 runs tested, 0 cycles "
                          "each), strict value misses 1\n"),
              std::string::npos)
        << report;
    // The report resets what it printed.
    EXPECT_EQ(stats.not_trusted.load(), 0u);
    EXPECT_EQ(Capture(trust), "");
    g_book = std::make_unique<AmdGpu::SrtBook>(false);
}

// A met wait whose label page was written is read again: a semaphore
// reading zero no longer holds.
TEST(PrepTrust, AMetWaitWhosePageWasWrittenIsReadAgain) {
    PrepTrust trust{Mode(1), *g_book};
    Slot slot{0x6000000};
    u64 zero_label = 0;
    // The closing 1 marks a semaphore, whose reference, mask and compare function are left at 0.
    // The address is that of a host variable, so the label can be read directly.
    const Vulkan::SrtMetWait wait{reinterpret_cast<u64>(&zero_label), 0, 0, 0, 1};
    const u64 wait_page = wait.address / 4096;
    slot.draw.met_waits = &wait;
    slot.draw.num_met_waits = 1;
    slot.draw.wait_pages = &wait_page;
    slot.draw.num_wait_pages = 1;
    // The label already reads zero, but with no write to its page the wait is taken as still met
    // and the label is not consulted.
    EXPECT_EQ(trust.Decide(slot.draw, Hash, nullptr).use, Use::Trusted);
    g_book->NoteWrite(wait.address, 8, Vulkan::SrtOriginLanding);
    EXPECT_EQ(trust.Decide(slot.draw, Hash, nullptr).use, Use::Verify);
    EXPECT_EQ(trust.Stats().wait_page_written.load(), 1u);
    EXPECT_EQ(trust.Stats().wait_not_met.load(), 1u);
    EXPECT_EQ(trust.Stats().reasons[3].load(), 1u);
}

TEST(PrepTrust, TheTwentyFirstDivergenceIsCountedNotPrinted) {
    PrepTrust trust{Mode(2), *g_book};
    testing::internal::CaptureStdout();
    for (u32 i = 0; i < 21; ++i)
        trust.NoteDivergence("flat", 0xABC, 0x1000 + i);
    // The addresses run from 0x1000 to 0x1014, so the last one belongs to the note that must be
    // missing from the output.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(trust.Stats().divergences.load(), 21u);
    std::size_t lines = 0;
    // The first search also fixes the wording of the kind and the shader; the later ones need only
    // the prefix, and start one character on so as not to find the same line again.
    for (std::size_t at = out.find("fh3 R.22 prep trust divergence: flat, shader 0xabc at ");
         at != std::string::npos; at = out.find("fh3 R.22 prep trust divergence", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 20u);
    EXPECT_EQ(out.find("at 0x1014 "), std::string::npos);
}

TEST(PrepTrust, ARepeatedTrustedKeyReusesThePipeline) {
    PrepTrust trust{Mode(1), *g_book};
    Slot first{0x7000000};
    Slot second{0x7040000};
    first.draw.key_hash = second.draw.key_hash = 77;
    // Only the pointer's identity matters here, so any distinct address will do; it must not be
    // dereferenced.
    auto* pipeline = reinterpret_cast<Vulkan::GraphicsPipeline*>(&first);
    EXPECT_EQ(trust.Reuse(first.draw), nullptr);
    trust.Remember(first.draw, pipeline);
    EXPECT_EQ(trust.Reuse(second.draw), pipeline);
    // The key hash is still 77, so the refusal shows that the whole key is compared and not its
    // hash alone.
    second.draw.key.stage_hashes[0] = 5;
    EXPECT_EQ(trust.Reuse(second.draw), nullptr);
    EXPECT_EQ(trust.Stats().reused.load(), 1u);
}

// Two guest mappings with backing views far apart, and a gap between them.
u8 g_low_view[0x1000];
u8 g_high_view[0x1000];
// Ends are exclusive. The gap is a successful answer with mapped false and no backing, whereas an
// address outside all three ranges returns false and leaves the outputs untouched. For example,
// 0x10100 gives g_low_view + 0x100.
bool TwoMappings(u64 address, u64* start, u64* end, bool* mapped, void** backing) {
    const auto answer = [&](u64 s, u64 e, u8* view) {
        *start = s;
        *end = e;
        *mapped = view != nullptr;
        *backing = view != nullptr ? view + (address - s) : nullptr;
        return true;
    };
    if (address >= 0x10000 && address < 0x11000) return answer(0x10000, 0x11000, g_low_view);
    if (address >= 0x11000 && address < 0x20000) return answer(0x11000, 0x20000, nullptr);
    if (address >= 0x20000 && address < 0x21000) return answer(0x20000, 0x21000, g_high_view);
    return false;
}

TEST(PrepTrust, PreparedProgramsAreLiveOnlyWhereEachStagesCodeStillIs) {
    // The queries are process-wide, so they are cleared again at the end of the test to keep later
    // tests from being answered by these mappings.
    Shader::SetRuntimeQueries({.disabled_optimizations = nullptr, .region_backing = TwoMappings});
    const auto host = [](const u8* view, u64 offset) {
        return reinterpret_cast<u64>(view) + offset;
    };
    struct Case {
        const char* name;
        u64 vs_address; // in the registers; the PS stays at 0x10400
        u64 vs_prepared;
        u32 vs_hw_stage;
        bool live;
    };
    const Case cases[] = {
        {"both in one mapping, the VS below", 0x10100, host(g_low_view, 0x100), 1, true},
        {"the VS in the next mapping", 0x20200, host(g_high_view, 0x200), 1, true},
        {"the VS moved within the mapping", 0x10200, host(g_low_view, 0x100), 1, false},
        {"the VS in the gap", 0x12000, host(g_low_view, 0x100), 1, false},
        {"the VS beyond every mapping", 0x30000, host(g_high_view, 0), 1, false},
        {"no VS address", 0, 0, 1, false},
        {"an unknown hardware stage", 0x10100, host(g_low_view, 0x100), 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmdGpu::Regs regs{};
        const auto set = [&regs](u32 hw_stage, u64 address) {
            // The first register holds the code address from bit 8 up and the next one from bit
            // 40, so 0x20200 is written as 0x202 and 0. The low eight bits are lost, which is why
            // the addresses used are multiples of 256.
            const u32 pgm = Vulkan::KeyRegs::StagePgmLo[hw_stage];
            regs[pgm] = static_cast<u32>(address >> 8);
            regs[pgm + 1] = static_cast<u32>(address >> 40);
        };
        set(0, 0x10400);
        set(1, c.vs_address);
        auto draw = std::make_unique<PreparedDraw>();
        draw->stages[0].hw_stage = 0;
        draw->stages[0].code_address = host(g_low_view, 0x400);
        // The registers are set for stage 1 whatever the case says, so with stage 6 a correct code
        // address is still refused for its stage number.
        draw->stages[1].hw_stage = c.vs_hw_stage;
        draw->stages[1].code_address = c.vs_prepared;
        EXPECT_EQ(Vulkan::PreparedProgramsLive(*draw, 2, regs), c.live);
        // With a count of one only the pixel stage is examined, and its code has not moved, so a
        // stale vertex stage beyond the count must not affect the answer.
        EXPECT_TRUE(Vulkan::PreparedProgramsLive(*draw, 1, regs));
    }
    Shader::SetRuntimeQueries({});
}

} // namespace
