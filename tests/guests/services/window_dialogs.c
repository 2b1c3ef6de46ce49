/* The dialogs shown in the window while the guest flips two video-out
 * buffers: a text entry, then three save lists (a load list over two saves,
 * the same list again, and a save list offering only a new save). Each line
 * tells the test driver what to press next. */
#include "../videoout/videoout.h"
#include "dialogs_guest.h"

/* Opens a display port with two buffers, then shows one dialog after another, flipping frames for
   as long as the dialog reports itself running. The buffers and the flip event have to be
   registered before the first frame, because frame waits for that event. Each dialog's outcome is
   printed once its loop ends, and the sequence stops with exit code 1 if the display cannot be set
   up. */
ZARN_PROCESS_PARAM(0x05508001);

#define W 1280
#define H 720

static int handle;
static int64_t eq;
static int flip_index;

/* Returns a mapped buffer or ends the process, so the caller has no null to check. One buffer is
   1280 * 720 * 4 = 3686400 bytes. */
static void* buffer(void) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), W * H * 4,
                                      0x10000, 0, &offset) != 0 ||
        sceKernelMapDirectMemory(&address, W * H * 4, 3, 0, offset, 0x10000) != 0) {
        printf("window dialogs: no memory for a display buffer\n");
        exit(1);
    }
    memset(address, 0x20, W * H * 4);
    return address;
}

/* Shows buffers 0 and 1 in turn and waits for the flip event. The timeout keeps a missing event
   from blocking the loop for good. */
static void frame(void) {
    struct zarn_kevent ev;
    int count = 0;
    const unsigned timeout = 1000000;
    sceVideoOutSubmitFlip(handle, flip_index++ % 2, 1, 0);
    sceKernelWaitEqueue(eq, &ev, 1, &count, &timeout);
}

static void list(uint32_t display, const char (*names)[32], uint32_t count, int offer_new) {
    struct save_dialog_items items;
    memset(&items, 0, sizeof items);
    items.names = names;
    items.count = count;
    /* Either null or the address of the record itself, so being non-null is what carries the
       choice. */
    items.new_item = offer_new ? &items : 0;
    struct save_dialog_param p;
    memset(&p, 0, sizeof p);
    p.mode = 1;
    p.display = display;
    p.items = &items;
    sceSaveDataDialogOpen(&p);
    /* The dialog is polled between flips, so the display stays live until the status leaves 2. */
    while (sceSaveDataDialogUpdateStatus() == 2)
        frame();
    char name[32];
    struct save_param record;
    memset(&record, 0, sizeof record);
    struct save_dialog_result r;
    memset(&r, 0, sizeof r);
    /* Set after the memset, which would wipe them, and before the call that fills them. */
    r.name = name;
    r.param = &record;
    int e = sceSaveDataDialogGetResult(&r);
    printf("list result %d: result %d button %u name '%s' title '%s' subtitle '%s'\n", e, r.result,
           r.button, name, record.title, record.subtitle);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    handle = sceVideoOutOpen(255, 0, 0, 0);
    void* buffers[2] = {buffer(), buffer()};
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    sceKernelCreateEqueue(&eq, "flips");
    if (handle != 1 || sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a) != 0 ||
        sceVideoOutAddFlipEvent(eq, handle, 0) != 0) {
        printf("window dialogs: the display port did not open\n");
        exit(1);
    }
    for (int i = 0; i < 10; ++i)
        frame();

    /* Room for max_length of 32 units and a terminator; being static it starts zeroed, so the
       counting loop below finds an end. */
    static uint16_t text[33];
    static const uint16_t title[] = {'N', 'a', 'm', 'e', 0};
    struct ime_param ip;
    memset(&ip, 0, sizeof ip);
    ip.max_length = 32;
    ip.text = text;
    ip.title = title;
    sceImeDialogInit(&ip, 0);
    while (sceImeDialogGetStatus() == 1)
        frame();
    uint32_t end = 9;
    sceImeDialogGetResult(&end);
    int n = 0;
    while (text[n])
        ++n;
    printf("ime end status %u, %d units\n", end, n);
    /* n + 1 includes the terminator in the printout. */
    print_units("ime units", text, n + 1);
    sceImeDialogTerm();

    sceCommonDialogInitialize();
    sceSaveDataDialogInitialize();
    static const char names[2][32] = {"SAVE1", "SAVE2"};
    list(2, names, 2, 0);
    list(2, names, 2, 0);
    /* A count of 0 hides both names even though the array is passed, which leaves the new save. */
    list(1, names, 0, 1);
    printf("window dialogs: done\n");
    exit(0);
}
