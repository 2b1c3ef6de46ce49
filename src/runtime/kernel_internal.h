// Shared between the kernel module's units.
#pragma once

#include <cstddef>

#include "runtime/exports.h"

// The clock, time and sleep functions of the kernel export table.
const runtime_export* kernel_clock_exports(size_t* count);
