// The command processor's switches, filled once by its owner (from the back
// end's settings) and handed to its constructor; the processor reads no
// environment itself. The defaults are the switches' values when unset.
#pragma once

#include "common/types.h"

namespace AmdGpu {

struct LiverpoolOptions {
    // Guest debug scopes reach the draw path.
    bool guest_markers = false;
    // Submissions are copied into the processor's own buffers first.
    bool copy_gpu_buffers = false;
    // IsGpuIdle also waits for the batch that finished the work to end.
    bool wait_work_retired = true;
    // Host commands run in draw order behind the draw pipe's work.
    bool in_order_commands = false;
    // Compute ordering: the pipelined mode, the in-order mode for selected
    // packets, and no drain before packets that touch no shared memory.
    bool compute_pipe = false;
    bool compute_in_order = false;
    bool compute_drain_lazy = false;
    // In-order compute releases leave pending fences.
    bool note_compute_fences = false;
    // An indexed indirect draw marks the maximum-index register dirty.
    bool indirect_ib_fix = false;
    // The resource-table bookkeeping trusts packet ranges and keeps page
    // history. Process-wide: the draw path reads the same switch, and the
    // processor's construction sets it.
    bool srt_trust_ranges = false;
    // A video-out label wait that already holds skips the drain before it.
    bool vo_skip_drain = false;
    // Diagnostics: every 256th video-out label wait prints the counts.
    bool vo_wait_stats = false;
    // Diagnostics: graphics command-buffer statistics, frame-gate timing and
    // intervals between GPU timestamps.
    bool dcb_stats = false;
    bool frame_gate = false;
    bool timestamp_intervals = false;
    // What the occlusion counter advances by per pixel-pipe statistics dump.
    u64 occlusion_step = 0x2FFFFFF;
};

} // namespace AmdGpu
