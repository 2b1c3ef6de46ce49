/*
 * Runs the resolution and render-target heap patchers over images that hold little more than the
 * bytes they look for, then checks the printed line and the rewritten values. run_resolution finds
 * the stores and hands them to the patcher; run_heap passes its sizes through named switches. Both
 * read the global image_size, so a test_image has to exist first. A successful patch overwrites
 * the original bytes, so they are written again before another one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "hooks/hooks.h"
#include "image_fixture.h"
#include "mouse_env.h"

namespace {

// Encodes mov dword [reg+disp8], imm32: 7 bytes with the value at +3. The modrm byte picks the
// base register: 0x40 is rax, 0x41 rcx, 0x43 rbx.
void store(test_image& img, uint64_t at, uint8_t modrm, uint8_t disp, uint32_t value) {
    img.base[at] = 0xC7;
    img.base[at + 1] = modrm;
    img.base[at + 2] = disp;
    memcpy(img.base + at + 3, &value, 4);
}

uint32_t immediate(const test_image& img, uint64_t at) {
    uint32_t v;
    memcpy(&v, img.base + at + 3, 4);
    return v;
}

// The third title's 1.02 stores at their fixed offsets.
void fh3_sites(test_image& img) {
    // Width and height stores alternate. The log names the first entry, 0xE396B3, as the start
    // although 0x565002 is lower, so the order is not by address.
    const struct {
        uint64_t at;
        uint8_t modrm, disp;
        uint32_t value;
    } s[] = {
        {0xE396B3, 0x40, 0x08, 1920}, {0xE396BA, 0x40, 0x0C, 1080}, {0xE396C8, 0x40, 0x18, 1920},
        {0xE396CF, 0x40, 0x1C, 1080}, {0xE396DD, 0x40, 0x24, 1920}, {0xE396E4, 0x40, 0x28, 1080},
        {0xE39715, 0x40, 0x30, 2560}, {0xE3971C, 0x40, 0x34, 1216}, {0xE39723, 0x40, 0x38, 1920},
        {0xE3972A, 0x40, 0x3C, 1080}, {0x565002, 0x40, 0x30, 2560}, {0x565009, 0x40, 0x34, 1216},
        {0x56504A, 0x41, 0x30, 2560}, {0x565051, 0x41, 0x34, 1216}};
    for (const auto& x : s)
        store(img, x.at, x.modrm, x.disp, x.value);
}

// Finds, then patches, and returns the text printed by both. The patcher is called even when
// nothing was found, and without a segment argument it gets one that spans the whole image.
std::string run_resolution(const char* value, bool all, uint64_t* found = nullptr,
                           const boot_segment* segment = nullptr) {
    fh_res_site sites[fh_res_site_room] = {};
    const char* label = "FH3";
    const boot_segment whole{0, image_size, SEG_EXEC | SEG_READ | SEG_WRITE};
    testing::internal::CaptureStdout();
    const uint64_t n = fh_res_find(image_size, sites, &label);
    patch_fh3_resolution(segment ? segment : &whole, 1, sites, n, label, value, all);
    if (found) *found = n;
    return testing::internal::GetCapturedStdout();
}

TEST(FarhollowResolution, FixedSitesOfTheThirdTitle) {
    test_image img(0xE40000);
    fh3_sites(img);
    uint64_t n = 0;
    EXPECT_EQ(run_resolution("1280x720", false, &n),
              "FH3 resolution: render 1280x720, largest buffer 2560x1216, output 1920x1080 "
              "(unchanged) (14 sites from 0xe396b3)\n");
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(fh_res_struct, 0x18C6B34u);
    EXPECT_EQ(immediate(img, 0xE396C8), 1280u);
    EXPECT_EQ(immediate(img, 0xE3972A), 720u);
    EXPECT_EQ(immediate(img, 0x565051), 1216u);
    EXPECT_EQ(immediate(img, 0xE396B3), 1920u) << "output kept";

    // The first run replaced the immediates, so the known values are written again. With all set,
    // the output changes too, and the largest buffer grows from 2560x1216 because the render size
    // no longer fits it.
    fh3_sites(img);
    EXPECT_EQ(run_resolution("3840x2160", true),
              "FH3 resolution: render 3840x2160, largest buffer 3840x2160, output 3840x2160 (14 "
              "sites from 0xe396b3)\n");
    EXPECT_EQ(immediate(img, 0xE396BA), 2160u);
    EXPECT_EQ(immediate(img, 0x56504A), 3840u);
}

// Stores found outside every segment (a gap, or a segment that ends
// before them) are not rewritten, not one of them.
TEST(FarhollowResolution, StoresOutsideTheSegmentsChangeNothing) {
    test_image img(0xE40000);
    fh3_sites(img);
    const std::string before = img.bytes_at(0x565000, 0x60) + img.bytes_at(0xE39680, 0x100);
    // The segment takes in the six stores up to 0xE396E4 but ends before the one at 0xE39715.
    // Those six must stay as they were too, so the addresses have to be checked before the first
    // write.
    const boot_segment short_text{0, 0xE39700, SEG_EXEC | SEG_READ};
    EXPECT_EQ(run_resolution("1280x720", false, nullptr, &short_text),
              "FH3 resolution: a store at 0xe39715 lies outside the image's segments, not "
              "patched\n");
    EXPECT_EQ(img.bytes_at(0x565000, 0x60) + img.bytes_at(0xE39680, 0x100), before);
}

TEST(FarhollowResolution, BadValuesAndUnknownBuildsChangeNothing) {
    test_image img(0xE40000);
    fh3_sites(img);
    const std::string before = img.bytes_at(0xE39600, 0x200);
    for (const char* bad : {"1280x720p", "639x720", "1280x4321", "x720", "1280", ""})
        EXPECT_EQ(run_resolution(bad, false),
                  std::string("FH3 resolution: bad ZARN_FH3_RES=") + bad + " (WxH)\n")
            << bad;
    EXPECT_EQ(img.bytes_at(0xE39600, 0x200), before);

    // One value off by one is enough: the ten stores from 0xE396B3 also have the spacing used for
    // the other titles, so neither the fixed offsets nor the search by bytes may accept them.
    store(img, 0xE396C8, 0x40, 0x18, 1921);
    EXPECT_EQ(run_resolution("1280x720", false),
              "FH3 resolution: the video settings were not found as expected, not patched "
              "(another game or version)\n");
}

TEST(FarhollowResolution, FirstAndSecondTitlesByBytes) {
    test_image img(0x100000);
    const uint64_t at = 0x4000;
    // The instruction is 7 bytes long and ends at 0x4000 - 28 = 0x3FE4, so rax points at 0x3FE4 +
    // 0x1000 = 0x4FE4, the structure the stores fill.
    img.put(at - 35, {0x48, 0x8D, 0x05, 0x00, 0x10, 0x00, 0x00}); // lea rax, [rip+0x1000]
    const uint64_t rel[10] = {0x0, 0x7, 0x15, 0x1C, 0x2A, 0x31, 0x62, 0x69, 0x70, 0x77};
    const uint8_t disp[10] = {0x08, 0x0C, 0x18, 0x1C, 0x24, 0x28, 0x30, 0x34, 0x38, 0x3C};
    const uint32_t value[10] = {1920, 1080, 1920, 1080, 1920, 1080, 2560, 1216, 1920, 1080};
    auto stores = [&] {
        for (int i = 0; i < 10; ++i)
            store(img, at + rel[i], 0x40, disp[i], value[i]);
    };
    stores();
    uint64_t n = 0;
    EXPECT_EQ(run_resolution("1600x900", false, &n),
              "FH1/FH2 resolution: render 1600x900, largest buffer 2560x1216, output 1920x1080 "
              "(unchanged) (10 sites from 0x4000)\n");
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(fh_res_struct, at - 28 + 0x1000);

    // With the largest-buffer stores through rbx it is the third title's 1.00.
    stores();
    store(img, 0x8000, 0x43, 0x30, 2560);
    store(img, 0x8007, 0x43, 0x34, 1216);
    EXPECT_EQ(run_resolution("1600x900", false, &n),
              "FH3 resolution: render 1600x900, largest buffer 2560x1216, output 1920x1080 "
              "(unchanged) (12 sites from 0x4000)\n");
    EXPECT_EQ(n, 12u);
    // Counted as a site, yet kept, because 1600 fits in 2560.
    EXPECT_EQ(immediate(img, 0x8000), 2560u);
}

// EXPECT_EXIT runs the body in a child process, since the logger thread is detached and never
// joined; _exit ends both without running destructors. The sleeps give the logger time for its
// first listing and, after +08 goes from 1920 to 1280, for the second.
TEST(FarhollowResolution, LoggerPrintsTheStructureAndItsChanges) {
    EXPECT_EXIT(
        {
            test_image img(0x10000);
            fh_res_struct = 0x100;
            uint32_t v = 1920;
            memcpy(img.base + 0x108, &v, 4);
            testing::internal::CaptureStdout();
            std::thread(fh3_res_log, nullptr).detach();
            usleep(700000);
            v = 1280;
            memcpy(img.base + 0x108, &v, 4);
            usleep(600000);
            const std::string out = testing::internal::GetCapturedStdout();
            const bool ok = out.find("FH3 resolution struct :\n  +00=0 +04=0 +08=1920") == 0 &&
                            out.find("FH3 resolution struct changed:\n  +00=0 +04=0 +08=1280 "
                                     "+0c=0 +10=0 +14=0 +18=0 +1c=0\n  +20=0") != std::string::npos;
            if (!ok) fprintf(stderr, "%s", out.c_str());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- the render-target heap ----

void fh3_heap_102(test_image& img) {
    const uint64_t heap = 0x2310BC00, rt = 0x8BC4000, region = 0xBEC00000;
    img.put(0x16F9C18, &heap, 8);
    img.put(0x16F9BF8, &rt, 8);
    img.put(0x16F8DD8, &region, 8);
    // mov rdx, 0x120000000: the direct total of 4831838208, with its immediate two bytes in, at
    // 0x316E95.
    img.put(0x316E93, {0x48, 0xBA, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00});
    // mov rax, [rbp-0x40]; mov eax, eax. The second instruction clears the upper half of rax,
    // which cuts the size to 32 bits.
    img.put(0xD9B265, {0x48, 0x8B, 0x45, 0xC0, 0x89, 0xC0});
}

std::string run_heap(const char* heap_mb, const char* rt_mb) {
    switch_set a("ZARN_FH3_RTHEAP_MB", heap_mb), b("ZARN_FH3_RT_MB", rt_mb);
    testing::internal::CaptureStdout();
    patch_fh3_rt_heap(image_size);
    return testing::internal::GetCapturedStdout();
}

uint64_t cell(const test_image& img, uint64_t at) {
    uint64_t v;
    memcpy(&v, img.base + at, 8);
    return v;
}

TEST(FarhollowHeap, FixedCellsOfTheThirdTitle) {
    test_image img(0x1700000);
    fh3_heap_102(img);
    // 1045 MB is 1095761920 bytes, added to render targets, region and total alike. The region
    // reaches 4296015872, past 4294967296, so the mov eax, eax at 0xD9B269 has to give way to 66
    // 90, a two-byte nop, or the size would wrap.
    EXPECT_EQ(run_heap(nullptr, "1045"),
              "FH3 render target heap: 588299264 -> 588299264 bytes (+0 MB), render targets "
              "146554880 -> 1242316800 (+1045 MB), GPU region 3200253952 -> 4296015872, direct "
              "total 4831838208 -> 5927600128 (above 4 GiB: 64-bit heap size at 0xd9b269)\n");
    EXPECT_EQ(img.base[0xD9B269], 0x66);
    EXPECT_EQ(img.base[0xD9B26A], 0x90);
    EXPECT_EQ(cell(img, 0x316E95), 5927600128u);
}

TEST(FarhollowHeap, UpToFourGibNeedsNoWideSize) {
    test_image img(0x1700000);
    fh3_heap_102(img);
    // 1044 MB brings the region to exactly 4 GiB, which does not count as above it. The expected
    // text has its newline right after the total, so a remark there would fail the match.
    const std::string out = run_heap("", "1044");
    EXPECT_NE(out.find("GPU region 3200253952 -> 4294967296, direct total 4831838208 -> "
                       "5926551552\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(img.base[0xD9B269], 0x89);
}

TEST(FarhollowHeap, BadOrZeroSizesChangeNothing) {
    test_image img(0x1700000);
    fh3_heap_102(img);
    const std::string before = img.bytes_at(0x16F8DD8, 0xE50);
    EXPECT_EQ(run_heap("0", "0"), "");
    EXPECT_EQ(run_heap(nullptr, nullptr), "");
    EXPECT_EQ(run_heap(nullptr, "4097"),
              "FH3 render target heap: bad ZARN_FH3_RT_MB=4097 (0-4096)\n");
    EXPECT_EQ(run_heap("-1", nullptr),
              "FH3 render target heap: bad ZARN_FH3_RTHEAP_MB=-1 (0-4096)\n");
    EXPECT_EQ(run_heap("12x", nullptr),
              "FH3 render target heap: bad ZARN_FH3_RTHEAP_MB=12x (0-4096)\n");
    EXPECT_EQ(img.bytes_at(0x16F8DD8, 0xE50), before);
    // 4096 is still accepted. It comes last because it does rewrite the cells.
    EXPECT_NE(run_heap(nullptr, "4096").find("(+4096 MB)"), std::string::npos);
}

TEST(FarhollowHeap, OtherBuildsByTheirTableBytes) {
    test_image img(0x100000);
    // A 16-byte table record: tag at 0, kind at 4, 64-bit size at 8. This image ends long before
    // the fixed cells near 0x16F9000, so the sizes have to be found by these bytes.
    auto record = [&](uint64_t at, uint8_t tag, uint8_t kind, uint64_t size) {
        img.put(at, {tag, 0, 0, 0, kind, 0, 0, 0});
        img.put(at + 8, &size, 8);
    };
    record(0x1000, 0x85, 6, 0x1F10BC00);
    record(0x1100, 0x03, 2, 0xBAC00000);
    record(0x1200, 0x84, 6, 0x8BC4000);
    img.put(0x2000, {0x48, 0xBA, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00});
    // No heap set-up sequence known: above 4 GiB the line says the sizes
    // wrap, after one saying the 1.00 build's wide init is not built in.
    std::string out = run_heap("100", "1200");
    const std::string not_built = "Render target heap: the 64-bit heap init of the third "
                                  "title's 1.00 build is not built into this version\n";
    EXPECT_EQ(out.rfind(not_built + "FH1/FH2 render target heap: 521190400 -> 626048000 bytes "
                                    "(+100 MB)",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(" (above 4 GiB, but the GPU heap set-up is not as expected: sizes wrap)\n"),
              std::string::npos)
        << out;

    record(0x1000, 0x85, 6, 0x1F10BC00);
    record(0x1100, 0x03, 2, 0xBAC00000);
    record(0x1200, 0x84, 6, 0x8BC4000);
    img.put(0x2000, {0x48, 0xBA, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00});
    // The sequence ends in the same load and mov eax, eax, the latter 13 bytes in, so the nop
    // lands at 0x300D.
    img.put(0x3000, {0xEB, 0xD2, 0x0F, 0xAE, 0xE8, 0x4D, 0x89, 0x75, 0x60, 0x48, 0x8B, 0x45, 0xC0,
                     0x89, 0xC0});
    out = run_heap(nullptr, "2000");
    EXPECT_NE(out.find(" (above 4 GiB: 64-bit heap size in the GPU heap set-up)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(img.base[0x300D], 0x66);

    // Changes just the tag of the region record; the heap and render-target records are not enough
    // without it.
    img.put(0x1100, {0x04});
    EXPECT_EQ(run_heap(nullptr, "10"),
              "FH3 render target heap: unexpected sizes 0/0/0/0 and no table found by its bytes, "
              "not patched\n");
}

} // namespace
