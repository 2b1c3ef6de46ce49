/*
 * Fixes page_size and makes fail() throw the message pointer uncopied.
 */
#include "runtime_stubs.h"

#include <cstddef>
#include <cstdint>

#include "runtime/runtime.h"

size_t page_size = 4096;

void fail(const char* message) {
    throw fuzz::Failed{message};
}
