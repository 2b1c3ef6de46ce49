/* A kernel writes 256 dwords through a buffer descriptor of 2^32 - 1 records
 * (clamped to what is mapped), then a label lands in a page the descriptor
 * covers but the kernel never wrote: an end-of-pipe label and a data write,
 * each after a dispatch of its own. The guest waits for the
 * label on the CPU and checks the kernel's words: with precise readbacks
 * the label's page is one the GPU may have written, and its readback must
 * not put back the page as it was before the label. */
#include "../gnm/gnm_guest.h"
#include "first_frame_shaders.h"

ZARN_PROCESS_PARAM(0x05050001);

int sceGnmDispatchDirect(uint32_t* cmdbuf, uint32_t size, uint32_t x, uint32_t y, uint32_t z,
                         uint32_t flags);

enum {
    CS = 0x0000,
    OUTPUT = 0x10000,
    LABEL = 0x28000,
    DATA_SIZE = 0x30000,
};

static uint32_t* sh(uint32_t* p, uint32_t reg, uint32_t value) {
    p[0] = gnm_type3(0x76, 1);
    p[1] = reg - 0x2C00;
    p[2] = value;
    return p + 3;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    gnm_start();
    uint8_t* data = gnm_map_direct(DATA_SIZE, "wide_buffer_label");
    const uint64_t base = (uint64_t)(uintptr_t)data;
    gnm_put_shader(data + CS, gcn_cs_fill, sizeof(gcn_cs_fill), 0xF1F00005);
    /* Each kind of label the processor stores, in a page of its own, after
     * a dispatch of its own. */
    static const char* const kinds[] = {"end-of-pipe", "write-data"};
    for (uint32_t k = 0; k < 2; ++k) {
        volatile uint32_t* label = (volatile uint32_t*)(data + LABEL + k * 0x1000);
        *label = 0;
        uint32_t* commands = gnm_alloc(0x1000);
        uint32_t* p = commands;
        const uint64_t cs = base + CS, out = base + OUTPUT;
        p = sh(p, 0x2E07, 64); /* COMPUTE_NUM_THREAD_X */
        p = sh(p, 0x2E08, 1);
        p = sh(p, 0x2E09, 1);
        p = sh(p, 0x2E0C, (uint32_t)(cs >> 8));
        p = sh(p, 0x2E0D, (uint32_t)(cs >> 40));
        p = sh(p, 0x2E13, (4u << 1) | (1u << 7)); /* four user registers, group id X */
        p = sh(p, 0x2E40, (uint32_t)out);
        p = sh(p, 0x2E41, ((uint32_t)(out >> 32) & 0xFFFF) | (4u << 16)); /* stride 4 */
        p = sh(p, 0x2E42, 0xFFFFFFFFu);                                   /* records */
        p = sh(p, 0x2E43, 0x24FAC);                                       /* xyzw, 32 Uint */
        if (sceGnmDispatchDirect(p, 9, 4, 1, 1, 0) != 0) {
            printf("wide_buffer_label: dispatch refused\n");
            exit(1);
        }
        p += 9;
        p = k == 0 ? gnm_eop(p, label, 1) : gnm_write_data(p, label, 1);
        if (gnm_submit(commands, p) != 0 || sceGnmSubmitDone() != 0) {
            printf("wide_buffer_label: submission refused\n");
            exit(1);
        }
        const int arrived = gnm_await(label, 1);
        printf("wide_buffer_label: %s label %s\n", kinds[k], arrived ? "arrived" : "never arrived");
    }
    const volatile uint32_t* words = (const volatile uint32_t*)(data + OUTPUT);
    uint32_t right = 0;
    for (uint32_t i = 0; i < 256; ++i)
        right += words[i] == 7 * i + 3;
    printf("wide_buffer_label: %u of 256 words right\n", right);
    exit(0);
}
