// Shared between the kernel module's units.
#pragma once

// The clock, time and sleep functions of the kernel module for an import
// name, or null.
void* kernel_clock_lookup(const char* import_name);
