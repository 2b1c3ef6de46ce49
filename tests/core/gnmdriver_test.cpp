// The graphics driver over a real command processor on test memory, without
// a presenter: default state, submission checks, the submission lock,
// compute queues and their doorbells, GPU events.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/symbols_resolver.h"
#include "runtime/nid.h"
#include "test_support.h"

namespace {

using namespace AmdGpuTest;
using namespace std::chrono_literals;
namespace Gnm = Libraries::GnmDriver;
namespace Kernel = Libraries::Kernel;

constexpr s32 Invalid = Gnm::ResultSubmissionInvalid;

// What Query answers. A test that changes these must do so before it builds a Rig and restore them
// afterwards, because the other tests count on 0x4508101 and success.
u32 g_version = 0x4508101;
s32 g_query_result = 0;
s32 Query(u32* version) {
    *version = g_version;
    return g_query_result;
}

// The register-stream hash the processor reaches by applying these buffers'
// register packets in order, from 0.
u64 Fold(std::initializer_list<std::span<const u32>> buffers) {
    // One register file and one running hash go through all the buffers, so both the order of the
    // buffers and a table sent twice change the result.
    auto regs = std::make_unique<AmdGpu::Regs>();
    u64 hash = 0;
    for (const std::span<const u32> buffer : buffers) {
        // Steps from header to header; the length counts the header too. A ContextWrite stream,
        // for one, is a single step of 3 dwords.
        for (std::size_t at = 0; at < buffer.size();) {
            const u32 length = AmdGpu::PacketLength(buffer[at]);
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(*regs, &buffer[at], length, hash,
                                                           nullptr);
            at += length;
        }
    }
    return hash;
}

struct Rig {
    // The processor must exist before the driver is attached to it. Each Rig begins with a new
    // processor, so its register hash starts again from 0.
    explicit Rig(const AmdGpu::LiverpoolOptions& options = {}) {
        lp = std::make_unique<AmdGpu::Liverpool>(memory, Irq(), options);
        Gnm::Attach(*lp, memory, Query);
    }
    // Waits for the work to finish before detaching, and detaches before the processor goes away,
    // so the driver is never left attached to a destroyed one.
    ~Rig() {
        EXPECT_TRUE(Idle());
        Gnm::Detach();
        lp.reset();
    }
    // The stream at offset in the arena.
    u32* Place(const Stream& s, std::size_t offset) {
        std::memcpy(arena.At(offset), s.words.data(), s.size() * 4);
        return arena.At(offset);
    }
    // Submits one DCB and no CCB; bytes is a size in bytes, not dwords.
    s32 Submit(u32* dcb, u32 bytes) {
        u32* const addrs[] = {dcb};
        const u32 sizes[] = {bytes};
        return Gnm::sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, nullptr);
    }
    // An idle GPU alone is not enough: after sceGnmSubmitDone the driver may still be keeping
    // submissions out, so both conditions must hold at the same moment. Gives up after 5 s and
    // returns false.
    bool Idle() {
        return WaitFor([&] { return lp->IsGpuIdle() && Gnm::sceGnmAreSubmitsAllowed() == 1; }, 5s);
    }
    // Waits first, because the processor changes this state while it runs. The hash covers
    // everything since the Rig was built, default state included.
    u64 Hash() {
        EXPECT_TRUE(Idle());
        return lp->State().reg_stream_hash;
    }

    // Kept in this order because memory is built over arena and the processor over memory;
    // destruction then runs the other way.
    Arena arena{16u << 20};
    Gnm::DriverMemory memory{arena};
    std::unique_ptr<AmdGpu::Liverpool> lp;
};

// One register write of 3 dwords, hence the 12 bytes the tests submit: the header, the register
// offset 0x100 and the value. Different values let the hash tell which streams ran and in what
// order.
Stream ContextWrite(u32 value) {
    Stream s;
    s.Put({Type3(0x69, 1), 0x100, value});
    return s;
}

