/*
 * Decides whether a slot filled ahead of time can replace a draw's own lookup. Decide drops a slot
 * that does not match, settles the common unwritten draw from the write log's sequence numbers
 * alone and leaves the rest to DecideWritten, which grades what was written since the slot's stamp
 * and may compare the saved bytes with live memory. The previous draw held by value is carried
 * from one Decide to the next, so decisions have to be made in draw order. Reuse and Remember keep
 * a single pipeline with its key, and Forget drops it. The counters bumped along the way are read
 * by Report.
 */
#include "video_core/draw/prep_trust.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <x86intrin.h>

#include "common/stats.h"
#include "common/env.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/stageb_profile.h"

namespace Vulkan {

namespace {

constexpr u32 MaxPrintedDivergences = 20;

void Add(PrepTrustStats::Counter& counter, u64 value = 1) {
    counter.Bump(value);
}

// printf's %llu wants unsigned long long, while a 64-bit type may be unsigned long on the
// platform.
unsigned long long Ull(u64 value) {
    return static_cast<unsigned long long>(value);
}

u32 ReadGuest(u64 address) {
    // Starts at 0, so a read that stores nothing yields 0.
    u32 value = 0;
    Shader::SrtReadDword(address, &value);
    return value;
}

bool PageOrRegionWritten(const AmdGpu::SrtBook& book, u64 page, u64 stamp) {
    // Strictly newer counts as written: with stamp 100, a sequence of 100 is already covered by
    // the slot's reads and 101 is not. The page's own entry and the wider region's are both asked,
    // since a write may be logged in either.
    return book.page_seq[SrtPageSlot(page)].load(std::memory_order_acquire) > stamp ||
           book.region_seq[SrtRegionSlot(page)].load(std::memory_order_acquire) > stamp;
}

// The bytes the checks were saved into end at the furthest check.
std::span<const u8> CheckBytes(const PreparedDraw& draw) {
    if (draw.check_bytes == nullptr || draw.checks == nullptr) return {};
    u64 end = 0;
    for (u32 i = 0; i < draw.num_checks; ++i) {
        const Shader::SrtCheck& check = draw.checks[i];
        // The top-level flag shares the field with the length, so it is masked off first; left in,
        // it would push the end far past the saved bytes. Checks at offset 0 length 16 and offset
        // 16 length 8 give an end of 24.
        end = std::max(end, u64{check.offset} + (check.length & ~PreparedDraw::CheckDedupBit));
    }
    return {draw.check_bytes, static_cast<std::size_t>(end)};
}

// A whole base-10 switch; unset, empty or malformed (named on one line),
// the fallback.
s64 DecimalOr(const char* name, s64 fallback) {
    return Common::EnvNumber(name, fallback);
}

} // namespace

// The comparison is unsigned: 0xFFFFFFFF counts as greater than 0, not as -1.
bool WaitHolds(u32 function, u32 value, u32 reference) {
    switch (function) {
    case 0:
        return true;
    case 1:
        return value < reference;
    case 2:
        return value <= reference;
    case 3:
        return value == reference;
    case 4:
        return value != reference;
    case 5:
        return value >= reference;
    case 6:
        return value > reference;
    default:
        return false;
    }
}

void FormatLocalTime(char (&out)[16]) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The text takes 12 characters and its terminator, which fits the 16 bytes.
    std::snprintf(out, sizeof(out), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms.count()));
}

PrepTrustOptions ReadPrepTrustOptions(bool a1) {
    PrepTrustOptions options;
    options.a1 = a1;
    const s64 mode = DecimalOr("ZARN_PREP_TRUST", a1 ? 1 : 0);
    // A negative mode becomes 2, trust but verify. Large values are clamped before the cast:
    // 4294967296 would otherwise wrap to 0 and turn trust off instead of acting as 2.
    options.mode = mode < 0 ? 2 : static_cast<u32>(std::min<s64>(mode, 0xFFFFFFFF));
    options.strict_value = DecimalOr("ZARN_A1_STRICT_VALUE", a1 ? 1 : 0) != 0;
    options.pending_check = Common::EnvBeginsWith("ZARN_A1_PENDING_CHECK", '1');
    options.divergence_log = Common::EnvBeginsWith("ZARN_A1_DIVERGENCE_LOG", '1');
    options.step_profile = ZarnStats::stageb_profile.set;
    // Presence matters apart from the value: unset gives -1, while a variable that is set but
    // empty or malformed falls back to 0 and so switches the stamps off instead of following a1.
    options.readback_stamp = std::getenv("ZARN_A1_READBACK_STAMP") != nullptr
                                 ? (DecimalOr("ZARN_A1_READBACK_STAMP", 0) != 0 ? 1 : 0)
                                 : -1;
    return options;
}

