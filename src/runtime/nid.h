// Import names: an 11-character NID computed from the symbol name, '#', and
// the library name.
#pragma once

#include "runtime/services.h"
