/* H.264 through both video decoders: every access unit of an Annex B
 * stream (split at its delimiters) decoded with its number as attached
 * data, then flushed; each picture's visible NV12 appended to a file under
 * /temp0 and its record printed. ZARN_GUEST_ARGS: "v2 IN OUT" or
 * "v1 IN OUT", or "records" for the libraries' answers. */
#include <zarn_guest.h>

/* The stream is cut into access units, which one of two runs feeds to its decoder in order before
   flushing out the pictures still held. Both runs decode into a single frame buffer and pass each
   picture to the same function, which checks, writes and numbers it. The libraries' records are
   plain byte arrays with fields set and read at fixed offsets, the size in the first 8 bytes of
   most. The output file must be open before a run starts; the records mode needs no files. */
ZARN_PROCESS_PARAM(0x04508101);

#define RW 3

int sceVideodecQueryResourceInfo(const void* config, void* resources);
int sceVideodecCreateDecoder(const void* config, const void* resources, void* control);
int sceVideodecDecode(const void* control, const void* input, void* frame, void* picture);
int sceVideodecFlush(const void* control, void* frame, void* picture);
int sceVideodecReset(const void* control);
int sceVideodecDeleteDecoder(void* control);
int sceVideodec2QueryComputeMemoryInfo(void* info);
int sceVideodec2AllocateComputeQueue(const void* config, const void* memory, void** queue);
int sceVideodec2ReleaseComputeQueue(void* queue);
int sceVideodec2QueryDecoderMemoryInfo(const void* config, void* info);
int sceVideodec2CreateDecoder(const void* config, const void* memory, void** decoder);
int sceVideodec2DeleteDecoder(void* decoder);
int sceVideodec2Decode(void* decoder, const void* input, void* frame, void* output);
int sceVideodec2Flush(void* decoder, void* frame, void* output);
int sceVideodec2Reset(void* decoder);
int sceVideodec2GetPictureInfo(const void* output, void* picture);

static uint8_t* map(size_t size) {
    /* Rounds up to whole 64 KiB blocks, so a request for one byte maps 0x10000. */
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
    /* One byte more than the file, so that an empty file still gets a mapping. */
    uint8_t* data = map((size_t)st.size + 1);
    if (sceKernelRead((int)fd, data, (size_t)st.size) != st.size) exit(1);
    sceKernelClose((int)fd);
    *size = (size_t)st.size;
    return data;
}

/* This and the three helpers below go through memcpy because a field in a byte array need not be
   aligned for its type. Values are in the machine's own byte order. */
static uint32_t u32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static uint64_t u64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
static void set64(uint8_t* p, uint64_t v) {
    memcpy(p, &v, 8);
}
static void set32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

/* Offsets of the access units: each begins with a delimiter NAL. */
static size_t split(const uint8_t* s, size_t n, size_t* starts, size_t max) {
    size_t count = 0;
    /* The low five bits of the byte after 00 00 01 are the NAL type, and 9 is the access unit
       delimiter. A four-byte start code matches at its second zero, so the start moves back by
       one: 00 00 00 01 09 at offset 100 matches at 101 and is stored as 100. Writing i + 3 < n,
       not i < n - 3, keeps input shorter than three bytes from wrapping. */
    for (size_t i = 0; i + 3 < n && count < max; ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9)
            starts[count++] = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    return count;
}

/* Opened by _start before either run; picture appends to it. */
static int64_t out_fd;
static unsigned pictures;

