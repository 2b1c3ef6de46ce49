// The FH1 follow camera's callbacks: its own inputs around the shared
// routine, the game's own sets of the direction, and the joypad state.
#include <cstdio>
#include <cstring>

#include "hooks/follow_state.h"
#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"

using namespace follow_detail;

// Surrounds the shared follow_camera routine with what is particular to this title, passing values
// through ctx rather than as arguments. fh1_follow_camera fills in the blend weight, flag byte and
// rewrite byte before the call, and afterwards hold_input may change the saved r9. fh1_follow_set
// records when the game itself sets a direction, and fh1_pad_update stores the pad state address
// that the stick callback compares against. rewrite_note and rewrite_switch keep and print a
// history of turns that were kept or lost.
uint64_t fh1_joypad_state() {
    return ctx.joypad;
}

namespace {

double seconds(uint64_t us) {
    return static_cast<double>(us) / 1e6;
}

// The byte the game rewrites the direction by, and the frames it is called
// in: calls closer than 8 ms belong to one frame.
int rewrite_read(uint64_t camera, uint64_t now) {
    rewrite_state& r = ctx.rewrites;
    uint8_t b = 0;
    // An unreadable camera gives -1 and leaves the call count and last object as they were.
    if (!guest_copy(camera + 0x1410, &b, 1)) return -1;
    // The gap is measured from the previous call, not from the start of the frame: calls at 0, 3
    // and 6 ms count 1, 2, 3, and one at 20 ms starts again at 1.
    r.calls = r.last_call_us != 0 && now - r.last_call_us < 8000 ? r.calls + 1 : 1;
    r.last_call_us = now;
    // The message is limited to one a second, but last_obj follows below regardless, so a change
    // inside that second goes unprinted.
    if (r.last_obj != 0 && camera != r.last_obj && (r.said_us == 0 || now - r.said_us >= 1000000)) {
        r.said_us = now;
        printf("Mouse: FH1 follow camera object changed %#llx -> %#llx (%d calls/frame, rewrite "
               "%d)\n",
               static_cast<unsigned long long>(r.last_obj), static_cast<unsigned long long>(camera),
               r.calls, b);
    }
    r.last_obj = camera;
    return b;
}

// While the mouse moves the FH1 follow camera, the flag argument tells the
// game to hold its own stick input, which would turn the camera too.
void hold_input(uint64_t camera, uint64_t save, uint64_t r9, uint64_t now) {
    ++ctx.hold_calls;
    // Until some camera has been turned, turned_obj is 0 and whichever camera calls is accepted.
    const bool mine = ctx.turned_obj == 0 || ctx.turned_obj == camera;
    const bool moving =
        ctx.moved_us != 0 && static_cast<float>(now - ctx.moved_us) < ctx.sw.hold_ms * 1000.0f;
    if (mine && (r9 & 0xFF) == 0 && !aim_held.load(std::memory_order_relaxed) &&
        (ctx.fast.on || moving)) {
        const uint8_t one = 1;
        // Writes just the low byte of the saved r9, so the other seven bytes keep the game's
        // value. The test above has already left a flag that the game set itself alone.
        memcpy(reinterpret_cast<void*>(save + save_r9), &one, 1);
        ++ctx.holds;
        if (ctx.pending && ctx.turned_obj == camera) ctx.pending_held = true;
    }
    if (ctx.sw.debug && (ctx.hold_said_us == 0 || now - ctx.hold_said_us >= 1000000)) {
        printf("Mouse: FH1 hold input: %u of %u follow calls held (stick fast %d)\n", ctx.holds,
               ctx.hold_calls, ctx.fast.on ? 1 : 0);
        ctx.hold_said_us = now;
        ctx.holds = ctx.hold_calls = 0;
    }
}

} // namespace

void follow_detail::rewrite_note(float k, uint64_t camera, uint64_t now) {
    rewrite_state& r = ctx.rewrites;
    rewrite_record& rec = r.ring[r.next];
    // next is the slot to overwrite and count stops at 16, so a full ring loses its oldest turn
    // first.
    r.next = (r.next + 1) % 16;
    if (r.count < 16) ++r.count;
    rec = {now, camera, k, ctx.rewrite, r.calls, camera != ctx.turned_obj};
    const bool with = ctx.rewrite != 0;
    if (k < 0.05f)
        ++(with ? r.lost_with : r.lost_without);
    else
        ++(with ? r.kept_with : r.kept_without);
}

void follow_detail::rewrite_switch(bool direct) {
    rewrite_state& r = ctx.rewrites;
    if (!direct) {
        for (unsigned i = 0; i < r.count; ++i) {
            // Walks from the oldest turn to the newest. With count 3 and next 3 it starts at slot
            // 0; with a full ring and next 3 it starts at slot 3, the one due to be overwritten.
            const rewrite_record& rec = r.ring[(r.next + 16 - r.count + i) % 16];
            printf("Mouse: FH1 turn t=%.4f camera %#llx kept %.2f rewrite %d calls/frame %d%s\n",
                   seconds(rec.us), static_cast<unsigned long long>(rec.object), rec.k, rec.rewrite,
                   rec.calls, rec.changed ? " CAMERA CHANGED" : "");
        }
        r.count = r.next = 0;
    }
    printf("Mouse: FH1 rewrites (+0x1410) since the last switch: turns lost %u with a rewrite, %u "
           "without; turns kept %u with, %u without\n",
           r.lost_with, r.lost_without, r.kept_with, r.kept_without);
    r.lost_with = r.lost_without = r.kept_with = r.kept_without = 0;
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
    // -1 marks a weight that was not read, and it reaches ctx.fh1_weight when fast_stick is on.
    float w[2] = {-1.0f, -1.0f};
    if ((sw.blend_log || sw.fast_stick) && rdi) {
        float blend[8];
        // At the callee's entry the return address sits at rsp and the seventh argument at +8,
        // which puts the eighth at +16.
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
    const uint64_t now = mouse_now();
    // Has to be set before follow_camera, as rewrite_note reads it from ctx; it goes back to -1
    // afterwards so no later turn is tagged with an old byte.
    ctx.rewrite = sw.rewrite_log && rdi ? rewrite_read(rdi, now) : -1;
    follow_fh1.store(1, std::memory_order_relaxed);
    follow_camera(rdi, 0x1310, 0x12bc, 61.0f);
    follow_fh1.store(0, std::memory_order_relaxed);
    ctx.rewrite = -1;
    if (sw.hold_input && rdi) hold_input(rdi, save, r9, now);
}

MOUSE_CALLBACK(fh1_follow_set) {
    (void)rsi, (void)fourth;
    // Marks whichever recent camera was set, while the counts below cover just the one the mouse
    // turned.
    if (follow_recent_slot* slot = recent_find(&ctx.recent, rdi)) slot->game_set = true;
    if (rdi == 0 || rdi != ctx.turned_obj) return;
    ctx.game_set_obj = rdi;
    ++ctx.game_sets;
    // Taken relative to the image base, so that a call site has the same number wherever the image
    // is loaded.
    const uint64_t from = runtime_guest_ret - base;
    for (auto& slot : ctx.set_from) {
        // Slots fill from the front, so reaching an empty one means this site is new. Once the
        // table is full, a new site is counted in game_sets alone.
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
