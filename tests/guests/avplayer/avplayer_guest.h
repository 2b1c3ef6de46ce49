/* The movie-player library as a guest sees it (libSceAvPlayer), and the
 * counting allocators, file callbacks and event recorder the movie guests
 * share (avplayer_common.c). */
#ifndef AVPLAYER_GUEST_H
#define AVPLAYER_GUEST_H

#include <stdbool.h>

#include "zarn_guest.h"

/* These codes have the top bit set, so they are negative in the int the functions return.
   Comparing such an int with the unsigned constant still matches, because the int is converted to
   unsigned first. */
#define AVPLAYER_INVALID_PARAMS 0x806A0001u
#define AVPLAYER_OPERATION_FAILED 0x806A0002u
#define AVPLAYER_NOT_SUPPORTED 0x806A0004u
#define AVPLAYER_LOOPING_BACK 0x806A00A1u

/* These numbers come from the library and are stored as they arrive. Values not listed here are
   recorded too, and event_name gives "?" for them. */
enum {
    EV_STATE_STOP = 1,
    EV_STATE_READY = 2,
    EV_STATE_PLAY = 3,
    EV_STATE_PAUSE = 4,
    EV_STATE_BUFFERING = 5,
    EV_WARNING_ID = 32,
};

typedef struct AvPlayer AvPlayer;

/* The layout is shared with the library, so fields must keep their order and size. With 8-byte
   pointers the callbacks end at 96, the three 32-bit fields at 108, and default_language sits at
   112. */
struct av_init_data {
    void* memory_object;
    void* (*allocate)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate)(void* object, void* memory);
    void* (*allocate_texture)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate_texture)(void* object, void* memory);
    void* file_object;
    int32_t (*open)(void* object, const char* path);
    int32_t (*close)(void* object);
    int32_t (*read_offset)(void* object, uint8_t* buffer, uint64_t position, uint32_t length);
    uint64_t (*size)(void* object);
    void* event_object;
    void (*event_callback)(void* object, int32_t event, int32_t source_id, void* data);
    uint32_t debug_level;
    uint32_t base_priority;
    int32_t num_output_video_framebuffers;
    uint8_t auto_start;
    /* Fills bytes 109 to 111, so that the pointer after it starts on a multiple of 8 with no
       hidden padding. */
    uint8_t reserved[3];
    const char* default_language;
};
/* Stops the build if the size drifts: the array length becomes -1, which does not compile. */
typedef char av_init_data_is_120_bytes[sizeof(struct av_init_data) == 120 ? 1 : -1];

/* Not an extension of av_init_data in memory: the size field in front moves every shared field by
   8 bytes, and default_language comes before the framebuffer count. A pointer to one cannot be
   passed as the other. */
struct av_init_data_ex {
    uint64_t this_size;
    void* memory_object;
    void* (*allocate)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate)(void* object, void* memory);
    void* (*allocate_texture)(void* object, uint32_t alignment, uint32_t size);
    void (*deallocate_texture)(void* object, void* memory);
    void* file_object;
    int32_t (*open)(void* object, const char* path);
    int32_t (*close)(void* object);
    int32_t (*read_offset)(void* object, uint8_t* buffer, uint64_t position, uint32_t length);
    uint64_t (*size)(void* object);
    void* event_object;
    void (*event_callback)(void* object, int32_t event, int32_t source_id, void* data);
    const char* default_language;
    /* Spans offsets 112 to 163 and so puts num_output_video_framebuffers at 164. Changing its
       length would move the fields after it. */
    uint8_t unread[52];
    uint32_t num_output_video_framebuffers;
    uint8_t auto_start;
    /* Starts at 169 and brings the struct to 200 bytes. */
    uint8_t tail[31];
};

/* The byte arrays hold the named fields in place: length ends at 12, the 68 bytes after it put
   source_type at 80, and the tail rounds the size to 88. */
struct av_source_details {
    const char* path;
    uint32_t length;
    uint8_t unread[68];
    uint32_t source_type;
    uint8_t tail[4];
};

struct av_stream_info {
    uint32_t type; /* 0 video, 1 audio, 2 timed text */
    uint32_t reserved;
    /* type decides which member may be read. Both are 16 bytes long and keep the language in their
       last four, so duration is at offset 24 either way. */
    union {
        struct {
            uint32_t width, height;
            float aspect_ratio;
            char language[4];
        } video;
        struct {
            uint16_t channels, reserved;
            uint32_t sample_rate, size;
            char language[4];
        } audio;
    } details;
    uint64_t duration;
    uint64_t start_time;
};

struct av_frame_info {
    uint8_t* data;
    uint8_t reserved[8];
    uint64_t timestamp;
    /* Unlike av_stream_info there is no type field here. The reader has to know from the call that
       filled the struct whether it holds video or audio. */
    union {
        struct {
            uint32_t width, height;
            float aspect_ratio;
            char language[4];
        } video;
        struct {
            uint16_t channels, reserved;
            uint32_t sample_rate, size;
            char language[4];
        } audio;
    } details;
};

