/* The first frame: a 1280x720 linear display buffer in direct memory, drawn
 * by the GPU each frame from one command buffer: a coloured triangle whose
 * vertices come from vertex buffers through a fetch subroutine, an indexed
 * quad (16-bit indices) sampling a 64x64 four-colour texture tinted by a
 * constant buffer, and a compute kernel writing 256 dwords, then an
 * end-of-pipe label. The guest checks the kernel's words after the first
 * label and flips the buffer after each. Built with VARIANTS=N (at most
 * 2000), a command buffer before the first frame draws the triangle into a
 * small target off screen in N blend variants: N pipelines more for the
 * cache to keep. Built with GPU_ONLY_TABLE, the quad's pixel shader reads
 * its resources through a table in a page the guest then protects from its
 * own CPU access, as memory only the GPU reads is mapped: its resource-table
 * walk faults there and must still find the resources. Built with
 * TABLE_PAGE_TARGET as well, each frame ends by drawing the triangle into an
 * 8x8 target in the rest of the table's page: read back to guest memory once
 * the frame is done, it keeps the page read-protected while the next frame's
 * walk loads the table, whose own bytes the GPU never wrote. */
#include "../gnm/gnm_guest.h"
#include "../videoout/videoout.h"
#include "first_frame_shaders.h"

ZARN_PROCESS_PARAM(0x05050001);

#define W 1280
#define H 720
#ifndef FRAMES
#define FRAMES 240
#endif
#define BACKGROUND 0xFF203040u /* A8R8G8B8: R 0x20, G 0x30, B 0x40 */

int sceGnmDrawIndex(uint32_t* cmdbuf, uint32_t size, uint32_t index_count, uint64_t index_addr,
                    uint32_t flags, uint32_t type);
int sceGnmDrawIndexAuto(uint32_t* cmdbuf, uint32_t size, uint32_t index_count, uint32_t flags);
int sceKernelMprotect(const void* address, uint64_t length, int prot);
int sceGnmDispatchDirect(uint32_t* cmdbuf, uint32_t size, uint32_t x, uint32_t y, uint32_t z,
                         uint32_t flags);

/* Offsets in the data mapping. */
enum {
    VS = 0x0000,
    FETCH = 0x0400,
    PS_COLOUR = 0x0800,
    PS_TEXTURE = 0x0C00,
    CS = 0x1000,
    TABLE_TRIANGLE = 0x2000,
    TABLE_QUAD = 0x2100,
    TRIANGLE_POSITIONS = 0x3000,
    TRIANGLE_COLOURS = 0x3100,
    QUAD_POSITIONS = 0x3200,
    QUAD_UVS = 0x3300,
    INDICES = 0x3400,
    CONSTANTS = 0x3800,
    TEXTURE = 0x4000,
    OUTPUT = 0x10000,
    LABEL = 0x11000,
    COMMANDS = 0x20000,
    VARIANT_COMMANDS = 0x21000,
    VARIANT_TARGET = 0x3C000,
    /* A page of its own: the quad's resource table. */
    QUAD_RESOURCES = 0x3F000,
    /* The 8x8 target after the table, in the same page. */
    SHARED_TARGET = 0x3F100,
    DATA_SIZE = 0x40000,
};

static uint8_t* data;
static uint64_t data_address;

static void put_shader(uint32_t at, const uint8_t* code, uint32_t bytes, uint64_t hash) {
    gnm_put_shader(data + at, code, bytes, hash);
}

static void put_floats(uint32_t at, const float* values, uint32_t count) {
    memcpy(data + at, values, count * 4);
}

