// The scalar copies and their switches. The list copy and the copy shader
// live in draw/shader_hle_list.cpp.
#include "video_core/draw/shader_hle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/env.h"
#include "common/stats.h"
#include "core/memory.h"
#include "gpu/zarn/zarn_write_log.h"
#include "platform/switch_number.h"
#include "runtime/services.h"
#include "shader_recompiler/info.h"
#include "amdgpu/resource.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/draw/constant_ring_copier.h"
#include "video_core/draw/pipe.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/draw/rasterizer_regs.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

using namespace RasterizerRegs;

// Exclusive upper bound for the end of a copy. Source and destination are tested against it before
// the range helpers see them.
constexpr u64 AddressLimit = u64{1} << 40;
// 1 MiB. Besides being the default for big_min, it is the size from which ExecuteScalarCopyHLE
// syncs image data first and no longer mirrors a GPU copy in guest memory.
constexpr u64 BigCopy = 1048576;

// Looks at the first character alone: "1" and "10" both turn a switch on, while "true", "01" or an
// unset variable leave it off.
bool Switch(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// A whole base-10 switch; unset, empty or malformed (named on one line), 0.
s64 Decimal(const char* name) {
    return Common::EnvNumber(name, 0);
}

// The first `first` events, then every `every`th (count starts at 1).
bool Sampled(u32 count, u32 first, u32 every) {
    // With first 3 and every 4096, events 1, 2, 3, 4096, 8192 and so on pass. `every` must not be
    // zero, since it is the divisor.
    return count <= first || count % every == 0;
}

// The scalar copy's two guest buffers and its length, without any check of
// their values.
struct ScalarCopy {
    AmdGpu::Buffer source{};
    AmdGpu::Buffer destination{};
    // Counts every buffer of type 0, also those past the second, so a shader with three is told
    // apart from one with two.
    std::size_t buffers = 0;
    std::size_t user_data = 0;
    u32 requested = 0;
    // Set when there are exactly two buffers and at least seven user-data dwords. Until then the
    // V#s, `requested` and `from_tables` still hold their defaults and mean nothing.
    bool shaped = false;
    // A V# read from the resource tables rather than the user data.
    bool from_tables = false;

    // The smallest of four limits wins, so neither V# is overrun. With 1000 requested, 64 per
    // group, 10 groups and V#s of 800 and 4096 records the answer is 640. The product is taken in
    // 64 bits because 64 times a large group count would wrap in 32. A program too short to hold
    // DimX counts as zero groups.
    u64 Dwords(u32 dwords_per_group, std::span<const u32> cs) const {
        const u64 groups = cs.size() > Cs::DimX ? cs[Cs::DimX] : 0;
        return std::min({u64{requested}, u64{dwords_per_group} * groups, u64{source.NumRecords()},
                         u64{destination.NumRecords()}});
    }
};

// Tells whether a V# reaches beyond the user data in force. ExecuteScalarCopyInOrder is stricter
// with such copies, because a write still pending could change the V# itself.
bool FromTables(const Shader::BufferResource& buffer, std::size_t user_data) {
    if (buffer.source_kind == Shader::SourceKind::UserData) {
        // The V# takes four consecutive dwords. With seven dwords of user data, a start index of 3
        // ends exactly at 7 and fits; a start index of 4 ends at 8 and does not.
        return buffer.ud_indices[0] + std::size_t{4} > user_data;
    }
    if (buffer.source_kind != Shader::SourceKind::Mixed) return false;
    for (u32 i = 0; i < 4; ++i) {
        // In a mixed V# each of the four dwords has its own index, and only those with their mask
        // bit set are compared with the user-data size.
        if (((buffer.ud_mask >> i) & 1) != 0 && buffer.ud_indices[i] >= user_data) return true;
    }
    return false;
}

// Roles follow from order: the first type-0 buffer in info.buffers is the source, the second the
// destination. All callers go through here, so both the recording and the in-order path read a
// dispatch the same way.
ScalarCopy ReadScalarCopy(const Shader::Info& info) {
    ScalarCopy copy;
    std::array<const Shader::BufferResource*, 2> found{};
    for (const Shader::BufferResource& buffer : info.buffers) {
        if (buffer.buffer_type != 0) continue;
        // The array has two slots; further buffers are only counted, which makes the test below
        // refuse the shader.
        if (copy.buffers < 2) found[copy.buffers] = &buffer;
        ++copy.buffers;
    }
    const std::span<const u32> user_data = info.UserDataInForce();
    copy.user_data = user_data.size();
    // Must come before the reads below: found[1] is null with fewer than two buffers, and
    // user_data[6] needs seven dwords.
    if (copy.buffers != 2 || copy.user_data < 7) return copy;
    copy.source = found[0]->GetSharp(info);
    copy.destination = found[1]->GetSharp(info);
    copy.requested = user_data[6];
    copy.from_tables =
        FromTables(*found[0], copy.user_data) || FromTables(*found[1], copy.user_data);
    copy.shaped = true;
    return copy;
}

// A stride of 4 makes one record one dword, which is what lets ScalarCopy::Dwords compare
// NumRecords with dword counts and its callers multiply by 4 for bytes.
bool SharpsUsable(const ScalarCopy& copy) {
    return copy.source.Stride() == 4 && copy.destination.Stride() == 4 &&
           copy.source.BaseAddress() != 0 && copy.destination.BaseAddress() != 0;
}

// Both ranges are half-open and equally long, so ranges that merely touch do not overlap: 0x1000
// and 0x1100 with 0x100 bytes give false, with 0x101 bytes true. The caller has already bounded
// both sums by AddressLimit, so they cannot wrap.
bool Overlap(u64 a, u64 b, u64 bytes) {
    return a < b + bytes && b < a + bytes;
}

// A host pointer to the source's bytes when one mapping backs all of them.
const u8* SourceBacking(u64 source, u64 bytes) {
    uint64_t start = 0;
    uint64_t end = 0;
    bool mapped = false;
    void* backing = nullptr;
    // The length is compared with what remains of the region rather than added to the address, so
    // a huge length cannot wrap the sum. A range that runs on into a neighbouring region gives
    // null even if that one is mapped too.
    if (!runtime_memory_region_backing(source, &start, &end, &mapped, &backing) || !mapped ||
        backing == nullptr || source < start || end - source < bytes) {
        return nullptr;
    }
    return static_cast<const u8*>(backing);
}

bool PendingWriteOverlaps(Rasterizer& rasterizer, u64 address, u64 size) {
    return rasterizer.PendingWriteOverlaps(address, size);
}

void PrintRefusal(u64 hash, const char* reason, const ScalarCopy& copy) {
    ShaderHleCounters& counters = HleCounters();
    // fetch_add returns the old value, so the first eight refusals of the process print, whatever
    // their hash or reason. The counter keeps going after that.
    if (counters.scalar_refusals.fetch_add(1, std::memory_order_relaxed) < 8) {
        std::printf("fh3: scalar copy HLE %llx refused: %s (buffers %zu, user data %zu)\n",
                    static_cast<unsigned long long>(hash), reason, copy.buffers, copy.user_data);
    }
}

// The values index the name table in Report, so the two must keep the same order. Both means that
// guest memory was written by the CPU and the dispatch is still recorded.
enum class Outcome { Guest, Both, Gpu, GpuSourceWritten };

void Report(u64 hash, u64 source, u64 destination, u64 bytes, Outcome outcome) {
    ShaderHleCounters& c = HleCounters();
    // GpuSourceWritten has no counter of its own and adds to scalar_gpu; only the printed text
    // tells it from Gpu.
    std::atomic<u32>& counter = outcome == Outcome::Guest  ? c.scalar_guest
                                : outcome == Outcome::Both ? c.scalar_both
                                                           : c.scalar_gpu;
    const u32 count = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    static constexpr const char* names[] = {"guest copy, dispatch skipped",
                                            "GPU copy and guest copy", "GPU copy only",
                                            "GPU copy only (source GPU-written)"};
    // `count` belongs to the chosen counter, so a rare outcome still gets its first three lines
    // when another has already happened thousands of times.
    if (!Sampled(count, 3, 4096)) return;
    std::printf("fh3: scalar copy HLE %llx: 0x%llx -> 0x%llx (%llu bytes): %s (%u; guest %u, "
                "both %u, GPU %u)\n",
                static_cast<unsigned long long>(hash), static_cast<unsigned long long>(source),
                static_cast<unsigned long long>(destination),
                static_cast<unsigned long long>(bytes), names[static_cast<u32>(outcome)], count,
                c.scalar_guest.load(), c.scalar_both.load(), c.scalar_gpu.load());
}

// Keeps the CPU from overwriting bytes that a host copy has yet to read. In precise mode the wait
// happens only if a pending host read touches the destination; otherwise each call waits.
void WaitForHostCopies(Rasterizer& rasterizer, u64 destination, u64 bytes) {
    ShaderHleCounters& c = HleCounters();
    const bool precise = rasterizer.Buffers().PreciseHostReadWait();
    if (!precise || VideoCore::BufferCache::HasPendingHostReads(destination, bytes)) {
        // The pipe is drained before the scheduler is waited for, the same order RunInOrderCopy
        // uses.
        rasterizer.DrainDrawPipe(AmdGpu::DrainReason::Untagged, __LINE__, "WaitHostCopies");
        rasterizer.RenderScheduler().WaitHostCopies();
        // The wait and skip counters describe the precise mode only; the unconditional wait leaves
        // them alone.
        if (precise) {
            const u32 waits = c.host_copy_waits.fetch_add(1, std::memory_order_relaxed) + 1;
            if (Sampled(waits, 3, 1024)) {
                std::printf("fh3: scalar copy HLE waited for host copies of 0x%llx (%u waits, %u "
                            "skipped)\n",
                            static_cast<unsigned long long>(destination), waits,
                            c.host_copy_skips.load());
            }
        }
        return;
    }
    const u32 skips = c.host_copy_skips.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Sampled(skips, 1, 65536)) {
        std::printf("fh3: scalar copy HLE precise wait: %u skipped, %u waits\n", skips,
                    c.host_copy_waits.load());
    }
}

