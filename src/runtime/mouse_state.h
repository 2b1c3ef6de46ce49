// The mouse state the camera hooks share with the pad reader. The pad reader
// adds mouse motion to the slots and owns aim_held; the hooks own the stamps
// and flags, which the pad reader reads without a lock on its own thread.
// The hooks sit above the runtime, so the record is the runtime's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Mouse motion for the camera hooks, one slot each: 0 follow camera, 1
// joypad sticks, 2 aim cameras, 3 cover camera, 4 climbing aim, 5 car. The
// pad reader adds to them and a hook takes and clears its slot, both under
// camera_lock.
inline constexpr int camera_slots = 6;
enum camera_slot : int {
    slot_follow = 0,
    slot_sticks = 1,
    slot_aim = 2,
    slot_cover = 3,
    slot_edge = 4,
    slot_car = 5
};
extern std::mutex camera_lock;
extern float camera_dx[camera_slots];
extern float camera_dy[camera_slots];

// When each hook last ran (monotonic microseconds, pad_now_us), 0 for
// never; the pad reader reads them and the flags below without a lock.
extern std::atomic<uint64_t> camera_hook_us, sticks_hook_us, aim_hook_us, cover_hook_us,
    edge_hook_us, car_hook_us, gun_hook_us, fh2_gun_us;
// Nonzero when the hook applies the mouse itself (cover_off: the cover
// camera is off); aim_bad and aim_off are counters, only printed.
extern std::atomic<int32_t> aim_direct, cover_direct, edge_direct, follow_direct, follow_has_arc,
    cover_off, aim_bad, aim_off;
// A right-stick push the follow camera asks for, -1..1; 0 for none.
extern std::atomic<float> follow_push;
// 1 while a call of the first title's follow camera is in progress.
extern std::atomic<uint8_t> follow_fh1;
// The first title's right stick after the sticks hook, and when.
extern std::atomic<float> fh1_right[2];
extern std::atomic<uint64_t> fh1_right_us;

// The hooks' clock: pad_now_us unless a test sets another.
extern uint64_t (*mouse_clock)();
inline uint64_t mouse_now() {
    return mouse_clock();
}
