// The replay's loading when its array cannot grow: the samples read so far
// stay and play. A process of its own: the pad reads its aids' switches
// once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "failing_realloc.h"
#include "runtime/pad.h"
#include "runtime/runtime_options.h"

namespace {

TEST(PadReplay, FailedGrowthKeepsTheSamplesRead) {
    if (FAILING_REALLOC_UNAVAILABLE) GTEST_SKIP() << "the sanitizer owns realloc";
    const std::string base = "/tmp/zarn-pad-replay-" + std::to_string(getpid());
    const std::string pad_file = base + ".pad", replay_file = base + ".replay";
    {
        std::ofstream replay(replay_file);
        for (int i = 0; i < 3000; ++i)
            replay << i << " " << (i < 1024 ? 0x4000 : 0x2000) << " 128 128 128 128 0 0\n";
    }
    RuntimeOptions options;
    options.pad_file = pad_file;
    options.pad_replay = replay_file;
    runtime_set_options(options);
    ASSERT_EQ(pad_init(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);
    PadData d;
    ASSERT_EQ(pad_read_state(1, &d), 0); // the controller subsystem starts here
    std::ofstream(pad_file) << "replay\n";
    usleep(25000);
    realloc_fails = true;
    pad_read_state(1, &d);
    realloc_fails = false;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: pad replay of 1024 samples from " + replay_file + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(d.buttons, 0x4000u);
    unlink(pad_file.c_str());
    unlink(replay_file.c_str());
}

} // namespace