bool SrtMetWaitsHold(std::span<const SrtMetWait> waits, u64 page) {
    for (const SrtMetWait& wait : waits) {
        // Waits on other pages are passed over, because DecideWritten asks again for each written
        // wait page. Address 0x12345 lies on page 0x12. With no wait on the page the answer is
        // true.
        if (wait.address / 4096 != page) continue;
        if (wait.semaphore != 0) {
            // A semaphore's label is two dwords, and it still holds while either of them is
            // nonzero.
            if ((ReadGuest(wait.address) | ReadGuest(wait.address + 4)) == 0) return false;
            continue;
        }
        // The mask is applied to the live value alone; the reference is compared as stored.
        if (!WaitHolds(wait.function, ReadGuest(wait.address) & wait.mask, wait.reference)) {
            return false;
        }
    }
    return true;
}

bool PreparedProgramsLive(const PreparedDraw& draw, u32 stages, const AmdGpu::Regs& regs) {
    stages = std::min(stages, PreparedDraw::MaxStages);
    std::array<u64, PreparedDraw::MaxStages> live{};
    u64 lowest = ~u64{0};
    for (u32 j = 0; j < stages; ++j) {
        const u32 hw_stage = draw.stages[j].hw_stage;
        if (hw_stage >= std::size(KeyRegs::StagePgmLo)) return false;
        const u32 pgm = KeyRegs::StagePgmLo[hw_stage];
        // Keeps bits 8 to 47, a 256-byte aligned address. Zero means that no program is bound,
        // which fails the whole slot.
        live[j] = KeyRegs::ProgramAddress(regs[pgm], regs[pgm + 1]) & 0xFFFFFFFFFF00ull;
        if (live[j] == 0) return false;
        lowest = std::min(lowest, live[j]);
    }
    // Without stages, lowest is still all ones and must not reach the query below.
    if (stages == 0) return true;
    // A mapping's backing view is contiguous: the one query at the lowest
    // address answers for every stage whose code lies in the same mapping.
    const std::span<const u8> view = Shader::GuestMemoryView(lowest, ~u64{0} >> 1);
    for (u32 j = 0; j < stages; ++j) {
        // Example: with lowest at 0x10000 and a view of 0x8000 bytes, code at 0x14000 has offset
        // 0x4000 and is answered by pointer arithmetic, while code at 0x20000 lies beyond the view
        // and needs a query of its own.
        const u64 offset = live[j] - lowest;
        const u64 base = offset < view.size()
                             ? reinterpret_cast<u64>(view.data()) + offset
                             : reinterpret_cast<u64>(Shader::GuestMemoryView(live[j], 4).data());
        if (base != draw.stages[j].code_address) return false;
    }
    return true;
}

PrepTrust::Decision PrepTrust::Decide(const PreparedDraw& draw, u64 packet_hash,
                                      const GpuWrittenQuery* query) {
    // Taken and cleared before anything can return, so the pointer stands for the draw decided
    // directly before this one. DecideWritten sets it again when this draw is held by value.
    const PreparedDraw* previous_by_value = last_by_value;
    last_by_value = nullptr;
    if (!DrawPreparation::SlotMatches(draw, packet_hash)) return {};
    // The common draw: nothing it read, nor a page of its waits, written
    // since its stamp, and no value to compare. Anything else, or an option
    // that scans, times or notes, takes the whole decision below.
    if (plain && draw.clean == 1 && draw.after_wait == 0 &&
        draw.num_read_pages <= PreparedDraw::MaxReadPages) {
        // The global sequence is a single load that can rule out the fast path before the pages
        // are looked at.
        bool written = book->global_seq.load(std::memory_order_acquire) > draw.stamp;
        for (u32 i = 0; i < draw.num_read_pages && !written; ++i) {
            written = PageOrRegionWritten(*book, draw.read_pages[i], draw.stamp);
        }
        for (u32 i = 0; draw.wait_pages != nullptr && i < draw.num_wait_pages && !written; ++i) {
            written = PageOrRegionWritten(*book, draw.wait_pages[i], draw.stamp);
        }
        if (!written) {
            Add(stats.trusted);
            // Mode 0 never gets here, as it is not plain. Modes 1 and 3 use the slot as it is; the
            // others count it as trusted but have it verified with notes.
            return {options.mode == 1 || options.mode == 3 ? Use::Trusted : Use::VerifyNoted};
        }
    }
    return DecideWritten(draw, query, previous_by_value);
}

