/*
 * Turns ZARN_* environment variables into option structs for the Vulkan instance, scheduler and
 * presenter. ReadPresenterOptions is the outermost call: it fills its own fields and nests the
 * results of the other two. Nothing is cached here, and how a value is parsed differs from one
 * variable to the next, so a change of helper changes which settings count as on.
 */
#include "video_core/renderer_vulkan/vk_options.h"

#include <cstdlib>

#include "common/env.h"
#include "common/stats.h"
#include "video_core/renderer_vulkan/vk_device_rules.h"

namespace Vulkan {

using Common::EnvBeginsWith;
using Common::EnvFlag;

InstanceOptions ReadInstanceOptions() {
    InstanceOptions options;
    options.validation_sync = EnvFlag("ZARN_VK_VALIDATION_SYNC", false);
    options.hdr_allowed = EnvFlag("ZARN_HDR", false);
    options.pipeline_binaries = !EnvBeginsWith("ZARN_PIPELINE_BINARIES", '0');
    // An unset variable keeps the struct's own default. Once set, only the first character counts:
    // "1" and "10" turn it on, while "0", "true" and an empty value turn it off.
    if (const char* value = std::getenv("ZARN_VERTEX_INPUT_DYNAMIC")) {
        options.vertex_input_dynamic = value[0] == '1';
    }
    options.readback_side_queue = EnvBeginsWith("ZARN_READBACK_SIDEQ", '1');
    options.side_queue_prefers_compute = EnvBeginsWith("ZARN_SIDEQ_COMPUTE", '1');
    return options;
}

SchedulerOptions ReadSchedulerOptions() {
    SchedulerOptions options;
    options.record_thread = !EnvBeginsWith("ZARN_VK_RECORD_THREAD", '0');
    options.async_submit = EnvBeginsWith("ZARN_ASYNC_SUBMIT", '1');
    options.deferred_submit = EnvBeginsWith("ZARN_DEFERRED_SUBMIT", '1');
    // Presence alone switches this on, so even "0" or an empty value enables it.
    options.step_profile = std::getenv("ZARN_STAGEB_PROFILE") != nullptr;
    options.recorder_trace = EnvBeginsWith("ZARN_RECORDER_TRACE", '1');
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
    options.pipeline_cache =
        EnvFlag("ZARN_PIPELINE_BINARIES", true) && EnvFlag("ZARN_PIPELINE_CACHE", true);
    // Needs both variables; either one alone leaves it off.
    options.isolated_capture = EnvFlag("ZARN_PIPELINE_BINARY_ISOLATED", false) &&
                               EnvFlag("ZARN_PIPELINE_CAPTURE_ONLY", false);
    options.background_warmup = !EnvBeginsWith("ZARN_BACKGROUND_WARMUP", '0');
    // The test matters because getenv returns null for an unset variable; the field then keeps its
    // default.
    if (const char* path = std::getenv("ZARN_FRAME_DUMP_TRIGGER")) {
        options.frame_dump_trigger = path;
    }
    options.present_gamma_fix = EnvBeginsWith("ZARN_PRESENT_GAMMA_FIX", '1');
    return options;
}

} // namespace Vulkan
