// Ring bindings through the rasterizer with the draw pipe: which buffers a
// posted stage snapshots into the constant ring, the leaf fallback, and a
// PM4 stream whose constant buffer the CPU rewrites while the first draw is
// still queued.
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../rasterizer/rasterizer_fixture.h"
#include "core/libraries/gnmdriver/builders.h"
#include "video_core/draw/constant_ring.h"

namespace RasterizerTest {
namespace {

using namespace std::chrono_literals;
using Vulkan::LeafCopy;
using Vulkan::RingBinding;

// Offset 0x10000 into the guest memory, so guest.Bytes(0x10020) is the word at BufferAddress +
// 0x20.
constexpr u64 BufferAddress = Base + 0x10000;

// A guest buffer resource whose V# lies inline in the record.
Shader::BufferResource GuestBuffer(u64 address, u32 bytes, bool written = false) {
    Shader::BufferResource resource;
    resource.source_kind = Shader::SourceKind::Mixed;
    resource.ud_mask = 0;
    resource.is_written = written ? 1 : 0;
    resource.buffer_type = static_cast<u8>(Shader::BufferType::Guest);
    // The second dword keeps address bits 32 to 39 and leaves the stride bits zero. With no
    // stride, the record count in the third dword is a size in bytes.
    resource.inline_dwords = {static_cast<u32>(address), static_cast<u32>(address >> 32) & 0xFF,
                              bytes, 0x24FAC};
    return resource;
}

// Has no V# to read: its contents are the words of info.flattened_ud_buf.
Shader::BufferResource FlatBuffer() {
    Shader::BufferResource resource;
    resource.source_kind = Shader::SourceKind::Null;
    resource.buffer_type = static_cast<u8>(Shader::BufferType::Flatbuf);
    return resource;
}

struct RingCollection : RasterizerFixture {
    void SetUp() override {
        guest.Fill(0, 64 * 1024);
        Build(true);
        if (rasterizer->Ring() == nullptr) GTEST_SKIP() << "no draw pipe";
    }

    // Only the StageRing is reset. Ring space taken and writes noted as pending stay in the
    // rasterizer from one call to the next, and the tests below depend on that.
    std::size_t Collect(const Shader::Info& info) {
        ring.num_bindings = 0;
        ring.leaves.clear();
        rasterizer->CollectRingBindings(info, nullptr, ring);
        return ring.num_bindings;
    }

