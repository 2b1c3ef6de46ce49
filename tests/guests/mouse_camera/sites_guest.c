/* A game loop over the camera functions of camera_sites.S: reads the pad,
 * calls one scene's camera functions on their objects through a caller
 * that checks the registers around each call, and prints the objects'
 * fields when they change.
 * Arguments: seconds, scene, restore_ms. Scene "all" calls every function
 * each frame; the others one camera each. Until restore_ms the "game" puts
 * the printed fields back after each call. */
#include "../input/pad.h"

ZARN_PROCESS_PARAM(0x05508001);

void call_with_registers(void (*fn)(void), uint64_t* regs, uint8_t* xmm);
void fh1_camera_manager_fn(void), camera_update_probe(void), fh1_follow_fn(void),
    fh1_follow_set_fn(void), fh1_follow_start_fn(void), fh1_pad_update_fn(void), fh1_aim_fn(void),
    fh1_aim_post_fn(void), fh1_zoom_f_fn(void), fh1_cover_fn(void), fh2_follow_100_fn(void),
    fh2_follow_fn(void), fh2_cover_fn(void), fh2_cover_100_fn(void), fh2_aim_fn(void),
    fh2_aim_100_fn(void), fh3_follow_100_fn(void), fh3_follow_fn(void), fh3_cover_100_fn(void),
    fh3_cover_fn(void), fh3_aim_fn(void), fh3_edge_aim_fn(void), fh3_aim_update_fn(void),
    fh3_aim_100_fn(void), fh1_car_fn(void);
extern char fh1_camera_manager_site[], manager_block[], call_with_registers_return[];
extern uint64_t site_flags_in, site_flags_seen, probe_rsi;
extern uint8_t red_zone_lost;

enum { RAX, RBX, RCX, RDX, RSI, RDI, RBP, R8, R9, R10, R11, R12, R13, R14, R15, SPARE, FLAGS };
#define XMM0 (1u << 20)
#define DF 0x400u
/* What the flags check compares at a mid-function site. */
#define ARITH 0x8d5u

enum { OBJ_SIZE = 0xA000 };

/* One camera function: what it gets in which register, and what its own
 * code leaves changed (the registers the check skips). */
struct site {
    const char* name;
    void (*fn)(void);
    int object_reg; /* RDI or RSI */
    int second_reg; /* a register that gets the site's second object, or -1 */
    uint32_t changed;
    int mid_flags; /* the function notes the flags that reach its site */
    unsigned fields[6];
    int field_count;
};

#define B(r) (1u << (r))
#define FH3_FOLLOW                                                                                 \
    { 0x78c0, 0x78c4, 0x78c8, 0x7874 }
/* The direction, then its two copies. */
#define EDGE_FIELDS                                                                                \
    { 0x200, 0x204, 0x208, 0x210, 0x218, 0x230 }
