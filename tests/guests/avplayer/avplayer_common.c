/* Shared by the movie guests: counting allocators over flexible memory, file
 * callbacks over the guest's file functions, and an event recorder. */
#include "avplayer_guest.h"

/* Requests are counted before a slot is looked for, so one that ends in null counts as an
   allocation too. */
volatile int allocs, frees, texture_allocs, texture_frees;
volatile int event_count;
volatile int32_t events[MAX_EVENTS];
volatile uint32_t warnings[MAX_EVENTS];

/* Buffers come from slots of one flexible mapping made by default_init, so
 * no mapping is made or undone while a movie plays. Slots hold 128 KiB. */
#define SLOT_SIZE 0x20000u
/* 64 slots of 128 KiB make a pool of 8 MiB, shared by plain buffers and textures. */
#define SLOT_COUNT 64
static char* slots;
static volatile int slot_used[SLOT_COUNT];

/* Does nothing once the pool exists, so several movies can be set up in turn. If the mapping
   fails, slots stays null and every request is then refused. */
static void make_slots(void) {
    if (slots) return;
    void* pool = mmap(0, (size_t)SLOT_SIZE * SLOT_COUNT, 3, ZARN_MAP_ANON, -1, 0);
    if (pool != (void*)-1) slots = pool;
}

/* Hands out the first free slot, a whole one whatever the size: 0x20000 bytes fit, 0x20001 get
   null. Null also means that all slots are taken or the pool was never made. */
static void* take_slot(uint32_t size) {
    if (size > SLOT_SIZE || !slots) return 0;
    /* The exchange returns the old mark, so of several threads trying one slot only the one that
       sees 0 owns it. Writing 1 over a 1 changes nothing. */
    for (int i = 0; i < SLOT_COUNT; ++i)
        if (__atomic_exchange_n(&slot_used[i], 1, __ATOMIC_ACQ_REL) == 0)
            return slots + (size_t)i * SLOT_SIZE;
    return 0;
}

/* The division turns the address into a slot number: offset 0x60000 gives 3. The pointer must come
   from take_slot; null is not accepted. The release store pairs with the acquire in take_slot. */
static void give_slot(void* memory) {
    __atomic_store_n(&slot_used[((char*)memory - slots) / SLOT_SIZE], 0, __ATOMIC_RELEASE);
}

void* count_allocate(void* object, uint32_t alignment, uint32_t size) {
    (void)object;
    (void)alignment;
    __atomic_add_fetch(&allocs, 1, __ATOMIC_SEQ_CST);
    return take_slot(size);
}

void count_deallocate(void* object, void* memory) {
    (void)object;
    __atomic_add_fetch(&frees, 1, __ATOMIC_SEQ_CST);
    give_slot(memory);
}

void* count_allocate_texture(void* object, uint32_t alignment, uint32_t size) {
    (void)object;
    __atomic_add_fetch(&texture_allocs, 1, __ATOMIC_SEQ_CST);
    void* memory = take_slot(size);
    /* The mask works for powers of two: alignment 0x100 tests the low 8 bits. A misaligned texture
       is only reported in the output, and the memory is still returned. */
    if (memory && ((uintptr_t)memory & (alignment - 1))) printf("misaligned texture\n");
    return memory;
}

void count_deallocate_texture(void* object, void* memory) {
    (void)object;
    __atomic_add_fetch(&texture_frees, 1, __ATOMIC_SEQ_CST);
    give_slot(memory);
}

/* One descriptor serves all the file callbacks, so one file can be open at a time. It is -1 while
   none is. */
static int file_fd = -1;

int32_t file_open(void* object, const char* path) {
    (void)object;
    int64_t fd = sceKernelOpen(path, ZARN_O_RDONLY, 0);
    if (fd < 0) return -1;
    file_fd = (int)fd;
    return 0;
}

int32_t file_close(void* object) {
    (void)object;
    sceKernelClose(file_fd);
    file_fd = -1;
    return 0;
}

int32_t file_read(void* object, uint8_t* buffer, uint64_t position, uint32_t length) {
    (void)object;
    /* Reads at an explicit position, so calls do not depend on a shared file offset or on their
       order. */
    return (int32_t)sceKernelPread(file_fd, buffer, length, (int64_t)position);
}

uint64_t file_size(void* object) {
    (void)object;
    struct zarn_stat st;
    if (sceKernelFstat(file_fd, &st) < 0) return 0;
    return (uint64_t)st.size;
}

