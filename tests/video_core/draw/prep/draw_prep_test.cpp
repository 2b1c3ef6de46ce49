// Look-ahead draw preparation over real PM4 streams: the scanner's deltas and
// hashes against the command processor's own, workers filling slots with
// llvm-mc shaders, the rasterizer taking a slot only while its hash is the
// live one, and hostile streams.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/xxhash.h"

#include "core/libraries/gnmdriver/builders.h"
#include "gpu/zarn/zarn_threads.h"
#include "prep_slots.h"
#include "rasterizer_fixture.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/pipe_stats.h"
#include "video_core/draw/pipelines/shader_program.h"
#include "video_core/draw/stageb_profile.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;
using Vulkan::DrawPreparation;
using Vulkan::PreparedDraw;

// Builds PM4 streams and checks that draws prepared ahead by worker threads get the hashes, keys
// and pixels the command processor's own path gives. The first tests need no device; the fixtures
// below run streams through the real processor with Run, or through a preparation of the test's
// own with Prepare. Such a preparation takes a fixed order of calls, Build, Enqueue,
// BeginSubmission, and starts from registers and a packet hash copied before the stream was run.
// Other tests hold the processor at a gate in memory, let a worker fill the slot, change memory
// and then open the gate to see whether the slot is taken.
constexpr u32 Size = 64;
constexpr u64 TargetBytes = Size * Size * 4;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 TargetAddress = Base + 0x100000;
constexpr u64 OtherTarget = Base + 0x180000;
constexpr u64 CommandAddress = Base + 0x200000;
// Apart from everything the GPU reads, so that opening it faults nothing.
constexpr u64 GateAddress = Base + 16 * MiB;
// Pixels are compared as little-endian words with red in the lowest byte and alpha in the highest,
// so Orange is red 0xFF, green 0x33, blue 0.
constexpr u32 Background = 0xFF302010;
constexpr u32 Orange = 0xFF0033FF;

// The count field holds the dwords after the header less one: a DrawIndexAuto with two of them is
// Type3(0x2D, 1) = 0xC0012D00.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

