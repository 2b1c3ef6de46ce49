// What the driver's own sources share and nobody else uses.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "common/types.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver::Detail {

struct DriverState {
    // Set by Attach; the command processor itself is the builders' pointer.
    DriverMemory* memory = nullptr;

    // Held for the whole of every submitting call; before m_wait_idle.
    std::mutex m_submit_lock;
    std::mutex m_wait_idle;
    std::condition_variable cv_lock;
    // Written under m_wait_idle; read without it by the guest's query.
    std::atomic<bool> submission_lock{false};
    // Under m_submit_lock.
    bool send_init_packet = false;
    std::atomic<u64> frames_submitted{0};

    std::atomic<u64> flips_submitted{0};
    // Set by Attach: flips the guest may submit ahead of the end of pipe.
    u64 max_ahead = 0;

    // Under m_submit_lock: how far into each ring the processor was handed
    // commands, by queue id - 1.
    std::array<u32, AmdGpu::Liverpool::MaxComputeQueues> asc_next_offs_dw{};

    // The (queue, interrupt) pairs with a handler, so that a repeated add
    // registers nothing twice.
    std::mutex eq_mutex;
    std::set<std::pair<const void*, u32>> eq_handlers;
};

DriverState& State();

// With m_submit_lock held: returns once the GPU has retired the previous
// frame.
void WaitSubmissionLock();
// With m_submit_lock held: the default state when due, then every entry.
// The entries were validated.
void PerformSubmit(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                   u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);
// With m_submit_lock held: sets the submission lock while work is
// outstanding and lets the processor finish the frame's batch.
void EndFrame();
// The size and mapping checks of every entry, without a lock: 0, or the
// invalid-submission code after one error line.
s32 ValidateEntries(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                    u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);

} // namespace Libraries::GnmDriver::Detail