    GuestMemory guest{Base, 4 * MiB};
    Vulkan::Rasterizer::StageRing ring;
    // An alias into ring. Collect resets the count but not the array, so entries from num_bindings
    // on may be left from an earlier call.
    const std::array<RingBinding, 56>& bindings = ring.bindings;
    std::vector<LeafCopy>& leaves = ring.leaves;
};

TEST_F(RingCollection, SmallReadOnlyBuffersAreSnapshottedAndOthersLeftToTheCache) {
    struct Case {
        const char* name;
        u64 address;
        u32 bytes;
        bool written;
        std::size_t bindings;
    };
    // The order matters. The written case leaves a pending write at BufferAddress, which would
    // keep a later read of that address off the ring, so both 16 KiB cases come before it. The
    // size limit itself is inclusive: 0x4000 bytes are copied, 0x4001 are not.
    const Case cases[] = {
        {"16 KiB", BufferAddress, 0x4000, false, 1},
        {"16 KiB and a byte", BufferAddress, 0x4001, false, 0},
        {"written", BufferAddress, 64, true, 0},
        {"null", 0, 64, false, 0},
        {"unmapped", Base + 64 * MiB, 64, false, 0},
        // Only the mapped first half is copied.
        {"half mapped", Base + 4 * MiB - 32, 64, false, 1},
    };
    for (const Case& c : cases) {
        Shader::Info info;
        info.buffers.push_back(GuestBuffer(c.address, c.bytes, c.written));
        ASSERT_EQ(Collect(info), c.bindings) << c.name;
        // Also keeps the unmapped case away from the subtraction below, which would wrap for an
        // address past the end of guest memory.
        if (c.bindings == 0) continue;
        const RingBinding& binding = bindings[0];
        // The half mapped case starts 32 bytes before the end of the 4 MiB, so min(64, 32) gives
        // 32; the other bound case gives its full 0x4000.
        const u64 mapped = std::min<u64>(c.bytes, Base + 4 * MiB - c.address);
        EXPECT_EQ(binding.length, mapped) << c.name;
        EXPECT_EQ(binding.address, c.address) << c.name;
        EXPECT_EQ(binding.ring_offset % 64, 0u) << c.name;
        const u8* copy = rasterizer->Ring()->Base() + binding.ring_offset;
        EXPECT_EQ(std::memcmp(copy, reinterpret_cast<const u8*>(c.address), mapped), 0) << c.name;
    }
}

TEST_F(RingCollection, AWrittenBufferIsNotedPendingAndKeepsLaterReadsOffTheRing) {
    Shader::Info writer;
    writer.buffers.push_back(GuestBuffer(BufferAddress, 256, true));
    EXPECT_EQ(Collect(writer), 0u);
    // The write covers offsets 0 to 255 from BufferAddress, so a read at 128 overlaps it although
    // it starts elsewhere.
    EXPECT_TRUE(rasterizer->PendingWriteOverlaps(BufferAddress + 128, 4));
    Shader::Info reader;
    reader.buffers.push_back(GuestBuffer(BufferAddress + 128, 64));
    EXPECT_EQ(Collect(reader), 0u);
    // Touching the end is no overlap.
    reader.buffers[0] = GuestBuffer(BufferAddress + 256, 64);
    EXPECT_EQ(Collect(reader), 1u);
}

TEST_F(RingCollection, FlatBufferWordsAndLeavesGoToTheRingOrAreReadAtPostTime) {
    Shader::Info info;
    info.buffers.push_back(FlatBuffer());
    info.flattened_ud_buf = {1, 2, 3, 4, 5, 6, 7, 8};
    info.srt_leaves = {{5, BufferAddress + 0x20}, {7, BufferAddress + 0x40}};
    ASSERT_EQ(Collect(info), 1u);
    // Address 0 marks a binding whose bytes come from the host's flattened words, not from guest
    // memory. Eight words make the 32 bytes checked next.
    EXPECT_EQ(bindings[0].address, 0u);
    EXPECT_EQ(bindings[0].length, 32u);
    ASSERT_EQ(leaves.size(), 2u);
    // A leaf names a word of the flat buffer: word 5 lies 5 * 4 = 20 bytes into its ring copy.
    EXPECT_EQ(leaves[0].destination, bindings[0].ring_offset + 20);
    EXPECT_EQ(leaves[1].address, BufferAddress + 0x40);
    rasterizer->ApplyLeafFallback(info, ring);
    EXPECT_EQ(info.srt_leaves.size(), 2u) << "the leaves are copied on the GPU";

    // No ring binding (none collected): the leaves are read now.
    ring.num_bindings = 0;
    leaves.clear();
    // The counter is shared by the whole process, so only its growth is compared: one step for
    // each of the two leaves.
    const u64 noring = ZarnStats::fh3_leaf_noring.load();
    rasterizer->ApplyLeafFallback(info, ring);
    EXPECT_EQ(ZarnStats::fh3_leaf_noring.load(), noring + 2);
    EXPECT_TRUE(info.srt_leaves.empty());
    u32 word;
    std::memcpy(&word, guest.Bytes(0x10020), 4);
    // The fallback patches the host words themselves: word 5 now holds what guest memory has at
    // BufferAddress + 0x20, in place of the 6 it started with.
    EXPECT_EQ(info.flattened_ud_buf[5], word);
    std::memcpy(&word, guest.Bytes(0x10040), 4);
    EXPECT_EQ(info.flattened_ud_buf[7], word);
}

TEST_F(RingCollection, AFullRingBindsNothingAndCountsIt) {
    Shader::Info info;
    info.buffers.push_back(GuestBuffer(BufferAddress, 0x4000));
    // Fill the first lap; the second needs retired packets, and there are none.
    while (rasterizer->Ring()->Head() < Vulkan::ConstantRing::Size) {
        // The 16 KiB copies have to tile the lap exactly. An allocation that would straddle the
        // end starts the next lap, which fails while no packet has retired. The ASSERT also ends
        // the loop if a collection binds nothing and the head stops moving.
        ASSERT_EQ(Collect(info), 1u);
    }
    const u64 full = ZarnStats::fh3_ring_full.load();
    EXPECT_EQ(Collect(info), 0u);
    EXPECT_EQ(ZarnStats::fh3_ring_full.load(), full + 1);
}

// Holds stage B in a function packet until released.
std::atomic<bool> stage_b_released{false};
// Returns once the flag is true, at once if it already is. A releaser has to store true and then
// notify, as the store alone may not wake the waiter. The flag is shared by the tests, so each one
// sets it to false before posting this packet.
void HoldStageB(AmdGpu::DrawPath*, const u8*) {
    stage_b_released.wait(false, std::memory_order_acquire);
}

TEST_F(RingCollection, AnInOrderWriteIsPendingOnlyForTheProcessorsThreadUntilStageBPassesIt) {
    stage_b_released = false;
    bool on_processor = false;
    OnProcessor([&] {
        // The held packet goes in before the write is noted, so there is a packet stage B has not
        // passed and the write stays pending for as long as the hold lasts.
        ASSERT_TRUE(rasterizer->RunInOrder(&HoldStageB, nullptr, 0, 0));
        rasterizer->NoteHleInOrderWrite(BufferAddress, 64);
        on_processor = rasterizer->HleInOrderPending(BufferAddress + 32, 4);
    });
    // The same query from the test's own thread while stage B is still held: the answer depends on
    // the calling thread, not only on the range.
    const bool elsewhere = rasterizer->HleInOrderPending(BufferAddress + 32, 4);
    // Released before the results are checked, so that stage B is not left blocked whatever the
    // outcome.
    stage_b_released = true;
    stage_b_released.notify_all();
    EXPECT_TRUE(on_processor);
    EXPECT_FALSE(elsewhere);
    OnProcessor([&] {
        // After the drain stage B has passed the noted write, so the processor's thread no longer
        // sees it as pending.
        rasterizer->DrainDrawPipe(AmdGpu::DrainReason::Rasterizer, __LINE__, "test");
        on_processor = rasterizer->HleInOrderPending(BufferAddress + 32, 4);
    });
    EXPECT_FALSE(on_processor);
}

// ---- through the command processor ----

constexpr u32 Size = 64;
constexpr u64 TargetBytes = Size * Size * 4;
constexpr u64 VsAddress = Base + 0x1000;
constexpr u64 PsAddress = Base + 0x2000;
constexpr u64 LabelAddress = Base + 0x3000;
constexpr u64 ConstantAddress = Base + 0x4000;
// Each target takes 64 * 64 * 4 = 0x4000 bytes, and the two lie 0x40000 apart, so they cannot
// overlap. Both addresses are multiples of 256, which the register form of the address needs.
constexpr std::array<u64, 2> Targets{Base + 0x100000, Base + 0x140000};
constexpr u64 CommandAddress = Base + 0x200000;

// The count field holds the number of body dwords minus one: a register write with an offset and
// one value has two body dwords and passes 1.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

std::vector<u32> Gcn(const std::string& dir, const std::string& name) {
    std::ifstream file{dir + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

void WriteShader(u64 address, std::vector<u32> words, u64 hash) {
    const u32 code_dwords = static_cast<u32>(words.size());
    // Places the trailing block at dword 2 * (imm + 1), the code length rounded up to even: 9 and
    // 10 dwords both give imm 4 and a block at dword 10, 11 give 5 and dword 12. The value goes
    // into the second dword of the code, so the shader must not depend on what was there.
    const u32 imm = (code_dwords - 1) / 2;
    words[1] = imm;
    words.resize(imm * 2 + 2, 0);
    u8* at = reinterpret_cast<u8*>(address);
    std::memcpy(at, words.data(), words.size() * 4);
    u8* block = at + words.size() * 4;
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(block, signature, 8);
    // The length is in bytes and starts at bit 8: dwords * 4 shifted by 8 is the same as dwords
    // shifted by 10.
    const u32 length = code_dwords << 10;
    std::memcpy(block + 8, &length, 4);
    std::memset(block + 12, 0, 4);
    // The hash ends the 24-byte block. The two shaders get different hashes and lie 0x1000 apart,
    // so code and block together must stay within 4 KiB.
    std::memcpy(block + 16, &hash, 8);
}

struct RingFrame : RasterizerFixture {
    void SetUp() override {
        WriteShader(VsAddress, Gcn(RASTERIZER_GCN_DIR, "vs_corners"), 0x7600);
        WriteShader(PsAddress, Gcn(RING_GCN_DIR, "ps_constant"), 0x7601);
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        Adjust(options);
        Build(true, options);
    }
    // Runs from SetUp after the common options are set and before Build, so an override has the
    // last word. It is called outside the constructor, which is what lets the derived version run.
    virtual void Adjust(Vulkan::RasterizerOptions&) {}

    // The packet carries the register as an offset from the start of the context range, 0xA000. Sh
    // does the same from 0x2C00.
    void Ctx(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x69, 1), reg - 0xA000, value});
    }
    void Sh(u32 reg, u32 value) {
        stream.insert(stream.end(), {Type3(0x76, 1), reg - 0x2C00, value});
    }
    void Float(u32 reg, float value) { Ctx(reg, std::bit_cast<u32>(value)); }

