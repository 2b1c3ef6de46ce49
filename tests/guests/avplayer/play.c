/* Plays one movie to its end the way a game does: counting allocators, an
 * event callback or none, the host's files or its own file callbacks, video
 * pulled every 2 ms and audio pulled at the pace a sound device would take
 * it. Writes each frame's visible NV12 rows and all audio to /temp0 and
 * prints what it saw.
 *
 * ZARN_GUEST_ARGS words: file=PATH buffers=N sync=0|1 io=host|guest|noclose
 * events=0|1 lang=XXX init=plain|ex out=NAME */
#include "avplayer_guest.h"

/* Option words choose the setup, then one loop polls the player and gathers the facts printed at
   the end. With events, _start waits for StateReady, enables the first video and the first audio
   stream and calls Start; without them it waits for the player to become active by itself. Each
   round takes at most one video frame and as much audio as the elapsed time calls for. The loop
   ends on StateStop, or on inactivity when there are no events, or after 15 s. */
ZARN_PROCESS_PARAM(0x04508101);

/* Set at the top of _start before the first call of option, which reads it unchecked. */
static struct zarn_args* arguments;

/* The first matching word wins, and the result points into the argument itself. The test for '='
   right after the key keeps "in" from matching "init=ex". For "io=guest" n is 2, so the result
   starts at "guest". The fallback may be null, as for out and lang. */
static const char* option(const char* key, const char* fallback) {
    size_t n = strlen(key);
    for (uint64_t i = 1; i < arguments->argc; ++i) {
        const char* a = arguments->argv[i];
        if (a && strncmp(a, key, n) == 0 && a[n] == '=') return a + n + 1;
    }
    return fallback;
}

