// The draw road as a whole: the synthetic game frame of the upscaler tests
// (G-buffer, scene, dispatch, post-processing, UI, display pass and flip)
// through the real command processor, rasterizer and presenter at 256x144,
// so that the device's rendering stays small beside the CPU work. Reports
// the CPU time per frame of our threads outside the driver (command
// processor, draw pipe, binding, pipeline lookup, recording thread, the
// flip and its presentation) against the time the same frames spend inside the driver's
// recording entry points and vkQueueSubmit, both measured in the same
// frames through hooks on the Vulkan dispatcher. The game's own work (the
// main thread writing each stream and waiting for the end-of-pipe label that
// closes it; its submission and flip calls are ours), the driver's other
// entry points and the driver's threads are reported beside, outside the
// figure. A spin-wait of our threads counts as their own time: lavapipe's
// rasterizer runs on the same cores, so a spin that does not shorten the
// frame takes CPU from the device. The measured frames flip as a game's
// flip call does, which posts the frame and returns: the processor
// prepares it and a presenting thread shows it, each counted as its own
// thread; the window's events are the window thread's, at its own pace, and
// nobody takes them here. Needs a display (Xvfb is enough); the upscaler
// is off.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_vk_hooks.h"
#include "game_frame_fixture.h"
#include "settings/zarn_settings.h"