    // A full-target triangle pair into target t with ps_constant reading the
    // 16-byte constant buffer.
    void Draw(u32 t) {
        // Shader addresses are stored in units of 256 bytes, the low part from bit 8 and the high
        // part from bit 40, so the shaders must be aligned to 256.
        Sh(0x2C08, static_cast<u32>(PsAddress >> 8));
        Sh(0x2C09, static_cast<u32>(PsAddress >> 40));
        Sh(0x2C0B, 4u << 1); // four user registers
        // These four user registers form the V# of the constant buffer: the address, a stride of
        // zero, and 16 as its size in bytes.
        Sh(0x2C0C, static_cast<u32>(ConstantAddress));
        Sh(0x2C0D, static_cast<u32>(ConstantAddress >> 32));
        Sh(0x2C0E, 16);
        Sh(0x2C0F, 0x24FAC);
        Sh(0x2C48, static_cast<u32>(VsAddress >> 8));
        Sh(0x2C49, static_cast<u32>(VsAddress >> 40));
        Ctx(0xA202, (1u << 4) | (0xCCu << 16));
        Ctx(0xA08E, 0xF);
        Ctx(0xA08F, 0xF);
        Ctx(0xA1C5, 9);
        Ctx(0xA318, static_cast<u32>(Targets[t] >> 8));
        // Sizes are stored minus one in units of 8x8 tiles: 64 / 8 - 1 = 7 for the pitch, and 64 *
        // 64 / 64 - 1 = 63 for the slice.
        Ctx(0xA319, Size / 8 - 1);
        Ctx(0xA31A, Size * Size / 64 - 1);
        Ctx(0xA31C, 10u << 2);
        Ctx(0xA31D, 8);
        Ctx(0xA00C, 0);
        Ctx(0xA00D, Size | (Size << 16));
        Ctx(0xA081, 0x80000000);
        Ctx(0xA082, Size | (Size << 16));
        Ctx(0xA090, 0x80000000);
        Ctx(0xA091, Size | (Size << 16));
        Ctx(0xA206, 0x3F);
        // Each pair is a scale and an offset. With 32 and 32, clip positions -1 and 1 land on
        // pixels 0 and 64; with 0.5 and 0.5, depth -1 to 1 becomes 0 to 1.
        Float(0xA10F, Size / 2.0f);
        Float(0xA110, Size / 2.0f);
        Float(0xA111, Size / 2.0f);
        Float(0xA112, Size / 2.0f);
        Float(0xA113, 0.5f);
        Float(0xA114, 0.5f);
        stream.insert(stream.end(), {Type3(0x79, 1), 0xC242 - 0xC000, 4});
        const std::size_t at = stream.size();
        // The builder writes its seven dwords in place, so the stream has to be grown first. The
        // position is kept as an index because the resize may move the storage.
        stream.resize(at + 7);
        ASSERT_EQ(Libraries::GnmDriver::sceGnmDrawIndexAuto(stream.data() + at, 7, 3, 0), 0);
    }

