// Host page protection of guest memory for the back end's change tracking.
#pragma once

#include "common/types.h"

namespace Core {

enum class MemoryPermission : u32 { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

class AddressSpace {
  public:
    struct Range {
        u64 begin; // inclusive
        u64 end;   // exclusive
    };

    // Narrows host protection; never beyond what the guest allows.
    static void Protect(u64 address, u64 size, MemoryPermission permission);
    // The guest range the runtime reserves, one right-open interval.
    static Range GetUsableRegions();
};

} // namespace Core