std::vector<u8>& InOrderPayload() {
    // One buffer per thread, so threads need no lock and its capacity is reused. The contents last
    // only until the same thread prepares its next in-order copy.
    thread_local std::vector<u8> payload;
    return payload;
}

// The lambda runs once during static initialisation and gives the task function a readable name in
// the statistics. The bool exists only to have something to initialise.
[[maybe_unused]] const bool task_name_registered = [] {
    ZarnStats::NameTaskStat(reinterpret_cast<std::uint64_t>(&RunInOrderCopy), "in-order copy");
    return true;
}();

} // namespace

// ---- switches ----

u32 ParseInOrderCopyMax(const char* text) {
    // Zero and negative values fall back to 256 instead of turning the copies off, and larger
    // values are capped: "0" gives 256, "100000" gives 65536. The cap also keeps the length well
    // within the u32 of the payload header.
    const s64 value = platform::switch_number("ZARN_HLE_INORDER_MAX", text, 256);
    if (value <= 0) return 256;
    return static_cast<u32>(std::min<s64>(value, 65536));
}

u32 ParseStatsShift(const char* text) {
    const s64 value = platform::switch_number("ZARN_SCALAR_COPY_STATS_SHIFT", text, 20);
    // Values outside 8 to 30 are replaced, not clamped: 31 gives 20, not 30.
    return value >= 8 && value <= 30 ? static_cast<u32>(value) : 20;
}

