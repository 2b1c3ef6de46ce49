// The back end's C interface as the runtime's table of back-end entries
// (runtime_set_backend): what a process that runs both hands the runtime.
#pragma once

#include "runtime/services.h"

RuntimeBackend zarngpu_runtime_entries();
