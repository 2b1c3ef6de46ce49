/*
 * Run starts the probe with a built environment, collects stdout and stderr through two pipes
 * until both end, then reaps the child and reports its exit code or signal. MakeTempDir hands out
 * new directories and records them in a static object that deletes them when the program exits.
 * Run uses it too, for a default user data root shared by its calls.
 */
#include "probe_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProbeTest {

namespace {

// Makes one read per call. Zero bytes or a real error marks the stream finished, while EINTR
// leaves it open so the caller polls again.
void Drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

} // namespace

Result Run(const std::vector<std::string>& args, const Options& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splitting at the first '=' keeps any later '=' inside the value.
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // The probe builds a user data tree at start: keep it out of the tree
    // unless the test chooses where it goes.
    static const std::string default_root = MakeTempDir() + "/user";
    env["ZARN_GPU_USER_DIR"] = default_root;
    // Entries apply in order over the inherited variables and the default root, so a test can
    // replace or remove either.
    for (const auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    // All strings are built before any pointer is taken, because a growing vector may move them.
    // They must also outlive the spawn.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{COMMON_PROBE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original descriptors out of the child, which receives only the
    // copies made by dup2 on 1 and 2.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // With the read end closed before the spawn, the child's writes to stderr fail. The -1 keeps
    // the loop and the final close away from it.
    if (options.close_stderr) {
        close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");

    Result result;
    bool out_open = true, err_open = err_pipe[0] >= 0;
    // Both pipes are read together, since a child blocked on a full stderr pipe would never finish
    // its stdout.
    while (out_open || err_open) {
        // poll ignores negative descriptors, so a finished stream no longer wakes the loop.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // Any event counts, including a hang-up without data, because the read must then see end
        // of file.
        if (fds[0].revents) Drain(out_pipe[0], result.out, out_open);
        if (fds[1].revents) Drain(err_pipe[0], result.err, err_open);
    }
    close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a signal this does not hold, and exit_code keeps its initial -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

namespace {

// Removed when the test program ends, whatever the tests left in them.
struct TempDirs {
    ~TempDirs() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        for (const auto& dir : dirs)
            std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> dirs;
};

} // namespace

std::string MakeTempDir() {
    static TempDirs made;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zarn-common-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern needs a writable buffer and
    // afterwards holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    made.dirs.push_back(pattern);
    return pattern;
}

} // namespace ProbeTest