// "1000-2000;3000-3000;4000" keeps [0x1000, 0x2000), skips the empty second entry and stops at the
// third, which has no '-'. Ranges kept before a stop stay in force.
std::vector<std::pair<u64, u64>> ParseScalarCopyGpuRanges(const char* text) {
    std::vector<std::pair<u64, u64>> ranges;
    if (text == nullptr) return ranges;
    const char* at = text;
    while (*at != '\0') {
        char* end = nullptr;
        const u64 begin = std::strtoull(at, &end, 16);
        // `end == at` means that strtoull found no digits; without this test an entry such as
        // "-2000" or plain text could pass as a number.
        if (end == at || *end != '-') break;
        at = end + 1;
        const u64 finish = std::strtoull(at, &end, 16);
        if (end == at) break;
        if (begin < finish) {
            ranges.emplace_back(begin, finish);
            std::printf("fh3: scalar copies into [%#llx, %#llx) stay on the GPU\n",
                        static_cast<unsigned long long>(begin),
                        static_cast<unsigned long long>(finish));
        }
        // Anything but a semicolon ends the list, the terminating zero included, so `at` never
        // steps past the end of the string.
        if (*end != ';') break;
        at = end + 1;
    }
    return ranges;
}

ShaderHleOptions ReadShaderHleOptions() {
    // `in_order` is not read here and leaves with its default of false; whoever builds the final
    // options has to fill it in.
    ShaderHleOptions options;
    options.scalar_copy = Switch("ZARN_SCALAR_COPY_HLE");
    options.in_order_max = ParseInOrderCopyMax(std::getenv("ZARN_HLE_INORDER_MAX"));
    options.big_pipe = Switch("ZARN_HLE_BIG_PIPE");
    options.in_order_gfx = Switch("ZARN_HLE_INORDER_GFX");
    options.acb_dispatch_pipe = Switch("ZARN_ACB_DISPATCH_PIPE");
    const s64 big = Decimal("ZARN_HLE_BIG_MIN");
    // Zero, negative and malformed values all mean the 1 MiB default, since a minimum of 0 would
    // let every size through.
    options.big_min = big > 0 ? static_cast<u64>(big) : BigCopy;
    const s64 merge = Decimal("ZARN_COPY_MERGE_KB");
    if (std::getenv("ZARN_COPY_MERGE_KB") != nullptr && merge > 0) {
        // The switch counts in KiB: "128" becomes 131072 bytes. Unset or non-positive values keep
        // the 64 KiB default.
        options.merge_bytes = static_cast<u64>(merge) * 1024;
    }
    options.readback_wait = Switch("ZARN_HLE_READBACK_WAIT");
    // Clamped before the cast so that -1 becomes 0 rather than a huge level. Values above 2 act
    // like 2, because the code tests only for at least 1 and more than 1.
    options.compute_safe =
        static_cast<u32>(std::clamp<s64>(Decimal("ZARN_HLE_COMPUTE_SAFE"), 0, 0xFFFFFFFF));
    const char* sync = std::getenv("ZARN_DEPTH_COPY_SYNC");
    // On by default, unlike the Switch options: only a value starting with '0' turns it off.
    options.depth_copy_sync = sync == nullptr || sync[0] != '0';
    options.no_wait = Switch("ZARN_SCALAR_COPY_NOWAIT");
    options.dst_readback = Switch("ZARN_HLE_DST_READBACK");
    options.invalidate = Switch("ZARN_HLE_INVALIDATE");
    options.stats = Switch("ZARN_SCALAR_COPY_STATS");
    options.stats_shift = ParseStatsShift(std::getenv("ZARN_SCALAR_COPY_STATS_SHIFT"));
    options.gpu_ranges = ParseScalarCopyGpuRanges(std::getenv("ZARN_SCALAR_COPY_GPU_RANGE"));
    return options;
}

