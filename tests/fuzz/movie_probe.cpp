// Container probing as the movie player does it: the guest's file callbacks
// serve the input through the file streamer, FFmpeg opens and probes the
// container, and the player lists the streams it accepts.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/libraries/avplayer/avplayer_source.h"

namespace {

using namespace Libraries::AvPlayer;

struct GuestFile {
    const uint8_t* data;
    size_t size;

    static s32 Open(void*, const char*) { return 0; }
    static s32 Close(void*) { return 0; }
    static s32 Read(void* object, u8* buffer, u64 position, u32 length) {
        const auto* f = static_cast<GuestFile*>(object);
        if (position >= f->size) return 0;
        const size_t n = std::min<u64>(length, f->size - position);
        std::memcpy(buffer, f->data + position, n);
        return static_cast<s32>(n);
    }
    static u64 Size(void* object) { return static_cast<GuestFile*>(object)->size; }
};

class State final : public AvPlayerStateCallback {
  public:
    AvPlayerAvSyncMode GetSyncMode() override { return {}; }
    void OnWarning(u32) override {}
    void OnError() override {}
    void OnEOF() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GuestFile file{data, size};
    AvPlayerInitData init{};
    init.file_replacement = {&file, &GuestFile::Open, &GuestFile::Close, &GuestFile::Read,
                             &GuestFile::Size};
    State state;
    AvPlayerSource source{state};
    if (source.Init(init, "/app0/movie.mp4") && source.FindStreams()) {
        const s32 count = source.GetStreamCount();
        for (s32 i = 0; i < count; ++i) {
            AvPlayerStreamInfo info{};
            source.GetStreamInfo(static_cast<u32>(i), info);
        }
    }
    return 0;
}
