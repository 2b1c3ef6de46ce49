// The one conversion of host error numbers into the console's kernel result
// codes (runtime/services.h), shared by every runtime module.
#pragma once

#include <cstdint>

#include "runtime/services.h"

// What the POSIX twins return: the guest error number itself.
inline constexpr int posix_result(int32_t code) {
    return code ? static_cast<int>(static_cast<uint32_t>(code) & 0xFFFF) : 0;
}

// A host error number (positive, as errno holds it) as the guest sees it,
// through the table of runtime_guest_errno.
// For console functions: 0x80020000 combined with the guest errno; 0 for 0.
int32_t host_result(int host_errno);
// For POSIX twins that report failure as -1: stores the guest errno in the
// calling thread's cell and returns -1.
int host_posix_fail(int host_errno);