static const struct site sites[] = {
    {"manager", fh1_camera_manager_fn, R14, -1, B(RDI) | B(RDX) | B(RSI) | XMM0, 1, {0}, 0},
    {"fh1follow", fh1_follow_fn, RDI, -1, B(RAX), 0, {0x1310, 0x1314, 0x1318, 0x12bc}, 4},
    {"fh1set", fh1_follow_set_fn, RDI, RSI, B(RAX) | XMM0, 0, {0}, 0},
    {"fh1start", fh1_follow_start_fn, RDI, RSI, B(RAX) | XMM0, 0, {0}, 0},
    {"fh1sticks", fh1_pad_update_fn, RDI, -1, B(RAX) | B(RCX), 0, {8, 0xc, 0x18, 0x1c}, 4},
    {"fh1aim", fh1_aim_fn, RSI, RDX, 0, 0, {0x1680, 0x1684, 0x1688, 0x16b0, 0x16b4, 0x16b8}, 6},
    {"fh1aimpost", fh1_aim_post_fn, RDI, -1, XMM0, 0, {0x1830, 0x1834, 0x1838}, 3},
    {"fh1zoomf", fh1_zoom_f_fn, RDI, -1, XMM0, 1, {0}, 0},
    {"fh1cover", fh1_cover_fn, RSI, -1, B(RAX), 0, {0x240, 0x244, 0x248, 0x230}, 4},
    {"fh2follow100", fh2_follow_100_fn, RDI, -1, 0, 0, {0x9ec0, 0x9ec4, 0x9ec8, 0x9e60}, 4},
    {"fh2follow", fh2_follow_fn, RDI, -1, B(RAX) | B(RDX), 0, {0x9ec0, 0x9ec4, 0x9ec8, 0x9e60}, 4},
    {"fh2cover", fh2_cover_fn, RSI, -1, 0, 0, {0x1c0, 0x1c4, 0x1c8, 0x1b0}, 4},
    {"fh2cover100", fh2_cover_100_fn, RSI, -1, 0, 0, {0x1c0, 0x1c4, 0x1c8, 0x1b0}, 4},
    {"fh2aim", fh2_aim_fn, RDI, -1, B(RAX), 0, {0x1f30, 0x1f34, 0x1f38, 0xdc0, 0xdc4, 0xdc8}, 6},
    {"fh2aim100", fh2_aim_100_fn, RDI, -1, B(RAX), 0, {0x1f30, 0x1f34, 0x1f38}, 3},
    {"fh3follow100", fh3_follow_100_fn, RDI, -1, 0, 0, FH3_FOLLOW, 4},
    {"fh3follow", fh3_follow_fn, RDI, -1, B(RAX) | B(RCX) | B(RDX), 0, FH3_FOLLOW, 4},
    {"fh3cover100", fh3_cover_100_fn, RSI, -1, B(RAX), 0, {0x2f0, 0x2f4, 0x2f8, 0x2e0}, 4},
    {"fh3cover", fh3_cover_fn, RSI, -1, B(RAX), 0, {0x2f0, 0x2f4, 0x2f8, 0x2e0}, 4},
    {"fh3aim", fh3_aim_fn, RDI, -1, B(RAX), 0, {0x200, 0x204, 0x208, 0x11e0, 0x11e4, 0x11e8}, 6},
    {"fh3edge", fh3_edge_aim_fn, RSI, RDX, B(RAX) | B(RDX), 0, EDGE_FIELDS, 6},
    {"fh3aimupdate", fh3_aim_update_fn, RSI, -1, B(RAX), 0, {0x11e0, 0x11e4, 0x11e8}, 3},
    {"fh3aim100", fh3_aim_100_fn, RDI, -1, B(RAX), 0, {0x200, 0x204, 0x208}, 3},
    {"fh1car", fh1_car_fn, RSI, -1, 0, 0, {0x27c, 0x280, 0x288, 0x28c}, 4},
};
#define SITES ((int)(sizeof sites / sizeof sites[0]))

static uint8_t objects[SITES][OBJ_SIZE] __attribute__((aligned(64)));
static uint8_t second_object[SITES][0x100] __attribute__((aligned(64)));
static uint8_t state_[0x100] __attribute__((aligned(16)));
static uint64_t vtable[20];

static float* at(uint8_t* base, unsigned offset) {
    return (float*)(base + offset);
}

static void put3(uint8_t* base, unsigned offset, float x, float y, float z) {
    float* f = at(base, offset);
    f[0] = x, f[1] = y, f[2] = z;
}

/* Valid fields for every camera: unit directions, an arc in the middle, a
 * level pitch, an identity climbing pose, a turret with its limits. */
static void set_up(int i) {
    uint8_t* o = objects[i];
    uint8_t* s = second_object[i];
    memset(o, 0, OBJ_SIZE);
    memset(s, 0, sizeof second_object[i]);
    const char* n = sites[i].name;
    if (!strcmp(n, "manager")) {
        vtable[19] = (uint64_t)camera_update_probe;
        *(uint64_t*)o = (uint64_t)vtable;
    } else if (!strcmp(n, "fh1follow")) {
        put3(o, 0x1310, 0, 0, -1), *at(o, 0x12bc) = 0.5f;
    } else if (!strcmp(n, "fh1set") || !strcmp(n, "fh1start")) {
        put3(o, 0x1310, 0, 0, -1), put3(s, 0, 0, 0, -1);
    } else if (!strcmp(n, "fh1aim") || !strcmp(n, "fh1aimpost") || !strcmp(n, "fh1zoomf")) {
        put3(o, 0x1680, 0, 0, 1), put3(o, 0x16b0, 0, 0, 1), put3(o, 0x1830, 0, 0, 1);
        *(uint64_t*)s = (uint64_t)(s + 0x40); /* the aim point pointer */
    } else if (!strcmp(n, "fh1cover")) {
        put3(o, 0x240, 0, 0, 1);
    } else if (!strncmp(n, "fh2follow", 9)) {
        put3(o, 0x9ec0, 0, 0, -1), *at(o, 0x9e60) = 0.5f;
    } else if (!strncmp(n, "fh2cover", 8)) {
        put3(o, 0x1c0, 0, 0, 1);
    } else if (!strncmp(n, "fh2aim", 6)) {
        put3(o, 0x1f30, 0, 0, 1), put3(o, 0xdc0, 0, 0, 1), put3(o, 0xd90, 0, 0, 1);
    } else if (!strncmp(n, "fh3follow", 9)) {
        put3(o, 0x78c0, 0, 0, -1), *at(o, 0x7874) = 0.5f;
    } else if (!strncmp(n, "fh3cover", 8)) {
        put3(o, 0x2f0, 0, 0, 1);
    } else if (!strcmp(n, "fh3aim") || !strcmp(n, "fh3aim100")) {
        put3(o, 0x200, 0, 0, 1), put3(o, 0x11e0, 0, 0, 1);
    } else if (!strcmp(n, "fh3aimupdate")) {
        put3(o, 0x11e0, 0, 0, 1);
    } else if (!strcmp(n, "fh3edge")) {
        put3(o, 0x200, 0, 0, 1), put3(o, 0x210, 0, 0, 1), put3(o, 0x230, 0, 0, 1);
        at(s, 0x10)[3] = 1.0f; /* quaternion (0, 0, 0, 1) */
    } else if (!strcmp(n, "fh1car")) {
        float* limits = at(s, 0);
        limits[0x1c / 4] = 90, limits[0x20 / 4] = 90;
        limits[0x24 / 4] = -60, limits[0x28 / 4] = 60;
        limits[0x2c / 4] = -90, limits[0x30 / 4] = 90;
        *(uint64_t*)(o + 0x1e8) = (uint64_t)limits;
    }
}