/* Stops at the first character that is not a digit: "12x" gives 12, and "" or "abc" gives 0. */
static int number(const char* text) {
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

static int open_out(const char* name, const char* extension) {
    char path[128];
    snprintf(path, sizeof path, "/temp0/%s.%s", name, extension);
    return (int)sceKernelOpen(path, ZARN_O_WRONLY | ZARN_O_CREAT | ZARN_O_TRUNC, 0644);
}

/* A frame is packed here so that it goes out in one write. It needs width * height * 3 / 2 bytes:
   640x360 takes 345600 of the 1048576. */
static uint8_t staging[1 << 20];

/* The visible rows of both planes, packed as ffmpeg's raw NV12 is. */
static void write_visible(int fd, const struct av_frame_info_ex* v, uint32_t width,
                          uint32_t height) {
    size_t n = 0;
    /* The chroma plane follows all rows of the buffer, padding included, so its offset uses
       v->height and not the visible height. */
    const uint8_t* chroma = v->data + (size_t)v->pitch * v->height;
    for (uint32_t y = 0; y < height; ++y, n += width)
        memcpy(staging + n, v->data + (size_t)y * v->pitch, width);
    /* NV12 has half as many chroma rows, but each holds interleaved pairs and is as many bytes
       wide as a luma row. */
    for (uint32_t y = 0; y < height / 2; ++y, n += width)
        memcpy(staging + n, chroma + (size_t)y * v->pitch, width);
    sceKernelWrite(fd, staging, n);
}

/* Rows from the visible height to the buffer's height repeat the last one. */
static int padding_repeats(const struct av_frame_info_ex* v, uint32_t width, uint32_t height) {
    const uint8_t* chroma = v->data + (size_t)v->pitch * v->height;
    /* With 1080 visible rows in a buffer of 1088, luma rows 1080 to 1087 are compared with row
       1079, and chroma rows 540 to 543 with row 539. Only the visible width is compared. A buffer
       without padding rows skips both loops and passes. */
    for (uint32_t y = height; y < v->height; ++y)
        if (memcmp(v->data + (size_t)y * v->pitch, v->data + (size_t)(height - 1) * v->pitch,
                   width))
            return 0;
    for (uint32_t y = height / 2; y < v->height / 2; ++y)
        if (memcmp(chroma + (size_t)y * v->pitch, chroma + (size_t)(height / 2 - 1) * v->pitch,
                   width))
            return 0;
    return 1;
}

static int saw_stop(void) {
    for (int i = 0; i < event_count; ++i)
        if (events[i] == EV_STATE_STOP) return 1;
    return 0;
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    arguments = args;
    const char* file = option("file", "/app0/movie.mp4");
    const char* io = option("io", "host");
    const char* out = option("out", 0);
    const int sync = number(option("sync", "0"));
    const int with_events = number(option("events", "1"));

    struct av_init_data init;
    default_init(&init);
    init.num_output_video_framebuffers = number(option("buffers", "0"));
    init.default_language = option("lang", 0);
    /* Any value but "host" installs the guest's file callbacks; "noclose" leaves only the close
       callback null. */
    if (strcmp(io, "host") != 0) {
        init.open = file_open;
        init.close = strcmp(io, "noclose") == 0 ? 0 : file_close;
        init.read_offset = file_read;
        init.size = file_size;
    }
    /* Without a callback no event is recorded, so with_events also decides below how playback
       starts and how its end is noticed. */
    if (!with_events) init.event_callback = 0;

    AvPlayer* player = 0;
    if (strcmp(option("init", "plain"), "ex") == 0) {
        /* The fields are copied from init so that both ways of making a player get the same
           settings. */
        struct av_init_data_ex ex;
        memset(&ex, 0, sizeof ex);
        ex.this_size = sizeof ex;
        ex.allocate = init.allocate;
        ex.deallocate = init.deallocate;
        ex.allocate_texture = init.allocate_texture;
        ex.deallocate_texture = init.deallocate_texture;
        ex.open = init.open;
        ex.close = init.close;
        ex.read_offset = init.read_offset;
        ex.size = init.size;
        ex.event_callback = init.event_callback;
        ex.default_language = init.default_language;
        ex.num_output_video_framebuffers = (uint32_t)init.num_output_video_framebuffers;
        printf("init ex: 0x%x\n", (unsigned)sceAvPlayerInitEx(&ex, &player));
    } else {
        player = sceAvPlayerInit(&init);
    }
    printf("player: %s\n", player ? "made" : "none");
    sceAvPlayerSetAvSyncMode(player, (uint32_t)sync);
    printf("add source: 0x%x\n", (unsigned)sceAvPlayerAddSource(player, file));

    if (with_events) {
        if (wait_event(1, 5000) != EV_STATE_READY) {
            print_events();
            printf("no StateReady\n");
            exit(1);
        }
        print_streams(player);
        /* -1 means none found yet; the tests for a negative value keep the first stream of each
           type. */
        int video = -1, audio = -1;
        for (int i = 0; i < sceAvPlayerStreamCount(player); ++i) {
            struct av_stream_info info;
            sceAvPlayerGetStreamInfo(player, (uint32_t)i, &info);
            if (info.type == 0 && video < 0) video = i;
            if (info.type == 1 && audio < 0) audio = i;
        }
        if (video >= 0) sceAvPlayerEnableStream(player, (uint32_t)video);
        if (audio >= 0) sceAvPlayerEnableStream(player, (uint32_t)audio);
        printf("start: 0x%x\n", (unsigned)sceAvPlayerStart(player));
    } else {
        uint64_t until = now_ms() + 5000;
        while (!sceAvPlayerIsActive(player) && now_ms() < until)
            sceKernelUsleep(1000);
        printf("playing by itself: %s\n", sceAvPlayerIsActive(player) ? "yes" : "no");
    }

    /* Without out= both descriptors stay -1 and every write and close of them is skipped. */
    const int video_fd = out ? open_out(out, "nv12") : -1;
    const int audio_fd = out ? open_out(out, "s16") : -1;
    const uint64_t start = now_ms();
    int video_frames = 0, audio_frames = 0, early = 0, padding_ok = 1, rising = 1;
    uint64_t samples = 0, last_timestamp = 0;
    unsigned rate = 0, channels = 0;
    for (;;) {
        struct av_frame_info_ex v;
        if (sceAvPlayerGetVideoDataEx(player, &v)) {
            /* The frame was handed out before the clock reached its timestamp. One such frame is
               enough to set the flag for the whole run. */
            if (sceAvPlayerCurrentTime(player) < v.timestamp) early = 1;
            /* The visible size is what the crop leaves of the pitch and the buffer height: a
               height of 1088 with 8 rows cropped at the bottom gives 1080. */
            const uint32_t width = v.pitch - v.crop_right - v.crop_left;
            const uint32_t height = v.height - v.crop_bottom - v.crop_top;
            if (video_frames == 0)
                printf("first video: %ux%u pitch %u crop %u %u %u %u depth %u %u visible %ux%u\n",
                       v.width, v.height, v.pitch, v.crop_left, v.crop_right, v.crop_top,
                       v.crop_bottom, v.luma_bit_depth, v.chroma_bit_depth, width, height);
            /* Equal timestamps pass; only a step back clears the flag. */
            if (v.timestamp < last_timestamp) rising = 0;
            last_timestamp = v.timestamp;
            if (!padding_repeats(&v, width, height)) padding_ok = 0;
            if (video_fd >= 0) write_visible(video_fd, &v, width, height);
            ++video_frames;
        }
        const uint64_t elapsed = now_ms() - start;
        /* Audio is taken only once the earlier samples would have been played. At 48000 Hz, 1024
           samples last 21 ms, so the second frame is asked for when elapsed reaches 21. The test
           for a zero rate fetches the first frame at once and keeps the division from running
           without a rate. */
        while (rate == 0 || samples * 1000 / rate <= elapsed) {
            struct av_frame_info a;
            if (!sceAvPlayerGetAudioData(player, &a)) break;
            rate = a.details.audio.sample_rate;
            channels = a.details.audio.channels;
            /* Samples are 16 bits, so 4096 bytes in two channels are 1024 samples. */
            samples += a.details.audio.size / (2 * channels);
            if (audio_fd >= 0) sceKernelWrite(audio_fd, a.data, a.details.audio.size);
            ++audio_frames;
        }
        if (with_events ? saw_stop() : !sceAvPlayerIsActive(player)) break;
        if (now_ms() - start > 15000) {
            printf("timed out\n");
            break;
        }
        sceKernelUsleep(2000);
    }
    /* Measured before the pause below, which would otherwise add 200 ms to the time. */
    const uint64_t took = now_ms() - start;
    /* Time for a second StateStop, which must not come. */
    sceKernelUsleep(200000);
    printf("close: 0x%x\n", (unsigned)sceAvPlayerClose(player));
    if (video_fd >= 0) sceKernelClose(video_fd);
    if (audio_fd >= 0) sceKernelClose(audio_fd);

    printf("video frames: %d, timestamps %s, padding rows %s\n", video_frames,
           rising ? "rise" : "go back", padding_ok ? "repeat the last row" : "differ");
    printf("audio: %d frames, %llu samples, %u Hz, %u channels\n", audio_frames,
           (unsigned long long)samples, rate, channels);
    /* The flag is read in opposite senses: with sync=0 an early frame means the video did not
       wait, otherwise it is reported as being ahead. */
    if (sync == 0)
        printf("video waited for the clock: %s; took %s\n", early ? "no" : "yes",
               took >= 1900 ? "at least 1.9 s" : "less than 1.9 s");
    else
        printf("video ahead of the clock: %s\n", early ? "yes" : "no");
    print_events();
    print_counts();
    exit(0);
}
