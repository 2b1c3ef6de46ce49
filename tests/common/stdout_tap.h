#pragma once

// Sends this process's standard output to a temporary file that a test can
// read while the output still flows, so a test waits for a line instead of
// sleeping past the moment it should have come.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

class StdoutTap {
  public:
    StdoutTap() {
        std::fflush(stdout);
        file = std::tmpfile();
        saved = dup(STDOUT_FILENO);
        if (file != nullptr && saved >= 0) dup2(fileno(file), STDOUT_FILENO);
    }
    ~StdoutTap() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        if (file != nullptr) std::fclose(file);
    }
    StdoutTap(const StdoutTap&) = delete;
    StdoutTap& operator=(const StdoutTap&) = delete;

    // Everything written so far; the descriptor's own offset is left alone.
    std::string Text() const {
        std::string text;
        if (file == nullptr) return text;
        char chunk[4096];
        for (;;) {
            const ssize_t got = pread(fileno(file), chunk, sizeof(chunk), text.size());
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    // Waits until the output holds `needle`; false once `limit` has passed.
    bool WaitFor(std::string_view needle, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Text().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    std::FILE* file = nullptr;
    int saved = -1;
};
