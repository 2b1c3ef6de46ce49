// The device layer's switches as records its objects receive at
// construction. The Read functions are the one place each variable is read;
// whoever builds the objects reads once and hands the records down, and tests
// fill the records themselves.
#pragma once

#include <optional>
#include <string>

#include "common/types.h"

namespace Vulkan {

// Where stream buffers' memory lives (ZARN_STREAM_MEMORY).
enum class StreamMemory : u8 {
    DeviceLocal,  // "device": host-visible, device-local preferred
    HostUncached, // "host"
    HostCached,   // anything else, or unset
};

struct InstanceOptions {
    // ZARN_VK_VALIDATION_SYNC: synchronisation validation, when the layers
    // are on.
    bool validation_sync = false;
    // ZARN_HDR: the HDR10 colour space may be asked for.
    bool hdr_allowed = false;
    // ZARN_PIPELINE_BINARIES not beginning with '0'.
    bool pipeline_binaries = true;
    // ZARN_VERTEX_INPUT_DYNAMIC: unset leaves the choice to the vendor rule;
    // set, only a value beginning with '1' asks for the extension.
    std::optional<bool> vertex_input_dynamic;
    // ZARN_READBACK_SIDEQ and ZARN_SIDEQ_COMPUTE.
    bool readback_side_queue = false;
    bool side_queue_prefers_compute = false;
    // ZARN_SIDEQ_CONCURRENT beginning with '1': buffers are shared by the
    // graphics and the side queue's families, not owned by one.
    bool side_queue_concurrent = false;
    // ZARN_STREAM_MEMORY: the memory of every stream buffer.
    StreamMemory stream_memory = StreamMemory::HostCached;
    // ZARN_DLSS not beginning with '0': the DLSS front end is asked for.
    bool dlss = true;

    bool operator==(const InstanceOptions&) const = default;
};

struct SchedulerOptions {
    // ZARN_VK_RECORD_THREAD not beginning with '0': a scheduler asked for a
    // recorder gets one.
    bool record_thread = true;
    // ZARN_ASYNC_SUBMIT: submissions go through "zarn:VkSubmit".
    bool async_submit = false;
    // ZARN_DEFERRED_SUBMIT: with async_submit and a recorder, FlushAsync
    // records the submission itself.
    bool deferred_submit = false;
    // ZARN_STAGEB_PROFILE set, whatever its value: the submission steps are
    // timed.
    bool step_profile = false;
    // ZARN_RECORDER_TRACE: switches to direct recording report their callers.
    bool recorder_trace = false;
    // ZARN_PERF_DIAG beginning with '1' (ZarnStats::perf_diag): every wait
    // is charged to its caller's source location in WaitDiagnostics.
    bool wait_profile = false;
    // ZarnStats::lazy_fence_kick and ZarnStats::fence_batch: a fence function
    // forces no kick, and with batching waits in one list for the next kick.
    bool lazy_fence_kick = false;
    bool fence_batch = false;

    bool operator==(const SchedulerOptions&) const = default;
};

struct PresenterOptions {
    // ZARN_GPU_ID (negative: automatic choice) and ZARN_VK_VALIDATION.
    s32 gpu_id = -1;
    bool validation = false;
    InstanceOptions instance;
    SchedulerOptions scheduler;
    // Off when ZARN_PIPELINE_BINARIES is set to anything but a value
    // beginning with '1', 't' or 'y'; the pipeline cache's own switch
    // (ZARN_PIPELINE_CACHE) is asked of the cache itself.
    bool pipeline_cache = true;
    // ZARN_PIPELINE_BINARY_ISOLATED and ZARN_PIPELINE_CAPTURE_ONLY both on:
    // no on-demand mode.
    bool isolated_capture = false;
    // ZARN_BACKGROUND_WARMUP not beginning with '0'.
    bool background_warmup = true;
    // ZARN_FRAME_DUMP_TRIGGER: the file whose presence dumps the next frame.
    std::optional<std::string> frame_dump_trigger;
    // ZARN_PRESENT_GAMMA_FIX: 10-bit display buffers without the sRGB flag are
    // decoded as sRGB too.
    bool present_gamma_fix = false;
    // ZARN_VK_MARKERS (EnvFlag): the presenter's passes wrap their commands
    // in debug labels. The command processor's options hold the reading;
    // whoever builds the presenter hands it over.
    bool host_markers = false;
    // ZARN_FH3_RES as the runtime reads it ("<w>x<h>"; empty: none): the
    // title resolution the draw path's recompiler sizes its title fixes by.
    // Whoever builds the presenter hands it over.
    std::string title_resolution;

    bool operator==(const PresenterOptions&) const = default;
};

// The buffer-binding and DMA traces. Each switch is a hexadecimal number
// with or without "0x"; unset, empty, junk or more than 64 bits is off (0).
struct BufferTraceOptions {
    // ZARN_WATCH_ADDR: written buffers and DMA copies over the 128 KiB from
    // this address are reported.
    u64 watch_address = 0;
    // ZARN_BARRIER_TRACE: the buffer bindings of the shader of this hash.
    u64 barrier_shader = 0;
    // ZARN_WRITE_TRACE: written buffers over the 4 KiB from this address;
    // WriteTraceFaultPage follows the page of the last GPU-side fault.
    u64 write_address = 0;

    static constexpr u64 WriteTraceFaultPage = 1;

    bool Any() const { return watch_address != 0 || barrier_shader != 0 || write_address != 0; }
    bool operator==(const BufferTraceOptions&) const = default;
};

// ZARN_STREAM_MEMORY's value: "device" and "host" exactly, anything else
// (null too) cached host memory.
StreamMemory StreamMemoryFor(const char* value);

// A trace switch's value: 0 for null and for anything but 1 to 16 hex
// digits after an optional "0x".
u64 ParseTraceSwitch(const char* value);

InstanceOptions ReadInstanceOptions();
SchedulerOptions ReadSchedulerOptions();
PresenterOptions ReadPresenterOptions();
BufferTraceOptions ReadBufferTraceOptions();
// ZARN_WATCH_ADDR by ParseTraceSwitch: the buffer traces and the texture
// cache watch the same address.
u64 ReadWatchAddress();

} // namespace Vulkan
