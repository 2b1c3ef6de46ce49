// Assertions of the back end: a broken invariant is logged (class Debug,
// level Critical, whatever the log level) and ends the process with exit code
// 23. There is no recovery and nothing returns.
//     ASSERT(count < capacity);
//     ASSERT_MSG(id < 64, "Invalid IRQ number {}", id);
//     UNREACHABLE_MSG("Unknown pixel format {}", format);
#pragma once

#include <fmt/format.h>

#include "common/log.h"

[[noreturn]] void assert_fail_impl();
[[noreturn]] void unreachable_impl();
// Logs the message only when class Debug admits Critical.
[[noreturn]] void assert_fail_debug_msg(const char* message);

namespace Common::Detail {

// Makes the failure path immune to a closed standard stream.
void PrepareFailure();

template <typename... Args>
[[noreturn, gnu::cold, gnu::noinline]] void
AssertFail(const char* file, int line, const char* function, fmt::format_string<Args...> format,
           Args&&... args) {
    PrepareFailure();
    Log::VLog(Log::Class::Debug, Log::Level::Critical, file, line, function, format,
              fmt::make_format_args(args...));
    assert_fail_impl();
}

template <typename... Args>
[[noreturn, gnu::cold, gnu::noinline]] void
UnreachableFail(const char* file, int line, const char* function,
                fmt::format_string<Args...> format, Args&&... args) {
    PrepareFailure();
    Log::VLog(Log::Class::Debug, Log::Level::Critical, file, line, function, format,
              fmt::make_format_args(args...));
    unreachable_impl();
}

} // namespace Common::Detail

#define ASSERT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            ::Common::Detail::AssertFail(__FILE__, __LINE__, __func__, "Assertion Failed!\n");     \
        }                                                                                          \
    } while (0)

#define ASSERT_MSG(condition, format, ...)                                                         \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            ::Common::Detail::AssertFail(__FILE__, __LINE__, __func__,                             \
                                         "Assertion Failed!\n" format __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                          \
    } while (0)

#define UNREACHABLE()                                                                              \
    ::Common::Detail::UnreachableFail(__FILE__, __LINE__, __func__, "Unreachable code!\n")

#define UNREACHABLE_MSG(format, ...)                                                               \
    ::Common::Detail::UnreachableFail(__FILE__, __LINE__, __func__,                                \
                                      "Unreachable code!\n" format __VA_OPT__(, ) __VA_ARGS__)