TEST(GnmDriverSubmit, DefaultStateByTheSdkVersionOncePerFrame) {
    // The rows sit on the edges between tables: 0x1FFFFFF takes the first, 0x2000000 to 0x3FFFFFF
    // the second, and 0x4000000 the third. In the last row the query fails, so the version it
    // wrote is ignored and the first table is used.
    const struct {
        u32 version;
        s32 query;
        std::span<const u32> table;
    } cases[] = {
        {0x1FFFFFF, 0, Gnm::InitSequence()},
        {0x2000000, 0, Gnm::InitSequence200()},
        {0x3FFFFFF, 0, Gnm::InitSequence200()},
        {0x4000000, 0, Gnm::InitSequence350()},
        {0x4508101, static_cast<s32>(0x80020016), Gnm::InitSequence()},
    };
    for (const auto& c : cases) {
        g_version = c.version;
        g_query_result = c.query;
        Rig rig;
        const Stream a = ContextWrite(1), b = ContextWrite(2), d = ContextWrite(3);
        u32* da = rig.Place(a, 0x1000);
        u32* db = rig.Place(b, 0x2000);
        u32* dd = rig.Place(d, 0x3000);
        // Two submissions in one frame: the table goes out before a and not again before b. After
        // sceGnmSubmitDone the next submission opens a new frame, so the table comes once more
        // before d.
        ASSERT_EQ(rig.Submit(da, 12), 0);
        ASSERT_EQ(rig.Submit(db, 12), 0);
        ASSERT_TRUE(rig.Idle());
        ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
        ASSERT_EQ(rig.Submit(dd, 12), 0);
        EXPECT_EQ(rig.Hash(), Fold({c.table, a.words, b.words, c.table, d.words}))
            << std::hex << c.version;
        // Every case expects 1, so the count has to start afresh with each attach.
        EXPECT_EQ(Gnm::FramesSubmitted(), 1u);
    }
    g_version = 0x4508101;
    g_query_result = 0;
}

TEST(GnmDriverSubmit, RefusedSubmissionsSubmitNothing) {
    Rig rig;
    const Stream one = ContextWrite(7);
    u32* dcb = rig.Place(one, 0x1000);
    u32* ccb = rig.arena.At<u32>(0x2000);
    // Host heap memory, which does not lie in the arena that serves as guest memory.
    std::vector<u32> outside(16);
    u32* const dcbs[] = {dcb};
    u32* const outside_dcbs[] = {outside.data()};
    u32* const ccbs[] = {ccb};
    u32* const outside_ccbs[] = {outside.data()};
    const u32 size[] = {12};
    const u32 zero[] = {0};
    // One byte more than 0x3FFFFC, the largest size accepted in the next test.
    const u32 too_big[] = {0x3FFFFD};
    const u32 ccb_size[] = {64};
    const struct {
        const char* what;
        u32* const* dcbs;
        const u32* dcb_sizes;
        u32* const* ccbs;
        const u32* ccb_sizes;
    } cases[] = {
        {"no DCB array", nullptr, size, nullptr, nullptr},
        {"no size array", dcbs, nullptr, nullptr, nullptr},
        {"empty DCB", dcbs, zero, nullptr, nullptr},
        {"DCB too large", dcbs, too_big, nullptr, nullptr},
        {"CCB too large", dcbs, size, ccbs, too_big},
        {"DCB outside guest memory", outside_dcbs, size, nullptr, nullptr},
        {"CCB outside guest memory", dcbs, size, outside_ccbs, ccb_size},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(1, c.dcbs, c.dcb_sizes, c.ccbs, c.ccb_sizes),
                  Invalid)
            << c.what;
    }
    // Nothing ran, not even the default state, which the next submission
    // still sends.
    EXPECT_EQ(rig.Hash(), 0u);
    // The same DCB that stood in the refused rows is accepted now, and the hash shows one default
    // state followed by its single write.
    ASSERT_EQ(rig.Submit(dcb, 12), 0);
    EXPECT_EQ(rig.Hash(), Fold({Gnm::InitSequence350(), one.words}));
}

