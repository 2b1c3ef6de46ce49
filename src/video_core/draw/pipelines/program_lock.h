// The lock over the pipeline cache's programs: the command processor writes
// them rarely, the preparation workers read them at every stage of every
// draw they prepare.
//
// A shared mutex keeps its reader count in one word, so that every reader's
// lock and unlock take that cache line from the other readers. Here each
// reader thread that enrolled holds its own line and only ever writes that;
// a writer raises one flag and waits until every reader line is clear, and
// readers that meet the raised flag step back until the writer is done. A
// writer thus waits for the reads already under way only, however many
// readers keep coming: writers cannot starve. Threads that did not enrol
// read under the writers' mutex, exclusive of writers and of each other.
//
// Neither side is recursive.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "common/types.h"

namespace Vulkan {

class ProgramLock {
  public:
    // Reader lines per lock; threads beyond them read the slow way.
    static constexpr u32 MaxReaders = 32;

    // Enrols the calling thread as a reader of every ProgramLock for as long
    // as the object lives. It must not hold any ProgramLock when it goes.
    class Reader {
      public:
        Reader();
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
    };

    // Exclusive: waits for the reads under way.
    void lock();
    // Fails rather than wait when another writer holds it or a read is under
    // way.
    bool try_lock();
    void unlock();

    void lock_shared();
    void unlock_shared();

  private:
    static constexpr u32 NoSlot = ~0u;

    struct alignas(64) Line {
        std::atomic<u32> held{0};
    };

    [[nodiscard]] static u32 ThreadSlot();
    bool AnyReader(bool wait);

    std::mutex writers;
    alignas(64) std::atomic<u32> writing{0};
    alignas(64) std::array<Line, MaxReaders> readers{};
};

} // namespace Vulkan
