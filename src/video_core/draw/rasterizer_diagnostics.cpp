// The draw path's diagnostics that live with the rasterizer: the draw pipe's
// statistics report on stage A and the draw dumps on the recording thread.
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/xxhash.h"

#include "common/stats.h"
#include "amdgpu/liverpool.h"
#include "video_core/draw/constant_ring_copier.h"
#include "video_core/diagnostics/diagnostic_files.h"
#include "video_core/diagnostics/dump_file.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

// Gathers draw-path counters into one snapshot for a periodic text report, and writes images and
// guest memory to files for draws selected for dumping. The report path runs from PrintPipeStats
// through GatherPipeCounters, which mixes plain reads with counters that are zeroed as they are
// read, so a snapshot is taken only when a report is due. CountSharpSet feeds a small
// mutex-guarded census that TakeSharpCensus later empties into that snapshot. The dump path starts
// in DumpOnDraw, which ends rendering, dumps colour targets and images found by address, then
// calls DumpMemory before marking the event finished.
constexpr u64 MemoryDumpPiece = u64{1} << 20;

// Reads a monotonic clock, so the difference between two readings is unaffected by changes to the
// wall clock. The value has no meaning as a date.
u64 SteadyNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

u64 Tsc() {
    return __rdtsc();
}

// Reads and zeroes in one atomic step, so an increment from another thread lands either in this
// result or in the next one. A separate load and store could lose it. Relaxed order means the
// value says nothing about other memory.
u64 Take(std::atomic<u64>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}

// Stops at the shorter array. With five counters and four outputs, the fifth counter is neither
// read nor reset, and outputs beyond the counters keep their old values.
template <std::size_t N, std::size_t M>
void TakeAll(std::array<std::atomic<u64>, N>& counters, std::array<u64, M>& out) {
    for (std::size_t i = 0; i < std::min(N, M); ++i) {
        out[i] = Take(counters[i]);
    }
}

// The two compute shaders whose descriptor sets are counted, in the
// report's order.
constexpr std::array<u64, 2> SharpCensusShaders = {0x8f067540, 0x7d7e7206};
// Upper bound on the descriptors hashed per dispatch. Sets that differ only from the seventeenth
// buffer on count as the same set.
constexpr std::size_t SharpCensusBuffers = 16;

struct SharpCensus {
    u64 dispatches = 0;
    // Holds hashes of descriptor sets rather than the descriptors, so its size is the number of
    // distinct hashes seen since the last take.
    std::unordered_set<u64> sets;
};

std::mutex sharp_mutex;
// Indexed in parallel with SharpCensusShaders, so both arrays need the same length and order.
std::array<SharpCensus, 2> sharp_census;

} // namespace

// Counts a dispatch for a watched shader and records the hash of its buffer descriptors. Other
// shaders leave before any descriptor is fetched or the lock is taken.
void Rasterizer::CountSharpSet(const Shader::Info& info) {
    const auto* watched =
        std::find(SharpCensusShaders.begin(), SharpCensusShaders.end(), info.pgm_hash);
    if (watched == SharpCensusShaders.end()) return;
    std::array<AmdGpu::Buffer, SharpCensusBuffers> sharps{};
    // A shader with 20 buffers gives a count of 16, and one with 3 gives 3. The hash below covers
    // just that many entries, so the zeroed tail of the array has no part in it.
    const std::size_t count = std::min(info.buffers.size(), SharpCensusBuffers);
    for (std::size_t i = 0; i < count; ++i) {
        sharps[i] = info.buffers[i].GetSharp(info);
    }
    const u64 set = XXH3_64bits(sharps.data(), count * sizeof(AmdGpu::Buffer));
    // Taken after the descriptors are fetched and hashed, which keeps that work outside the lock.
    std::scoped_lock lock{sharp_mutex};
    SharpCensus& census = sharp_census[watched - SharpCensusShaders.begin()];
    ++census.dispatches;
    census.sets.insert(set);
}

