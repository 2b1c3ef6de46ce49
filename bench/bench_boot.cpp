// Validating, mapping and binding a boot file against reading the same file
// into memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "platform/memory.h"
#include "runtime/binding.h"
#include "runtime/boot_file.h"
#include "runtime/runtime.h"
#include "runtime/startup.h"

namespace {

using bench::clock_type;
using bench::seconds_since;

// The time covers opening, sizing, allocating, reading and closing. The clock stops before the
// length check, and a short read ends the program instead of giving a figure.
double read_whole(const char* path) {
    auto start = clock_type::now();
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    std::vector<char> bytes(static_cast<size_t>(size));
    size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    double t = seconds_since(start);
    if (got != bytes.size()) exit(1);
    return t;
}

double load_and_bind(const char* path) {
    auto start = clock_type::now();
    // Being static, the same object is passed in every round, and its construction and destruction
    // stay out of all rounds after the first.
    static boot_file boot;
    runtime_load_boot(path, false, &boot);
    bind_imports(&boot, true, false);
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s boot.bin [rounds]\n", argv[0]);
        return 1;
    }
    // The global page size is filled in before the first load, as this program drives the loader
    // by itself.
    page_size = platform::allocation_page_size();
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    // A starting value of 1e9 seconds is above any real time, so the first round replaces it.
    double best_read = 1e9, best_load = 1e9;
    for (int i = 0; i < rounds; ++i) {
        best_read = std::min(best_read, read_whole(argv[1]));
        best_load = std::min(best_load, load_and_bind(argv[1]));
    }
    printf("boot: validate+map+bind %.1f ms, read into memory %.1f ms: ratio %.2fx (goal 3x)\n",
           best_load * 1e3, best_read * 1e3, best_load / best_read);
    return 0;
}