// Calls the predicate at least once, even with a zero limit, and then about every millisecond. The
// predicate runs many times, so one with side effects must bear repeating.
template <typename F> bool WaitFor(F&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A packet counts when its header and all the dwords it claims are there. Type3(0x2D, 0x100)
// claims 257 dwords with two left, so that case keeps the one draw before it. The filler
// 0x80000000 is a packet of a single dword.
TEST(DrawPrepWalk, DrawsAreCountedUpToTheFirstBadPacket) {
    const u32 draw = Type3(0x2D, 1); // DrawIndexAuto: count, initiator
    const u32 reg = Type3(0x69, 1);
    struct Case {
        const char* name;
        std::vector<u32> dwords;
        u32 draws;
    };
    const Case cases[] = {
        {"none", {reg, 0x202, 0}, 0},
        {"empty", {}, 0},
        {"two", {reg, 0x202, 0, draw, 3, 2, draw, 3, 2}, 2},
        {"filler is skipped", {0x80000000u, draw, 3, 2, 0x80000000u, draw, 3, 2}, 2},
        {"type 0 ends the walk", {draw, 3, 2, 0x00010000u, 0, 0, draw, 3, 2}, 1},
        {"a truncated last packet", {draw, 3, 2, draw, 3}, 1},
        {"a count past the end", {draw, 3, 2, Type3(0x2D, 0x100), 3, 2}, 1},
        {"DrawIndex2 and DrawIndexOffset2",
         {Type3(0x27, 3), 0, 0, 0, 0, Type3(0x35, 3), 0, 0, 0, 0},
         2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawPreparation::CountDraws(c.dwords), c.draws) << c.name;
    }
}

// A whole call packet turns the result into ~0u, whatever was counted before it, since the work it
// leads to is not in these dwords. A call cut short merely ends the walk and leaves the count at
// 1.
TEST(DrawPrepWalk, WorkCountsDrawsAndDispatchesAndNoneBehindACall) {
    const u32 draw = Type3(0x2D, 1);
    const u32 dispatch = Type3(0x15, 3);      // DispatchDirect: x, y, z, initiator
    const u32 indirect_draw = Type3(0x25, 3); // DrawIndexIndirect
    const u32 call = Type3(0x3F, 2);          // IndirectBuffer: address, address, size
    struct Case {
        const char* name;
        std::vector<u32> dwords;
        u32 work;
    };
    const Case cases[] = {
        {"draws and a dispatch", {draw, 3, 2, dispatch, 1, 1, 1, 1, draw, 3, 2}, 3},
        {"an indirect draw", {indirect_draw, 0, 0, 0, 0}, 1},
        {"a call", {draw, 3, 2, call, 0, 0, 4}, ~0u},
        {"a call past the end", {draw, 3, 2, call, 0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrawPreparation::CountWork(c.dwords), c.work) << c.name;
    }
}

// A number given is held between 0 and 16 and does not depend on the CPUs: 5 stays 5 on one CPU.
// The automatic count is half the CPUs, from 1 to 8, so 15 give 7, 32 give 8 and 1 gives 1.
TEST(DrawPrepWalk, WorkerCountFollowsTheSwitchOrTheCpus) {
    struct Case {
        const char* value;
        u32 cpus;
        u32 workers;
        bool complains;
    };
    // A malformed value keeps the automatic count, with one line naming it.
    const Case cases[] = {
        {"0", 15, 0, false},    {"99", 15, 16, false},   {"-3", 15, 0, false},
        {"5", 1, 5, false},     {"x", 15, 7, true},      {"3x", 12, 6, true},
        {"", 15, 7, false},     {nullptr, 12, 6, false}, {nullptr, 32, 8, false},
        {nullptr, 1, 1, false}, {nullptr, 3, 1, false},  {nullptr, 15, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.value ? c.value : "unset"} + " " + std::to_string(c.cpus));
        testing::internal::CaptureStderr();
        EXPECT_EQ(DrawPreparation::WorkerCount(c.value, c.cpus), c.workers);
        const std::string err = testing::internal::GetCapturedStderr();
        // The whole of stderr is compared, so a second line, or a line for a value that is
        // accepted, fails too.
        EXPECT_EQ(err, c.complains ? "zarn: ZARN_PREP_WORKERS=\"" + std::string{c.value} +
                                         "\" is not a number; it keeps its default " +
                                         std::to_string(c.workers) + "\n"
                                   : "");
    }
}

TEST(DrawPrepWalk, SlotArraysOfEverySizeStartZeroAndAreWritableToTheirEnd) {
    // Around the size from which an array maps its own pages. A second array
    // of the same size, maybe on the first one's memory, must not see what
    // was written to the first.
    constexpr u32 Mapped = (2u << 20) / sizeof(PreparedDraw) + 1;
    for (const u32 count : {0u, 1u, Mapped - 1, Mapped, 20000u}) {
        SCOPED_TRACE(count);
        for (int round = 0; round < 2; ++round) {
            const Vulkan::SlotArray slots = DrawPreparation::AllocateSlots(count);
            // An array of no slots is still a pointer that is not null, so a caller can tell it
            // from a failure.
            ASSERT_NE(slots, nullptr);
            auto* bytes = reinterpret_cast<unsigned char*>(slots.get());
            // Widened before the multiplication, so the byte size is not computed in 32 bits.
            const std::size_t size = std::size_t{count} * sizeof(PreparedDraw);
            EXPECT_EQ(std::count(bytes, bytes + size, 0), static_cast<std::ptrdiff_t>(size));
            // Writes up to the last byte, which proves the length, and leaves a pattern that the
            // next round would find if the memory came back uncleared.
            std::fill(bytes, bytes + size, 0xA5);
        }
    }
}

TEST(DrawPrepWalk, AnArrayGivenBackIsHandedOutAgainOnlyOnceEveryStatusIsCleared) {
    const auto pool = std::make_shared<Vulkan::SlotPool>();
    // One slot more than fits in 2 MiB, so the array has a mapping of its own; the deleter's
    // mapped size is checked next because the pool's part of the test rests on it.
    constexpr u32 Count = (2u << 20) / sizeof(PreparedDraw) + 1;
    Vulkan::SlotArray first = DrawPreparation::AllocateSlots(Count);
    ASSERT_NE(first.get_deleter().mapped, 0u);
    // The mapping may hold more slots than were asked for. The capacity is worked out from its
    // bytes, because a later taker may use all of it and the whole of it must come back cleared.
    const std::size_t capacity = first.get_deleter().mapped / sizeof(PreparedDraw);
    // With a pool in its deleter the array goes back to that pool on reset, where Take can hand
    // out the same memory again.
    first.get_deleter().pool = pool;
    const PreparedDraw* memory = first.get();
    for (u32 i = 0; i < Count; i += 3)
        first[i].status.store(1 + i % 2);
    // The slots are now the pool's, with statuses 1 and 2 still set in every third one. Take must
    // refuse them until the upkeep has run.
    first.reset();
    EXPECT_TRUE(pool->HasUpkeep());
    EXPECT_FALSE(pool->Take(Count, pool)) << "handed out before it was cleared";
    // Upkeep works in steps and returns true while there is more to do, so it is called until it
    // returns false.
    while (pool->Upkeep()) {
    }
    EXPECT_FALSE(pool->HasUpkeep());
    EXPECT_FALSE(pool->Take(static_cast<u32>(capacity) + 1, pool));
    const Vulkan::SlotArray again = pool->Take(Count, pool);
    ASSERT_TRUE(again);
    // The same address proves that the memory was reused, and that the zero statuses below are the
    // work of the upkeep and not of a fresh mapping.
    EXPECT_EQ(again.get(), memory);
    std::size_t set = 0;
    for (std::size_t i = 0; i < capacity; ++i)
        set += again[i].status.load() != 0 ? 1 : 0;
    EXPECT_EQ(set, 0u);
    // The pool was given one array, and `again` still holds it, so there is nothing left to hand
    // out.
    EXPECT_FALSE(pool->Take(Count, pool));
}

// Places code with the information block right behind it at an even dword. The second word, the
// literal of the first instruction, becomes (n - 1) / 2, and the block goes to dword imm * 2 + 2:
// 11 dwords of code give imm 5, one dword of padding and the block at dword 12. The code needs at
// least two words, of which the second is overwritten.
void WriteShader(u64 address, std::vector<u32> words, u64 hash) {
    const u32 code_dwords = static_cast<u32>(words.size());
    const u32 imm = (code_dwords - 1) / 2;
    words[1] = imm;
    words.resize(imm * 2 + 2, 0);
    // The guest address is used as a host pointer, so the guest memory must already be mapped at
    // that very address.
    u8* at = reinterpret_cast<u8*>(address);
    std::memcpy(at, words.data(), words.size() * 4);
    u8* block = at + words.size() * 4;
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(block, signature, 8);
    // The length field counts bytes from bit 8 up, hence dwords * 4 << 8. It takes the size before
    // padding.
    const u32 length = code_dwords << 10;
    std::memcpy(block + 8, &length, 4);
    std::memset(block + 12, 0, 4);
    std::memcpy(block + 16, &hash, 8);
}

// Reads a binary built beforehand, in whole dwords. A missing or empty file marks the test as
// failed but still returns, with an empty vector.
std::vector<u32> Gcn(const std::string& name) {
    std::ifstream file{std::string{RASTERIZER_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

struct DrawPrep : RasterizerFixture {
    // Shaders and targets are put in guest memory before the processor and the draw path are
    // built. Both targets start as Background, so a draw that never happened shows in the pixels.
    void SetUp() override {
        WriteShader(VsAddress, Gcn("vs_corners"), 0x7600);
        WriteShader(PsAddress, Gcn("ps_orange"), 0x7601);
        ClearTarget();
        Build(true, Options());
    }

    static Vulkan::RasterizerOptions Options() {
        Vulkan::RasterizerOptions options = QuietOptions();
        // The tests compare pixels after a single run, so a draw must not be left out while its
        // shaders are still being built.
        options.pipeline_cache.force_sync_shaders = true;
        return options;
    }

    // A new processor and draw path, with byte ranges trusted or not.
    void Rebuild(bool trust_ranges) {
        // The guest memory is a member of the fixture and outlives this, so shaders and tables
        // stay in place. Pointers into the old draw path, such as its preparation, are stale
        // afterwards and must be fetched again.
        TearDown();
        AmdGpu::LiverpoolOptions processor;
        processor.srt_trust_ranges = trust_ranges;
        Build(true, Options(), processor);
    }

    void ClearTarget() {
        for (const u64 target : {TargetAddress, OtherTarget}) {
            for (u64 i = 0; i < TargetBytes; i += 4) {
                std::memcpy(guest.Bytes(target - Base + i), &Background, 4);
            }
        }
    }

    // Takes the absolute register number, while the packet carries the offset from the start of
    // the context registers: 0xA202 goes in as 0x202. Sh does the same from 0x2C00.
    void Ctx(std::vector<u32>& s, u32 reg, u32 value) {
        s.insert(s.end(), {Type3(0x69, 1), reg - 0xA000, value});
    }
    void Sh(std::vector<u32>& s, u32 reg, u32 value) {
        s.insert(s.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }
    void Float(std::vector<u32>& s, u32 reg, float value) {
        Ctx(s, reg, std::bit_cast<u32>(value));
    }

    // The first-frame triangle: a 64x64 target, vs_corners and ps_orange,
    // then one DrawIndexAuto of three vertices.
    std::vector<u32> TriangleStream(float x_offset = Size / 2.0f, u64 target = TargetAddress) {
        std::vector<u32> s;
        // Shader addresses are given in units of 256 bytes, split over two registers: bits 8 to 39
        // here and the bits from 40 up in the next.
        Sh(s, 0x2C08, static_cast<u32>(PsAddress >> 8));
        Sh(s, 0x2C09, static_cast<u32>(PsAddress >> 40));
        Sh(s, 0x2C48, static_cast<u32>(VsAddress >> 8));
        Sh(s, 0x2C49, static_cast<u32>(VsAddress >> 40));
        Ctx(s, 0xA202, (1u << 4) | (0xCCu << 16));
        Ctx(s, 0xA08E, 0xF);
        Ctx(s, 0xA08F, 0xF);
        Ctx(s, 0xA1C5, 9);
        Ctx(s, 0xA318, static_cast<u32>(target >> 8));
        // Pitch and slice are stored in tiles less one: 64 / 8 - 1 = 7 across, and 64 * 64 / 64 -
        // 1 = 63 for the whole slice.
        Ctx(s, 0xA319, Size / 8 - 1);
        Ctx(s, 0xA31A, Size * Size / 64 - 1);
        Ctx(s, 0xA31C, 10u << 2);
        Ctx(s, 0xA31D, 8);
        Ctx(s, 0xA00C, 0);
        Ctx(s, 0xA00D, Size | (Size << 16));
        Ctx(s, 0xA081, 0x80000000);
        Ctx(s, 0xA082, Size | (Size << 16));
        Ctx(s, 0xA090, 0x80000000);
        Ctx(s, 0xA091, Size | (Size << 16));
        Ctx(s, 0xA206, 0x3F);
        // The viewport is a scale and an offset per axis. With scale 32 and the default offset 32,
        // x from -1 to 1 covers pixels 0 to 64; an offset of 16 moves the picture 16 pixels to the
        // left and changes the packet hash.
        Float(s, 0xA10F, Size / 2.0f);
        Float(s, 0xA110, x_offset);
        Float(s, 0xA111, Size / 2.0f);
        Float(s, 0xA112, Size / 2.0f);
        Float(s, 0xA113, 0.5f);
        Float(s, 0xA114, 0.5f);
        s.insert(s.end(), {Type3(0x79, 1), 0xC242 - 0xC000, 4});
        const std::size_t at = s.size();
        // The stream is grown before the builder is called, because growing may move its storage.
        // The draw takes exactly the last seven dwords, which other tests cut off to repeat the
        // draw alone.
        s.resize(at + 7);
        EXPECT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(s.data() + at, 7, 3, 0), 0);
        return s;
    }

    // Through the real command processor, from guest memory.
    void Run(const std::vector<u32>& s) {
        // Each run writes over the stream of the run before, so the processor must have finished
        // with that one. Waiting until it is idle, at the end, keeps this so.
        std::memcpy(guest.Bytes(CommandAddress - Base), s.data(), s.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), s.size()}, {});
        liverpool->SubmitDone();
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        scheduler.Finish();
    }

    // Draws with a slot on the processor's thread, as its walk would, and
    // waits for the draw pipe to record it.
    void DrawWith(const PreparedDraw* slot) {
        OnProcessor([&] {
            rasterizer->Draw(false, 0, slot);
            // The draw may still be queued in the pipe when Draw returns. Without the drain,
            // Finish could come before anything was recorded, and the slot would still be in use
            // after this call.
            rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Untagged, __LINE__, "test");
        });
        scheduler.Finish();
    }

    std::vector<u32> Pixels(u64 target = TargetAddress) {
        VideoCore::GuestTextureCache& textures = rasterizer->Textures();
        const VideoCore::ImageId id = textures.FindImageFromRange(target, TargetBytes, false);
        // No image over the range means that nothing was drawn there. The empty result is why
        // callers check the size before they compare pixels.
        if (id == VideoCore::NullImageId) return {};
        VideoCore::Image& image = textures.GetImage(id);
        VideoCore::Buffer readback{instance, 0, TargetBytes, VideoCore::MemoryType::HostUncached};
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
        runtime.DownloadImage(&image, &readback, {&copy, 1});
        runtime.FlushBarriers();
        // The copy must have run on the device before the mapped memory is read.
        scheduler.Finish();
        std::vector<u32> pixels(Size * Size);
        std::memcpy(pixels.data(), readback.Mapped().data(), TargetBytes);
        return pixels;
    }

    // Prepares a stream on a preparation of the test's own, started from
    // the processor's idle state, as the processor would have begun it.
    struct Prepared {
        std::unique_ptr<DrawPreparation> prep;
        std::shared_ptr<DrawPreparation::Submission> submission;
    };
    // The registers and the hash must be those from before the stream, or the slots get hashes the
    // processor never reaches. The preparation is returned along with the submission, so its
    // threads live until the caller drops it.
    Prepared Prepare(const std::vector<u32>& s, const AmdGpu::Regs& regs, u64 hash) {
        Prepared out;
        out.prep = std::make_unique<DrawPreparation>(rasterizer->Pipelines(), liverpool->Srt());
        out.submission = out.prep->Build(s);
        EXPECT_TRUE(out.submission);
        if (!out.submission) return out;
        out.prep->Enqueue(0, out.submission);
        out.prep->BeginSubmission(0, regs, hash);
        // Returns once all slots are filled, so a test can read them without racing a worker.
        EXPECT_TRUE(WaitFor([&] { return EverySlotFilled(*out.submission); }, 20s));
        return out;
    }

    // Holds shaders, targets, commands and tables, all below Base + 4 MiB.
    GuestMemory guest{Base, 4 * MiB};
    GuestMemory gate{GateAddress, 64 * 1024};
};

TEST_F(DrawPrep, ScannerAndWorkerHashesEqualTheProcessorsAndTheSlotDrawsTheSamePixels) {
    const std::vector<u32> stream = TriangleStream();
    // Copied before the run, since running the stream moves both the registers and the packet hash
    // on. The preparation below starts from these copies.
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    // The processor's own draw compiles the pipeline the worker then finds.
    Run(stream);
    const std::vector<u32> direct = Pixels();
    ASSERT_EQ(direct.size(), Size * Size);
    ASSERT_EQ(direct[32 * Size + 44], Orange);
    const u64 live_hash = liverpool->PacketHash();

    Prepared p = Prepare(stream, *regs0, hash0);
    ASSERT_TRUE(p.submission);
    const DrawPreparation::Submission& sub = *p.submission;
    ASSERT_EQ(sub.num_draws, 1u);
    EXPECT_EQ(sub.hash_begin, hash0);
    EXPECT_EQ(sub.hash_end, live_hash);
    // The delta holds CB_COLOR_CONTROL's block with its final value.
    const auto block = std::find(sub.delta.blocks.begin(), sub.delta.blocks.end(), 0xA202 / 32);
    ASSERT_NE(block, sub.delta.blocks.end());
    const std::size_t index = static_cast<std::size_t>(block - sub.delta.blocks.begin());
    EXPECT_EQ(sub.delta.values[index * 32 + 0xA202 % 32], (1u << 4) | (0xCCu << 16));
    EXPECT_FALSE(sub.delta.reset);

    const PreparedDraw& slot = sub.draws[0];
    ASSERT_EQ(slot.status.load(), 1u);
    // The stream ends with its only draw, so the hash at that draw is also the hash the processor
    // was left with.
    EXPECT_EQ(slot.reg_hash, live_hash);
    // The hash covers the raw bytes of the key, so any padding in it has to be the same each time
    // too.
    EXPECT_EQ(slot.key_hash, XXH3_64bits(&slot.key, sizeof(slot.key)));
    EXPECT_EQ(slot.clean, 1);
    EXPECT_EQ(slot.wait_state, 0);
    ASSERT_EQ(slot.num_stages, 2u);
    const Vulkan::Program* ps = rasterizer->Pipelines().FindProgram(0x7601);
    const Vulkan::Program* vs = rasterizer->Pipelines().FindProgram(0x7600);
    ASSERT_NE(ps, nullptr);
    ASSERT_NE(vs, nullptr);
    // Stage 0 is the pixel shader and stage 1 the vertex shader. Equal addresses show that the
    // slot refers to the programs in the cache and not to copies of them.
    EXPECT_EQ(slot.stages[0].info, &ps->info);
    EXPECT_EQ(slot.stages[1].info, &vs->info);

    // The same draw again, its pipeline taken from the slot.
    const u64 draws = ZarnStats::draws.load();
    DrawWith(&slot);
    // The target already held this triangle, so equal pixels alone would not show that a draw was
    // made; the counter does.
    EXPECT_EQ(ZarnStats::draws.load(), draws + 1);
    EXPECT_EQ(rasterizer->Pipelines().LastPreparedDraw(), &slot);
    EXPECT_EQ(Pixels(), direct);
}

TEST_F(DrawPrep, ASlotWhoseRegisterPacketsChangedAfterSubmissionIsNotUsed) {
    const std::vector<u32> stream = TriangleStream();
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    Run(stream);
    const std::vector<u32> direct = Pixels();
    ASSERT_EQ(direct.size(), Size * Size);

    // The copy the worker saw has another viewport offset than the buffer
    // the processor ran.
    Prepared p = Prepare(TriangleStream(Size / 4.0f), *regs0, hash0);
    ASSERT_TRUE(p.submission);
    const PreparedDraw& slot = p.submission->draws[0];
    ASSERT_EQ(slot.status.load(), 1u);
    // The viewport offset alone differs, 16 against 32, and that is enough to change the hash.
    EXPECT_NE(slot.reg_hash, liverpool->PacketHash());

    DrawWith(&slot);
    // The slot was refused and the draw did its own lookup, with the live registers, so the
    // picture stays as it was.
    EXPECT_EQ(rasterizer->Pipelines().LastPreparedDraw(), nullptr);
    EXPECT_EQ(Pixels(), direct);
}

TEST_F(DrawPrep, AWorkerPreparesTheProcessorsNextDrawAndThePixelsAreTheSame) {
    DrawPreparation* prep = rasterizer->Preparation();
    ASSERT_NE(prep, nullptr);
    if (prep->NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    // The first triangle compiles the pipeline; the second, 16 pixels to
    // the left, waits behind a gate until a worker has prepared it.
    u64 used = 0;
    const auto draw_both = [&](u64 target, bool gated) {
        Run(TriangleStream(Size / 2.0f, target));
        // Read after the first triangle, so that the count checked later is that of the second
        // draw alone.
        used = prep->Used();
        std::vector<u32> s;
        if (gated) {
            // The gate is closed before the stream is submitted; a 1 left from earlier would let
            // the processor through before a worker had the slot ready.
            std::memset(gate.Bytes(0), 0, 4);
            // WAIT_REG_MEM: memory, equal to 1.
            s.insert(s.end(), {Type3(0x3C, 5), 0x13, static_cast<u32>(GateAddress),
                               static_cast<u32>(GateAddress >> 32), 1, 0xFFFFFFFF, 10});
        }
        const std::vector<u32> shifted = TriangleStream(Size / 4.0f, target);
        s.insert(s.end(), shifted.begin(), shifted.end());
        if (!gated) {
            Run(s);
            return;
        }
        std::memcpy(guest.Bytes(CommandAddress - Base), s.data(), s.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), s.size()}, {});
        liverpool->SubmitDone();
        std::shared_ptr<DrawPreparation::Submission> sub;
        ASSERT_TRUE(WaitFor(
            [&] {
                // The current submission is asked for on the processor's own thread, and again
                // until there is one, because the processor may not have begun the stream yet.
                OnProcessor([&] { sub = prep->Current(); });
                return sub != nullptr;
            },
            20s));
        ASSERT_EQ(sub->num_draws, 1u);
        // Any status but 0 means that a worker is done with the slot; 1 means that it prepared the
        // draw.
        ASSERT_TRUE(WaitFor([&] { return sub->draws[0].status.load() != 0; }, 20s));
        EXPECT_EQ(sub->draws[0].status.load(), 1u);
        const u32 open = 1;
        std::memcpy(gate.Bytes(0), &open, 4);
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        scheduler.Finish();
        // The wait's sync came after the worker's reads, so the slot is
        // walked again before use; nothing it read changed.
        const PreparedDraw* taken = nullptr;
        OnProcessor([&] { taken = rasterizer->Pipelines().LastPreparedDraw(); });
        EXPECT_EQ(taken, &sub->draws[0]);
    };
    draw_both(TargetAddress, true);
    EXPECT_EQ(prep->Used(), used + 1);
    const std::vector<u32> prepared = Pixels(TargetAddress);
    ASSERT_EQ(prepared.size(), Size * Size);
    EXPECT_EQ(prepared[32 * Size + 44], Orange);
    // Pixel 44 and pixel 20 of the row lie under the first and the shifted triangle. Both are
    // checked, so a second draw that was lost would show.
    EXPECT_EQ(prepared[32 * Size + 20], Orange);
    EXPECT_EQ(prepared[4 * Size + 4], Background);

    // The same draws without slots: the runtime's switch turns them off.
    std::atomic<u64>& mask = ZarnRuntime::DisabledOptimizations();
    const u64 saved = mask.load();
    // Bit 13 switches the use of slots off. The old mask is kept and put back before the checks,
    // so later tests do not inherit it.
    mask.store(saved | (u64{1} << 13));
    draw_both(OtherTarget, false);
    mask.store(saved);
    // The count was taken again inside this second call, so an unchanged value means that the
    // shifted draw went without a slot.
    EXPECT_EQ(prep->Used(), used);
    EXPECT_EQ(Pixels(OtherTarget), prepared);
}

