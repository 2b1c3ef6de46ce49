// The guest's argument list, as the runtime's options carry it.
#include "runtime/runtime_options.h"
#include "runtime/startup.h"

size_t runtime_guest_args(const char** out, size_t max) {
    const std::vector<std::string>& args = runtime_options().guest_args;
    const size_t n = args.size() < max ? args.size() : max;
    for (size_t i = 0; i < n; ++i)
        out[i] = args[i].c_str();
    return n;
}

bool runtime_guest_args_are_argv() {
    return runtime_options().guest_args_are_argv;
}
