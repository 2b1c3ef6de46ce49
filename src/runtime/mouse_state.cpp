/*
 * Holds the variables that the camera hooks and the pad reader share, with their starting values.
 */
#include "runtime/mouse_state.h"

#include "runtime/pad.h"

std::mutex camera_lock;
float camera_dx[camera_slots];
float camera_dy[camera_slots];
std::atomic<uint64_t> camera_hook_us{0}, sticks_hook_us{0}, aim_hook_us{0}, cover_hook_us{0},
    edge_hook_us{0}, car_hook_us{0}, gun_hook_us{0}, fh2_gun_us{0};
std::atomic<int32_t> aim_direct{1}, cover_direct{1}, edge_direct{1}, follow_direct{1},
    follow_has_arc{0}, cover_off{0}, aim_bad{0}, aim_off{0};
std::atomic<float> follow_push{0.0f};
std::atomic<uint8_t> follow_fh1{0};
std::atomic<float> fh1_right[2];
std::atomic<uint64_t> fh1_right_us{0};

// A plain pointer, not an atomic: set another clock before other threads call mouse_now.
uint64_t (*mouse_clock)() = pad_now_us;