TEST(GnmDriverSubmit, AcceptedEdgesOfTheSizeRules) {
    Rig rig;
    // Of 10 bytes two dwords are submitted; the third would stop the walk.
    Stream nop;
    // The header and one body dword form a whole packet of 8 bytes. 10 / 4 rounds down to 2
    // dwords, so 0x00001234 is never read as a header.
    nop.Put({Type3(0x10, 0), 0, 0x00001234});
    u32* short_dcb = rig.Place(nop, 0x1000);
    EXPECT_EQ(rig.Submit(short_dcb, 10), 0);
    // The largest buffer, all filler.
    std::fill_n(rig.arena.At<u32>(0x100000), 0x3FFFFC / 4, 0x80000000u);
    EXPECT_EQ(rig.Submit(rig.arena.At<u32>(0x100000), 0x3FFFFC), 0);
    // A CCB size without an address is no CCB.
    const Stream one = ContextWrite(9);
    u32* const dcbs[] = {rig.Place(one, 0x2000)};
    const u32 size[] = {12};
    const u32 ccb_size[] = {64};
    EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(1, dcbs, size, nullptr, ccb_size), 0);
    // Count 0 still opens the frame with the default state.
    EXPECT_EQ(Gnm::sceGnmSubmitCommandBuffers(0, dcbs, size, nullptr, nullptr), 0);
    // Filler and NOP packets leave the hash alone, so one table and one write remain. The count 0
    // call adds no second table because the frame was already open.
    EXPECT_EQ(rig.Hash(), Fold({Gnm::InitSequence350(), one.words}));
}

// A frame whose DCB waits on memory keeps later submissions out until the
// GPU has retired it.
TEST(GnmDriverSubmit, SubmitDoneHoldsTheNextFrameUntilTheGpuIsIdle) {
    Rig rig;
    u32* label = rig.arena.At<u32>(0x100);
    u32* marker = rig.arena.At<u32>(0x104);
    // Stalls the processor until the word at 0x100 equals 1, which keeps the frame unfinished for
    // as long as the test needs.
    Stream wait;
    wait.WaitMem(rig.arena.Addr(0x100), 3, 1);
    Stream write;
    write.WriteData(rig.arena.Addr(0x104), {0x77});
    ASSERT_EQ(rig.Submit(rig.Place(wait, 0x1000), static_cast<u32>(wait.size() * 4)), 0);
    ASSERT_EQ(Gnm::sceGnmSubmitDone(), 0);
    // sceGnmSubmitDone has returned although the GPU is still stalled; it is the next submission
    // that must wait.
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 0);

    std::atomic<bool> submitted{false};
    // On its own thread, since this submission blocks until the label is written below.
    std::thread next([&] {
        EXPECT_EQ(rig.Submit(rig.Place(write, 0x2000), static_cast<u32>(write.size() * 4)), 0);
        submitted = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(submitted);
    EXPECT_EQ(Gnm::sceGnmAreSubmitsAllowed(), 0);
    // The marker is what the held-back stream writes, so 0 shows that the stream has not run.
    EXPECT_EQ(*marker, 0u);

    __atomic_store_n(label, 1u, __ATOMIC_RELEASE);
    next.join();
    // A returned submission has merely been queued, so the write itself is polled for.
    EXPECT_TRUE(WaitFor([&] { return __atomic_load_n(marker, __ATOMIC_ACQUIRE) == 0x77; }, 5s));
    EXPECT_TRUE(rig.Idle());
}

TEST(GnmDriverCompute, MappingChecksAndIds) {
    Rig rig;
    u32* rptr = rig.arena.At<u32>(0x100);
    u32* misaligned = reinterpret_cast<u32*>(rig.arena.Addr(0x102));
    const u64 ring = rig.arena.Addr(0x10000);
    // Pipe 7 and queue 8 are the first values refused. The base 0x10080 lies 0x80 past a 256-byte
    // boundary, and 24 is not a power of two.
    const struct {
        u32 pipe, queue;
        u64 base;
        u32 size;
        u32* read_pointer;
        s32 result;
    } errors[] = {
        {7, 0, ring, 1024, rptr, Gnm::ResultBadPipe},
        {0, 8, ring, 1024, rptr, Gnm::ResultBadQueue},
        {0, 0, 0x10080, 1024, rptr, Gnm::ResultBadRingBase},
        {0, 0, ring, 0, rptr, Gnm::ResultBadComputeRingSize},
        {0, 0, ring, 24, rptr, Gnm::ResultBadComputeRingSize},
        {0, 0, ring, 1024, misaligned, Gnm::ResultBadReadPointer},
        {0, 0, ring, 1024, nullptr, Gnm::ResultBadReadPointer},
    };
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        const auto& e = errors[i];
        EXPECT_EQ(Gnm::sceGnmMapComputeQueue(e.pipe, e.queue, e.base, e.size, e.read_pointer),
                  e.result)
            << i;
    }

    *rptr = 55;
    // A successful mapping returns the id and resets the guest's read pointer, here from 55 to 0.
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), 1);
    EXPECT_EQ(*rptr, 0u);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(1), 0);
    // The id names a slot, not a pipe and queue: id 1 was just given back, so another pipe and
    // queue now receive it.
    EXPECT_EQ(Gnm::sceGnmMapComputeQueueWithPriority(1, 2, ring, 1024, rptr, 5), 1);
    // A free id unmapped twice must not hand one slot out twice.
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), 2);
    // Giving back id 2 twice, or id 40 that was never mapped, still returns 0. The next two
    // mappings must get 2 and then 3; had the second call freed the slot again, both could get 2.
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(2), 0);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(2), 0);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(40), 0);
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), 2);
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), 3);

    // Ids 1 to 3 are in use, so these 53 mappings fill the table up to 56. The next one finds no
    // slot until id 30 is given back, and then receives exactly that id.
    for (s32 id = 4; id <= 56; ++id) {
        ASSERT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), id);
    }
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), Gnm::ResultNoFreeQueue);
    EXPECT_EQ(Gnm::sceGnmUnmapComputeQueue(30), 0);
    EXPECT_EQ(Gnm::sceGnmMapComputeQueue(0, 0, ring, 1024, rptr), 30);
}

