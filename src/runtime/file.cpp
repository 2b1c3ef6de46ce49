#include "runtime/file.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "runtime/exports.h"
#include "runtime/thread.h"

namespace {

constexpr int64_t kernel_error = static_cast<int64_t>(0xFFFFFFFF80020000ull);
constexpr int guest_ebadf = 9;

bool standard(int fd) { return fd >= 0 && fd <= 2; }

// Console functions fail with 0x80020000 | errno as a negative value; their
// POSIX twins return -1 and set the guest errno.
int64_t console_result(int64_t r, int guest_error) {
    return r >= 0 ? r : (kernel_error | guest_error);
}

int64_t posix_result(int64_t r, int guest_error) {
    if (r >= 0) return r;
    *runtime_errno() = guest_error;
    return -1;
}

// Runs a host transfer on a standard descriptor, retried after signals.
template <typename Transfer> int64_t standard_transfer(int fd, int* guest_error, Transfer io) {
    if (!standard(fd)) {
        *guest_error = guest_ebadf;
        return -1;
    }
    ssize_t n;
    do n = io();
    while (n < 0 && errno == EINTR);
    if (n < 0) *guest_error = runtime_guest_errno(errno);
    return n;
}

int64_t transfer_read(int fd, void* buffer, uint64_t size, int* guest_error) {
    return standard_transfer(fd, guest_error, [&] { return ::read(fd, buffer, size); });
}

int64_t transfer_write(int fd, const void* buffer, uint64_t size, int* guest_error) {
    return standard_transfer(fd, guest_error, [&] {
        // Keep the runtime's own buffered lines ahead of the guest's bytes.
        fflush(fd == 2 ? stderr : stdout);
        return ::write(fd, buffer, size);
    });
}

int64_t sce_read(int fd, void* buffer, uint64_t size) {
    int e = 0;
    return console_result(transfer_read(fd, buffer, size, &e), e);
}

int64_t sce_write(int fd, const void* buffer, uint64_t size) {
    int e = 0;
    return console_result(transfer_write(fd, buffer, size, &e), e);
}

int64_t posix_read(int fd, void* buffer, uint64_t size) {
    int e = 0;
    return posix_result(transfer_read(fd, buffer, size, &e), e);
}

int64_t posix_write(int fd, const void* buffer, uint64_t size) {
    int e = 0;
    return posix_result(transfer_write(fd, buffer, size, &e), e);
}

const runtime_export exports[] = {
    {"sceKernelRead", reinterpret_cast<void*>(sce_read)},
    {"read", reinterpret_cast<void*>(posix_read)},
    {"_read", reinterpret_cast<void*>(posix_read)},
    {"sceKernelWrite", reinterpret_cast<void*>(sce_write)},
    {"write", reinterpret_cast<void*>(posix_write)},
    {"_write", reinterpret_cast<void*>(posix_write)},
};

} // namespace

int64_t runtime_file_read(int fd, void* buffer, uint64_t size) {
    int e = 0;
    return transfer_read(fd, buffer, size, &e);
}

int64_t runtime_file_write(int fd, const void* buffer, uint64_t size) {
    int e = 0;
    return transfer_write(fd, buffer, size, &e);
}

void* runtime_file_resolve(const char* import_name) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], import_name);
}