/* Stores the entry first and raises the count last, with release order, so a reader that sees the
   new count also sees the entry. The count is read plainly, so events must arrive one at a time.
   Those after the 64th are dropped. */
void record_event(void* object, int32_t event, int32_t source_id, void* data) {
    (void)object;
    (void)source_id;
    int n = event_count;
    if (n >= MAX_EVENTS) return;
    events[n] = event;
    warnings[n] = event == EV_WARNING_ID && data ? *(uint32_t*)data : 0;
    __atomic_store_n(&event_count, n + 1, __ATOMIC_RELEASE);
}

const char* event_name(int32_t event) {
    switch (event) {
    case EV_STATE_STOP:
        return "StateStop";
    case EV_STATE_READY:
        return "StateReady";
    case EV_STATE_PLAY:
        return "StatePlay";
    case EV_STATE_PAUSE:
        return "StatePause";
    case EV_STATE_BUFFERING:
        return "StateBuffering";
    case EV_WARNING_ID:
        return "WarningId";
    default:
        return "?";
    }
}

uint64_t now_ms(void) {
    return sceKernelGetProcessTime() / 1000;
}

/* Polls about once a millisecond and returns at once if the event has already arrived. n must be
   at least 1, as the result is read from events[n - 1]. */
int32_t wait_event(int n, unsigned timeout_ms) {
    uint64_t end = now_ms() + timeout_ms;
    while (__atomic_load_n(&event_count, __ATOMIC_ACQUIRE) < n) {
        if (now_ms() > end) return -1;
        sceKernelUsleep(1000);
    }
    return events[n - 1];
}

void print_events(void) {
    for (int i = 0; i < event_count; ++i) {
        /* Whether playback waits for its first packets after StatePlay
         * depends on thread timing: such a wait and its end are left out. */
        if (events[i] == EV_STATE_BUFFERING) {
            /* Play, Buffering, Play prints a single StatePlay. Buffering followed by anything else
               drops only itself. */
            if (i + 1 < event_count && events[i + 1] == EV_STATE_PLAY) ++i;
            continue;
        }
        if (events[i] == EV_WARNING_ID)
            printf("event WarningId 0x%x\n", warnings[i]);
        else
            printf("event %s\n", event_name(events[i]));
    }
}

/* Makes the pool before handing out allocators that depend on it. The file callbacks stay null, so
   a guest that wants them sets them afterwards. */
void default_init(struct av_init_data* init) {
    make_slots();
    memset(init, 0, sizeof *init);
    init->allocate = count_allocate;
    init->deallocate = count_deallocate;
    init->allocate_texture = count_allocate_texture;
    init->deallocate_texture = count_deallocate_texture;
    init->event_callback = record_event;
}

void print_streams(AvPlayer* player) {
    int count = sceAvPlayerStreamCount(player);
    printf("streams: %d\n", count);
    for (int i = 0; i < count; ++i) {
        struct av_stream_info info;
        /* Fills the struct with a fixed pattern, so a field the library leaves alone prints the
           same odd value each run instead of leftover stack bytes. */
        memset(&info, 0xAA, sizeof info);
        int r = sceAvPlayerGetStreamInfo(player, (uint32_t)i, &info);
        if (r != 0) {
            printf("stream %d: 0x%x\n", i, (unsigned)r);
        } else if (info.type == 0) {
            /* The language has four bytes and no room for a terminator, hence %.4s. The aspect
               ratio is printed in thousandths, cut off: 1.7778 gives 1777. */
            printf("stream %d: video %ux%u aspect %u lang '%.4s' duration %llu start %llu\n", i,
                   info.details.video.width, info.details.video.height,
                   (unsigned)(info.details.video.aspect_ratio * 1000), info.details.video.language,
                   (unsigned long long)info.duration, (unsigned long long)info.start_time);
        } else if (info.type == 1) {
            printf("stream %d: audio %u channels %u Hz size %u lang '%.4s' duration %llu\n", i,
                   info.details.audio.channels, info.details.audio.sample_rate,
                   info.details.audio.size, info.details.audio.language,
                   (unsigned long long)info.duration);
        } else {
            printf("stream %d: type %u\n", i, info.type);
        }
    }
}

void print_counts(void) {
    printf("allocations: %d buffers (%d freed), %d textures (%d freed)\n", allocs, frees,
           texture_allocs, texture_frees);
}
