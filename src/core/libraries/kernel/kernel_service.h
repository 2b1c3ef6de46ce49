// The kernel service thread, whose I/O context runs every guest timer, and the
// kernel services the back end's libraries call directly (System V, console
// result codes; not guest imports).
#pragma once

#include <atomic>

#include <boost/asio/io_context.hpp>

#include "common/types.h"

namespace Libraries::Kernel {

// Timers are created on this context; only the service thread runs it.
boost::asio::io_context& IoContext();
// Wakes the service thread to run the context; call after arming a timer.
// The first request starts the thread, so no back-end thread exists before
// the back end's start has set up the process environment.
void KernelSignalRequest();
// Starts the service thread; later calls do nothing.
void StartKernelService();

// The guest's compiled SDK version, set once by the back end's start.
extern std::atomic<u32> g_sdk_version;

u64 sceKernelGetTscFrequency();
u64 sceKernelReadTsc();
u64 sceKernelGetProcessTime();
u64 sceKernelGetProcessTimeCounter();
u64 sceKernelGetProcessTimeCounterFrequency();
bool sceKernelIsNeoMode();
s32 sceKernelGetCompiledSdkVersion(u32* version);
s32 sceKernelUsleep(u32 microseconds);
int* __Error();

} // namespace Libraries::Kernel
