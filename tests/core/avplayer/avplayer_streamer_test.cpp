/*
 * The tests drive AvPlayerFileStreamer, which turns a guest's file callbacks into the read and
 * seek functions of an FFmpeg I/O context. FakeFile plays the guest: it counts the calls,
 * remembers the last position asked for and can be told to fail. Init must succeed before a test
 * reads or seeks. Most tests call the static ReadPacket and Seek directly, while the last goes
 * through the AVIOContext, where buffering comes into play as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/libraries/avplayer/avplayer_file_streamer.h"

namespace {

using namespace Libraries::AvPlayer;

// A guest file of 10,000 bytes whose read callback answers as told.
struct FakeFile {
    s32 open_result = 0;
    int opens = 0, closes = 0, reads = 0;
    u64 last_position = 0;
    // Negative: a failure; above the length: a callback that lies.
    s32 next_result = -2; // -2: answer truthfully
    std::vector<u8> bytes = std::vector<u8>(10000);

    FakeFile() {
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is 7936 + 1, which is 1 after the cast. Data read from a wrong offset therefore
        // shows up in a comparison.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<u8>(i * 31 + i / 251);
    }

    // The callbacks get this back as their object, so the FakeFile must outlive the streamer and
    // stay at its address.
    AvPlayerFileReplacement Replacement() { return {this, &Open, &Close, &Read, &Size}; }
    static s32 Open(void* object, const char*) {
        auto* f = static_cast<FakeFile*>(object);
        ++f->opens;
        return f->open_result;
    }
    static s32 Close(void* object) {
        ++static_cast<FakeFile*>(object)->closes;
        return 0;
    }
    static s32 Read(void* object, u8* buffer, u64 position, u32 length) {
        auto* f = static_cast<FakeFile*>(object);
        ++f->reads;
        // Recorded before a forced answer is returned, so failed reads leave their position too.
        f->last_position = position;
        if (f->next_result != -2) return f->next_result;
        // Nothing is clamped here: the streamer has to ask only for bytes inside the file.
        std::memcpy(buffer, f->bytes.data() + position, length);
        return static_cast<s32>(length);
    }
    static u64 Size(void* object) { return static_cast<FakeFile*>(object)->bytes.size(); }
};

TEST(AvPlayerFileStreamer, ReadsStopAtTheEndWithoutAskingTheGuest) {
    FakeFile file;
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
    u8 buffer[4096];
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 9000, SEEK_SET), 9000);
    // Asked for 4096 at 9000 of 10000, the streamer cuts the request to the 1000 bytes left.
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 1000);
    EXPECT_EQ(std::memcmp(buffer, file.bytes.data() + 9000, 1000), 0);
    // Taken before the read at the end, to show that this read never reaches the callback.
    const int reads = file.reads;
    EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), AVERROR_EOF);
    EXPECT_EQ(file.reads, reads);
}

TEST(AvPlayerFileStreamer, SeeksStayInsideTheFile) {
    FakeFile file;
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
    // The rows share one streamer and run in order, so a SEEK_CUR row starts where the row before
    // ended: 100 + 50 = 150, then 150 - 1000 is held at 0. Targets past the end become 10000, and
    // the extreme offsets must clamp the same way.
    const struct {
        s64 offset;
        int whence;
        s64 result;
    } cases[] = {
        {AVSEEK_SIZE, AVSEEK_SIZE, 10000},
        {100, SEEK_SET, 100},
        {50, SEEK_CUR, 150},
        {-1000, SEEK_CUR, 0},
        {20000, SEEK_SET, 10000},
        {-10, SEEK_END, 9990},
        {5, SEEK_END, 10000},
        {-20000, SEEK_END, 0},
        {INT64_MAX, SEEK_CUR, 10000},
        {INT64_MIN, SEEK_END, 0},
        {0, 7, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, c.offset, c.whence), c.result)
            << c.offset << " whence " << c.whence;
    // The size query and a bad whence leave the position where it was.
    AvPlayerFileStreamer::Seek(&streamer, 300, SEEK_SET);
    AvPlayerFileStreamer::Seek(&streamer, 0, AVSEEK_SIZE);
    AvPlayerFileStreamer::Seek(&streamer, 0, 9);
    // Moving by 0 from the current place returns the position without changing it.
    EXPECT_EQ(AvPlayerFileStreamer::Seek(&streamer, 0, SEEK_CUR), 300);
}

TEST(AvPlayerFileStreamer, FailedOrOversizedReadsKeepThePosition) {
    // Two negative answers, and one that claims a byte more than the 4096 requested.
    for (s32 bad : {-1, -5, 4097}) {
        FakeFile file;
        AvPlayerFileStreamer streamer(file.Replacement());
        ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
        u8 buffer[4096];
        AvPlayerFileStreamer::Seek(&streamer, 1000, SEEK_SET);
        file.next_result = bad;
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), AVERROR(EIO)) << bad;
        file.next_result = -2;
        // The retry has to start at 1000 again; a failed read that moved the position would show
        // in last_position.
        EXPECT_EQ(AvPlayerFileStreamer::ReadPacket(&streamer, buffer, 4096), 4096) << bad;
        EXPECT_EQ(file.last_position, 1000u) << bad;
    }
}

TEST(AvPlayerFileStreamer, OpenedFilesAreClosedOnceAndFailedOnesNever) {
    FakeFile file;
    {
        AvPlayerFileStreamer streamer(file.Replacement());
        ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
        EXPECT_NE(streamer.GetContext(), nullptr);
    }
    // The inner scope has destroyed the streamer, and that is what closes the file.
    EXPECT_EQ(file.closes, 1);
    FakeFile failing;
    failing.open_result = -1;
    {
        AvPlayerFileStreamer streamer(failing.Replacement());
        EXPECT_FALSE(streamer.Init("/app0/movie.mp4"));
    }
    EXPECT_EQ(failing.opens, 1);
    // A file whose open failed has nothing to close.
    EXPECT_EQ(failing.closes, 0);
}

// Rewinding goes through the I/O context: what it has buffered and the
// position its next read starts from agree.
TEST(AvPlayerFileStreamer, ResetKeepsTheIoContextInStep) {
    FakeFile file;
    AvPlayerFileStreamer streamer(file.Replacement());
    ASSERT_TRUE(streamer.Init("/app0/movie.mp4"));
    AVIOContext* io = streamer.GetContext();
    u8 head[100];
    // Makes the context fill its own buffer, so that the rewind has buffered data to deal with.
    ASSERT_EQ(avio_read(io, head, sizeof head), 100);
    streamer.Reset();
    // As a demuxer does after a stop: a seek into what is buffered, then on.
    ASSERT_EQ(avio_seek(io, 100, SEEK_SET), 100);
    std::vector<u8> rest(8000);
    ASSERT_EQ(avio_read(io, rest.data(), 8000), 8000);
    // Bytes 100 to 8099 in order: a context out of step with the streamer would repeat or skip
    // some where the buffered part ends.
    EXPECT_EQ(rest, std::vector<u8>(file.bytes.begin() + 100, file.bytes.begin() + 8100));
}

} // namespace
