/*
 * Exercises the shim's C calls in a process that opens no window, along with two window helpers
 * that need none. Registration fills one symbol table that the lookups and the count share, so the
 * exact counts hold only while nothing else has registered symbols before that test. The
 * window-dependent calls are checked for their refusal values and for what they leave in the
 * caller's buffers. The helpers run over tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/symbols_resolver.h"
#include "gpu/window/window.h"
#include "shim/zarngpu.h"
#include "runtime/nid.h"

namespace {

std::string Nid(const char* symbol) {
    // The conversion to std::string stops at a terminator, so runtime_nid has to leave one within
    // these 12 bytes.
    char nid[12];
    runtime_nid(symbol, nid);
    return nid;
}

TEST(ZarnGpu, KernelRegistrationResolvesByNidWhateverTheLibrary) {
    zarngpu_register_kernel();
    // The 17 event-queue functions and the movie player's 26.
    EXPECT_EQ(zarngpu_symbol_count(), 43u);

    const std::string nid = Nid("sceKernelCreateEqueue");
    void* kernel = zarngpu_resolve((nid + "#libkernel").c_str());
    ASSERT_NE(kernel, nullptr);
    // The part after '#' does not affect the match: another library, or none, gives the same
    // pointer.
    EXPECT_EQ(zarngpu_resolve((nid + "#libSceVideoOut").c_str()), kernel);
    EXPECT_EQ(zarngpu_resolve(nid.c_str()), kernel);
    EXPECT_NE(zarngpu_resolve((Nid("posix_kevent") + "#libScePosix").c_str()), nullptr);
    EXPECT_NE(zarngpu_resolve((Nid("sceAvPlayerVprintf") + "#libSceAvPlayer").c_str()), nullptr);
    // A prefix of a registered NID is a different name.
    EXPECT_EQ(zarngpu_resolve((nid.substr(0, 10) + "#libkernel").c_str()), nullptr);
    EXPECT_EQ(zarngpu_resolve((Nid("sceVideoOutOpen") + "#libSceVideoOut").c_str()), nullptr);

    // A NID registered twice keeps both entries; the first one answers.
    Core::Loader::SymbolsResolver symbols;
    // Added through a local resolver, yet the shim's count rises from 43 to 44: both use the same
    // table.
    symbols.AddSymbol(nid.c_str(), "libkernel", "libkernel", Core::Loader::SymbolType::Function,
                      0x1234);
    EXPECT_EQ(zarngpu_symbol_count(), 44u);
    EXPECT_EQ(zarngpu_resolve(nid.c_str()), kernel);
}

TEST(ZarnGpu, WithoutAWindowTextEntryAndChoicesAreRefused) {
    EXPECT_FALSE(zarngpu_text_input_begin("a", nullptr));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The refusal is 2, the value a cancelled entry also gives, and the buffer stays untouched.
    EXPECT_EQ(zarngpu_text_input_poll(buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], 'x');
    const char* items[] = {"one"};
    EXPECT_FALSE(zarngpu_choice_begin("t", items, nullptr, 1, 0));
    EXPECT_FALSE(zarngpu_choice_begin("t", items, nullptr, 0, 0));
    EXPECT_EQ(zarngpu_choice_poll(), -2);
    EXPECT_FALSE(zarngpu_overlay_captures_input());
}

TEST(ZarnGpu, MouseSamplesClearMotionButKeepButtons) {
    EXPECT_FALSE(zarngpu_mouse_configure(1));
    EXPECT_TRUE(zarngpu_mouse_configure(0));
    // Non-zero start values show that the sample writes zeros even though it returns false.
    float dx = 1, dy = 1;
    int32_t buttons = -1, wheel = -1;
    EXPECT_FALSE(zarngpu_mouse_sample(&dx, &dy, &buttons, &wheel));
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(buttons, 0);
    EXPECT_EQ(wheel, 0);
}

TEST(Window, FitToScreen) {
    using Frontend::FitToScreen;
    using Frontend::ScreenRect;
    // Fourth case: the borders leave 1272 by 696; at 16:9 a height of 696 gives a width of 1237,
    // and x is 100 + 4 + (1272 - 1237) / 2 = 121. No value means the window already fits or no
    // room is left.
    const struct {
        ScreenRect usable;
        s32 top, left, bottom, right, w, h;
        std::optional<ScreenRect> expected;
    } cases[] = {
        // Borders unknown: 32 at the top, 8 elsewhere; available 1904 by 1040.
        {{0, 0, 1920, 1080}, -1, 0, 0, 0, 2560, 1440, ScreenRect{36, 32, 1848, 1040}},
        {{0, 0, 1920, 1080}, 0, 0, 0, 0, 1920, 1080, ScreenRect{36, 32, 1848, 1040}},
        {{0, 0, 1920, 1080}, 30, 2, 2, 2, 1280, 720, std::nullopt},
        {{100, 50, 1280, 720}, 20, 4, 4, 4, 1920, 1080, ScreenRect{121, 70, 1237, 696}},
        {{0, 0, 16, 40}, -1, 0, 0, 0, 1920, 1080, std::nullopt}, // nothing left
    };
    for (const auto& c : cases) {
        const auto got = FitToScreen(c.usable, c.top, c.left, c.bottom, c.right, c.w, c.h);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.w << "x" << c.h;
        if (!got) continue;
        EXPECT_EQ((std::array{got->x, got->y, got->w, got->h}),
                  (std::array{c.expected->x, c.expected->y, c.expected->w, c.expected->h}))
            << c.w << "x" << c.h << " on " << c.usable.w << "x" << c.usable.h;
    }
}

TEST(Window, BackspaceRemovesOneUtf8Character) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"ab", "a"}, {"a\xc3\xa9", "a"}, {"\xe2\x80\x94", ""}, {"", ""}, {"x", ""}};
    for (const auto& c : cases) {
        std::string text = c.before;
        Frontend::PopUtf8(text);
        EXPECT_EQ(text, c.after) << c.before;
    }
}

} // namespace
