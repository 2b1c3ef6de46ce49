/*
 * Serves the guest's Videodec2 calls by copying their records out of guest memory, checking them
 * and handing the work to the shared FFmpeg decoder. Decoding and flushing take the same path:
 * hold the decoder, clear the result flags through prepare(), send a unit or the end of the
 * stream, then let take_picture() write at most one picture, its info block and the output record.
 * get_picture_info() later reads that info block back out of the guest's frame buffer, so the
 * buffer must still hold the picture. Counters shared by the decoders feed the log lines printed
 * by count().
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/precise_time.h"
#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/services.h"
#include "runtime/videodec.h"
#include "runtime/videodec_internal.h"
#include "runtime/runtime_options.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The results handed to the guest. With the top bit set they are negative as int32_t, and
// take_picture() relies on that to tell v2_failed from the 1 that means a picture was received.
constexpr int32_t v2_failed = static_cast<int32_t>(0x811D0100);
constexpr int32_t v2_bad_size = static_cast<int32_t>(0x811D0101);
constexpr int32_t v2_null = static_cast<int32_t>(0x811D0102);
constexpr int32_t v2_bad_decoder = static_cast<int32_t>(0x811D0103);
constexpr int32_t v2_no_memory = static_cast<int32_t>(0x811D0105);
constexpr int32_t v2_small_buffer = static_cast<int32_t>(0x811D0106);
constexpr int32_t v2_no_buffer = static_cast<int32_t>(0x811D0107);
constexpr int32_t v2_bad_unit_size = static_cast<int32_t>(0x811D010D);
constexpr int32_t v2_no_unit = static_cast<int32_t>(0x811D010E);
constexpr int32_t v2_reserved = static_cast<int32_t>(0x811D0200);
constexpr int32_t v2_bad_pipe = static_cast<int32_t>(0x811D0201);
constexpr int32_t v2_bad_queue = static_cast<int32_t>(0x811D0202);
constexpr int32_t v2_bad_codec = static_cast<int32_t>(0x811D0204);
constexpr uint64_t sixteen_mib = 16ull << 20;
// Size of the block written straight after the frame's bytes: an 8-byte size field and 112 bytes
// of data. get_picture_info() copies from those 112, so its limit must change together with this
// value.
constexpr uint64_t picture_info_size = 120;

// Shared by decoders on many threads.
std::atomic<uint64_t> units{0}, pictures{0}, errors{0};
// The totals as they stood at the last periodic line. Subtracting them from the current totals
// gives the numbers for one interval.
std::atomic<uint64_t> last_units{0}, last_pictures{0}, last_errors{0};
// Time of the last periodic line; 0 means that no interval has started yet.
std::atomic<uint64_t> last_line_ns{0};
std::atomic<uint32_t> failure_lines{0};
// Not reset when a decoder is deleted, so the first-picture line is printed once per process.
std::atomic<uint64_t> first_pictures{0};

// Guest record. As in the other records here, the leading size is filled in by the guest and must
// match before the rest is used.
struct compute_memory {
    uint64_t size;
    uint64_t memory_size;
    uint64_t address;
};

struct queue_config {
    uint64_t size;
    uint16_t pipe, queue;
    uint8_t unused, reserved8;
    uint16_t reserved16;
};
static_assert(sizeof(queue_config) == 16);

struct decoder_config {
    uint64_t size;
    uint32_t unused, codec;
    uint32_t unused2, level;
    int32_t width, height;
    uint8_t tail[40];
};
static_assert(sizeof(decoder_config) == 72);

// Guest record whose layout is fixed by the assertion below. Its tail is loaded and stored back
// unchanged.
struct decoder_memory {
    uint64_t size;
    uint64_t values[6];
    uint64_t frame_size;
    uint32_t alignment, tail;
};
static_assert(sizeof(decoder_memory) == 72);

struct input_record {
    uint64_t size;
    uint64_t unit;
    uint64_t unit_size;
    int64_t pts, dts;
    uint64_t attached;
};
static_assert(sizeof(input_record) == 48);

// The guest's frame buffer: its address and its capacity in bytes. The accepted flag lies at
// offset 0x18, where prepare() clears it and take_picture() sets it.
struct frame_record {
    uint64_t size;
    uint64_t address;
    uint64_t bytes;
    uint8_t accepted;
    uint8_t tail[7];
};
static_assert(sizeof(frame_record) == 32);

// Result record in two accepted sizes. The 48-byte form ends after frame_size, so zero2 and pitch2
// exist only in the 56-byte form; writes and reads must use the guest's size, not sizeof.
struct output_record {
    uint64_t size;
    uint8_t valid, zero, present, pad;
    uint32_t one;
    uint32_t width, pitch, height, pad2;
    uint64_t frame, frame_size;
    uint32_t zero2, pitch2;
};
static_assert(sizeof(output_record) == 56);

bool invalidate_on() {
    return runtime_options().video_invalidate;
}

// Passes the result through unchanged, so callers can wrap their return value in it. It counts a
// unit even when the call failed, prints the first eight failures and prints totals about every
// five seconds, but only while calls keep arriving.
int32_t count(const char* operation, int32_t result, bool unit) {
    if (unit) ++units;
    if (result != 0) {
        ++errors;
        if (failure_lines.fetch_add(1) < 8)
            printf("Runtime: Videodec2 %s failed: %#x (after %llu access units, %llu pictures)\n",
                   operation, static_cast<unsigned>(result),
                   static_cast<unsigned long long>(units.load()),
                   static_cast<unsigned long long>(pictures.load()));
    }
    const uint64_t now = platform::monotonic_ns();
    uint64_t last = last_line_ns.load();
    if (last == 0) {
        // The first call only starts the interval. If another thread has started it already, the
        // exchange fails and nothing more is needed.
        last_line_ns.compare_exchange_strong(last, now);
    } else if (now - last >= 5000000000ull && last_line_ns.compare_exchange_strong(last, now)) {
        // Only the thread whose exchange of last_line_ns succeeded gets here, so one interval
        // gives one line. Each exchange below stores the new total and returns the old one: 300
        // units now against 150 before prints 150.
        const uint64_t u = units.load(), p = pictures.load(), e = errors.load();
        printf("Runtime: Videodec2 last 5 s: %llu access units, %llu pictures, %llu errors\n",
               static_cast<unsigned long long>(u - last_units.exchange(u)),
               static_cast<unsigned long long>(p - last_pictures.exchange(p)),
               static_cast<unsigned long long>(e - last_errors.exchange(e)));
    }
    return result;
}

template <typename T> void put(uint8_t* base, size_t at, T v) {
    memcpy(base + at, &v, sizeof v);
}

// Reports how much memory the guest has to provide. The address comes back as 0, and
// allocate_compute_queue() refuses a record where it is still 0, so the guest has to fill it in
// between the two calls.
int32_t query_compute_memory(compute_memory* info) {
    if (!info) return v2_null;
    compute_memory m;
    if (!guest_load(reinterpret_cast<uint64_t>(info), &m)) return v2_null;
    if (m.size != sizeof m) return v2_bad_size;
    m.memory_size = sixteen_mib;
    m.address = 0;
    return guest_store(reinterpret_cast<uint64_t>(info), m) ? 0 : v2_null;
}

// No queue is created: the handle is the address of the guest's own memory. The order of the
// checks decides which code the guest sees when several fields are wrong.
int32_t allocate_compute_queue(const queue_config* config, const compute_memory* memory,
                               uint64_t* queue) {
    if (!config || !memory || !queue) return v2_null;
    queue_config c;
    compute_memory m;
    if (!guest_load(reinterpret_cast<uint64_t>(config), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(memory), &m))
        return v2_null;
    if (c.size != sizeof c || m.size != sizeof m) return v2_bad_size;
    if (c.reserved8 || c.reserved16) return v2_reserved;
    if (c.pipe > 4) return v2_bad_pipe;
    if (c.queue > 7) return v2_bad_queue;
    if (!m.address) return v2_no_memory;
    return guest_store(reinterpret_cast<uint64_t>(queue), m.address) ? 0 : v2_null;
}

// Nothing was allocated for the queue, so there is nothing to undo and any handle is accepted.
int32_t release_compute_queue(uint64_t) {
    return 0;
}

// Works on a copy of the guest's record and writes it back whole, so fields not set here keep the
// guest's values.
int32_t query_decoder_memory(const decoder_config* config, decoder_memory* info) {
    if (!config || !info) return v2_null;
    decoder_config c;
    decoder_memory m;
    if (!guest_load(reinterpret_cast<uint64_t>(config), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(info), &m))
        return v2_null;
    if (c.size != sizeof c || m.size != sizeof m) return v2_bad_size;
    m.values[0] = sixteen_mib;
    m.values[1] = 0;
    m.values[2] = sixteen_mib;
    m.values[3] = 0;
    m.values[4] = sixteen_mib;
    m.values[5] = 0;
    // The alignment of 64 matches the pitch in video_geometry(); a smaller one could report less
    // than take_picture() later demands.
    m.frame_size = video_largest_frame(c.level, c.width, c.height, 64);
    m.alignment = 256;
    return guest_store(reinterpret_cast<uint64_t>(info), m) ? 0 : v2_null;
}

// The memory record is checked only for its size, since FFmpeg allocates its own memory. The
// configured width and height are only printed; the picture size comes from the stream.
int32_t create_decoder(const decoder_config* config, const decoder_memory* memory, uint64_t* out) {
    if (!config || !memory || !out) return v2_null;
    decoder_config c;
    decoder_memory m;
    if (!guest_load(reinterpret_cast<uint64_t>(config), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(memory), &m))
        return v2_null;
    if (c.size != sizeof c || m.size != sizeof m) return v2_bad_size;
    if (c.codec != 1) {
        printf("Runtime: Videodec2 codec type %u unsupported (H.264 only)\n", c.codec);
        return v2_bad_codec;
    }
    const uint64_t handle = video_open(true);
    if (!handle) return v2_failed;
    printf("Runtime: Videodec2 H.264 decoder created (up to %dx%d)\n", c.width, c.height);
    if (!guest_store(reinterpret_cast<uint64_t>(out), handle)) {
        // The guest never learned this handle and could not delete the decoder, so it is closed
        // here.
        video_close(handle, true);
        return v2_null;
    }
    return 0;
}

int32_t delete_decoder(uint64_t handle) {
    if (!video_close(handle, true)) return v2_bad_decoder;
    printf("Runtime: Videodec2 decoder deleted: %llu access units, %llu pictures, %llu errors\n",
           static_cast<unsigned long long>(units.load()),
           static_cast<unsigned long long>(pictures.load()),
           static_cast<unsigned long long>(errors.load()));
    // The totals and their last_ copies go to zero together; a larger last_ value would make the
    // unsigned differences in count() wrap. A zero last_line_ns starts a new interval, and a zero
    // failure_lines allows eight more failure lines.
    units = pictures = errors = 0;
    last_units = last_pictures = last_errors = 0;
    last_line_ns = 0;
    failure_lines = 0;
    return 0;
}

// Checks shared by decoding and flushing after the decoder's, in order;
// clears the flags.
int32_t prepare(const frame_record* frame, output_record* output, frame_record* f,
                uint64_t* output_size) {
    if (!frame || !output) return v2_null;
    if (!guest_load(reinterpret_cast<uint64_t>(frame), f) ||
        !guest_load(reinterpret_cast<uint64_t>(output), output_size))
        return v2_null;
    if (f->size != sizeof *f || (*output_size != 48 && *output_size != 56)) return v2_bad_size;
    if (!f->address) return v2_no_buffer;
    // Cleared before any decoding, so a call that returns 0 without a picture leaves accepted,
    // valid and present at 0. Single bytes are stored to leave the rest of the guest's records
    // alone.
    const uint8_t zero = 0;
    guest_store(reinterpret_cast<uint64_t>(frame) + 0x18, zero);
    guest_store(reinterpret_cast<uint64_t>(output) + 0x08, zero);
    guest_store(reinterpret_cast<uint64_t>(output) + 0x0A, zero);
    return 0;
}

// Returns 0 both when a picture was written and when none is ready; the guest tells them apart by
// the flags. The caller must have run prepare() and must hold the decoder, which owns the frames
// used here.
int32_t take_picture(video_decoder* d, const frame_record& f, uint64_t frame_address,
                     output_record* output, uint64_t output_size) {
    AVFrame* frame = nullptr;
    const int32_t got = video_receive(d, &frame, v2_failed);
    if (got <= 0) return got;
    AVFrame* nv12 = video_nv12(d, frame);
    if (!nv12) return v2_failed;
    const picture_geometry g =
        video_geometry(static_cast<uint32_t>(nv12->width), static_cast<uint32_t>(nv12->height));
    // The info block follows the frame, so the buffer must hold both. A 1920x1080 picture has a
    // frame of 1920 * 1088 * 3 / 2 = 3133440 bytes and needs 3133560.
    if (f.bytes < g.frame_size + picture_info_size) return v2_small_buffer;
    if (!nv12_write_guest(f.address, g, nv12)) return v2_failed;

    uint8_t info[picture_info_size] = {};
    put<uint64_t>(info, 0x00, picture_info_size);
    info[0x08] = 1;
    // Times and attached data come from the decoded frame, not from nv12, because a conversion
    // copies only pixels.
    put<int64_t>(info, 0x10, frame->pts);
    // FFmpeg marks an unknown time with a negative value, which becomes 0 here.
    put<int64_t>(info, 0x18, frame->pkt_dts < 0 ? 0 : frame->pkt_dts);
    put<uint64_t>(info, 0x20, static_cast<uint64_t>(frame->reordered_opaque));
    // Set when the stored picture is larger than the visible one. For 1920x1080 the width equals
    // the pitch, but the height is rounded to 1088, so the flag is 1 and the bottom margin at 0x44
    // is 8.
    info[0x35] = g.width != g.pitch || g.height != g.rounded_height;
    put<uint32_t>(info, 0x3C, g.pitch - g.width);
    put<uint32_t>(info, 0x44, g.rounded_height - g.height);
    info[0x52] = static_cast<uint8_t>(frame->color_primaries);
    if (!guest_write(f.address + g.frame_size, info, sizeof info)) return v2_failed;

    output_record o{};
    o.size = output_size;
    o.valid = 1;
    o.present = 1;
    o.one = 1;
    o.width = g.rounded_width;
    o.pitch = g.pitch;
    o.height = g.rounded_height;
    o.frame = f.address;
    o.frame_size = g.frame_size;
    o.pitch2 = g.pitch;
    // The flags are stored after the pixels and the info block, so a failed write of either leaves
    // them cleared.
    const uint8_t accepted = 1;
    if (!guest_write(reinterpret_cast<uint64_t>(output), &o, output_size) ||
        !guest_store(frame_address + 0x18, accepted))
        return v2_null;
    if (invalidate_on()) runtime_memory_invalidate(f.address, g.frame_size + picture_info_size);
    ++pictures;
    if (first_pictures.fetch_add(1) == 0)
        printf("Runtime: Videodec2 first picture %ux%u (pitch %u), game buffer %p, %llu bytes\n",
               g.width, g.height, g.pitch, reinterpret_cast<void*>(f.address),
               static_cast<unsigned long long>(f.bytes));
    return 0;
}

// The decoder is checked first, then the input record, the frame and output records, and last the
// unit itself. A missing unit is therefore reported with the flags already cleared. The hold lasts
// to the end of the call and covers both sending and receiving.
int32_t decode_unit(uint64_t handle, const input_record* input, const frame_record* frame,
                    output_record* output) {
    const video_hold d = video_use(handle, true);
    if (!d) return v2_bad_decoder;
    if (!input) return v2_null;
    input_record in;
    if (!guest_load(reinterpret_cast<uint64_t>(input), &in)) return v2_null;
    if (in.size != sizeof in) return v2_bad_size;
    frame_record f;
    uint64_t output_size = 0;
    if (const int32_t r = prepare(frame, output, &f, &output_size)) return r;
    if (!in.unit) return v2_no_unit;
    if (in.unit_size < 1 || in.unit_size > 0x7FFFFFFF) return v2_bad_unit_size;
    const access_unit unit{reinterpret_cast<const uint8_t*>(in.unit), in.unit_size, in.pts, in.dts,
                           in.attached};
    if (const int32_t r = video_send(d.get(), &unit, v2_failed)) return r;
    return take_picture(d.get(), f, reinterpret_cast<uint64_t>(frame), output, output_size);
}

int32_t decode(uint64_t handle, const input_record* input, const frame_record* frame,
               output_record* output) {
    return count("decode", decode_unit(handle, input, frame, output), true);
}

// Gives out one remaining picture per call; the guest repeats it until present stays 0.
int32_t flush_decoder(uint64_t handle, const frame_record* frame, output_record* output) {
    const video_hold d = video_use(handle, true);
    if (!d) return count("flush", v2_bad_decoder, false);
    frame_record f;
    uint64_t output_size = 0;
    int32_t r = prepare(frame, output, &f, &output_size);
    if (r == 0) {
        // A null unit marks the end of the stream. Repeated flushes send it again, which
        // video_send() accepts as success.
        video_send(d.get(), nullptr, v2_failed);
        r = take_picture(d.get(), f, reinterpret_cast<uint64_t>(frame), output, output_size);
    }
    return count("flush", r, false);
}

// Drops the pictures still waiting but keeps the decoder and its handle usable.
int32_t reset(uint64_t handle) {
    const video_hold d = video_use(handle, true);
    if (!d) return v2_bad_decoder;
    video_flush(d.get());
    return 0;
}

// Once the output record has been read, the call returns 0 even if there is nothing to copy: no
// picture, a record too small to hold data, or an unreadable info block.
int32_t get_picture_info(const output_record* output, uint8_t* picture) {
    if (!output) return v2_null;
    output_record o{};
    uint64_t size = 0;
    if (!guest_load(reinterpret_cast<uint64_t>(output), &size)) return v2_null;
    if (size != 48 && size != 56) return v2_bad_size;
    if (!guest_read(&o, reinterpret_cast<uint64_t>(output), size)) return v2_null;
    uint64_t record_size = 0;
    if (!picture || !guest_load(reinterpret_cast<uint64_t>(picture), &record_size) ||
        record_size < 9 || !o.present)
        return 0;
    // The guest's own 8-byte size field is kept and only what fits behind it is copied: a 64-byte
    // record gets 56 bytes, and one of 120 or more gets 112.
    const uint64_t n = record_size - 8 < 112 ? record_size - 8 : 112;
    uint8_t info[112];
    // The first test keeps the sum of the guest's address and size from wrapping round to a low
    // address.
    if (o.frame_size > UINT64_MAX - o.frame - 8 || !guest_read(info, o.frame + o.frame_size + 8, n))
        return 0;
    guest_write(reinterpret_cast<uint64_t>(picture) + 8, info, n);
    return 0;
}

// Import names and the functions that answer them. Each function's parameters must match what the
// guest passes for that name.
runtime_export exports[] = {
    {"libSceVideodec2", "sceVideodec2QueryComputeMemoryInfo", export_fn(query_compute_memory)},
    {"libSceVideodec2", "sceVideodec2AllocateComputeQueue", export_fn(allocate_compute_queue)},
    {"libSceVideodec2", "sceVideodec2ReleaseComputeQueue", export_fn(release_compute_queue)},
    {"libSceVideodec2", "sceVideodec2QueryDecoderMemoryInfo", export_fn(query_decoder_memory)},
    {"libSceVideodec2", "sceVideodec2CreateDecoder", export_fn(create_decoder)},
    {"libSceVideodec2", "sceVideodec2DeleteDecoder", export_fn(delete_decoder)},
    {"libSceVideodec2", "sceVideodec2Decode", export_fn(decode)},
    {"libSceVideodec2", "sceVideodec2Flush", export_fn(flush_decoder)},
    {"libSceVideodec2", "sceVideodec2Reset", export_fn(reset)},
    {"libSceVideodec2", "sceVideodec2GetPictureInfo", export_fn(get_picture_info)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_videodec2_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
