// The back end as the runtime and the title hooks call it: the entries the
// executable wired in with runtime_set_backend, each answering as no back end
// does where none was wired, and the fault handler the back end set.
#pragma once

#include <cstdint>

#include "runtime/services.h"

// Every entry is set.
const RuntimeBackend& runtime_backend();
// The back end's fault handler's answer; 0 while none is set.
int runtime_backend_fault(void* context, uint64_t fault_address);