// A pixel shader reading its colour from a constant buffer whose V# is in a
// table in guest memory: the worker's walk reads the table ahead of the
// draw, and what happens to the table between submission and draw decides
// whether the slot may stand in for the draw's own lookup.
struct PrepTrustFrame : DrawPrep {
    static constexpr u64 TableAddress = Base + 0x300000;
    static constexpr u64 RedAddress = Base + 0x310000;
    static constexpr u64 GreenAddress = Base + 0x320000;
    static constexpr u64 UnrelatedAddress = Base + 0x330000;
    static constexpr u32 Red = 0xFF0000FF;
    static constexpr u32 Green = 0xFF00FF00;

    void SetUp() override {
        DrawPrep::SetUp();
        // Takes the place of ps_orange at the same address but under a hash of its own, so the two
        // programs are not mistaken for each other.
        WriteShader(PsAddress, Gcn("ps_table_constant"), 0x7602);
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        std::memcpy(guest.Bytes(RedAddress - Base), red, 16);
        std::memcpy(guest.Bytes(GreenAddress - Base), green, 16);
    }

    // Describes 16 bytes at the address, the four floats of one colour. Swapping this descriptor
    // in the table changes the colour without a change to any register packet.
    static std::array<u32, 4> Sharp(u64 address) {
        return {static_cast<u32>(address), static_cast<u32>(address >> 32), 16, 0x24FAC};
    }
    // A plain CPU store into guest memory; the processor sees no packet for it.
    void SetTable(u64 constant) {
        const std::array<u32, 4> sharp = Sharp(constant);
        std::memcpy(guest.Bytes(TableAddress - Base), sharp.data(), 16);
    }

