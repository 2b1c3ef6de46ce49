/* Many draws a frame: a 1280x720 linear display buffer drawn each frame by
 * 2000 draws, one a cell of a 50 by 40 grid. Each draw moves the viewport
 * onto its cell and points its pixel shader at a constant buffer of its
 * own, whose colour the CPU writes anew before every frame: the colours
 * change with the frame until frame STEADY and stay fixed after it. A draw
 * covers the half of its cell above the cell's diagonal (top left to
 * bottom right). */
#include "../gnm/gnm_guest.h"
#include "../videoout/videoout.h"
#include "many_draws_shaders.h"

ZARN_PROCESS_PARAM(0x05050001);

#define W 1280
#define H 720
#define COLUMNS 50
#define ROWS 40
#define DRAWS (COLUMNS * ROWS)
#define FRAMES 60
#define STEADY 20
#define BACKGROUND 0xFF102030u /* A8R8G8B8 */

int sceGnmDrawIndexAuto(uint32_t* cmdbuf, uint32_t size, uint32_t index_count, uint32_t flags);

/* Offsets in the data mapping. */
enum {
    VS = 0x0000,
    PS = 0x0400,
    LABEL = 0x1000,
    CONSTANTS = 0x10000, /* 16 bytes a draw */
    COMMANDS = 0x20000,
    DATA_SIZE = 0x80000,
};

static uint8_t* data;
static uint64_t data_address;

static void put_shader(uint32_t at, const uint8_t* code, uint32_t bytes, uint64_t hash) {
    gnm_put_shader(data + at, code, bytes, hash);
}

static uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

static uint32_t* ctx(uint32_t* p, uint32_t reg, uint32_t value) {
    p[0] = gnm_type3(0x69, 1);
    p[1] = reg - 0xA000;
    p[2] = value;
    return p + 3;
}

static uint32_t* sh(uint32_t* p, uint32_t reg, uint32_t value) {
    p[0] = gnm_type3(0x76, 1);
    p[1] = reg - 0x2C00;
    p[2] = value;
    return p + 3;
}

/* Colour channel c (0 red, 1 green, 2 blue) of draw i in frame f, 0 to 255;
 * the test computes the same. */
static uint32_t channel(uint32_t i, uint32_t f, uint32_t c) {
    if (f > STEADY) f = STEADY;
    return (i * (7 + 6 * c) + f * (3 + c) + 40 * c) & 0xFF;
}

static void write_constants(uint32_t frame) {
    float* constants = (float*)(data + CONSTANTS);
    for (uint32_t i = 0; i < DRAWS; ++i) {
        for (uint32_t c = 0; c < 3; ++c)
            constants[4 * i + c] = (float)channel(i, frame, c) / 255.0f;
        constants[4 * i + 3] = 1.0f;
    }
}

