// Buffer resources of a stage: guest V#s through the buffer cache, and the
// recompiler's host buffers from the objects that own them or from fresh
// copies in the stream buffer.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "shader_recompiler/srt_walker.h"
#include "amdgpu/pixel_format.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/upscale/camera_motion.h"
#include "video_core/draw/capture_notes.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/binding/frame_capture_binding.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace {

constexpr u32 PaClClipCntl = 0xA204;
constexpr u32 PaClUcp0X = 0xA16F;
// Six planes of four dwords, 96 bytes.
constexpr u32 ClipPlaneBytes = 6 * 4 * 4;
// Indices into the compute registers handed to BindBuffers, not into the graphics registers that
// the two constants above index.
constexpr u32 CsDimX = 0x01;
constexpr u32 CsPgmRsrc2 = 0x13;

// The bytes of one element of a typed buffer's data format; 0 when unknown.
u32 ElementBytes(u32 data_format) {
    if (data_format == 7) {
        data_format = 6;
    } else if (data_format == 8) {
        data_format = 9;
    }
    // Whole bytes only: a format of fewer than 8 bits also gives 0, and BindGuestBuffer then
    // leaves the tracked range as it is.
    return AmdGpu::NumBitsPerElement(static_cast<AmdGpu::DataFormat>(data_format)) / 8;
}

// A camera-block candidate of 864 bytes bound from the constant ring. The
// ring holds the bytes the draw was posted with; guest memory may hold a
// later frame's by now.
void OfferRingCamera(CameraMotion& camera, const RingBinding& binding, const AmdGpu::Buffer& sharp,
                     std::span<const u8> ring_bytes) {
    // A stride of 0 counts as 1, so the records are then bytes. Stride 16 with 54 records makes
    // the 864 bytes wanted.
    const u64 size = u64{std::max<u32>(sharp.Stride(), 1)} * sharp.NumRecords();
    if (binding.address == 0 || binding.address >= (u64{1} << 40) ||
        size != CameraMotion::BlockBytes || binding.ring_offset > ring_bytes.size() ||
        ring_bytes.size() - binding.ring_offset < CameraMotion::BlockBytes) {
        return;
    }
    std::array<float, CameraMotion::BlockFloats> block;
    std::memcpy(block.data(), ring_bytes.data() + binding.ring_offset, CameraMotion::BlockBytes);
    // The block is a local array, so OnConstants must copy whatever it keeps.
    camera.OnConstants(block.data());
}

} // namespace

// Gives each buffer resource one descriptor and one write, in the order of info.buffers. The
// binding number and the buffer index run on through the shared Bindings, so stages must be bound
// in the order their shaders were numbered.
void DrawBinding::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, Shader::PushData& push,
                              u32& index, const AmdGpu::Regs& regs,
                              std::span<const u32> compute_regs) {
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        // The writes hold pointers into buffer_infos, so it must never grow past the capacity
        // reserved beforehand: a reallocation would leave the earlier writes dangling. When it is
        // full, the remaining resources get no write and overflowed records it.
        if (buffer_infos.size() == buffer_infos.capacity()) {
            overflowed = true;
            return;
        }
        vk::DescriptorBufferInfo descriptor{};
        BindBuffer(info, i, prepared, bindings, push, descriptor, regs, compute_regs);
        buffer_infos.push_back(descriptor);
        vk::WriteDescriptorSet& write = TakeWrite(index);
        write.dstBinding = bindings.binding++;
        write.dstArrayElement = 0;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eStorageBuffer;
        write.pBufferInfo = &buffer_infos.back();
        // Advanced only after BindBuffer, which uses the current value to place this buffer's push
        // offset.
        ++bindings.buffer;
    }
}

