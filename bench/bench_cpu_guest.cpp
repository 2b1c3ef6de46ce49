// A CPU-bound guest against the same code built as a host program: the wall
// time of each whole process, start-up and exit included, less the time its
// main thread stood runnable while neighbours held the CPU; runs alternated
// in pairs whose order swaps (guest-host, host-guest, ...) so that neither
// side always runs first after a change of load or clock; best of eight each.
// Both must print the same checksum.
//
//   bench_cpu_guest ZARN GUEST.bin HOST_PROGRAM
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_timing.h"

extern char** environ;

namespace {

constexpr int Runs = 8;

// The seconds the process's main thread waited on a run queue, from its
// scheduler statistics while it is a zombie; 0 where the kernel keeps none.
double RunQueueSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned long long on_cpu = 0, waited = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &on_cpu, &waited) != 2) return 0;
    return static_cast<double>(waited) * 1e-9;
}

// Runs argv to its end and returns its wall time, or a negative value when
// it failed; its first output line goes to `line`.
double Run(const char* const* argv, std::string& line) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = bench::clock_type::now();
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Waited for without reaping, so that its statistics can still be read.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    const double wall = bench::seconds_since(start);
    const double seconds = wall - RunQueueSeconds(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::size_t at = text.find("cpu: checksum ");
    line = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ZARN GUEST.bin HOST_PROGRAM\n", argv[0]);
        return 2;
    }
    const char* guest[] = {argv[1], argv[2], "--cpu-only", nullptr};
    const char* host[] = {argv[3], nullptr};
    double best_guest = 1e9;
    double best_host = 1e9;
    for (int i = 0; i < Runs; ++i) {
        std::string guest_line, host_line;
        double g, h;
        if (i % 2 == 0) {
            g = Run(guest, guest_line);
            h = Run(host, host_line);
        } else {
            h = Run(host, host_line);
            g = Run(guest, guest_line);
        }
        if (g < 0 || h < 0 || guest_line.empty() || guest_line != host_line) {
            std::fprintf(stderr, "cpu: the runs failed or disagree: \"%s\" / \"%s\"\n",
                         guest_line.c_str(), host_line.c_str());
            return 1;
        }
        best_guest = std::min(best_guest, g);
        best_host = std::min(best_host, h);
    }
    std::printf("cpu: guest %.3f s, host program %.3f s (whole process): ratio %.3fx "
                "(goal at most 1.01x)\n",
                best_guest, best_host, best_guest / best_host);
    return 0;
}
