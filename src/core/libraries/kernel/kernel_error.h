// The kernel libraries' result codes, built by the runtime's one rule.
#pragma once

#include "common/types.h"
#include "runtime/services.h"

namespace Libraries::Kernel {

constexpr s32 ORBIS_KERNEL_ERROR_ENOENT = orbis_code(2);
constexpr s32 ORBIS_KERNEL_ERROR_EBADF = orbis_code(9);
constexpr s32 ORBIS_KERNEL_ERROR_ENOMEM = ORBIS_ENOMEM;
constexpr s32 ORBIS_KERNEL_ERROR_EFAULT = ORBIS_EFAULT;
constexpr s32 ORBIS_KERNEL_ERROR_EINVAL = ORBIS_EINVAL;
constexpr s32 ORBIS_KERNEL_ERROR_ETIMEDOUT = ORBIS_ETIMEDOUT;
constexpr s32 ORBIS_KERNEL_ERROR_ENAMETOOLONG = orbis_code(63);

static_assert(ORBIS_KERNEL_ERROR_ENAMETOOLONG == static_cast<s32>(0x8002003Fu));

} // namespace Libraries::Kernel
