// The lookup behind deduplicated types and constants: keys are word
// sequences (an opcode and its operands), values result ids. Keys are copied
// into one flat store, so a lookup or insertion allocates only when a store
// grows.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/types.h"

namespace Sirit::Detail {

class DedupTable {
  public:
    // The value stored for the key, or 0.
    [[nodiscard]] u32 Find(std::span<const u32> key) const;
    // The key must not be stored yet; value is not 0.
    void Insert(std::span<const u32> key, u32 value);

  private:
    struct Slot {
        u64 hash = 0;
        u32 offset = 0;
        u32 length = 0;
        u32 value = 0; // 0 marks a free slot
    };

    static u64 Hash(std::span<const u32> key);
    void Grow();

    std::vector<Slot> slots;
    std::vector<u32> keys;
    std::size_t used = 0;
};

} // namespace Sirit::Detail
