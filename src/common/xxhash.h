// XXH3 through the library's dispatching entry points, which the names below
// stand for once this is included. Debian builds the plain entry points for
// SSE2 only; the dispatching ones pick AVX2 or AVX-512 where the host has
// them, about four times as fast over a texture's bytes, with the same
// hashes, so stored files and keys do not change.
#pragma once

#include <xxh_x86dispatch.h>