// Returns the census in the order of the watched shaders and starts a new one. After 100
// dispatches using 3 distinct sets, an entry reads 100 and 3, and the next take counts from zero
// again.
std::array<PipeCounterSnapshot::SharpSet, 2> Rasterizer::TakeSharpCensus() {
    std::array<PipeCounterSnapshot::SharpSet, 2> out{};
    std::scoped_lock lock{sharp_mutex};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Braced initialisers are evaluated left to right, and the set size is read here before
        // the clear below discards the hashes.
        out[i] = {SharpCensusShaders[i], std::exchange(sharp_census[i].dispatches, 0),
                  sharp_census[i].sets.size()};
        sharp_census[i].sets.clear();
    }
    return out;
}

// The null check on draw_pipe must come first, because both the due test and GatherPipeCounters
// dereference it without checking.
void Rasterizer::PrintPipeStats() {
    if (!options.pipe_stats.report || draw_pipe == nullptr) return;
    // The clocks are passed as functions, not as readings. Returning here before gathering
    // matters, since gathering resets counters and would drop their counts from the next printed
    // report.
    if (!pipe_stats_window.Due(draw_pipe->PacketsPosted(), SteadyNs, Tsc)) return;
    const std::string text = pipe_stats_window.Report(GatherPipeCounters(), options.pipe_stats);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Builds the snapshot from two kinds of value: those loaded or fetched through accessors are not
// reset here, while those passed through Take or TakeAll restart at zero. Calling it a second time
// therefore changes what the next report sees. The counters are read one after another, not as a
// single consistent instant.
PipeCounterSnapshot Rasterizer::GatherPipeCounters() {
    const PipeStatsOptions& report = options.pipe_stats;
    PipeCounterSnapshot s;
    s.packets = draw_pipe->PacketsPosted();
    s.drains = draw_pipe->Drains();
    s.drain_cycles = draw_pipe->DrainCycles();
    s.busy_cycles = draw_pipe->BusyCycles();
    s.eager = eager_submissions.load(std::memory_order_relaxed);
    for (u32 reason = 0; reason < PipeStatsReasons; ++reason) {
        s.reason_drains[reason] = draw_pipe->DrainsFor(reason);
        s.reason_cycles[reason] = draw_pipe->DrainCyclesFor(reason);
    }
    // The drain counts are nested by site and then by line. Indexing creates the entry for a site,
    // and its lines are filled through the reference.
    for (const auto& [site, lines] : draw_pipe->DrainSites()) {
        auto& out = s.sites[site];
        for (const auto& [line, count] : lines) {
            out[line] = {count.count, count.cycles};
        }
    }
    // The copier is optional. Without one, this block is skipped and has_copier is not set, which
    // separates an absent copier from one whose counters are zero.
    if (ring_copier != nullptr) {
        const RingCopier::Counters& c = ring_copier->Stats();
        const auto load = [](const std::atomic<u64>& value) {
            return value.load(std::memory_order_relaxed);
        };
        s.has_copier = true;
        s.prep_on = ring_copier->PrepOn();
        // Filled by position, so the order of these loads must match the order of the fields in
        // the snapshot's copier struct. Swapping two would still compile, as they share a type.
        s.copier = {
            load(c.thread_busy_cycles), load(c.stage_b_wait_cycles), load(c.stage_b_waits),
            load(c.other_wait_cycles),  load(c.other_waits),         load(c.prep_cycles),
            load(c.prep_packets),       load(c.backlog_sum),         load(c.backlog_samples),
            load(c.stage_b_prep_waits), load(c.other_prep_waits),    load(c.stage_b_prep_runs),
            load(c.other_prep_runs)};
    }
    s.verify_configured = ring_verify_interval != 0;
    s.verify_compared = ZarnStats::ring_verify_compared.load(std::memory_order_relaxed);
    s.verify_differing = ZarnStats::ring_verify_differing.load(std::memory_order_relaxed);
    s.verify_pending = draw_binding.ring_pending_seen.load(std::memory_order_relaxed);
    if (liverpool != nullptr) {
        const AmdGpu::Liverpool::StateView state = liverpool->State();
        s.commands = state.cmd_count;
        s.command_ns = state.cmd_ns;
    }

    // The options nest: the census needs the profile option, and the d4 counters need both of
    // those and their own. Counters behind a disabled option are not reset here and go on
    // accumulating.
    if (report.stageb_profile) {
        s.ring_bytes = Take(ZarnStats::fh3_ring_bytes);
        if (report.ring_dedup) {
            s.dedup_hits = Take(pending_writes.hits);
            s.dedup_misses = Take(pending_writes.misses);
            s.dedup_stale = Take(pending_writes.stale_hits);
        }
        TakeAll(g_zarn_gfx_pipe_split, s.gfx_split);
        TakeAll(stageb_counts, s.step_counts);
        TakeAll(stageb_cycles, s.step_cycles);
        if (report.b_census) {
            s.sharp_sets = TakeSharpCensus();
            for (const auto& [hash, census] : TakeDispatchCensus()) {
                s.census[hash] = {census.count,   census.groups, census.indirect, census.after_draw,
                                  census.buffers, census.images, census.written};
            }
            s.rec_kicks = Take(ZarnStats::rec_kicks);
            s.rec_kick_chunks = Take(ZarnStats::rec_kick_chunks);
            s.rec_kick_bytes = Take(ZarnStats::rec_kick_bytes);
            s.rec_wakes = Take(ZarnStats::rec_wakes);
            s.rec_exec_ns = Take(ZarnStats::rec_exec_ns);
            if (report.d4_diag) {
                s.fill_cpu = Take(ZarnStats::fill_cpu);
                s.fill_gpu = Take(ZarnStats::fill_gpu);
                s.fill_gpu_own_bytes = Take(ZarnStats::fill_gpu_own_bytes);
            }
            s.fence_kicks_forced = Take(ZarnStats::fence_kicks_forced);
            s.fences_forced = Take(ZarnStats::fences_forced);
            s.fence_kicks_natural = Take(ZarnStats::fence_kicks_natural);
            s.fences_natural = Take(ZarnStats::fences_natural);
            s.idle_kicks = Take(ZarnStats::idle_kicks);
            // Slots are read from the front until one has a zero function, so used slots must be
            // contiguous. Taking a slot resets its count and time but leaves its function and
            // name, so it stays assigned to the same task.
            for (ZarnStats::TaskStat& slot : ZarnStats::task_stats) {
                const u64 function = slot.function.load(std::memory_order_acquire);
                if (function == 0) break;
                s.tasks.push_back({reinterpret_cast<const void*>(function),
                                   slot.name.load(std::memory_order_acquire), Take(slot.count),
                                   Take(slot.ns)});
            }
            s.signal_after_copies_kicks = Take(ZarnStats::signal_after_copies_kicks);
        }
        s.submissions = Take(zarn_submit_count);
        TakeAll(zarn_submit_cycles, s.submit_cycles);
    }
    // These counters are taken for each snapshot, whatever the profile options say.
    s.resolves = Take(ZarnStats::resolve_count);
    s.resolve_ns = Take(ZarnStats::resolve_ns);
    s.flushes = Take(ZarnStats::flush_count);
    s.flush_ns = Take(ZarnStats::flush_ns);
    s.flush_wait_ns = Take(ZarnStats::flush_wait_ns);
    s.flush_download_ns = Take(ZarnStats::flush_download_ns);
    TakeAll(ZarnStats::size_reject_hist, s.size_rejected);
    TakeAll(ZarnStats::big_pipe_hist, s.big_pipe);
    return s;
}

// Leaves at once when no dump is armed, and otherwise lets the selector decide from the fragment
// shader's hash, or from an empty optional when the pipeline has no fragment stage.
void Rasterizer::DumpOnDraw(const GraphicsPipeline& pipeline) {
    if (!draw_dumps.Armed()) return;
    const Shader::Info* ps = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Fragment)];
    const std::optional<DumpEvent> event =
        draw_dumps.Select(ps != nullptr ? std::optional<u64>{ps->pgm_hash} : std::nullopt);
    if (!event) return;
    const std::string& directory = draw_dumps.Directory();
    // Copies cannot be recorded inside a render pass.
    scheduler.EndRendering();
    const DumpDevice device{scheduler, runtime, *instance.GetAllocator()};
    // Read once before FinishEvent, so the images and the memory file of one event share the same
    // number.
    const u32 index = draw_dumps.Index();
    // Slots past the pipeline's targets may still hold an earlier draw's.
    const u32 targets = pipeline.GetKey().mrt_mask & 0xFF;
    for (u32 i = 0; i < RenderTargets::NumColorSlots; ++i) {
        const VideoCore::ImageId id = render_targets.Slot(i).image;
        // A mask of 0b101 admits slots 0 and 2 and skips the rest, even where slot 1 still holds
        // an image. A selected slot with no image bound is skipped too.
        if (((targets >> i) & 1) == 0 || id == VideoCore::NullImageId) continue;
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        DumpImage(device, image, directory, event->prefix, "mrt" + std::to_string(i), index,
                  draw_dumps.Mips());
    }
    for (const u64 address : ParseAddressList(event->images)) {
        std::vector<VideoCore::ImageId> found;
        // The page entry may list images that merely share the page, so each is tested against its
        // own half-open range: an image at 0x1000 of size 0x100 covers 0x10ff but not 0x1100.
        // Repeated ids are kept once.
        for (const VideoCore::ImageId id : texture_cache.PageEntry(address)) {
            const VideoCore::ImageInfo& info = texture_cache.GetImage(id).info;
            const bool covers =
                info.guest_address <= address && address < info.guest_address + info.guest_size;
            if (covers && std::find(found.begin(), found.end(), id) == found.end()) {
                found.push_back(id);
            }
        }
        std::printf("fhmox: dump images at %#llx: %zu\n", static_cast<unsigned long long>(address),
                    found.size());
        for (const VideoCore::ImageId id : found) {
            VideoCore::Image& image = texture_cache.GetImage(id);
            texture_cache.TouchImage(image);
            DumpImage(device, image, directory, event->prefix, "img", index, draw_dumps.Mips());
        }
    }
    DumpMemory(index, directory);
    draw_dumps.FinishEvent();
}

