// The buffer cache on the device, over guest memory the runtime maps: which
// ranges come from the stream buffer and which from arenas, what shaders read
// through both and through the page table, merges across arena slots, what
// an upload copies, image-backed ranges, reads of GPU-written bytes, and bad
// guest ranges. CTest runs it once per arena backend.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "common/log.h"
#include "guest_reader.h"

namespace {

using namespace CacheTest;
using VideoCore::ArenaBackend;
using VideoCore::Buffer;

constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;
constexpr u64 GiB = 1024 * MiB;
constexpr u64 Base = guest_range_start;

// Info lines of the caches' classes reach the log for the test's length.
class InfoLog {
  public:
    // The constructor's loop order, Render then Render_Vulkan, fixes which saved entry belongs to
    // which class. The destructor restores by index, so both have to change together.
    InfoLog() {
        for (const auto c : {Common::Log::Class::Render, Common::Log::Class::Render_Vulkan}) {
            saved.push_back(Level(c));
            Level(c) = Common::Log::Level::Info;
        }
    }
    ~InfoLog() {
        Level(Common::Log::Class::Render) = saved[0];
        Level(Common::Log::Class::Render_Vulkan) = saved[1];
    }

  private:
    // Returns a reference into the global level table, so one helper serves both for saving a
    // level and for setting it.
    static Common::Log::Level& Level(Common::Log::Class c) {
        return Common::Log::g_class_levels[static_cast<std::size_t>(c)];
    }
    std::vector<Common::Log::Level> saved;
};

// The offset is in bytes and the count in 32-bit words. This reads the host mapping directly, so
// the scheduler must have finished the work that writes the buffer, or old bytes come back.
std::vector<u32> Words(const Buffer& buffer, u64 offset, u64 count) {
    EXPECT_FALSE(buffer.Mapped().empty());
    std::vector<u32> words(count);
    std::memcpy(words.data(), buffer.Mapped().data() + offset, count * 4);
    return words;
}

// The bytes GuestMemory::Fill leaves at byte offset `at`, measured from the start of the guest
// memory and not from address zero. For example, at = 64 KiB starts with pattern word 16384. The
// seed has to match the one given to Fill.
std::vector<u32> Pattern(u64 at, u64 count, u32 seed = 0) {
    std::vector<u32> words(count);
    for (u64 i = 0; i < count; ++i) {
        words[i] = GuestMemory::Pattern(at / 4 + i, seed);
    }
    return words;
}

// Any value other than "plain", and an unset variable too, expects the import backend.
ArenaBackend::Kind ExpectedBackend() {
    const char* forced = std::getenv("ZARN_BUFFER_ARENAS");
    return forced && std::string_view{forced} == "plain" ? ArenaBackend::Kind::Plain
                                                         : ArenaBackend::Kind::Import;
}

TEST(BufferCacheGpu, ArenasFollowTheDeviceAndTheSwitch) {
    const InfoLog info;
    LogCapture log;
    {
        // The inner scope destroys the caches before the log is read, so the captured text covers
        // their whole lifetime.
        Caches caches;
        EXPECT_EQ(caches.cache.BackendKind(), ExpectedBackend());
        EXPECT_EQ(caches.cache.Geometry().ArenaSize(), GiB);
        EXPECT_EQ(caches.cache.Geometry().BlockSize(), 16 * KiB);
        EXPECT_EQ(caches.cache.GetBdaPageTable().SizeBytes(), 512 * MiB);
        EXPECT_NE(caches.cache.GetBdaPageTable().DeviceAddress(), 0u);
    }
    EXPECT_EQ(Count(log.Text(), "Buffer arenas of 1024 MiB (driver buffer limit 4095 MiB)"), 1u);
}

TEST(BufferCacheGpu, SmallReadOnlyRangesComeFromTheStreamBuffer) {
    GuestMemory guest{Base, MiB};
    guest.Fill(0, MiB);
    const InfoLog info;
    LogCapture log;
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    Buffer* const stream = &cache.GetStreamBuffer();

    // 16384 bytes is the largest read-only size expected from the stream buffer; the bind of 16385
    // bytes further down must come from an arena.
    const auto [small, small_offset] = cache.ObtainBuffer(Base, 16384, false, false);
    EXPECT_EQ(small, stream);
    // The copy runs later on another thread: it sees bytes written after the
    // call returned.
    guest.Fill(0, 16384, 0x5A5A);
    // The stream copy has to be finished before its mapping is compared, and the seed 0x5A5A shows
    // that it took the later bytes.
    caches.scheduler.Finish();
    EXPECT_EQ(Words(*stream, small_offset, 4096), Pattern(0, 4096, 0x5A5A));

    // A size of zero also gets the stream buffer. The backing count after it shows that neither
    // this bind nor the small one before made arena memory resident.
    const auto [empty, empty_offset] = cache.ObtainBuffer(Base + 64 * KiB, 0, false, false);
    EXPECT_EQ(empty, stream);
    EXPECT_EQ(cache.Backings().size(), 0u);

    const auto [large, large_offset] = cache.ObtainBuffer(Base + 64 * KiB, 16385, false, false);
    EXPECT_NE(large, stream);
    // Inside an arena the offset is the guest address minus the arena's first guest address.
    EXPECT_EQ(large_offset, Base + 64 * KiB - large->CpuAddr());
    // Sixteen bytes would fit the stream buffer, but a range the GPU writes needs a place in an
    // arena.
    const auto [written, written_offset] = cache.ObtainBuffer(Base + 256 * KiB, 16, true, false);
    EXPECT_NE(written, stream);
    caches.scheduler.Finish();
    EXPECT_EQ(Words(*large, large_offset, 4096), Pattern(64 * KiB, 4096));
    // Block number of the large range, with 16 KiB blocks. Its 16385 bytes fill one block and
    // reach one byte into the next, so the logged end, which is exclusive, is first + 2.
    const u64 first = (Base + 64 * KiB) >> 14;
    EXPECT_EQ(Count(log.Text(), "Making range start=" + std::to_string(first) +
                                    ", end=" + std::to_string(first + 2) + " resident"),
              1u);
}

TEST(BufferCacheGpu, ShadersReadThroughTheArenaAndThePageTable) {
    GuestMemory guest{Base, 2 * MiB};
    guest.Fill(0, 2 * MiB);
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    GuestReader reader{caches.instance};
    // Hides the helper of the same name inside this test, which is why the call below is written
    // ::Words.
    constexpr u64 Words = 64 * KiB;
    const u64 source = Base + 100 * KiB;
    const u64 target = Base + MiB;
    const auto [in, in_offset] = cache.ObtainBuffer(source, Words * 4, false, false);
    // Each source word yields two result words, one per read path, hence 8 bytes for each 4 read.
    const auto [out, out_offset] = cache.ObtainBuffer(target, Words * 8, true, false);
    reader.Record(caches.scheduler, *in, in_offset, *out, out_offset,
                  {cache.GetBdaPageTable().DeviceAddress(), source, static_cast<u32>(Words),
                   cache.Geometry().block_shift});
    caches.scheduler.Finish();
    const std::vector<u32> result = ::Words(*out, out_offset, 2 * Words);
    const std::vector<u32> expected = Pattern(100 * KiB, Words);
    // Even result words were read through the bound buffer and odd ones through the page table.
    // Separate counts show which path failed.
    u64 through_buffer = 0, through_table = 0;
    for (u64 i = 0; i < Words; ++i) {
        through_buffer += result[2 * i] == expected[i];
        through_table += result[2 * i + 1] == expected[i];
    }
    EXPECT_EQ(through_buffer, Words);
    EXPECT_EQ(through_table, Words);
    // Binding as written marks just the bound range as GPU-modified; the source was bound
    // read-only and stays unmarked.
    EXPECT_TRUE(cache.IsRegionGpuModified(target, Words * 8));
    EXPECT_FALSE(cache.IsRegionGpuModified(source, Words * 4));
}

TEST(BufferCacheGpu, ARangeAcrossTwoArenaSlotsMigratesAndReadsTheSameBytes) {
    constexpr u64 Half = 64 * KiB;
    const u64 boundary = Base + GiB;
    GuestMemory guest{boundary - Half, 2 * Half};
    guest.Fill(0, 2 * Half);
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    GuestReader reader{caches.instance};
    std::string migrations;
    // Touches the lower slot alone, so that an arena already exists when the next bind crosses the
    // boundary and forces a merge.
    const auto [first, first_offset] = cache.ObtainBuffer(boundary - Half, Half, false, false);
    Buffer* merged = nullptr;
    u64 merged_offset = 0;
    {
        // Capture covers just the merging bind, so the count below cannot pick up lines from other
        // binds.
        LogCapture log;
        std::tie(merged, merged_offset) =
            cache.ObtainBuffer(boundary - Half, 2 * Half, false, false);
        migrations = log.Text();
    }
    EXPECT_EQ(Count(migrations, "Migrating arena"), 1u);
    ASSERT_NE(merged, first);
    EXPECT_EQ(merged->SizeBytes(), 2 * GiB);
    // The merged arena begins one slot below the boundary: (boundary - 64 KiB) - (boundary - 1
    // GiB) is 1 GiB - 64 KiB.
    EXPECT_EQ(merged_offset, GiB - Half);
    // Bound for writing past both slots' reads, inside the merged arena.
    const auto [out, out_offset] = cache.ObtainBuffer(boundary + MiB, 4 * Half, true, false);
    EXPECT_EQ(out, merged);
    // 128 KiB is 32768 words, and two results for each fill the 256 KiB bound for writing. From
    // here on the name hides the log-counting helper.
    constexpr u64 Count = 2 * Half / 4;
    reader.Record(caches.scheduler, *merged, merged_offset, *out, out_offset,
                  {cache.GetBdaPageTable().DeviceAddress(), boundary - Half,
                   static_cast<u32>(Count), cache.Geometry().block_shift});
    caches.scheduler.Finish();
    const std::vector<u32> result = Words(*out, out_offset, 2 * Count);
    const std::vector<u32> expected = Pattern(0, Count);
    u64 same = 0;
    for (u64 i = 0; i < Count; ++i) {
        same += result[2 * i] == expected[i] && result[2 * i + 1] == expected[i];
    }
    EXPECT_EQ(same, Count);
}

TEST(BufferCacheGpu, AnUploadCopiesOnlyTheCpuModifiedPages) {
    GuestMemory guest{Base, MiB};
    guest.Fill(0, MiB);
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    const auto [arena, offset] = cache.ObtainBuffer(Base, 64 * KiB, false, false);
    // The first upload must be done before guest memory changes, because a copy still waiting
    // would pick up the new bytes.
    caches.scheduler.Finish();
    guest.Fill(16 * KiB, 8 * KiB, 0x77);
    cache.InvalidateMemory(Base + 16 * KiB, 8 * KiB, false, false);
    // The counter is shared by the whole process, so the test compares differences and not
    // absolute values.
    const u64 before = ZarnStats::buffer_upload_bytes.load();
    cache.ObtainBuffer(Base, 64 * KiB, false, false);
    // Two 4 KiB pages were invalidated, and just those are counted, although the bind covers 64
    // KiB and residency works in 16 KiB blocks.
    EXPECT_EQ(ZarnStats::buffer_upload_bytes.load() - before, 8 * KiB);
    caches.scheduler.Finish();
    // Here 2 * KiB counts words, which makes the 8 KiB that were rewritten.
    EXPECT_EQ(Words(*arena, offset + 16 * KiB, 2 * KiB), Pattern(16 * KiB, 2 * KiB, 0x77));
    // A clean resident range uploads nothing.
    cache.ObtainBuffer(Base, 64 * KiB, false, false);
    EXPECT_EQ(ZarnStats::buffer_upload_bytes.load() - before, 8 * KiB);
}

TEST(BufferCacheGpu, TexelBuffersOverMetadataAreFilledAndMissesAreRemembered) {
    GuestMemory guest{Base, MiB};
    guest.Fill(0, MiB);
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    // The test texture cache reports metadata for a lookup at exactly this address, so the bind
    // below has to start there.
    caches.textures.meta_address = Base + 128 * KiB;
    caches.textures.meta = {VideoCore::MetaDataInfo::Type::CMask, 1, 9, 4, ~0u};
    const auto [arena, offset] = cache.ObtainBuffer(Base + 128 * KiB, 32 * KiB, false, true);
    caches.scheduler.Finish();
    // The guest pattern under the metadata must not show through: the whole 32 KiB, 8192 words,
    // holds the fill value.
    EXPECT_EQ(Words(*arena, offset, 8 * KiB), std::vector<u32>(8 * KiB, 0xEEEEEEEE));

    cache.ObtainBuffer(Base + 256 * KiB, 32 * KiB, false, true);
    cache.ObtainBuffer(Base + 256 * KiB, 32 * KiB, false, true);
    // The second bind reuses the remembered miss. The total of one also shows that the metadata
    // bind above made no image lookup.
    EXPECT_EQ(caches.textures.range_lookups, 1u);
    // A changed registry version makes the remembered miss stale, so the next bind has to look
    // again.
    ++caches.textures.version;
    cache.ObtainBuffer(Base + 256 * KiB, 32 * KiB, false, true);
    EXPECT_EQ(caches.textures.range_lookups, 2u);
}

TEST(BufferCacheGpu, ImageUploadsReadGpuWrittenRangesFromTheArena) {
    GuestMemory guest{Base, MiB};
    guest.Fill(0, MiB);
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    // Marks the range as GPU-written, which makes the arena and not guest memory the source for
    // the image upload below.
    const auto [written, written_offset] = cache.ObtainBuffer(Base, 64 * KiB, true, false);
    const auto [source, source_offset] = cache.ObtainBufferForImage(Base, 64 * KiB);
    EXPECT_EQ(source, written);
    EXPECT_EQ(source_offset, written_offset);
    // This range was not written by the GPU, so its bytes come from guest memory through a
    // different buffer.
    const auto [staged, staged_offset] = cache.ObtainBufferForImage(Base + 512 * KiB, 64 * KiB);
    EXPECT_NE(staged->Handle(), written->Handle());
    caches.scheduler.Finish();
    EXPECT_EQ(Words(*staged, staged_offset, 16 * KiB), Pattern(512 * KiB, 16 * KiB));
}

TEST(BufferCacheGpu, AWriteOverGpuWrittenPagesReadsThemBackFirst) {
    GuestMemory guest{Base, 32 * MiB};
    guest.Fill(0, 32 * MiB);
    VideoCore::BufferCacheOptions options = EnvironmentOptions();
    // The options are read when the caches are built, so the mode has to be set before that.
    options.readbacks_mode = 1;
    Caches caches{options};
    VideoCore::BufferCache& cache = caches.cache;
    // The seam between two tracker regions; the invalidation below covers one page on each side of
    // it.
    const u64 seam = Base + 16 * MiB;
    // Past the stream buffer's limit: the first region gets its tracker too.
    cache.ObtainBuffer(seam - 64 * KiB, 64 * KiB, false, false);
    const auto [arena, offset] = cache.ObtainBuffer(seam, 4 * KiB, true, false);
    // What the GPU wrote there.
    caches.runtime.FillBuffer(arena, offset, 4 * KiB, 0x12345678);
    caches.scheduler.Finish();
    EXPECT_FALSE(cache.IsRegionCpuModified(seam - 4 * KiB, 8 * KiB));
    cache.InvalidateMemory(seam - 4 * KiB, 8 * KiB, false, false);
    // The first region is marked at once; the second is left to the
    // readback, which lands the GPU's bytes before marking it.
    EXPECT_EQ(std::vector<u32>(reinterpret_cast<u32*>(guest.Bytes(16 * MiB)),
                               reinterpret_cast<u32*>(guest.Bytes(16 * MiB + 4 * KiB))),
              std::vector<u32>(KiB, 0x12345678));
    // The last word below the seam, pattern word 4194303, is unchanged: the readback wrote nothing
    // into the neighbouring page.
    EXPECT_EQ(*reinterpret_cast<const u32*>(guest.Bytes(16 * MiB - 4)),
              GuestMemory::Pattern((16 * MiB - 4) / 4));
    EXPECT_TRUE(cache.IsRegionCpuModified(seam - 4 * KiB, 4 * KiB));
    EXPECT_TRUE(cache.IsRegionCpuModified(seam, 4 * KiB));
    // After the readback the page belongs to the CPU again, both in the tracker and in the cache's
    // set of GPU-modified ranges.
    EXPECT_FALSE(cache.IsRegionGpuModified(seam, 4 * KiB));
    EXPECT_FALSE(cache.InGpuModifiedRanges(seam, 4 * KiB));
}

TEST(BufferCacheGpu, GuestRangesPastTheSpaceOrTooLongAreClipped) {
    Caches caches;
    VideoCore::BufferCache& cache = caches.cache;
    const u64 end = VideoCore::GuestAddressEnd;
    // Starts exactly at the end, one page past it, and so near the top of 64 bits that address
    // plus size wraps around.
    for (const u64 address : {end, end + 4096, ~u64{0} - 8}) {
        for (const bool written : {false, true}) {
            const auto [buffer, offset] = cache.ObtainBuffer(address, 0xFFFFFFFF, written, false);
            EXPECT_EQ(offset, 0u);
            EXPECT_EQ(buffer->SizeBytes(), 64 * KiB);
        }
    }
    // Starts inside the space, so the size is cut to the 64 KiB that remain and the range ends
    // exactly where its arena ends.
    const auto [last, last_offset] = cache.ObtainBuffer(end - 64 * KiB, 0xFFFFFFFF, true, false);
    EXPECT_EQ(last_offset + 64 * KiB, last->SizeBytes());
    EXPECT_TRUE(cache.IsRegionGpuModified(end - 4096, 4096));
    // The end is exclusive: the last byte counts as GPU-modified, while the address one past it
    // does not.
    EXPECT_TRUE(cache.InGpuModifiedRanges(end - 1, 1));
    EXPECT_FALSE(cache.InGpuModifiedRanges(end, 4096));
    // Not GPU-mapped: the counts are made where they may be.
    caches.rasterizer.mapped = false;
    caches.pages.UpdatePageWatchers(end - 4096, 0xFFFFFFFF, VideoCore::PageOp::Add,
                                    VideoCore::PageOp::None);
    caches.pages.UpdatePageWatchers(end, 0xFFFFFFFF, VideoCore::PageOp::Add,
                                    VideoCore::PageOp::Add);
    // The first call is clipped to the last page and counts it once. The second starts at the end
    // and adds nothing, neither there nor here.
    EXPECT_EQ(caches.pages.WriteWatchers(end - 4096), 1u);
    EXPECT_EQ(caches.pages.WriteWatchers(end), 0u);
}

} // namespace