static unsigned number(const char* text, unsigned fallback) {
    unsigned n = 0;
    if (!text || *text < '0' || *text > '9') return fallback;
    while (*text >= '0' && *text <= '9')
        n = n * 10 + (unsigned)(*text++ - '0');
    return n;
}

static int micro(float v) {
    return (int)(v * 1000000.0f);
}

/* The sites diverted at their function's first instruction. */
static int at_entry(const char* name) {
    return strcmp(name, "manager") && strcmp(name, "fh1follow") && strcmp(name, "fh1aimpost") &&
           strcmp(name, "fh1zoomf");
}

/* Calls site i once on object; prints which registers came back changed. */
static void call_site(int i, uint8_t* object, uint64_t ms) {
    const struct site* s = &sites[i];
    uint64_t regs[17], want[17];
    uint8_t xmm[256], xmm_want[256];
    for (int r = 0; r < 16; ++r)
        regs[r] = 0x0101010101010101ull * (uint64_t)(r + 3);
    regs[R9] &= ~0xffull; /* the FH1 follow flag byte: not set */
    regs[s->object_reg] = (uint64_t)object;
    if (s->second_reg >= 0) regs[s->second_reg] = (uint64_t)second_object[i];
    if (!strcmp(s->name, "fh1sticks")) regs[RDI] = (uint64_t)state_;
    if (!strcmp(s->name, "manager")) regs[RAX] = (uint64_t)camera_update_probe;
    /* Every arithmetic flag and the direction flag set: a thunk inside a
     * function must put all of them back. */
    regs[FLAGS] = 0x202 | DF | ARITH;
    site_flags_in = regs[FLAGS];
    site_flags_seen = 0;
    probe_rsi = 0;
    for (int b = 0; b < 256; ++b)
        xmm[b] = (uint8_t)(b * 5 + 1);
    memcpy(want, regs, sizeof regs);
    memcpy(xmm_want, xmm, sizeof xmm);
    call_with_registers(s->fn, regs, xmm);
    uint32_t bad = 0;
    /* A thunk at a function's first instruction, diverted by a jump there,
     * keeps what the function may read: not r10, r11 or xmm8-15, and DF
     * clear as the calling convention has it there. */
    const int entry = at_entry(s->name) && *(const uint8_t*)s->fn == 0xE9;
    for (int r = 0; r < 16; ++r)
        if (r != SPARE && !(s->changed & B(r)) && regs[r] != want[r] &&
            !(entry && (r == R10 || r == R11)))
            bad |= B(r);
    if ((regs[FLAGS] & DF) != (entry ? 0 : DF)) bad |= B(FLAGS);
    if (s->mid_flags && (site_flags_seen & ARITH) != (want[FLAGS] & ARITH)) bad |= B(FLAGS);
    const int from = (s->changed & XMM0) ? 16 : 0;
    const int upto = entry ? 8 * 16 : (int)sizeof xmm;
    if (memcmp(xmm + from, xmm_want + from, (size_t)(upto - from)) != 0) bad |= 1u << 21;
    if (!strcmp(s->name, "manager") && probe_rsi != (uint64_t)object) bad |= B(RSI);
    if (red_zone_lost) bad |= 1u << 22;
    red_zone_lost = 0;
    if (bad) printf("%u ms: registers changed around %s: %#x\n", (unsigned)ms, s->name, bad);
}

static int site_index(const char* name) {
    for (int i = 0; i < SITES; ++i)
        if (!strcmp(sites[i].name, name)) return i;
    return -1;
}