// Fills the descriptor from the constant ring when it has a usable binding for this resource,
// otherwise by the buffer's type. A ring miss is no error; the ordinary path binds the same
// resource.
void DrawBinding::BindBuffer(const Shader::Info& info, u32 index, const PreparedStage* prepared,
                             Shader::Backend::Bindings& bindings, Shader::PushData& push,
                             vk::DescriptorBufferInfo& descriptor, const AmdGpu::Regs& regs,
                             std::span<const u32> compute_regs) {
    const Shader::BufferResource& resource = info.buffers[index];
    const bool written = resource.is_written != 0;
    const RingTableEntry* ring_entry = nullptr;
    // True while armed or finished as well as while capturing. It only gates reports, so a relaxed
    // read is enough.
    const bool capturing = FrameCapture::state.load(std::memory_order_relaxed) != 0;
    if (const RingBinding* binding = FindRingBinding(info, index, ring_entry)) {
        BindRingBuffer(info, *binding, *ring_entry, bindings, push, descriptor);
        // A ring binding's length is the mapped part: a block cut short by
        // the end of the mapping is never offered.
        if (gbuffer_pass && services.camera_motion != nullptr &&
            binding->length == CameraMotion::BlockBytes) {
            const AmdGpu::Buffer sharp =
                prepared != nullptr ? prepared->buffers[index] : resource.GetSharp(info);
            OfferRingCamera(*services.camera_motion, *binding, sharp, ring.buffer->Mapped());
        }
        // A ring binding with an address stands for guest memory; address 0 marks the shader's
        // flat buffer, which is reported with its leaves instead.
        if (capturing && binding->address != 0) {
            FrameCapture::CaptureGuestBuffer(info.pgm_hash, index, binding->address,
                                             binding->length);
        } else if (capturing) {
            FrameCapture::CaptureRingFlat(info, index, *binding, {ring.entries, *ring.count},
                                          ring.buffer->Mapped(), buffer_cache);
        }
        return;
    }
    switch (static_cast<Shader::BufferType>(resource.buffer_type)) {
    case Shader::BufferType::Guest: {
        // The prepared V# was read when nothing had written its source since.
        const AmdGpu::Buffer sharp =
            prepared != nullptr ? prepared->buffers[index] : resource.GetSharp(info);
        BindGuestBuffer(info, resource, sharp, bindings, push, descriptor);
        if (capturing) FrameCapture::CaptureGuestBuffer(info.pgm_hash, index, sharp);
        return;
    }
    case Shader::BufferType::Flatbuf:
        descriptor = CopyFlatBuffer(info);
        return;
    case Shader::BufferType::BdaPagetable: {
        VideoCore::Buffer& table = buffer_cache.GetBdaPageTable();
        descriptor = vk::DescriptorBufferInfo{table.Handle(), 0, table.SizeBytes()};
        return;
    }
    case Shader::BufferType::FaultBuffer: {
        VideoCore::Buffer& faults = buffer_cache.GetFaultManager().GetFaultBuffer();
        descriptor = vk::DescriptorBufferInfo{faults.Handle(), 0, faults.SizeBytes()};
        return;
    }
    case Shader::BufferType::GdsBuffer: {
        VideoCore::Buffer& gds = buffer_cache.GetGdsBuffer();
        // The buffer is shared by all shaders that use it, so the access is tracked, with the
        // write bit only when this shader writes.
        const u64 access = AccessShaderRead | (written ? AccessShaderWrite : 0);
        TrackBuffer(&gds, 0, gds.SizeBytes(), access, written);
        descriptor = vk::DescriptorBufferInfo{gds.Handle(), 0, gds.SizeBytes()};
        return;
    }
    case Shader::BufferType::SharedMemory: {
        // A register beyond the span reads as 0, which makes the size 0 and leads to the empty
        // binding below without an error line.
        const auto reg = [&](u32 at) { return at < compute_regs.size() ? compute_regs[at] : 0u; };
        // Nine bits from bit 15 count blocks of 512 bytes per group. A field of 4 gives 2048
        // bytes, and 8x4x1 groups then need 65536 bytes in all.
        const u64 lds = u64{(reg(CsPgmRsrc2) >> 15) & 0x1FF} * 512;
        const u64 groups = u64{reg(CsDimX)} * reg(CsDimX + 1) * reg(CsDimX + 2);
        const u64 bytes = groups * lds;
        // The guest sizes this block; one that no stream buffer holds is
        // bound empty rather than taking the process down.
        if (bytes == 0 || bytes > VideoCore::BufferCache::StreamBufferSize / 2) {
            if (bytes != 0) {
                LOG_ERROR(Render_Vulkan, "Shared memory of {:#x} bytes for stage {:#x} not bound",
                          bytes, info.pgm_hash);
            }
            descriptor = vk::DescriptorBufferInfo{vk::Buffer{}, 0, VK_WHOLE_SIZE};
            return;
        }
        // Null data is allowed only because the copy is asked to fill with zeros.
        descriptor = StreamCopy(nullptr, bytes, true);
        return;
    }
    case Shader::BufferType::UserClipPlanes: {
        // With none of the six low bits set there are no planes to hand over; with any of them
        // set, all six are copied.
        if ((regs[PaClClipCntl] & 0x3F) == 0) {
            descriptor = vk::DescriptorBufferInfo{vk::Buffer{}, 0, VK_WHOLE_SIZE};
            return;
        }
        descriptor = StreamCopy(&regs.reg[PaClUcp0X], ClipPlaneBytes, false);
        return;
    }
    }
    // Each case above returns, so only a type value outside the enumeration gets here.
    UNREACHABLE_MSG("Unexpected buffer type {}", resource.buffer_type);
}

