// The side of the frame capture that other threads reach: the state the
// draw path tests before reporting, the overlay's request, the arming at a
// flip and the last status text.
//
// state moves 0 -> 1 only at a flip (presentation thread) and 1 -> 2 -> 3 ->
// 0 only on the recording thread. Every store of it is a release and every
// read that goes on to use frames_left an acquire, so frames_left, written
// only while idle at a flip and read only while not idle on the recording
// thread, is handed over with it and needs no lock of its own.
#pragma once

#include <atomic>
#include <string>

#include "common/types.h"

namespace Vulkan::FrameCapture {

enum : u32 { Idle = 0, Armed = 1, Capturing = 2, Finished = 3 };

// 0 idle, 1 armed, 2 capturing, 3 finished. Callers that only gate their
// reports may read it relaxed.
inline std::atomic<u32> state{0};
// Frames still to capture after the current one.
inline s32 frames_left = 0;

// Asks for a capture at the next flip that finds the capture idle; any
// thread. A request made while a capture runs waits for the next idle flip.
void Request();
// The last status text; empty before any request or capture.
std::string LastResult();
void SetResult(std::string text);

// At every flip after its buffer was noted: arms the capture when it is idle
// and a request or the trigger file (removed when it arms) asks for one.
void ArmAtFlip();

// ZARN_CAPTURE_FRAMES as a count: unset, empty, malformed, 0 or less, or
// above 1000000 give 1.
u32 ParseCaptureFrames(const char* text);
// The frames each capture records from the next arming on (0 counts as 1);
// 1 until configured.
void ConfigureFrames(u32 frames);
// The trigger file watched from the next flip on; empty watches none (the
// default). A trigger that could not be removed is watched again.
void ConfigureTrigger(std::string path);

// Back to idle with no request, for tests of one process.
void ResetRequests();

} // namespace Vulkan::FrameCapture