/* Scenes of more than one site, called in this order each frame; shared:
 * all on the first one's object, as one camera the game hands to each. */
struct scene {
    const char* name;
    const char* sites[3];
    int shared;
};
static const struct scene scenes[] = {
    {"fh1zoom", {"fh1aim", "fh1aimpost", "fh1zoomf"}, 1},
    {"fh1game", {"fh1sticks", "fh1follow", 0}, 0},
    {"fh1cut", {"fh1follow", "fh1set", 0}, 1},
};

static int order[SITES], object_of[SITES], count;

/* The sites a scene calls: all of them, one, or a scene's list. */
static int choose(const char* name) {
    count = 0;
    if (!strcmp(name, "all")) {
        for (int i = 0; i < SITES; ++i)
            order[count] = object_of[count] = i, ++count;
        return 1;
    }
    const int one = site_index(name);
    if (one >= 0) {
        order[0] = object_of[0] = one, count = 1;
        return 1;
    }
    for (unsigned k = 0; k < sizeof scenes / sizeof scenes[0]; ++k) {
        if (strcmp(scenes[k].name, name) != 0) continue;
        for (int j = 0; j < 3 && scenes[k].sites[j]; ++j) {
            order[count] = site_index(scenes[k].sites[j]);
            object_of[count] = scenes[k].shared ? order[0] : order[count];
            ++count;
        }
        return 1;
    }
    return 0;
}

static uint8_t* object(int k) {
    return !strcmp(sites[order[k]].name, "fh1sticks") ? state_ : objects[object_of[k]];
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const uint64_t end = (uint64_t)number(args->argc > 1 ? args->argv[1] : 0, 20) * 1000000u;
    const char* scene = args->argc > 2 ? args->argv[2] : "all";
    const uint64_t restore = (uint64_t)number(args->argc > 3 ? args->argv[3] : 0, 0) * 1000u;
    if (!choose(scene)) {
        printf("mouse camera guest: no scene %s\n", scene);
        exit(2);
    }
    const int print = strcmp(scene, "all") != 0;
    for (int i = 0; i < SITES; ++i)
        set_up(i);
    printf("mouse camera guest: manager site %#llx update %#llx block %#llx return %#llx\n",
           (unsigned long long)fh1_camera_manager_site, (unsigned long long)camera_update_probe,
           (unsigned long long)manager_block, (unsigned long long)call_with_registers_return);
    scePadInit();
    const int handle = scePadOpen(1, 0, 0, 0);
    struct pad_data now;
    unsigned last_rx = 128;
    int last[16] = {0};
    uint64_t frames = 0;
    const uint64_t start = sceKernelGetProcessTime();
    printf("mouse camera guest: ready\n");
    for (uint64_t t = 0; t < end; t = sceKernelGetProcessTime() - start) {
        if (scePadReadState(handle, &now) != 0) {
            printf("mouse camera guest: pad read failed\n");
            exit(1);
        }
        if (now.rx != last_rx) {
            printf("%u ms: right stick x %u\n", (unsigned)(t / 1000), now.rx);
            last_rx = now.rx;
        }
        int seen[16] = {0}, n = 0;
        for (int k = 0; k < count; ++k) {
            call_site(order[k], objects[object_of[k]], t / 1000);
            const struct site* s = &sites[order[k]];
            for (int f = 0; print && f < s->field_count && n < 16; ++f)
                seen[n++] = micro(*at(object(k), s->fields[f]));
        }
        if (n && memcmp(seen, last, sizeof seen) != 0) {
            /* One write for the whole line: the runtime's own messages
             * from other threads would otherwise land inside it. */
            char line[320];
            int len = snprintf(line, sizeof line, "%u ms: fields", (unsigned)(t / 1000));
            for (int f = 0; f < n && len > 0 && (size_t)len < sizeof line; ++f)
                len += snprintf(line + len, sizeof line - (size_t)len, " %d", seen[f]);
            printf("%s\n", line);
            memcpy(last, seen, sizeof seen);
        }
        /* The sticks are the pad's each frame; the cameras are put back
         * while the game keeps no turns. */
        for (int k = 0, f = 0; print && k < count; f += sites[order[k]].field_count, ++k) {
            if (!strcmp(sites[order[k]].name, "fh1sticks")) {
                memset(state_, 0, sizeof state_);
                memset(last + f, 0, 4 * sizeof last[0]);
            } else if (t < restore) {
                set_up(object_of[k]);
            }
        }
        ++frames;
        sceKernelUsleep(16000);
    }
    printf("mouse camera guest: done after %llu frames\n", (unsigned long long)frames);
    exit(0);
}
