/*
 * Lets FFmpeg read a movie through the guest's open, size, read and close callbacks. Init opens
 * the file and builds an I/O context that carries this object's address; FFmpeg then calls
 * ReadPacket and Seek, which share one position kept within the file size. Init has to succeed
 * before the context is used, and the object must stay at its address while the context exists.
 */
#include "core/libraries/avplayer/avplayer_file_streamer.h"

#include <algorithm>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "common/log.h"

namespace Libraries::AvPlayer {

namespace {

constexpr int avio_buffer_size = 4096;

// base + offset clamped to [0, limit], without overflow for any offset.
u64 ClampedPosition(u64 base, s64 offset, u64 limit) {
    // base is capped to fit s64 before the sum. With base 100 and limit 1000, offset -150 gives
    // -50 and so 0, while offset 2000 gives 2100 and so 1000.
    s64 result;
    if (__builtin_add_overflow(static_cast<s64>(std::min<u64>(base, INT64_MAX)), offset, &result))
        return offset < 0 ? 0 : limit;
    return result < 0 ? 0 : std::min<u64>(static_cast<u64>(result), limit);
}

} // namespace

AvPlayerFileStreamer::AvPlayerFileStreamer(const AvPlayerFileReplacement& replacement)
    : file_replacement(replacement) {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    if (avio_context) {
        // Freed through the context, because FFmpeg may have replaced the buffer from Init, and
        // avio_context_free does not free it.
        av_freep(&avio_context->buffer);
        avio_context_free(&avio_context);
    }
    if (file_replacement.close && fd >= 0) file_replacement.close(file_replacement.object);
}

bool AvPlayerFileStreamer::Init(std::string_view path) {
    // A string_view need not end in NUL, but the callback takes a C string.
    const std::string text(path);
    fd = file_replacement.open(file_replacement.object, text.c_str());
    if (fd < 0) return false;
    file_size = file_replacement.size(file_replacement.object);
    auto* buffer = static_cast<u8*>(av_malloc(avio_buffer_size));
    // From here on a failure leaves fd set, so the destructor still closes the file.
    if (!buffer) return false;
    avio_context =
        avio_alloc_context(buffer, avio_buffer_size, 0, this, &ReadPacket, nullptr, &Seek);
    if (!avio_context) {
        // The context takes over the buffer only when it is created.
        av_free(buffer);
        return false;
    }
    return true;
}

void AvPlayerFileStreamer::Reset() {
    // Through the I/O context, so its buffer and the position stay in step:
    // a position changed behind its back would feed it bytes from elsewhere.
    if (avio_context)
        avio_seek(avio_context, 0, SEEK_SET);
    else
        position = 0;
}

int AvPlayerFileStreamer::ReadPacket(void* opaque, u8* buffer, int size) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    if (self->position >= self->file_size) return AVERROR_EOF;
    // Never asks past the end: at position 10000 of 10500, a request for 4096 bytes becomes 500. A
    // negative size counts as 0.
    const u32 length = static_cast<u32>(
        std::min<u64>(static_cast<u64>(std::max(size, 0)), self->file_size - self->position));
    const s32 read = self->file_replacement.read_offset(self->file_replacement.object, buffer,
                                                        self->position, length);
    if (read == 0 && length != 0) return AVERROR_EOF;
    // A count above the request is refused too, and position stays put on error.
    if (read < 0 || static_cast<u32>(read) > length) {
        LOG_ERROR(Lib_AvPlayer, "File read callback returned {} for {} bytes at {}", read, length,
                  self->position);
        return AVERROR(EIO);
    }
    self->position += static_cast<u32>(read);
    return read;
}

s64 AvPlayerFileStreamer::Seek(void* opaque, s64 offset, int whence) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    switch (whence) {
    case AVSEEK_SIZE:
        // FFmpeg asks for the size this way; the position does not move.
        return static_cast<s64>(std::min<u64>(self->file_size, INT64_MAX));
    case SEEK_SET:
        self->position = ClampedPosition(0, offset, self->file_size);
        break;
    case SEEK_CUR:
        self->position = ClampedPosition(self->position, offset, self->file_size);
        break;
    case SEEK_END:
        self->position = ClampedPosition(self->file_size, offset, self->file_size);
        break;
    default:
        return -1;
    }
    return static_cast<s64>(std::min<u64>(self->position, INT64_MAX));
}

} // namespace Libraries::AvPlayer
