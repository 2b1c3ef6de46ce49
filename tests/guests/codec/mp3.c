/* MP3 through audio-codec batches: the stream is decoded in runs of many
 * frames into a small output buffer, batch after batch, each output
 * appended to a file under /temp0. ZARN_GUEST_ARGS: "IN OUT FORMAT" with
 * FORMAT 0 s16, 1 s32, 2 float. */
#include "ajm.h"

/* The whole file is loaded, its first frame header is parsed and printed, and a reset job is run
   on its own before decoding starts. Each later batch holds one job that reads from the current
   input position and reports through the sideband how much it used and wrote. The same batch,
   output and sideband memory serves every round, so each batch is waited for and its output
   written before the next is built. */
ZARN_PROCESS_PARAM(0x04508101);

#define RW 3
/* Small enough that long input takes several batches: in s16 stereo it holds 4096 samples, about
   three and a half frames of 1152. */
#define OUT_BYTES (16 * 1024)

/* The library fills this by position, so the order and sizes of the fields matter; they add up to
   64 bytes without padding. The control job passes only 8 bytes, which cover result and internal. */
struct sideband {
    int32_t result, internal;
    uint32_t used, written;
    uint64_t samples;
    uint32_t channels, mask, rate, format, bit_rate, zero;
    uint32_t remaining;
    uint16_t skip, dropped;
    uint32_t frames, zero2;
};

static uint8_t* map(size_t size) {
    /* Rounds up to whole 64 KiB blocks, the alignment asked for below: 0x10001 becomes 0x20000. */
    size = (size + 0xFFFF) & ~(size_t)0xFFFF;
    int64_t offset = 0;
    void* address = 0;
    if (sceKernelAllocateDirectMemory(0, (int64_t)sceKernelGetDirectMemorySize(), size, 0x10000, 0,
                                      &offset) != 0 ||
        sceKernelMapDirectMemory(&address, size, RW, 0, offset, 0x10000) != 0) {
        printf("no memory\n");
        exit(1);
    }
    return address;
}

static uint8_t* load(const char* path, size_t* size) {
    int64_t fd = sceKernelOpen(path, ZARN_O_RDONLY, 0);
    struct zarn_stat st;
    if (fd < 0 || sceKernelFstat((int)fd, &st) != 0) {
        printf("cannot open %s\n", path);
        exit(1);
    }
    /* The extra byte keeps the mapping from being empty for an empty file. */
    uint8_t* data = map((size_t)st.size + 1);
    if (sceKernelRead((int)fd, data, (size_t)st.size) != st.size) exit(1);
    sceKernelClose((int)fd);
    *size = (size_t)st.size;
    return data;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    if (args->argc < 4) exit(2);
    size_t size;
    const uint8_t* stream = load(args->argv[1], &size);
    const uint64_t format = (uint64_t)(args->argv[3][0] - '0');

    uint32_t record[10];
    int r = sceAjmDecMp3ParseFrame(stream, size, 1, record);
    printf("parse %d: size %u, channels %u, samples %u, bit rate %u, rate %u, delay %u, frames %u, "
           "total %u, kind %u\n",
           r, record[0], record[2], record[3], record[4], record[5], record[6], record[7],
           record[8], record[9]);

    uint32_t context = 0, instance = 0;
    /* The shifts bind tighter than |, so the flags for format 1 are 1 + 16 + 128 = 145. The chain
       stops at the first call that answers nonzero. */
    if (sceAjmInitialize(0, &context) || sceAjmModuleRegister(context, 0, 0) ||
        sceAjmInstanceCreate(context, 0, 1 | 2 << 3 | format << 7, &instance)) {
        printf("no instance\n");
        exit(1);
    }
    int64_t out_fd =
        sceKernelOpen(args->argv[2], ZARN_O_WRONLY | ZARN_O_CREAT | ZARN_O_TRUNC, 0644);
    uint8_t* output = map(OUT_BYTES);
    uint8_t* batch = map(4096);
    struct sideband sb;
    /* A control job first: it has no result, so only the full trace shows it. */
    uint8_t* end = sceAjmBatchJobControlBufferRa(batch, instance, AJM_RESET, 0, 0, &sb, 8, 0);
    uint32_t control_id = 0;
    if (sceAjmBatchStartBuffer(context, batch, (size_t)(end - batch), 0, 0, &control_id) != 0 ||
        sceAjmBatchWait(context, control_id, 0, 0) != 0 || sb.result != 0) {
        printf("control job failed\n");
        exit(1);
    }
    size_t at = 0;
    unsigned batches = 0, frames = 0;
    uint64_t flags = AJM_MULTIPLE_FRAMES | AJM_STREAM | AJM_FORMAT | AJM_GAPLESS | AJM_RESET;
    while (at < size) {
        uint8_t* end = sceAjmBatchJobRunBufferRa(batch, instance, flags, stream + at, size - at,
                                                 output, OUT_BYTES, &sb, sizeof sb, 0);
        /* Only the first run resets the decoder; later ones must carry on from the state the
           previous batch left. */
        flags &= ~AJM_RESET;
        uint32_t id = 0;
        uint8_t error[32];
        if (sceAjmBatchStartBuffer(context, batch, (size_t)(end - batch), 0, error, &id) != 0 ||
            sceAjmBatchWait(context, id, 0, error) != 0) {
            printf("batch failed\n");
            exit(1);
        }
        ++batches;
        frames += sb.frames;
        /* Written before the result is tested, so samples decoded ahead of an error still reach
           the file. */
        if (sb.written) sceKernelWrite((int)out_fd, output, sb.written);
        /* Moves on by what the job consumed, not by what it was offered; the rest is offered
           again. */
        at += sb.used;
        if ((uint32_t)sb.result & 0xC0000000u) {
            printf("decode failed: %#x internal %d at %u\n", (unsigned)sb.result, sb.internal,
                   (unsigned)at);
            break;
        }
        /* With neither input used nor output written, the next round would be the same and the
           loop would not end. Output alone is still progress. */
        if (sb.used == 0 && sb.written == 0) break;
    }
    sceKernelClose((int)out_fd);
    printf("decoded: %u frames in %u batches, %llu samples, %u ch, %u Hz, %u bit/s, format %u, "
           "remaining %u, input left %u\n",
           frames, batches, (unsigned long long)sb.samples, sb.channels, sb.rate, sb.bit_rate,
           sb.format, sb.remaining, (unsigned)(size - at));
    sceAjmInstanceDestroy(context, instance);
    sceAjmFinalize(context);
    exit(0);
}