// A 1024-dword ring of filler with one-dword writes at chosen offsets: each
// doorbell must run exactly the writes between the last offset and its own.
struct RingRig : Rig {
    // Dword offsets into the ring. 50 stands last, so it also comes last in what Ran returns. A
    // one-dword write packet takes 5 dwords, so the one at 995 ends exactly where the one at 1000
    // begins.
    static constexpr std::array<u32, 5> Writes{0, 100, 995, 1000, 50};

    RingRig() {
        // The filler goes in first; filling later would wipe out the writes.
        std::fill_n(arena.At<u32>(0x10000), 1024, 0x80000000u);
        for (std::size_t i = 0; i < Writes.size(); ++i) {
            Stream s;
            // Write i sets its own flag word at 0x200 + 4 * i, which is how Ran tells the writes
            // apart.
            s.WriteData(arena.Addr(0x200 + 4 * i), {1});
            std::memcpy(arena.At<u32>(0x10000 + 4 * Writes[i]), s.words.data(), s.size() * 4);
        }
        vqid = static_cast<u32>(
            Gnm::sceGnmMapComputeQueue(3, 0, arena.Addr(0x10000), 1024, arena.At<u32>(0x100)));
    }
    // Which writes ran since the last call.
    std::vector<u32> Ran() {
        // Without this wait a write still under way would be missed now and reported by the next
        // call.
        EXPECT_TRUE(Idle());
        std::vector<u32> ran;
        for (std::size_t i = 0; i < Writes.size(); ++i) {
            // The exchange clears the flag, so the same write can be seen again when the ring
            // wraps. The result follows the order of Writes, not the order of execution.
            if (std::exchange(*arena.At<u32>(0x200 + 4 * i), 0) != 0) ran.push_back(Writes[i]);
        }
        return ran;
    }
    // The word given as read pointer at mapping; it counts dwords from the start of the ring.
    u32 ReadIndex() { return *arena.At<u32>(0x100); }

    u32 vqid = 0;
};