static uint32_t* frame_commands(uint32_t* p, uint64_t display) {
    const uint64_t vs = data_address + VS, ps = data_address + PS;
    p = sh(p, 0x2C08, (uint32_t)(ps >> 8));
    p = sh(p, 0x2C09, (uint32_t)(ps >> 40));
    p = sh(p, 0x2C0B, 4u << 1); /* four user registers: the constant buffer's V# */
    p = sh(p, 0x2C48, (uint32_t)(vs >> 8));
    p = sh(p, 0x2C49, (uint32_t)(vs >> 40));
    p = ctx(p, 0xA202, (1u << 4) | (0xCCu << 16)); /* CB_COLOR_CONTROL: normal, copy */
    p = ctx(p, 0xA08E, 0xF);                       /* CB_TARGET_MASK */
    p = ctx(p, 0xA08F, 0xF);                       /* CB_SHADER_MASK */
    p = ctx(p, 0xA1C5, 9);                         /* SPI_SHADER_COL_FORMAT: 32_ABGR */
    p = ctx(p, 0xA318, (uint32_t)(display >> 8));
    p = ctx(p, 0xA319, W / 8 - 1);
    p = ctx(p, 0xA31A, W * H / 64 - 1);
    p = ctx(p, 0xA31C, (10u << 2) | (1u << 11)); /* 8_8_8_8 Unorm, BGRA in memory */
    p = ctx(p, 0xA31D, 8);                       /* linear aligned */
    p = ctx(p, 0xA00C, 0);
    p = ctx(p, 0xA00D, W | (H << 16));
    p = ctx(p, 0xA081, 0x80000000);
    p = ctx(p, 0xA082, W | (H << 16));
    p = ctx(p, 0xA090, 0x80000000);
    p = ctx(p, 0xA091, W | (H << 16));
    p = ctx(p, 0xA206, 0x3F); /* PA_CL_VTE_CNTL: scales and offsets */
    p = ctx(p, 0xA113, bits(0.5f));
    p = ctx(p, 0xA114, bits(0.5f));
    p[0] = gnm_type3(0x79, 1); /* triangle list */
    p[1] = 0xC242 - 0xC000;
    p[2] = 4;
    p += 3;
    const float cell_w = (float)W / COLUMNS, cell_h = (float)H / ROWS;
    for (uint32_t i = 0; i < DRAWS; ++i) {
        const uint32_t column = i % COLUMNS, row = i / COLUMNS;
        /* The square from -0.5 to 0.5 onto the cell. */
        p[0] = gnm_type3(0x69, 4);
        p[1] = 0xA10F - 0xA000;
        p[2] = bits(cell_w);
        p[3] = bits(cell_w * ((float)column + 0.5f));
        p[4] = bits(cell_h);
        p[5] = bits(cell_h * ((float)row + 0.5f));
        p += 6;
        const uint64_t constant = data_address + CONSTANTS + 16 * i;
        p[0] = gnm_type3(0x76, 4);
        p[1] = 0x2C0C - 0x2C00;
        p[2] = (uint32_t)constant;
        p[3] = (uint32_t)(constant >> 32) & 0xFFFF;
        p[4] = 16;
        p[5] = 0x24FAC;
        p += 6;
        if (sceGnmDrawIndexAuto(p, 7, 3, 0) != 0) {
            printf("many_draws: draw %u refused\n", i);
            exit(1);
        }
        p += 7;
    }
    return p;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    data = gnm_map_direct(DATA_SIZE, "many_draws");
    data_address = (uint64_t)(uintptr_t)data;
    uint32_t* display = gnm_map_direct(W * H * 4, "many_draws");
    for (uint32_t i = 0; i < W * H; ++i)
        display[i] = BACKGROUND;
    put_shader(VS, gcn_vs_corners, sizeof(gcn_vs_corners), 0xD2A00001);
    put_shader(PS, gcn_ps_constant, sizeof(gcn_ps_constant), 0xD2A00002);

    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    int64_t flips = 0;
    sceKernelCreateEqueue(&flips, "flips");
    sceVideoOutAddFlipEvent(flips, handle, 0);
    struct vo_buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    void* buffers[1] = {display};
    if (sceVideoOutRegisterBuffers(handle, 0, buffers, 1, &attribute) != 0) {
        printf("many_draws: display buffer refused\n");
        exit(1);
    }
    printf("many_draws: %d draws a frame, %d frames\n", DRAWS, FRAMES);

    volatile uint32_t* label = (volatile uint32_t*)(data + LABEL);
    uint32_t* commands = (uint32_t*)(data + COMMANDS);
    uint32_t* end = frame_commands(commands, (uint64_t)(uintptr_t)display);
    uint32_t* value = end + 4;
    end = gnm_eop(end, label, 0);
    if ((uint8_t*)end > data + DATA_SIZE) {
        printf("many_draws: commands overrun\n");
        exit(1);
    }
    uint32_t shown = 0;
    for (uint32_t frame = 1; frame <= FRAMES; ++frame) {
        write_constants(frame);
        *value = frame;
        if (gnm_submit(commands, end) != 0 || sceGnmSubmitDone() != 0) {
            printf("many_draws: submission refused\n");
            exit(1);
        }
        if (!gnm_await(label, frame)) {
            printf("many_draws: frame %u never ended\n", frame);
            exit(1);
        }
        if (sceVideoOutSubmitFlip(handle, 0, 1, frame) != 0) {
            printf("many_draws: flip %u refused\n", frame);
            exit(1);
        }
        struct zarn_kevent ev;
        int count = 0;
        /* 2000 draws on a CPU renderer under load can take seconds. */
        unsigned timeout = 10000000;
        sceKernelWaitEqueue(flips, &ev, 1, &count, &timeout);
        shown += count == 1;
    }
    printf("many_draws: %u of %d flips shown\n", shown, FRAMES);
    /* The steady frame stays on the screen until whoever watches it has what
       it needs and creates /app0/release: a fast host runs the frames above
       in about a second. Held at most 30 s, so the guest always ends. */
    struct zarn_stat st;
    for (uint32_t held = 0; held < 1800 && sceKernelStat("/app0/release", &st) != 0; ++held) {
        if (sceVideoOutSubmitFlip(handle, 0, 1, FRAMES + 1 + held) != 0) break;
        struct zarn_kevent ev;
        int count = 0;
        unsigned timeout = 10000000;
        sceKernelWaitEqueue(flips, &ev, 1, &count, &timeout);
    }
    exit(0);
}
