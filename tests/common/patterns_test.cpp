/*
 * These tests cover four small helpers: environment switches, a lazily made singleton, a move-only
 * function wrapper and enum names generated from a macro list. The switch test runs the probe, so
 * that each case starts with a fresh environment, and the others run in the test process.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/enum_names.h"
#include "common/singleton.h"
#include "common/stats.h"
#include "common/unique_function.h"
#include "probe_runner.h"

namespace {

TEST(ZarnStats, SwitchesAreSetWhenTheValueBeginsWithOne) {
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const char* names[] = {"ZARN_B_CENSUS", "ZARN_LAZY_FENCE_KICK", "ZARN_FENCE_BATCH",
                           "ZARN_D4_DIAG", "ZARN_FRAME_STATS"};
    auto run = [&](Env env) {
        // Every switch is removed first and the case's own entries follow. Run applies entries in
        // order, so the later value wins and nothing leaks in from the caller's environment.
        Env all;
        for (const char* name : names)
            all.emplace_back(name, std::nullopt);
        for (auto& e : env)
            all.push_back(e);
        return ProbeTest::Run({"stats"}, {.env = all}).out;
    };
    EXPECT_EQ(run({}), "00000\n");
    // The digits follow the order of `names`. "10" and "1abc" count as set because only the first
    // character matters.
    EXPECT_EQ(run({{"ZARN_B_CENSUS", "10"}, {"ZARN_D4_DIAG", "1abc"}, {"ZARN_FRAME_STATS", "1"}}),
              "10011\n");
    for (const char* off : {"0", "true", "", " 1"}) {
        EXPECT_EQ(run({{"ZARN_B_CENSUS", off}, {"ZARN_FRAME_STATS", off}}), "00000\n") << off;
    }
    // The batch switch has no effect alone; it also needs the lazy kick switch.
    EXPECT_EQ(run({{"ZARN_FENCE_BATCH", "1"}}), "00000\n");
    EXPECT_EQ(run({{"ZARN_FENCE_BATCH", "1"}, {"ZARN_LAZY_FENCE_KICK", "1"}}), "01100\n");
}

struct Service {
    int value = 42;
};

TEST(Singleton, OneInstanceCreatedOnFirstUse) {
    Service* first = Common::Singleton<Service>::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 42);
    first->value = 7;
    EXPECT_EQ(Common::Singleton<Service>::Instance(), first);
    EXPECT_EQ(Common::Singleton<Service>::Instance()->value, 7);
}

TEST(UniqueFunction, OwnsMoveOnlyStateAndMovesOut) {
    auto owned = std::make_unique<int>(5);
    std::weak_ptr<int> watch;
    auto shared = std::make_shared<int>(1);
    // The weak pointer shows whether the captured state is still alive without keeping it alive.
    watch = shared;
    Common::UniqueFunction<int, int&> add{
        [p = std::move(owned), s = std::move(shared)](int& x) { return x += *p + *s; }};
    int x = 1;
    // The lambda adds 5 + 1 to x, giving 1 + 6 = 7 here and 7 + 6 = 13 after the move.
    EXPECT_EQ(add(x), 7);
    EXPECT_EQ(x, 7);
    Common::UniqueFunction<int, int&> moved{std::move(add)};
    EXPECT_FALSE(add);
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved(x), 13);
    { Common::UniqueFunction<int, int&> destroyed_empty{std::move(add)}; }
    // Destroying a wrapper made from the emptied `add` must not touch the state that `moved` now
    // owns.
    EXPECT_FALSE(watch.expired());
    // Move assignment must destroy the old callable, which releases the last shared owner.
    moved = Common::UniqueFunction<int, int&>{[](int&) { return 0; }};
    EXPECT_TRUE(watch.expired());
    Common::UniqueFunction<void> nothing{[] {}};
    nothing();
}

// The values have gaps, so 2 is a valid unsigned char that names no colour.
#define TEST_COLOURS(X) X(Red, 1) X(Green, 5) X(Blue, 9)
ZARN_DEFINE_ENUM(Colour, unsigned char, TEST_COLOURS)

TEST(EnumNames, NamesComeFromTheDeclaringList) {
    EXPECT_EQ(EnumName(Colour::Green), "Green");
    EXPECT_EQ(static_cast<int>(Colour::Blue), 9);
    EXPECT_EQ(EnumCount(Colour{}), 3u);
    // An undeclared value has an empty name, while formatting falls back to its number.
    EXPECT_EQ(EnumName(static_cast<Colour>(2)), "");
    EXPECT_EQ(fmt::format("{} {}", Colour::Red, static_cast<Colour>(2)), "Red 2");
}

} // namespace
