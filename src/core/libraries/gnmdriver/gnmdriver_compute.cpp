// Compute queues and their doorbells, the workload functions' fixed answers,
// and event queues subscribed to GPU interrupts.
#include <bit>

#include "common/assert.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/gnmdriver/gnmdriver_internal.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

using namespace Detail;

namespace {

// One stretch of a ring to the queue, unless the guest's memory does not
// hold it.
void SubmitRing(u32 vqid, u64 address, u32 dwords) {
    // An empty stretch is ordinary. After a doorbell at 1024 in a 1024-dword ring the stored
    // offset is 1024, so the next doorbell at 16 leaves 1024 - 1024 = 0 dwords before the wrap.
    if (dwords == 0) return;
    // The length is widened before it is multiplied: 0x40000000 dwords times 4 would wrap to 0 in
    // 32 bits and slip past the check. The caller gets no result, so a refused stretch is logged
    // and the doorbell still moves the stored offset on.
    if (!State().memory->IsMapped(address, u64{dwords} * 4)) {
        LOG_ERROR(Lib_GnmDriver,
                  "vqueue {}: ring commands at {:#x} (+{:#x}) are not mapped guest "
                  "memory; not submitted",
                  vqid, address, u64{dwords} * 4);
        return;
    }
    liverpool->SubmitAsc(vqid, {reinterpret_cast<const u32*>(address), dwords});
}

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

} // namespace

// Arguments are checked in order and the first bad one picks the code. queue_id is only
// range-checked and logged; the processor is given the pipe alone and chooses the queue id itself.
// Success returns that id, which starts at 1, while the error codes are negative as s32.
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr) {
    if (pipe_id > 6) return ResultBadPipe;
    if (queue_id > 7) return ResultBadQueue;
    // The ring base must be 256-byte aligned: 0x1000 passes, 0x1080 is refused.
    if ((ring_base_addr & 0xFF) != 0) return ResultBadRingBase;
    // Only powers of two pass, which also refuses 0.
    if (!std::has_single_bit(ring_size_dw)) return ResultBadComputeRingSize;
    // The word is stored into at once: null is refused with the misaligned.
    if (!read_ptr_addr || (reinterpret_cast<u64>(read_ptr_addr) & 3) != 0) {
        return ResultBadReadPointer;
    }
    DriverState& s = State();
    // The processor writes the word for as long as the queue is mapped.
    const u64 read_at = reinterpret_cast<u64>(read_ptr_addr);
    if (!s.memory || !s.memory->IsMapped(read_at, 4)) {
        LOG_ERROR(Lib_GnmDriver, "Read pointer {:#x} is not mapped guest memory", read_at);
        return ResultBadReadPointer;
    }
    // Held until the stored offset is cleared. A doorbell takes the same lock, so it cannot ring a
    // reused queue id against the offset its previous ring left behind.
    std::scoped_lock lock{s.m_submit_lock};
    const u32 vqid =
        liverpool->MapComputeQueue(ring_base_addr, read_ptr_addr, ring_size_dw, pipe_id);
    if (vqid == 0) {
        LOG_ERROR(Lib_GnmDriver, "ASC pipe {} queue {}: all {} compute queues are mapped", pipe_id,
                  queue_id, AmdGpu::Liverpool::MaxComputeQueues);
        return ResultNoFreeQueue;
    }
    LOG_INFO(Lib_GnmDriver, "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    const u32 zero = 0;
    // The guest's read word and the driver's offset start at 0 together, so the first doorbell
    // hands over commands from the start of the ring. Ids count from 1 and the array from 0, hence
    // the minus one.
    s.memory->Write(read_at, &zero, sizeof(zero));
    s.asc_next_offs_dw[vqid - 1] = 0;
    return static_cast<s32>(vqid);
}

s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32) {
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw, read_ptr_addr);
}

// Answers 0 even for a queue that was not mapped. The stored offset stays as it is, because the
// next mapping of the id clears it.
s32 sceGnmUnmapComputeQueue(u32 vqid) {
    std::scoped_lock lock{State().m_submit_lock};
    if (!liverpool->UnmapComputeQueue(vqid)) {
        LOG_ERROR(Lib_GnmDriver, "vqueue {} is not mapped; nothing to unmap", vqid);
    }
    return 0;
}

