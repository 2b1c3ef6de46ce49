// Runs the probe program with a chosen environment and captures its output.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ProbeTest {

struct Result {
    int exit_code = -1; // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct Options {
    // Variables to set (a value) or remove (nullopt); the rest is inherited.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd;
    // The child's standard error is a pipe nobody reads from.
    bool close_stderr = false;
};

Result Run(const std::vector<std::string>& args, const Options& options = {});

// A fresh directory under the system's temporary directory.
std::string MakeTempDir();

} // namespace ProbeTest
