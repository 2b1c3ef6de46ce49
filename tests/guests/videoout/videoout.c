/* Video out through the real imports: the port, two display buffers, CPU
 * flips each awaited on its flip event, a blank flip, the flip queue's
 * limit, and the library's result codes. */
#include "videoout.h"

ZARN_PROCESS_PARAM(0x04508101);

#define W 1280
#define H 720
#define RW 3

static int handle;
static int64_t eq;

static void* map_buffer(size_t size) {
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), size, 0x10000, 0,
                                      &offset) != 0 ||
        sceKernelMapDirectMemory(&address, size, RW, 0, offset, 0x10000) != 0) {
        printf("no memory for a display buffer\n");
        exit(1);
    }
    return address;
}

static void fill(uint32_t* pixels, uint32_t seed) {
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            pixels[y * W + x] =
                0xFF000000u | (((x / 64 + y / 64 + seed) & 1) ? 0xFF8000u : 0x2040C0u);
}

static struct vo_buffer_attribute attr(uint32_t tiling, uint32_t aspect, uint32_t width,
                                       uint32_t pitch) {
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, tiling, aspect, width, 32, pitch);
    return a;
}

/* Registration: each check in its order, a record that fails several
 * answering for the first; the fifth group; a slot in use. */
static void registration_errors(void* const* buffers) {
    struct vo_buffer_attribute good = attr(1, 0, 64, 64);
    struct vo_buffer_attribute reserved = good, aspect = attr(1, 1, 64, 32),
                               pitch = attr(1, 0, 64, 32), tiling = attr(2, 0, 64, 64);
    reserved.reserved1 = 1;
    reserved.aspect_ratio = 1;
    aspect.width = 16; /* aspect and pitch both wrong: aspect first */
    /* Arguments are evaluated in no set order: each call is made first. */
    int r[8];
    r[0] = sceVideoOutRegisterBuffers(handle, 2, 0, 1, &good);
    r[1] = sceVideoOutRegisterBuffers(handle, 2, buffers, 1, 0);
    r[2] = sceVideoOutRegisterBuffers(2, 2, buffers, 1, &good);
    printf("null addresses: 0x%x, null attribute: 0x%x, bad handle: 0x%x\n", r[0], r[1], r[2]);
    r[0] = sceVideoOutRegisterBuffers(handle, 15, buffers, 2, &good);
    r[1] = sceVideoOutRegisterBuffers(handle, 0, buffers, 17, &good);
    r[2] = sceVideoOutRegisterBuffers(handle, 17, buffers, 0, &good);
    printf("too many: 0x%x 0x%x 0x%x\n", r[0], r[1], r[2]);
    r[0] = sceVideoOutRegisterBuffers(handle, 1, buffers, 2, &good);
    r[1] = sceVideoOutRegisterBuffers(handle, 1, buffers, 1, &reserved);
    printf("slot in use: 0x%x, before reserved: 0x%x\n", r[0], r[1]);
    r[0] = sceVideoOutRegisterBuffers(handle, 2, buffers, 1, &reserved);
    r[1] = sceVideoOutRegisterBuffers(handle, 2, buffers, 1, &aspect);
    r[2] = sceVideoOutRegisterBuffers(handle, 2, buffers, 1, &pitch);
    r[3] = sceVideoOutRegisterBuffers(handle, 2, buffers, 1, &tiling);
    printf("reserved: 0x%x, aspect: 0x%x, pitch: 0x%x, tiling: 0x%x\n", r[0], r[1], r[2], r[3]);
    int groups[3];
    for (int i = 0; i < 3; ++i)
        groups[i] = sceVideoOutRegisterBuffers(handle, 2 + i, buffers, 1, &good);
    r[0] = sceVideoOutRegisterBuffers(handle, 8, buffers, 1, &good);
    r[1] = sceVideoOutRegisterBuffers(handle, 8, buffers, 17, &good);
    printf("groups %d %d %d, fifth: 0x%x, fifth with too many: 0x%x\n", groups[0], groups[1],
           groups[2], r[0], r[1]);
    r[0] = sceVideoOutSubmitChangeBufferAttribute(handle, groups[0], &good);
    r[1] = sceVideoOutSubmitChangeBufferAttribute(handle, 4, &good);
    r[2] = sceVideoOutSubmitChangeBufferAttribute(handle, groups[0], &tiling);
    printf("change attribute: %d, bad index: 0x%x, bad record: 0x%x\n", r[0], r[1], r[2]);
    r[0] = sceVideoOutUnregisterBuffers(handle, groups[2]);
    r[1] = sceVideoOutUnregisterBuffers(handle, groups[2]);
    r[2] = sceVideoOutUnregisterBuffers(handle, 4);
    r[3] = sceVideoOutRegisterBuffers(handle, 4, buffers, 1, &good);
    printf("unregister: %d, again: 0x%x, index 4: 0x%x, slot 4 reused: %d\n", r[0], r[1], r[2],
           r[3]);
    for (int i = 0; i < 2; ++i)
        sceVideoOutUnregisterBuffers(handle, groups[i]);
    sceVideoOutUnregisterBuffers(handle, 3);
}

