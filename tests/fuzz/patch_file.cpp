// The title hooks' patch file over a small image of two segments with a gap
// between them and a few relocation slots. Every write must land inside a
// segment: the gap and the guard bytes around the image stay as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hooks/hooks.h"
#include "runtime_stubs.h"
#include "fuzz_input.h"

uint8_t* image = nullptr;

namespace {

constexpr uint64_t page = 4096;
constexpr uint64_t image_bytes = 3 * page;
constexpr uint64_t guard = 64;
constexpr uint8_t untouched = 0xA5;

const boot_segment segments[] = {{0, page, SEG_EXEC | SEG_READ}, {2 * page, page, SEG_READ}};
// Out of order on purpose, so the sorted copy is used as well as the array.
const boot_relocation shuffled[] = {
    {2 * page + 16, 0, 0, 0}, {64, 0, 0, 0}, {128, 1, 0, 0}, {2 * page + 8, 2, 0, 0}};
const boot_relocation ordered[] = {
    {64, 0, 0, 0}, {128, 1, 0, 0}, {2 * page + 8, 2, 0, 0}, {2 * page + 16, 0, 0, 0}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::scratch_file(data, size);
    std::vector<uint8_t> memory(image_bytes + 2 * guard, untouched);
    image = memory.data() + guard;
    const bool sorted_input = size && (data[size - 1] & 1);
    try {
        apply_patches(path, segments, 2, sorted_input ? ordered : shuffled, 4);
    } catch (const fuzz::Failed&) {
    }
    for (uint64_t i = 0; i < guard; ++i)
        if (memory[i] != untouched || memory[guard + image_bytes + i] != untouched) abort();
    for (uint64_t i = page; i < 2 * page; ++i)
        if (image[i] != untouched) abort();
    return 0;
}
