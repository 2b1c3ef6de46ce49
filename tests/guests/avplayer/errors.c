/* Bad input: null records and handles, a missing allocator, unsupported
 * sources, path lengths, a second source, files with no usable stream,
 * truncated and garbage files, and a player that closes itself from its own
 * event callbacks. Every answer is printed. */
#include "avplayer_guest.h"

/* _start runs in three stages: calls with null or incomplete arguments, one player taken from no
   source to a loaded movie, then a fresh player for each unusable file and each closing callback.
   The printed answers are the result, so the order of calls matters: the odd sources are offered
   before the movie that is meant to load, and the second source after it. The helpers that make a
   player set the shared event_count back to zero first, so event positions count from that
   player's start. */
ZARN_PROCESS_PARAM(0x04508101);

/* The cast prints an int status as its 32 bits, so -1 shows as 0xffffffff. */
#define SHOW(what, expr) printf("%s: 0x%x\n", what, (unsigned)(expr))

static AvPlayer* make_player(void) {
    struct av_init_data init;
    default_init(&init);
    event_count = 0;
    return sceAvPlayerInit(&init);
}

/* The length goes in as given and is not compared with the string, which lets a caller claim 1025
   bytes for a path of 15 characters. */
static int source_ex(AvPlayer* player, const char* path, uint32_t length, uint32_t type) {
    struct av_source_details details;
    memset(&details, 0, sizeof details);
    details.path = path;
    details.length = length;
    details.source_type = type;
    return sceAvPlayerAddSourceEx(player, 0, &details);
}

/* A file the player opens but cannot play, or cannot open at all. */
static void unusable(const char* path) {
    AvPlayer* player = make_player();
    printf("%s\n", path);
    SHOW("  add source", sceAvPlayerAddSource(player, path));
    /* A fixed pause, because a bad file may bring no event to wait for; whatever arrives within
       300 ms is printed. */
    sceKernelUsleep(300000);
    print_events();
    SHOW("  start", sceAvPlayerStart(player));
    printf("  active: %d\n", sceAvPlayerIsActive(player));
    SHOW("  close", sceAvPlayerClose(player));
}

/* The callback's object argument carries an event number, so close_on gets the player from here.
   It is set before a source is added. */
static AvPlayer* self_closing;
/* 0 until the callback has tried to close, then 1 if close answered 0 and -1 if not. It is
   volatile because the controller thread may write it while this thread polls. */
static volatile int closed_in_callback;

static void close_on(void* object, int32_t event, int32_t source_id, void* data) {
    record_event(object, event, source_id, data);
    /* The object pointer is really the number of the event to act on, cast back the way
       close_from_callback cast it. */
    if (event == (int32_t)(intptr_t)object) {
        closed_in_callback = sceAvPlayerClose(self_closing) == 0 ? 1 : -1;
    }
}

/* Closes the player from inside the callback of `event`: StateReady comes on
 * the player's controller thread, StatePlay on this thread inside Start. */