/* Sizes and addresses no display buffer has: each refused with the
 * invalid-value code, and records the library cannot read or write refused
 * with the invalid-address code; none takes a group. */
static void hostile_buffers(void* const* buffers) {
    static const struct {
        const char* what;
        uint32_t width, height, pitch;
    } sizes[] = {
        {"width 0", 0, 32, 64},
        {"height 0", 64, 0, 64},
        {"2^32-1 square", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"pitch 2^31", 64, 32, 0x80000000u},
        {"larger than its memory", 16384, 16384, 16384},
    };
    printf("hostile sizes:");
    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        struct vo_buffer_attribute a;
        sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, sizes[i].width,
                                      sizes[i].height, sizes[i].pitch);
        printf(" %s 0x%x,", sizes[i].what, sceVideoOutRegisterBuffers(handle, 8, buffers, 1, &a));
    }
    struct vo_buffer_attribute good = attr(1, 0, 64, 64);
    void* unmapped[1] = {(void*)(uintptr_t)0x10000};
    void* const* unreadable = (void* const*)(uintptr_t)0x10;
    int r[4];
    r[0] = sceVideoOutRegisterBuffers(handle, 8, unmapped, 1, &good);
    r[1] = sceVideoOutRegisterBuffers(handle, 8, unreadable, 1, &good);
    r[2] = sceVideoOutRegisterBuffers(handle, 8, buffers, 1,
                                      (const struct vo_buffer_attribute*)(uintptr_t)0x10);
    printf("\nunmapped buffer 0x%x, unreadable addresses 0x%x, unreadable attribute 0x%x\n", r[0],
           r[1], r[2]);
    /* A group whose new attribute outgrows its buffers' memory. */
    struct vo_buffer_attribute huge;
    sceVideoOutSetBufferAttribute(&huge, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, 16384, 16384, 16384);
    const int group = sceVideoOutRegisterBuffers(handle, 8, buffers, 1, &good);
    r[0] = sceVideoOutSubmitChangeBufferAttribute(handle, group, &huge);
    r[1] = sceVideoOutUnregisterBuffers(handle, group);
    printf("change to a size past its memory: 0x%x, unregister %d\n", r[0], r[1]);
    /* Out records at addresses the guest cannot write. */
    void* bad = (void*)(uintptr_t)0x10;
    sceVideoOutSetBufferAttribute(bad, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, 64, 32, 64);
    r[0] = sceVideoOutGetFlipStatus(handle, bad);
    r[1] = sceVideoOutGetVblankStatus(handle, bad);
    r[2] = sceVideoOutGetBufferLabelAddress(handle, bad);
    r[3] = sceVideoOutGetResolutionStatus(handle, bad);
    printf("out records: flip status 0x%x, vblank status 0x%x, label address 0x%x, resolution "
           "status 0x%x\n",
           r[0], r[1], r[2], r[3]);
}

