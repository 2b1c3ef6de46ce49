// Number formats of the guest's buffer and image descriptors (the 4-bit
// number-format field).
#pragma once

#include "common/enum_names.h"
#include "common/types.h"

namespace AmdGpu {

// Each entry pairs a name with its encoded value. The values run from 0 to 7 and then from 9 to
// 13, so 8 has no name; a table indexed by the value needs 14 slots although the list has 13
// entries. An added entry must fit the four-bit field.
#define ZARN_NUMBER_FORMATS(X)                                                                     \
    X(Unorm, 0)                                                                                    \
    X(Snorm, 1)                                                                                    \
    X(Uscaled, 2)                                                                                  \
    X(Sscaled, 3)                                                                                  \
    X(Uint, 4)                                                                                     \
    X(Sint, 5)                                                                                     \
    X(SnormNz, 6)                                                                                  \
    X(Float, 7)                                                                                    \
    X(Srgb, 9)                                                                                     \
    X(Ubnorm, 10)                                                                                  \
    X(UbnormNz, 11)                                                                                \
    X(Ubint, 12)                                                                                   \
    X(Unscaled, 13)
// The field can hold 0 to 15 but the list names fewer, so a number taken straight from a
// descriptor can be 8, 14 or 15. Code that switches on this type needs a path for those.
ZARN_DEFINE_ENUM(NumberFormat, u32, ZARN_NUMBER_FORMATS)

} // namespace AmdGpu
