// Resource binding's reports to a running frame capture: the first bytes of
// a bound guest buffer, a flat buffer served from the constant ring with its
// leaves, a sampled or written image, a sampler. Call only while
// FrameCapture::state is not 0, on the recording thread.
#pragma once

#include <span>

#include "common/types.h"

namespace AmdGpu {
struct Buffer;
struct Image;
struct Sampler;
} // namespace AmdGpu

namespace Shader {
struct Info;
} // namespace Shader

namespace VideoCore {
class BufferCache;
struct ImageInfo;
struct ImageViewInfo;
} // namespace VideoCore

namespace Vulkan {

struct RingBinding;
struct RingTableEntry;

namespace FrameCapture {

// Copies up to 4096 bytes of guest memory at address through the memory
// relay (unbacked bytes read as zeros); an address at or past 2^40 is not
// read and is reported without a copy.
void CaptureGuestBuffer(u64 shader_hash, u32 slot, u64 address, u64 size);
// The V#'s range; nothing for a null V#.
void CaptureGuestBuffer(u64 shader_hash, u32 slot, const AmdGpu::Buffer& sharp);
// A flat user-data buffer in the ring: its first bytes with every leaf of
// the draw replaced by guest memory's current word, then the leaf text of
// the capture's leaf filter. ring is the ring's whole mapping.
void CaptureRingFlat(const Shader::Info& info, u32 slot, const RingBinding& binding,
                     std::span<const RingTableEntry> table, std::span<const u8> ring,
                     const VideoCore::BufferCache& buffers);
void CaptureSampled(const VideoCore::ImageInfo& image, bool writes, const AmdGpu::Image& sharp,
                    const VideoCore::ImageViewInfo& view);

} // namespace FrameCapture
} // namespace Vulkan
