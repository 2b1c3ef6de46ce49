// The traces of buffer binding: the watch address, one shader's bindings and
// writes over an address. Each prints a bounded number of lines, so a long
// run cannot flood the console. The recording thread only.
#pragma once

#include <atomic>
#include <cstdio>

#include "common/types.h"
#include "video_core/buffer_cache/readback_diag.h"
#include "video_core/vulkan/options.h"

namespace Vulkan {

// Whether [base, base + size) meets [start, start + length), without
// wrapping at the top of the address space.
constexpr bool RangesMeet(u64 base, u64 size, u64 start, u64 length) {
    if (size == 0 || length == 0) return false;
    const u64 end = base + size < base ? ~u64{0} : base + size;
    const u64 limit = start + length < start ? ~u64{0} : start + length;
    return base < limit && start < end;
}

inline constexpr u64 WatchBytes = 128 * 1024;
inline constexpr u64 WriteTraceBytes = 4096;
inline constexpr u32 WatchLines = 200;
inline constexpr u32 BarrierTraceLines = 300;
inline constexpr u32 WriteTraceLines = 40;

// One guest buffer as bound.
struct TracedBinding {
    u64 shader_hash = 0;
    u32 index = 0;
    u64 base = 0;
    u64 size = 0;
    u32 stride = 0;
    bool written = false;
    bool formatted = false;
    // The runtime's answer whether the range needs a barrier.
    bool accessed = false;
};

class BufferTraces {
  public:
    explicit BufferTraces(const BufferTraceOptions& options_ = {}, std::FILE* out_ = stdout)
        : options{options_}, out{out_} {}

    bool Any() const { return options.Any(); }
    // A written guest buffer, before the texture cache hears of the write.
    void OnWrittenBuffer(u64 shader_hash, u64 base, u64 size);
    // Every guest buffer after its binding; tick is the render scheduler's.
    void OnBound(const TracedBinding& binding, u64 tick);

  private:
    BufferTraceOptions options;
    std::FILE* out;
    u32 watch_lines = 0;
    u32 barrier_lines = 0;
    u32 write_lines = 0;
};

} // namespace Vulkan