static void other_errors(void) {
    float gamma = 1.0f;
    int r[4] = {sceVideoOutColorSettingsSetGamma(&gamma, 0.1f),
                sceVideoOutColorSettingsSetGamma(&gamma, 2.0f),
                sceVideoOutColorSettingsSetGamma(&gamma, 0.09f),
                sceVideoOutColorSettingsSetGamma(&gamma, 2.01f)};
    printf("gamma 0.1: %d, 2.0: %d, 0.09: 0x%x, 2.01: 0x%x, kept %d tenths\n", r[0], r[1], r[2],
           r[3], (int)(gamma * 10.0f + 0.5f));
    int f[4] = {sceVideoOutSubmitFlip(handle, 16, 1, 0), sceVideoOutSubmitFlip(handle, -2, 1, 0),
                sceVideoOutSubmitFlip(handle, 5, 1, 0), sceVideoOutSubmitFlip(7, 0, 1, 0)};
    printf("flip index 16: 0x%x, -2: 0x%x, unregistered 5: 0x%x, bad handle: 0x%x\n", f[0], f[1],
           f[2], f[3]);
    struct zarn_kevent ev = {0};
    int64_t data = 0;
    ev.filter = VO_EVFILT;
    static const uint64_t idents[] = {6, 7, 99, 89, 81, 88, 5, 0x10006};
    printf("event ids:");
    for (int i = 0; i < 8; ++i) {
        ev.ident = idents[i];
        printf(" %llu->0x%x", (unsigned long long)idents[i], sceVideoOutGetEventId(&ev));
    }
    ev.data = (5ull << 16) | 0x3006;
    int data_r = sceVideoOutGetEventData(&ev, &data);
    ev.filter = -11;
    int e[3] = {sceVideoOutGetEventId(&ev), sceVideoOutGetEventCount(&ev),
                sceVideoOutGetEventData(0, &data)};
    printf("\nevent data: %d %lld, wrong filter: 0x%x 0x%x, null: 0x%x\n", data_r, (long long)5,
           e[0], e[1], e[2]);
    if (data != 5) printf("event data was %lld\n", (long long)data);
    uintptr_t labels = 0;
    int l[2] = {sceVideoOutGetBufferLabelAddress(handle, &labels),
                sceVideoOutGetBufferLabelAddress(handle, 0)};
    printf("label address: %d, null out: 0x%x, labels %s\n", l[0], l[1],
           labels && ((uint64_t*)labels)[0] == 0 ? "readable" : "missing");
    unsigned char mode[16];
    memset(mode, 0, sizeof mode);
    sceVideoOutModeSetAny_(mode, 0);
    printf("mode size 0: %02x %02x %02x %02x %02x\n", mode[0], mode[1], mode[2], mode[3], mode[4]);
    sceVideoOutModeSetAny_(mode, 12);
    printf("mode size 12: %02x %02x %02x %02x %02x %02x\n", mode[0], mode[1], mode[4], mode[6],
           mode[11], mode[12]);
    unsigned char bad_mode[8] = {8, 0, 0, 0, 0, 0, 3, 0};
    int m[3] = {sceVideoOutConfigureOutputMode_(handle, 0, mode, 0, 0, 0),
                sceVideoOutConfigureOutputMode_(handle, 0, bad_mode, 0, 0, 0),
                sceVideoOutConfigureOutputMode_(handle, 1, mode, 0, 0, 0)};
    printf("output mode: %d, bad: 0x%x, reserved: 0x%x\n", m[0], m[1], m[2]);
    uint64_t capability = 7;
    struct vo_resolution_status res;
    int c[2] = {sceVideoOutGetDeviceCapabilityInfo(handle, &capability),
                sceVideoOutGetResolutionStatus(handle, &res)};
    printf("capability: %d %llu; resolution: %d ", c[0], (unsigned long long)capability, c[1]);
    printf("%dx%d pane %dx%d rate %u size %d inches\n", res.full_width, res.full_height,
           res.pane_width, res.pane_height, res.refresh_rate_lo, (int)res.screen_size_in_inch);
    int d[3] = {sceVideoOutDeleteFlipEvent(eq, handle), sceVideoOutAddFlipEvent(12345, handle, 0),
                sceVideoOutAddFlipEvent(eq, 9, 0)};
    printf("delete never added: %d, bad queue: 0x%x, bad port: 0x%x\n", d[0], d[1], d[2]);
    printf("margins: %d\n", sceVideoOutSetWindowModeMargins(handle, 1, 2));
}

