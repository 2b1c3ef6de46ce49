// What the buffer cache notes of GPU writes per 512 KiB window of guest
// memory, for the readback road: the render tick of the last write of each
// window (4096 entries, tagged with the window that wrote them), the tick of
// the last write over 65 windows or more, the windows read back recently,
// and the windows asynchronous compute wrote. Stores and loads are atomic
// and take no lock; an entry whose tag is another window makes its tick
// unknown.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "common/small_vector.h"
#include "common/types.h"

namespace VideoCore {

class WriteNotes {
  public:
    static constexpr u64 WindowShift = 19;
    static constexpr u64 Entries = 4096;
    // A write over this many windows past its first stamps the wide tick.
    static constexpr u64 WideWindows = 64;

    // Stamps the windows of the range (size above 0) with the tick.
    void Stamp(u64 address, u64 size, u64 tick);
    // The newest tick of the range's windows and the wide tick, or all ones
    // when a window's entry belongs to another window.
    u64 LastWriteTick(u64 address, u64 size) const;
    // Records a readback of the window in the given frame and lists the other
    // windows read within the 4 frames before.
    void NoteHotWindow(u64 window, u64 frame, Common::SmallVector<u64, 16>& out);
    // Marks the range's windows (at most 64) as written by asynchronous
    // compute; returns how many were not marked before.
    u32 NoteAcbWrite(u64 address, u64 size);
    bool IsAcbWindow(u64 window) const;

  private:
    struct Note {
        std::atomic<u64> tag{~u64{0}};
        std::atomic<u64> tick{0};
    };
    struct HotWindow {
        u64 window = 0;
        u64 frame = 0;
    };

    std::array<Note, Entries> windows;
    std::atomic<u64> wide_tick{0};
    std::mutex hot_mutex;
    std::array<HotWindow, 32> hot{};
    std::array<std::atomic<u64>, Entries> acb{};
};

} // namespace VideoCore
