// The guest's copy shaders, assembled by llvm-mc, dispatched by PM4 streams
// through the real command processor and rasterizer: a replaced dispatch
// must leave guest memory exactly as the guest shader run on the device
// does, and whatever the replacement refuses still runs on the device.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../rasterizer/rasterizer_fixture.h"
#include "runtime/services.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/draw/constant_ring_copier.h"
#include "video_core/draw/shader_hle.h"

namespace ShaderHleTest {
namespace {

using namespace std::chrono_literals;
using RasterizerTest::Base;
using RasterizerTest::MiB;

constexpr u64 ScalarCodeAddress = Base + 0x1000;
// The near misses hold the same program under a hash one higher, so only the hash separates a
// replaced dispatch from one run on the device.
constexpr u64 ScalarNearMissAddress = Base + 0x2000;
constexpr u64 ListCodeAddress = Base + 0x3000;
constexpr u64 ListNearMissAddress = Base + 0x4000;
constexpr u64 CommandAddress = Base + 0x10000;
// Each run copies between buffers of its own that no cache has seen yet.
constexpr u64 RunsAddress = Base + 0x100000;
// A run's 512 KiB hold the record table at 0, the source at 0x10000 and the destination at
// 0x40000. The two 128 KiB buffers end at 0x30000 and 0x60000, so nothing overlaps.
constexpr u64 RunBytes = 0x80000;
constexpr u32 Dwords = 32768; // 128 KiB in each of source and destination
// Source values run from 0x5000 to 0xCFFF, so a copied dword can never look like an untouched one.
constexpr u32 Untouched = 0xEEEEEEEE;

// The count field is the number of dwords after the header minus one: a register write carries two
// and passes 1, a dispatch carries four and passes 3.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

std::vector<u32> Gcn(const std::string& name) {
    std::ifstream file{std::string{SHADER_HLE_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    // EXPECT rather than ASSERT, since a function that returns a value can't use ASSERT.
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Guest memory written past any protection an earlier test's caches left;
// the caches of a run have not seen it yet.
void GuestWrite(u64 address, const void* bytes, u64 size) {
    ASSERT_TRUE(runtime_memory_write_backing(address, bytes, size));
}

// The program padded to its information block, then the block with the
// program's length and hash.
void WriteShader(u64 address, std::vector<u32> words, u64 hash) {
    // The block starts at the program's length rounded up to an even dword: 9 dwords give imm 4
    // and a block at dword 10, and so do 10 dwords. The program's second dword is overwritten with
    // imm, so a program must have at least two and keep that one free for it.
    const u32 code_dwords = static_cast<u32>(words.size());
    const u32 imm = (code_dwords - 1) / 2;
    words[1] = imm;
    words.resize(imm * 2 + 2 + 6, 0);
    // The six dwords of the block are 8 bytes of signature, the length, a zero dword and the
    // 64-bit hash. The hash is the caller's and isn't computed from the code, which is how one
    // program can stand under several hashes.
    u8* block = reinterpret_cast<u8*>(words.data() + imm * 2 + 2);
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(block, signature, 8);
    const u32 length = code_dwords << 10;
    std::memcpy(block + 8, &length, 4);
    std::memset(block + 12, 0, 4);
    std::memcpy(block + 16, &hash, 8);
    GuestWrite(address, words.data(), words.size() * 4);
}

// A raw buffer V# of 32-bit elements.
std::array<u32, 4> Sharp(u64 address, u32 stride, u32 records) {
    // The second dword shares the address's bits 32 to 39 with the stride from bit 16 up. With a
    // stride of 4, `records` counts dwords.
    return {static_cast<u32>(address), static_cast<u32>((address >> 32) & 0xFF) | (stride << 16),
            records, 0x24FAC};
}

// One entry of the copy table, written to guest memory as it stands: the field order and the 12
// bytes are what the shader reads. Offsets are in dwords, and a count field of 0 means one dword.
struct Record {
    u32 dst;
    u32 src;
    u32 count_minus_one;
};

struct ShaderHle : RasterizerTest::RasterizerFixture {
    // Only the programs are written here. No rasterizer exists until a test calls NewRun or builds
    // its own.
    void SetUp() override {
        WriteShader(ScalarCodeAddress, Gcn("cs_scalar_copy"), Vulkan::ScalarCopy64ShaderHash);
        WriteShader(ScalarNearMissAddress, Gcn("cs_scalar_copy"),
                    Vulkan::ScalarCopy64ShaderHash + 1);
        WriteShader(ListCodeAddress, Gcn("cs_list_copy"), Vulkan::ListCopyShaderHash);
        WriteShader(ListNearMissAddress, Gcn("cs_list_copy"), Vulkan::ListCopyShaderHash + 1);
    }

    // A run of its own: its buffers and table written, then a new
    // rasterizer and command processor over them.
    void NewRun(bool scalar_hle, const std::vector<Record>& table = {}, bool in_order = false) {
        // The old rasterizer goes before the guest buffers change, so its caches never see the
        // writes. Start tears down once more, which therefore has to work with nothing built.
        TearDown();
        FillBuffers();
        if (!table.empty()) WriteTable(table);
        Start(scalar_hle, in_order);
    }

    void Start(bool scalar_hle, bool in_order = false) {
        TearDown();
        Vulkan::RasterizerOptions options = RasterizerTest::QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        // Only the scalar copy has a switch here. The list copy is replaced whatever its value, so
        // list tests choose between the device and the replacement by hash.
        options.shader_hle.scalar_copy = scalar_hle;
        options.shader_hle.in_order = in_order;
        Build(true, options);
    }

    // FillBuffers counts up before its first write, so the first run is number 1 and the region of
    // run 0 stays unused.
    u64 Table() const { return RunsAddress + run * RunBytes; }
    u64 Src() const { return Table() + 0x10000; }
    u64 Dst() const { return Table() + 0x40000; }

    // A new run's buffers: source dword i holds 0x5000 + i, every
    // destination dword Untouched.
    void FillBuffers() {
        ++run;
        // A run's region must end within the 16 MiB of guest memory, which leaves room for 29 runs
        // in one test. The counter starts again with each test's fixture.
        ASSERT_LE(RunsAddress + (run + 1) * RunBytes, Base + GuestBytes);
        std::vector<u32> source(Dwords);
        for (u32 i = 0; i < Dwords; ++i) {
            source[i] = 0x5000 + i;
        }
        const std::vector<u32> destination(Dwords, Untouched);
        GuestWrite(Src(), source.data(), Dwords * 4);
        GuestWrite(Dst(), destination.data(), Dwords * 4);
    }

    void Sh(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }

    // Twelve user-data dwords, the group id after them; `initiator` 0 sets
    // the dispatch's registers without dispatching.
    void Dispatch(u64 code, u32 threads, u32 groups, const std::array<u32, 12>& user_data,
                  u32 initiator = 1) {
        // Registers first, the dispatch packet last, since the packet uses the state that precedes
        // it. That also lets a call with initiator 0 leave a complete compute state behind for
        // code that calls the rasterizer directly.
        Sh(0x2E07, threads);
        Sh(0x2E08, 1);
        Sh(0x2E09, 1);
        Sh(0x2E0C, static_cast<u32>(code >> 8));
        Sh(0x2E0D, static_cast<u32>(code >> 40));
        Sh(0x2E13, (12u << 1) | (1u << 7)); // twelve user registers, group id x
        for (u32 i = 0; i < 12; ++i) {
            Sh(0x2E40 + i, user_data[i]);
        }
        stream.insert(stream.end(), {Type3(0x15, 3), groups, 1, 1, initiator});
    }

    static std::array<u32, 12> ScalarUserData(u64 source, u64 destination, u32 per_group, u32 count,
                                              u32 records = Dwords) {
        // The shader's user data holds the source V# in dwords 0 to 3, the dwords per group in 4,
        // the count in 6 and the destination V# in 8 to 11. `records` limits both buffers alike.
        const std::array<u32, 4> src = Sharp(source, 4, records);
        const std::array<u32, 4> dst = Sharp(destination, 4, records);
        return {src[0], src[1], src[2], src[3], per_group, 0,
                count,  0,      dst[0], dst[1], dst[2],    dst[3]};
    }

    std::array<u32, 12> ListUserData(u32 src_records = Dwords, u32 table_stride = 12) {
        // 4096 records of 12 bytes take 48 KiB and stay within the 64 KiB in front of the source.
        // `table_stride` changes only what the V# claims; the table itself is always written with
        // 12-byte records.
        const std::array<u32, 4> table = Sharp(Table(), table_stride, 4096);
        const std::array<u32, 4> src = Sharp(Src(), 4, src_records);
        const std::array<u32, 4> dst = Sharp(Dst(), 4, Dwords);
        return {table[0], table[1], table[2], table[3], src[0], src[1],
                src[2],   src[3],   dst[0],   dst[1],   dst[2], dst[3]};
    }

    void WriteTable(const std::vector<Record>& records) {
        GuestWrite(Table(), records.data(), records.size() * 12);
    }

    void Run() {
        // The same command address serves each run. That works because Run doesn't return normally
        // until the processor has gone idle and is done with the previous stream.
        GuestWrite(CommandAddress, stream.data(), stream.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
        liverpool->SubmitDone();
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!liverpool->IsGpuIdle()) {
            // On a timeout ASSERT leaves only Run, with the failure recorded; the calling test
            // carries on.
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::sleep_for(1ms);
        }
        // On the processor's thread, behind whatever it still records.
        OnProcessor([&] { rasterizer->Finish(); });
        stream.clear();
    }

    // The destination as the guest sees it, GPU writes brought back.
    std::vector<u32> Destination() {
        // Results may still live only in GPU buffers. The read on the processor's thread brings
        // them into guest memory, and only then does the copy below see them.
        OnProcessor([&] { EXPECT_TRUE(rasterizer->ReadMemory(Dst(), Dwords * 4, true)); });
        std::vector<u32> words(Dwords);
        std::memcpy(words.data(), guest.Bytes(Dst() - Base), Dwords * 4);
        return words;
    }

    // What the guest's list copy writes into an untouched destination.
    static std::vector<u32> ListExpected(const std::vector<Record>& records) {
        // Records are applied in table order. Each must fit within Dwords at both ends, since
        // nothing here checks the index.
        std::vector<u32> words(Dwords, Untouched);
        for (const Record& r : records) {
            for (u32 i = 0; i <= r.count_minus_one; ++i) {
                words[r.dst + i] = 0x5000 + r.src + i;
            }
        }
        return words;
    }

    static std::vector<u32> ScalarExpected(u64 dwords) {
        std::vector<u32> words(Dwords, Untouched);
        for (u32 i = 0; i < dwords; ++i) {
            words[i] = 0x5000 + i;
        }
        return words;
    }

    static constexpr u64 GuestBytes = 16 * MiB;
    RasterizerTest::GuestMemory guest{Base, GuestBytes};
    u32 run = 0;
    std::vector<u32> stream;
};

// The dispatch copies min(count, dwords per group * groups, records).
TEST_F(ShaderHle, ScalarCopyEqualsTheGuestShaderAndSkipsTheDispatch) {
    // The expected sizes follow from the smallest limit: 4 groups of 64 allow 256, so a count of
    // 200 wins; 2 groups allow 128 of 1000; 40 groups of one and a count of 37 are cut to 20 by
    // the records.
    struct Case {
        const char* name;
        u32 per_group;
        u64 hash;
        u32 threads;
        u32 groups;
        u32 count;
        u32 records;
        u64 copied;
    };
    const Case cases[] = {
        {"64 per group, count below the groups", 64, Vulkan::ScalarCopy64ShaderHash, 64, 4, 200,
         Dwords, 200},
        {"64 per group, groups below the count", 64, Vulkan::ScalarCopy64ShaderHash, 64, 2, 1000,
         Dwords, 128},
        {"one per group, records below both", 1, Vulkan::ScalarCopyShaderHash, 1, 40, 37, 20, 20},
        {"count zero", 64, Vulkan::ScalarCopy64ShaderHash, 64, 2, 0, Dwords, 0},
    };
    Vulkan::ShaderHleCounters& counters = Vulkan::HleCounters();
    for (const Case& c : cases) {
        // The hash is part of the case, so the program is written again before NewRun builds a
        // rasterizer that reads it.
        WriteShader(ScalarCodeAddress, Gcn("cs_scalar_copy"), c.hash);
        std::vector<u32> results[2];
        // The device goes first and fills results[0], the reference for the replaced run in
        // results[1].
        for (const bool hle : {false, true}) {
            NewRun(hle);
            // The counters are shared by the process and keep their values between runs, so
            // differences are compared.
            const u32 guest_copies = counters.scalar_guest.load();
            const u64 dispatches = ZarnStats::dispatches.load();
            Dispatch(ScalarCodeAddress, c.threads, c.groups,
                     ScalarUserData(Src(), Dst(), c.per_group, c.count, c.records));
            Run();
            // A replaced dispatch is counted like a real one, so this number is the same in both
            // runs. What tells them apart is scalar_guest, which stays put for an empty copy even
            // with the replacement on.
            EXPECT_EQ(ZarnStats::dispatches.load(), dispatches + 1) << c.name;
            EXPECT_EQ(counters.scalar_guest.load(), guest_copies + (hle && c.copied != 0))
                << c.name;
            results[hle] = Destination();
        }
        // The device result is checked against computed values first; otherwise two runs that both
        // copied nothing would agree and pass.
        EXPECT_EQ(results[0], ScalarExpected(c.copied)) << c.name;
        EXPECT_EQ(results[1], results[0]) << c.name;
    }
}

// Refusals run the guest shader: the bytes are still the guest's.
TEST_F(ShaderHle, RefusedScalarCopiesRunOnTheDevice) {
    enum class Source { Own, OverlappingTheDestination, Unmapped };
    struct Case {
        const char* name;
        u64 code;
        Source source;
        // Zero means that the copied dwords aren't compared, because their values aren't fixed by
        // the test; only the rest of the destination is checked.
        u64 copied;
    };
    const Case cases[] = {
        {"another hash", ScalarNearMissAddress, Source::Own, 256},
        // The guest's shader reads what earlier threads may already have
        // written: no CPU copy stands in for that.
        {"overlapping ranges", ScalarCodeAddress, Source::OverlappingTheDestination, 0},
        {"unmapped source", ScalarCodeAddress, Source::Unmapped, 0},
    };
    Vulkan::ShaderHleCounters& counters = Vulkan::HleCounters();
    for (const Case& c : cases) {
        NewRun(true);
        // The overlapping source starts 16 dwords before the destination, so most of the 256
        // dwords are both read and written. The unmapped one lies 64 MiB up, beyond the 16 MiB of
        // guest memory.
        const u64 source = c.source == Source::Own                         ? Src()
                           : c.source == Source::OverlappingTheDestination ? Dst() - 64
                                                                           : Base + 64 * MiB;
        const u32 guest_copies = counters.scalar_guest.load();
        Dispatch(c.code, 64, 4, ScalarUserData(source, Dst(), 64, 256));
        Run();
        // The replacement is switched on in each case, so an unchanged counter shows that it
        // refused the copy.
        EXPECT_EQ(counters.scalar_guest.load(), guest_copies) << c.name;
        const std::vector<u32> words = Destination();
        if (c.copied != 0) {
            EXPECT_EQ(words, ScalarExpected(c.copied)) << c.name;
        }
        // Nothing lands outside the destination's 256 dwords.
        for (u32 i = 256; i < Dwords; ++i) {
            // ASSERT stops at the first wrong dword instead of reporting thousands.
            ASSERT_EQ(words[i], Untouched) << c.name << " " << i;
        }
    }
}

TEST_F(ShaderHle, ScalarCopyInOrderWritesTheSourceAtOnce) {
    Vulkan::ShaderHleCounters& counters = Vulkan::HleCounters();
    struct Case {
        const char* name;
        u32 count;
        bool taken;
    };
    // The default limit is 256 bytes: 64 dwords.
    const Case cases[] = {{"within the limit", 64, true}, {"over the limit", 65, false}};
    for (const Case& c : cases) {
        // Two groups of 64 allow 128 dwords, so the count decides the size: 64 dwords are 256
        // bytes and just fit, 65 are 260 and don't.
        NewRun(true, {}, true);
        const u32 copies = counters.in_order_copies.load();
        const u32 size_rejects = counters.in_order_rejects[2].load();
        // The registers only; the compute queue's in-order call follows.
        Dispatch(ScalarCodeAddress, 64, 2, ScalarUserData(Src(), Dst(), 64, c.count), 0);
        Run();
        // The call is made on the processor's thread, which owns the recording, and uses the
        // registers the stream has just left. Finish waits for the copy when it was refused here
        // and went to the device.
        OnProcessor([&] {
            rasterizer->DispatchDirect(true);
            rasterizer->Finish();
        });
        EXPECT_EQ(counters.in_order_copies.load(), copies + c.taken) << c.name;
        // Exactly one of the two counters moves: a copy is either taken or rejected for its size.
        EXPECT_EQ(counters.in_order_rejects[2].load(), size_rejects + !c.taken) << c.name;
        // The contents are the same on both paths; a rejected copy still happens.
        EXPECT_EQ(Destination(), ScalarExpected(c.count)) << c.name;
    }
}

// A ring copy of the destination is still queued when the replaced copy
// runs on the processor's thread: with ZARN_HLE_INVALIDATE the copy takes
// the bytes from before the replacement writes them. The copier has one
// thread in steal mode that only waiters wake, so the copy waits for one.
TEST_F(ShaderHle, AnInvalidatingScalarCopyWaitsForTheRingCopiesQueuedBeforeIt) {
    for (const bool prep : {false, true}) {
        // The steps of NewRun are spelled out because the copier options below can't be passed
        // through Start.
        TearDown();
        FillBuffers();
        Vulkan::RasterizerOptions options = RasterizerTest::QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.shader_hle.scalar_copy = true;
        options.shader_hle.invalidate = true;
        options.ring_copy_thread = true;
        options.ring_copier.threads = 1;
        options.ring_copier.steal = true;
        // An interval this long keeps pushes from waking the thread, so that a job stays queued
        // until somebody waits for it.
        options.ring_copier.wake_interval = u64{1} << 40;
        options.ring_prep = prep;
        options.ring_prep_options.wake_interval = u64{1} << 40;
        Build(true, options);
        Vulkan::RingCopier* copier = rasterizer->Copier();
        if (!rasterizer->UseDrawPipe() || copier == nullptr) GTEST_SKIP() << "no ring copier";
        ASSERT_EQ(rasterizer->RingPrepOn(), prep);
        const auto end = std::chrono::steady_clock::now() + 20s;
        // The thread must have gone to sleep once before anything is pushed. Still awake, it could
        // take the job at once, and the test would pass without any wait by the replacement.
        while (copier->Stats().sleeps.load() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::sleep_for(1ms);
        }
        u8* ring = rasterizer->Ring()->Base();
        // Zeros make a third outcome visible: a ring copy that never ran is neither the old nor
        // the new destination.
        std::memset(ring, 0, 16);
        OnProcessor([&] {
            if (prep) {
                // A prepare job ahead of the copy: it must have run too.
                copier->PushPrep({2, 0, 0, 0});
            }
            // Queues the destination's first 16 bytes, which the dispatch below overwrites as part
            // of its 64 dwords.
            copier->Push(Dst(), ring, 16, 0);
        });
        const u32 invalidates = Vulkan::HleCounters().invalidates.load();
        Dispatch(ScalarCodeAddress, 64, 1, ScalarUserData(Src(), Dst(), 64, 64));
        Run();
        // Shows that the replacement took the invalidating path; on any other path the ring
        // contents below would prove nothing about it.
        EXPECT_EQ(Vulkan::HleCounters().invalidates.load(), invalidates + 1) << prep;
        // The ring may be read only after the published copies are done.
        copier->WaitDone(copier->Published(), false);
        std::array<u32, 4> copied{};
        std::memcpy(copied.data(), ring, 16);
        // Untouched dwords mean that the ring copy ran before the replacement wrote. In the wrong
        // order they would be 0x5000 to 0x5003.
        EXPECT_EQ(copied, (std::array<u32, 4>{Untouched, Untouched, Untouched, Untouched}))
            << "prep " << prep;
        EXPECT_EQ(Destination(), ScalarExpected(64)) << prep;
        if (prep) {
            // The prepare job shares the queue's order, so none may be left over once the copy
            // behind it is done.
            EXPECT_EQ(copier->PrepDone(), copier->PrepPublished());
        }
    }
}

TEST_F(ShaderHle, ListCopyEqualsTheGuestShader) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        // The copies expected from the replacement, by kind. The device run must leave both
        // counters alone.
        u32 buffer_copies;
        u32 multi_copies;
    };
    std::vector<Record> seven;
    std::vector<Record> eight;
    for (u32 i = 0; i < 8; ++i) {
        (i < 7 ? seven : eight).push_back({100 * i, 3000 + 50 * i, 9 + i});
    }
    // The loop put only the last record into `eight`; the first seven go in front of it, so the
    // lists differ by that one record and keep table order. It marks the step from one buffer copy
    // to the multi copy.
    eight.insert(eight.begin(), seven.begin(), seven.end());
    // In the last case the second record starts at dword 20000, or byte 80000, past the 65536
    // bytes one batch may span from the first.
    const Case cases[] = {
        // A count field of 0 copies one element.
        {"three records", {{10, 500, 0}, {20, 600, 5}, {40, 700, 63}}, 1, 0},
        {"seven records", seven, 1, 0},
        {"eight records", eight, 0, 1},
        // 64 KiB spans: the far record starts its own batch.
        {"two batches", {{0, 0, 3}, {20000, 100, 3}}, 2, 0},
    };
    Vulkan::ShaderHleCounters& counters = Vulkan::HleCounters();
    for (const Case& c : cases) {
        std::vector<u32> results[2];
        // The near-miss hash sends the same program to the device for results[0]; the real hash
        // gives the replaced copy for results[1].
        for (const bool replaced : {false, true}) {
            NewRun(false, c.records);
            const u64 buffer_copies = counters.list_buffer_copies.load();
            const u64 multi_copies = counters.list_multi_copies.load();
            // One group per record, so the group count is also the table's length.
            Dispatch(replaced ? ListCodeAddress : ListNearMissAddress, 64,
                     static_cast<u32>(c.records.size()), ListUserData());
            Run();
            EXPECT_EQ(counters.list_buffer_copies.load() - buffer_copies,
                      replaced ? c.buffer_copies : 0)
                << c.name;
            EXPECT_EQ(counters.list_multi_copies.load() - multi_copies,
                      replaced ? c.multi_copies : 0)
                << c.name;
            results[replaced] = Destination();
        }
        EXPECT_EQ(results[0], ListExpected(c.records)) << c.name;
        EXPECT_EQ(results[1], results[0]) << c.name;
    }
}

TEST_F(ShaderHle, HostileListCopiesAreLeftToTheDevice) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        u32 table_stride;
        u32 groups;
    };
    // The first record reads 64 dwords from 4 before the source's end, 60 too many. The second's
    // count plus one wraps to 0 in 32 bits and must not pass for an empty copy. The third asks for
    // 16M records of 12 bytes, 192 MiB of table in 16 MiB of guest memory.
    const Case cases[] = {
        {"record past the source", {{0, Dwords - 4, 63}}, 12, 1},
        {"huge count", {{0, 0, 0xFFFFFFFF}}, 12, 1},
        {"table past its mapping", {{0, 0, 3}}, 12, 0x01000000},
        {"table stride not 12", {{0, 0, 3}}, 16, 1},
    };
    Vulkan::ShaderHleCounters& counters = Vulkan::HleCounters();
    for (const Case& c : cases) {
        NewRun(false, c.records);
        const u64 refusals = counters.list_refusals.load();
        const u64 copies = counters.list_buffer_copies.load() + counters.list_multi_copies.load();
        // A table past its mapping would have the device run 16M groups:
        // the dispatch only sets the registers, the rasterizer is called
        // directly.
        const bool big = c.groups > 4096;
        Dispatch(ListCodeAddress, 64, c.groups, ListUserData(Dwords, c.table_stride), big ? 0 : 1);
        Run();
        if (big) {
            const u64 dispatches = ZarnStats::dispatches.load();
            OnProcessor([&] {
                // The pipeline is found from the registers that the stream set with initiator 0,
                // so Run has to come first.
                const Vulkan::ComputePipeline* pipeline =
                    rasterizer->Pipelines().GetComputePipeline();
                ASSERT_NE(pipeline, nullptr);
                const Shader::Info* info =
                    pipeline->GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
                // False hands the dispatch back to the caller. Nothing else is called here, so the
                // device never gets it and the dispatch counter stays where it was.
                EXPECT_FALSE(Vulkan::ExecuteShaderHLE(
                    *info, rasterizer->ActiveRegs(), rasterizer->ActiveComputeRegs(), *rasterizer));
            });
            EXPECT_EQ(ZarnStats::dispatches.load(), dispatches);
        }
        // One refusal and no copy of either kind: the list is checked as a whole before anything
        // is written, not cut short at the bad record.
        EXPECT_EQ(counters.list_refusals.load(), refusals + 1) << c.name;
        EXPECT_EQ(counters.list_buffer_copies.load() + counters.list_multi_copies.load(), copies)
            << c.name;
        const std::vector<u32> words = Destination();
        // The device bounds the guest shader to its buffers: nothing beyond
        // the destination's first record lands.
        for (u32 i = 64; i < Dwords; ++i) {
            ASSERT_EQ(words[i], Untouched) << c.name << " " << i;
        }
    }
}

TEST(ShaderHleOptions, SwitchValuesAreClamped) {
    // One string goes through both parsers, which differ in range. "100000" is cut to 65536 as a
    // byte limit but falls back to 20 as a shift; 8 is taken by both, while 7 and 31 are good
    // limits and give the default shift.
    struct Case {
        const char* value;
        u32 in_order_max;
        u32 stats_shift;
        // Set only for text that isn't a number or doesn't fit one. A number out of range, such as
        // -5, is replaced in silence.
        bool malformed; // one line naming each switch
    };
    const Case cases[]{
        {nullptr, 256, 20, false},
        {"", 256, 20, false},
        {"100000", 65536, 20, false},
        {"-5", 256, 20, false},
        {"1000", 1000, 20, false},
        {"7", 7, 20, false},
        {"31", 31, 20, false},
        {"8", 8, 8, false},
        {"12x", 256, 20, true},
        {"x", 256, 20, true},
        {"99999999999999999999", 256, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Checks the value and the error output together: a malformed value prints one line that
        // names its switch, any other value prints nothing.
        const auto lines = [](auto read, u32 expected, const char* name, bool malformed) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(read(), expected) << name;
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), malformed ? 1 : 0) << err;
            EXPECT_EQ(err.find(name) != std::string::npos, malformed) << err;
        };
        lines([&] { return Vulkan::ParseInOrderCopyMax(c.value); }, c.in_order_max,
              "ZARN_HLE_INORDER_MAX=", c.malformed);
        lines([&] { return Vulkan::ParseStatsShift(c.value); }, c.stats_shift,
              "ZARN_SCALAR_COPY_STATS_SHIFT=", c.malformed);
    }
    using Ranges = std::vector<std::pair<u64, u64>>;
    // The reversed range is dropped and the one after it is still read.
    EXPECT_EQ(Vulkan::ParseScalarCopyGpuRanges("1000-2000;3000-2000;4000-5000"),
              (Ranges{{0x1000, 0x2000}, {0x4000, 0x5000}}));
    // Only a semicolon separates ranges; at the comma parsing ends and keeps what it has.
    EXPECT_EQ(Vulkan::ParseScalarCopyGpuRanges("1000-2000,4000-5000"), (Ranges{{0x1000, 0x2000}}));
    EXPECT_EQ(Vulkan::ParseScalarCopyGpuRanges("1000+2000"), Ranges{});
    Vulkan::ShaderHleOptions options;
    options.gpu_ranges = {{0x1000, 0x2000}};
    // A range includes its first address and excludes its last.
    EXPECT_TRUE(Vulkan::ScalarCopyDstOnGpu(options, 0x1000));
    EXPECT_FALSE(Vulkan::ScalarCopyDstOnGpu(options, 0x2000));
}

} // namespace
} // namespace ShaderHleTest