    void SetLabel(u32 value) { std::memcpy(guest.Bytes(LabelAddress - Base), &value, 4); }
    void SetConstant(std::array<float, 4> value) {
        std::memcpy(guest.Bytes(ConstantAddress - Base), value.data(), 16);
    }

    std::vector<u32> Pixels(u64 address) {
        VideoCore::GuestTextureCache& textures = rasterizer->Textures();
        const VideoCore::ImageId id = textures.FindImageFromRange(address, TargetBytes, false);
        // An empty result means no image was found at the address; callers check the size before
        // they index a pixel.
        if (id == VideoCore::NullImageId) return {};
        VideoCore::Image& image = textures.GetImage(id);
        VideoCore::Buffer readback{instance, 0, TargetBytes, VideoCore::MemoryType::HostUncached};
        // The leading zeros ask for tightly packed rows, so the image fills exactly TargetBytes of
        // the buffer.
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
        runtime.DownloadImage(&image, &readback, {&copy, 1});
        runtime.FlushBarriers();
        // The mapped bytes are valid only once the GPU has run the download, so this has to come
        // before the memcpy.
        scheduler.Finish();
        std::vector<u32> pixels(Size * Size);
        std::memcpy(pixels.data(), readback.Mapped().data(), TargetBytes);
        return pixels;
    }