/* A V# of float4 records. */
static void put_vsharp(uint32_t* v, uint64_t address, uint32_t stride, uint32_t records) {
    v[0] = (uint32_t)address;
    v[1] = ((uint32_t)(address >> 32) & 0xFFFF) | (stride << 16);
    v[2] = records;
    v[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 7u << 12 | 14u << 15; /* xyzw, 32_32_32_32 float */
}

/* Two attribute buffers of one triangle or quad, named by its table. */
static void put_table(uint32_t table, uint32_t positions, uint32_t attributes, uint32_t count) {
    uint32_t* t = (uint32_t*)(data + table);
    put_vsharp(t + 4, data_address + positions, 16, count);
    put_vsharp(t + 8, data_address + attributes, 16, count);
}

/* Quadrants of the texture, R G B A bytes: top left, top right, bottom
 * left, bottom right. */
static const uint32_t quadrants[4] = {0xFF2828C8u, 0xFF28C828u, 0xFFC82828u, 0xFF28C8C8u};

static void put_resources(void) {
    put_shader(VS, gcn_vs_fetch, sizeof(gcn_vs_fetch), 0xF1F00001);
    memcpy(data + FETCH, gcn_fetch, sizeof(gcn_fetch));
    put_shader(PS_COLOUR, gcn_ps_colour, sizeof(gcn_ps_colour), 0xF1F00002);
#ifdef GPU_ONLY_TABLE
    put_shader(PS_TEXTURE, gcn_ps_texture_table, sizeof(gcn_ps_texture_table), 0xF1F00003);
#else
    put_shader(PS_TEXTURE, gcn_ps_texture, sizeof(gcn_ps_texture), 0xF1F00003);
#endif
    put_shader(CS, gcn_cs_fill, sizeof(gcn_cs_fill), 0xF1F00004);

    /* Pixels (160, 90), (480, 90), (160, 630); orange (1.0, 0.6, 0.2). */
    const float triangle[12] = {-0.75f, -0.75f, 0, 1, -0.25f, -0.75f, 0, 1, -0.75f, 0.75f, 0, 1};
    const float orange[12] = {1, 0.6f, 0.2f, 1, 1, 0.6f, 0.2f, 1, 1, 0.6f, 0.2f, 1};
    put_floats(TRIANGLE_POSITIONS, triangle, 12);
    put_floats(TRIANGLE_COLOURS, orange, 12);
    put_table(TABLE_TRIANGLE, TRIANGLE_POSITIONS, TRIANGLE_COLOURS, 3);

    /* Pixels 640 to 1120 across, 180 to 540 down; texture coordinates. */
    const float quad[16] = {0, -0.5f, 0, 1, 0.75f, -0.5f, 0, 1, 0.75f, 0.5f, 0, 1, 0, 0.5f, 0, 1};
    const float uvs[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0};
    put_floats(QUAD_POSITIONS, quad, 16);
    put_floats(QUAD_UVS, uvs, 16);
    put_table(TABLE_QUAD, QUAD_POSITIONS, QUAD_UVS, 4);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    memcpy(data + INDICES, indices, sizeof(indices));
    const float tint[4] = {1, 0.5f, 1, 1};
    put_floats(CONSTANTS, tint, 4);

    uint32_t* texels = (uint32_t*)(data + TEXTURE);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            texels[y * 64 + x] = quadrants[(y >= 32) * 2 + (x >= 32)];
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

static uint32_t* uconfig(uint32_t* p, uint32_t reg, uint32_t value) {
    p[0] = gnm_type3(0x79, 1);
    p[1] = reg - 0xC000;
    p[2] = value;
    return p + 3;
}

static uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

/* The display buffer as colour target 0 with viewport and scissors over
 * it, one interpolated attribute, triangle lists. */
static uint32_t* target_state(uint32_t* p, uint64_t display) {
    p = ctx(p, 0xA202, (1u << 4) | (0xCCu << 16)); /* CB_COLOR_CONTROL: normal, copy */
    p = ctx(p, 0xA08E, 0xF);                       /* CB_TARGET_MASK */
    p = ctx(p, 0xA08F, 0xF);                       /* CB_SHADER_MASK */
    p = ctx(p, 0xA1C5, 9);                         /* SPI_SHADER_COL_FORMAT: 32_ABGR */
    p = ctx(p, 0xA318, (uint32_t)(display >> 8));
    p = ctx(p, 0xA319, W / 8 - 1);               /* PITCH */
    p = ctx(p, 0xA31A, W * H / 64 - 1);          /* SLICE */
    p = ctx(p, 0xA31C, (10u << 2) | (1u << 11)); /* INFO: 8_8_8_8 Unorm, BGRA in memory */
    p = ctx(p, 0xA31D, 8);                       /* ATTRIB: linear aligned */
    p = ctx(p, 0xA00C, 0);                       /* screen scissor */
    p = ctx(p, 0xA00D, W | (H << 16));
    p = ctx(p, 0xA081, 0x80000000); /* window scissor, no offset */
    p = ctx(p, 0xA082, W | (H << 16));
    p = ctx(p, 0xA090, 0x80000000); /* generic scissor */
    p = ctx(p, 0xA091, W | (H << 16));
    p = ctx(p, 0xA206, 0x3F); /* PA_CL_VTE_CNTL: scales and offsets */
    p = ctx(p, 0xA10F, bits(W / 2.0f));
    p = ctx(p, 0xA110, bits(W / 2.0f));
    p = ctx(p, 0xA111, bits(H / 2.0f));
    p = ctx(p, 0xA112, bits(H / 2.0f));
    p = ctx(p, 0xA113, bits(0.5f));
    p = ctx(p, 0xA114, bits(0.5f));
    p = ctx(p, 0xA1B1, 0);     /* SPI_VS_OUT_CONFIG: one parameter */
    p = ctx(p, 0xA191, 0);     /* SPI_PS_INPUT_CNTL_0: parameter 0 */
    p = ctx(p, 0xA1B3, 2);     /* SPI_PS_INPUT_ENA: perspective centre */
    p = ctx(p, 0xA1B4, 2);     /* SPI_PS_INPUT_ADDR */
    p = ctx(p, 0xA1B6, 1);     /* SPI_PS_IN_CONTROL: one input */
    p = uconfig(p, 0xC242, 4); /* triangle list */
    return p;
}

static uint32_t* vertex_shader(uint32_t* p, uint32_t table) {
    const uint64_t vs = data_address + VS, fetch = data_address + FETCH;
    const uint64_t t = data_address + table;
    p = sh(p, 0x2C48, (uint32_t)(vs >> 8));
    p = sh(p, 0x2C49, (uint32_t)(vs >> 40));
    p = sh(p, 0x2C4B, 4u << 1); /* four user registers */
    p = sh(p, 0x2C4C, (uint32_t)fetch);
    p = sh(p, 0x2C4D, (uint32_t)(fetch >> 32));
    p = sh(p, 0x2C4E, (uint32_t)t);
    p = sh(p, 0x2C4F, (uint32_t)(t >> 32));
    return p;
}

static uint32_t* pixel_shader(uint32_t* p, uint32_t at, uint32_t user_registers) {
    const uint64_t ps = data_address + at;
    p = sh(p, 0x2C08, (uint32_t)(ps >> 8));
    p = sh(p, 0x2C09, (uint32_t)(ps >> 40));
    p = sh(p, 0x2C0B, user_registers << 1);
    return p;
}

/* The quad's T#, S# and constant buffer V# as user data 0 to 15. */
static uint32_t* quad_resources(uint32_t* p) {
    const uint64_t texture = data_address + TEXTURE;
    uint32_t user[16] = {0};
    user[0] = (uint32_t)(texture >> 8);
    user[1] = ((uint32_t)(texture >> 40) & 0xFF) | (10u << 20);         /* 8_8_8_8, Unorm */
    user[2] = 63 | (63u << 14);                                         /* 64x64 */
    user[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | (8u << 20) | (9u << 28); /* linear, 2D */
    user[4] = 63u << 13;                                                /* pitch 64 */
#ifdef HUGE_TEXTURE
    /* 16384x16384 over the 16 KiB of texels: 1 GiB more than device memory
     * holds next to its staging. */
    user[2] = 16383 | (16383u << 14);
    user[4] = 16383u << 13;
#endif
    user[8] = 2 | (2 << 3) | (2 << 6); /* clamp to the last texel, point filters */
    put_vsharp(user + 12, data_address + CONSTANTS, 0, 16);
#ifdef GPU_ONLY_TABLE
    memcpy(data + QUAD_RESOURCES, user, sizeof(user));
    /* GPU read and write only. */
    if (sceKernelMprotect(data + QUAD_RESOURCES, 0x1000, 0x30) != 0) {
        printf("first_frame: the table's protection was refused\n");
        exit(1);
    }
    const uint64_t table = data_address + QUAD_RESOURCES;
    p = sh(p, 0x2C0C, (uint32_t)table);
    p = sh(p, 0x2C0D, (uint32_t)(table >> 32));
#else
    for (uint32_t i = 0; i < 16; ++i)
        p = sh(p, 0x2C0C + i, user[i]);
#endif
    return p;
}

static uint32_t* dispatch(uint32_t* p) {
    const uint64_t cs = data_address + CS, out = data_address + OUTPUT;
    p = sh(p, 0x2E07, 64); /* COMPUTE_NUM_THREAD_X */
    p = sh(p, 0x2E08, 1);
    p = sh(p, 0x2E09, 1);
    p = sh(p, 0x2E0C, (uint32_t)(cs >> 8));
    p = sh(p, 0x2E0D, (uint32_t)(cs >> 40));
    p = sh(p, 0x2E13, (4u << 1) | (1u << 7)); /* four user registers, group id X */
    p = sh(p, 0x2E40, (uint32_t)out);
    p = sh(p, 0x2E41, (uint32_t)(out >> 32));
    p = sh(p, 0x2E42, 1024);
    p = sh(p, 0x2E43, 0x24FAC); /* xyzw, 32 Uint */
    if (sceGnmDispatchDirect(p, 9, 4, 1, 1, 0) != 0) {
        printf("first_frame: dispatch refused\n");
        exit(1);
    }
    return p + 9;
}

#ifdef VARIANTS
/* The triangle into a 64x64 target in the data mapping, once per blend
 * variant: colour source and destination factors 0 to 9, five combine
 * functions, and a separate alpha source factor 0 to 3. */
static uint32_t* variants(uint32_t* p, uint64_t display, volatile uint32_t* label) {
    const uint64_t target = data_address + VARIANT_TARGET;
    p = target_state(p, display);
    p = ctx(p, 0xA318, (uint32_t)(target >> 8));
    p = ctx(p, 0xA319, 64 / 8 - 1);
    p = ctx(p, 0xA31A, 64 * 64 / 64 - 1);
    p = ctx(p, 0xA00D, 64 | (64 << 16));
    p = ctx(p, 0xA082, 64 | (64 << 16));
    p = ctx(p, 0xA091, 64 | (64 << 16));
    p = vertex_shader(p, TABLE_TRIANGLE);
    p = pixel_shader(p, PS_COLOUR, 0);
    for (uint32_t i = 0; i < VARIANTS; ++i) {
        const uint32_t source = i % 10, destination = (i / 10) % 10, function = (i / 100) % 5;
        const uint32_t alpha = (i / 500) % 4;
        p = ctx(p, 0xA1E0,
                source | (function << 5) | (destination << 8) | (alpha << 16) | (1u << 29) |
                    (1u << 30));
        if (sceGnmDrawIndexAuto(p, 7, 3, 0) != 0) {
            printf("first_frame: variant %u refused\n", i);
            exit(1);
        }
        p += 7;
    }
    p = ctx(p, 0xA1E0, 0);
    return gnm_eop(p, label, 1);
}
#endif

#ifdef TABLE_PAGE_TARGET
/* The triangle into the 8x8 target beside the quad's table. */
static uint32_t* shared_page_target(uint32_t* p, uint64_t display) {
    const uint64_t target = data_address + SHARED_TARGET;
    p = target_state(p, display);
    p = ctx(p, 0xA318, (uint32_t)(target >> 8));
    p = ctx(p, 0xA319, 8 / 8 - 1);
    p = ctx(p, 0xA31A, 8 * 8 / 64 - 1);
    p = ctx(p, 0xA00D, 8 | (8 << 16));
    p = ctx(p, 0xA082, 8 | (8 << 16));
    p = ctx(p, 0xA091, 8 | (8 << 16));
    for (uint32_t reg = 0xA10F; reg <= 0xA112; ++reg)
        p = ctx(p, reg, bits(4.0f));
    p = vertex_shader(p, TABLE_TRIANGLE);
    p = pixel_shader(p, PS_COLOUR, 0);
    if (sceGnmDrawIndexAuto(p, 7, 3, 0) != 0) {
        printf("first_frame: the shared page's triangle was refused\n");
        exit(1);
    }
    return p + 7;
}
#endif

/* The frame's commands; returns the end. */
static uint32_t* frame_commands(uint32_t* p, uint64_t display, volatile uint32_t* label,
                                uint32_t** label_value) {
    p = target_state(p, display);
    p = vertex_shader(p, TABLE_TRIANGLE);
    p = pixel_shader(p, PS_COLOUR, 0);
    if (sceGnmDrawIndexAuto(p, 7, 3, 0) != 0) {
        printf("first_frame: triangle refused\n");
        exit(1);
    }
    p += 7;
    p = vertex_shader(p, TABLE_QUAD);
#ifdef GPU_ONLY_TABLE
    p = pixel_shader(p, PS_TEXTURE, 2);
#else
    p = pixel_shader(p, PS_TEXTURE, 16);
#endif
    p = quad_resources(p);
    p[0] = gnm_type3(0x2A, 0); /* INDEX_TYPE: 16 bits */
    p[1] = 0;
    p += 2;
    if (sceGnmDrawIndex(p, 10, 6, data_address + INDICES, 0, 0) != 0) {
        printf("first_frame: quad refused\n");
        exit(1);
    }
    p += 10;
    p = dispatch(p);
#ifdef TABLE_PAGE_TARGET
    p = shared_page_target(p, display);
#endif
    *label_value = p + 4;
    return gnm_eop(p, label, 0);
}

static void check_compute(void) {
    const volatile uint32_t* out = (const volatile uint32_t*)(data + OUTPUT);
    uint32_t right = 0;
    for (uint32_t i = 0; i < 256; ++i)
        right += out[i] == 7 * i + 3;
    printf("first_frame: compute %u of 256 right\n", right);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    data = gnm_map_direct(DATA_SIZE, "first_frame");
    data_address = (uint64_t)(uintptr_t)data;
    uint32_t* display = gnm_map_direct(W * H * 4, "first_frame");
    for (uint32_t i = 0; i < W * H; ++i)
        display[i] = BACKGROUND;
    put_resources();

    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    int64_t flips = 0;
    sceKernelCreateEqueue(&flips, "flips");
    sceVideoOutAddFlipEvent(flips, handle, 0);
    struct vo_buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, VO_FORMAT_A8R8G8B8_SRGB, 1, 0, W, H, W);
    void* buffers[1] = {display};
    if (sceVideoOutRegisterBuffers(handle, 0, buffers, 1, &attribute) != 0) {
        printf("first_frame: display buffer refused\n");
        exit(1);
    }
    printf("first_frame: a triangle, a textured quad and a kernel, %d frames\n", FRAMES);

    volatile uint32_t* label = (volatile uint32_t*)(data + LABEL);
    uint32_t* value = 0;
    uint32_t* commands = (uint32_t*)(data + COMMANDS);
    uint32_t* end = frame_commands(commands, (uint64_t)(uintptr_t)display, label, &value);
#ifdef VARIANTS
    volatile uint32_t* variants_label = label + 2;
    uint32_t* variant_commands = (uint32_t*)(data + VARIANT_COMMANDS);
    uint32_t* variants_end =
        variants(variant_commands, (uint64_t)(uintptr_t)display, variants_label);
    if (gnm_submit(variant_commands, variants_end) != 0 || sceGnmSubmitDone() != 0) {
        printf("first_frame: the variants were refused\n");
        exit(1);
    }
    /* Compiling every variant before its draw takes a while, minutes on a
     * loaded machine. */
    int variants_done = 0;
    for (int i = 0; i < 8 && !variants_done; ++i)
        variants_done = gnm_await(variants_label, 1);
    if (!variants_done) {
        printf("first_frame: the variants never ended\n");
        exit(1);
    }
#endif
    uint32_t shown = 0;
    for (uint32_t frame = 1; frame <= FRAMES; ++frame) {
        *value = frame;
        if (gnm_submit(commands, end) != 0 || sceGnmSubmitDone() != 0) {
            printf("first_frame: submission refused\n");
            exit(1);
        }
        if (!gnm_await(label, frame)) {
            printf("first_frame: frame %u never ended\n", frame);
            exit(1);
        }
        if (frame == 1) check_compute();
        if (sceVideoOutSubmitFlip(handle, 0, 1, frame) != 0) {
            printf("first_frame: flip %u refused\n", frame);
            exit(1);
        }
        struct zarn_kevent ev;
        int count = 0;
        /* A flip is shown within a few vblanks; under load it may take
         * seconds. */
        unsigned timeout = 30000000;
        sceKernelWaitEqueue(flips, &ev, 1, &count, &timeout);
        shown += count == 1;
    }
    printf("first_frame: %u of %d flips shown\n", shown, FRAMES);
#ifdef TABLE_PAGE_TARGET
    {
        /* Pixel (1, 2), inside the triangle: orange, B G R A in memory, as
         * the last readback left it. */
        const volatile uint32_t* target = (const volatile uint32_t*)(data + SHARED_TARGET);
        printf("first_frame: the shared page's target holds %08x\n", target[2 * 8 + 1]);
    }
#endif
    exit(0);
}