PrepTrust::Decision PrepTrust::DecideWritten(const PreparedDraw& draw, const GpuWrittenQuery* query,
                                             const PreparedDraw* previous_by_value) {
    // Returns before any counter is bumped, so with trust off Report finds no decisions and prints
    // nothing.
    if (options.mode == 0) return {Use::Verify};

    // The reason indexes the counters Report prints: 0 GPU leaves, 1 values changed, 2 big write,
    // 3 page write, 4 too many pages, 5 after a wait.
    const auto reject = [&](u32 reason, int origin) {
        Add(stats.not_trusted);
        Add(stats.reasons[reason]);
        return Decision{Use::Verify, origin};
    };
    if (draw.clean != 1) return reject(0, -1);
    if (draw.after_wait != 0 && draw.wait_state != 1) return reject(5, -1);
    // Has to come before the page span is built, which takes num_read_pages as its length.
    if (draw.num_read_pages > PreparedDraw::MaxReadPages) return reject(4, -1);

    const std::span<const Shader::SrtGuestRun> runs{draw.guest_runs,
                                                    draw.guest_runs ? draw.num_guest_runs : 0u};
    u32 pending_hits = 0;
    if (options.divergence_log) context = Context{};
    // The divergence log runs this scan for its detail line even when pending writes do not affect
    // the decision; that is why the refusal further down tests pending_check again.
    if ((options.pending_check || options.divergence_log) && !runs.empty() && query != nullptr) {
        const u64 start = __rdtsc();
        u64 tested = 0;
        for (const Shader::SrtGuestRun& run : runs) {
            ++tested;
            if (!query->IsGpuWritten(run.address, run.length)) continue;
            if (pending_hits++ == 0 && options.divergence_log) {
                context.pending_address = run.address;
                context.pending_length = run.length;
                std::snprintf(context.pending_text, sizeof(context.pending_text), "%s",
                              query->DescribeGpuWritten(run.address, run.length));
            }
            // One hit is enough to refuse the draw; the log goes on to count them all but
            // describes the first.
            if (!options.divergence_log) break;
        }
        Add(stats.runs_tested, tested);
        Add(stats.pending_cycles, __rdtsc() - start);
    }

    const std::span<const u64> pages{draw.read_pages, draw.num_read_pages};
    // Zero also means that the phase is not timed, which the test after the scan relies on.
    const u64 changed_since = options.step_profile ? __rdtsc() : 0;
    // Holds the kind of write found: 0 none, 1 global, 2 region, 3 page. It later becomes the
    // reason for a refusal. The scan stops at the first stamped page, and the global sequence is
    // asked only when no page or region was newer.
    u32 k = 0;
    for (const u64 page : pages) {
        if (book->page_seq[SrtPageSlot(page)].load(std::memory_order_acquire) > draw.stamp) {
            k = 3;
            break;
        }
        if (book->region_seq[SrtRegionSlot(page)].load(std::memory_order_acquire) > draw.stamp) {
            k = 2;
            break;
        }
    }
    if (k == 0 && book->global_seq.load(std::memory_order_acquire) > draw.stamp) k = 1;

    int origin = -1;
    bool strict_candidate = false;
    if (k == 3) {
        u32 o = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const u32 slot = SrtPageSlot(pages[i]);
            if (book->page_seq[slot].load(std::memory_order_acquire) <= draw.stamp) continue;
            o = book->page_origin[slot].load(std::memory_order_relaxed);
            // Keeps the origin within the per-origin counter arrays.
            if (o >= SrtOrigins) o = 0;
            // Bit i of the mask belongs to read page i: with mask 0b101, a stamp on page 2 counts
            // as a table pointer page and one on page 1 as leaves.
            Add((draw.ptr_page_mask >> i) & 1 ? stats.ptr_page_hits : stats.leaf_page_hits);
            break;
        }
        if (options.a1) {
            u32 hit = 2;
            // A stamped page does not mean that the bytes read were written. The byte ranges may
            // lower 3 to a milder answer, which replaces k; if 3 stands, the origin is kept for
            // CountVerified. hit starts as 2, unknown, and is 0 when the writes missed the ranges.
            const u32 answer = book->ChangedSinceRanges(draw.stamp, pages, runs, hit);
            Add(hit == 0   ? stats.ranges_missed[o]
                : hit == 1 ? stats.ranges_hit[o]
                           : stats.ranges_unknown[o]);
            if (answer == 3) {
                Add(stats.page_write_misses[o]);
                origin = static_cast<int>(o);
            } else {
                k = answer;
                strict_candidate = hit == 0;
            }
        } else {
            Add(stats.page_write_misses[o]);
            origin = static_cast<int>(o);
        }
    }
    if (changed_since != 0) AddGfxSplit(SplitChangedSince, changed_since);

    bool wait_unmet = false;
    // Raising k to 3 shuts out the value comparison below. The origin stays -1 here, so
    // CountVerified passes over such a draw.
    if (strict_candidate && options.strict_value && (k == 1 || draw.after_wait != 0)) {
        Add(stats.strict_misses);
        k = 3;
    }
    if (k <= 1 && pending_hits != 0 && options.pending_check) {
        Add(stats.pending_misses);
        k = 3;
    }
    // A written wait page does not refuse the draw by itself: the waits on it are read again, and
    // the decision goes on if they still hold. Kinds 2 and 3 are refused anyway, so they skip the
    // reads.
    if (k <= 1 && draw.wait_pages != nullptr) {
        const std::span<const SrtMetWait> waits{draw.met_waits,
                                                draw.met_waits ? draw.num_met_waits : 0u};
        for (u32 i = 0; i < draw.num_wait_pages; ++i) {
            if (!PageOrRegionWritten(*book, draw.wait_pages[i], draw.stamp)) continue;
            Add(stats.wait_page_written);
            if (!SrtMetWaitsHold(waits, draw.wait_pages[i])) {
                Add(stats.wait_not_met);
                k = 3;
                wait_unmet = true;
                break;
            }
        }
    }

    const bool compare = !wait_unmet && ((k == 0 && draw.after_wait != 0) || k == 1);
    bool held = false;
    if (compare) {
        const GfxSplitTimer timer{options.step_profile, SplitValueCompare};
        // The previous draw's pointer is compared as an address and never read. When it is the
        // draw this slot shares checks with, and nothing was stamped since, the comparison may
        // skip the checks marked as shared.
        const bool dedup =
            k == 0 && draw.dedup_from != nullptr && draw.dedup_from == previous_by_value;
        u32 bytes = 0;
        if (options.mode == 3) {
            held = true;
        } else {
            const std::span<const Shader::SrtCheck> checks{draw.checks,
                                                           draw.checks ? draw.num_checks : 0u};
            held = Shader::SrtChecksHold(checks, CheckBytes(draw), dedup, &bytes);
        }
        Add(stats.value_compares);
        Add(stats.checks_compared, draw.num_checks);
        Add(stats.bytes_compared, bytes);
        Add(stats.deduped, dedup ? 1 : 0);
        // Mode 3 compared nothing, so its draws may not vouch for the next one's shared checks.
        if (held && options.mode != 3) last_by_value = &draw;
    }
    if (options.divergence_log) {
        context.kind = k;
        context.compared = compare;
        context.held = held;
        context.after_wait = draw.after_wait != 0;
        context.wait_unmet = wait_unmet;
        context.checks = draw.num_checks;
        context.pending_hits = pending_hits;
    }
    if (compare) {
        if (held) {
            Add(stats.by_value);
            // Counted before k is cleared, so the counter shows which kind of write was overcome.
            Add(stats.by_value_after[k]);
            k = 0;
            if (draw.after_wait != 0) Add(stats.cpu_wait_by_value);
        } else {
            Add(stats.changed_after[k]);
            // A draw after a wait can fail with k still 0; it becomes 1, "values changed", since 0
            // would be taken as trusted below.
            k = std::max(k, 1u);
            if (draw.after_wait != 0) Add(stats.cpu_wait_changed);
        }
    }

    if (k != 0) return reject(k, origin);
    Add(stats.trusted);
    const bool use = options.mode == 1 || options.mode == 3;
    return {use ? Use::Trusted : Use::VerifyNoted, origin};
}