    std::vector<u32> TableStream(u64 target) {
        std::vector<u32> s;
        // The count of user registers starts at bit 1 of this word. The table's address follows in
        // the first two of them, low half first.
        Sh(s, 0x2C0B, 2u << 1); // two user registers: the table pointer
        Sh(s, 0x2C0C, static_cast<u32>(TableAddress));
        Sh(s, 0x2C0D, static_cast<u32>(TableAddress >> 32));
        const std::vector<u32> triangle = TriangleStream(Size / 2.0f, target);
        s.insert(s.end(), triangle.begin(), triangle.end());
        return s;
    }

    // Seven dwords follow the header, the control word, two of address and four of data, hence the
    // count of 6. The write goes to memory.
    static void WriteData(std::vector<u32>& s, u64 address, std::array<u32, 4> words) {
        s.insert(s.end(), {Type3(0x37, 6), 5u << 8, static_cast<u32>(address),
                           static_cast<u32>(address >> 32)});
        s.insert(s.end(), words.begin(), words.end());
    }

    enum class Write { CpuTable, GpuTable, GpuUnrelated };

    // Runs [wait for the gate] [a GPU write] [the draw] once a worker has
    // prepared the draw behind the closed gate; the CPU write lands before
    // the gate opens. Returns whether the draw took its slot.
    bool GatedDraw(u64 target, Write write) {
        DrawPreparation* prep = rasterizer->Preparation();
        std::memset(gate.Bytes(0), 0, 4);
        std::vector<u32> s = {Type3(0x3C, 5),
                              0x13,
                              static_cast<u32>(GateAddress),
                              static_cast<u32>(GateAddress >> 32),
                              1,
                              0xFFFFFFFF,
                              10};
        // The write stands behind the gate and before the draw. The worker has therefore read the
        // table before the write is made, and the draw comes after it.
        if (write == Write::GpuTable) WriteData(s, TableAddress, Sharp(GreenAddress));
        if (write == Write::GpuUnrelated) WriteData(s, UnrelatedAddress, {1, 2, 3, 4});
        const std::vector<u32> draw = TableStream(target);
        s.insert(s.end(), draw.begin(), draw.end());
        std::memcpy(guest.Bytes(CommandAddress - Base), s.data(), s.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), s.size()}, {});
        liverpool->SubmitDone();
        std::shared_ptr<DrawPreparation::Submission> sub;
        EXPECT_TRUE(WaitFor(
            [&] {
                OnProcessor([&] { sub = prep->Current(); });
                return sub != nullptr;
            },
            20s));
        // Without exactly one draw there is no slot to compare with, so this counts as a slot not
        // taken.
        if (!sub || sub->num_draws != 1) return false;
        EXPECT_TRUE(WaitFor([&] { return sub->draws[0].status.load() != 0; }, 20s));
        EXPECT_EQ(sub->draws[0].status.load(), 1u);
        // The slot is already filled here, so this store changes the table behind the worker's
        // back while the processor still waits.
        if (write == Write::CpuTable) SetTable(GreenAddress);
        const u32 open = 1;
        std::memcpy(gate.Bytes(0), &open, 4);
        EXPECT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        scheduler.Finish();
        const PreparedDraw* taken = nullptr;
        // Compared by address with the slot of this submission, and read on the processor's
        // thread, which is the one that sets it.
        OnProcessor([&] { taken = rasterizer->Pipelines().LastPreparedDraw(); });
        return taken == &sub->draws[0];
    }
};

