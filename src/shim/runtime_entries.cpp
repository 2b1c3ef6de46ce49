/*
 * Fills the runtime's table of back-end entries with the zarngpu C functions, adapting only init,
 * whose config record has a different type on each side.
 */
#include "shim/runtime_entries.h"

#include "shim/zarngpu.h"

namespace {

// These values cross as plain integers, so a mismatch would go unnoticed at run time; here it
// stops the build.
static_assert(runtime_gpu_started_window == ZARNGPU_STARTED_WINDOW);
static_assert(runtime_gpu_started_presenter == ZARNGPU_STARTED_PRESENTER);
static_assert(runtime_gpu_no_display == ZARNGPU_NO_DISPLAY);

int Init(const RuntimeGpuConfig* config) {
    // Filled by position, so the order must follow ZarnGpuConfig: swapping width and height, both
    // integers, would still compile.
    const ZarnGpuConfig record{config->title,       config->title_id,        config->user_dir,
                               config->sdk_version, config->attribute,       config->width,
                               config->height,      config->title_resolution};
    return zarngpu_init(&record);
}

} // namespace

RuntimeBackend zarngpu_runtime_entries() {
    return RuntimeBackend{
        .register_kernel = zarngpu_register_kernel,
        .init = Init,
        .started = zarngpu_started,
        .resolve = zarngpu_resolve,
        .symbol_count = zarngpu_symbol_count,
        .cp_thread_id = zarngpu_cp_thread_id,
        .overlay_captures_input = zarngpu_overlay_captures_input,
        .text_input_begin = zarngpu_text_input_begin,
        .text_input_poll = zarngpu_text_input_poll,
        .choice_begin = zarngpu_choice_begin,
        .choice_poll = zarngpu_choice_poll,
        .mouse_configure = zarngpu_mouse_configure,
        .mouse_sample = zarngpu_mouse_sample,
        .dump_guest_writes = zarngpu_dump_guest_writes,
        .frame_counters = zarngpu_frame_counters,
    };
}
