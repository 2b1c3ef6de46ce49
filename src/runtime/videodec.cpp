/*
 * Implements the guest's video decoder library on top of the shared video decoder helpers. Guest
 * records are copied in, checked by their leading size field, worked on as local copies and stored
 * back, so a bad guest pointer becomes an error code. A decoder is opened by create, named by the
 * handle in the control record, and held for the length of each call that uses it. Decoding and
 * flushing share their checks and the path that delivers a picture.
 */
#include "runtime/videodec.h"

#include <cstring>

#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/videodec_internal.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// As int32_t these codes are negative, so take_picture can return failures and "no picture" with
// one test, got <= 0.
constexpr int32_t vdec_failed = static_cast<int32_t>(0x80C10000);
constexpr int32_t vdec_bad_size = static_cast<int32_t>(0x80C10002);
constexpr int32_t vdec_bad_handle = static_cast<int32_t>(0x80C10003);
constexpr int32_t vdec_bad_unit_size = static_cast<int32_t>(0x80C10009);
constexpr int32_t vdec_no_unit = static_cast<int32_t>(0x80C1000A);
constexpr int32_t vdec_small_buffer = static_cast<int32_t>(0x80C1000B);
constexpr int32_t vdec_no_buffer = static_cast<int32_t>(0x80C1000C);
constexpr int32_t vdec_null = static_cast<int32_t>(0x80C1000F);

// The fields take 36 bytes and 8-byte alignment pads them to 40, the size the guest must state.
struct config_record {
    uint64_t size;
    uint64_t reserved;
    uint32_t level;
    int32_t width, height, references;
    uint32_t tail;
};
static_assert(sizeof(config_record) == 40);

struct resource_record {
    uint64_t size;
    uint64_t cpu_size, zero1, gpu_size, zero2, frame_size;
    uint32_t alignment, tail;
};
static_assert(sizeof(resource_record) == 56);

struct control_record {
    uint64_t size;
    uint64_t handle;
    uint64_t one;
};

struct input_record {
    uint64_t size;
    uint64_t unit;
    uint64_t unit_size;
    int64_t pts, dts;
    uint64_t attached;
};

struct frame_record {
    uint64_t size;
    uint64_t address;
    uint64_t bytes;
};

struct picture_record {
    uint64_t size;
    uint8_t bytes[104];
};
static_assert(sizeof(picture_record) == 112);

// Offsets count from the start of picture_record, while base points just past its 8-byte size
// field: offset 0x08 lands on bytes[0]. An offset below 8 would write before the array. The memcpy
// allows any alignment.
template <typename T> void put(uint8_t* base, size_t at, T v) {
    memcpy(base + at - 8, &v, sizeof v);
}

int32_t query(const config_record* config, resource_record* resources) {
    if (!config || !resources) return vdec_null;
    config_record c;
    resource_record r;
    // The resource record is an output, but it is loaded first to check its size; tail goes back
    // as the guest left it.
    if (!guest_load(reinterpret_cast<uint64_t>(config), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(resources), &r))
        return vdec_null;
    if (c.size != sizeof c || r.size != sizeof r) return vdec_bad_size;
    const uint64_t largest = video_largest_frame(c.level, c.width, c.height, 256);
    r.cpu_size = 16ull << 20;
    r.zero1 = r.zero2 = 0;
    // Two frames beyond the references, plus 8 MiB: 4 references give 6 frames. A count of zero or
    // less gives 10.
    r.gpu_size =
        static_cast<uint64_t>(c.references > 0 ? c.references + 2 : 10) * largest + (8ull << 20);
    r.frame_size = largest;
    r.alignment = 256;
    return guest_store(reinterpret_cast<uint64_t>(resources), r) ? 0 : vdec_null;
}

int32_t create(const config_record* config, const resource_record* resources,
               control_record* control) {
    if (!config || !resources || !control) return vdec_null;
    config_record c;
    resource_record r;
    if (!guest_load(reinterpret_cast<uint64_t>(config), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(resources), &r))
        return vdec_null;
    if (c.size != sizeof c || r.size != sizeof r) return vdec_bad_size;
    const uint64_t handle = video_open(false);
    if (!handle) return vdec_failed;
    const control_record out{sizeof(control_record), handle, 1};
    // When this store fails the guest never learns the handle and could not close it, so the
    // decoder is closed here.
    if (!guest_store(reinterpret_cast<uint64_t>(control), out)) {
        video_close(handle, false);
        return vdec_null;
    }
    return 0;
}

// The checks shared by decoding and flushing; the decoder held, or none
// with *result set.
video_hold checked(const control_record* control, const frame_record* frame,
                   picture_record* picture, frame_record* f, int32_t* result) {
    control_record c;
    uint64_t picture_size = 0;
    // Only the first 8 bytes of the picture record, its size, are read.
    if (!guest_load(reinterpret_cast<uint64_t>(control), &c) ||
        !guest_load(reinterpret_cast<uint64_t>(frame), f) ||
        !guest_load(reinterpret_cast<uint64_t>(picture), &picture_size)) {
        *result = vdec_null;
        return {};
    }
    if (c.size != sizeof c || f->size != sizeof *f || picture_size != sizeof(picture_record)) {
        *result = vdec_bad_size;
        return {};
    }
    video_hold d = video_use(c.handle, false);
    if (!d) {
        *result = vdec_bad_handle;
        return {};
    }
    if (!f->address) {
        *result = vdec_no_buffer;
        return {};
    }
    const uint32_t invalid = 0;
    // Clears the word at offset 8, which take_picture sets to 1 with a finished picture. A later
    // failure, or a call that yields no picture, therefore leaves it 0.
    guest_store(reinterpret_cast<uint64_t>(picture) + 8, invalid);
    return d;
}