    template <typename F> static bool WaitFor(F&& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tried before the deadline, so one that already holds succeeds with any
        // limit.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    GuestMemory guest{Base, 4 * MiB};
    // Packets gather here until a test copies them to CommandAddress. SetUp does not clear the
    // vector, so a test that calls it again would append to the old stream.
    std::vector<u32> stream;
};

TEST_F(RingFrame, EachDrawShowsTheConstantsItWasPostedWith) {
    if (!rasterizer->UseDrawPipe()) GTEST_SKIP() << "no draw pipe on this machine";
    // Read as a little-endian word, red is the lowest byte and alpha the highest.
    constexpr u32 Red = 0xFF0000FF;
    constexpr u32 Green = 0xFF00FF00;
    SetConstant({1.0f, 0.0f, 0.0f, 1.0f});
    SetLabel(0);
    const auto wait_label = [&](u32 value) {
        stream.insert(stream.end(), {Type3(0x3C, 5), 0x13, static_cast<u32>(LabelAddress),
                                     static_cast<u32>(LabelAddress >> 32), value, 0xFFFFFFFF, 10});
    };
    // One submission: draw 1 and draw 2, each behind a wait for the label.
    wait_label(1);
    Draw(0);
    wait_label(2);
    Draw(1);
    // The submission takes a guest address, so the stream is copied into guest memory once it is
    // complete. Later changes to the vector would not reach the processor.
    std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
    liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
    liverpool->SubmitDone();
    // While the processor waits, stage B is held in a function packet; then
    // the processor may go on (a wait that fails with work in the pipe
    // drains it, so the label is set on the processor's thread, after the
    // hold).
    stage_b_released = false;
    u64 held_at = 0;
    OnProcessor([&] {
        EXPECT_TRUE(rasterizer->RunInOrder(&HoldStageB, nullptr, 0, 0));
        // Taken after the hold packet was posted and before the label lets draw 1 through, so any
        // higher sequence means the processor has posted more work since.
        held_at = rasterizer->PublishedSequence();
        SetLabel(1);
    });
    // Once draw 1 is posted the CPU rewrites its constants, before stage B has
    // recorded it, then lets the processor go on to draw 2.
    const bool posted = WaitFor([&] { return rasterizer->PublishedSequence() > held_at; }, 20s);
    if (Vulkan::RingCopier* copier = rasterizer->Copier(); copier != nullptr && posted) {
        // The copier snapshots later, off the processor's thread: guest
        // memory may change only under copies that are done.
        copier->WaitPrepared(copier->PrepPublished(), false);
        copier->WaitDone(copier->Published(), false);
    }
    // Stage B is still held, so draw 1 has not been recorded. It can come out red only from its
    // snapshot, as guest memory is green from here on. The label follows the constants so that
    // draw 2 cannot read the old ones.
    SetConstant({0.0f, 1.0f, 0.0f, 1.0f});
    SetLabel(2);
    // Comes before the ASSERT on posted: an early return with stage B still held would leave it
    // waiting.
    stage_b_released = true;
    stage_b_released.notify_all();
    ASSERT_TRUE(posted);
    ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
    scheduler.Finish();
    const std::vector<u32> first = Pixels(Targets[0]);
    const std::vector<u32> second = Pixels(Targets[1]);
    ASSERT_EQ(first.size(), Size * Size);
    ASSERT_EQ(second.size(), Size * Size);
    // Row 32, column 44 of the target.
    EXPECT_EQ(first[32 * Size + 44], Red);
    EXPECT_EQ(second[32 * Size + 44], Green);
    // The variants that run the copies on the copier, and place them there.
    if (std::getenv("ZARN_RING_COPY_THREAD") != nullptr) {
        EXPECT_NE(rasterizer->Copier(), nullptr);
    }
    if (std::getenv("ZARN_RING_PREP") != nullptr) {
        EXPECT_TRUE(rasterizer->RingPrepOn());
        // Draw 1's snapshot no longer matches the rewritten guest bytes when
        // stage B binds it; draw 2's does.
        EXPECT_GE(ZarnStats::ring_verify_compared.load(), 2u);
        // An absolute count, so it holds only if nothing earlier in the process has recorded a
        // difference.
        EXPECT_EQ(ZarnStats::ring_verify_differing.load(), 1u);
    }
}

TEST_F(RingFrame, AWriteDataBetweenTwoDrawsReachesOnlyTheSecond) {
    constexpr u32 Red = 0xFF0000FF;
    constexpr u32 Green = 0xFF00FF00;
    SetConstant({1.0f, 0.0f, 0.0f, 1.0f});
    // There is no label and no hold in this test: the order within one command stream alone must
    // separate the two draws.
    Draw(0);
    const std::array<float, 4> green{0.0f, 1.0f, 0.0f, 1.0f};
    // The body is a control word, two address words and four data words, seven in all, hence a
    // count of 6.
    stream.insert(stream.end(), {Type3(0x37, 2 + 4), 5u << 8, static_cast<u32>(ConstantAddress),
                                 static_cast<u32>(ConstantAddress >> 32)});
    for (const float f : green)
        stream.push_back(std::bit_cast<u32>(f));
    Draw(1);
    std::memcpy(guest.Bytes(CommandAddress - Base), stream.data(), stream.size() * 4);
    liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), stream.size()}, {});
    liverpool->SubmitDone();
    ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s));
    scheduler.Finish();
    const std::vector<u32> first = Pixels(Targets[0]);
    const std::vector<u32> second = Pixels(Targets[1]);
    ASSERT_EQ(first.size(), Size * Size);
    ASSERT_EQ(second.size(), Size * Size);
    // Both draws read the same guest address, so red here shows that draw 1 kept the bytes from
    // before the packet that overwrote them.
    EXPECT_EQ(first[32 * Size + 44], Red);
    EXPECT_EQ(second[32 * Size + 44], Green);
}

