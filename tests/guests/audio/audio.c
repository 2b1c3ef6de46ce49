/* Audio output through the real imports: a file played on a port of its
 * format, silent buffers after it so the device plays all of it, and two
 * ports on two threads at once. Modes (ZARN_GUEST_ARGS): "stereo FILE"
 * (s16, channel 0 at half volume), "surround FILE" (8-channel float),
 * "two FILE FILE", "timer". */
#include <zarn_guest.h>

ZARN_PROCESS_PARAM(0x04508101);

int sceAudioOutInit(void);
int sceAudioOutOpen(int user, int type, int index, unsigned frames, unsigned rate, unsigned format);
int sceAudioOutClose(int handle);
int sceAudioOutOutput(int handle, const void* data);
int sceAudioOutSetVolume(int handle, unsigned flags, const int* volumes);
int sceAudioOutGetLastOutputTime(int handle, uint64_t* time);

#define FRAMES 1024
#define RW 3

/* Buffers in the image: the runtime reaches them outside the guest range. */
static uint8_t silence[FRAMES * 8 * 4];

static uint8_t* load(const char* path, size_t* size) {
    int64_t fd = sceKernelOpen(path, ZARN_O_RDONLY, 0);
    struct zarn_stat st;
    if (fd < 0 || sceKernelFstat((int)fd, &st) != 0) {
        printf("cannot open %s\n", path);
        exit(1);
    }
    size_t mapped = ((size_t)st.size + 0xFFFF) & ~(size_t)0xFFFF;
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), mapped, 0x10000,
                                      0, &offset) != 0 ||
        sceKernelMapDirectMemory(&address, mapped, RW, 0, offset, 0x10000) != 0) {
        printf("no memory for %s\n", path);
        exit(1);
    }
    if (sceKernelRead((int)fd, address, (size_t)st.size) != st.size) exit(1);
    sceKernelClose((int)fd);
    *size = (size_t)st.size;
    return address;
}

/* Plays every whole buffer of the file, then 24 silent ones. */
static int play(int handle, const uint8_t* data, size_t size, size_t frame_bytes) {
    size_t buffer = FRAMES * frame_bytes;
    int last = 0, count = 0;
    for (size_t at = 0; at + buffer <= size; at += buffer, ++count)
        last = sceAudioOutOutput(handle, data + at);
    for (int i = 0; i < 24; ++i)
        sceAudioOutOutput(handle, silence);
    printf("port %#x: %d buffers, output returned %d\n", handle, count, last);
    return count;
}

struct job {
    const char* path;
};

static uint64_t player(uint64_t arg) {
    struct job* j = (struct job*)arg;
    size_t size;
    const uint8_t* data = load(j->path, &size);
    int handle = sceAudioOutOpen(0, 0, 0, FRAMES, 48000, 1);
    play(handle, data, size, 4);
    sceAudioOutClose(handle);
    return 0;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* mode = args->argc > 1 ? args->argv[1] : "";
    int r = sceAudioOutInit();
    if (r != 0) {
        printf("init 0x%x\n", r);
        exit(1);
    }
    if (strcmp(mode, "stereo") == 0) {
        size_t size;
        const uint8_t* data = load(args->argv[2], &size);
        int handle = sceAudioOutOpen(0, 0, 0, FRAMES, 48000, 1);
        int volumes[8] = {16384};
        printf("volume %d\n", sceAudioOutSetVolume(handle, 1, volumes));
        play(handle, data, size, 4);
        uint64_t t = 0;
        printf("last output time %s\n",
               sceAudioOutGetLastOutputTime(handle, &t) == 0 && t > 0 ? "set" : "missing");
        printf("close %d\n", sceAudioOutClose(handle));
    } else if (strcmp(mode, "surround") == 0) {
        size_t size;
        const uint8_t* data = load(args->argv[2], &size);
        int handle = sceAudioOutOpen(0, 0, 0, FRAMES, 48000, 5);
        play(handle, data, size, 32);
        printf("close %d\n", sceAudioOutClose(handle));
    } else if (strcmp(mode, "two") == 0) {
        struct job jobs[2] = {{args->argv[2]}, {args->argv[3]}};
        ScePthread threads[2];
        for (int i = 0; i < 2; ++i)
            scePthreadCreate(&threads[i], 0, player, (uint64_t)&jobs[i], "player");
        for (int i = 0; i < 2; ++i)
            scePthreadJoin(threads[i], 0);
        printf("both played\n");
    } else if (strcmp(mode, "timer") == 0) {
        int handle = sceAudioOutOpen(0, 0, 0, FRAMES, 48000, 1);
        uint64_t start = sceKernelGetProcessTime();
        for (int i = 0; i < 21; ++i)
            sceAudioOutOutput(handle, silence);
        uint64_t elapsed = sceKernelGetProcessTime() - start;
        /* The first buffer starts the clock: twenty durations follow. */
        printf("paced: %s\n", elapsed >= 20 * 21333 ? "yes" : "no");
    }
    exit(0);
}
