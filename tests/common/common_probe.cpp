// A separate process for what only a fresh process can show: environment
// read by static initialisers, and paths that end the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "common/path_util.h"
#include "common/stats.h"

namespace {

// Armed only where a test looks for their absence.
bool armed = false;

// A static object is destroyed on normal exit, so its line on stderr gives away an exit that ran
// static destructors.
struct LoudDestructor {
    ~LoudDestructor() {
        if (armed) std::fputs("destructor ran\n", stderr);
    }
} loud_destructor;

void OnExit() {
    std::fputs("atexit ran\n", stderr);
}

void EmitEveryLevel() {
    LOG_TRACE(Render, "level {}", 0);
    LOG_DEBUG(Render, "level {}", 1);
    LOG_INFO(Render, "level {}", 2);
    LOG_WARNING(Render, "level {}", 3);
    LOG_ERROR(Render, "level {}", 4);
    LOG_CRITICAL(Render, "level {}", 5);
}

// The printed number is the line of the LOG_ERROR call, found as one less than the line of the
// printf. The two statements must stay on adjacent lines.
void sceGnmDebugHardwareStatus() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    std::printf("%d\n", __LINE__ - 1);
}

// Each worker borrows padding by reference, so the joins at the end must come before this function
// returns. The 200 characters make each message long, which gives interleaved writes a chance to
// show.
void EmitFromThreads(int threads, int lines) {
    std::vector<std::thread> workers;
    const std::string padding(200, 'x');
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, lines, &padding] {
            for (int i = 0; i < lines; ++i) {
                LOG_WARNING(Render, "thread {} line {} {}", t, i, padding);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
}

// Each failure prints its own line number into the still-buffered stdout.
void FailAssert() {
    // The number names the next line, where the assertion stands, so nothing may be put between
    // the two. No newline or flush follows, so the text still waits in the buffer when the
    // assertion fails.
    std::printf("pending %d", __LINE__ + 1);
    // The condition fails as long as PROBE_NEVER_SET is absent from the environment.
    ASSERT(std::getenv("PROBE_NEVER_SET") != nullptr);
}

void FailAssertMessage() {
    std::printf("pending %d", __LINE__ + 1);
    ASSERT_MSG(std::getenv("PROBE_NEVER_SET") != nullptr, "value {} of {}", 5, "five");
}

void FailUnreachable() {
    std::printf("pending %d", __LINE__ + 1);
    UNREACHABLE_MSG("Unknown pixel format {}", 77);
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the mode is empty, matches no branch and ends in exit code 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    // The substring search covers both "assert" and "assert_msg". "debug_msg" does not contain it,
    // so that mode stays unarmed.
    if (mode.find("assert") != std::string::npos || mode == "unreachable") {
        armed = true;
        std::atexit(OnExit);
    }
    if (mode == "log") {
        EmitEveryLevel();
    } else if (mode == "log_exact") {
        sceGnmDebugHardwareStatus();
    } else if (mode == "log_threads") {
        // This mode needs two more arguments, the thread count and the lines per thread: 4 and 100
        // give 400 log lines.
        EmitFromThreads(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (mode == "assert") {
        FailAssert();
    } else if (mode == "assert_msg") {
        FailAssertMessage();
    } else if (mode == "unreachable") {
        FailUnreachable();
    } else if (mode == "debug_msg") {
        assert_fail_debug_msg("from probe");
    } else if (mode == "paths") {
        for (u32 type = 0; type < EnumCount(Common::FS::PathType{}); ++type) {
            std::printf("%s\n", Common::FS::GetUserPathString(Common::FS::PathType{type}).c_str());
        }
    } else if (mode == "gpu_user_dir") {
        // Before and after start-up configures its directory (none without
        // an argument).
        std::printf("[%s]\n", Common::FS::GpuUserDirectory().c_str());
        Common::FS::ConfigureGpuUserDirectory(argc > 2 ? argv[2] : nullptr);
        std::printf("[%s]\n", Common::FS::GpuUserDirectory().c_str());
    } else if (mode == "stats") {
        // The five values are printed as digits without separators, so a reader has to rely on
        // this order.
        std::printf("%d%d%d%d%d\n", ZarnStats::b_census, ZarnStats::lazy_fence_kick,
                    ZarnStats::fence_batch, ZarnStats::d4_diag, ZarnStats::enabled);
    } else {
        return 2;
    }
    // A failure mode gets here only if its assertion returned, which a test then sees as 0 instead
    // of 23.
    return 0;
}
