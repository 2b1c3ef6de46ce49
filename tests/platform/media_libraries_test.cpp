#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace {

bool Loaded(const char* soname) {
    void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

const char* const avcodec_soname = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
const char* const swscale_soname = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// The libraries load on the first call into them, and that first call gets
// every argument as the caller passed it, the ones on the stack included.
TEST(MediaLibraries, LoadOnTheFirstCallWithTheCallersArguments) {
    ASSERT_FALSE(Loaded(avcodec_soname));
    ASSERT_FALSE(Loaded(swscale_soname));

    EXPECT_NE(avcodec_find_decoder_by_name("mpeg4"), nullptr);
    EXPECT_TRUE(Loaded(avcodec_soname));
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
    EXPECT_EQ(av_rescale_q(-45, AVRational{2, 3}, AVRational{1, 30}), -900);

    // Eleven arguments: the last five on the stack.
    SwsContext* sws =
        sws_getCachedContext(nullptr, 64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_RGBA,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    EXPECT_TRUE(Loaded(swscale_soname));
    sws_freeContext(sws);
}

// Threads that make their first calls at once all get the real function.
TEST(MediaLibraries, FirstCallsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&ok, t] {
            AVFrame* frame = av_frame_alloc();
            ok[t] = frame != nullptr && frame->format == -1;
            av_frame_free(&frame);
            ok[t] = ok[t] && frame == nullptr;
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(ok[t]) << t;
}

} // namespace