TEST_F(PrepTrustFrame, AWriteOverWhatTheSlotReadMakesItUntrustedAndAnUnrelatedOneDoesNot) {
    DrawPreparation* prep = rasterizer->Preparation();
    ASSERT_NE(prep, nullptr);
    if (prep->NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    struct Case {
        const char* name;
        u32 mode;
        bool a1;
        Write write;
        bool used;
        bool trusted;
    };
    // A write over the table must keep the slot out in each mode. An unrelated write leaves it
    // usable, and it then counts as trusted in modes 1 and 2, while mode 0 checks it by a walk of
    // its own and leaves the trusted count alone.
    const Case cases[] = {
        {"CPU write over the table, verified", 0, false, Write::CpuTable, false, false},
        {"CPU write over the table, trusted", 1, false, Write::CpuTable, false, false},
        {"CPU write over the table, trusted with ranges", 1, true, Write::CpuTable, false, false},
        {"GPU write over the table, verified", 0, false, Write::GpuTable, false, false},
        {"GPU write over the table, trusted", 1, false, Write::GpuTable, false, false},
        {"GPU write over the table, trusted with ranges", 1, true, Write::GpuTable, false, false},
        {"GPU write over the table, trusted and verified", 2, true, Write::GpuTable, false, false},
        {"unrelated GPU write, verified", 0, false, Write::GpuUnrelated, true, false},
        {"unrelated GPU write, trusted", 1, false, Write::GpuUnrelated, true, true},
        {"unrelated GPU write, trusted with ranges", 1, true, Write::GpuUnrelated, true, true},
        {"unrelated GPU write, trusted and verified", 2, true, Write::GpuUnrelated, true, true},
    };
    u32 index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vulkan::PrepTrustOptions options;
        options.mode = c.mode;
        options.a1 = c.a1;
        // The ranges must be switched on in the processor as well as in the trust options, and the
        // processor takes them when it is built. The preparation is then a new object, so its
        // pointer is fetched again.
        Rebuild(c.a1);
        prep = rasterizer->Preparation();
        prep->Trust().SetOptions(options);
        const u64 target = (index++ % 2) == 0 ? TargetAddress : OtherTarget;
        // Red first, through the draw's own lookup, which builds the pipeline.
        SetTable(RedAddress);
        Run(TableStream(target));
        ASSERT_EQ(Pixels(target)[32 * Size + 44], Red);
        // Taken after the first draw, so the difference below belongs to the gated draw alone.
        const u64 trusted = prep->Trust().Stats().trusted.load();
        const bool used = GatedDraw(target, c.write);
        // The colour must follow the table as the draw finds it, whether or not a slot was used.
        // Red after a write over the table would mean that a stale slot was drawn.
        const u32 expected = c.write == Write::GpuUnrelated ? Red : Green;
        EXPECT_EQ(Pixels(target)[32 * Size + 44], expected);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(prep->Trust().Stats().trusted.load(), trusted + (c.trusted ? 1 : 0));
    }
}

