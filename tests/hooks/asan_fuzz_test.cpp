// The search and the patch file under AddressSanitizer, over heap buffers
// sized exactly: fuzzed patterns and patch files must end in not-found or
// one of the patch file's lines, never in a read or write outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"

// The runtime's part, standing alone: the low mappings lie where the
// sanitizer keeps its shadow, so everything here is on the heap.
size_t page_size = 4096;
uint8_t* image = nullptr;
uint64_t image_size = 0;
void fail(const char* message) {
    fprintf(stderr, "ERROR: %s\n", message);
    fflush(stdout);
    _exit(1);
}
void* runtime_low_map(size_t, uint32_t) {
    return nullptr;
}
// A sanitizer report must not pass for the patch file's own exit code 1.
extern "C" const char* __asan_default_options() {
    return "exitcode=86";
}

namespace {

uint32_t seed = 39;
uint32_t next() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

TEST(AsanFuzz, PatternsOverExactBuffers) {
    const char* tokens[] = {"48", "8b", "??", "?", "4", "G0", " ", "ff", "00", "8B", "c3", "0"};
    for (int round = 0; round < 3000; ++round) {
        const size_t size = next() % 96;
        std::vector<uint8_t> heap(size);
        for (uint8_t& b : heap)
            b = static_cast<uint8_t>(next() % 3 ? 0x48 : next());
        std::string pattern;
        const int n = static_cast<int>(next() % 70);
        for (int t = 0; t < n; ++t)
            pattern += std::string(tokens[next() % 12]) + (next() % 3 ? " " : "");
        const zarn_signature s{pattern.c_str(), static_cast<uint32_t>(next() % 8)};
        const uint64_t site = zarn_signature_find(heap.data(), size, &s);
        EXPECT_TRUE(site == site_not_found || site < size) << pattern;
        const size_t length = 1 + next() % 8;
        std::vector<uint8_t> wanted(length, 0x48);
        image = heap.data();
        EXPECT_LE(fh_find_unique(size, wanted.data(), length), size);
        image = nullptr;
    }
}

void put64(std::string& s, uint64_t v) {
    s.append(reinterpret_cast<const char*>(&v), 8);
}

// Applies a patch file to a 64 KiB heap image in a child; the exit code and
// whether its line is one of the file's own.
void apply_in_child(const std::string& file, int index) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/asan_patch_%d_%d.bin", getpid(), index);
    FILE* f = fopen(path, "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    const boot_segment segments[] = {{0x0, 0x4000, 5}, {0x4000, 0x1000, 6}, {0x8000, 0x8000, 6}};
    const boot_relocation relocations[] = {
        {0x4000, 0, 0x8000, 0}, {0x4008, 1, 0, 0}, {0x4010, 0, 0x100, 0}, {0x4010, 0, 0x100, 0}};
    EXPECT_EXIT(
        {
            std::vector<uint8_t> heap(0x10000);
            image = heap.data();
            apply_patches(path, segments, 3, relocations, 4);
            fflush(stdout);
            _exit(0);
        },
        [](int status) {
            return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
        },
        "^$|ERROR: (invalid patch file|bad patch entry|patch overlaps a relocation|patch "
        "writes a pointer outside the image|trailing data in patch file|patch file ends inside "
        "a header or entry field)\n");
    unlink(path);
}

TEST(AsanFuzz, PatchFilesOverAnExactImage) {
    std::string good("ZNPATCH2", 8);
    put64(good, 0x400000);
    put64(good, 3);
    put64(good, 0x4000);
    put64(good, 8);
    put64(good, 0x400000 + 0x9000);
    put64(good, 0xFFF0);
    put64(good, 16);
    good += std::string(16, '\x11');
    put64(good, 0x3FFF);
    put64(good, 1);
    good += "x";
    for (int i = 0; i < 120; ++i) {
        std::string data = good;
        for (int k = 0; k < 1 + static_cast<int>(next() % 4); ++k)
            data[8 + next() % (data.size() - 8)] = static_cast<char>(next());
        if (next() % 4 == 0) data.resize(next() % data.size());
        apply_in_child(data, i);
    }
}

} // namespace
