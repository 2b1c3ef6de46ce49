#include "video_core/vulkan/options.h"

#include <cstdlib>
#include <string_view>

#include "common/env.h"
#include "common/stats.h"
#include "video_core/vulkan/device_rules.h"
#include "video_core/vulkan/gpu_profiler.h"
#include "video_core/vulkan/staging_buffer_pool.h"

namespace Vulkan {

using Common::EnvBeginsWith;
using Common::EnvFlag;

InstanceOptions ReadInstanceOptions() {
    InstanceOptions options;
    options.validation_sync = EnvFlag("ZARN_VK_VALIDATION_SYNC", false);
    options.hdr_allowed = EnvFlag("ZARN_HDR", false);
    options.pipeline_binaries = !EnvBeginsWith("ZARN_PIPELINE_BINARIES", '0');
    if (const char* value = std::getenv("ZARN_VERTEX_INPUT_DYNAMIC")) {
        options.vertex_input_dynamic = value[0] == '1';
    }
    options.readback_side_queue = EnvBeginsWith("ZARN_READBACK_SIDEQ", '1');
    options.side_queue_prefers_compute = EnvBeginsWith("ZARN_SIDEQ_COMPUTE", '1');
    options.side_queue_concurrent = EnvBeginsWith("ZARN_SIDEQ_CONCURRENT", '1');
    options.stream_memory = StreamMemoryFor(std::getenv("ZARN_STREAM_MEMORY"));
    options.dlss = !EnvBeginsWith("ZARN_DLSS", '0');
    return options;
}

SchedulerOptions ReadSchedulerOptions() {
    SchedulerOptions options;
    options.record_thread = !EnvBeginsWith("ZARN_VK_RECORD_THREAD", '0');
    options.async_submit = EnvBeginsWith("ZARN_ASYNC_SUBMIT", '1');
    options.deferred_submit = EnvBeginsWith("ZARN_DEFERRED_SUBMIT", '1');
    options.step_profile = ZarnStats::stageb_profile.set;
    options.recorder_trace = EnvBeginsWith("ZARN_RECORDER_TRACE", '1');
    // The texture cache reads this switch its own way: both come from the
    // one process-wide reading.
    options.wait_profile = ZarnStats::perf_diag.begins_with_one;
    // The command processor reads these two as well; both sides must agree,
    // so they come from the one process-wide reading.
    options.lazy_fence_kick = ZarnStats::lazy_fence_kick;
    options.fence_batch = ZarnStats::fence_batch;
    return options;
}

PresenterOptions ReadPresenterOptions() {
    PresenterOptions options;
    options.gpu_id = GpuIndexFromSetting(Common::EnvNumber("ZARN_GPU_ID", -1));
    options.validation = EnvFlag("ZARN_VK_VALIDATION", false);
    options.instance = ReadInstanceOptions();
    options.scheduler = ReadSchedulerOptions();
    // A stricter reading of ZARN_PIPELINE_BINARIES than the device's: a value
    // the device still takes as "on" (say "x") turns the cache off here.
    // ZARN_PIPELINE_CACHE is the pipeline cache's, asked of it at start-up.
    options.pipeline_cache = EnvFlag("ZARN_PIPELINE_BINARIES", true);
    options.isolated_capture = EnvFlag("ZARN_PIPELINE_BINARY_ISOLATED", false) &&
                               EnvFlag("ZARN_PIPELINE_CAPTURE_ONLY", false);
    options.background_warmup = !EnvBeginsWith("ZARN_BACKGROUND_WARMUP", '0');
    if (const char* path = std::getenv("ZARN_FRAME_DUMP_TRIGGER")) {
        options.frame_dump_trigger = path;
    }
    options.present_gamma_fix = EnvBeginsWith("ZARN_PRESENT_GAMMA_FIX", '1');
    return options;
}

StreamMemory StreamMemoryFor(const char* value) {
    if (value == nullptr) return StreamMemory::HostCached;
    const std::string_view text{value};
    if (text == "device") return StreamMemory::DeviceLocal;
    if (text == "host") return StreamMemory::HostUncached;
    return StreamMemory::HostCached;
}

u64 ParseTraceSwitch(const char* value) {
    if (value == nullptr) return 0;
    std::string_view text{value};
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // A lenient parse would turn "12zz" into 0x12 and a too long number into
    // the all-ones address: both would trace something nobody asked for.
    if (text.empty() || text.size() > 16) return 0;
    u64 number = 0;
    for (const char c : text) {
        u32 digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<u32>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<u32>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<u32>(c - 'A' + 10);
        } else {
            return 0;
        }
        number = number << 4 | digit;
    }
    return number;
}

bool ReadGpuProfileSwitch() {
    return EnvBeginsWith("ZARN_GPU_PROFILE", '1');
}

u64 ReadStagingKeepBlocks() {
    return StagingBufferPool::KeepBlocksFor(std::getenv("ZARN_STAGING_KEEP_MB"));
}

u64 ReadWatchAddress() {
    return ParseTraceSwitch(std::getenv("ZARN_WATCH_ADDR"));
}

BufferTraceOptions ReadBufferTraceOptions() {
    BufferTraceOptions options;
    options.watch_address = ReadWatchAddress();
    options.barrier_shader = ParseTraceSwitch(std::getenv("ZARN_BARRIER_TRACE"));
    options.write_address = ParseTraceSwitch(std::getenv("ZARN_WRITE_TRACE"));
    return options;
}

} // namespace Vulkan