// Writes the configured guest range to a raw file. An unmapped range, an overlong path or a file
// that does not open ends just this step, and the caller still finishes the event.
void Rasterizer::DumpMemory(u32 index, const std::string& directory) {
    const std::optional<MemoryDumpRange>& range = draw_dumps.Memory();
    if (!range) return;
    const auto address = static_cast<unsigned long long>(range->address);
    // Guest bytes are read only where the guest has memory mapped.
    if (!IsMapped(range->address, range->length)) {
        std::printf("fhmox: memory dump skipped: %#llx+%#llx is not mapped guest memory\n", address,
                    static_cast<unsigned long long>(range->length));
        return;
    }
    // Index 7 and address 0x1000 give mem_007_1000.raw in the dump directory.
    const std::optional<std::string> path =
        DiagnosticFiles::FormatPath("%s/mem_%03u_%llx.raw", directory.c_str(), index, address);
    if (!path) {
        std::printf("fhmox: memory dump skipped: its path under %s is longer than %zu "
                    "characters\n",
                    directory.c_str(), DiagnosticFiles::MaxPath);
        return;
    }
    DiagnosticFiles::DumpFile file{*path};
    if (!file.IsOpen()) return;
    // Caps the staging buffer at 1 MiB however long the range is. A range of 0x280000 bytes goes
    // out as two pieces of 0x100000 and a last one of 0x80000.
    std::vector<u8> piece(std::min(range->length, MemoryDumpPiece));
    for (u64 done = 0; done < range->length;) {
        const u64 size = std::min<u64>(range->length - done, piece.size());
        memory->CopySparseMemory(range->address + done, piece.data(), size);
        file.Write(piece.data(), size);
        done += size;
    }
    file.Finish();
}

} // namespace Vulkan
