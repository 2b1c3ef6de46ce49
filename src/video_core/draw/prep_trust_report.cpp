// The trust statistics' lines and the divergence detail line.
#include <algorithm>
#include <mutex>

#include "shader_recompiler/srt_walker.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/prep_trust.h"

namespace Vulkan {

namespace {

u64 Take(std::atomic<u64>& counter) {
    // Reads and zeroes in one step, so a bump from another thread falls either into this report or
    // into the next.
    return counter.exchange(0, std::memory_order_relaxed);
}

u64 Take(PrepTrustStats::Counter& counter) {
    // Unlike the overload above, this leaves the bumped value alone: Counter's plain add could
    // overwrite a reset from this thread.
    return counter.Take();
}

unsigned long long Ull(u64 value) {
    return static_cast<unsigned long long>(value);
}

double Per(u64 total, u64 count) {
    // An average over nothing prints as 0 instead of a NaN.
    return count != 0 ? static_cast<double>(total) / static_cast<double>(count) : 0.0;
}

} // namespace

void PrepTrust::Report(std::FILE* out) {
    PrepTrustStats& s = stats;
    // Looks without taking, so an early return leaves the other counters to build up for the next
    // report.
    if (s.trusted.load(std::memory_order_relaxed) + s.not_trusted.load(std::memory_order_relaxed) ==
        0) {
        return;
    }
    // Indexed as the line below prints them: 0 waits, 1 page writes, 2 big writes, 3 unnoted
    // packets.
    std::array<u64, 4> bumps{};
    for (u32 i = 0; i < bumps.size(); ++i)
        bumps[i] = Take(book->bumps[i]);
    const u64 waits_unmet = Take(g_srt_waits_unmet);
    const u64 waits_gpu = Take(g_srt_waits_gpu);
    std::array<u64, 3> kinds{};
    for (u32 i = 0; i < kinds.size(); ++i)
        kinds[i] = Take(g_srt_wait_kinds[i]);

    // Values needed more than once are taken into locals first, since a second Take would return
    // just what was added in between. The page write reason, for one, is printed here and again on
    // the next line.
    const u64 trusted = Take(s.trusted);
    const u64 not_trusted = Take(s.not_trusted);
    std::array<u64, 7> reasons{};
    for (u32 i = 0; i < reasons.size(); ++i)
        reasons[i] = Take(s.reasons[i]);
    // Also the divisor of the averages: 10 compares with 35 checks print as 3.5 runs each.
    const u64 compares = Take(s.value_compares);
    const u64 checks = Take(s.checks_compared);
    const u64 bytes = Take(s.bytes_compared);
    // The order in which call arguments are evaluated is not fixed, so no counter is taken twice
    // within the call. Divergences are loaded and not taken: the figure is a running total, and
    // NoteDivergence's print limit counts on it not starting over.
    std::fprintf(
        out,
        "fh3 R.22 prep trust: %llu trusted (%llu by value), %llu not (GPU leaves %llu, values "
        "changed %llu, big write %llu, page write %llu, too many pages %llu, after a wait %llu, "
        "too many waits %llu), %llu divergences (total); stamps: waits %llu, page writes %llu, "
        "big writes %llu, unnoted packets %llu; A1 waits not met %llu (GPU-GPU %llu); after a "
        "CPU wait trusted by value %llu, values changed %llu; wait label page written %llu (wait "
        "no longer met %llu); value compares %llu (%.1f runs, %.0f bytes each, %llu deduped from "
        "the previous draw); waits before draws: CPU %llu, semaphore %llu, rewind %llu; trusted "
        "by value after global/big/page write %llu/%llu/%llu, values changed after a CPU "
        "wait/global/big/page write %llu/%llu/%llu/%llu; trusted pipeline reused from the "
        "previous draw %llu (why 2/3 never go by value)\n",
        Ull(trusted), Ull(Take(s.by_value)), Ull(not_trusted), Ull(reasons[0]), Ull(reasons[1]),
        Ull(reasons[2]), Ull(reasons[3]), Ull(reasons[4]), Ull(reasons[5]), Ull(reasons[6]),
        Ull(s.divergences.load(std::memory_order_relaxed)), Ull(bumps[0]), Ull(bumps[1]),
        Ull(bumps[2]), Ull(bumps[3]), Ull(waits_unmet), Ull(waits_gpu),
        Ull(Take(s.cpu_wait_by_value)), Ull(Take(s.cpu_wait_changed)),
        Ull(Take(s.wait_page_written)), Ull(Take(s.wait_not_met)), Ull(compares),
        Per(checks, compares), Per(bytes, compares), Ull(Take(s.deduped)), Ull(kinds[0]),
        Ull(kinds[1]), Ull(kinds[2]), Ull(s.by_value_after[1].load()),
        Ull(s.by_value_after[2].load()), Ull(s.by_value_after[3].load()),
        Ull(s.changed_after[0].load()), Ull(s.changed_after[1].load()),
        Ull(s.changed_after[2].load()), Ull(s.changed_after[3].load()), Ull(Take(s.reused)));

    std::fprintf(out,
                 "fh3 R.10 page write misses (why 3) %llu, by stamp origin (misses: flat "
                 "same/different): ",
                 Ull(reasons[3]));
    // The columns need not add up. A miss is counted at the decision and its same or different
    // result after verification, which may fall into the next report. The range counts also
    // include stamped pages whose byte ranges lowered the answer, so they can exceed the misses.
    for (u32 o = 0; o < SrtOrigins; ++o) {
        const u64 misses = Take(s.page_write_misses[o]);
        const u64 same = Take(s.flat_same[o]);
        const u64 different = Take(s.flat_different[o]);
        const u64 missed = Take(s.ranges_missed[o]);
        const u64 hit = Take(s.ranges_hit[o]);
        const u64 unknown = Take(s.ranges_unknown[o]);
        std::fprintf(out, "%s %llu: %llu/%llu (ranges missed/hit/unknown %llu/%llu/%llu); ",
                     SrtOriginName(o), Ull(misses), Ull(same), Ull(different), Ull(missed),
                     Ull(hit), Ull(unknown));
    }
    // One of the two is bumped per decision that found a page write, for the first stamped page
    // only.
    std::fprintf(out, "stamped page held a table pointer %llu, leaves only %llu\n",
                 Ull(Take(s.ptr_page_hits)), Ull(Take(s.leaf_page_hits)));
    // The line above printed these with load, which does not consume them. Slots 2 and 3 stay at
    // zero, since DecideWritten compares values only for kinds 0 and 1.
    for (u32 i = 0; i < 4; ++i) {
        Take(s.by_value_after[i]);
        Take(s.changed_after[i]);
    }

    {
        // Held through the sort, the printing and the clearing, so no site can be added between
        // being shown and being dropped.
        std::scoped_lock lock{g_srt_wait_sites_mutex};
        if (!g_srt_wait_sites.empty()) {
            // Sorted in place, busiest first; the order need not be restored because the list is
            // emptied afterwards.
            std::sort(g_srt_wait_sites.begin(), g_srt_wait_sites.end(),
                      [](const SrtWaitSite& a, const SrtWaitSite& b) { return a.count > b.count; });
            std::fprintf(out,
                         "  A1 CPU wait sites (label, function, last ref: count; %u sites, %llu "
                         "lost):",
                         static_cast<u32>(g_srt_wait_sites.size()),
                         Ull(g_srt_wait_sites_lost.load(std::memory_order_relaxed)));
            // The heading gives the full number: with 12 sites it says 12 and the 8 busiest
            // follow.
            const std::size_t shown = std::min<std::size_t>(g_srt_wait_sites.size(), 8);
            for (std::size_t i = 0; i < shown; ++i) {
                const SrtWaitSite& site = g_srt_wait_sites[i];
                std::fprintf(out, " %#llx f%u %#x: %llu;", Ull(site.address), site.function,
                             site.last_reference, Ull(site.count));
            }
            std::fprintf(out, "\n");
            g_srt_wait_sites.clear();
            g_srt_wait_sites_lost.store(0, std::memory_order_relaxed);
        }
    }

    if (options.pending_check || options.strict_value) {
        // Printed and used as the divisor as well: 12000 cycles over 40 runs print as 300 each.
        const u64 runs = Take(s.runs_tested);
        std::fprintf(out,
                     "fh3 R.10.17 A1: pending GPU write misses %llu (%llu runs tested, %.0f "
                     "cycles each), strict value misses %llu\n",
                     Ull(Take(s.pending_misses)), Ull(runs), Per(Take(s.pending_cycles), runs),
                     Ull(Take(s.strict_misses)));
    }
    for (PrepTrustStats::Counter* counter : {&s.cpu_wait_by_value, &s.cpu_wait_changed,
                                             &s.wait_page_written, &s.wait_not_met, &s.deduped}) {
        Take(*counter);
    }
    std::fflush(out);
}

void PrepTrust::PrintFlatDetail(const PreparedDraw& draw, u32 stage, u64 live_address,
                                std::span<const u32> live_flat, u32 user_data_dwords,
                                const Decision& decision) {
    // The context printed below is that of the latest decision, so this has to be called before
    // the next Decide. With the log on no decision takes the fast path, which would leave the
    // context untouched. The stage test guards the index into the slot's stages.
    if (!options.divergence_log || stage >= PreparedDraw::MaxStages) return;
    const PreparedStage& prepared = draw.stages[stage];
    // A slot without a run list counts as having none, whatever its stored count says, so the loop
    // below never follows a null pointer.
    const u32 guest_runs = draw.guest_runs != nullptr ? draw.num_guest_runs : 0;
    char time[16];
    FormatLocalTime(time);
    std::printf("fh3 A1 divergence detail (%s): shader %#llx stage %u base %#llx->%#llx flat "
                "dwords %u->%zu; stamps why %u origin %u pw_origin %d, by value %d (values held "
                "%d, %u checks), after a wait %d, label unmet %d; pending GPU write at trust: %u "
                "of %u runs (first %#llx+%u: %s); runs:",
                time, Ull(prepared.hash), stage, Ull(prepared.code_address), Ull(live_address),
                prepared.num_flat_data, live_flat.size(), context.kind, context.kind,
                decision.origin, int{context.compared}, int{context.held}, context.checks,
                int{context.after_wait}, int{context.wait_unmet}, context.pending_hits, guest_runs,
                Ull(context.pending_address), context.pending_length, context.pending_text);
    for (u32 i = 0; i < std::min(guest_runs, 8u); ++i) {
        const Shader::SrtGuestRun& run = draw.guest_runs[i];
        // Read now and not at the decision, so a later write to the page may already show. The raw
        // value is printed without the clamp DecideWritten needs, as it indexes nothing here.
        const u32 origin = book->page_origin[SrtPageSlot(run.address >> SrtPageShift)].load(
            std::memory_order_relaxed);
        std::printf(" %#llx+%u(o%u)", Ull(run.address), run.length, origin);
    }
    std::printf("; differ:");
    // Only the part both sides have is compared; a difference in length shows in the "flat dwords"
    // pair printed above.
    const std::size_t compared = std::min<std::size_t>(prepared.num_flat_data, live_flat.size());
    u32 differing = 0;
    for (std::size_t i = 0; i < compared; ++i) {
        if (prepared.flat_data[i] == live_flat[i]) continue;
        // The count goes on after the printing stops: with 30 differing dwords, 24 are listed and
        // the closing figure still says 30.
        if (differing++ < 24) {
            std::printf(" [%zu] %#x->%#x", i, prepared.flat_data[i], live_flat[i]);
        }
    }
    std::printf(" (%u of %zu dwords; user data %u dwords)\n", differing, compared,
                user_data_dwords);
    std::fflush(stdout);
}

} // namespace Vulkan
