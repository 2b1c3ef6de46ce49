// Key-icon patch files, loaded as start-up loads them and laid over reads
// of the file they patch at any position. The mount source is compiled into
// this target so that each input starts from an empty patch table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../src/runtime/file_mounts.cpp"

// A loaded patch file's bytes stay for the life of the process, as the
// records point into them: not a leak to report.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

void Reset() {
    for (size_t i = 0; i < patch_count; ++i)
        free(patches[i].records);
    // The bytes of every record point into the file's one buffer.
    patch_count = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char path[64];
    if (!path[0]) snprintf(path, sizeof path, "/dev/shm/zarn-fuzz-icons-%d.patch", getpid());
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) abort();
    Reset();
    load_patch("icons.png", path);
    unlink(path);
    const patch_entry* patch = guest_files::patch_for("/app0/icons.png");
    if (!patch) return 0; // not a patch file: nothing is laid over reads
    // Reads of the patched file: at 0, inside, across and far beyond.
    std::vector<uint8_t> buffer(4096);
    const uint64_t positions[] = {0, 1, 16, size / 2, size, 4095, 1ull << 32, (1ull << 63) - 16};
    for (uint64_t position : positions)
        guest_files::apply_patch(patch, buffer.data(), position, buffer.size());
    if (patch->count && patch->records) {
        std::vector<uint8_t> exact(1);
        guest_files::apply_patch(patch, exact.data(), patch->records[0].offset, 1);
    }
    return 0;
}