// The report's split line over a fake window of 5 s and 5e9 counter cycles.
std::string SplitLine(const std::array<u64, Vulkan::PipeStatsSplit>& split) {
    // Static, so that the two clock functions can read them without capturing anything. They are
    // set back to zero below because they outlive the call.
    static u64 ns = 0;
    static u64 tsc = 0;
    Vulkan::PipeStatsWindow window;
    ns = 0;
    tsc = 0;
    const auto steady = [] { return ns; };
    const auto counter = [] { return tsc; };
    (void)window.Due(1024, steady, counter);
    ns = 5'000'000'000ull;
    tsc = 5'000'000'000ull;
    // The first call opened the window at time zero; this one, 5 s later, closes it. Both clocks
    // move by 5e9, so one counter cycle is one nanosecond in the report.
    if (!window.Due(2048, steady, counter)) return "not due";
    Vulkan::PipeCounterSnapshot snapshot;
    snapshot.gfx_split = split;
    const std::string text = window.Report(snapshot, {.report = true, .stageb_profile = true});
    // Cuts the one line out of the report, and gives an empty string when the report does not have
    // it.
    const std::size_t at = text.find("  A:gfx pipeline split");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(PrepTrustFrame, TheLookupsPhasesAreTimedIntoTheSplitOnlyWithTheProfile) {
    DrawPreparation* prep = rasterizer->Preparation();
    ASSERT_NE(prep, nullptr);
    if (prep->NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    using namespace Vulkan;
    struct Case {
        const char* name;
        u32 mode;
        bool profile;
        // Entries that must have grown; every other entry but 0 stays 0.
        std::vector<u32> timed;
    };
    const Case cases[] = {
        {"trusted, profile off", 1, false, {}},
        // The data write stamps globally, so the slot is trusted by value.
        {"trusted",
         1,
         true,
         {SplitPreparedCheck, SplitDraws, SplitChangedSince, SplitValueCompare, SplitTrustedApply,
          SplitProgramCheck, SplitPipelineFind}},
        {"verified",
         0,
         true,
         {SplitPreparedCheck, SplitDraws, SplitGetParams, SplitSrtWalk, SplitFlatCompare}},
        {"verified, profile off", 0, false, {}},
    };
    u32 index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepTrustOptions options;
        options.mode = c.mode;
        options.step_profile = c.profile;
        prep->Trust().SetOptions(options);
        const u64 target = (index++ % 2) == 0 ? TargetAddress : OtherTarget;
        SetTable(RedAddress);
        Run(TableStream(target));
        // Cleared after the first draw, whose own lookup would otherwise leave its time in the
        // entries.
        for (std::atomic<u64>& entry : g_zarn_gfx_pipe_split)
            entry.store(0);
        EXPECT_TRUE(GatedDraw(target, Write::GpuUnrelated));
        std::array<u64, PipeStatsSplit> split{};
        for (u32 i = 0; i < PipeStatsSplit; ++i)
            split[i] = g_zarn_gfx_pipe_split[i].exchange(0);
        // Starts at 1: entry 0 is not part of this check.
        for (u32 i = 1; i < PipeStatsSplit; ++i) {
            const bool timed = std::find(c.timed.begin(), c.timed.end(), i) != c.timed.end();
            EXPECT_EQ(split[i] != 0, timed) << "entry " << i;
        }
        const std::string line = SplitLine(split);
        if (!c.profile) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_EQ(
            line.rfind("  A:gfx pipeline split (us/draw): publish+pump 0.00, prepared check ", 0),
            0u)
            << line;
        const bool trusted = c.mode == 1;
        // A trusted slot spends time in the apply phase and none in the walk, and a verified one
        // the other way round, so exactly one of the two fields reads 0.00.
        EXPECT_EQ(line.find("trusted apply 0.00") == std::string::npos, trusted) << line;
        EXPECT_EQ(line.find("SRT walk 0.00") == std::string::npos, !trusted) << line;
    }
}

// Holds the draw pipe's stage B until the test lets it go.
std::atomic<bool> hold_stage_b{false};
// Runs as a queued item of the draw pipe and occupies it, so what is queued behind it waits until
// the flag is cleared.
void HoldStageB(AmdGpu::DrawPath*, const u8*) {
    while (hold_stage_b.load())
        std::this_thread::yield();
}

// A worker walks the table after the processor handed a write over it to
// stage B but before stage B made it: what the slot read was stale, though
// no write the processor noted came after the walk. Stage B's own write,
// before the draw, must keep the slot from being trusted.
TEST_F(PrepTrustFrame, ASlotWalkedWhileAWriteOverItsTableWasInThePipeIsNotTrusted) {
    if (!rasterizer->HasDrawPipe()) GTEST_SKIP() << "the write is made at once";
    DrawPreparation* prep = rasterizer->Preparation();
    ASSERT_NE(prep, nullptr);
    for (const bool a1 : {false, true}) {
        SCOPED_TRACE(a1 ? "trusted with ranges" : "trusted");
        Vulkan::PrepTrustOptions options;
        options.mode = 1;
        options.a1 = a1;
        Rebuild(a1);
        prep = rasterizer->Preparation();
        prep->Trust().SetOptions(options);
        const u64 target = a1 ? OtherTarget : TargetAddress;
        SetTable(RedAddress);
        const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
        const u64 hash0 = liverpool->PacketHash();
        Run(TableStream(target));
        ASSERT_EQ(Pixels(target)[32 * Size + 44], Red);

        // The write reaches stage B's queue and waits there.
        std::vector<u32> write;
        WriteData(write, TableAddress, Sharp(GreenAddress));
        std::memcpy(guest.Bytes(CommandAddress - Base), write.data(), write.size() * 4);
        // Set before the item is queued; otherwise the item could run through at once and hold
        // nothing.
        hold_stage_b = true;
        OnProcessor([&] {
            // Queued on the processor's thread before the write is submitted, which puts the hold
            // ahead of the write in the pipe.
            rasterizer->RunInOrder(&HoldStageB, nullptr, 0, 0);
            liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), write.size()}, {});
            liverpool->SubmitDone();
        });
        // Gives the processor time to take up the packet and pass the write to the pipe, where it
        // stops behind the hold.
        std::this_thread::sleep_for(100ms);
        // The worker walks the table now and still finds Red, since the write has not been made.
        Prepared p = Prepare(TableStream(target), *regs0, hash0);
        ASSERT_TRUE(p.submission);
        const PreparedDraw& slot = p.submission->draws[0];
        ASSERT_EQ(slot.status.load(), 1u);
        hold_stage_b = false;
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
        // The hashes agree, so the slot cannot be refused below for its registers; what is left is
        // the stale table.
        ASSERT_EQ(slot.reg_hash, liverpool->PacketHash());

        const u64 trusted = prep->Trust().Stats().trusted.load();
        DrawWith(&slot);
        EXPECT_EQ(rasterizer->Pipelines().LastPreparedDraw(), nullptr);
        EXPECT_EQ(prep->Trust().Stats().trusted.load(), trusted);
        EXPECT_EQ(Pixels(target)[32 * Size + 44], Green);
    }
}