/* Checks the rows past the picture and writes its visible part. */
static void picture(const uint8_t* frame, uint32_t width, uint32_t height, uint32_t pitch,
                    uint32_t rounded, uint64_t attached, int64_t pts) {
    /* Stays 1 when there are no rows past the picture. With height 1080 and rounded 1088, eight
       luma rows and four chroma rows are compared with the last visible row of their plane. */
    int repeated = 1;
    for (uint32_t y = height; y < rounded; ++y)
        repeated &=
            memcmp(frame + (size_t)y * pitch, frame + (size_t)(height - 1) * pitch, width) == 0;
    /* Chroma starts after the rounded rows, not after the visible ones. */
    const uint8_t* chroma = frame + (size_t)pitch * rounded;
    for (uint32_t y = height / 2; y < rounded / 2; ++y)
        repeated &= memcmp(chroma + (size_t)y * pitch, chroma + (size_t)(height / 2 - 1) * pitch,
                           width) == 0;
    /* Row by row, so the bytes between width and pitch stay out of the file. */
    for (uint32_t y = 0; y < height; ++y)
        sceKernelWrite((int)out_fd, frame + (size_t)y * pitch, width);
    for (uint32_t y = 0; y < height / 2; ++y)
        sceKernelWrite((int)out_fd, chroma + (size_t)y * pitch, width);
    printf("picture %u: attached %llu, pts %lld, %ux%u, pitch %u, rounded height %u, last rows "
           "%s\n",
           pictures++, (unsigned long long)attached, (long long)pts, width, height, pitch, rounded,
           repeated ? "repeated" : "DIFFER");
}

static void run_v2(const uint8_t* stream, const size_t* starts, size_t count, size_t size) {
    uint8_t config[72] = {0}, memory[72] = {0};
    set64(config, 72);
    set32(config + 0x0C, 1);
    set32(config + 0x18, 1920);
    set32(config + 0x1C, 1080);
    set64(memory, 72);
    /* Fills in the memory needs that sceVideodec2CreateDecoder takes next; the size of a frame
       buffer is read from the same record below. */
    sceVideodec2QueryDecoderMemoryInfo(config, memory);
    void* decoder = 0;
    int r = sceVideodec2CreateDecoder(config, memory, &decoder);
    if (r != 0) exit(1);
    const uint64_t frame_size = u64(memory + 0x38);
    /* Room for the frame and 120 bytes more, the size of the picture information record used
       below. */
    uint8_t* buffer = map(frame_size + 120);
    uint8_t input[48] = {0}, frame[32] = {0}, output[56] = {0};
    set64(input, 48);
    set64(frame, 32);
    /* Every picture lands in this one buffer, so it has to be written out before the next decode
       call. */
    set64(frame + 8, (uint64_t)buffer);
    set64(frame + 16, frame_size + 120);
    /* After the last unit come nine flushes: with 10 units, i from 0 to 9 decodes and from 10 to
       18 flushes. One flush may not be enough, because a decoder can hold several pictures back. */
    for (size_t i = 0; i <= count + 8; ++i) {
        /* Odd rounds use the 48-byte output record and even rounds the 56-byte one, so both sizes
           are tried on the same stream. */
        const int small = i % 2;
        set64(output, small ? 48 : 56);
        /* Marks the last 8 bytes. In a 48-byte round they lie past the record and must still read
           0xEE afterwards. */
        memset(output + 48, 0xEE, 8);
        if (i < count) {
            /* A unit runs to the start of the next one, and the last to the end of the stream. */
            const size_t end = i + 1 < count ? starts[i + 1] : size;
            set64(input + 8, (uint64_t)(stream + starts[i]));
            set64(input + 16, end - starts[i]);
            /* Unit 3 gets the time 120 and the attached number 3. Both are printed with the
               picture, so one that comes out later or in another order can be traced to its unit. */
            set64(input + 24, (uint64_t)(i * 40));
            set64(input + 40, i);
            r = sceVideodec2Decode(decoder, input, frame, output);
        } else {
            r = sceVideodec2Flush(decoder, frame, output);
        }
        if (r != 0) {
            printf("decode %u: 0x%x\n", (unsigned)i, r);
            exit(1);
        }
        /* No picture came out of this call; the decoder may hand it over in a later round. */
        if (!output[8]) continue;
        uint8_t info[120];
        memset(info, 0, sizeof info);
        set64(info, 120);
        sceVideodec2GetPictureInfo(output, info);
        const uint32_t pitch = u32(output + 0x14), rounded = u32(output + 0x18);
        /* The information record says how much to take off: pitch 1920 and rounded height 1088,
           less 0 and 8, give 1920x1080. */
        const uint32_t width = pitch - u32(info + 0x3C), height = rounded - u32(info + 0x44);
        /* Checks the output against what was passed in: the same buffer address, and a byte count
           of pitch * rounded * 3 / 2, which is 3133440 for 1920x1088. The byte at 0x35 must be 1
           exactly when something is cropped. The last test is the 0xEE mark for a small record, or
           the pitch repeated at 0x34 for a large one. A mismatch is printed and the run goes on. */
        if (frame[0x18] != 1 || output[0x0A] != 1 || u64(output + 0x20) != (uint64_t)buffer ||
            u64(output + 0x28) != (uint64_t)pitch * rounded * 3 / 2 || info[0x08] != 1 ||
            info[0x35] != (width != pitch || height != rounded) ||
            (small ? u64(output + 48) != 0xEEEEEEEEEEEEEEEEull : u32(output + 0x34) != pitch))
            printf("bad records\n");
        picture(buffer, width, height, pitch, rounded, u64(info + 0x20), (int64_t)u64(info + 0x10));
    }
    sceVideodec2DeleteDecoder(decoder);
}

