// FFmpeg, SDL and Xlib are loaded on the first call into them, not at start-up:
// they and the libraries they need are most of what the dynamic loader
// would map and relocate before main on every run, though a run without a
// window, movie or codec never calls them. The functions are the libraries'
// own, declared by their own headers; lazy_symbols.inc lists the ones
// called and lazy_stubs.S makes their call stubs.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>

#define LAZY_AVUTIL 0
#define LAZY_AVCODEC 1
#define LAZY_AVFORMAT 2
#define LAZY_SWSCALE 3
#define LAZY_SWRESAMPLE 4
#define LAZY_SDL2 5
#define LAZY_X11 6

extern "C" void* zarn_lazy_slots[];

namespace {

#define LAZY_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)
// The names the build was made against: the major version is the ABI.
constexpr const char* library_names[] = {
    LAZY_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    LAZY_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    LAZY_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    LAZY_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    LAZY_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    "libSDL2-2.0.so.0",
    "libX11.so.6",
};
constexpr int library_count = sizeof library_names / sizeof library_names[0];

struct lazy_symbol {
    int library;
    const char* name;
};
constexpr lazy_symbol symbols[] = {
#define LAZY_SYMBOL(index, library, name) {library, #name},
#include "platform/lazy_symbols.inc"
#undef LAZY_SYMBOL
};
constexpr unsigned symbol_count = sizeof symbols / sizeof symbols[0];

std::mutex load_mutex;
std::atomic<void*> handles[library_count];

// An installation without a library the build was made against is nothing
// the guest did, and nothing a caller could carry on without.
[[noreturn]] void missing(const char* what, const char* detail) {
    std::fprintf(stderr, "ERROR: %s: %s\n", what, detail);
    std::fflush(stderr);
    _Exit(1);
}

void* library(int index) {
    if (void* h = handles[index].load(std::memory_order_acquire)) return h;
    std::lock_guard lock(load_mutex);
    void* h = handles[index].load(std::memory_order_relaxed);
    if (!h) {
        h = dlopen(library_names[index], RTLD_NOW | RTLD_LOCAL);
        if (!h) missing(library_names[index], dlerror());
        handles[index].store(h, std::memory_order_release);
    }
    return h;
}

} // namespace

// Called by a stub's first call (lazy_stubs.S) with the function's index:
// answers its address and keeps it in the slot, so later calls jump there.
extern "C" void* zarn_lazy_bind(unsigned index) {
    if (index >= symbol_count) missing("a call stub without a function", "lazy_symbols.inc");
    const lazy_symbol& s = symbols[index];
    void* function = dlsym(library(s.library), s.name);
    if (!function) missing(library_names[s.library], s.name);
    __atomic_store_n(&zarn_lazy_slots[index], function, __ATOMIC_RELEASE);
    return function;
}
