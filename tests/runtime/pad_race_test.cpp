// The pad reader's side of the camera hand-off against hooks writing their
// stamps and flags on other threads, under ThreadSanitizer: the values read
// without a lock must be atomics. The hooks' state is defined here as the
// hooks declare it; the reader is the runtime's own code.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hooks/hooks.h"
#include "runtime/pad.h"

decltype(camera_hook_us) camera_hook_us{};
decltype(sticks_hook_us) sticks_hook_us{};
decltype(aim_hook_us) aim_hook_us{};
decltype(cover_hook_us) cover_hook_us{};
decltype(edge_hook_us) edge_hook_us{};
decltype(car_hook_us) car_hook_us{};
decltype(gun_hook_us) gun_hook_us{};
decltype(fh2_gun_us) fh2_gun_us{};
decltype(aim_direct) aim_direct{};
decltype(cover_direct) cover_direct{};
decltype(edge_direct) edge_direct{};
decltype(follow_direct) follow_direct{};
decltype(follow_has_arc) follow_has_arc{};
decltype(cover_off) cover_off{};
decltype(aim_bad) aim_bad{};
decltype(aim_off) aim_off{};
decltype(follow_push) follow_push{};
decltype(aim_held) aim_held{};
std::mutex camera_lock;
float camera_dx[camera_slots];
float camera_dy[camera_slots];

namespace {

TEST(PadRace, HookStampsAndFlagsWhileThePadReads) {
    std::atomic<bool> done{false};
    std::thread hook([&] {
        for (uint64_t i = 1; !done; ++i) {
            camera_hook_us = 1000000 + i;
            aim_hook_us = 1000000 + i;
            cover_hook_us = 1000000 + i;
            aim_direct = static_cast<int32_t>(i & 1);
            follow_direct = static_cast<int32_t>(i & 1);
            cover_off = static_cast<int32_t>(i & 2);
            std::lock_guard lock(camera_lock);
            camera_dx[0] = 0.0f;
        }
    });
    int taken = 0;
    for (int i = 0; i < 20000; ++i) {
        const hook_flags flags = pad_hook_flags(1050000);
        pad_camera_handoff(flags, true, 1.0f, 1.0f);
        taken += pad_mouse_consumed(flags, i & 1, 0).x ? 1 : 0;
    }
    done = true;
    hook.join();
    EXPECT_GE(taken, 0);
}

} // namespace