ShaderHleCounters& HleCounters() {
    // A function-local static is built once, on first use, even with several threads calling. The
    // counters are updated with relaxed atomics: they are statistics and order no other memory
    // access.
    static ShaderHleCounters counters;
    return counters;
}

u64 BigPipeMin(const ShaderHleOptions& options) {
    return options.big_min;
}

u32 InOrderCopyMax(const ShaderHleOptions& options) {
    return options.in_order_max;
}

bool HleInOrderEnabled(const ShaderHleOptions& options) {
    return options.in_order;
}

bool IsGuestMemoryShaderHLE(const ShaderHleOptions& options, u64 hash) {
    return options.scalar_copy && (hash == ScalarCopyShaderHash || hash == ScalarCopy64ShaderHash);
}

bool ScalarCopyDstOnGpu(const ShaderHleOptions& options, u64 destination) {
    // The destination's base address alone decides, not the copy's length, and the end is
    // exclusive: with [0x1000, 0x2000), 0x1FFC matches and 0x2000 does not.
    return std::any_of(options.gpu_ranges.begin(), options.gpu_ranges.end(), [&](const auto& r) {
        return destination >= r.first && destination < r.second;
    });
}

// Tallies guest copies per destination region and prints a table about every five seconds. No
// timer is involved: the first copy after the interval prints, so nothing appears while no copies
// are made.
void NoteScalarGuestCopy(const ShaderHleOptions& options, u64 source, u64 destination, u64 bytes) {
    if (!options.stats) return;
    struct Row {
        u64 count = 0;
        u64 last_size = 0;
        u64 last_source = 0;
        u64 last_destination = 0;
    };
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::map<u64, Row> rows;
    static Clock::time_point window{};
    std::scoped_lock lock{mutex};
    const Clock::time_point now = Clock::now();
    if (window == Clock::time_point{}) window = now;
    // With the default shift of 20 a region is 1 MiB: destination 0x12345678 falls in row 0x123
    // and is printed as 0x12300000.
    Row& row = rows[destination >> options.stats_shift];
    ++row.count;
    row.last_size = bytes;
    row.last_source = source;
    row.last_destination = destination;
    // Rates below divide by the time really elapsed, which can be far more than five seconds after
    // a quiet spell.
    const double seconds = std::chrono::duration<double>(now - window).count();
    if (seconds < 5.0) return;
    std::printf("Scalar copies: %zu destination regions in %.1f s\n", rows.size(), seconds);
    std::vector<std::pair<u64, Row>> sorted{rows.begin(), rows.end()};
    // The map yields rows in address order and the sort is stable, so regions with equal counts
    // stay in address order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    for (std::size_t i = 0; i < sorted.size() && i < 32; ++i) {
        const auto& [region, r] = sorted[i];
        std::printf("Scalar copy region %#llx: %.1f/s, last %llu bytes %#llx -> %#llx\n",
                    static_cast<unsigned long long>(region << options.stats_shift),
                    static_cast<double>(r.count) / seconds,
                    static_cast<unsigned long long>(r.last_size),
                    static_cast<unsigned long long>(r.last_source),
                    static_cast<unsigned long long>(r.last_destination));
    }
    // Counts and start time are reset together; clearing only one would spoil the next rates.
    rows.clear();
    window = now;
}

