/* Playback control on one player: pause (nothing handed out, the clock
 * stands), resume, stop and start again (new buffers, frames from the
 * start), pause at the end; then looping on a second player (the warning,
 * timestamps starting over). */
#include "avplayer_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

struct pull {
    uint64_t start, paused_ms, samples, last_timestamp;
    unsigned rate;
    int video_frames, restarts;
    uint64_t first_timestamp;
};

/* One round of a game's loop: a video frame if one is due, and audio at the
 * pace a sound device takes it, not counting the time spent paused. */
static void pull_once(AvPlayer* player, struct pull* p) {
    struct av_frame_info_ex v;
    if (sceAvPlayerGetVideoDataEx(player, &v)) {
        if (p->video_frames == 0) p->first_timestamp = v.timestamp;
        if (p->video_frames > 0 && v.timestamp < p->last_timestamp) ++p->restarts;
        p->last_timestamp = v.timestamp;
        ++p->video_frames;
    }
    const uint64_t played = now_ms() - p->start - p->paused_ms;
    while (p->rate == 0 || p->samples * 1000 / p->rate <= played) {
        struct av_frame_info a;
        if (!sceAvPlayerGetAudioData(player, &a)) break;
        p->rate = a.details.audio.sample_rate;
        p->samples += a.details.audio.size / (2u * a.details.audio.channels);
    }
}

static void pull_for(AvPlayer* player, struct pull* p, unsigned ms) {
    const uint64_t until = now_ms() + ms;
    while (now_ms() < until) {
        pull_once(player, p);
        sceKernelUsleep(2000);
    }
}

/* Pulls until the player has handed out `frames` video frames; a loaded
 * machine decodes slowly, so the limit is a generous minute. */
static void pull_frames(AvPlayer* player, struct pull* p, int frames) {
    const uint64_t until = now_ms() + 60000;
    while (p->video_frames < frames && now_ms() < until) {
        pull_once(player, p);
        sceKernelUsleep(2000);
    }
}

/* Pulls until the player's clock has passed `time` ms (a minute at most). */
static void pull_past(AvPlayer* player, struct pull* p, uint64_t time) {
    const uint64_t until = now_ms() + 60000;
    while (sceAvPlayerCurrentTime(player) <= time && now_ms() < until) {
        pull_once(player, p);
        sceKernelUsleep(2000);
    }
}

static int stop_after(int first) {
    const int n = __atomic_load_n(&event_count, __ATOMIC_ACQUIRE);
    for (int i = first; i < n; ++i)
        if (events[i] == EV_STATE_STOP) return 1;
    return 0;
}

/* Until a StateStop arrives among the events from index `first` on. */
static void pull_until_stop(AvPlayer* player, struct pull* p, int first) {
    const uint64_t until = now_ms() + 120000;
    while (!stop_after(first) && now_ms() < until) {
        pull_once(player, p);
        sceKernelUsleep(2000);
    }
}

static void begin(struct pull* p) {
    memset(p, 0, sizeof *p);
    p->start = now_ms();
}

static AvPlayer* open_movie(int loop) {
    struct av_init_data init;
    default_init(&init);
    event_count = 0;
    AvPlayer* player = sceAvPlayerInit(&init);
    sceAvPlayerAddSource(player, "/app0/movie.mp4");
    if (wait_event(1, 60000) != EV_STATE_READY) {
        printf("no StateReady\n");
        exit(1);
    }
    sceAvPlayerEnableStream(player, 0);
    sceAvPlayerEnableStream(player, 1);
    if (loop) printf("looping: 0x%x\n", (unsigned)sceAvPlayerSetLooping(player, 1));
    return player;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    struct pull p;
    AvPlayer* player = open_movie(0);
    printf("start: 0x%x\n", (unsigned)sceAvPlayerStart(player));
    begin(&p);
    pull_frames(player, &p, 6);

    printf("pause: 0x%x\n", (unsigned)sceAvPlayerPause(player));
    const uint64_t paused_at = now_ms();
    const uint64_t clock = sceAvPlayerCurrentTime(player);
    struct av_frame_info_ex v;
    struct av_frame_info a;
    int handed_out = 0;
    for (int i = 0; i < 50; ++i) {
        handed_out += sceAvPlayerGetVideoDataEx(player, &v);
        handed_out += sceAvPlayerGetAudioData(player, &a);
        sceKernelUsleep(4000);
    }
    printf("while paused: %d frames handed out, clock %s\n", handed_out,
           sceAvPlayerCurrentTime(player) == clock ? "stands" : "moves");
    printf("resume: 0x%x\n", (unsigned)sceAvPlayerResume(player));
    p.paused_ms += now_ms() - paused_at;
    pull_past(player, &p, clock + 100);
    printf("clock after resuming: %s\n",
           sceAvPlayerCurrentTime(player) > clock + 100 ? "moves on" : "stuck");
    printf("resume when playing: 0x%x\n", (unsigned)sceAvPlayerResume(player));

    const int frames_before = p.video_frames;
    printf("stop: 0x%x\n", (unsigned)sceAvPlayerStop(player));
    printf("stopped: %d textures (%d freed), %d buffers (%d freed)\n", texture_allocs,
           texture_frees, allocs, frees);
    const int restart_events = event_count;
    printf("start again: 0x%x\n", (unsigned)sceAvPlayerStart(player));
    printf("restarted: %d textures, %d buffers\n", texture_allocs, allocs);
    begin(&p);
    pull_until_stop(player, &p, restart_events);
    printf("frames before the stop: %s; after it from %llu ms, %d frames\n",
           frames_before > 5 ? "several" : "few", (unsigned long long)p.first_timestamp,
           p.video_frames);
    sceKernelUsleep(100000);
    printf("pause at the end: 0x%x\n", (unsigned)sceAvPlayerPause(player));
    sceKernelUsleep(50000);
    print_events();
    printf("close: 0x%x\n", (unsigned)sceAvPlayerClose(player));
    print_counts();

    player = open_movie(1);
    printf("start: 0x%x\n", (unsigned)sceAvPlayerStart(player));
    begin(&p);
    const uint64_t until = now_ms() + 120000;
    while (p.restarts == 0 && now_ms() < until) {
        pull_once(player, &p);
        sceKernelUsleep(2000);
    }
    printf("timestamps started over: %s\n", p.restarts ? "yes" : "no");
    pull_for(player, &p, 300);
    printf("stop: 0x%x\n", (unsigned)sceAvPlayerStop(player));
    print_events();
    printf("close: 0x%x\n", (unsigned)sceAvPlayerClose(player));
    print_counts();
    exit(0);
}
