/* The pad functions' answers as one table, and the two records the guest
 * receives, byte for byte (the time stamp aside). */
#include "pad.h"

/* Calls the pad functions in a fixed order and prints their answers as text that stays comparable
   between runs. The open or closed state of the handle carries over from step to step, so moving a
   call can change the answers of later ones. The dumps come last and use a handle that the earlier
   part has reopened. */
ZARN_PROCESS_PARAM(0x05508001);

/* Bytes from skip_from up to but not including skip_to print as two dots, so bytes that vary
   between runs keep their place in the rows of 16. Equal bounds skip nothing. */
static void dump(const char* what, const uint8_t* bytes, unsigned size, unsigned skip_from,
                 unsigned skip_to) {
    printf("%s:", what);
    for (unsigned i = 0; i < size; ++i) {
        if (i % 16 == 0) printf("\n ");
        if (i >= skip_from && i < skip_to)
            printf(" ..");
        else
            printf(" %02x", bytes[i]);
    }
    printf("\n");
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    struct pad_data data;
    uint8_t info[28];
    const uint8_t motors[2] = {0x12, 0x34};
    int r[8];

    r[0] = scePadOpen(1, 0, 0, 0);
    r[1] = scePadInit();
    printf("open before init 0x%x, init %d\n", r[0], r[1]);
    r[0] = scePadOpen(2, 0, 0, 0);
    r[1] = scePadOpen(1, 1, 0, 0);
    r[2] = scePadOpen(1, 0, 1, 0);
    printf("user 2 0x%x, type 1 0x%x, index 1 0x%x\n", r[0], r[1], r[2]);
    /* The second open is made while the handle from this one is still open, and the second close
       after it has been closed. */
    r[0] = scePadOpen(1, 2, 0, 0);
    r[1] = scePadOpen(1, 0, 0, 0);
    r[2] = scePadClose(r[0]);
    r[3] = scePadClose(1);
    printf("type 2 %d, again 0x%x, close %d, close again 0x%x\n", r[0], r[1], r[2], r[3]);
    /* This read runs on the handle closed above; the open after it brings back handle 1, which the
       later calls use as a literal. */
    r[0] = scePadReadState(1, &data);
    r[1] = scePadOpen(1, 0, 0, 0);
    printf("read closed 0x%x, open %d\n", r[0], r[1]);

    r[0] = scePadRead(1, &data, 0);
    r[1] = scePadRead(1, &data, 64);
    r[2] = scePadRead(1, &data, 65);
    r[3] = scePadRead(1, &data, -1);
    r[4] = scePadRead(1, 0, 1);
    r[5] = scePadRead(2, &data, 1);
    /* Breaks several rules at once (handle, pointer and count), so the code returned shows which
       check comes first. */
    r[6] = scePadRead(0, 0, 0);
    printf("read counts 0: 0x%x, 64: %d, 65: 0x%x, -1: 0x%x, null 0x%x, handle 2 0x%x, "
           "handle 0 and null 0x%x\n",
           r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    r[0] = scePadReadState(1, 0);
    r[1] = scePadReadState(2, &data);
    r[2] = scePadGetControllerInformation(1, 0);
    r[3] = scePadGetControllerInformation(-1, info);
    r[4] = scePadSetVibration(1, 0);
    r[5] = scePadSetVibration(1, motors);
    r[6] = scePadSetVibration(3, motors);
    printf("read state null 0x%x, handle 2 0x%x; information null 0x%x, handle -1 0x%x; "
           "vibration null 0x%x, set %d, handle 3 0x%x\n",
           r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    /* Records at an address the guest cannot write. */
    void* const unmapped = (void*)(uintptr_t)0x10;
    r[0] = scePadReadState(1, unmapped);
    r[1] = scePadRead(1, unmapped, 1);
    r[2] = scePadGetControllerInformation(1, unmapped);
    printf("unmapped: read state 0x%x, read 0x%x, information 0x%x\n", r[0], r[1], r[2]);
    /* Entry i here and entry i of bad are the same function with an open and a wrong handle; the
       loop prints them as pairs. */
    const int good[6] = {
        scePadSetLightBar(1, motors),       scePadResetLightBar(1),
        scePadResetOrientation(1),          scePadSetAngularVelocityDeadbandState(1, 1),
        scePadSetTiltCorrectionState(1, 0), scePadSetMotionSensorState(1, 1)};
    const int bad[6] = {
        scePadSetLightBar(2, motors),       scePadResetLightBar(0),
        scePadResetOrientation(2),          scePadSetAngularVelocityDeadbandState(2, 1),
        scePadSetTiltCorrectionState(2, 0), scePadSetMotionSensorState(2, 1)};
    printf("light bar and sensors:");
    for (int i = 0; i < 6; ++i)
        printf(" %d/0x%x", good[i], bad[i]);
    printf("\n");

    /* The 0xEE fill makes bytes that the call leaves alone show up as ee, distinct from zeros it
       writes. */
    memset(&data, 0xEE, sizeof data);
    r[0] = scePadReadState(1, &data);
    const uint64_t first = data.timestamp;
    /* 0x50 to 0x58 covers the eight bytes of timestamp. */
    dump("pad data", (const uint8_t*)&data, sizeof data, 0x50, 0x58);
    memset(info, 0xEE, sizeof info);
    r[1] = scePadGetControllerInformation(1, info);
    dump("controller information", info, sizeof info, 0, 0);
    /* Gives the clock time to advance, so that the second time stamp can be strictly greater than
       the first. */
    sceKernelUsleep(2000);
    scePadReadState(1, &data);
    printf("read %d, information %d, time stamp moves on: %s\n", r[0], r[1],
           data.timestamp > first && first != 0 ? "yes" : "no");
    exit(0);
}
