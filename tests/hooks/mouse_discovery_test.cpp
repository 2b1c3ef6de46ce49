// Discovery and census: summaries, dump records read back, dumps cut at
// unreadable memory, the limits, and the return census.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hooks/guest_callbacks.h"
#include "hooks/hooks.h"
#include "hooks/mouse_cameras.h"
#include "image_fixture.h"
#include "mouse_env.h"
#include "runtime/pad.h"

namespace {

// One dump record as read back from a file. The low bits of info tell which object was dumped,
// 0x100 and 0x200 flag a held aim and an idle follow camera, and the upper 16 bits hold the right
// stick.
struct record {
    std::string magic;
    uint32_t info;
    uint64_t time, address;
    std::vector<uint8_t> bytes;
};

// Returns the complete records in file order. A missing file gives an empty list, and a record cut
// short ends the reading without being added, so the tests see it as a wrong count.
std::vector<record> read_records(const std::string& path) {
    std::vector<record> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    for (;;) {
        char magic[4];
        record r;
        uint32_t length;
        if (fread(magic, 1, 4, f) != 4) break;
        r.magic.assign(magic, 4);
        // The fields are read one by one because the file packs them without gaps, in the order
        // info, time, address, length. The struct in memory has another layout.
        if (fread(&r.info, 4, 1, f) != 1 || fread(&r.time, 8, 1, f) != 1 ||
            fread(&r.address, 8, 1, f) != 1 || fread(&length, 4, 1, f) != 1)
            break;
        r.bytes.resize(length);
        if (fread(r.bytes.data(), 1, length, f) != length) break;
        out.push_back(std::move(r));
    }
    fclose(f);
    return out;
}

class MouseDiscovery : public testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a string literal.
        char path[] = "/tmp/mouse_discovery_XXXXXX";
        dir = mkdtemp(path);
        mouse_clock = fake_clock;
        // The fake clock is shared by the tests and moves forward. A step of 100 seconds takes
        // each test well past the intervals of the one before.
        fake_now_us += 100000000;
        aim_held = 0;
        camera_hook_us = aim_hook_us = cover_hook_us = edge_hook_us = fh1_right_us = 0;
        // The two values differ so that the check on the dumped stick also shows their order.
        last_right[0] = 0x40;
        last_right[1] = 0xc0;
        discover_reset();
    }
    void TearDown() override {
        discover_reset();
        mouse_clock = pad_now_us;
        std::string cmd = "rm -rf " + dir;
        if (system(cmd.c_str()) != 0) ADD_FAILURE();
    }
};