// Slots of draws the processor has gone past are read by nobody: a worker
// behind it leaves them and goes on with the ones it is coming to.
TEST_F(DrawPrep, AWorkerLeavesTheDrawsTheProcessorHasPassed) {
    std::vector<u32> stream;
    for (int i = 0; i < 3; ++i) {
        const std::vector<u32> triangle = TriangleStream();
        stream.insert(stream.end(), triangle.begin(), triangle.end());
    }
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    // Compiles the pipeline and leaves the processor at the hash that the third draw must reach.
    Run(stream);

    DrawPreparation prep{rasterizer->Pipelines(), liverpool->Srt()};
    const std::shared_ptr<DrawPreparation::Submission> submission = prep.Build(stream);
    ASSERT_TRUE(submission);
    ASSERT_EQ(submission->num_draws, 3u);
    // Set before the submission is queued, so a worker finds it from the start: draws 0 and 1 are
    // behind, and draw 2 is next.
    submission->passed.store(2);
    prep.Enqueue(0, submission);
    prep.BeginSubmission(0, *regs0, hash0);
    // Waits for the third slot alone, since the first two are meant to stay at status 0.
    ASSERT_TRUE(WaitFor([&] { return submission->draws[2].status.load() != 0; }, 20s));
    EXPECT_EQ(submission->draws[0].status.load(), 0u);
    EXPECT_EQ(submission->draws[1].status.load(), 0u);
    EXPECT_EQ(submission->draws[2].status.load(), 1u);
    // The hash is right although two draws were left out: their register packets still have to be
    // applied on the way.
    EXPECT_EQ(submission->draws[2].reg_hash, liverpool->PacketHash());
}

TEST_F(DrawPrep, APreparedSubmissionAfterARunOfUnpreparedOnesStartsFromTheirState) {
    // Two draws reach the least below; each submission of one draw before
    // them is scanned only for its state, and moves the viewport, so that
    // one left out of the scan gives the prepared draws other hashes.
    std::vector<u32> prepared = TriangleStream();
    const std::vector<u32> draw(prepared.end() - 7, prepared.end());
    prepared.insert(prepared.end(), draw.begin(), draw.end());
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    Run(prepared);
    // The prepared draws' hashes after the stream itself and `run`
    // submissions of one draw, which are left unprepared when `least` is
    // above one.
    const auto slot_hashes = [&](u32 run, u32 least) {
        Vulkan::DrawPrepOptions options;
        options.workers = 1;
        options.min_draws = least;
        DrawPreparation prep{rasterizer->Pipelines(), liverpool->Srt(), options};
        const auto done = [](const DrawPreparation::Submission& submission) {
            return submission.draws[0].status.load() != 0 && submission.draws[1].status.load() != 0;
        };
        // The run comes once the scanner has gone back to sleep.
        const std::shared_ptr<DrawPreparation::Submission> first = prep.Build(prepared);
        prep.Enqueue(0, first);
        // This is the one BeginSubmission here. The later submissions get their starting state
        // from the scan of those before them, which is what the test is about.
        prep.BeginSubmission(0, *regs0, hash0);
        EXPECT_TRUE(WaitFor([&] { return done(*first); }, 20s));
        std::shared_ptr<DrawPreparation::Submission> last;
        for (u32 id = 1; id <= run + 1; ++id) {
            // Ids 1 to run have one draw and a viewport offset of their own, 8 + id. The last id
            // carries the two draws that are compared.
            last = prep.Build(id <= run ? TriangleStream(8.0f + static_cast<float>(id)) : prepared);
            prep.Enqueue(id, last);
        }
        std::vector<u64> hashes;
        const bool filled = WaitFor([&] { return done(*last); }, 20s);
        EXPECT_TRUE(filled) << run << " before, least " << least;
        // No rebase means that the state came from the scan alone; a restart from the processor's
        // registers would hide a submission the scan had missed.
        EXPECT_EQ(prep.Rebases(), 0u) << run << " before, least " << least;
        for (u32 i = 0; filled && i < 2; ++i) {
            EXPECT_EQ(last->draws[i].status.load(), 1u) << run << " before, least " << least;
            hashes.push_back(last->draws[i].reg_hash);
        }
        return hashes;
    };
    // Around the batches the scanner is woken for.
    for (const u32 run : {1u, 7u, 8u, 9u, 20u}) {
        // With a least of 0 the short submissions are prepared too, which gives the hashes to
        // compare with.
        EXPECT_EQ(slot_hashes(run, 2), slot_hashes(run, 0)) << run << " before";
    }
}