void PrepTrust::CountVerified(const Decision& decision, bool same) {
    // An origin is kept only when a page write stood as the reason, so these counts show how often
    // such a refusal turned out needless (same) or justified (different).
    if (decision.origin < 0) return;
    Add((same ? stats.flat_same : stats.flat_different)[static_cast<u32>(decision.origin)]);
}

GraphicsPipeline* PrepTrust::Reuse(const PreparedDraw& draw) {
    // The hash rejects most other keys cheaply; the byte comparison then keeps two keys with equal
    // hashes from sharing a pipeline.
    if (last_pipeline == nullptr || draw.key_hash != last_key_hash ||
        std::memcmp(&draw.key, &last_key, sizeof(last_key)) != 0) {
        return nullptr;
    }
    Add(stats.reused);
    return last_pipeline;
}

void PrepTrust::Remember(const PreparedDraw& draw, GraphicsPipeline* pipeline) {
    last_pipeline = pipeline;
    last_key_hash = draw.key_hash;
    std::memcpy(&last_key, &draw.key, sizeof(last_key));
}

void PrepTrust::Forget() {
    // Clearing the pointer is enough, because Reuse tests it before the stale hash and key.
    last_pipeline = nullptr;
}

void PrepTrust::NoteDivergence(const char* text, u64 shader_hash, u64 code_address) {
    stats.divergences.Bump();
    // Read after the bump, so the 20th divergence is printed and the 21st is only counted.
    const u64 count = stats.divergences.load();
    if (count > MaxPrintedDivergences) return;
    char time[16];
    FormatLocalTime(time);
    std::printf("fh3 R.22 prep trust divergence: %s, shader %#llx at %#llx (%s)\n", text,
                Ull(shader_hash), Ull(code_address), time);
    std::fflush(stdout);
}

} // namespace Vulkan
