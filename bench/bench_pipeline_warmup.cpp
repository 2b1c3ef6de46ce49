// The pipeline-heavy guest through the real executable over a fresh user
// directory: its time to the first frame with a cold cache (every pipeline
// compiled before its draw) against a warm one (every pipeline restored by
// the synchronous warm-up first, on the presenter's thread alone and again
// with the warm-up's parallel pool), and the longest PumpWarmUp call of a
// background warm-up against a 16.7 ms frame. Needs an X display.
//
// A run on a busy machine can be a third slower than the one before it, so
// the three first frames are timed in turns over several rounds, each over
// a directory of its own, and the best of each form is kept.
// Usage: bench_pipeline_warmup ZARN GUEST
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_timing.h"

namespace {

struct Run {
    // Seconds from the start to the line that ends the measurement, when
    // it came.
    std::optional<double> seconds;
    std::string out;
};

// Runs zarn on the guest with extra variables until a line containing
// `until` is printed, then lets it finish (the store writes its records on
// the way out); killed after `limit` seconds.
Run RunZarn(const char* zarn, const char* guest, const std::vector<std::string>& extra,
            const char* until, double limit) {
    Run run;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return run;
    const auto start = bench::clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        for (const std::string& variable : extra)
            putenv(const_cast<char*>(variable.c_str()));
        execl(zarn, zarn, guest, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_pipe[1]);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const double elapsed = bench::seconds_since(start);
        if (elapsed > limit) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd fd{out_pipe[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const ssize_t got = read(out_pipe[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
        if (!run.seconds && run.out.find(until) != std::string::npos) {
            run.seconds = bench::seconds_since(start);
        }
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

// The number after `prefix` in the output, or -1.
double NumberAfter(const std::string& out, const char* prefix) {
    const std::size_t at = out.find(prefix);
    if (at == std::string::npos) return -1.0;
    return std::atof(out.c_str() + at + std::strlen(prefix));
}

// The synchronous warm-up's summary line in the output, or "".
std::string SummaryLine(const std::string& out) {
    const std::size_t summary = out.find("Pipeline warm-up: ");
    return summary == std::string::npos ? ""
                                        : out.substr(summary, out.find('\n', summary) - summary);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ZARN GUEST\n", argv[0]);
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("pipeline warm-up: no X display, not measured\n");
        return 0;
    }
    constexpr const char* FirstFrame = "first_frame: compute ";
    constexpr int Rounds = 3;
    Run cold, warm, parallel, background;
    // A failed run keeps no time and loses to any that showed its frame.
    const auto keep_best = [](Run& best, Run&& run) {
        if (run.seconds && (!best.seconds || *run.seconds < *best.seconds)) {
            best = std::move(run);
        }
    };
    for (int round = 0; round < Rounds; ++round) {
        char dir[] = "/tmp/bench_pipeline_warmup.XXXXXX";
        if (mkdtemp(dir) == nullptr) return 1;
        const std::string user = std::string{"ZARN_GPU_USER_DIR="} + dir;
        keep_best(cold, RunZarn(argv[1], argv[2], {user, "ZARN_FORCE_SYNC_SHADERS=1"}, FirstFrame,
                                600.0));
        keep_best(warm, RunZarn(argv[1], argv[2],
                                {user, "ZARN_FORCE_SYNC_SHADERS=1", "ZARN_BACKGROUND_WARMUP=0"},
                                FirstFrame, 600.0));
        keep_best(parallel, RunZarn(argv[1], argv[2],
                                    {user, "ZARN_FORCE_SYNC_SHADERS=1", "ZARN_BACKGROUND_WARMUP=0",
                                     "ZARN_PARALLEL_WARMUP=1"},
                                    FirstFrame, 600.0));
        if (round == Rounds - 1) {
            background = RunZarn(argv[1], argv[2], {user}, "Warm-up profile:", 600.0);
        }
        std::filesystem::remove_all(dir);
    }
    if (!cold.seconds || !warm.seconds) {
        std::printf("pipeline warm-up: a run never showed its first frame\n");
        return 1;
    }
    const std::string warm_line = SummaryLine(warm.out);
    const double warm_up = NumberAfter(warm_line, "pipelines in ");
    std::printf("pipeline warm-up: first frame with a warm cache %.2f s (%s: %.0f%% of it, "
                "every pipeline built by the driver again), with a cold one %.2f s: ratio "
                "%.2fx (goal <= 0.7x)\n",
                *warm.seconds, warm_line.c_str(),
                warm_up > 0 ? warm_up / *warm.seconds * 100.0 : 0.0, *cold.seconds,
                *warm.seconds / *cold.seconds);
    // The warm-up's own pool of the same run's driver builds: what is left
    // is the driver's work at the first draws, which a warm cache keeps.
    if (parallel.seconds) {
        std::printf("pipeline warm-up: with the parallel warm-up pool (ZARN_PARALLEL_WARMUP=1) "
                    "first frame %.2f s (%s), with a cold cache %.2f s: ratio %.2fx (goal <= "
                    "0.7x)\n",
                    *parallel.seconds, SummaryLine(parallel.out).c_str(), *cold.seconds,
                    *parallel.seconds / *cold.seconds);
    }
    const double pump_max = NumberAfter(background.out, "GPU pump ");
    const std::size_t max_at = background.out.find(", max ", background.out.find("GPU pump "));
    const double largest =
        max_at == std::string::npos ? -1.0 : std::atof(background.out.c_str() + max_at + 6);
    if (pump_max < 0 || largest < 0) {
        std::printf("pipeline warm-up: the background warm-up printed no profile\n");
        return 1;
    }
    std::printf("pipeline warm-up: largest PumpWarmUp call %.3f ms (%.3f s in all) against a "
                "16.7 ms frame: ratio %.3fx (goal <= 0.25x)\n",
                largest, pump_max, largest / 16.7);
    return 0;
}
