#include "platform/immediate_exit.h"

#include <csignal>
#include <unistd.h>

namespace platform {

void ignore_broken_pipe() {
    signal(SIGPIPE, SIG_IGN);
}

void immediate_exit(int code) {
    _exit(code);
}

} // namespace platform