/* The first 40 bytes match av_frame_info with its video member; the frame rate, cropping, pitch
   and bit depths follow from there. */
struct av_frame_info_ex {
    uint8_t* data;
    uint8_t reserved[8];
    uint64_t timestamp;
    uint32_t width, height;
    float aspect_ratio;
    char language[4];
    uint32_t framerate;
    uint32_t crop_left, crop_right, crop_top, crop_bottom;
    uint32_t pitch;
    uint8_t luma_bit_depth, chroma_bit_depth;
    /* Runs from offset 66 to the full 104 bytes that the check below demands. */
    uint8_t reserved2[38];
};
typedef char av_frame_info_ex_is_104_bytes[sizeof(struct av_frame_info_ex) == 104 ? 1 : -1];

AvPlayer* sceAvPlayerInit(const struct av_init_data* data);
/* Returns a status and hands the player back through handle, where sceAvPlayerInit returns the
   player itself. */
int sceAvPlayerInitEx(const struct av_init_data_ex* data, AvPlayer** handle);
/* The block is passed untyped, so the compiler cannot check its size or contents. */
int sceAvPlayerPostInit(AvPlayer* handle, const void* data_132_bytes);
int sceAvPlayerAddSource(AvPlayer* handle, const char* path);
int sceAvPlayerAddSourceEx(AvPlayer* handle, uint32_t uri_type,
                           const struct av_source_details* details);
/* print_streams uses the result as its loop bound, so zero or a negative value lists no streams. */
int sceAvPlayerStreamCount(AvPlayer* handle);
/* print_streams reads info only when this returns 0, and prints any other result as a code. */
int sceAvPlayerGetStreamInfo(AvPlayer* handle, uint32_t index, struct av_stream_info* info);
int sceAvPlayerEnableStream(AvPlayer* handle, uint32_t index);
int sceAvPlayerDisableStream(AvPlayer* handle, uint32_t index);
int sceAvPlayerStart(AvPlayer* handle);
int sceAvPlayerStop(AvPlayer* handle);
int sceAvPlayerPause(AvPlayer* handle);
int sceAvPlayerResume(AvPlayer* handle);
int sceAvPlayerSetLooping(AvPlayer* handle, bool loop);
int sceAvPlayerSetAvSyncMode(AvPlayer* handle, uint32_t mode);
bool sceAvPlayerGetVideoData(AvPlayer* handle, struct av_frame_info* info);
bool sceAvPlayerGetVideoDataEx(AvPlayer* handle, struct av_frame_info_ex* info);
bool sceAvPlayerGetAudioData(AvPlayer* handle, struct av_frame_info* info);
bool sceAvPlayerIsActive(AvPlayer* handle);
uint64_t sceAvPlayerCurrentTime(AvPlayer* handle);
int sceAvPlayerClose(AvPlayer* handle);

/* ---- avplayer_common.c ---- */

/* Allocations and frees by kind, counted since the start. */
extern volatile int allocs, frees, texture_allocs, texture_frees;
/* These four must keep the exact signatures of the callback fields in av_init_data, where
   default_init stores them. */
void* count_allocate(void* object, uint32_t alignment, uint32_t size);
void count_deallocate(void* object, void* memory);
void* count_allocate_texture(void* object, uint32_t alignment, uint32_t size);
void count_deallocate_texture(void* object, void* memory);

/* File callbacks over the guest's own file functions. */
int32_t file_open(void* object, const char* path);
/* Needs an earlier file_open that succeeded, as does file_read; the object argument is ignored by
   all four. */
int32_t file_close(void* object);
int32_t file_read(void* object, uint8_t* buffer, uint64_t position, uint32_t length);
/* Returns 0 when the size cannot be read, so a failure looks the same as an empty file. */
uint64_t file_size(void* object);

/* Events as they arrive (the warning code for WarningId). */
#define MAX_EVENTS 64
/* Only entries below event_count are filled. Another thread may be adding events, so read the
   count first, with acquire order as wait_event does. */
extern volatile int event_count;
extern volatile int32_t events[MAX_EVENTS];
/* Runs parallel to events: 0 for anything but a WarningId, and also for a WarningId that came
   without data. */
extern volatile uint32_t warnings[MAX_EVENTS];
void record_event(void* object, int32_t event, int32_t source_id, void* data);
/* Returns a string constant, which must not be freed or changed. */
const char* event_name(int32_t event);
/* Waits up to timeout_ms for the n-th event (counted from 1); its id or -1. */
int32_t wait_event(int n, unsigned timeout_ms);
void print_events(void);

/* The allocators and event recorder filled in; everything else zero. */
void default_init(struct av_init_data* init);
/* Process time in whole milliseconds, with the fraction cut off. */
uint64_t now_ms(void);
void print_streams(AvPlayer* player);
void print_counts(void);

#endif
