// Reading a 256 MiB /app0 file through sceKernelRead against read(2) of the
// same file in the same run, in 1 MiB and 4 KiB requests; and guest path
// translation of a 12-level path against stat(2) of its host path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "runtime/compat.h"
#include "runtime/file.h"
#include "runtime/import_names.h"

namespace {

using bench::clock_type;
using bench::seconds_since;
constexpr uint64_t file_size = 256ull << 20;

using sce_open_fn = int64_t (*)(const char*, uint32_t, int32_t);
using sce_read_fn = int64_t (*)(int32_t, void*, uint64_t);
using sce_close_fn = int64_t (*)(int32_t);

// Turns a libkernel symbol into the import name the runtime resolves by. A symbol that can't be
// resolved ends the process, so callers never get null.
void* bound(const char* symbol) {
    char name[import_name_size];
    make_import_name("libkernel", symbol, name);
    void* f = runtime_file_resolve(name);
    if (!f) {
        fprintf(stderr, "no %s\n", symbol);
        exit(1);
    }
    return f;
}

// Opening and closing are timed along with the reads. The loop ends on end of file and on an error
// alike, and the total tells them apart: a failed open reads 0 bytes and exits. The buffer must
// hold at least request bytes.
double read_host(const char* path, std::vector<char>& buffer, size_t request) {
    auto start = clock_type::now();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    uint64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), request)) > 0)
        total += static_cast<uint64_t>(n);
    close(fd);
    if (total != file_size) exit(1);
    return seconds_since(start);
}

double read_guest(std::vector<char>& buffer, size_t request) {
    // Static, so the functions are resolved on the first call only, and before the clock starts.
    static auto sce_open = reinterpret_cast<sce_open_fn>(bound("sceKernelOpen"));
    static auto sce_read = reinterpret_cast<sce_read_fn>(bound("sceKernelRead"));
    static auto sce_close = reinterpret_cast<sce_close_fn>(bound("sceKernelClose"));
    auto start = clock_type::now();
    // The guest path leads to the host directory given to runtime_file_configure, which main
    // therefore calls before the first read.
    int fd = static_cast<int>(sce_open("/app0/big.bin", 0, 0));
    uint64_t total = 0;
    int64_t n;
    while ((n = sce_read(fd, buffer.data(), request)) > 0)
        total += static_cast<uint64_t>(n);
    sce_close(fd);
    if (total != file_size) exit(1);
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : "/tmp/zarn-bench-file";
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const std::string app = root + "/app0", file = app + "/big.bin";
    // The root is removed with all it holds, here and again at the end, so a path given as the
    // first argument must have nothing worth keeping.
    compat_remove_tree(root.c_str());
    mkdir(root.c_str(), 0755);
    mkdir(app.c_str(), 0755);
    {
        std::vector<char> chunk(1 << 20);
        // The product is cut to a byte, so the pattern repeats every 256 bytes: index 9 gives 279,
        // stored as 23.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 31);
        FILE* f = fopen(file.c_str(), "wb");
        // 256 chunks of 1 MiB make up the file. If the open failed the loop doesn't run and main
        // returns 1 below.
        for (uint64_t done = 0; f && done < file_size; done += chunk.size())
            fwrite(chunk.data(), 1, chunk.size(), f);
        if (!f || fclose(f) != 0) return 1;
    }
    runtime_file_configure(app.c_str(), (root + "/user").c_str());

    std::vector<char> buffer(1 << 20);
    // The same 256 MiB takes 256 reads of 1 MiB or 65536 of 4 KiB, so the second size weighs the
    // cost of each call far more. Both fit the 1 MiB buffer.
    for (size_t request : {size_t{1} << 20, size_t{4096}}) {
        double best_host = 1e9, best_guest = 1e9;
        read_host(file.c_str(), buffer, request); // page cache warm
        for (int i = 0; i < rounds; ++i) {
            best_host = std::min(best_host, read_host(file.c_str(), buffer, request));
            best_guest = std::min(best_guest, read_guest(buffer, request));
        }
        printf("file read %zu KiB requests: sceKernelRead %.1f ms, read(2) %.1f ms: ratio %.2fx"
               "%s\n",
               request >> 10, best_guest * 1e3, best_host * 1e3, best_guest / best_host,
               request == (1u << 20) ? " (goal 1.1x)" : "");
    }

    // Path translation of a 12-level path against the host's own lookup of
    // the path it yields.
    std::string guest = "/app0", host = app;
    // Eleven directories and the file name make the 12 levels. Both paths grow in step so that
    // they name the same file, and each mkdir needs the parent made one turn earlier.
    for (int level = 0; level < 11; ++level) {
        const std::string part = "/level" + std::to_string(level);
        guest += part;
        host += part;
        mkdir(host.c_str(), 0755);
    }
    guest += "/file.bin";
    host += "/file.bin";
    // An empty file is enough, since stat only has to find it at the end of the path.
    if (FILE* f = fopen(host.c_str(), "wb")) fclose(f);
    constexpr int count = 200000;
    char out[4096];
    double best_translate = 1e9, best_stat = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = clock_type::now();
        for (int j = 0; j < count; ++j)
            runtime_file_translate(guest.c_str(), out, sizeof out);
        best_translate = std::min(best_translate, seconds_since(start));
        start = clock_type::now();
        struct stat st;
        for (int j = 0; j < count; ++j)
            stat(host.c_str(), &st);
        best_stat = std::min(best_stat, seconds_since(start));
    }
    // The first two figures are rates and the last a ratio of times: 200000 calls in 0.1 s are 2
    // M/s, and a ratio above 1 means translation is slower than stat.
    printf("path translation, 12 levels: %.2f M/s, stat(2) of the host path %.2f M/s: "
           "translation costs %.2fx a stat\n",
           count / best_translate / 1e6, count / best_stat / 1e6, best_translate / best_stat);
    compat_remove_tree(root.c_str());
    return 0;
}
