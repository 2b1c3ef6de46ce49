// Whether a prepared draw may stand in for the draw's own pipeline lookup.
// A worker read guest memory for the slot some time before the command
// processor reaches the draw; the write log's stamps tell whether anything
// it read may have changed since. Without trust every matching slot is
// verified by walking its resource tables again on live memory; with trust a
// slot whose reads were not written since its stamp (or whose saved bytes
// still hold) is used as it is.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <span>

#include "common/types.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/pipelines/key.h"

namespace Shader {
struct SrtGuestRun;
}
namespace AmdGpu {
struct Regs;
}

namespace Vulkan {

class GraphicsPipeline;
struct PreparedDraw;
struct SrtMetWait;

// Whether a wait's compare function holds for the value (already masked)
// against the reference; the reserved function 7 never holds here, so a
// wait judged ahead with it is not taken as met.
[[nodiscard]] bool WaitHolds(u32 function, u32 value, u32 reference);

struct PrepTrustOptions {
    // 0 never trust; 1 trust; 2 trust but verify and report divergences; 3
    // trust and take every value comparison as passed; others act as 2.
    u32 mode = 0;
    // Byte-range history, readback stamps, waits tracked by the workers.
    bool a1 = false;
    // A draw whose page writes all missed its reads is not trusted when it
    // would need a value comparison.
    bool strict_value = false;
    // Not trusted while a range its walks read has GPU writes pending.
    bool pending_check = false;
    // A detail line for each flat divergence; also runs the pending scan.
    bool divergence_log = false;
    // -1 follows a1.
    int readback_stamp = -1;
    // ZARN_STAGEB_PROFILE present: the decision's and the lookup's phases
    // add their counter cycles to the graphics split.
    bool step_profile = false;
};
// ZARN_PREP_TRUST, ZARN_A1_STRICT_VALUE, ZARN_A1_PENDING_CHECK,
// ZARN_A1_DIVERGENCE_LOG, ZARN_A1_READBACK_STAMP and ZARN_STAGEB_PROFILE over a1 (the command
// processor's byte-range switch).
PrepTrustOptions ReadPrepTrustOptions(bool a1);

// Counters between two reports. The GPU command thread alone bumps them,
// while the report runs on the present thread: a bump is a plain add, not a
// locked one at every lookup, and the report takes what was added since it
// last took the counter instead of resetting it.
struct PrepTrustStats {
    class Counter {
      public:
        // What was added since the last Take.
        [[nodiscard]] u64 load(std::memory_order order = std::memory_order_relaxed) const {
            return added.load(order) - taken.load(std::memory_order_relaxed);
        }
        // The bumping thread only.
        void Bump(u64 value = 1) {
            added.store(added.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
        }
        // The reporting thread only: what was added since its last Take.
        u64 Take() {
            const u64 now = added.load(std::memory_order_relaxed);
            return now - taken.exchange(now, std::memory_order_relaxed);
        }

      private:
        std::atomic<u64> added{};
        std::atomic<u64> taken{};
    };
    Counter trusted{};
    Counter not_trusted{};
    Counter divergences{};
    std::array<Counter, 7> reasons{};
    Counter by_value{};
    Counter cpu_wait_by_value{};
    Counter cpu_wait_changed{};
    Counter wait_page_written{};
    Counter wait_not_met{};
    Counter value_compares{};
    Counter checks_compared{};
    Counter bytes_compared{};
    Counter deduped{};
    std::array<Counter, 4> by_value_after{};
    std::array<Counter, 4> changed_after{};
    Counter pending_misses{};
    Counter runs_tested{};
    Counter pending_cycles{};
    Counter strict_misses{};
    Counter reused{};
    std::array<Counter, 8> page_write_misses{};
    std::array<Counter, 8> flat_same{};
    std::array<Counter, 8> flat_different{};
    Counter ptr_page_hits{};
    Counter leaf_page_hits{};
    std::array<Counter, 8> ranges_missed{};
    std::array<Counter, 8> ranges_hit{};
    std::array<Counter, 8> ranges_unknown{};
};

// What the rasterizer answers about GPU writes still pending over a range.
struct GpuWrittenQuery {
    virtual ~GpuWrittenQuery() = default;
    virtual bool IsGpuWritten(u64 address, u64 size) const = 0;
    virtual const char* DescribeGpuWritten(u64 address, u64 size) const = 0;
};

// The local wall-clock time as "hh:mm:ss.mmm".
void FormatLocalTime(char (&out)[16]);

// Re-reads every met wait of the draw on the page; false as soon as one no
// longer holds. Unmapped memory reads as zero.
bool SrtMetWaitsHold(std::span<const SrtMetWait> waits, u64 page);

// Whether each of the slot's first `stages` stages still runs the code it
// was prepared with: its program registers' address, seen through guest
// memory's backing view, is the stage's code address. False for a stage
// whose registers give no address or whose hardware stage is unknown.
[[nodiscard]] bool PreparedProgramsLive(const PreparedDraw& draw, u32 stages,
                                        const AmdGpu::Regs& regs);

// The GPU command thread's; Report may run on the present thread.
class PrepTrust {
  public:
    enum class Use {
        // The slot does not belong to the draw.
        None,
        // Used as prepared, without walking again.
        Trusted,
        // Walked again on live memory first; with notes, differences are
        // reported as divergences.
        Verify,
        VerifyNoted,
    };
    struct Decision {
        Use use = Use::None;
        // The origin of the first stamped page, -1 when none.
        int origin = -1;
    };

