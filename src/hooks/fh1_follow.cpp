// The FH1 follow camera's callbacks: its own inputs around the shared
// routine, the game's own sets of the direction, and the joypad state.
#include <cstdio>
#include <cstring>

#include "hooks/follow_state.h"
#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_state.h"

using namespace follow_detail;

uint64_t fh1_joypad_state() {
    return ctx.joypad;
}

MOUSE_CALLBACK(fh1_follow_camera) {
    (void)rsi, (void)base;
    const follow_switches& sw = switches();
    const uint64_t save = fourth;
    uint64_t r9 = 0;
    memcpy(&r9, reinterpret_cast<const void*>(save + save_r9), 8);
    // The eighth argument, the blend record, is the second stack argument;
    // the game's pointer is checked before it is read.
    uint64_t record = 0;
    float w[2] = {-1.0f, -1.0f};
    if ((sw.blend_log || sw.fast_stick) && rdi) {
        float blend[8];
        if (guest_copy(save + save_guest_rsp + 16, &record, 8) &&
            guest_copy(record, blend, sizeof blend)) {
            w[0] = blend[6];
            w[1] = blend[7];
        }
    }
    if (sw.blend_log && rdi) {
        uint8_t b1440 = 0;
        guest_copy(rdi + 0x1440, &b1440, 1);
        float d[3] = {0, 0, 0};
        guest_copy(rdi + 0x1310, d, sizeof d);
        printf("Mouse: FH1 blend t=%.4f camera %#llx w=%.3f w1c=%.3f b1440=%u r9b=%u "
               "heading=%.2f block %#llx\n",
               static_cast<double>(mouse_now()) / 1e6, static_cast<unsigned long long>(rdi), w[0],
               w[1], b1440, static_cast<unsigned>(r9 & 0xFF), heading_of(d),
               static_cast<unsigned long long>(record));
    }
    ctx.fh1_weight = sw.fast_stick ? w[1] : 1.0f;
    ctx.fh1_r9b = static_cast<int>(r9 & 0xFF);
    follow_fh1.store(1, std::memory_order_relaxed);
    follow_camera(rdi, 0x1310, 0x12bc, 61.0f);
    follow_fh1.store(0, std::memory_order_relaxed);
}

MOUSE_CALLBACK(fh1_follow_set) {
    (void)rsi, (void)fourth;
    if (follow_recent_slot* slot = recent_find(&ctx.recent, rdi)) slot->game_set = true;
    if (rdi == 0 || rdi != ctx.turned_obj) return;
    ctx.game_set_obj = rdi;
    ++ctx.game_sets;
    const uint64_t from = runtime_guest_ret - base;
    for (auto& slot : ctx.set_from) {
        if (slot.count != 0 && slot.offset != from) continue;
        slot.offset = from;
        ++slot.count;
        return;
    }
}

MOUSE_CALLBACK(fh1_pad_update) {
    (void)rsi, (void)fourth;
    if (rdi != ctx.joypad && switches().debug)
        printf("Mouse: joypad state %#llx (image %#llx)\n", static_cast<unsigned long long>(rdi),
               static_cast<unsigned long long>(rdi - base));
    ctx.joypad = rdi;
}