// ---- scalar copies ----

u64 ScalarCopyBytes(const Shader::Info& info, std::span<const u32> cs, u64* destination) {
    if (info.pgm_hash != ScalarCopyShaderHash && info.pgm_hash != ScalarCopy64ShaderHash) {
        return 0;
    }
    const ScalarCopy copy = ReadScalarCopy(info);
    if (!copy.shaped) return 0;
    // Written as soon as the interface matches, even if the byte count turns out to be 0, and left
    // untouched otherwise. Strides and bases are not checked here; the execute functions do that.
    if (destination != nullptr) *destination = copy.destination.BaseAddress();
    // The hash fixes how many dwords a group moves: ten groups cover at most 40 bytes for the one
    // hash and 2560 for the other.
    const u32 per_group = info.pgm_hash == ScalarCopyShaderHash ? 1 : 64;
    return copy.Dwords(per_group, cs) * 4;
}

// The CPU copy proper, called from ExecuteScalarCopyHLE once the ranges are checked for mapping
// and overlap. False means that no backing was found or the write failed, and the caller then
// leaves the work to the GPU.
bool CopyGuestThroughBacking(Rasterizer& rasterizer, u64 destination, u64 source, u64 bytes) {
    const ShaderHleOptions& options = rasterizer.Options().shader_hle;
    ShaderHleCounters& c = HleCounters();
    if (!options.no_wait) {
        WaitForHostCopies(rasterizer, destination, bytes);
    }
    // Looked up before any readback or invalidation, so a copy without a backing fails while those
    // caches are still as they were.
    const u8* host = SourceBacking(source, bytes);
    if (host == nullptr) return false;
    VideoCore::GuestTextureCache& textures = rasterizer.Textures();
    if (options.dst_readback) {
        // The destination's image data has to land before the write; a readback arriving later
        // would put older bytes over the copied ones.
        bool brought = textures.DownloadQueuedImagesNow(destination, bytes) != 0;
        if (textures.HasPendingReadbackBytes(destination, bytes)) {
            brought |= textures.ResolveReadbacks(destination, bytes, true,
                                                 VideoCore::ReadbackSource::CpuWrite);
        }
        if (brought) {
            const u32 count = c.image_readbacks.fetch_add(1, std::memory_order_relaxed) + 1;
            if (Sampled(count, 3, 1024)) {
                std::printf("fh3: scalar copy HLE brought an image back to RAM first at 0x%llx "
                            "(%u times)\n",
                            static_cast<unsigned long long>(destination), count);
            }
        }
    }
    if (options.invalidate) {
        // On stage B the packet waited for its copies and prepare jobs
        // before it ran; on the processor's thread everything published so
        // far is waited for here.
        RingCopier* const copier = rasterizer.Copier();
        if (copier != nullptr && !DrawPipe::on_stage_b) {
            // Preparation is waited for before the copies, and only if ring preparation is on.
            if (rasterizer.RingPrepOn()) copier->WaitPrepared(copier->PrepPushed(), false);
            copier->WaitDone(copier->Published(), false);
        }
        // The copy is about to read the source through its host pointer, so image bytes still on
        // their way there have to arrive first.
        if (textures.HasPendingReadbackBytes(source, bytes)) {
            textures.ResolveReadbacks(source, bytes, true, VideoCore::ReadbackSource::CpuRead);
            c.invalidate_readbacks.fetch_add(1, std::memory_order_relaxed);
        }
        rasterizer.InvalidateMemory(destination, bytes, true, false);
        const u32 count = c.invalidates.fetch_add(1, std::memory_order_relaxed) + 1;
        if (Sampled(count, 1, 16384)) {
            std::printf("fh3: scalar copy HLE invalidate: %u copies, %u source readbacks\n", count,
                        c.invalidate_readbacks.load());
        }
    }
    rasterizer.NoteGuestWrite(destination, bytes);
    ZarnWriteLog::NoteWriteSite(destination, bytes, 6);
    // The write goes through the backing and not the guest's own page, so no page fault announces
    // it. The explicit notes around it stand in for that; SrtNoteWrite follows the write and is
    // made whether or not it succeeded.
    const bool written = Core::MemoryManager::Instance().TryWriteBacking(destination, host, bytes);
    rasterizer.SrtNoteWrite(destination, bytes, 6);
    return written;
}