namespace {

namespace hooks = bench::vk_hooks;

constexpr int Rounds = 3;
constexpr int WarmFrames = 20;
constexpr int Frames = 120;

class Road final : public GameFrame::GameFrameFixture {
  public:
    void TestBody() override {}
};

struct Thread {
    std::string name;
    std::uint64_t cpu = 0;
};

std::string NameOf(long tid) {
    std::ifstream comm{"/proc/self/task/" + std::to_string(tid) + "/comm"};
    std::string name;
    std::getline(comm, name);
    return name;
}

// The driver's own threads (lavapipe's rasterizer and queue threads, the
// shader compiler's) are neither side: their work is the device's.
bool DriverThread(const std::string& name) {
    for (const char* prefix :
         {"llvmpipe", "lp:", "lvp", "vk_queue", "queue", "disk_cache", "gallivm"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::map<long, Thread> Threads() {
    std::map<long, Thread> out;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        out[tid] = {NameOf(tid), hooks::ThreadCpuNs(tid)};
    }
    closedir(dir);
    return out;
}

struct Figures {
    double ours = 0;       // ns per frame
    double recording = 0;  // ns per frame
    double submission = 0; // ns per frame
    double other = 0;      // ns per frame, other driver entry points
    double device = 0;     // ns per frame on the driver's threads
    double game = 0;       // ns per frame writing the stream and waiting
    double calls[hooks::Kinds]{};
    std::map<std::string, double> by_thread;
};

// The driver time and calls of one thread between two records.
void AddInside(Figures& f, const hooks::ThreadTimes& spent,
               const std::array<hooks::Overhead, hooks::Kinds>& overhead, double& driver,
               double& outside) {
    double* sums[hooks::Kinds] = {&f.recording, &f.submission, &f.other};
    for (int k = 0; k < hooks::Kinds; ++k) {
        const double calls = static_cast<double>(spent.calls[k]);
        const double ns = static_cast<double>(spent.ns[k]);
        driver += ns;
        outside += overhead[k].outside * calls;
        *sums[k] += ns - overhead[k].inside * calls;
        f.calls[k] += calls;
    }
}

hooks::ThreadTimes Minus(const hooks::ThreadTimes& a, const hooks::ThreadTimes& b) {
    hooks::ThreadTimes d = a;
    for (int k = 0; k < hooks::Kinds; ++k) {
        d.ns[k] -= b.ns[k];
        d.calls[k] -= b.calls[k];
    }
    return d;
}

Figures Measure(Road& road, const std::array<hooks::Overhead, hooks::Kinds>& overhead) {
    // The main thread plays the game: it writes each frame's stream and
    // waits for the end-of-pipe label that closes it, which is not our
    // code's; its submission and flip calls are. Writing the label is the
    // processor's work and is counted.
    const long main_tid = getpid();
    const std::string main_name = NameOf(main_tid);
    Figures f;
    double flip_cpu = 0;
    double submit_cpu = 0;
    double flip_driver = 0;
    double flip_outside = 0;
    const std::map<long, Thread> before = Threads();
    const std::vector<hooks::ThreadTimes> in_before = hooks::Snapshot();
    for (int i = 0; i < Frames && !road.HasFatalFailure(); ++i) {
        const std::uint64_t start = hooks::ThreadCpuNs(main_tid);
        road.AppendFrame({});
        road.CloseWithLabel();
        const std::uint64_t closed = hooks::ThreadCpuNs(main_tid);
        road.SubmitClosed();
        const std::uint64_t handed = hooks::ThreadCpuNs(main_tid);
        road.AwaitLabel();
        const std::uint64_t submitted = hooks::ThreadCpuNs(main_tid);
        const hooks::ThreadTimes inside_before = hooks::Current();
        road.QueueFlip();
        const std::uint64_t flipped = hooks::ThreadCpuNs(main_tid);
        AddInside(f, Minus(hooks::Current(), inside_before), overhead, flip_driver, flip_outside);
        flip_cpu += static_cast<double>(flipped - submitted);
        submit_cpu += static_cast<double>(handed - closed);
        f.game += static_cast<double>((closed - start) + (submitted - handed));
    }
    const std::map<long, Thread> after = Threads();
    const std::vector<hooks::ThreadTimes> in_after = hooks::Snapshot();

    // Driver time and hooked calls per thread over the frames.
    std::map<long, hooks::ThreadTimes> inside;
    for (const hooks::ThreadTimes& t : in_after)
        inside[t.tid] = t;
    for (const hooks::ThreadTimes& t : in_before)
        inside[t.tid] = Minus(inside[t.tid], t);
    for (const auto& [tid, thread] : after) {
        if (tid == main_tid) continue;
        const auto was = before.find(tid);
        const std::uint64_t from = was != before.end() ? was->second.cpu : 0;
        // A thread that ended while it was read has no clock left.
        if (thread.cpu < from) continue;
        const std::uint64_t cpu = thread.cpu - from;
        // The driver's threads and the unnamed ones (the driver's queue,
        // the window system's): ours all have names.
        if (DriverThread(thread.name) || thread.name == main_name) {
            f.device += static_cast<double>(cpu);
            continue;
        }
        double driver = 0;
        double outside = 0;
        if (const auto it = inside.find(tid); it != inside.end()) {
            AddInside(f, it->second, overhead, driver, outside);
        }
        const double own = static_cast<double>(cpu) - driver - outside;
        f.ours += own;
        f.by_thread[thread.name] += own;
    }
    const double flip_own = flip_cpu - flip_driver - flip_outside;
    f.ours += flip_own;
    f.by_thread["main: flip"] += flip_own;
    f.ours += submit_cpu;
    f.by_thread["main: submit"] += submit_cpu;
    const double n = Frames;
    f.ours /= n;
    f.recording /= n;
    f.submission /= n;
    f.other /= n;
    f.device /= n;
    f.game /= n;
    for (auto& [name, ns] : f.by_thread)
        ns /= n;
    for (double& c : f.calls)
        c /= n;
    return f;
}

} // namespace

int main() {
    GameFrame::GameFrameFixture::SetUpTestSuite();
    GameFrame::GameFrameFixture::UseMethod(0);
    ZarnSettings::Values& settings = ZarnSettings::Get();
    settings.render_width = GameFrame::Width;
    settings.render_height = GameFrame::Height;

    Road road;
    road.SetUp();
    road.Start(GameFrame::Width, GameFrame::Height);
    if (road.HasFatalFailure()) {
        std::printf("draw road: the frame could not start\n");
        return 1;
    }
    // The first frames compile the pipelines and make the images.
    for (int i = 0; i < WarmFrames && !road.HasFatalFailure(); ++i) {
        road.Frame();
    }
    const std::array<hooks::Overhead, hooks::Kinds> overhead = hooks::MeasureOverhead();
    hooks::Install();
    road.Frames(5);

    Figures best;
    double best_ratio = 1e9;
    const std::vector<std::pair<std::string, std::uint64_t>> calls_before = hooks::CallsByEntry();
    for (int round = 0; round < Rounds; ++round) {
        const Figures f = Measure(road, overhead);
        const double driver = f.recording + f.submission;
        const double ratio = driver > 0 ? f.ours / driver : 0;
        if (ratio < best_ratio) {
            best_ratio = ratio;
            best = f;
        }
    }
    std::map<std::string, double> calls_per_frame;
    for (const auto& [name, calls] : hooks::CallsByEntry())
        calls_per_frame[name] += static_cast<double>(calls);
    for (const auto& [name, calls] : calls_before)
        calls_per_frame[name] -= static_cast<double>(calls);
    road.TearDown();
    if (road.HasFatalFailure()) {
        std::printf("draw road: a frame failed\n");
        return 1;
    }

    std::printf("draw road: %ux%u game frame, %d frames a round, best of %d\n", GameFrame::Width,
                GameFrame::Height, Frames, Rounds);
    std::printf("  our code:                  %8.1f us/frame\n", best.ours / 1e3);
    std::vector<std::pair<double, std::string>> threads;
    for (const auto& [name, ns] : best.by_thread)
        threads.emplace_back(ns, name);
    std::sort(threads.rbegin(), threads.rend());
    for (const auto& [ns, name] : threads) {
        if (ns >= 1e3) std::printf("    %-24s%8.1f us/frame\n", name.c_str(), ns / 1e3);
    }
    std::printf("  driver recording:          %8.1f us/frame (%.0f calls)\n", best.recording / 1e3,
                best.calls[hooks::Recording]);
    std::printf("   ");
    for (const auto& [name, calls] : calls_per_frame) {
        const double per_frame = calls / (Frames * Rounds);
        if (per_frame >= 0.5 && name.rfind("vkCmd", 0) == 0) {
            std::printf(" %s %.0f", name.c_str() + 5, per_frame);
        }
    }
    std::printf("\n");
    std::printf("  driver vkQueueSubmit:      %8.1f us/frame (%.0f calls)\n", best.submission / 1e3,
                best.calls[hooks::Submission]);
    std::printf("  other driver entry points: %8.1f us/frame (%.0f calls, not in the figure)\n",
                best.other / 1e3, best.calls[hooks::Other]);
    std::printf("  driver's own threads:      %8.1f us/frame (not in the figure)\n",
                best.device / 1e3);
    std::printf("  the game's stream, waits:  %8.1f us/frame (not in the figure)\n",
                best.game / 1e3);
    std::printf("  hook cost taken out: recording %.0f + %.0f ns, others %.0f + %.0f ns a call\n",
                overhead[hooks::Recording].inside, overhead[hooks::Recording].outside,
                overhead[hooks::Other].inside, overhead[hooks::Other].outside);
    std::printf("draw road: our code against the driver's recording and submission: %.2fx "
                "(goal: at most 1x)\n",
                best_ratio);
    return 0;
}
