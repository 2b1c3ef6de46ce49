// The per-window notes of GPU writes, the write-fault window setting and the
// device extension the arenas import memory through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/write_notes.h"
#include "video_core/vulkan/device_rules.h"

namespace {

using VideoCore::WriteNotes;

constexpr u64 Window = 512 * 1024;
// Returned for a window without a note of its own. As the largest u64 it compares as newer than
// any real tick.
constexpr u64 Unknown = ~u64{0};

// The windows in [first, first + count) that carry the tick.
u64 Stamped(const WriteNotes& notes, u64 first, u64 count, u64 tick) {
    u64 n = 0;
    for (u64 w = first; w < first + count; ++w) {
        // Windows without a note answer Unknown even when the wide tick is set, so a write
        // recorded only in the wide tick counts as zero here.
        n += notes.LastWriteTick(w * Window, 1) == tick;
    }
    return n;
}

TEST(WriteNotes, WritesOverMoreThan64WindowsStampOnlyTheWideTick) {
    struct Case {
        const char* what;
        u64 address;
        u64 size;
        u64 stamped;
        bool wide;
    };
    // The limit counts windows touched, not bytes. 63 windows' worth of data starting 4096 bytes
    // into window 100 reaches into window 163, which makes 64 and still stamps each one.
    const Case cases[]{
        {"aligned 32 MiB", 100 * Window, 64 * Window, 64, false},
        {"31.5 MiB aligned", 100 * Window, 63 * Window, 63, false},
        {"31.5 MiB unaligned", 100 * Window + 4096, 63 * Window, 64, false},
        {"65 windows", 100 * Window, 65 * Window, 0, true},
    };
    for (const Case& c : cases) {
        WriteNotes notes;
        notes.Stamp(c.address, c.size, 7);
        EXPECT_EQ(Stamped(notes, 90, 200, 7), c.stamped) << c.what;
        // A query of size 0 covers no window and so returns the wide tick alone, 0 if no wide
        // write happened.
        EXPECT_EQ(notes.LastWriteTick(0, 0), c.wide ? 7u : 0u) << c.what;
    }
}

TEST(WriteNotes, AWindowWhoseEntryAnotherWindowTookIsUnknown) {
    WriteNotes notes;
    notes.Stamp(3 * Window, 1, 5);
    EXPECT_EQ(notes.LastWriteTick(3 * Window, Window), 5u);
    // 2 GiB further on, the same entry.
    notes.Stamp(3 * Window + (u64{2} << 30), 1, 9);
    // 2 GiB is 4096 windows, so windows 3 and 4099 share an entry that now belongs to 4099. Window
    // 3 must get neither its lost tick 5 nor the other window's 9.
    EXPECT_EQ(notes.LastWriteTick(3 * Window, Window), Unknown);
    EXPECT_EQ(notes.LastWriteTick(3 * Window + (u64{2} << 30), 8), 9u);
    // Never written.
    EXPECT_EQ(notes.LastWriteTick(50 * Window, 1), Unknown);
    // The wide tick takes part in every answer.
    notes.Stamp(1000 * Window, 100 * Window, 11);
    // 100 windows exceed the limit of 64, so the write went to the wide tick, and 11 is newer than
    // the window's own 9.
    EXPECT_EQ(notes.LastWriteTick(3 * Window + (u64{2} << 30), 8), 11u);
}

TEST(WriteNotes, HotWindowsListTheOthersReadInTheLastFourFrames) {
    WriteNotes notes;
    const auto note = [&](u64 window, u64 frame) {
        Common::SmallVector<u64, 16> out;
        notes.NoteHotWindow(window, frame, out);
        return std::vector<u64>(out.begin(), out.end());
    };
    EXPECT_EQ(note(10, 1), std::vector<u64>{});
    EXPECT_EQ(note(11, 3), std::vector<u64>{10});
    // Window 10 was read 5 frames before.
    EXPECT_EQ(note(12, 6), std::vector<u64>{11});
    // Window 11 was read 3 frames before and window 12 in this same frame; window 10 itself is
    // left out.
    EXPECT_EQ(note(10, 6), (std::vector<u64>{11, 12}));
}

TEST(WriteNotes, AsyncComputeWindowsAreMarkedOnce) {
    WriteNotes notes;
    // Returns how many windows were newly marked. The range covers windows 2 and 3 and ends where
    // 4 begins, so 4 stays unmarked.
    EXPECT_EQ(notes.NoteAcbWrite(2 * Window, 2 * Window), 2u);
    EXPECT_EQ(notes.NoteAcbWrite(2 * Window, 2 * Window), 0u);
    EXPECT_TRUE(notes.IsAcbWindow(3));
    EXPECT_FALSE(notes.IsAcbWindow(4));
    // At most 64 windows a call.
    EXPECT_EQ(notes.NoteAcbWrite(100 * Window, 100 * Window), 64u);
}

TEST(BufferCacheOptions, FaultWindowSetting) {
    struct Case {
        const char* value;
        u64 window;
        bool malformed; // one line naming the switch
    };
    // Values are in KiB, rounded up to a power of two and held between 4 KiB and 1 MiB: 5 gives 8
    // KiB, 1000 gives 1 MiB. Unset and empty quietly give 256 KiB; text that does not parse in
    // full, or a number too large to parse, gives the same with a message.
    const Case cases[]{
        {nullptr, 256 * 1024, false},
        {"", 256 * 1024, false},
        {"256", 256 * 1024, false},
        {"0", 4096, false},
        {"1", 4096, false},
        {"4", 4096, false},
        {"5", 8192, false},
        {"1000", 1 << 20, false},
        {"2000", 1 << 20, false},
        {"-3", 4096, false},
        {"3x", 256 * 1024, true},
        {"x", 256 * 1024, true},
        {"99999999999999999999", 256 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // Capture starts anew for each case, so the newline count below covers a single call.
        testing::internal::CaptureStderr();
        EXPECT_EQ(VideoCore::FaultWindowFor(c.value), c.window);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.malformed ? 1 : 0) << err;
        EXPECT_EQ(err.find("ZARN_FAULT_WINDOW=") != std::string::npos, c.malformed) << err;
    }
}

TEST(ExtensionPlan, HostMemoryImportIsAskedForLast) {
    for (const bool offered : {false, true}) {
        std::vector<std::string> available{"VK_KHR_shader_clock"};
        if (offered) {
            available.push_back("VK_EXT_external_memory_host");
        }
        Vulkan::ExtensionList list{available};
        const auto caps = Vulkan::PlanOptionalExtensions({.available = available}, list);
        EXPECT_EQ(caps.external_memory_host, offered);
        // The position matters, not just the presence: with the import extension offered, shader
        // clock must come before it.
        EXPECT_EQ(list.Names().back(), std::string_view{offered ? "VK_EXT_external_memory_host"
                                                                : "VK_KHR_shader_clock"});
    }
}

} // namespace
