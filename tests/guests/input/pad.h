/* The pad functions and records the input guests call. */
#ifndef PAD_GUEST_H
#define PAD_GUEST_H

#include "zarn_guest.h"

struct pad_touch {
    uint16_t x, y;
    uint8_t id, reserved[3];
};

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

#endif
