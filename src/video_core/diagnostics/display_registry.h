// The guest's display buffers, as registered through video out: the draw
// path asks on every draw whether colour target 0 is one, to find the first
// draw of each frame.
//
// Registration may run on any guest thread; lookups run on the recording
// thread. The first 16 addresses are answered without a lock; entries are
// never removed, so an unregistered buffer stays a display buffer.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Vulkan::FrameCapture {

// A second registration of an address changes nothing.
void AddDisplayBuffer(u64 address);
// True when the address is the first byte of a registered display buffer. A
// lookup that races a registration may miss the address being added.
bool IsDisplayBuffer(u64 address);

// The buffer of the latest flip, 0 for a flip without one; on the
// presentation thread. Arms a requested frame capture.
void OnFlip(u64 address);
u64 LastPresented();

// How many times the registry's mutex was taken, for checking which lookups
// stay lock-free.
u64 DisplayLockCount();

} // namespace Vulkan::FrameCapture
