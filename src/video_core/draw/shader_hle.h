// Replacement of the guest's known memory-moving compute shaders by host
// work. Shaders are recognised by hash: the list copy (a table of
// buffer-to-buffer copies) becomes Vulkan buffer copies or one dispatch of
// our own copy shader; the scalar copies (one contiguous dword copy) become a
// CPU copy in guest memory, made while recording or, in draw order, from the
// command processor's thread.
//
// Every refusal leaves the dispatch to the GPU: callers record it as usual
// when these return false. Guest values (V#s, user data, the copy table)
// never make them touch memory outside the guest's mappings.
//
// ExecuteShaderHLE and ExecuteScalarCopyHLE run on the recording thread;
// ExecuteScalarCopyInOrder, ScalarCopyBytes and IsGuestMemoryShaderHLE on the
// command processor's; RunInOrderCopy in draw order.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace AmdGpu {
class DrawPath;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct Info;
} // namespace Shader

namespace VideoCore {
class Buffer;
} // namespace VideoCore

namespace ZarnStats {
// In-order copies refused for size, by dwords: <= 64, <= 1024, <= 16384,
// <= 262144, larger.
inline std::array<std::atomic<u64>, 5> size_reject_hist{};
// Scalar copies handed to the recording thread, by bytes: <= 256, <= 4096,
// <= 65536, <= 1048576, larger.
inline std::array<std::atomic<u64>, 5> big_pipe_hist{};
} // namespace ZarnStats

namespace Vulkan {

class Rasterizer;

inline constexpr u64 ListCopyShaderHash = 0xfefebf9f;
inline constexpr u64 ScalarCopyShaderHash = 0x2d215c3b;
inline constexpr u64 ScalarCopy64ShaderHash = 0x6a6422a9;

// The replacement's switches, read once by ReadShaderHleOptions.
struct ShaderHleOptions {
    // ZARN_SCALAR_COPY_HLE: scalar-copy replacement on both paths.
    bool scalar_copy = false;
    // ZARN_HLE_INORDER: the command processor's compute path and the
    // resource-table fix-up copy in order. The processor's options hold the
    // reading; ReadRasterizerOptions hands it over.
    bool in_order = false;
    // ZARN_HLE_INORDER_MAX: largest in-order copy, at most 65536 bytes.
    u32 in_order_max = 256;
    // ZARN_HLE_BIG_PIPE: with the draw pipe, scalar copies of at least
    // big_min bytes (ZARN_HLE_BIG_MIN) are posted to the recording thread.
    bool big_pipe = false;
    u64 big_min = 1048576;
    // ZARN_HLE_INORDER_GFX: with the draw pipe, the graphics ring's scalar
    // copies are tried in order.
    bool in_order_gfx = false;
    // ZARN_ACB_DISPATCH_PIPE: in-order compute-queue dispatches that are no
    // copy do not drain the draw pipe.
    bool acb_dispatch_pipe = false;
    // ZARN_COPY_MERGE_KB: largest source and destination span of one batch.
    u64 merge_bytes = 64 * 1024;
    // ZARN_HLE_READBACK_WAIT: wait for buffer readbacks; a GPU-written source
    // keeps the copy on the GPU.
    bool readback_wait = false;
    // ZARN_HLE_COMPUTE_SAFE: 1 keeps copies over pending GPU writes on the
    // GPU, 2 also those from a compute queue.
    u32 compute_safe = 0;
    // ZARN_DEPTH_COPY_SYNC ('0' turns off): copies of 1 MiB or more bring
    // image data into the buffer first.
    bool depth_copy_sync = true;
    // ZARN_SCALAR_COPY_NOWAIT: no wait for host copies.
    bool no_wait = false;
    // ZARN_HLE_DST_READBACK: queued image readbacks of the destination land
    // first.
    bool dst_readback = false;
    // ZARN_HLE_INVALIDATE: the destination is invalidated in the caches
    // before it is written.
    bool invalidate = false;
    // ZARN_SCALAR_COPY_STATS and _SHIFT (8 to 30).
    bool stats = false;
    u32 stats_shift = 20;
    // ZARN_SCALAR_COPY_GPU_RANGE: [begin, end) ranges whose scalar copies
    // stay on the GPU.
    std::vector<std::pair<u64, u64>> gpu_ranges;
};

[[nodiscard]] ShaderHleOptions ReadShaderHleOptions();
// "begin-end;begin-end" in hexadecimal; entries with begin >= end are
// skipped, parsing stops at anything else. Prints each kept range.
[[nodiscard]] std::vector<std::pair<u64, u64>> ParseScalarCopyGpuRanges(const char* text);
// The clamps of ZARN_HLE_INORDER_MAX and ZARN_SCALAR_COPY_STATS_SHIFT for a
// value (null: unset); a malformed one keeps the default (256, 20).
[[nodiscard]] u32 ParseInOrderCopyMax(const char* text);
[[nodiscard]] u32 ParseStatsShift(const char* text);

// Process-wide counts of what the replacement did.
struct ShaderHleCounters {
    // List-copy batches recorded as buffer copies and as copy-shader
    // dispatches.
    std::atomic<u64> list_buffer_copies{0};
    std::atomic<u64> list_multi_copies{0};
    std::atomic<u64> list_refusals{0};
    // Scalar-copy outcomes.
    std::atomic<u32> scalar_guest{0};
    std::atomic<u32> scalar_both{0};
    std::atomic<u32> scalar_gpu{0};
    std::atomic<u32> scalar_refusals{0};
    std::atomic<u32> pending_fallbacks{0};
    std::atomic<u32> queue_fallbacks{0};
    std::atomic<u32> host_copy_waits{0};
    std::atomic<u32> host_copy_skips{0};
    std::atomic<u32> image_readbacks{0};
    std::atomic<u32> invalidates{0};
    std::atomic<u32> invalidate_readbacks{0};
    // In-order copies and their rejections by reason: hash, sharps, size,
    // mapping, pending, gpu, backing, not HLE, no pipeline.
    std::atomic<u32> in_order_copies{0};
    std::array<std::atomic<u32>, 9> in_order_rejects{};
};
ShaderHleCounters& HleCounters();

// The copy shader's pipeline, made on first use and kept while the
// rasterizer lives.
class MultiCopyPipe;
struct MultiCopyPipeDeleter {
    void operator()(MultiCopyPipe* pipe) const;
};
using MultiCopyPipePtr = std::unique_ptr<MultiCopyPipe, MultiCopyPipeDeleter>;

// True when the dispatch was replaced and must not be recorded. `cs` is the
// compute program (COMPUTE_DISPATCH_INITIATOR on).
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs, std::span<const u32> cs,
                      Rasterizer& rasterizer);