/* Takes the same path as run_v2, with two differences: the decoder is reached through the caller's
   control record instead of a returned handle, and decode or flush fills the picture information
   itself, so no separate query follows. */
static void run_v1(const uint8_t* stream, const size_t* starts, size_t count, size_t size) {
    uint8_t config[40] = {0}, resources[56] = {0}, control[24] = {0};
    set64(config, 40);
    set32(config + 0x14, 1920);
    set32(config + 0x18, 1080);
    set64(resources, 56);
    sceVideodecQueryResourceInfo(config, resources);
    if (sceVideodecCreateDecoder(config, resources, control) != 0) exit(1);
    const uint64_t frame_size = u64(resources + 0x28);
    uint8_t* buffer = map(frame_size);
    uint8_t input[48] = {0}, frame[24] = {0}, info[112] = {0};
    set64(frame, 24);
    set64(frame + 8, (uint64_t)buffer);
    set64(frame + 16, frame_size);
    set64(info, 112);
    for (size_t i = 0; i <= count + 8; ++i) {
        int r;
        if (i < count) {
            const size_t end = i + 1 < count ? starts[i + 1] : size;
            set64(input + 8, (uint64_t)(stream + starts[i]));
            set64(input + 16, end - starts[i]);
            set64(input + 24, (uint64_t)(i * 40));
            set64(input + 40, i);
            r = sceVideodecDecode(control, input, frame, info);
        } else {
            r = sceVideodecFlush(control, frame, info);
        }
        if (r != 0) {
            printf("decode %u: 0x%x\n", (unsigned)i, r);
            exit(1);
        }
        /* Here the sign of a picture is a 32-bit word, where run_v2 tests a single byte. */
        if (!u32(info + 8)) continue;
        const uint32_t pitch = u32(info + 0x14), rounded = u32(info + 0x18);
        picture(buffer, pitch - u32(info + 0x48), rounded - u32(info + 0x50), pitch, rounded,
                u64(info + 0x28), (int64_t)u64(info + 0x20));
    }
    sceVideodecDeleteDecoder(control);
}

