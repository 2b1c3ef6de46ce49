/*
 * Notes writes in tables of 4096 slots indexed by the low 12 bits of the window number, so a newer
 * window replaces an older one in its slot. Stamp fills the entries that LastWriteTick later
 * reads, and the tag stored beside each tick tells whose it is. Compute marks have their own table
 * of the same shape, while recent readbacks sit in a small list under a mutex.
 */
#include "video_core/buffer_cache/write_notes.h"

#include <algorithm>

namespace VideoCore {

void WriteNotes::Stamp(u64 address, u64 size, u64 tick) {
    if (size == 0) {
        return;
    }
    const u64 first = address >> WindowShift;
    // The last byte picks the last window: address 0x7FFFF with size 2 covers windows 0 and 1.
    const u64 last = (address + size - 1) >> WindowShift;
    if (last - first >= WideWindows) {
        wide_tick.store(tick, std::memory_order_relaxed);
        return;
    }
    for (u64 w = first; w <= last; ++w) {
        Note& note = windows[w & (Entries - 1)];
        // The tick first: a reader that finds the tag finds a tick at least
        // this new.
        note.tick.store(tick, std::memory_order_relaxed);
        note.tag.store(w, std::memory_order_release);
    }
}

u64 WriteNotes::LastWriteTick(u64 address, u64 size) const {
    u64 result = wide_tick.load(std::memory_order_relaxed);
    if (size == 0) {
        return result;
    }
    const u64 last = (address + size - 1) >> WindowShift;
    for (u64 w = address >> WindowShift; w <= last; ++w) {
        const Note& note = windows[w & (Entries - 1)];
        // A slot never stamped holds an all-ones tag, which no shifted address equals.
        if (note.tag.load(std::memory_order_acquire) != w) {
            return ~u64{0};
        }
        result = std::max(result, note.tick.load(std::memory_order_relaxed));
    }
    return result;
}

void WriteNotes::NoteHotWindow(u64 window, u64 frame, Common::SmallVector<u64, 16>& out) {
    std::scoped_lock lock{hot_mutex};
    HotWindow* own = nullptr;
    for (HotWindow& entry : hot) {
        if (entry.window == window) {
            own = &entry;
        } else if (entry.window != 0 && frame - entry.frame <= 4 && out.size() < 16) {
            out.push_back(entry.window);
        }
    }
    if (!own) {
        // The entry with the oldest frame gives way; unused ones have frame 0.
        own =
            &*std::min_element(hot.begin(), hot.end(), [](const HotWindow& a, const HotWindow& b) {
                return a.frame < b.frame;
            });
    }
    *own = {window, frame};
}

u32 WriteNotes::NoteAcbWrite(u64 address, u64 size) {
    if (size == 0) {
        return 0;
    }
    const u64 first = address >> WindowShift;
    const u64 last = std::min(first + 63, (address + size - 1) >> WindowShift);
    u32 fresh = 0;
    for (u64 w = first; w <= last; ++w) {
        // Stored as w + 1, so 0 means empty even for window 0.
        if (acb[w & (Entries - 1)].exchange(w + 1, std::memory_order_relaxed) != w + 1) {
            ++fresh;
        }
    }
    return fresh;
}

bool WriteNotes::IsAcbWindow(u64 window) const {
    return acb[window & (Entries - 1)].load(std::memory_order_relaxed) == window + 1;
}

} // namespace VideoCore
