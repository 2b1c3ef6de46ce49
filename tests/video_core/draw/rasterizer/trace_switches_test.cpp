// The buffer-binding traces: how their switches read, and the lines each
// prints with its limit.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "video_core/page_manager.h"
#include "video_core/draw/binding/buffer_traces.h"
#include "video_core/vulkan/options.h"

namespace {

using Vulkan::BufferTraceOptions;
using Vulkan::BufferTraces;
using Vulkan::TracedBinding;

TEST(TraceSwitches, ReadAsHexadecimalOrOff) {
    struct Case {
        const char* value;
        u64 expected;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"1", 1},
        {"7500", 0x7500},
        {"0x7500", 0x7500},
        {"0XdeadBEEF", 0xDEADBEEF},
        {"ffffffffffffffff", ~u64{0}},
        // Junk is off, not the digits before it.
        {"12zz", 0},
        {"junk", 0},
        {"0x", 0},
        {" 10", 0},
        {"-1", 0},
        // More than 64 bits would wrap into an address nobody asked for.
        {"10000000000000000", 0},
        {"0x123456789abcdef01", 0},
    };
    for (const Case& c : cases) {
        // The fallback text is needed for the first case, whose value is a null pointer and can't
        // be streamed as a C string.
        EXPECT_EQ(Vulkan::ParseTraceSwitch(c.value), c.expected)
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(TraceSwitches, EnvironmentFillsTheRecord) {
    // The environment belongs to the whole process, so the three variables are removed right after
    // the read. The last check below also relies on that: it reads again and must find nothing
    // set.
    setenv("ZARN_WATCH_ADDR", "0x100000", 1);
    setenv("ZARN_BARRIER_TRACE", "7502", 1);
    setenv("ZARN_WRITE_TRACE", "zz", 1);
    const BufferTraceOptions options = Vulkan::ReadBufferTraceOptions();
    unsetenv("ZARN_WATCH_ADDR");
    unsetenv("ZARN_BARRIER_TRACE");
    unsetenv("ZARN_WRITE_TRACE");
    // Fields in order are the watched address, the traced shader hash and the write-trace page.
    // "zz" is junk, so it leaves its field 0 without disturbing the other two.
    EXPECT_EQ(options, (BufferTraceOptions{0x100000, 0x7502, 0}));
    EXPECT_TRUE(options.Any());
    EXPECT_FALSE(Vulkan::ReadBufferTraceOptions().Any());
}

TEST(TraceSwitches, RangesMeetWithoutWrapping) {
    // The first range covers 0x1000 to 0x100F, so the last byte meets and 0x1010 only touches. An
    // empty range meets nothing, even at its own start.
    EXPECT_TRUE(Vulkan::RangesMeet(0x1000, 0x10, 0x100F, 1));
    EXPECT_FALSE(Vulkan::RangesMeet(0x1000, 0x10, 0x1010, 1));
    EXPECT_FALSE(Vulkan::RangesMeet(0x1000, 0, 0x1000, 1));
    // A watch at the top of the address space: its end would wrap to low
    // addresses and catch them all.
    EXPECT_FALSE(Vulkan::RangesMeet(0x1000, 0x100, ~u64{0} - 0x10, 0x20000));
    // Both ranges run past the top of the address space. The first starts 12 bytes after the
    // second does, so they meet although neither end can be computed in 64 bits.
    EXPECT_TRUE(Vulkan::RangesMeet(~u64{0} - 4, 0x100, ~u64{0} - 0x10, 0x20000));
}

// What a trace object printed.
class Printed {
  public:
    Printed() : file{std::tmpfile()} {}
    ~Printed() { std::fclose(file); }
    std::string Text() {
        // The trace writes through the same stream, so it is flushed and read from the start.
        // Reading on to the end of file leaves the position where later lines are appended, and
        // each call returns everything printed so far, not just the new part.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }
    // Counts occurrences of the text anywhere, not only at line starts, so pass a prefix that
    // appears once in a line.
    static int Lines(const std::string& text, const std::string& start) {
        int lines = 0;
        for (std::size_t at = text.find(start); at != std::string::npos;
             at = text.find(start, at + 1)) {
            ++lines;
        }
        return lines;
    }
    std::FILE* file;
};

TEST(BufferTraces, WatchReportsWrittenBuffersOverItsWindowUpToTwoHundred) {
    // Declared before the traces so that the file is closed after the object printing to it is
    // gone.
    Printed out;
    BufferTraces traces{{0x200000, 0, 0}, out.file};
    // The counter is shared by the process, so only its growth is checked.
    const u64 before = ZarnStats::watch_store_count.load();
    // 0x1FFF00 + 0x101 ends one byte inside the watch at 0x200000. The line shows only the low 32
    // bits of the shader hash.
    traces.OnWrittenBuffer(0x1122334455667788ull, 0x1FFF00, 0x101);
    traces.OnWrittenBuffer(1, 0x1FFF00, 0x100);          // ends at the watch
    traces.OnWrittenBuffer(1, 0x200000 + 128 * 1024, 4); // past its 128 KiB
    EXPECT_EQ(out.Text(), "fhmox: watch buffer store shader 0x55667788 base 0x1fff00 size 0x101\n");
    for (int i = 0; i < 300; ++i)
        traces.OnWrittenBuffer(2, 0x210000, 4);
    // The text still holds the first line, so 199 of the 300 stores in the loop were printed.
    EXPECT_EQ(Printed::Lines(out.Text(), "fhmox: watch buffer store"), 200);
    // Every store is counted, printed or not.
    EXPECT_EQ(ZarnStats::watch_store_count.load() - before, 301u);
}

TEST(BufferTraces, BarrierTracePrintsOneShadersBindingsUpToThreeHundred) {
    Printed out;
    BufferTraces traces{{0, 0x7502, 0}, out.file};
    traces.OnBound({0x7502, 3, 0x300000, 256, 4, true, false, true}, 9);
    // Same binding, other hash: no line.
    traces.OnBound({0x7501, 0, 0x300000, 256, 4, true, false, true}, 9);
    EXPECT_EQ(out.Text(), "barrier trace 0000000000007502: binding 3 addr=0x300000 size=256 "
                          "written=1 formatted=0 accessed=1\n");
    // These bindings are read only and still print, since this trace filters by shader and not by
    // access. With the first line, 299 of the 400 get through.
    for (int i = 0; i < 400; ++i)
        traces.OnBound({0x7502, 0, 0x300000, 16, 0, false, true, false}, 9);
    EXPECT_EQ(Printed::Lines(out.Text(), "barrier trace"), 300);
}

TEST(BufferTraces, WriteTracePrintsWritesOverItsPageUpToForty) {
    Printed out;
    BufferTraces traces{{0, 0, 0x300000}, out.file};
    // 0x2FFF00 + 0x200 ends at 0x300100, so the write starts before the watched page and reaches
    // 0x100 bytes into it.
    traces.OnBound({0xABCD, 1, 0x2FFF00, 0x200, 16, true, false, false}, 42);
    traces.OnBound({0xABCD, 1, 0x2FFF00, 0x200, 16, false, false, false}, 42); // read only
    traces.OnBound({0xABCD, 1, 0x301000, 0x200, 16, true, false, false}, 42);  // next page
    EXPECT_EQ(out.Text(), "write trace: shader 000000000000abcd binding 1 addr=0x2fff00 "
                          "size=512 stride=16 tick=42\n");
    for (int i = 0; i < 50; ++i)
        traces.OnBound({0xABCD, 1, 0x300100, 4, 4, true, false, false}, 43);
    EXPECT_EQ(Printed::Lines(out.Text(), "write trace"), 40);
}

TEST(BufferTraces, WriteTraceOfOneFollowsTheLastGpuFaultsPage) {
    Printed out;
    BufferTraces traces{{0, 0, BufferTraceOptions::WriteTraceFaultPage}, out.file};
    ZarnStats::fh3_last_gpu_fault.store(0);
    // This write covers page 0, which a fault address of 0 would select if it were taken
    // literally.
    traces.OnBound({5, 0, 0x0, 0x10000, 4, true, false, false}, 1);
    EXPECT_EQ(out.Text(), "") << "no fault yet: nothing is watched, not page 0";
    // Stored after the trace object was built, so the address must be read at each binding.
    // 0x456789 selects page 0x456000: the next call prints and the one at 0x457000 does not.
    ZarnStats::fh3_last_gpu_fault.store(0x456789);
    traces.OnBound({5, 0, 0x456000, 4, 4, true, false, false}, 1);
    traces.OnBound({5, 0, 0x457000, 4, 4, true, false, false}, 1);
    // The watch moves with the new fault, so the address ignored a moment ago now prints as the
    // second line.
    ZarnStats::fh3_last_gpu_fault.store(0x457010);
    traces.OnBound({5, 2, 0x457000, 4, 4, true, false, false}, 2);
    EXPECT_EQ(Printed::Lines(out.Text(), "write trace"), 2);
    EXPECT_NE(out.Text().find("binding 2 addr=0x457000"), std::string::npos);
    // The fault address is shared by the process; clearing it keeps a later test from starting
    // with a watched page.
    ZarnStats::fh3_last_gpu_fault.store(0);
}

} // namespace
