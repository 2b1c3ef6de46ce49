/*
 * Finds result ids by word sequence in an open-addressed table with linear probing. A slot keeps
 * the full hash and the place of its key in one flat word store, so words are compared only once
 * hash and length agree. Insert does not look for duplicates; the caller runs Find first.
 */
#include "shader_recompiler/backend/spirv/spirv_dedup.h"

#include <algorithm>

#include "common/assert.h"

namespace Sirit::Detail {

u64 DedupTable::Hash(std::span<const u32> key) {
    // FNV-1a over words, then a final mix so that the low bits that pick a
    // slot depend on every word.
    u64 hash = 0xcbf29ce484222325ULL;
    for (const u32 word : key) {
        hash = (hash ^ word) * 0x100000001b3ULL;
    }
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ULL;
    return hash ^ (hash >> 32);
}

u32 DedupTable::Find(std::span<const u32> key) const {
    if (slots.empty()) {
        return 0;
    }
    const u64 hash = Hash(key);
    // The slot count starts at 64 and doubles, so it is a power of two and size - 1 works as a
    // mask.
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        // No entry is ever removed, so a free slot proves the key absent.
        if (slot.value == 0) {
            return 0;
        }
        if (slot.hash == hash && slot.length == key.size() &&
            std::equal(key.begin(), key.end(), keys.begin() + slot.offset)) {
            return slot.value;
        }
    }
}

void DedupTable::Insert(std::span<const u32> key, u32 value) {
    ASSERT(value != 0);
    // At most half full, so that probes stay short and always end.
    if ((used + 1) * 2 > slots.size()) {
        Grow();
    }
    const u64 hash = Hash(key);
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].value != 0) {
        i = (i + 1) & mask;
    }
    // The offset is the store's size before the key is appended below.
    slots[i] = Slot{hash, static_cast<u32>(keys.size()), static_cast<u32>(key.size()), value};
    keys.insert(keys.end(), key.begin(), key.end());
    ++used;
}

// Rehashes from the stored hashes without touching the keys. The 33rd insertion into 64 slots (33
// * 2 > 64) brings them to 128.
void DedupTable::Grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, slots.size() * 2));
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.value == 0) {
            continue;
        }
        std::size_t i = slot.hash & mask;
        while (slots[i].value != 0) {
            i = (i + 1) & mask;
        }
        slots[i] = slot;
    }
}

} // namespace Sirit::Detail