/* The libraries' fixed answers and refusals. */
static void records(void) {
    uint8_t config[72] = {0}, memory[72] = {0};
    set64(config, 72);
    set32(config + 0x0C, 1);
    set32(config + 0x18, 1920);
    set32(config + 0x1C, 1080);
    set64(memory, 72);
    int r = sceVideodec2QueryDecoderMemoryInfo(config, memory);
    printf("v2 memory %d: %llu\n", r, (unsigned long long)u64(memory + 0x38));
    uint8_t v1config[40] = {0}, resources[56] = {0};
    set64(v1config, 40);
    set32(v1config + 0x14, 1920);
    set32(v1config + 0x18, 1080);
    set64(resources, 56);
    r = sceVideodecQueryResourceInfo(v1config, resources);
    printf("v1 memory %d: %llu, gpu %llu\n", r, (unsigned long long)u64(resources + 0x28),
           (unsigned long long)u64(resources + 0x18));
    /* Only the codec field changes for this refusal. It is set back to 1 afterwards so that the
       next create yields the decoder used in the rest of the function. */
    set32(config + 0x0C, 2);
    void* decoder = 0;
    r = sceVideodec2CreateDecoder(config, memory, &decoder);
    printf("codec 2: 0x%x\n", r);
    set32(config + 0x0C, 1);
    sceVideodec2CreateDecoder(config, memory, &decoder);

    /* Handles that name no decoder are refused. */
    uint8_t bogus[64];
    /* Real, readable memory with a fixed pattern, so a library that looks behind the handle finds
       bytes that belong to no decoder. The first decoder's calls get it wrapped in a control
       record. */
    memset(bogus, 0x5A, sizeof bogus);
    uint8_t control[24] = {0};
    set64(control, 24);
    set64(control + 8, (uint64_t)bogus);
    int bad[4] = {sceVideodec2Reset(bogus), sceVideodec2DeleteDecoder(bogus),
                  sceVideodecReset(control), sceVideodecDeleteDecoder(control)};
    printf("bad handles: 0x%x 0x%x 0x%x 0x%x\n", bad[0], bad[1], bad[2], bad[3]);

    /* Output records of 56 bytes get the pitch at +0x34; 48-byte ones end
     * before it. Picture information copies at most 112 bytes. */
    uint8_t* buffer = map(u64(memory + 0x38) + 120);
    uint8_t input[48] = {0}, frame[32] = {0}, output[64];
    set64(input, 48);
    set64(frame, 32);
    set64(frame + 8, (uint64_t)buffer);
    set64(frame + 16, u64(memory + 0x38) + 120);
    memset(output, 0xEE, sizeof output);
    /* One byte short of the smaller record size, 48. */
    set64(output, 47);
    r = sceVideodec2Flush(decoder, frame, output);
    printf("output of 47 bytes: 0x%x\n", r);
    for (int i = 0; i < 9; ++i)
        sceVideodec2Decode(decoder, input, frame, output + 0); /* size 47: refused */
    uint8_t info[140];
    memset(info, 0xEE, sizeof info);
    /* A 9-byte record has a single byte after its size field, so info[8] may change while info[9]
       must keep 0xEE. */
    set64(info, 9);
    set64(output, 56);
    output[0x0A] = 1;
    /* An output record made by hand: it points at the buffer and gives the picture a size of 0.
       The buffer is filled with its own offsets, so a byte copied from it shows where it came
       from. */
    set64(output + 0x20, (uint64_t)buffer);
    set64(output + 0x28, 0);
    for (int i = 0; i < 120; ++i)
        buffer[i] = (uint8_t)i;
    sceVideodec2GetPictureInfo(output, info);
    printf("info of 9 bytes: %02x %02x\n", info[8], info[9]);
    /* With a copy limited to 112 bytes after the size field, the last byte that can change is 8 +
       112 - 1 = 119, and byte 120 must still be 0xEE. */
    set64(info, 140);
    sceVideodec2GetPictureInfo(output, info);
    printf("info of 140 bytes: %02x %02x %02x\n", info[8], info[119], info[120]);
    sceVideodec2DeleteDecoder(decoder);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    /* With no words the mode is an empty string, which strcmp can take, and the count test below
       then ends the run with 2. */
    const char* mode = args->argc > 1 ? args->argv[1] : "";
    if (strcmp(mode, "records") == 0) {
        records();
        exit(0);
    }
    if (args->argc < 4) exit(2);
    size_t size;
    const uint8_t* stream = load(args->argv[2], &size);
    /* Static because 4096 offsets of 8 bytes are 32 KiB, a lot for the stack. If a stream has more
       units, the last stored one runs to the end of the stream. */
    static size_t starts[4096];
    const size_t count = split(stream, size, starts, 4096);
    printf("%u access units\n", (unsigned)count);
    out_fd = sceKernelOpen(args->argv[3], ZARN_O_WRONLY | ZARN_O_CREAT | ZARN_O_TRUNC, 0644);
    /* Any mode other than "v2" takes the v1 path. */
    if (strcmp(mode, "v2") == 0)
        run_v2(stream, starts, count, size);
    else
        run_v1(stream, starts, count, size);
    sceKernelClose((int)out_fd);
    printf("%u pictures\n", pictures);
    exit(0);
}