// Memory whose last page is followed by a no-access one.
struct fenced {
    uint8_t* map;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    fenced() {
        map = static_cast<uint8_t*>(
            mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(map + 2 * page, page, PROT_NONE);
        // The byte at offset i holds i modulo 256, so the first byte of a dump tells where the
        // dump began.
        for (size_t i = 0; i < 2 * page; ++i)
            map[i] = static_cast<uint8_t>(i);
    }
    ~fenced() { munmap(map, 3 * page); }
    // Gives an address with exactly n readable bytes left before the fence, so n may be at most
    // two pages.
    uint64_t before_fence(size_t n) { return reinterpret_cast<uint64_t>(map + 2 * page - n); }
};

TEST_F(MouseDiscovery, SummariesOnceASecondAndDumpsThatParseBack) {
    const std::string file = dir + "/d.bin";
    switch_set name("ZARN_MOUSE_DISCOVER_FILE", file.c_str());
    fenced mem;
    const uint64_t object = mem.before_fence(100);
    testing::internal::CaptureStdout();
    discover_call(2, object, 0); // C: follow idle, so it may dump
    discover_call(4, 0, 0);      // E: a null object is counted only
    fake_now_us += 1000000;
    // The summary is printed by the first call that finds a second gone by, and it includes that
    // call. That is why the line shows two calls for C.
    discover_call(2, object, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[160];
    snprintf(expect, sizeof expect,
             "Mouse discover: aim=0 follow=0  C 2/0 rdi=%#llx  E 1/0 rdi=0\n",
             static_cast<unsigned long long>(object));
    EXPECT_EQ(out, expect);
    const auto records = read_records(file);
    ASSERT_EQ(records.size(), 2u) << "two calls 1 s apart, the second object null both times";
    EXPECT_EQ(records[0].magic, "MDSC");
    EXPECT_EQ(records[0].info & 0xFF, 2u);
    EXPECT_EQ(records[0].info & 0x100, 0u) << "aim not held";
    EXPECT_EQ(records[0].info & 0x200, 0x200u) << "follow idle";
    // The second stick value goes into the high byte and the first into the low one: 0xc0 and 0x40
    // give 0xc040.
    EXPECT_EQ(records[0].info >> 16, 0xc040u) << "the pad's right stick";
    EXPECT_EQ(records[0].address, object);
    ASSERT_EQ(records[0].bytes.size(), 100u) << "cut at the no-access page";
    // With 4096-byte pages this is 8092 modulo 256, which is 156. It shows that the dump starts at
    // the object and lost its end, not its beginning.
    EXPECT_EQ(records[0].bytes[0], static_cast<uint8_t>(2 * mem.page - 100));
}

TEST_F(MouseDiscovery, CensusDumpsStopAfter600) {
    const std::string file = dir + "/c.bin";
    switch_set name("ZARN_MOUSE_FH2_CENSUS_FILE", file.c_str());
    std::vector<uint8_t> camera(8192, 0x5a), other(512, 0xa5);
    testing::internal::CaptureStdout();
    // Each of the first 600 calls dumps two objects, the camera and then the other one, which
    // makes 1200 records. The 601st adds none. The calls are 60 ms apart so that each one is due
    // for a dump.
    for (int i = 0; i < 601; ++i) {
        fake_now_us += 60000;
        fh2_census_call(3, reinterpret_cast<uint64_t>(other.data()),
                        reinterpret_cast<uint64_t>(camera.data()));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const auto records = read_records(file);
    EXPECT_EQ(records.size(), 1200u);
    EXPECT_EQ(records[0].magic, "F2CS");
    EXPECT_EQ(records[0].bytes.size(), 8192u);
    EXPECT_EQ(records[1].bytes.size(), 512u);
    // 0x40 marks the second object of a pair and is added to the index 3.
    EXPECT_EQ(records[1].info & 0x7F, 0x43u) << "second object, index 3";
    EXPECT_EQ(records[0].info >> 16, 0x8080u) << "census sticks are centred";
    EXPECT_NE(out.find("Mouse FH2 cameras: new update 0x40fd10 (camera "), std::string::npos);
    EXPECT_NE(out.find("Mouse FH2 cameras: 0x40fd10 dumps done\n"), std::string::npos);
    EXPECT_NE(out.find("Mouse FH2 cameras: aim=0 follow=0 aim hook=0 cover=0: 0x40fd10 "),
              std::string::npos)
        << out;
}

// Discovery and a census dumping at the same time, each under its own lock:
// every record holds its own object's bytes, never the other's.
TEST_F(MouseDiscovery, DiscoveryAndCensusDumpTheirOwnObjectsAtOnce) {
    const std::string census_file = dir + "/c.bin", discover_file = dir + "/d.bin";
    switch_set census_name("ZARN_MOUSE_FH2_CENSUS_FILE", census_file.c_str());
    switch_set discover_name("ZARN_MOUSE_DISCOVER_FILE", discover_file.c_str());
    // Each buffer is filled with a value of its own, so a single foreign byte in a record shows
    // that the two dumps got mixed.
    std::vector<uint8_t> camera(8192, 0x5a), other(512, 0xa5), discovered(32768, 0x33);
    std::atomic<bool> census_done{false};
    testing::internal::CaptureStdout();
    // This thread makes its calls without a pause while the main loop moves the clock for both.
    // The flag ends it, and the join has to come before the files are read so that no dump is
    // still being written.
    std::thread discovery{[&] {
        while (!census_done.load()) {
            discover_call(2, reinterpret_cast<uint64_t>(discovered.data()), 0);
        }
    }};
    for (int i = 0; i < 600; ++i) {
        fake_now_us += 60000;
        fh2_census_call(3, reinterpret_cast<uint64_t>(other.data()),
                        reinterpret_cast<uint64_t>(camera.data()));
    }
    census_done = true;
    discovery.join();
    testing::internal::GetCapturedStdout();
    const auto whole = [](const record& r, uint8_t value) {
        return std::all_of(r.bytes.begin(), r.bytes.end(), [&](uint8_t b) { return b == value; });
    };
    const auto census = read_records(census_file);
    ASSERT_EQ(census.size(), 1200u);
    for (std::size_t i = 0; i < census.size(); ++i) {
        // The census writes the camera first and the other object second, so even records must
        // hold 0x5a and odd ones 0xa5.
        ASSERT_TRUE(whole(census[i], i % 2 ? 0xa5 : 0x5a)) << "census record " << i;
    }
    const auto discovery_records = read_records(discover_file);
    // Without this check an empty file would let the loop below pass with nothing compared.
    ASSERT_FALSE(discovery_records.empty());
    for (std::size_t i = 0; i < discovery_records.size(); ++i) {
        ASSERT_TRUE(whole(discovery_records[i], 0x33)) << "discovery record " << i;
    }
}

TEST_F(MouseDiscovery, ReturnCensusCountsOnlyAddressesInTheImage) {
    const uint64_t base = 0x800000000ull;
    testing::internal::CaptureStdout();
    runtime_guest_ret = base + 0x1234;
    discover_ret("FH3 aim camera", 0, base);
    // This address lies below the image base, so it is left out of the table. The calls after it
    // keep the same address and add nothing either.
    runtime_guest_ret = 0x10;
    discover_ret("FH3 aim camera", 0, base);
    fake_now_us += 1000000;
    discover_ret("FH3 aim camera", 0, base);
    // The first summary has emptied the table, so after another second the line comes out with no
    // addresses.
    fake_now_us += 1000000;
    discover_ret("FH3 aim camera", 0, base);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Mouse discover: FH3 aim camera returns img 0x1234 x1\n"
                   "Mouse discover: FH3 aim camera returns\n");
}

// Function 8 keeps a table by return address and frame chain: the chain
// stops at a frame that goes down or leaves the image, and at unreadable
// memory; the qwords below the kept rdi that point into the image are shown.
TEST_F(MouseDiscovery, FunctionEightReturnTableByChain) {
    const std::string file = dir + "/discover.bin";
    switch_set name("ZARN_MOUSE_DISCOVER_FILE", file.c_str());
    const uint64_t base = 0x800000000ull;
    alignas(16) uint64_t stack[12] = {};
    auto at = [&](int i) { return reinterpret_cast<uint64_t>(&stack[i]); };
    // Each frame is a pair, the address of the next frame and then a return address. The frames
    // lie at indexes 0, 4 and 8. The third is linked back to index 2, and its 0x300 must not show
    // up in the chain.
    stack[0] = at(4), stack[1] = base + 0x100;
    stack[4] = at(8), stack[5] = base + 0x200;
    stack[8] = at(2), stack[9] = base + 0x300; // goes down: not followed
    std::vector<uint64_t> object(128);
    const uint64_t rdi = reinterpret_cast<uint64_t>(&object[96]);
    object[96 - 3] = base + 0x777; // [-0x18]: into the image
    object[96 - 4] = 0x1000;       // not
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    runtime_guest_ret = base + 0x5000;
    testing::internal::CaptureStdout();
    // Frames 0 and 4 give the chains 0x100 0x200 and 0x200. The unreadable frame and index 1,
    // whose return address reads as 0, both give an empty chain and so share one entry with two
    // calls. The slow count goes up for calls made while aiming is held.
    const struct {
        uint64_t rbp;
        int held;
    } calls[] = {
        {at(0), 1}, {at(0), 0}, {at(4), 0}, {reinterpret_cast<uint64_t>(none), 0}, {at(1), 0},
    };
    for (const auto& c : calls) {
        runtime_guest_rbp = c.rbp;
        aim_held = c.held;
        discover_callbacks[33](rdi, 0, base, 0);
    }
    // This sixth call brings out the table and is counted in it, which makes three calls for the
    // first chain.
    fake_now_us += 1000000;
    runtime_guest_rbp = at(0);
    discover_callbacks[33](rdi, 0, base, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    munmap(none, 4096);
    std::string table;
    // Other discovery lines may be printed as well. Only those that begin with these 24 characters
    // are collected, in the order they came out.
    for (size_t from = 0, to; (to = out.find('\n', from)) != std::string::npos; from = to + 1)
        if (out.compare(from, 24, "Mouse discover: 8 return") == 0)
            table += out.substr(from, to + 1 - from);
    char want[512];
    snprintf(want, sizeof want,
             "Mouse discover: 8 return img 0x5000 calls 3 slow 1 rdi %#llx chain 0x100 0x200 "
             "[-0x18]=img 0x777\n"
             "Mouse discover: 8 return img 0x5000 calls 1 slow 0 rdi %#llx chain 0x200 "
             "[-0x18]=img 0x777\n"
             "Mouse discover: 8 return img 0x5000 calls 2 slow 0 rdi %#llx chain "
             "[-0x18]=img 0x777\n",
             static_cast<unsigned long long>(rdi), static_cast<unsigned long long>(rdi),
             static_cast<unsigned long long>(rdi));
    EXPECT_EQ(table, want);
}

TEST_F(MouseDiscovery, CameraCensusReadsTheObjectSafely) {
    test_image img(1 << 20);
    const uint64_t base = reinterpret_cast<uint64_t>(img.base);
    uint64_t vtable[48] = {};
    // This address is compared and printed but not called, so it may lie beyond the 1 MiB test
    // image.
    vtable[42] = base + 0x4E7880;
    memcpy(img.base + 0x1000, vtable, sizeof vtable);
    // The local variable acts as the camera object: its first qword is the address of the table
    // copied into the image.
    uint64_t camera = base + 0x1000;
    void* none = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    testing::internal::CaptureStdout();
    fh3_camera_census(0, 0, base, reinterpret_cast<uint64_t>(none));
    fh3_camera_census(0, 0, base, 0x10000);
    fh3_camera_census(0, 0, base, reinterpret_cast<uint64_t>(&camera));
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is this one line, so the two unreadable objects before it printed nothing.
    EXPECT_EQ(out, "Mouse cameras: new update img 0x4e7880 (file 0x4f33d0) vtable img 0x1000 "
                   "mouse\n");
    munmap(none, 4096);
}

TEST_F(MouseDiscovery, FixturePatternsInstallDiscoveryCallbacks) {
    const std::string file = dir + "/f.bin";
    switch_set name("ZARN_MOUSE_DISCOVER_FILE", file.c_str());
    test_image img(1 << 20);
    // The bytes form a complete function because the test calls it after the hook is in place. The
    // first six are the pattern, and the rest lets the function return properly.
    img.put_hex(0x2000, "55 48 89 e5 41 57 41 5f 5d c3");
    const guest_callback table[] = {{"FH3 zoom camera C (discover, file 0x515cc0)",
                                     "55 48 89 e5 41 57", 6, discover_callbacks[2], nullptr, 0,
                                     kind_r14}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(install_callback_table(table, 1, &img.segment, 1, img.size), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Callbacks: FH3 zoom camera C (discover, file 0x515cc0) at 0x2000\n");
    testing::internal::CaptureStdout();
    // Calling the patched function goes through the installed callback and counts as the first C
    // call. The direct call a second later is the second, and it brings out the summary with both.
    reinterpret_cast<void (*)()>(img.base + 0x2000)();
    fake_now_us += 1000000;
    discover_call(2, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  C 2/0"), std::string::npos) << out;
}

} // namespace
