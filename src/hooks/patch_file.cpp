// The patch file: byte writes over the mapped image, with the pointers they
// write over image-relative relocation slots rebased to where the image lies.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hooks/hooks.h"

namespace {

constexpr char patch_magic[8] = {'Z', 'N', 'P', 'A', 'T', 'C', 'H', '2'};
constexpr uint64_t max_entry = 4096;
// One per 8 bytes of a full entry: distinct slots never need more.
constexpr size_t max_slots = max_entry / 8;

struct slot {
    uint64_t offset;
    uint64_t kind;
};

// The relocations in slot order: the boot file's own array when it already
// is (as linkers write them), else a sorted copy.
struct slot_index {
    // Borrowed, not copied: the caller's array must outlive the index. Null means that sorted
    // holds the slots.
    const boot_relocation* in_order = nullptr;
    std::vector<slot> sorted;
    size_t count = 0;

    slot_index(const boot_relocation* relocations, uint64_t n) : count(n) {
        bool ordered = true;
        // Equal offsets count as ordered, so duplicates sit side by side in either form;
        // apply_patches relies on that to spot them.
        for (uint64_t i = 1; i < n && ordered; ++i)
            ordered = relocations[i - 1].offset <= relocations[i].offset;
        if (ordered) {
            in_order = relocations;
            return;
        }
        sorted.resize(n);
        for (uint64_t i = 0; i < n; ++i)
            sorted[i] = {relocations[i].offset, relocations[i].kind};
        std::sort(sorted.begin(), sorted.end(),
                  [](const slot& a, const slot& b) { return a.offset < b.offset; });
    }
    slot at(size_t i) const {
        return in_order ? slot{in_order[i].offset, in_order[i].kind} : sorted[i];
    }
    // The first slot at or after offset.
    size_t first_from(uint64_t offset) const {
        // Bisection over [low, high); the answer is count when every slot lies below offset.
        size_t low = 0, high = count;
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (at(mid).offset < offset)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
};

struct patch_reader {
    FILE* file;
    ~patch_reader() {
        if (file) fclose(file);
    }
    void field(uint64_t* out) {
        if (fread(out, 8, 1, file) != 1) fail("patch file ends inside a header or entry field");
    }
};

// The whole range must fit in a single segment, so one that runs across two adjacent segments is
// refused. Testing size >= length first keeps size - length from wrapping. With a segment at
// 0x1000 of size 0x100 and length 8, offset 0x10F8 passes and 0x10F9 does not.
bool inside_one_segment(const boot_segment* segments, uint64_t count, uint64_t offset,
                        uint64_t length) {
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        if (s.offset <= offset && s.size >= length && offset - s.offset <= s.size - length)
            return true;
    }
    return false;
}

bool pointer_in_image(const boot_segment* segments, uint64_t count, uint64_t value, uint64_t base) {
    if (value < base) return false;
    const uint64_t offset = value - base;
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        // An empty segment is skipped before size - 1 could wrap; an address just past a segment's
        // end does not count as inside.
        if (s.size && s.offset <= offset && offset - s.offset <= s.size - 1) return true;
    }
    return false;
}

} // namespace

void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count) {
    patch_reader in{fopen(path, "rb")};
    char magic[8];
    if (!in.file || fread(magic, 1, 8, in.file) != 8 || memcmp(magic, patch_magic, 8) != 0)
        fail("invalid patch file");
    // The image address that the pointers in the file assume; it is subtracted again when they are
    // rebased.
    uint64_t base = 0, count = 0;
    in.field(&base);
    in.field(&count);

    // In slot order, so that an entry finds the slots it covers by bisection.
    const slot_index slots(relocations, count ? relocation_count : 0);

    static uint8_t data[max_entry];
    uint64_t kept[max_slots];
    uint64_t bytes = 0, rebased = 0;
    for (uint64_t e = 0; e < count; ++e) {
        uint64_t offset = 0, length = 0;
        in.field(&offset);
        in.field(&length);
        if (!segment_count || length < 1 || length > max_entry ||
            !inside_one_segment(segments, segment_count, offset, length))
            fail("bad patch entry");
        if (fread(data, 1, length, in.file) != length) fail("bad patch entry");

        // Slots that overlap [offset, offset + length): slot + 8 > offset.
        size_t n = 0;
        // A slot is 8 bytes wide, so one starting up to 7 bytes earlier still reaches into the
        // entry. For offset 0x100 the search starts at 0xF9, whose slot ends at 0x101; one at 0xF8
        // ends at 0x100 and only touches. Offsets below 7 clamp to 0 instead of wrapping.
        const uint64_t first = offset >= 7 ? offset - 7 : 0;
        for (size_t i = slots.first_from(first); i < slots.count; ++i) {
            const slot at = slots.at(i);
            if (at.offset >= offset + length) break;
            // A slot must be covered whole and be of kind 0. A 16-byte entry at 0x100 may hold
            // slots from 0x100 to 0x108; one at 0x109 would be cut.
            if (at.offset < offset || at.offset + 8 > offset + length || at.kind != 0)
                fail("patch overlaps a relocation");
            // Two records of one slot would rebase it twice.
            if (n && kept[n - 1] == at.offset) fail("patch overlaps a relocation");
            if (n == max_slots) fail("patch overlaps a relocation");
            uint64_t value;
            memcpy(&value, data + (at.offset - offset), 8);
            // Checked before this entry touches the image, though the entries before it have
            // already been written.
            if (!pointer_in_image(segments, segment_count, value, base))
                fail("patch writes a pointer outside the image");
            kept[n++] = at.offset;
        }

        memcpy(image + offset, data, length);
        // Unsigned arithmetic, so the sum is right even when the image lies below base. With base
        // 0x400000 and the image at 0x10000000, delta is 0xFC00000 and a pointer 0x401000 becomes
        // 0x10001000. A later entry over the same slot first rewrites it from the file, so delta
        // is still added once.
        const uint64_t delta = reinterpret_cast<uint64_t>(image) - base;
        for (size_t k = 0; k < n; ++k) {
            uint64_t value;
            memcpy(&value, image + kept[k], 8);
            value += delta;
            memcpy(image + kept[k], &value, 8);
        }
        bytes += length;
        rebased += n;
    }
    if (fgetc(in.file) != EOF) fail("trailing data in patch file");
    printf("Patches: %llu writes, %llu bytes applied, %llu pointers rebased\n",
           static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytes),
           static_cast<unsigned long long>(rebased));
}
