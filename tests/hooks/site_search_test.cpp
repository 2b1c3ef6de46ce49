/*
 * Checks how a place to patch is found and how it is patched. The searches turn a hex pattern or
 * raw bytes into an offset, which counts only if the match is unique, and a further check wants
 * the whole site inside one segment of the image. The stub tests then overwrite a site with a jump
 * to a page that does extra work, runs the displaced instructions and jumps back. Where a site is
 * out of jump range or runs off the image end, the tests compare the image bytes before and after
 * the installers to show that nothing was written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "image_fixture.h"

namespace {

struct pattern_case {
    const char* name;
    const char* pattern;
    uint32_t offset;
    // Position of the match plus offset, or site_not_found. 0 is a real result here, unlike with
    // fh_find_unique, where it means no unique copy.
    uint64_t expected;
};

// The buffer: 48 8b 05 at 100, 90 90 at 200 and 5000 (twice), c3 at the last byte.
std::vector<uint8_t> search_buffer() {
    // The 0xCC filler also takes part in the cases: "cc 90 90 cc" matches at 199 and at 4999, so
    // it is refused as ambiguous.
    std::vector<uint8_t> b(8192, 0xCC);
    const uint8_t mov[] = {0x48, 0x8B, 0x05, 0x11, 0x22, 0x33, 0x44};
    memcpy(&b[100], mov, sizeof mov);
    b[200] = b[201] = 0x90;
    b[5000] = b[5001] = 0x90;
    b[0] = 0x0F;
    b[1] = 0x1F;
    b[8190] = 0x5D;
    b[8191] = 0xC3;
    return b;
}

TEST(SiteSearch, PatternGrammarAndUniqueness) {
    const std::vector<uint8_t> b = search_buffer();
    // Seven bytes from 100 and 57 of the filler after them make 64 tokens. The 65th token would
    // match the buffer as well, so only the limit on tokens can refuse the longer pattern. The
    // cases keep pointers into both strings, which must stay unchanged until the loop ends.
    std::string sixty_four = "48 8b 05 11 22 33 44";
    for (int i = 7; i < 64; ++i)
        sixty_four += " cc";
    std::string sixty_five = sixty_four + " cc";
    const pattern_case cases[] = {
        {"lower case", "48 8b 05", 0, 100},
        {"upper case is invalid", "48 8B 05", 0, site_not_found},
        {"pairs without spaces", "488b05", 0, 100},
        {"offset into the match", "48 8b 05 ?? ?? 33 44", 3, 103},
        {"offset equal to the count", "48 8b 05", 3, site_not_found},
        {"wildcards only", "?? ?? ??", 0, site_not_found},
        {"odd digit count", "48 8b 0", 0, site_not_found},
        {"question mark with a digit", "48 ?b 05", 0, site_not_found},
        {"space inside a pair", "48 8 b05", 0, site_not_found},
        {"empty", "", 0, site_not_found},
        {"two far matches", "cc 90 90 cc", 0, site_not_found},
        {"match at offset 0", "0f 1f cc", 0, 0},
        {"match that ends the buffer", "5d c3", 1, 8191},
        {"match past the end", "5d c3 ??", 0, site_not_found},
        {"64 tokens", sixty_four.c_str(), 0, 100},
        {"65 tokens", sixty_five.c_str(), 0, site_not_found},
        {"wildcard first", "?? 8b 05 11 22", 0, 100},
        {"one fixed byte", "?? c3", 1, 8191},
        {"one fixed byte twice", "90 ??", 0, site_not_found},
        {"matches side by side", "cc cc cc", 0, site_not_found},
    };
    for (const pattern_case& c : cases) {
        const zarn_signature s{c.pattern, c.offset};
        EXPECT_EQ(zarn_signature_find(b.data(), b.size(), &s), c.expected) << c.name;
    }
    const zarn_signature longer{"48 8b 05", 0};
    EXPECT_EQ(zarn_signature_find(b.data(), 2, &longer), site_not_found) << "longer than buffer";
}

TEST(SiteSearch, UniqueBytesNeedExactlyOneCopy) {
    test_image img(0x10000);
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(fh_find_unique(img.size, bytes, 4), 0u) << "none";
    img.put(0x1234, bytes, 4);
    EXPECT_EQ(fh_find_unique(img.size, bytes, 4), 0x1234u);
    img.put(0xF000, bytes, 4);
    EXPECT_EQ(fh_find_unique(img.size, bytes, 4), 0u) << "two copies";
    EXPECT_EQ(fh_find_unique(3, bytes, 4), 0u) << "longer than the searched size";
}

TEST(SiteSearch, SitesMustLieInsideOneSegmentOfTheImage) {
    // The first two segments touch at 0x2000. Five bytes at 0x1FFB end exactly there and pass; at
    // 0x1FFC the last byte falls into the second segment, and the site is refused though both
    // segments are in the image.
    const boot_segment segments[] = {{0x1000, 0x1000, 5}, {0x2000, 0x1000, 6}, {0x8000, 0x9000, 5}};
    struct {
        uint64_t site, n;
        bool inside;
    } cases[] = {
        {0x1000, 5, true},  {0x1FFB, 5, true},          {0x1FFC, 5, false}, // straddles
        {0x0FFF, 5, false}, {site_not_found, 5, false}, {0x2FFB, 5, true},
        {0x8000, 5, false}, // that segment runs past the image end
    };
    for (const auto& c : cases)
        EXPECT_EQ(site_in_segment(segments, 3, c.site, c.n, 0x10000), c.inside)
            << std::hex << c.site;
    EXPECT_FALSE(site_in_segment(segments, 3, 0xFFFE, 5, 0xFFFF)) << "past the image end";
}

// The stub holds this address as a constant, so the variable needs static storage.
int64_t counter;

TEST(StubPage, RedirectedSiteRunsTheStubAndItsDisplacedCode) {
    test_image img(0x10000);
    // f(x) = x + 5 as: mov eax, edi (89 f8); add eax, 5 (83 c0 05); nop x3; ret
    img.put(0x100, {0x89, 0xF8, 0x83, 0xC0, 0x05, 0x90, 0x90, 0x90, 0xC3});
    auto f = reinterpret_cast<int (*)(int)>(img.base + 0x100);
    ASSERT_EQ(f(1), 6);

    uint8_t* page = stub_page_take(page_size);
    ASSERT_TRUE(rel32_reaches(img.base + 0x100, page));
    code_writer w{page};
    // Overwriting rax and the flags does no harm here: the displaced mov and add set both again
    // before anything reads them.
    w.bytes({0x48, 0xB8}); // mov rax, &counter; lock inc qword [rax]
    w.u64(reinterpret_cast<uint64_t>(&counter));
    w.bytes({0xF0, 0x48, 0xFF, 0x00});
    // Copied before redirect_site overwrites them. Neither instruction depends on its own address,
    // so the bytes work unchanged in the stub.
    w.bytes(img.base + 0x100, 5); // the displaced mov and add
    w.jump_back(reinterpret_cast<uint64_t>(img.base + 0x108));
    stub_page_seal(page, page_size);
    // Comes last, so that the jump never leads to an unfinished stub. The jump takes 5 of the 8
    // bytes and the rest become nops; the stub returns to the ret at 0x108.
    redirect_site(img.base + 0x100, page, 8);

    EXPECT_EQ(img.base[0x100], 0xE9);
    EXPECT_EQ(img.base[0x105], 0x90);
    EXPECT_EQ(f(10), 15);
    EXPECT_EQ(f(20), 25);
    // Only the calls after the redirect count; f(1) ran the original code.
    EXPECT_EQ(counter, 2);
}

TEST(StubPage, PageOutOfJumpRangeLeavesTheGuestBytesUnchanged) {
    test_image img(0x10000, false);
    // The actor-watch site and the damage site, found but out of range.
    img.put_hex(0x100, "49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76");
    img.put_hex(0x200, "c4 c1 7a 11 85 cc 01 00 00 49 8b 45 00 4c 89 ef");
    const std::string before = img.bytes_at(0, 0x400);
    const boot_segment seg = img.segment;
    testing::internal::CaptureStdout();
    install_actor_watch(&seg, 1, img.size);
    install_cheats(&seg, 1, img.size);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Health display: unavailable (hook outside relative-jump range)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Cheats: health unavailable (hook outside relative-jump range)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(img.bytes_at(0, 0x400), before);
}

} // namespace

namespace {

TEST(SiteSearch, RandomPatternsAndSitesAtTheImageEndsReadNothingOutside) {
    // Far image with no-access pages around it: a read past either end faults.
    test_image img(0x10000, false);
    uint32_t seed = 39;
    auto next = [&] {
        // The fixed seed repeats the same patterns on each run. The low bits, which vary least in
        // such a generator, are dropped.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (size_t i = 0; i < img.size; ++i)
        img.base[i] = static_cast<uint8_t>(next() % 4 ? next() : 0x48);
    const char* tokens[] = {"48", "8b", "??", "?", "4", "G0", "  ", "ff", "00", "8B", "c3"};
    for (int round = 0; round < 2000; ++round) {
        std::string pattern;
        const int n = static_cast<int>(next() % 70);
        for (int t = 0; t < n; ++t)
            pattern += std::string(tokens[next() % 11]) + (next() % 3 ? " " : "");
        const zarn_signature s{pattern.c_str(), static_cast<uint32_t>(next() % 8)};
        const uint64_t site = zarn_signature_find(img.base, img.size, &s);
        EXPECT_TRUE(site == site_not_found || site < img.size) << pattern;
    }
    // A pattern whose last bytes would lie past the end is not matched.
    img.put(img.size - 3, {0x0F, 0x0B, 0x90});
    const zarn_signature tail{"0f 0b 90 90", 0};
    EXPECT_EQ(zarn_signature_find(img.base, img.size, &tail), site_not_found);
    const zarn_signature last{"0f 0b 90", 2};
    EXPECT_EQ(zarn_signature_find(img.base, img.size, &last), img.size - 1);
    const uint8_t bytes[] = {0x0F, 0x0B, 0x90, 0x90};
    EXPECT_EQ(fh_find_unique(img.size, bytes, 4), 0u);

    // Installers whose sites straddle the image end leave everything as it
    // was: the magic cheat's site 4 bytes before the end.
    img.put_hex(img.size - 12, "c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 83");
    // Taken after the partial site is written, so the comparison shows only what the installers
    // change.
    const std::string before = img.bytes_at(0, img.size);
    const boot_segment seg = img.segment;
    testing::internal::CaptureStdout();
    install_cheats(&seg, 1, img.size);
    install_stat_multipliers(&seg, 1, img.size);
    patch_job_spin(&img.segment, 1, img.size, nullptr, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(img.bytes_at(0, img.size), before);
}

} // namespace
