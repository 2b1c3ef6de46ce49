/* The pad functions and records the input guests call. */
#ifndef PAD_GUEST_H
#define PAD_GUEST_H

#include "zarn_guest.h"

/* Lays out the records that guests hand to the pad functions and gives the guests one shared way
   to print state changes. The order and width of the fields are the binary layout that pad_api.c
   dumps, so resizing one moves everything behind it. */
struct pad_touch {
    uint16_t x, y;
    uint8_t id, reserved[3];
};

/* The explicit padding leaves no hidden gaps: timestamp falls at offset 80 (0x50), which pad_api.c
   relies on to skip it, and the whole record is 120 bytes. */
struct pad_data {
    uint32_t buttons;
    uint8_t lx, ly, rx, ry, l2, r2, padding0[2];
    float sensors[10];
    uint8_t touch_count, reserved0[3];
    uint32_t reserved1;
    struct pad_touch touches[2];
    uint8_t connected, padding1[3];
    uint64_t timestamp;
    uint8_t reserved2[16];
    uint8_t connected_count, reserved3[15];
};

int scePadInit(void);
int scePadOpen(int user, int type, int index, const void* parameter);
int scePadClose(int handle);
int scePadReadState(int handle, struct pad_data* data);
int scePadRead(int handle, struct pad_data* data, int count);
int scePadGetControllerInformation(int handle, void* info);
int scePadSetVibration(int handle, const uint8_t* parameter);
int scePadSetLightBar(int handle, const void* parameter);
int scePadResetLightBar(int handle);
int scePadResetOrientation(int handle);
int scePadSetAngularVelocityDeadbandState(int handle, int on);
int scePadSetTiltCorrectionState(int handle, int on);
int scePadSetMotionSensorState(int handle, int on);

/* Prints the state when it differs from *last, which then takes it. */
static inline void pad_print_change(uint64_t ms, const struct pad_data* now,
                                    struct pad_data* last) {
    /* Sensors, touch ids and the time stamp are left out of the comparison; a time stamp that
       moves on would make every read count as a change. */
    int same = now->buttons == last->buttons && now->lx == last->lx && now->ly == last->ly &&
               now->rx == last->rx && now->ry == last->ry && now->l2 == last->l2 &&
               now->r2 == last->r2 && now->touch_count == last->touch_count;
    /* The counts are equal by now, so one bound serves both records; the cap of 2 is the size of
       touches. */
    for (unsigned i = 0; same && i < now->touch_count && i < 2; ++i)
        same = now->touches[i].x == last->touches[i].x && now->touches[i].y == last->touches[i].y;
    if (same) return;
    printf("%u ms: buttons 0x%08x sticks %u %u %u %u triggers %u %u touches %u", (unsigned)ms,
           now->buttons, now->lx, now->ly, now->rx, now->ry, now->l2, now->r2, now->touch_count);
    for (unsigned i = 0; i < now->touch_count && i < 2; ++i)
        printf(" (%u,%u)", now->touches[i].x, now->touches[i].y);
    printf("\n");
    *last = *now;
}

#endif