static int wait_flip(struct zarn_kevent* ev) {
    int count = 0;
    const unsigned timeout = 2000000;
    int r = sceKernelWaitEqueue(eq, ev, 1, &count, &timeout);
    return r == 0 && count == 1 ? 0 : -1;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* The vblank clock runs from the back end's start, before the port is
     * open: after one vblank its start line has been printed. */
    printf("waited for a vblank: %d\n", sceVideoOutWaitVblank(1));
    handle = sceVideoOutOpen(255, 0, 0, 0);
    int again = sceVideoOutOpen(255, 0, 0, 0), index1 = sceVideoOutOpen(255, 0, 1, 0);
    printf("open: %d, again: 0x%x, index 1: 0x%x\n", handle, again, index1);
    sceKernelCreateEqueue(&eq, "flips");

    void* buffers[2] = {map_buffer(W * H * 4), map_buffer(W * H * 4)};
    fill(buffers[0], 0);
    fill(buffers[1], 1);
    struct vo_buffer_attribute a;
    sceVideoOutSetBufferAttribute(&a, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    printf("register: %d\n", sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &a));

    registration_errors(buffers);
    hostile_buffers(buffers);
    other_errors();

    printf("add flip event: %d\n", sceVideoOutAddFlipEvent(eq, handle, (void*)0xF11F));
    int bad_event = -1, bad_data = -1, bad_status = -1, bad_vblank = -1;
    uint64_t first_vblank = 0, last_vblank = 0;
    for (int i = 0; i < 120; ++i) {
        struct zarn_kevent ev;
        int64_t data = -1;
        if (sceVideoOutSubmitFlip(handle, i % 2, 1, 1000 + i) != 0 || wait_flip(&ev) != 0 ||
            ev.ident != 6 || ev.filter != VO_EVFILT || ev.udata != 0xF11F) {
            if (bad_event < 0) bad_event = i;
            continue;
        }
        if (sceVideoOutGetEventData(&ev, &data) != 0 || data != 1000 + i)
            if (bad_data < 0) bad_data = i;
        struct vo_flip_status st;
        sceVideoOutGetFlipStatus(handle, &st);
        if (st.count != (uint64_t)i + 1 || st.flip_arg != 1000 + i || st.current_buffer != i % 2 ||
            st.flip_pending_num != 0 || st.gc_queue_num != 0)
            if (bad_status < 0) bad_status = i;
        struct vo_vblank_status vb;
        sceVideoOutGetVblankStatus(handle, &vb);
        /* Read just before or just after the vblank of the flip. */
        if (i == 0) first_vblank = vb.count;
        if (vb.count < last_vblank)
            if (bad_vblank < 0) bad_vblank = i;
        last_vblank = vb.count;
    }
    printf("120 flips: first bad event %d, data %d, status %d, vblank %d; vblanks at least 118: "
           "%s\n",
           bad_event, bad_data, bad_status, bad_vblank,
           last_vblank - first_vblank >= 118 ? "yes" : "no");

    struct zarn_kevent ev;
    struct vo_flip_status st;
    int blank = sceVideoOutSubmitFlip(handle, -1, 1, 77);
    int waited = wait_flip(&ev);
    sceVideoOutGetFlipStatus(handle, &st);
    printf("blank flip: %d %d, count %llu, arg %lld, buffer %d\n", blank, waited,
           (unsigned long long)st.count, (long long)st.flip_arg, st.current_buffer);

    /* At a rate of 1000 nothing is taken for many seconds: the flips pile up. */
    sceVideoOutSetFlipRate(handle, 1000);
    int accepted = 0, r = 0;
    for (int i = 0; i < 17; ++i)
        accepted += sceVideoOutSubmitFlip(handle, i % 2, 1, i) == 0;
    int pending = sceVideoOutIsFlipPending(handle);
    r = sceVideoOutSubmitFlip(handle, 0, 1, 17);
    int blank_full = sceVideoOutSubmitFlip(handle, -1, 1, 18);
    printf("17 pending: %d accepted, pending %d; 18th: 0x%x; blank: %d, pending %d\n", accepted,
           pending, r, blank_full, sceVideoOutIsFlipPending(handle));
    int closed = sceVideoOutClose(handle);
    printf("close: %d, open again: %d\n", closed, sceVideoOutOpen(255, 0, 0, 0));
    exit(0);
}