// Tries the cheap structural checks first, then mapping, then GPU state, and writes guest memory
// last. False does not always mean that nothing happened: in the Both case guest memory has been
// written and the dispatch must still be recorded.
bool ExecuteScalarCopyHLE(const Shader::Info& info, std::span<const u32> cs, Rasterizer& rasterizer,
                          u32 dwords_per_group) {
    const ShaderHleOptions& options = rasterizer.Options().shader_hle;
    const u64 hash = info.pgm_hash;
    const ScalarCopy copy = ReadScalarCopy(info);
    if (copy.buffers != 2) {
        PrintRefusal(hash, "buffer count", copy);
        return false;
    }
    // With exactly two buffers already established, an unshaped copy can only mean fewer than
    // seven user-data dwords.
    if (!copy.shaped) {
        PrintRefusal(hash, "user data size", copy);
        return false;
    }
    if (!SharpsUsable(copy)) {
        std::printf("fh3: scalar copy HLE strides %u/%u, bases 0x%llx/0x%llx\n",
                    copy.source.Stride(), copy.destination.Stride(),
                    static_cast<unsigned long long>(copy.source.BaseAddress()),
                    static_cast<unsigned long long>(copy.destination.BaseAddress()));
        PrintRefusal(hash, "stride or base", copy);
        return false;
    }
    const u64 bytes = copy.Dwords(dwords_per_group, cs) * 4;
    // Nothing to move counts as done: the dispatch is dropped without a counter or a line.
    // ExecuteScalarCopyInOrder treats the same case as a refusal.
    if (bytes == 0) return true;
    const u64 source = copy.source.BaseAddress();
    const u64 destination = copy.destination.BaseAddress();
    if (source + bytes >= AddressLimit || destination + bytes >= AddressLimit ||
        !rasterizer.IsMapped(source, bytes) || !rasterizer.IsMapped(destination, bytes)) {
        PrintRefusal(hash, "mapping", copy);
        return false;
    }
    // The guest's own shader gives overlapping ranges no defined result;
    // the CPU copy would give one, so the GPU keeps them.
    if (Overlap(source, destination, bytes)) {
        PrintRefusal(hash, "overlap", copy);
        return false;
    }
    if (ScalarCopyDstOnGpu(options, destination)) return false;
    VideoCore::BufferCache& buffers = rasterizer.Buffers();
    VideoCore::Readbacks& readbacks = buffers.GetReadbacks();
    if (options.readback_wait) {
        // WaitAsyncReadbacks takes begin and end, while the neighbouring calls take an address and
        // a size.
        readbacks.WaitAsyncReadbacks(source, source + bytes);
        readbacks.WaitAsyncReadbacks(destination, destination + bytes);
    }
    if (options.compute_safe >= 1) {
        ShaderHleCounters& c = HleCounters();
        u32 fallbacks = 0;
        if (PendingWriteOverlaps(rasterizer, source, bytes) ||
            PendingWriteOverlaps(rasterizer, destination, bytes)) {
            // The new count doubles as the flag tested below, hence the + 1: the very first
            // fallback must be nonzero. A copy with a pending write is counted there and not under
            // the queue as well.
            fallbacks = c.pending_fallbacks.fetch_add(1, std::memory_order_relaxed) + 1;
        } else if (options.compute_safe > 1 && rasterizer.OnComputeQueue()) {
            fallbacks = c.queue_fallbacks.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        if (fallbacks != 0) {
            const u32 total = c.pending_fallbacks.load() + c.queue_fallbacks.load();
            if (Sampled(total, 3, 4096)) {
                std::printf("fh3: scalar copy HLE compute safe: %u pending-write fallbacks, %u "
                            "async compute queue fallbacks\n",
                            c.pending_fallbacks.load(), c.queue_fallbacks.load());
            }
            return false;
        }
    }
    // Runs before the GPU-modified tests so that they see the state it leaves. The size is capped
    // because the parameter is 32 bits wide.
    if (options.depth_copy_sync && bytes >= BigCopy) {
        buffers.SyncImageToBuffer(source, static_cast<u32>(std::min<u64>(bytes, 0xFFFFFFFF)));
    }
    if (buffers.IsRegionGpuModified(source, bytes) ||
        buffers.IsRegionGpuModified(destination, bytes)) {
        // The dispatch is recorded in any case here. The CPU copy is extra, so that guest memory
        // gets the bytes too, and it is made as part of this condition: the evaluation order
        // matters, since it must not run for a big copy or a source the GPU has written.
        if (bytes >= BigCopy || readbacks.IsGpuWritten(source, bytes) ||
            !CopyGuestThroughBacking(rasterizer, destination, source, bytes)) {
            Report(hash, source, destination, bytes, Outcome::Gpu);
        } else {
            Report(hash, source, destination, bytes, Outcome::Both);
        }
        return false;
    }
    if (options.readback_wait && readbacks.IsGpuWritten(source, bytes)) {
        Report(hash, source, destination, bytes, Outcome::GpuSourceWritten);
        return false;
    }
    if (!CopyGuestThroughBacking(rasterizer, destination, source, bytes)) {
        PrintRefusal(hash, "backing copy", copy);
        return false;
    }
    // Follows the write, so that whatever the cache loads afterwards is the new data.
    buffers.InvalidateMemory(destination, bytes, true, false);
    NoteScalarGuestCopy(options, source, destination, bytes);
    Report(hash, source, destination, bytes, Outcome::Guest);
    return true;
}

void NoteInOrderReject(u32 reason) {
    ShaderHleCounters& c = HleCounters();
    // Reasons are positions in in_order_rejects, 0 to 8, in the order the line below prints them;
    // anything larger is ignored. A new reason needs the array, the text and the arguments
    // extended together.
    if (reason >= c.in_order_rejects.size()) return;
    const u32 count = c.in_order_rejects[reason].fetch_add(1, std::memory_order_relaxed) + 1;
    // Hash and sharps rejections are routine: their line comes once.
    const bool print = reason <= 1 ? count == 1 : Sampled(count, 1, 65536);
    if (!print) return;
    const auto r = [&](u32 i) { return c.in_order_rejects[i].load(std::memory_order_relaxed); };
    std::printf("fh3: in-order copy fallbacks: hash %u, sharps %u, size %u, mapping %u, pending "
                "%u, gpu %u, backing %u, not HLE %u, no pipeline %u\n",
                r(0), r(1), r(2), r(3), r(4), r(5), r(6), r(7), r(8));
}

// Reads the source now but leaves the write to RunInOrderCopy. The source must therefore be final
// at this point, which is why pending or GPU-held writes cause a refusal instead of a wait.
bool ExecuteScalarCopyInOrder(const Shader::Info& info, std::span<const u32> cs,
                              Rasterizer& rasterizer) {
    const ShaderHleOptions& options = rasterizer.Options().shader_hle;
    if (!options.scalar_copy) return false;
    const u64 hash = info.pgm_hash;
    if (hash != ScalarCopyShaderHash && hash != ScalarCopy64ShaderHash) {
        NoteInOrderReject(0);
        return false;
    }
    const ScalarCopy copy = ReadScalarCopy(info);
    if (!copy.shaped || !SharpsUsable(copy)) {
        NoteInOrderReject(1);
        return false;
    }
    const u64 bytes = copy.Dwords(hash == ScalarCopyShaderHash ? 1 : 64, cs) * 4;
    if (bytes == 0 || bytes > InOrderCopyMax(options)) {
        static std::atomic<u64> largest{0};
        // One line per new record size, so repeated copies of one size print once. A size of 0
        // never beats the initial 0.
        if (bytes > largest.load(std::memory_order_relaxed)) {
            largest.store(bytes, std::memory_order_relaxed);
            std::printf("fh3: in-order copy too big: %llu bytes (limit %u)\n",
                        static_cast<unsigned long long>(bytes), InOrderCopyMax(options));
        }
        const u64 dwords = bytes / 4;
        // The bounds are inclusive: 4096 bytes are 1024 dwords and fall in bucket 1, 4100 bytes
        // are 1025 and fall in bucket 2. Zero-length copies land in bucket 0.
        const u32 bucket = dwords <= 64       ? 0
                           : dwords <= 1024   ? 1
                           : dwords <= 16384  ? 2
                           : dwords <= 262144 ? 3
                                              : 4;
        ZarnStats::size_reject_hist[bucket].fetch_add(1, std::memory_order_relaxed);
        NoteInOrderReject(2);
        return false;
    }
    const u64 source = copy.source.BaseAddress();
    const u64 destination = copy.destination.BaseAddress();
    // Only the destination is tested for mapping here; the source is covered by the SourceBacking
    // lookup further down, under its own reason.
    if (source + bytes >= AddressLimit || destination + bytes >= AddressLimit ||
        !rasterizer.IsMapped(destination, bytes)) {
        NoteInOrderReject(3);
        return false;
    }
    // The compute queue looks its pipeline up without regard to the writes
    // the pipe still holds, so V#s from the tables may predate one: such a
    // copy waits for them all.
    if (PendingWriteOverlaps(rasterizer, source, bytes) ||
        PendingWriteOverlaps(rasterizer, destination, bytes) ||
        (copy.from_tables && PendingWriteOverlaps(rasterizer, 0, ~u64{0}))) {
        NoteInOrderReject(4);
        return false;
    }
    VideoCore::BufferCache& buffers = rasterizer.Buffers();
    // If the GPU holds newer contents for the source, guest memory is stale and the bytes captured
    // below would be wrong.
    if (buffers.IsRegionGpuModified(source, bytes) ||
        buffers.IsRegionGpuModified(destination, bytes) || rasterizer.IsGpuWritten(source, bytes)) {
        NoteInOrderReject(5);
        return false;
    }
    const u8* host = SourceBacking(source, bytes);
    if (host == nullptr) {
        NoteInOrderReject(6);
        return false;
    }
    std::vector<u8>& payload = InOrderPayload();
    // A 16-byte header, then the data: destination at 0, length at 8, a zero word at 12, bytes
    // from 16. A 256-byte copy makes 272 bytes. RunInOrderCopy reads the same offsets, so both
    // must change together. The resize may move the buffer and so precedes every data() call.
    payload.resize(16 + bytes);
    const u32 length = static_cast<u32>(bytes);
    const u32 zero = 0;
    std::memcpy(payload.data(), &destination, 8);
    std::memcpy(payload.data() + 8, &length, 4);
    std::memcpy(payload.data() + 12, &zero, 4);
    std::memcpy(payload.data() + 16, host, bytes);
    const bool posted =
        rasterizer.RunInOrder(&RunInOrderCopy, payload.data(), length + 16, u64{1} << 38);
    if (posted) {
        // Noted as pending because the bytes are not in guest memory yet: later copies touching
        // this range have to see that a write is still due.
        rasterizer.NotePendingGpuWrite(destination, bytes);
        rasterizer.NoteHleInOrderWrite(destination, bytes);
    }
    const u32 count = HleCounters().in_order_copies.fetch_add(1, std::memory_order_relaxed) + 1;
    if (Sampled(count, 3, 65536)) {
        std::printf("fh3: scalar copy in order (ZARN_HLE_INORDER): %u copies, 0x%llx -> 0x%llx "
                    "(%llu bytes)\n",
                    count, static_cast<unsigned long long>(source),
                    static_cast<unsigned long long>(destination),
                    static_cast<unsigned long long>(bytes));
    }
    return true;
}

void RunInOrderCopy(AmdGpu::DrawPath* draw_path, const u8* payload) {
    u64 destination = 0;
    u32 bytes = 0;
    // memcpy is used because the payload is a plain byte pointer with no promised alignment.
    std::memcpy(&destination, payload, 8);
    std::memcpy(&bytes, payload + 8, 4);
    // Drains and waits each time, without the precise test or the no_wait switch that the
    // recording path honours.
    draw_path->DrainDrawPipe(AmdGpu::DrainReason::Untagged, __LINE__, "WaitHostCopies");
    draw_path->WaitHostCopies();
    // An unchecked downcast: the task may only be run with a DrawPath that really is a Rasterizer.
    Rasterizer& rasterizer = static_cast<Rasterizer&>(*draw_path);
    if (!Core::MemoryManager::Instance().TryWriteBacking(destination, payload + 16, bytes)) {
        return;
    }
    // Written past the page protection: the caches learn of it here.
    rasterizer.Buffers().InvalidateMemory(destination, bytes, true, false);
    rasterizer.SrtNoteWrite(destination, bytes, 6);
}

} // namespace Vulkan