TEST_F(DrawPrep, WorkersSharingALongSubmissionGiveEachDrawTheSlotOneWorkerGivesIt) {
    // Draws over several claims, each after a viewport offset that moves the
    // hash: a worker that began a claim from the wrong registers gives its
    // draws other hashes.
    std::vector<u32> stream = TriangleStream();
    const std::vector<u32> draw(stream.end() - 7, stream.end());
    for (u32 i = 1; i < 300; ++i) {
        // The offset goes from 32 to 38 and round again, so neighbouring draws have different
        // hashes.
        Float(stream, 0xA110, Size / 2.0f + static_cast<float>(i % 7));
        stream.insert(stream.end(), draw.begin(), draw.end());
    }
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    Run(stream);
    struct Slot {
        u32 status;
        u64 reg_hash;
        u64 key_hash;
        // Compares status, register hash and key hash together, so the two runs can be compared as
        // whole vectors.
        bool operator==(const Slot&) const = default;
    };
    const auto slots = [&](s32 workers) {
        Vulkan::DrawPrepOptions options;
        options.workers = workers;
        DrawPreparation prep{rasterizer->Pipelines(), liverpool->Srt(), options};
        const std::shared_ptr<DrawPreparation::Submission> sub = prep.Build(stream);
        std::vector<Slot> out;
        if (!sub) return out;
        prep.Enqueue(0, sub);
        prep.BeginSubmission(0, *regs0, hash0);
        EXPECT_TRUE(WaitFor([&] { return EverySlotFilled(*sub); }, 20s)) << workers << " workers";
        for (u32 i = 0; i < sub->num_draws; ++i) {
            const PreparedDraw& slot = sub->draws[i];
            out.push_back({slot.status.load(), slot.reg_hash, slot.key_hash});
        }
        return out;
    };
    const std::vector<Slot> one = slots(1);
    ASSERT_EQ(one.size(), 300u);
    for (u32 i = 0; i < one.size(); ++i)
        ASSERT_EQ(one[i].status, 1u) << i;
    // Makes sure the hashes do move from draw to draw; if they were all alike, the comparison with
    // four workers would prove nothing.
    EXPECT_NE(one[1].reg_hash, one[2].reg_hash);
    EXPECT_TRUE(slots(4) == one);
}

TEST_F(DrawPrep, TheProcessorHandsEveryTopLevelDrawItsSlot) {
    DrawPreparation* prep = rasterizer->Preparation();
    ASSERT_NE(prep, nullptr);
    if (prep->NumWorkers() == 0) GTEST_SKIP() << "preparation is off";
    const u64 before = prep->Used() + prep->NotUsed();
    std::vector<u32> stream = TriangleStream();
    const std::vector<u32> draw(stream.end() - 7, stream.end());
    stream.insert(stream.end(), draw.begin(), draw.end());
    Run(stream);
    Run(stream);
    // Two runs of two draws hand out four slots. Whether a slot is used depends on how far the
    // workers got, so the sum is checked and not its parts.
    EXPECT_EQ(prep->Used() + prep->NotUsed(), before + 4);
    EXPECT_EQ(Pixels()[32 * Size + 44], Orange);
}

TEST_F(DrawPrep, HostileStreamsNeitherCrashNorHangAWorker) {
    const auto regs0 = std::make_unique<AmdGpu::Regs>(liverpool->Registers());
    const u64 hash0 = liverpool->PacketHash();
    Run(TriangleStream());
    const std::vector<u32> draw_packet = [&] {
        const std::vector<u32> s = TriangleStream();
        return std::vector<u32>(s.end() - 7, s.end());
    }();
    struct Case {
        const char* name;
        std::vector<u32> dwords;
        u32 draws;
    };
    std::vector<Case> cases;
    {
        // The last packet claims more dwords than the buffer holds.
        std::vector<u32> s = TriangleStream();
        // The header claims 0x3001 dwords and one follows. The draw before it still counts.
        s.insert(s.end(), {Type3(0x69, 0x3000), 0x202});
        cases.push_back({"truncated", s, 1});
    }
    {
        // Thousands of draws of a shader that is nowhere in memory.
        std::vector<u32> s = TriangleStream();
        // Base + 64 MiB is beyond both the guest memory and the gate, so the worker has to cope
        // with a shader address that has nothing behind it.
        Sh(s, 0x2C08, static_cast<u32>((Base + 64 * MiB) >> 8));
        for (u32 i = 0; i < 4000; ++i)
            s.insert(s.end(), draw_packet.begin(), draw_packet.end());
        cases.push_back({"many draws", s, 4001});
    }
    {
        // Register packets aimed past the file, with huge counts.
        std::vector<u32> s;
        for (u32 i = 0; i < 64; ++i) {
            // The first offset is already the largest 16-bit value and the packet carries three
            // values, so the registers run on past it. A draw after each pair makes a worker use
            // the state that results.
            s.insert(s.end(), {Type3(0x69, 3), 0xFFFF, 1, 2, 3});
            s.insert(s.end(), {Type3(0x76, 2), 0xFFF0 + i, 1, 2});
            s.insert(s.end(), draw_packet.begin(), draw_packet.end());
        }
        cases.push_back({"registers out of range", s, 64});
    }
    for (const Case& c : cases) {
        Prepared p = Prepare(c.dwords, *regs0, hash0);
        ASSERT_TRUE(p.submission) << c.name;
        // The count includes draws whose slots could not be prepared, such as those of the absent
        // shader.
        EXPECT_EQ(p.submission->num_draws, c.draws) << c.name;
        // Joins its threads: a hung worker never returns. The bound leaves
        // room for a loaded host.
        const auto start = std::chrono::steady_clock::now();
        p.prep.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
    }
}

TEST_F(DrawPrep, ZeroWorkersTurnPreparationOff) {
    Vulkan::DrawPrepOptions none;
    none.workers = 0;
    // The constructor itself prints the line, so the capture has to begin before it.
    testing::internal::CaptureStdout();
    DrawPreparation prep{rasterizer->Pipelines(), liverpool->Srt(), none};
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("GPU: draw preparation workers: 0 (+1 scanner,"), std::string::npos)
        << line;
    EXPECT_EQ(prep.NumWorkers(), 0u);
    const std::vector<u32> stream = TriangleStream();
    // With no workers there is no submission, and the calls below must put up with that: a null
    // one to enqueue, and a begin, a next draw and an end with nothing queued.
    EXPECT_EQ(prep.Build(stream), nullptr);
    prep.Enqueue(0, nullptr);
    prep.BeginSubmission(0, liverpool->Registers(), 0);
    EXPECT_EQ(prep.NextDraw(), nullptr);
    prep.EndSubmission();
}

} // namespace
} // namespace RasterizerTest
