#include "platform/fault.h"
namespace platform { void ensure_alt_stack() {} void install_fault_handlers(fault_handler, fatal_handler) {} }
