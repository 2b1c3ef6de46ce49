// The GPU back end's C interface: the one door between the guest runtime and
// the back end. Pointers passed in are only read during the call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnGpuConfig {
    const char* title;
    const char* title_id;
    const char* user_dir;
    uint32_t sdk_version;
    uint32_t attribute;
    int32_t width;
    int32_t height;
    // The title resolution as the runtime read it ("<w>x<h>"); null or
    // empty: none. The recompiler's title fixes take their size from it.
    const char* title_resolution;
} ZarnGpuConfig;

// What zarngpu_init has started, as a mask of these bits (0 before it).
enum {
    ZARNGPU_STARTED_WINDOW = 1,
    ZARNGPU_STARTED_PRESENTER = 2, // the graphics driver and video out with it
};

// zarngpu_init's result when no display can be opened for the window.
enum { ZARNGPU_NO_DISPLAY = -2 };

void zarngpu_register_kernel(void);
// 0 once the window and the presenter stand, else ZARNGPU_NO_DISPLAY (and
// nothing started).
int zarngpu_init(const ZarnGpuConfig* config);
uint32_t zarngpu_started(void);
void* zarngpu_resolve(const char* import_name);
int zarngpu_handle_fault(void* context, uint64_t fault_address);
uint32_t zarngpu_symbol_count(void);
int zarngpu_cp_thread_id(void);
bool zarngpu_overlay_captures_input(void);
// Text entry in the window for the guest's IME and dialogs. Initial text and
// prompt may be null. Poll copies at most capacity - 1 bytes and a NUL and
// returns 0 typing, 1 confirmed, 2 cancelled (2 without a window).
bool zarngpu_text_input_begin(const char* initial, const char* prompt);
int zarngpu_text_input_poll(char* buffer, uint64_t capacity);
// The overlay's choice list; pictures (the array or any entry) may be null.
// Poll: -1 while open, the chosen index, or -2 when cancelled.
bool zarngpu_choice_begin(const char* title, const char* const* items, const char* const* pictures,
                          int count, int selected);
int zarngpu_choice_poll(void);
// Mouse look on or off; returns the previous setting.
bool zarngpu_mouse_configure(int on);
// Takes and clears the motion and wheel steps gathered since the last call;
// buttons stay. Returns whether the window holds the mouse.
bool zarngpu_mouse_sample(float* dx, float* dy, int32_t* buttons, int32_t* wheel);
// Prints the back end's logged writes into guest memory near a fault; the
// context is the host fault context.
void zarngpu_dump_guest_writes(void* context);
// The GPU frame counters shown in watch logs: presented frames and flips.
void zarngpu_frame_counters(uint64_t* frame, uint64_t* eop_flips);

#ifdef __cplusplus
}
#endif