// Null means that the caller must bind the resource in the ordinary way. The entry may have been
// set even then, so it is to be used only together with a non-null result.
const RingBinding* DrawBinding::FindRingBinding(const Shader::Info& info, u32 index,
                                                const RingTableEntry*& entry) {
    if (ring.entries == nullptr || *ring.count == 0) return nullptr;
    entry = FindRingEntry(ring.entries, *ring.count, &info);
    if (entry == nullptr) return nullptr;
    for (u32 i = 0; i < entry->binding_count; ++i) {
        const RingBinding& binding = entry->bindings[i];
        if (binding.index != index) continue;
        // Declined and Pending are marks stored in place of an offset and must be sorted out
        // before ring_offset is used as one. Pending bindings are counted, declined ones are not.
        if (binding.ring_offset == RingBinding::Declined) return nullptr;
        if (binding.ring_offset == RingBinding::Pending) {
            ring_pending_seen.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        return &binding;
    }
    return nullptr;
}

// Binds a range of the ring in place, without copying. The ring offset goes into a storage
// descriptor unchanged, so it must already meet the device's storage buffer offset alignment.
void DrawBinding::BindRingBuffer(const Shader::Info& info, const RingBinding& binding,
                                 const RingTableEntry& entry,
                                 const Shader::Backend::Bindings& bindings, Shader::PushData& push,
                                 vk::DescriptorBufferInfo& descriptor) {
    const bool flat = binding.address == 0;
    if (ring.verify_interval != 0 && ring.verify != nullptr) {
        if (!flat) {
            ring.verify(ring.user, binding, nullptr);
        } else {
            // The flat words are compared only when they cover the whole binding; a shorter source
            // would let the check read past its end.
            const std::span<const u32> source = info.FlatWordsInForce();
            if (source.size_bytes() >= binding.length)
                ring.verify(ring.user, binding, source.data());
        }
    }
    // Guest buffers get a push offset, here 0 because the descriptor starts exactly at the data.
    // Flat buffers have none, and need tracking only when they have leaves.
    if (!flat) {
        push.AddOffset(bindings.buffer, 0);
    } else if (entry.leaf_count != 0) {
        // Stage B copies the leaves into these bytes on the GPU first.
        TrackBuffer(ring.buffer, binding.ring_offset, binding.length, AccessShaderRead, false);
    }
    descriptor =
        vk::DescriptorBufferInfo{ring.buffer->Handle(), binding.ring_offset, binding.length};
}

// Copies the shader's flat words into the stream buffer. A snapshot for this Info wins over an
// override, and an override over the Info's own words.
vk::DescriptorBufferInfo DrawBinding::CopyFlatBuffer(const Shader::Info& info) {
    // Held until the return, so that a writer taking the mutex exclusively cannot change the words
    // during the copy.
    std::shared_lock lock{info.flat_mutex};
    std::span<const u32> flat = info.flattened_ud_buf;
    if (info.flat_override != nullptr) {
        flat = {info.flat_override, info.flat_override_dwords};
    }
    for (u32 i = 0; i < Shader::Info::num_ud_snapshots && i < Shader::Info::MaxUdSnapshots; ++i) {
        const Shader::UdSnapshot& snapshot = Shader::Info::ud_snapshots[i];
        if (snapshot.info == &info) {
            if (snapshot.flat != nullptr) {
                flat = {snapshot.flat, snapshot.flat_dwords};
            }
            // The first snapshot of this Info ends the search, even if it carries no words.
            break;
        }
    }
    VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
    // Vulkan does not allow a descriptor range of 0, so an empty flat buffer is bound as one zero
    // dword.
    const u64 bytes = std::max<u64>(flat.size_bytes(), 4);
    const auto [pointer, offset] = stream.Map(bytes, storage_alignment);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", bytes);
    std::memset(pointer, 0, bytes);
    std::memcpy(pointer, flat.data(), flat.size_bytes());
    // The walker left the dwords it read from GPU-written memory for the
    // bind, when that memory is current. The copy gets them; the Info's own
    // buffer stays as the walk made it, for the next walk to redo.
    u32* words = reinterpret_cast<u32*>(pointer);
    for (const Shader::SrtGpuLeaf& leaf : info.srt_leaves) {
        // The leaf's dword must lie wholly in the copy: index 3 needs 16 bytes. This has to follow
        // the memcpy, which would otherwise overwrite the values read here.
        if (u64{leaf.dword_index} * 4 + 4 <= bytes) {
            Shader::SrtReadDword(leaf.guest_address, words + leaf.dword_index);
        }
    }
    stream.Commit();
    return vk::DescriptorBufferInfo{stream.Handle(), offset, bytes};
}

void DrawBinding::NoteGBufferBuffer(const Shader::Info& info, u32 index, u64 base, u32 size,
                                    u32 clamped, u32 stride) {
    // The buffer's bytes are captured with its V# in BindBuffer; here the
    // G-buffer pass's vertex-stage note. Only mapped bytes are read.
    if (gbuffer_pass && info.l_stage == Shader::SwStage::Vertex) {
        // Stays zero when fewer than 16 bytes are mapped, so the note is still made but shows
        // zeros.
        std::array<float, 4> first{};
        if (clamped >= sizeof(first)) {
            Core::MemoryManager::Instance().CopySparseMemory(
                base, reinterpret_cast<u8*>(first.data()), sizeof(first));
        }
        FrameCapture::Note(
            CaptureNotes::GBufferVertexBuffer(info.pgm_hash, index, base, size, stride, first));
    }
}

// Puts data or zeros into the stream buffer and describes the range. With zero set, data is
// ignored and may be null. The size must not be 0. The offset is aligned by Map, so no push
// adjustment is needed.
vk::DescriptorBufferInfo DrawBinding::StreamCopy(const void* data, u64 size, bool zero) {
    VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
    const auto [pointer, offset] = stream.Map(size, storage_alignment);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
    if (zero) {
        std::memset(pointer, 0, size);
    } else {
        std::memcpy(pointer, data, size);
    }
    // Commit follows the writing: the bytes must be in place before the range is handed over.
    stream.Commit();
    return vk::DescriptorBufferInfo{stream.Handle(), offset, size};
}

// Sizes the buffer from its V#, cuts it to what is mapped and then to what the cache returned, and
// binds the rest. The shader's offset correction, the texture cache's invalidation and the barrier
// tracking all work on that cut range.
void DrawBinding::BindGuestBuffer(const Shader::Info& info, const Shader::BufferResource& resource,
                                  const AmdGpu::Buffer& sharp,
                                  const Shader::Backend::Bindings& bindings, Shader::PushData& push,
                                  vk::DescriptorBufferInfo& descriptor) {
    const u64 base = sharp.BaseAddress();
    const u32 stride = sharp.Stride();
    const u32 records = sharp.NumRecords();
    const u32 size = std::max<u32>(stride, 1) * records;
    if (base == 0 || size == 0) {
        // Vulkan wants offset 0 and VK_WHOLE_SIZE with a null buffer handle, and accepts one only
        // with the nullDescriptor feature.
        descriptor = vk::DescriptorBufferInfo{vk::Buffer{}, 0, VK_WHOLE_SIZE};
        return;
    }
    u32 clamped = static_cast<u32>(Core::MemoryManager::Instance().ClampRangeSize(base, size));
    if (clamped != size) {
        LOG_ERROR(Render_Vulkan, "Clamped size from {} to {} for stage {:#x}", size, clamped,
                  info.pgm_hash);
    }
    // The game's camera constants feed camera motion; only a block that is
    // wholly mapped is handed on, as a copy: a protected page must not fault
    // on this thread.
    if (size == CameraMotion::BlockBytes && clamped == size && gbuffer_pass &&
        services.camera_motion != nullptr) {
        std::array<float, CameraMotion::BlockFloats> block;
        Core::MemoryManager::Instance().CopySparseMemory(base, reinterpret_cast<u8*>(block.data()),
                                                         CameraMotion::BlockBytes);
        services.camera_motion->OnConstants(block.data());
    }
    // Comes before the test for an unmapped range, so a buffer with nothing mapped is noted too.
    if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
        NoteGBufferBuffer(info, bindings.buffer, base, size, clamped, stride);
    }
    if (clamped == 0) {
        // Nothing of the range is mapped: there are no bytes to bind.
        descriptor = vk::DescriptorBufferInfo{vk::Buffer{}, 0, VK_WHOLE_SIZE};
        return;
    }
    const bool written = resource.is_written != 0;
    const bool formatted = resource.is_formatted != 0;
    const auto [buffer, cache_offset] =
        buffer_cache.ObtainBuffer(base, clamped, written, formatted);
    const u64 offset = cache_offset;
    // The cache clips what it cannot hold; the descriptor never reaches past
    // the buffer it returned.
    const u64 available = offset < buffer->SizeBytes() ? buffer->SizeBytes() - offset : 0;
    if (available < clamped) {
        clamped = static_cast<u32>(available);
    }
    if (clamped == 0) {
        descriptor = vk::DescriptorBufferInfo{vk::Buffer{}, 0, VK_WHOLE_SIZE};
        return;
    }
    // The descriptor must start at an aligned offset, so it is rounded down and the shader adds
    // the rest from its push data. With an alignment of 64, offset 0x1234 binds at 0x1200 with an
    // adjustment of 52, and the range grows by those 52 bytes to keep its end.
    const u64 adjustment = offset % storage_alignment;
    // Only reported; the buffer is still bound with this adjustment.
    if (adjustment % 4 != 0) {
        LOG_WARNING(Render_Vulkan, "Buffer binding in shader {:#x} isn't dword aligned",
                    info.pgm_hash);
    }
    push.AddOffset(bindings.buffer, static_cast<u32>(adjustment));
    descriptor =
        vk::DescriptorBufferInfo{buffer->Handle(), offset - adjustment, adjustment + clamped};

    // Tracking leaves out the padding after a typed buffer's last element.
    u64 tracked = clamped;
    if (services.tight_formatted && formatted && stride != 0) {
        const u32 element = ElementBytes(sharp.DataFormat());
        // Ten records of stride 16 with 12-byte elements take 160 bytes, of which 156 are tracked.
        // The full size is required because in a shortened range the end is not the last element's
        // padding.
        if (element != 0 && stride > element && u64{clamped} == u64{stride} * records) {
            tracked = clamped - (stride - element);
        }
    }
    const u64 access = AccessShaderRead | (written ? AccessShaderWrite : 0);
    if (written) {
        if (traces.Any()) traces.OnWrittenBuffer(info.pgm_hash, base, clamped);
        // Image data cached for this range is out of date once the shader writes, so it is
        // invalidated for the whole bound range, not just the tracked part.
        texture_cache.InvalidateMemoryFromGPU(base, clamped);
    }
    // Uses the real offset, not the rounded one, so the bytes before the buffer that the
    // descriptor also covers are not tracked. The result is kept for the trace.
    const bool accessed = TrackBuffer(buffer, offset, tracked, access, written);
    if (traces.Any()) {
        traces.OnBound(
            {info.pgm_hash, bindings.buffer, base, clamped, stride, written, formatted, accessed},
            scheduler.CurrentTick());
    }
}

} // namespace Vulkan
