#include "common/assert.h"

#include <cstdio>

#include "platform/immediate_exit.h"

namespace Common::Detail {

void PrepareFailure() {
    platform::ignore_broken_pipe();
}

} // namespace Common::Detail

void assert_fail_impl() {
    Common::Detail::PrepareFailure();
    // What the process printed so far belongs before the STOP line; exit
    // handlers and destructors must not run, since the state they would
    // tear down is what just proved broken.
    std::fflush(stdout);
    static constexpr char stop[] = "STOP: GPU library assertion failed (see GPU log above)\n";
    static_assert(sizeof(stop) - 1 == 55);
    std::fwrite(stop, 1, sizeof(stop) - 1, stderr);
    platform::immediate_exit(23);
}

void unreachable_impl() {
    assert_fail_impl();
}

void assert_fail_debug_msg(const char* message) {
    if (Common::Log::Admits(Common::Log::Class::Debug, Common::Log::Level::Critical)) {
        Common::Detail::PrepareFailure();
        Common::Log::Log(Common::Log::Class::Debug, Common::Log::Level::Critical,
                         "gpu/shim/common/assert", __LINE__, "assert_fail_debug_msg",
                         "Assertion Failed!\n{}", message);
    }
    assert_fail_impl();
}
