/*
 * Prints diagnostic lines about guest buffers as they are bound, chosen by address or by shader.
 * The three traces are independent: each has its own switch, where 0 means off, and its own line
 * counter that is never reset here. Written buffers are checked against the watched range, and
 * bound ones against the chosen shader and the traced page.
 */
#include "video_core/draw/binding/buffer_traces.h"

#include "video_core/page_manager.h"

namespace Vulkan {

void BufferTraces::OnWrittenBuffer(u64 shader_hash, u64 base, u64 size) {
    const u64 watch = options.watch_address;
    if (watch == 0 || !RangesMeet(base, size, watch, WatchBytes)) return;
    // Counted before the line limit is tested, so the statistic goes on rising after the printing
    // has stopped.
    ZarnStats::watch_store_count.fetch_add(1, std::memory_order_relaxed);
    if (watch_lines >= WatchLines) return;
    ++watch_lines;
    std::fprintf(out, "fhmox: watch buffer store shader %#x base %#llx size %#x\n",
                 static_cast<u32>(shader_hash), static_cast<unsigned long long>(base),
                 static_cast<u32>(size));
    std::fflush(out);
}

// The barrier trace comes first because the write trace below leaves the function early.
void BufferTraces::OnBound(const TracedBinding& binding, u64 tick) {
    if (options.barrier_shader != 0 && binding.shader_hash == options.barrier_shader &&
        barrier_lines < BarrierTraceLines) {
        ++barrier_lines;
        std::fprintf(out,
                     "barrier trace %016llx: binding %u addr=0x%llx size=%llu written=%d "
                     "formatted=%d accessed=%d\n",
                     static_cast<unsigned long long>(binding.shader_hash), binding.index,
                     static_cast<unsigned long long>(binding.base),
                     static_cast<unsigned long long>(binding.size), binding.written ? 1 : 0,
                     binding.formatted ? 1 : 0, binding.accessed ? 1 : 0);
    }
    if (options.write_address == 0 || !binding.written || write_lines >= WriteTraceLines) return;
    u64 page = options.write_address;
    if (page == BufferTraceOptions::WriteTraceFaultPage) {
        // Followed as it moves; before any fault there is nothing to watch.
        page = ZarnStats::fh3_last_gpu_fault.load(std::memory_order_relaxed) & ~u64{0xFFF};
        if (page == 0) return;
    }
    // The ranges are half-open: with the page at 0x5000, a buffer ending exactly there does not
    // match, and one starting at 0x5FFF does.
    if (!RangesMeet(binding.base, binding.size, page, WriteTraceBytes)) return;
    ++write_lines;
    std::fprintf(
        out, "write trace: shader %016llx binding %u addr=0x%llx size=%llu stride=%u tick=%llu\n",
        static_cast<unsigned long long>(binding.shader_hash), binding.index,
        static_cast<unsigned long long>(binding.base),
        static_cast<unsigned long long>(binding.size), binding.stride,
        static_cast<unsigned long long>(tick));
}

} // namespace Vulkan
