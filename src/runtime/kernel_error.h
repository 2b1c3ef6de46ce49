// The console's kernel result codes and the one conversion of host error
// numbers into them, shared by every runtime module.
#pragma once

#include <cstdint>

// Console result codes: 0x80020000 combined with the guest error number.
inline constexpr int32_t orbis_code(int guest_errno) {
    return static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(guest_errno));
}
inline constexpr int32_t ORBIS_EPERM = orbis_code(1);
inline constexpr int32_t ORBIS_ESRCH = orbis_code(3);
inline constexpr int32_t ORBIS_EDEADLK = orbis_code(11);
inline constexpr int32_t ORBIS_ENOMEM = orbis_code(12);
inline constexpr int32_t ORBIS_EACCES = orbis_code(13);
inline constexpr int32_t ORBIS_EFAULT = orbis_code(14);
inline constexpr int32_t ORBIS_EBUSY = orbis_code(16);
inline constexpr int32_t ORBIS_EINVAL = orbis_code(22);
inline constexpr int32_t ORBIS_ENOSPC = orbis_code(28);
inline constexpr int32_t ORBIS_EAGAIN = orbis_code(35);
inline constexpr int32_t ORBIS_ETIMEDOUT = orbis_code(60);
inline constexpr int32_t ORBIS_ECANCELED = orbis_code(85);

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
