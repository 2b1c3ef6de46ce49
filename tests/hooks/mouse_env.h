// Shared by the mouse camera's tests: environment switches set for one
// test, and a clock the test moves.
#pragma once

#include <cstdint>
#include <cstdlib>

struct env_set {
    const char* name;
    env_set(const char* n, const char* value) : name(n) {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~env_set() { unsetenv(name); }
    env_set(const env_set&) = delete;
    env_set& operator=(const env_set&) = delete;
};

inline uint64_t fake_now_us = 1000000000;
inline uint64_t fake_clock() {
    return fake_now_us;
}
