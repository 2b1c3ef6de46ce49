// The walker run time the shader tests link in place of the walker
// compiler's: no walker code runs; registered code is kept in a buffer of
// the test's, or refused on request.
#pragma once

#include "common/types.h"

namespace EntryTest {

struct WalkerCalls {
    u32 runs = 0;
    u32 registrations = 0;
    bool refuse_registration = false;
};
WalkerCalls& Walker();

} // namespace EntryTest
