// Player position log: a thread prints the player object's two position
// vectors whenever they change.

#include <cstdio>
#include <cstring>
#include <ctime>

#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"
#include "platform/memory.h"
#include "runtime/startup.h"

namespace {

constexpr uint64_t lea_at = 0x90BC50, handle_at = 0x115BD20;
constexpr int line_budget = 300000;

uint64_t player_pos_handle = 0;

template <typename T> bool peek(uint64_t address, T* out) {
    return platform::safe_read(reinterpret_cast<const void*>(address), out, sizeof *out);
}

void* player_pos_thread(void*) {
    float last_a[4] = {}, last_b[4] = {};
    bool printed = false;
    // Only printed lines use up the budget; polls that find no object or no change are free.
    for (int lines = 0; lines < line_budget;) {
        timespec t{0, 2000000};
        nanosleep(&t, nullptr);
        struct {
            uint64_t cell;
            uint32_t id;
        } handle;
        uint64_t object = 0;
        uint32_t id = 0;
        float a[4], b[4];
        // The handle is a cell pointer with an id at +8, and the cell holds the object's address.
        // The id at +0x44 of the object must match, so a cell that now leads to another object is
        // skipped. The order matters: each address is read and tested before it is followed.
        if (!peek(player_pos_handle, &handle.cell) || !peek(player_pos_handle + 8, &handle.id) ||
            !handle.cell || !peek(handle.cell, &object) || !object || !peek(object + 0x44, &id) ||
            id != handle.id || !peek(object + 0xF0, &a) || !peek(object + 0x110, &b))
            continue;
        // All four floats are compared but three are printed, so consecutive lines can look alike.
        if (printed && !memcmp(a, last_a, sizeof a) && !memcmp(b, last_b, sizeof b)) continue;
        printf("POS t=%.3f obj=%llx a=%.3f %.3f %.3f b=%.3f %.3f %.3f\n", log_seconds(),
               static_cast<unsigned long long>(object), a[0], a[1], a[2], b[0], b[1], b[2]);
        fflush(stdout);
        memcpy(last_a, a, sizeof a);
        memcpy(last_b, b, sizeof b);
        printed = true;
        ++lines;
    }
    return nullptr;
}

} // namespace

void install_player_pos(uint64_t image_bytes) {
    // lea rcx, [rip + 0x8500C9]: the instruction ends at 0x90BC57, and adding the displacement
    // gives 0x115BD20, which is handle_at. The match therefore confirms the handle's place as well
    // as the code.
    static const uint8_t lea[7] = {0x48, 0x8D, 0x0D, 0xC9, 0x00, 0x85, 0x00};
    if (image_bytes < 0x115BD30 || memcmp(image + lea_at, lea, sizeof lea) != 0) {
        printf("Player position log: code not recognised (not FH2 1.02), off\n");
        return;
    }
    player_pos_handle = reinterpret_cast<uint64_t>(image + handle_at);
    log_seconds();
    runtime_start_detached(player_pos_thread, nullptr);
    printf("Player position log: on\n");
}
