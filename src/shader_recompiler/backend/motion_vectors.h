// The object-motion service's GPU buffers as shader emission sees them: the
// device addresses of the per-vertex positions buffer and of the motion
// parameter records, and the positions buffer's size in 16-byte slots. The
// service sets them when it creates its buffers; all three are 0 while
// object motion is off. An emitted shader bakes the values it read, so the
// service keeps the buffers at those addresses while such shaders live.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Shader::MotionVectors {

inline std::atomic<u64> positions_address{0};
inline std::atomic<u64> params_address{0};
inline std::atomic<u64> positions_slots{0};

} // namespace Shader::MotionVectors