// One copy thread in steal mode that is woken only by waiters: a copy
// queued on the processor's thread stays queued until someone waits for it.
struct RingCopierWaits : RingFrame {
    void Adjust(Vulkan::RasterizerOptions& options) override {
        options.ring_copy_thread = true;
        // Steal mode works only with a single copy thread; with more, the copier ignores the
        // switch.
        options.ring_copier.threads = 1;
        options.ring_copier.steal = true;
        // Far more copies than the test pushes, so pushing never wakes the thread.
        options.ring_copier.wake_interval = u64{1} << 40;
        options.ring_prep = prep;
        options.ring_prep_options.wake_interval = u64{1} << 40;
    }
    // Read by Adjust during SetUp, so a change takes effect only when the fixture is built again.
    bool prep = false;
};

// A semaphore signal and a constant RAM dump write guest memory that a
// queued ring copy reads: the copy takes the bytes from before the write,
// and with ring prep the prepare jobs queued before it have run too.
TEST_F(RingCopierWaits, GuestWritesOfTheProcessorWaitForTheQueuedCopies) {
    struct Case {
        const char* name;
        bool prep;
        std::vector<u32> dcb;
        std::vector<u32> ccb;
    };
    const u32 lo = static_cast<u32>(ConstantAddress);
    const u32 hi = static_cast<u32>(ConstantAddress >> 32);
    const std::vector<u32> nop{Type3(0x10, 0), 0};
    // Select 6 with signal type 1 stores 1 as a 64-bit word; the dump
    // stores the one constant RAM word written before it.
    const std::vector<u32> signal{Type3(0x39, 1), lo, hi | (1u << 20) | (6u << 29)};
    // The first packet stores the value 1 at constant RAM offset 0, the second dumps one dword
    // from there to the constant's address. Like the signal, it leaves 1 in the first word, so one
    // check serves all the cases.
    const std::vector<u32> dump{Type3(0x81, 1), 0, 1, Type3(0x83, 3), 0, 1, lo, hi};
    const Case cases[] = {
        {"semaphore signal", false, signal, {}},
        {"semaphore signal, ring prep", true, signal, {}},
        {"constant RAM dump", false, nop, dump},
        {"constant RAM dump, ring prep", true, nop, dump},
    };
    constexpr u64 CcbAddress = CommandAddress + 0x10000;
    for (const Case& c : cases) {
        // The test framework has already run SetUp once. Taking that build down first lets each
        // case build its own with its prep setting, and the framework's final TearDown matches the
        // last SetUp.
        TearDown();
        prep = c.prep;
        SetUp();
        Vulkan::RingCopier* copier = rasterizer->Copier();
        if (!rasterizer->UseDrawPipe() || copier == nullptr) GTEST_SKIP() << "no ring copier";
        ASSERT_EQ(rasterizer->RingPrepOn(), c.prep) << c.name;
        // A thread that is still awake could take the copy as soon as it is pushed, and the
        // processor would then have nothing to wait for.
        ASSERT_TRUE(WaitFor([&] { return copier->Stats().sleeps.load() > 0; }, 20s)) << c.name;
        SetConstant({1.0f, 0.0f, 0.0f, 1.0f});
        u8* ring = rasterizer->Ring()->Base();
        // Gives three distinct outcomes in the first word: 0 if the copy never ran, 1 if it ran
        // after the write, and the bits of 1.0f if it ran before.
        std::memset(ring, 0, 16);
        OnProcessor([&] {
            if (c.prep) copier->PushPrep({2, 0, 0, 0});
            // No host source is passed, so the bytes come from guest memory at ConstantAddress
            // when the copy runs. That makes the result show on which side of the write it ran.
            copier->Push(ConstantAddress, ring, 16, 0);
        });
        std::memcpy(guest.Bytes(CommandAddress - Base), c.dcb.data(), c.dcb.size() * 4);
        if (!c.ccb.empty()) {
            std::memcpy(guest.Bytes(CcbAddress - Base), c.ccb.data(), c.ccb.size() * 4);
        }
        const std::span<const u32> ccb =
            c.ccb.empty()
                ? std::span<const u32>{}
                : std::span<const u32>{reinterpret_cast<const u32*>(CcbAddress), c.ccb.size()};
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(CommandAddress), c.dcb.size()}, ccb);
        liverpool->SubmitDone();
        ASSERT_TRUE(WaitFor([&] { return liverpool->IsGpuIdle(); }, 20s)) << c.name;
        u32 written = 0;
        std::memcpy(&written, guest.Bytes(ConstantAddress - Base), 4);
        EXPECT_EQ(written, 1u) << c.name;
        // If the processor had not waited, the copy would still be queued and would run here,
        // after the write, picking up 1 instead of the float.
        copier->WaitDone(copier->Published(), false);
        u32 copied = 0;
        std::memcpy(&copied, ring, 4);
        EXPECT_EQ(copied, std::bit_cast<u32>(1.0f)) << c.name << ": the copy saw the write";
        if (c.prep) {
            // The test never calls WaitPrepared itself; the prepare job was queued before the copy
            // and has to be done along with it.
            EXPECT_EQ(copier->PrepDone(), copier->PrepPublished()) << c.name;
        }
    }
}

} // namespace
} // namespace RasterizerTest