// Returns 0 both for a delivered picture and for none ready; the word at offset 8 tells them
// apart. The record is stored last, after the pixels are in guest memory.
int32_t take_picture(video_decoder* d, const frame_record& f, picture_record* picture) {
    AVFrame* frame = nullptr;
    const int32_t got = video_receive(d, &frame, vdec_failed);
    if (got <= 0) return got;
    AVFrame* nv12 = video_nv12(d, frame);
    if (!nv12) return vdec_failed;
    const picture_geometry g =
        video_geometry(static_cast<uint32_t>(nv12->width), static_cast<uint32_t>(nv12->height));
    // Must come before the write, which is given no buffer size.
    if (f.bytes < g.frame_size) return vdec_small_buffer;
    if (!nv12_write_guest(f.address, g, nv12)) return vdec_failed;
    // Zeroed first, so bytes not set below reach the guest as 0.
    picture_record p{};
    p.size = sizeof p;
    uint8_t* b = p.bytes;
    put<uint32_t>(b, 0x08, 1);
    put<uint32_t>(b, 0x10, g.rounded_width);
    put<uint32_t>(b, 0x14, g.pitch);
    put<uint32_t>(b, 0x18, g.rounded_height);
    put<int64_t>(b, 0x20, frame->pts);
    put<uint64_t>(b, 0x28, static_cast<uint64_t>(frame->reordered_opaque));
    put<uint8_t>(b, 0x3E, static_cast<uint8_t>(frame->color_primaries));
    // Padding on the right and at the bottom: a height of 1080 rounded to 1088 gives 8.
    put<uint32_t>(b, 0x48, g.pitch - g.width);
    put<uint32_t>(b, 0x50, g.rounded_height - g.height);
    return guest_store(reinterpret_cast<uint64_t>(picture), p) ? 0 : vdec_null;
}

int32_t decode(const control_record* control, const input_record* input, const frame_record* frame,
               picture_record* picture) {
    if (!control || !input || !frame || !picture) return vdec_null;
    frame_record f;
    int32_t result = 0;
    const video_hold d = checked(control, frame, picture, &f, &result);
    if (!d) return result;
    input_record in;
    if (!guest_load(reinterpret_cast<uint64_t>(input), &in)) return vdec_null;
    if (!in.unit) return vdec_no_unit;
    // The size is unsigned, so the first test catches only zero; the upper limit is the largest
    // 32-bit signed value.
    if (in.unit_size < 1 || in.unit_size > 0x7FFFFFFF) return vdec_bad_unit_size;
    // The unit points straight at guest memory; its bytes are not copied here.
    const access_unit unit{reinterpret_cast<const uint8_t*>(in.unit), in.unit_size, in.pts, in.dts,
                           in.attached};
    if (const int32_t r = video_send(d.get(), &unit, vdec_failed)) return r;
    return take_picture(d.get(), f, picture);
}

int32_t flush(const control_record* control, const frame_record* frame, picture_record* picture) {
    if (!control || !frame || !picture) return vdec_null;
    frame_record f;
    int32_t result = 0;
    const video_hold d = checked(control, frame, picture, &f, &result);
    if (!d) return result;
    // A null unit is sent in place of data. The result is not consulted: what the guest gets back
    // comes from take_picture, at most one picture per call.
    video_send(d.get(), nullptr, vdec_failed);
    return take_picture(d.get(), f, picture);
}

// The decoder the control record names, held, and its handle.
video_hold decoder_of(const control_record* control, int32_t* result, uint64_t* handle = nullptr) {
    control_record c;
    if (!control || !guest_load(reinterpret_cast<uint64_t>(control), &c)) {
        *result = vdec_null;
        return {};
    }
    video_hold d = video_use(c.handle, false);
    if (!d) {
        *result = vdec_bad_handle;
        return {};
    }
    if (handle) *handle = c.handle;
    return d;
}

int32_t reset(const control_record* control) {
    int32_t result = 0;
    const video_hold d = decoder_of(control, &result);
    if (!d) return result;
    video_flush(d.get());
    return 0;
}

int32_t delete_decoder(control_record* control) {
    int32_t result = 0;
    uint64_t handle = 0;
    // The handle comes from the same load that found the decoder, so the one closed is the one
    // held, even if the guest rewrites its record meanwhile.
    const video_hold d = decoder_of(control, &result, &handle);
    if (!d) return result;
    video_close(handle, false);
    const uint64_t none = 0;
    // Zeroes the handle field, at offset 8, so the record stops naming the closed decoder.
    guest_store(reinterpret_cast<uint64_t>(control) + 8, none);
    return 0;
}

runtime_export exports[] = {
    {"libSceVideodec", "sceVideodecQueryResourceInfo", export_fn(query)},
    {"libSceVideodec", "sceVideodecCreateDecoder", export_fn(create)},
    {"libSceVideodec", "sceVideodecDecode", export_fn(decode)},
    {"libSceVideodec", "sceVideodecFlush", export_fn(flush)},
    {"libSceVideodec", "sceVideodecReset", export_fn(reset)},
    {"libSceVideodec", "sceVideodecDeleteDecoder", export_fn(delete_decoder)},
};
// The count follows the array, so a new export needs only its row.
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_videodec_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