    // book: the bookkeeping the stamps were taken from; outlives this.
    PrepTrust(const PrepTrustOptions& options_, AmdGpu::SrtBook& book_)
        : options{options_}, book{&book_}, plain{IsPlain(options_)} {}

    [[nodiscard]] const PrepTrustOptions& Options() const { return options; }
    void SetOptions(const PrepTrustOptions& value) {
        options = value;
        plain = IsPlain(value);
    }

    // The decision for a slot against the command processor's live register
    // hash; query may be null.
    Decision Decide(const PreparedDraw& draw, u64 packet_hash, const GpuWrittenQuery* query);
    // After verification: the flat data equal or not, by the decision's
    // origin.
    void CountVerified(const Decision& decision, bool same);

    // A trusted lookup of the key the previous trusted lookup found: its
    // pipeline, or null.
    GraphicsPipeline* Reuse(const PreparedDraw& draw);
    void Remember(const PreparedDraw& draw, GraphicsPipeline* pipeline);
    // Warm-up replaced pipelines: nothing remembered may be returned.
    void Forget();
    // A new submission: the draw last held by value, which may share an
    // address with one of the new slots, is no longer the one before.
    void NewSubmission() { last_by_value = nullptr; }

    // Counts a divergence; the first 20 are printed with the time.
    void NoteDivergence(const char* text, u64 shader_hash, u64 code_address);
    // Prints and resets the statistics; nothing when no draw was decided.
    void Report(std::FILE* out);

    // With the divergence log on, the detail of a flat divergence of stage
    // index `stage`: the prepared and live code addresses and flat data.
    void PrintFlatDetail(const PreparedDraw& draw, u32 stage, u64 live_address,
                         std::span<const u32> live_flat, u32 user_data_dwords,
                         const Decision& decision);

    [[nodiscard]] PrepTrustStats& Stats() { return stats; }

  private:
    // The last decision, for the detail line.
    struct Context {
        u32 kind = 0;
        bool compared = false;
        bool held = false;
        bool after_wait = false;
        bool wait_unmet = false;
        u32 checks = 0;
        u32 pending_hits = 0;
        u64 pending_address = 0;
        u32 pending_length = 0;
        char pending_text[96] = {};
    };

    // Options under which a slot nothing was written over since its stamp
    // is decided without the pending scan, the timing or the notes.
    static bool IsPlain(const PrepTrustOptions& value) {
        return value.mode != 0 && !value.pending_check && !value.divergence_log &&
               !value.step_profile;
    }
    // Out of line: its scans and counters would otherwise make every
    // decision save and restore the registers they need.
    [[gnu::noinline]] Decision DecideWritten(const PreparedDraw& draw, const GpuWrittenQuery* query,
                                             const PreparedDraw* previous_by_value);

    PrepTrustOptions options;
    AmdGpu::SrtBook* book;
    bool plain;
    PrepTrustStats stats;
    Context context;
    const PreparedDraw* last_by_value = nullptr;
    GraphicsPipeline* last_pipeline = nullptr;
    u64 last_key_hash = 0;
    GraphicsPipelineKey last_key{};
};

} // namespace Vulkan