static void close_from_callback(int32_t event) {
    struct av_init_data init;
    default_init(&init);
    init.event_callback = close_on;
    init.event_object = (void*)(intptr_t)event;
    event_count = 0;
    closed_in_callback = 0;
    self_closing = sceAvPlayerInit(&init);
    sceAvPlayerAddSource(self_closing, "/app0/movie.mp4");
    /* StatePlay needs a Start, so this case waits for the first event and enables two streams. For
       StateReady the added source is enough to set off the callback. */
    if (event == EV_STATE_PLAY) {
        wait_event(1, 5000);
        sceAvPlayerEnableStream(self_closing, 0);
        sceAvPlayerEnableStream(self_closing, 1);
        SHOW("  start", sceAvPlayerStart(self_closing));
    }
    /* Both waits share this one deadline: if the callback takes 4 s, the frees have 1 s left. A
       callback that never comes ends as a printed 0, not a hang. */
    const uint64_t until = now_ms() + 5000;
    while (!closed_in_callback && now_ms() < until)
        sceKernelUsleep(1000);
    /* The controller thread ends first; then everything goes back. */
    while ((allocs != frees || texture_allocs != texture_frees) && now_ms() < until)
        sceKernelUsleep(1000);
    sceKernelUsleep(100000);
    printf("closed from the %s callback: %d\n", event_name(event), closed_in_callback);
    print_counts();
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    struct av_init_data init;
    default_init(&init);
    printf("init null: %s\n", sceAvPlayerInit(0) ? "player" : "none");
    /* Only the texture allocator is taken out of the default record, so the answer depends on that
       one field. */
    init.allocate_texture = 0;
    printf("init without texture allocator: %s\n", sceAvPlayerInit(&init) ? "player" : "none");
    struct av_init_data_ex ex;
    memset(&ex, 0, sizeof ex);
    AvPlayer* handle = 0;
    SHOW("init ex null", sceAvPlayerInitEx(0, &handle));
    SHOW("init ex without allocators", sceAvPlayerInitEx(&ex, &handle));
    SHOW("init ex null handle", sceAvPlayerInitEx(&ex, 0));

    SHOW("null add source", sceAvPlayerAddSource(0, "/app0/movie.mp4"));
    SHOW("null stream count", sceAvPlayerStreamCount(0));
    SHOW("null start", sceAvPlayerStart(0));
    SHOW("null stop", sceAvPlayerStop(0));
    SHOW("null pause", sceAvPlayerPause(0));
    SHOW("null close", sceAvPlayerClose(0));
    /* The time is 64 bits wide and SHOW would cut it to 32, so it is printed directly. */
    printf("null current time: 0x%llx\n", (unsigned long long)sceAvPlayerCurrentTime(0));
    printf("null get video: %d\n", sceAvPlayerGetVideoData(0, 0));

    AvPlayer* player = make_player();
    SHOW("stream count without source", sceAvPlayerStreamCount(player));
    SHOW("looping without source", sceAvPlayerSetLooping(player, 1));
    SHOW("start without source", sceAvPlayerStart(player));
    SHOW("resume without source", sceAvPlayerResume(player));
    printf("current time without source: %llu\n",
           (unsigned long long)sceAvPlayerCurrentTime(player));
    SHOW("stream info null record", sceAvPlayerGetStreamInfo(player, 0, 0));
    SHOW("m3u8", sceAvPlayerAddSource(player, "/app0/live/index.m3u8"));
    SHOW("type 8", source_ex(player, "/app0/movie.mp4", 15, 8));
    SHOW("uri type 1", sceAvPlayerAddSourceEx(player, 1, 0));
    SHOW("null details", sceAvPlayerAddSourceEx(player, 0, 0));
    SHOW("path of 1025 bytes", source_ex(player, "/app0/movie.mp4", 1025, 0));
    SHOW("empty path", source_ex(player, "", 0, 0));
    /* Only the first 15 bytes name the file. */
    SHOW("path cut by its length", source_ex(player, "/app0/movie.mp4.broken", 15, 0));
    SHOW("second source", sceAvPlayerAddSource(player, "/app0/movie.mp4"));
    printf("first event: %s\n", event_name(wait_event(1, 5000)));
    SHOW("stream count", sceAvPlayerStreamCount(player));
    /* The literal is a real, zeroed record, so the index is the only odd argument. */
    SHOW("stream info 9", sceAvPlayerGetStreamInfo(player, 9, &(struct av_stream_info){0}));
    SHOW("enable stream 9", sceAvPlayerEnableStream(player, 9));
    SHOW("pause when ready", sceAvPlayerPause(player));
    SHOW("close", sceAvPlayerClose(player));

    unusable("/app0/mpeg4.mp4");
    unusable("/app0/truncated.mp4");
    unusable("/app0/garbage.mp4");
    unusable("/app0/missing.mp4");

    close_from_callback(EV_STATE_READY);
    close_from_callback(EV_STATE_PLAY);
    exit(0);
}
