/*
 * Plants short machine-code sequences at fixed offsets in a zero-filled image, runs a logging
 * installer over it, and compares the captured stdout and the patched bytes with what is expected.
 * Where a patch redirects code, the planted bytes end in a ret, so a test can call them in place
 * and see what the game would get. Code must be planted before its installer runs, because the
 * installers compare bytes before they patch. Loggers that go on printing by themselves, or that
 * would start a scan, run in a child process that reports through its exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"
#include "image_fixture.h"
#include "mouse_env.h"

namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit, not
// after its end.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Works out the address a RIP-relative instruction refers to. The signed 32-bit displacement sits
// after three bytes of prefix, opcode and ModRM, and counts from the end of the instruction, so
// length must be the whole instruction's size: 7 for the lea and mov forms planted here.
uint64_t rip_target(const test_image& img, uint64_t at, size_t length) {
    int32_t d;
    memcpy(&d, img.base + at + 3, 4);
    return reinterpret_cast<uint64_t>(img.base + at + length) + static_cast<int64_t>(d);
}

// Plants the code sites that install_sound_log looks for. An offset of 0 for test or call leaves
// that site out, which gives an image with the log's code but not the report's.
void sound_sites(test_image& img, uint64_t filter, uint64_t load, const char* load_hex,
                 uint64_t test, uint64_t call) {
    img.put_hex(filter, "48 8d 05 11 22 33 44 39 18 0f 8c 55 66 77 88 99");
    img.put_hex(load, load_hex);
    // The ret right after the 7-byte load makes it callable as a function that returns what it
    // loaded.
    img.base[load + 7] = 0xC3;
    if (test) img.put_hex(test, "48 8d 05 01 02 03 04 83 38 00 75 63");
    if (call) img.put_hex(call, "48 8d 05 01 02 03 04 48 8d 3d 05 06 07 08 ff 10");
}

TEST(SoundLog, PointsTheEnginesLogAndReportAtOurs) {
    // The size is tied to the load below: it ends at 0x3C0841, and its displacement 0x9B74E7 leads
    // to 0xD77D28, so the 8-byte slot it reads is the last one in the image.
    test_image img(0xD77D30);
    sound_sites(img, 0x3C07E3, 0x3C083A, "48 8b 05 e7 74 9b 00", 0x407B55, 0x407BB4);
    testing::internal::CaptureStdout();
    install_sound_log(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sound log: on for FH1 (sound engine messages print as Sound[level])\n"
              "Sound report: on\n");
    // The site starts with a 7-byte lea and a 2-byte cmp, so the 6-byte jl that skips messages by
    // level begins at 0x3C07E3 + 9 = 0x3C07EC. With nops there the code falls through to the
    // logging.
    EXPECT_EQ(img.bytes_at(0x3C07EC, 6), std::string(6, '\x90')) << "every level is logged";
    // The same for the report: the 2-byte jne follows a 7-byte lea and a 3-byte cmp, at 0x407B55 +
    // 10.
    EXPECT_EQ(img.bytes_at(0x407B5F, 2), std::string(2, '\x90'));
    // The patched load, run in place, fetches our log function.
    EXPECT_EQ(reinterpret_cast<uint64_t (*)()>(img.base + 0x3C083A)(),
              reinterpret_cast<uint64_t>(&sound_log));
    uint64_t report;
    // The planted code calls through [rax], so the lea must yield the address of a slot holding
    // the function pointer, not the function itself. That is why one more load is needed here.
    memcpy(&report, reinterpret_cast<void*>(rip_target(img, 0x407BB4, 7)), 8);
    EXPECT_EQ(report, reinterpret_cast<uint64_t>(&sound_report));

    testing::internal::CaptureStdout();
    sound_log("hello", 3);
    sound_log("ends in a line feed\n", 2);
    sound_report("stream 4 starved");
    // Log and report lines share one limit of 30000. Three are already out, and this loop adds
    // 29997, so the two calls after it must print nothing.
    for (int i = 3; i < 30000; ++i)
        sound_log("x", 1);
    sound_log("the 30001st", 1);
    sound_report("nor this");
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(out.rfind("Sound[3]: hello\nSound[2]: ends in a line feed\nSound report: stream 4 "
                        "starved\nSound[1]: x\n",
                        0),
              0u);
    // The total also shows that the message ending in its own line feed did not get a second one.
    EXPECT_EQ(count_of(out, "\n"), 30000u);
    EXPECT_EQ(out.find("30001st"), std::string::npos);
}

// The same code outside every segment stays as it is.
TEST(SoundLog, CodeOutsideTheSegmentsStaysOff) {
    test_image img(0xD77D30);
    sound_sites(img, 0x3C07E3, 0x3C083A, "48 8b 05 e7 74 9b 00", 0x407B55, 0x407BB4);
    const std::string before = img.bytes_at(0x3C0700, 0x48000);
    // Ends at 0x3C0000, just below the first site at 0x3C07E3, so the bytes match but no segment
    // covers them.
    const boot_segment short_text{0, 0x3C0000, SEG_EXEC | SEG_READ};
    testing::internal::CaptureStdout();
    install_sound_log(&short_text, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sound log: code not recognised (not FH1 or FH2 1.02), off\n");
    EXPECT_EQ(img.bytes_at(0x3C0700, 0x48000), before);
}

TEST(SoundLog, OtherCodeStaysOff) {
    {
        test_image img(0x10BD3B0);
        const std::string before = img.bytes_at(0x12D600, 0x100);
        testing::internal::CaptureStdout();
        install_sound_log(&img.segment, 1, img.size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Sound log: code not recognised (not FH1 or FH2 1.02), off\n");
        EXPECT_EQ(img.bytes_at(0x12D600, 0x100), before);
    }
    test_image img(0x10BD3B0);
    // With only the log's sites present, the log goes on and the report stays off: the two are
    // recognised separately.
    sound_sites(img, 0x12D603, 0x12D65A, "48 8b 05 47 fd f8 00", 0, 0);
    testing::internal::CaptureStdout();
    install_sound_log(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sound log: on for FH2 (sound engine messages print as Sound[level])\n"
              "Sound report: code not recognised, off\n");
}

// Pairs of a lea that loads a native's address and the native it must point to. The addresses are
// 0x400000 above the image offsets, so the test subtracts that before use.
const struct {
    uint64_t lea, function;
} natives[20] = {
    {0xE3ECD3, 0xE44290}, {0x8C1786, 0x8C1800}, {0x796E63, 0x7969A0}, {0x796EC7, 0x797AB0},
    {0xE3F4A3, 0xE41270}, {0xE3F827, 0xE3FB60}, {0xE3F6FB, 0xE40220}, {0xDF7F14, 0xE033B0},
    {0xDF5610, 0xE0E5E0}, {0xD04D0B, 0xD0C3D0}, {0xD04BDF, 0xD0C5F0}, {0xDFA494, 0xDFE8F0},
    {0xD059EF, 0xD09610}, {0xDF57A0, 0xE0E290}, {0xDF4544, 0xE105B0}, {0x797057, 0x7976A0},
    {0xDFAB38, 0xDFDEF0}, {0xDFAC00, 0xDFDEA0}, {0xD04E37, 0xD0BC10}, {0xDF68D0, 0xDF3900}};

TEST(ScriptTrace, NativesAreRegisteredThroughPrintingStubs) {
    test_image img(0xA50000);
    for (const auto& n : natives) {
        const uint64_t lea = n.lea - 0x400000, fn = n.function - 0x400000;
        img.put(lea, {0x48, 0x8D, 0x05});
        // Counted from the end of the lea. For the first pair that is 0xE44290 - 0xE3ECDA =
        // 0x55B6.
        const int32_t d = static_cast<int32_t>(fn - (lea + 7));
        img.put(lea + 3, &d, 4);
        img.base[lea + 7] = 0xC3;
        img.put(fn, {0x48, 0x89, 0xF8, 0xC3}); // the native: mov rax, rdi; ret
    }
    // Makes one lea of the twenty miss its native by one byte. A single mismatch must turn the
    // whole trace off, not just that entry. The same xor below restores the byte.
    img.base[0x8C1786 - 0x400000 + 3] ^= 1;
    testing::internal::CaptureStdout();
    install_script_trace(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Script trace: code not recognised (not FH2 1.02), off\n");
    img.base[0x8C1786 - 0x400000 + 3] ^= 1;

    {
        // Outside every segment the natives' leas stay as they are.
        const boot_segment short_text{0, 0x400000, SEG_EXEC | SEG_READ};
        const std::string before = img.bytes_at(0x300000, 0x700000);
        testing::internal::CaptureStdout();
        install_script_trace(&short_text, 1, img.size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Script trace: code not recognised (not FH2 1.02), off\n");
        // Three of the leas, near 0x397000, do lie inside the short segment. They stay unpatched
        // as well, so natives are not hooked piecemeal.
        EXPECT_EQ(img.bytes_at(0x300000, 0x700000), before);
    }
    testing::internal::CaptureStdout();
    install_script_trace(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Script trace: on (20 natives)\n");
    // The game's lea now takes the stub, which traces and runs the native.
    using native_fn = long (*)(long, const uint64_t*);
    // Running the patched lea returns the stub's address, just as the game would receive it when
    // registering the native.
    auto state_go = reinterpret_cast<native_fn (*)()>(img.base + 0xE3ECD3 - 0x400000)();
    auto rumble = reinterpret_cast<native_fn (*)()>(img.base + 0xDF4544 - 0x400000)();
    const uint64_t args[] = {1, 2, 3, 4, 5, 6, 7};
    testing::internal::CaptureStdout();
    // The planted native returns its first argument, so getting argc back shows that the stub
    // passes both the argument and the result through.
    EXPECT_EQ(state_go(2, args), 2);
    // With argc 0 the null argument pointer must not be read.
    EXPECT_EQ(rumble(0, nullptr), 0);
    // Seven arguments go in, but the line expected below lists six: the trace stops there while
    // argc still says 7.
    EXPECT_EQ(rumble(7, args), 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex("SCRIPT t=\\d+\\.\\d{3} state_go argc=2 1 2\n"
                                                 "SCRIPT t=\\d+\\.\\d{3} rumble argc=0\n"
                                                 "SCRIPT t=\\d+\\.\\d{3} rumble argc=7 1 2 3 4 5 "
                                                 "6\n")))
        << out;
}

// Body of the child process. The position log prints while this function sleeps, so it is still
// running at the end; leaving through _exit skips the destructor that would unmap the image under
// it.
void player_pos_child() {
    test_image img(0x115BD30);
    // A lea whose target is 0x90BC57 + 0x8500C9 = 0x115BD20. That slot leads to the object in two
    // steps, first to cell and then to object, and the id to match follows at 0x115BD28.
    img.put(0x90BC50, {0x48, 0x8D, 0x0D, 0xC9, 0x00, 0x85, 0x00});
    alignas(16) static uint8_t object[0x200] = {};
    static uint64_t cell = reinterpret_cast<uint64_t>(object);
    const uint64_t cell_address = reinterpret_cast<uint64_t>(&cell);
    const uint32_t id = 7;
    img.put(0x115BD20, &cell_address, 8);
    img.put(0x115BD28, &id, 4);
    // The object counts as the right one only while its id at 0x44 equals the one in the image.
    memcpy(object + 0x44, &id, 4);
    const float a[3] = {1.5f, 2.0f, -3.25f};
    memcpy(object + 0xF0, a, sizeof a);
    testing::internal::CaptureStdout();
    install_player_pos(img.size);
    // Each sleep must be long enough for the log to look at least once, or a change would be
    // missed or merged with the next.
    usleep(60000);
    const float x = 9.0f;
    memcpy(object + 0x110, &x, 4);
    usleep(60000);
    const uint32_t other = 8;
    memcpy(object + 0x44, &other, 4); // another object now: nothing printed
    memcpy(object + 0xF0, &x, 4);
    usleep(60000);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string obj = [] {
        char t[32];
        snprintf(t, sizeof t, "%llx",
                 static_cast<unsigned long long>(reinterpret_cast<uint64_t>(object)));
        return std::string(t);
    }();
    const std::regex expected("Player position log: on\n"
                              "POS t=\\d+\\.\\d{3} obj=" +
                              obj +
                              " a=1\\.500 2\\.000 -3\\.250 b=0\\.000 0\\.000 0\\.000\n"
                              "POS t=\\d+\\.\\d{3} obj=" +
                              obj + " a=1\\.500 2\\.000 -3\\.250 b=9\\.000 0\\.000 0\\.000\n");
    // The whole output has to match, so a repeated line for an unchanged position, or one for the
    // object with the other id, fails the test.
    const bool ok = std::regex_match(out, expected);
    if (!ok) fprintf(stderr, "%s", out.c_str());
    _exit(ok ? 0 : 1);
}

TEST(PlayerPosition, PrintsChangesOfTheMatchingObject) {
    EXPECT_EXIT(player_pos_child(), testing::ExitedWithCode(0), "");
}

TEST(FrameTimeScan, CandidatesNeedEverySampleInRangeAndTenChanges) {
    dt_counters c;
    ASSERT_TRUE(c.allocate(64));
    c.clear();
    float floats[16] = {};
    double* doubles = reinterpret_cast<double*>(floats + 8); // bytes 32..63
    for (int s = 0; s < 50; ++s) {
        floats[0] = s < 9 ? 0.0166f + 0.0001f * s : 0.0175f;    // 9 changes
        floats[1] = s < 10 ? 0.0166f + 0.0001f * s : 0.0176f;   // 10 changes
        floats[2] = 0.0166f + (s % 2) * 0.001f;                 // 49 changes
        floats[3] = s == 20 ? 0.06f : 0.02f + (s % 2) * 0.001f; // out of range once
        floats[4] = 0.0166f;                                    // never changes
        doubles[2] = 0.033 + ((s / 3) % 2) * 0.0001;            // 16 changes
        uint8_t bytes[64];
        memcpy(bytes, floats, 64);
        // One sample may arrive in several pieces, each with its byte offset; next_sample closes
        // it after the last piece.
        c.add(0, bytes, 32);
        c.add(32, bytes + 32, 32);
        c.next_sample();
    }
    dt_candidate found[16];
    const int n = c.candidates(found);
    // Ordered by number of changes, most first: 49 at offset 8, 16 at 48, 10 at 4. The float at
    // offset 0 misses the minimum by one change.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(found[0].offset, 8u);
    EXPECT_FALSE(found[0].is_double);
    EXPECT_EQ(found[0].changes, 49u);
    EXPECT_EQ(found[1].offset, 48u);
    EXPECT_TRUE(found[1].is_double);
    EXPECT_EQ(found[1].changes, 16u);
    EXPECT_EQ(found[2].offset, 4u);
    EXPECT_EQ(found[2].changes, 10u);
    // Ten values from 0.0166 to 0.0175 and forty of 0.0176 average 0.01749, within the tolerance.
    EXPECT_NEAR(found[2].mean, 0.01755, 0.0001);
    c.release();
}

void dt_scan_child() {
    test_image img(0x10000);
    boot_segment segs[18];
    // One segment with flags 5, which the scan passes over, then seventeen writable ones of 48 MiB
    // each.
    for (int i = 0; i < 18; ++i)
        segs[i] = {0x1000000ull * (i + 1), 0x3000000, i == 0 ? 5u : 6u};
    testing::internal::CaptureStdout();
    install_dt_scan(segs, 18);
    const std::string out = testing::internal::GetCapturedStdout();
    const bool ok =
        count_of(out, "DT scan: segment vaddr ") == 2 &&
        out.find("DT scan: segment vaddr 0x3400000 size 0x3000000\n") != std::string::npos &&
        out.find("DT scan: scanning 16 of 48 MiB of this segment and no further segment (the "
                 "scan keeps at most 64 MiB, 38 bytes of counters per 8)\n") != std::string::npos &&
        out.find("DT scan: on\n") != std::string::npos;
    if (!ok) fprintf(stderr, "%s", out.c_str());
    _exit(ok ? 0 : 1);
}

TEST(FrameTimeScan, SegmentsAreCappedBeforeCountersOutgrowMemory) {
    EXPECT_EXIT(dt_scan_child(), testing::ExitedWithCode(0), "");
    boot_segment code{0, 0x1000, 5};
    testing::internal::CaptureStdout();
    install_dt_scan(&code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DT scan: off (no writable segment or thread)\n");
}

TEST(Call98Log, EachSiteAndTargetPairPrintsOnce) {
    test_image img(0x80000);
    // f(object, x): mov rax, rdi; call [rax+0x98]; add [rax], al; ret
    img.put(0x7AB21, {0x48, 0x89, 0xF8, 0xFF, 0x90, 0x98, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC3});
    // Two targets returning a scratch address: lea rax, [rip -> 0x1000]; ret
    for (uint64_t t : {0x100, 0x200}) {
        // The planted function adds to [rax] after the call returns, so each target must return a
        // writable address; offset 0x1000 serves as scratch.
        img.put(t, {0x48, 0x8D, 0x05});
        const int32_t d = static_cast<int32_t>(0x1000 - (t + 7));
        img.put(t + 3, &d, 4);
        img.base[t + 7] = 0xC3;
    }
    const boot_segment seg = img.segment;
    {
        // The switch matters at install time: it is set for this block alone, yet the calls
        // further down are still logged.
        switch_set call98("ZARN_MOUSE_FH1_CALL98", "1");
        testing::internal::CaptureStdout();
        install_call98_log(&seg, 1, img.size);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Call98: 1 call sites logged, 67 skipped\n");
    // The 6-byte call after the 3-byte mov now begins with a jmp rel32, which needs 5 bytes.
    EXPECT_EQ(img.base[0x7AB24], 0xE9);

    alignas(16) static uint8_t first[0x100], second[0x100];
    const uint64_t t1 = reinterpret_cast<uint64_t>(img.base + 0x100);
    const uint64_t t2 = reinterpret_cast<uint64_t>(img.base + 0x200);
    // The planted code calls through the object's own address plus 0x98, so the target pointer
    // goes straight into the object.
    memcpy(first + 0x98, &t1, 8);
    memcpy(second + 0x98, &t2, 8);
    auto f = reinterpret_cast<uint64_t (*)(void*, uint64_t)>(img.base + 0x7AB21);
    testing::internal::CaptureStdout();
    // The result must be the target's own, so the logging has to preserve rax across its work.
    EXPECT_EQ(f(first, 5), reinterpret_cast<uint64_t>(img.base + 0x1000));
    // Same site and target as before, so nothing is printed although rsi differs; the next call
    // reaches a new target and prints.
    f(first, 6);
    f(second, 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        out,
        std::regex("Mouse FH1 call98: t=\\d+\\.\\d{4} site 0x7ab24 calls 0x100 \\(rdi 0x[0-9a-f]+ "
                   "rsi 0x5\\)\n"
                   "Mouse FH1 call98: t=\\d+\\.\\d{4} site 0x7ab24 calls 0x200 \\(rdi 0x[0-9a-f]+ "
                   "rsi 0x7\\)\n")))
        << out;

    testing::internal::CaptureStdout();
    install_call98_log(&seg, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "off without its switch";
}

} // namespace
