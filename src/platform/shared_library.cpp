/*
 * Finds the executable through /proc and loads libraries by absolute path, with symbols looked up
 * through the handle library_open returned.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string executable_path() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a cut path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') {
        return {};
    }
    // readlink adds no terminator, so the string is built from the length.
    return std::string(buffer, static_cast<size_t>(length));
}

void* library_open(const char* absolute_path) {
    if (absolute_path == nullptr || absolute_path[0] != '/') {
        return nullptr;
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(absolute_path, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
    return dlopen(absolute_path, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
    return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
}

} // namespace platform
