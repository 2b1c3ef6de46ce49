// Shared by the hooks' tests: switches set for one test as a user writes
// them, read through the runtime's and the hooks' options readers (never
// the process environment), and a clock the test moves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "hooks/hooks_options.h"
#include "runtime/runtime_options.h"

inline std::map<std::string, std::string>& test_switches() {
    static std::map<std::string, std::string> texts;
    return texts;
}

inline const char* test_switch(const char* name) {
    const auto found = test_switches().find(name);
    return found == test_switches().end() ? nullptr : found->second.c_str();
}

// Both rooms' options from the switches set now.
inline void read_test_switches() {
    runtime_set_options(runtime_read_options(test_switch));
    hooks_set_options(hooks_read_options(test_switch));
}

// One switch for a scope (null: unset); the one before comes back after.
struct switch_set {
    std::string name;
    std::optional<std::string> before;
    switch_set(const char* n, const char* value) : name(n) {
        auto& texts = test_switches();
        if (const auto found = texts.find(name); found != texts.end()) before = found->second;
        if (value)
            texts[name] = value;
        else
            texts.erase(name);
        read_test_switches();
    }
    ~switch_set() {
        if (before)
            test_switches()[name] = *before;
        else
            test_switches().erase(name);
        read_test_switches();
    }
    switch_set(const switch_set&) = delete;
    switch_set& operator=(const switch_set&) = delete;
};

inline uint64_t fake_now_us = 1000000000;
inline uint64_t fake_clock() {
    return fake_now_us;
}
