#include "video_core/draw/pipelines/program_lock.h"

#include <bit>

#include <immintrin.h>

#include "common/futex.h"

namespace Vulkan {

namespace {

// Bit i: reader line i belongs to a live thread. Lines are shared by index
// across locks, so that a thread enrols once for all of them.
std::atomic<u32> g_taken_slots{0};
thread_local u32 t_slot = ~0u;

// A read lasts one stage's lookup, well under this; past it the writer
// sleeps rather than burn the core a preempted reader may need.
constexpr u32 SpinsBeforeSleep = 256;

} // namespace

static_assert(ProgramLock::MaxReaders <= 32, "the taken slots are one word's bits");

ProgramLock::Reader::Reader() {
    if (t_slot != NoSlot) return;
    u32 taken = g_taken_slots.load(std::memory_order_relaxed);
    while (taken != ~0u) {
        const u32 slot = static_cast<u32>(std::countr_one(taken));
        if (slot >= MaxReaders) return;
        if (g_taken_slots.compare_exchange_weak(taken, taken | (1u << slot),
                                                std::memory_order_relaxed)) {
            t_slot = slot;
            return;
        }
    }
}

ProgramLock::Reader::~Reader() {
    if (t_slot == NoSlot) return;
    g_taken_slots.fetch_and(~(1u << t_slot), std::memory_order_relaxed);
    t_slot = NoSlot;
}

u32 ProgramLock::ThreadSlot() {
    return t_slot;
}

// Each side stores its own word before it loads the other's, both in the
// one total order: a reader that sees no writer was seen by that writer.
bool ProgramLock::AnyReader(bool wait) {
    for (Line& line : readers) {
        u32 spins = 0;
        while (line.held.load(std::memory_order_seq_cst) != 0) {
            if (!wait) return true;
            if (++spins < SpinsBeforeSleep) {
                _mm_pause();
            } else {
                Common::FutexWait(line.held, 1);
            }
        }
    }
    return false;
}

void ProgramLock::lock() {
    writers.lock();
    writing.store(1, std::memory_order_seq_cst);
    AnyReader(true);
}

bool ProgramLock::try_lock() {
    if (!writers.try_lock()) return false;
    writing.store(1, std::memory_order_seq_cst);
    if (!AnyReader(false)) return true;
    unlock();
    return false;
}

void ProgramLock::unlock() {
    writing.store(0, std::memory_order_release);
    Common::FutexWakeAll(writing);
    writers.unlock();
}

void ProgramLock::lock_shared() {
    const u32 slot = ThreadSlot();
    if (slot == NoSlot) {
        writers.lock();
        return;
    }
    std::atomic<u32>& held = readers[slot].held;
    for (;;) {
        held.store(1, std::memory_order_seq_cst);
        if (writing.load(std::memory_order_seq_cst) == 0) return;
        // A writer is in or waits: it goes first.
        held.store(0, std::memory_order_seq_cst);
        Common::FutexWake(held);
        while (writing.load(std::memory_order_acquire) != 0) {
            Common::FutexWait(writing, 1);
        }
    }
}

void ProgramLock::unlock_shared() {
    const u32 slot = ThreadSlot();
    if (slot == NoSlot) {
        writers.unlock();
        return;
    }
    std::atomic<u32>& held = readers[slot].held;
    held.store(0, std::memory_order_seq_cst);
    if (writing.load(std::memory_order_seq_cst) != 0) Common::FutexWake(held);
}

} // namespace Vulkan
