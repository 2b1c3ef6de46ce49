// FFmpeg reads a movie through the guest's file callbacks with this adapter.
// Only the demuxer thread uses it while the source runs.
#pragma once

#include <string_view>

#include "core/libraries/avplayer/avplayer_types.h"

struct AVIOContext;

namespace Libraries::AvPlayer {

class IDataStreamer {
  public:
    virtual ~IDataStreamer() = default;
    virtual bool Init(std::string_view path) = 0;
    // Back to byte 0.
    virtual void Reset() = 0;
    virtual AVIOContext* GetContext() = 0;
};

class AvPlayerFileStreamer : public IDataStreamer {
  public:
    explicit AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement);
    // Closes the file when it was opened and a close callback exists.
    ~AvPlayerFileStreamer() override;

    // False when the open callback fails; the file is not closed then.
    bool Init(std::string_view path) override;
    void Reset() override;
    AVIOContext* GetContext() override { return avio_context; }

    // The I/O context's reader and seeker; public for their tests.
    static int ReadPacket(void* opaque, u8* buffer, int size);
    static s64 Seek(void* opaque, s64 offset, int whence);

  private:
    AvPlayerFileReplacement file_replacement;
    s32 fd = -1;
    u64 position = 0;
    u64 file_size = 0;
    AVIOContext* avio_context = nullptr;
};

} // namespace Libraries::AvPlayer
