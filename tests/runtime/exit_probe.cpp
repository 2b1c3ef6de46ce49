// Preloaded into zarn: an exit handler of the host side that says when it
// runs. A path that must end without exit handlers shows it by its silence.
#include <cstdio>
#include <cstdlib>

namespace {

void say_so() {
    std::fputs("host exit handler ran\n", stderr);
}

[[maybe_unused]] const int installed = std::atexit(say_so);

} // namespace