TEST(GnmDriverCompute, DoorbellsRunTheRingBetweenOffsets) {
    RingRig rig;
    ASSERT_EQ(rig.vqid, 1u);
    // The doorbell's offset is exclusive: 100 runs dwords 0 to 99, so the write at 100 has to wait
    // for a later doorbell.
    Gnm::sceGnmDingDong(rig.vqid, 100);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{0, 50}));
    EXPECT_EQ(rig.ReadIndex(), 100u);
    // The same offset again leaves an empty range, not a full turn of the ring.
    Gnm::sceGnmDingDong(rig.vqid, 100);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{}));
    Gnm::sceGnmDingDongForWorkload(rig.vqid, 1000, 0);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{100, 995}));
    EXPECT_EQ(rig.ReadIndex(), 1000u);
    // Wrapped: the tail of the ring, then its start up to the write at 50.
    Gnm::sceGnmDingDong(rig.vqid, 50);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{0, 1000}));
    EXPECT_EQ(rig.ReadIndex(), 50u);
}

TEST(GnmDriverCompute, DoorbellZeroIsTheEndOfTheRing) {
    RingRig rig;
    Gnm::sceGnmDingDong(rig.vqid, 1000);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{0, 100, 995, 50}));
    // Coming from 1000, offset 0 runs dwords 1000 to 1023 and stops there. The write at 0 does not
    // run a second time, and the read index wraps to 0 instead of showing 1024.
    Gnm::sceGnmDingDong(rig.vqid, 0);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{1000}));
    EXPECT_EQ(rig.ReadIndex(), 0u);
}

TEST(GnmDriverCompute, BadDoorbellsRunNothing) {
    RingRig rig;
    // An id given back still has its record, which must not be run.
    const s32 freed =
        Gnm::sceGnmMapComputeQueue(0, 1, rig.arena.Addr(0x10000), 1024, rig.arena.At<u32>(0x104));
    // The freed queue lay over the same ring, so running its old record would set the flags Ran
    // looks at.
    ASSERT_EQ(Gnm::sceGnmUnmapComputeQueue(static_cast<u32>(freed)), 0);
    Gnm::sceGnmDingDong(static_cast<u32>(freed), 100);
    // With ids 1 and 2 handed out, vqid + 2 is 3 and was never mapped; 0 and 57 fall outside the
    // ids 1 to 56. 1025 is past the end of the 1024-dword ring. The tests see these refusals
    // through the ring alone.
    Gnm::sceGnmDingDong(0, 100);
    Gnm::sceGnmDingDong(rig.vqid + 2, 100);
    Gnm::sceGnmDingDong(57, 100);
    Gnm::sceGnmDingDong(rig.vqid, 1025);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{}));
    // The refused offset left the queue where it was.
    Gnm::sceGnmDingDong(rig.vqid, 100);
    EXPECT_EQ(rig.Ran(), (std::vector<u32>{0, 50}));
}