bool ExecuteScalarCopyHLE(const Shader::Info& info, std::span<const u32> cs, Rasterizer& rasterizer,
                          u32 dwords_per_group);
// True when the copy was taken over in draw order.
bool ExecuteScalarCopyInOrder(const Shader::Info& info, std::span<const u32> cs,
                              Rasterizer& rasterizer);
// Scalar replacement is on and the hash is a scalar copy's.
bool IsGuestMemoryShaderHLE(const ShaderHleOptions& options, u64 hash);
// The scalar copy's byte count (0 when the interface does not match), and
// its destination base.
u64 ScalarCopyBytes(const Shader::Info& info, std::span<const u32> cs, u64* destination);
u64 BigPipeMin(const ShaderHleOptions& options);
u32 InOrderCopyMax(const ShaderHleOptions& options);
bool HleInOrderEnabled(const ShaderHleOptions& options);
void NoteInOrderReject(u32 reason);
// The draw-order body of an in-order copy: u64 destination, u32 bytes,
// u32 0, then the bytes.
void RunInOrderCopy(AmdGpu::DrawPath* draw_path, const u8* payload);
void MultiCopy(Rasterizer& rasterizer, VideoCore::Buffer* source, VideoCore::Buffer* destination,
               std::span<const vk::BufferCopy> copies);
bool CopyGuestThroughBacking(Rasterizer& rasterizer, u64 destination, u64 source, u64 bytes);
bool ScalarCopyDstOnGpu(const ShaderHleOptions& options, u64 destination);
void NoteScalarGuestCopy(const ShaderHleOptions& options, u64 source, u64 destination, u64 bytes);

} // namespace Vulkan