// Hands the processor the commands between the last offset and the new one. With a 1024-dword ring
// and a stored offset of 1000, a doorbell at 24 submits 24 dwords from 1000 and then 24 from the
// ring's start. There is no result, so bad doorbells are only logged.
void sceGnmDingDong(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG(Lib_GnmDriver, "vqid {}, offset_dw {}", vqid, next_offs_dw);
    // Id 0 names no queue, and as an index it would become 0 - 1.
    if (vqid == 0) return;
    DriverState& s = State();
    std::scoped_lock lock{s.m_submit_lock};
    WaitSubmissionLock();
    u64 base = 0;
    u32 size = 0;
    if (!liverpool->ComputeQueueRing(vqid, base, size)) {
        LOG_ERROR(Lib_GnmDriver, "Doorbell on vqueue {}, which is not mapped; ignored", vqid);
        return;
    }
    // An offset equal to the size is allowed: from offset 0 it is how the guest announces a
    // completely filled ring.
    if (next_offs_dw > size) {
        LOG_ERROR(Lib_GnmDriver,
                  "Doorbell offset {} lies past the {}-dword ring of vqueue {}; "
                  "ignored",
                  next_offs_dw, size, vqid);
        return;
    }
    u32& offs = s.asc_next_offs_dw[vqid - 1];
    // The same offset again means nothing new, not a whole lap of the ring.
    if (next_offs_dw == offs) return;
    // Offset 0 is kept out of the wrap case: it says the ring is filled to its end, with nothing
    // yet at the start.
    if (next_offs_dw < offs && next_offs_dw != 0) {
        SubmitRing(vqid, base + u64{offs} * 4, size - offs);
        SubmitRing(vqid, base, next_offs_dw);
    } else {
        const u32 end = next_offs_dw == 0 ? size : next_offs_dw;
        SubmitRing(vqid, base + u64{offs} * 4, end - offs);
    }
    offs = next_offs_dw;
}

void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64) {
    LOG_DEBUG(Lib_GnmDriver, "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(vqid, next_offs_dw);
}

s32 sceGnmCreateWorkloadStream(u64 args, u32* workload_stream) {
    if (args == 0 || !workload_stream) return 3;
    *workload_stream = 1;
    return 0;
}

s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload) {
    if (!workload) return 3;
    *workload = workload_stream < 16 ? 1 : 0;
    // A stream below 16 gets workload 1 and result 0, any other gets workload 0 and result 1.
    // Workload 0 is then refused by sceGnmEndWorkload.
    return workload_stream < 16 ? 0 : 1;
}

s32 sceGnmEndWorkload(u64 workload) {
    // Accepts any non-zero id whose top four bits are clear.
    return workload >= 1 && workload <= 0x0FFFFFFFFFFFFFFFull ? 0 : 2;
}

s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    const Kernel::SharedEqueue queue = Kernel::GetEqueue(eq);
    if (!queue) return Kernel::ORBIS_KERNEL_ERROR_EBADF;
    // An id from the guest is no reason to stop in the controller's check.
    if (id > Platform::MaxInterruptId) {
        LOG_ERROR(Lib_GnmDriver, "Interrupt {} does not exist; no event added", id);
        return Kernel::ORBIS_KERNEL_ERROR_EINVAL;
    }
    Kernel::EqueueEvent event{};
    event.event = {id, Kernel::EVFILT_GRAPHICS_CORE, Kernel::EV_ADD, 0,
                   id, reinterpret_cast<u64>(udata)};
    // Added before the handler is registered, so an interrupt raised straight after registration
    // finds the event in the queue.
    queue->AddEvent(event);

    DriverState& s = State();
    std::scoped_lock lock{s.eq_mutex};
    const u32 irq = static_cast<u32>(id);
    // Added again, the event is already subscribed.
    if (!s.eq_handlers.insert({queue.get(), irq}).second) return 0;
    // The handler holds the queue, so that its address, the key, is not
    // reused while the handler is registered.
    Irq().Register(
        static_cast<Platform::InterruptId>(irq),
        [queue, irq](Platform::InterruptId raised) {
            ASSERT_MSG(static_cast<u32>(raised) == irq, "An unexpected IRQ occured");
            // Only interrupts 0 to 6 and 64 trigger the event. Another valid id can be subscribed,
            // but raising it triggers nothing here.
            if (irq <= 6 || irq == 64) queue->TriggerEvent(irq, Kernel::EVFILT_GRAPHICS_CORE, irq);
        },
        queue.get());
    return 0;
}

s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    const Kernel::SharedEqueue queue = Kernel::GetEqueue(eq);
    if (!queue) return Kernel::ORBIS_KERNEL_ERROR_EBADF;
    queue->RemoveEvent(id, Kernel::EVFILT_GRAPHICS_CORE);
    if (id > Platform::MaxInterruptId) return 0;
    DriverState& s = State();
    std::scoped_lock lock{s.eq_mutex};
    const u32 irq = static_cast<u32>(id);
    // Only a pair that sceGnmAddEqEvent recorded is unregistered, so a repeated delete is
    // harmless. Unregistering is also what ends the handler's hold on the queue.
    if (s.eq_handlers.erase({queue.get(), irq}) != 0) {
        Irq().Unregister(static_cast<Platform::InterruptId>(irq), queue.get());
    }
    return 0;
}

u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev) {
    return Kernel::sceKernelGetEventData(ev);
}

} // namespace Libraries::GnmDriver