TEST(GnmDriverEvents, EndOfPipeRaisesTheGuestsEventOnce) {
    Rig rig;
    s64 eq = 0;
    ASSERT_EQ(Kernel::sceKernelCreateEqueue(&eq, "gnm"), 0);
    void* udata = reinterpret_cast<void*>(0x1234);
    ASSERT_EQ(Gnm::sceGnmAddEqEvent(eq, 64, udata), 0);
    // Added again: no second handler, and no stop for the duplicate.
    ASSERT_EQ(Gnm::sceGnmAddEqEvent(eq, 64, udata), 0);
    // At the end of the pipe this stream writes 0xABCD to 0x100 and raises the interrupt that
    // becomes the guest's event.
    Stream eop;
    eop.EventWriteEop(rig.arena.Addr(0x100), 1, 2, 0xABCD);
    ASSERT_EQ(rig.Submit(rig.Place(eop, 0x1000), static_cast<u32>(eop.size() * 4)), 0);

    Kernel::OrbisKernelEvent events[4]{};
    int count = 0;
    // In microseconds, so 5 s.
    const u32 timeout = 5'000'000;
    ASSERT_EQ(Kernel::sceKernelWaitEqueue(eq, events, 4, &count, &timeout), 0);
    // Room for four events but one delivered: the repeated subscription did not add a second.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].ident, 64u);
    EXPECT_EQ(events[0].filter, Kernel::EVFILT_GRAPHICS_CORE);
    EXPECT_EQ(events[0].udata, 0x1234u);
    EXPECT_EQ(Gnm::sceGnmGetEqEventType(&events[0]), 64u);
    EXPECT_EQ(*rig.arena.At<u32>(0x100), 0xABCDu);
    ASSERT_TRUE(rig.Idle());

    // The same stream runs again without a subscription. Going idle comes before the wait with
    // timeout 0, or an empty queue could merely mean that the stream had not run yet.
    ASSERT_EQ(Gnm::sceGnmDeleteEqEvent(eq, 64), 0);
    ASSERT_EQ(rig.Submit(rig.Place(eop, 0x1000), static_cast<u32>(eop.size() * 4)), 0);
    ASSERT_TRUE(rig.Idle());
    const u32 now = 0;
    EXPECT_EQ(Kernel::sceKernelWaitEqueue(eq, events, 4, &count, &now),
              static_cast<s32>(0x8002003C));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST(GnmDriverEvents, RefusedSubscriptions) {
    s64 eq = 0;
    ASSERT_EQ(Kernel::sceKernelCreateEqueue(&eq, "gnm"), 0);
    // Type 65 is refused on adding, yet deleting it from a valid queue returns 0. A handle that
    // names no queue fails both ways with the same code.
    EXPECT_EQ(Gnm::sceGnmAddEqEvent(eq, 65, nullptr), static_cast<s32>(0x80020016));
    EXPECT_EQ(Gnm::sceGnmAddEqEvent(12345, 64, nullptr), static_cast<s32>(0x80020009));
    EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(12345, 64), static_cast<s32>(0x80020009));
    EXPECT_EQ(Gnm::sceGnmDeleteEqEvent(eq, 65), 0);
    EXPECT_EQ(Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST(GnmDriverWorkloads, FixedAnswers) {
    u32 stream = 0;
    u64 workload = 9;
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(0, &stream), 3);
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(1, nullptr), 3);
    EXPECT_EQ(Gnm::sceGnmCreateWorkloadStream(1, &stream), 0);
    EXPECT_EQ(stream, 1u);
    // Stream 15 is the last one accepted. For 16 the call fails and also overwrites the workload
    // with 0, while the null pointer is refused without a write.
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(15, nullptr), 3);
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(Gnm::sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);
    // An id passes when it is not 0 and its top four bits are clear: 0x0FFFFFFFFFFFFFFF is the
    // largest accepted and the value after it is refused.
    EXPECT_EQ(Gnm::sceGnmEndWorkload(0), 2);
    EXPECT_EQ(Gnm::sceGnmEndWorkload(1), 0);
    EXPECT_EQ(Gnm::sceGnmEndWorkload(0x0FFFFFFFFFFFFFFF), 0);
    EXPECT_EQ(Gnm::sceGnmEndWorkload(0x1000000000000000), 2);
}

TEST(GnmDriverTable, TwoHundredFiftyFourEntriesOverTwoHundredFiftyOneFunctions) {
    // The symbol count is shared by the whole process, and other tests may have registered symbols
    // already, so the difference is what gets checked.
    const std::size_t before = Core::Loader::SymbolsResolver::Count();
    Core::Loader::SymbolsResolver symbols;
    Gnm::RegisterSymbols(&symbols);
    EXPECT_EQ(Core::Loader::SymbolsResolver::Count() - before, 254u);
    const auto resolve = [](const char* name) {
        // Holds the 11 characters of an encoded name and the closing null.
        char nid[12];
        runtime_nid(name, nid);
        return Core::Loader::SymbolsResolver::Find(nid);
    };
    EXPECT_EQ(resolve("sceGnmSubmitDone"), reinterpret_cast<void*>(&Gnm::sceGnmSubmitDone));
    EXPECT_NE(resolve("sceGnmGetGpuCoreClockFrequency"), nullptr);
    // A "Func_" entry carries the number it spells, not a hash of its name.
    EXPECT_NE(Core::Loader::SymbolsResolver::Find("R3TYO7Tdv5o"), nullptr);
    EXPECT_EQ(resolve("Func_4774D83BB4DDBF9A"), nullptr);
}

} // namespace
