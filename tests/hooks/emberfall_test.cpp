/*
 * Checks the settings accessors by their results, and the code patchers by the line they print and
 * the bytes they leave. The patch tests write a few instructions into a test_image, run an
 * installer over its segments and compare; the actor watch test also runs the patched code.
 * ZarnSettings::Get() gives tests and hooks the same object, so state left behind by one test
 * reaches the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hooks/hooks.h"
#include "image_fixture.h"
#include "settings/zarn_settings.h"
#include "settings/zarn_settings_hooks.h"

namespace {

// Zeroed memory used as a game actor through raw offsets: vtable pointer at 0, health at 0x1CC,
// maximum at 0x1D0, point count at 0x1E8, enemy mark at 0x298.
struct actor {
    uint8_t bytes[0x500] = {};
    void points(float v) { memcpy(bytes + 0x1E8, &v, 4); }
};

// The actor holds the old count and the second argument is the new one; a gain becomes old + (new
// - old) * factor. So 100 to 110 at factor 2 gives 100 + 10 * 2 = 120, while a drop is a purchase
// whose price must not change.
TEST(EmberfallPoints, GainsAreScaledByTheClampedFactorAndNothingElseIs) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        const char* name;
        float factor, current, value, expected;
    } cases[] = {
        {"factor 2 doubles a gain", 2.0f, 100.0f, 110.0f, 120.0f},
        {"0.05 counts as 0.1", 0.05f, 100.0f, 200.0f, 110.0f},
        {"500 counts as 100", 500.0f, 0.0f, 1.0f, 100.0f},
        {"not a number counts as 1", nan, 10.0f, 15.0f, 15.0f},
        {"a purchase passes unchanged", 3.0f, 500.0f, 200.0f, 200.0f},
        {"an equal value passes", 3.0f, 5.0f, 5.0f, 5.0f},
        {"a non-finite count passes", 3.0f, inf, 5.0f, 5.0f},
        {"a non-finite value passes", 3.0f, 5.0f, inf, inf},
    };
    for (const auto& c : cases) {
        actor a;
        a.points(c.current);
        s.points_multiplier = c.factor;
        EXPECT_EQ(zarn_points_gain(reinterpret_cast<uint64_t>(&a), c.value), c.expected) << c.name;
    }
    EXPECT_EQ(zarn_points_gain(8, 7.0f), 7.0f) << "an unreadable actor passes the value";

    // The points cheat, on and installed, lets its own constant through.
    actor a;
    a.points(1.0f);
    s.points_multiplier = 2.0f;
    // The flag alone does not stop the scaling: 1 + (3 - 1) * 2 = 5. Once zarn_cheat_status(4) has
    // marked the hook as installed, the same call returns 3.
    s.cheats[4] = true;
    EXPECT_EQ(zarn_points_gain(reinterpret_cast<uint64_t>(&a), 3.0f), 5.0f) << "not installed";
    zarn_cheat_status(4);
    EXPECT_EQ(zarn_points_gain(reinterpret_cast<uint64_t>(&a), 3.0f), 3.0f);
    // Later tests share these settings, so they are put back.
    s.cheats[4] = false;
    s.cheat_hooks_ready = 0;
    s.points_multiplier = 1.0f;
}

// Cheats run from 0 to 6, so 7 gives a null flag and sets no ready bit. The multiplier accessors
// instead turn 9 into their last entry.
TEST(EmberfallAccessors, IndexesAboveTheTablesAreRefusedOrClamped) {
    ZarnSettings::Values& s = ZarnSettings::Get();
    EXPECT_EQ(zarn_cheat_flag(7), nullptr);
    EXPECT_EQ(zarn_cheat_flag(6), reinterpret_cast<uint8_t*>(&s.cheats[6]));
    s.cheat_hooks_ready = 0;
    zarn_cheat_status(7);
    EXPECT_EQ(s.cheat_hooks_ready.load(), 0u);
    EXPECT_EQ(zarn_damage_multiplier(0), reinterpret_cast<float*>(&s.damage_dealt));
    EXPECT_EQ(zarn_damage_multiplier(9), reinterpret_cast<float*>(&s.damage_taken));
    EXPECT_EQ(zarn_pickup_multiplier(1), reinterpret_cast<float*>(&s.magic_pickup_multiplier));
    EXPECT_EQ(zarn_pickup_multiplier(9), reinterpret_cast<float*>(&s.fury_pickup_multiplier));
}

// The first pattern opens with a 7-byte instruction, so the store to replace is at 0x107; the
// second begins with its store, at 0x300. Patching one without the other would send only some of
// the writes through the hook.
TEST(EmberfallCheats, FuryNeedsBothSitesOrNeitherIsPatched) {
    test_image img(0x10000);
    img.put_hex(0x100, "80 8b 68 01 00 00 80 c5 fa 11 8b d8 01 00 00 c5 f8 2e e0 73 20");
    const std::string before = img.bytes_at(0, 0x200);
    const boot_segment seg = img.segment;
    ZarnSettings::Get().cheat_hooks_ready = 0;
    testing::internal::CaptureStdout();
    install_cheats(&seg, 1, img.size);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cheats: Fury of Tarvos unavailable (code not found in this eboot.bin)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(img.bytes_at(0, 0x200), before);
    EXPECT_EQ(ZarnSettings::Get().cheat_hooks_ready.load(), 0u);

    // With the second site it installs, and both sites jump to the page.
    img.put_hex(0x300, "c5 fa 11 8b d8 01 00 00 c5 fa 10 4d f4 c5 f8 2e c8");
    testing::internal::CaptureStdout();
    install_cheats(&seg, 1, img.size);
    const std::string ready = testing::internal::GetCapturedStdout();
    EXPECT_NE(ready.find("Cheats: Fury of Tarvos ready (live toggle, initially disabled unless "
                         "saved)\n"),
              std::string::npos)
        << ready;
    EXPECT_EQ(img.base[0x107], 0xE9);
    EXPECT_EQ(img.base[0x300], 0xE9);
    // Bit 3 alone: cheats whose code is absent from this image leave theirs clear.
    EXPECT_EQ(ZarnSettings::Get().cheat_hooks_ready.load(), 1u << 3);
    ZarnSettings::Get().cheat_hooks_ready = 0;
}

TEST(EmberfallCheats, SiteStraddlingTheSegmentEndIsNotPatched) {
    test_image img(0x10000);
    // The magic site's 8 replaced bytes start 4 bytes before the segment end.
    img.put_hex(0x1FF4, "c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 83 d0 01 00 00");
    // Two 4-byte instructions precede the store, so it starts at 0x1FF4 + 8 = 0x1FFC and runs to
    // 0x2003, while the second segment ends at 0x2000.
    const boot_segment segs[] = {{0, 0x1FF8, 5}, {0x1FF8, 0x8, 5}};
    const std::string before = img.bytes_at(0x1FF0, 0x20);
    testing::internal::CaptureStdout();
    install_cheats(segs, 2, img.size);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cheats: magic unavailable (code not found in this eboot.bin)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(img.bytes_at(0x1FF0, 0x20), before);
}

} // namespace

namespace {

// Nonzero, so the je after the call falls through to 0x116.
int virtual_hit(void*) {
    return 1;
}

TEST(EmberfallActorWatch, DamagedActorsFillTheirSlots) {
    test_image img(0x10000);
    // push r13; mov r13, rdi; the watched virtual call; pop r13; ret; and the
    // je's target the same.
    img.put(0x100, {0x41, 0x55, 0x49, 0x89, 0xFD});
    // Loads the vtable from [r13], calls its entry at 0xF8 with the actor in rdi and tests eax.
    // These 17 bytes end at 0x116, from which the je counts its 0x76.
    img.put_hex(0x105, "49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76");
    img.put(0x116, {0x41, 0x5D, 0xC3});
    img.put(0x116 + 0x76, {0x41, 0x5D, 0xC3});
    const boot_segment seg = img.segment;
    testing::internal::CaptureStdout();
    install_actor_watch(&seg, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Health display: damage hook ready (enemy health bar in the menu)\n");
    EXPECT_TRUE(ZarnSettings::Get().health_bar_hook_ready.load());

    void* vtable[32] = {};
    vtable[0xF8 / 8] = reinterpret_cast<void*>(&virtual_hit);
    actor player, enemy;
    for (actor* a : {&player, &enemy}) {
        void** vt = vtable;
        memcpy(a->bytes, &vt, 8);
        const float health = a == &player ? 80.0f : 35.0f, max = 100.0f;
        memcpy(a->bytes + 0x1CC, &health, 4);
        memcpy(a->bytes + 0x1D0, &max, 4);
    }
    // This byte sends the actor to slot 1; the player, with 0 here, goes to slot 0. The enemy is
    // hit first, so the order of hits cannot explain the slots.
    enemy.bytes[0x298] = 1;
    auto hit = reinterpret_cast<void (*)(actor*)>(img.base + 0x100);
    hit(&enemy);
    hit(&enemy);
    hit(&player);
    const zarn_actor_slot* slots = zarn_actor_slots_address();
    EXPECT_EQ(slots[0].actor, reinterpret_cast<uint64_t>(&player));
    EXPECT_EQ(slots[0].updates, 1u);
    EXPECT_EQ(slots[1].actor, reinterpret_cast<uint64_t>(&enemy));
    EXPECT_EQ(slots[1].updates, 2u);
    float health, max;
    memcpy(&health, &slots[1].health_bits, 4);
    memcpy(&max, &slots[1].max_health_bits, 4);
    EXPECT_EQ(health, 35.0f);
    EXPECT_EQ(max, 100.0f);
}

} // namespace
