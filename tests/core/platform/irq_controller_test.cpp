/*
 * Checks the interrupt controller with handlers that append a character to a string, which then
 * shows who ran and in what order. Persistent handlers run on every signal of their id until
 * unregistered, plain one-shots are used up one per signal, and tagged ones wait for a signal that
 * carries a tag. Misuse ends the process with code 23, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform/irq_controller.h"

namespace {

using Platform::InterruptId;
using Platform::IrqController;

TEST(IrqController, PersistentHandlersRunBeforeOneShotsOldestFirst) {
    IrqController irq;
    std::string order;
    int key = 0;
    irq.Register(
        InterruptId::GraphicsEndOfPipe, [&](InterruptId) { order += 'P'; }, &key);
    irq.Register(
        InterruptId::GraphicsEndOfPipe, [&](InterruptId) { order += 'N'; }, nullptr);
    irq.RegisterOnce(InterruptId::GraphicsEndOfPipe, [&](InterruptId) { order += '1'; });
    irq.RegisterOnce(InterruptId::GraphicsEndOfPipe, [&](InterruptId) { order += '2'; });

    // Only the last place is fixed here: P and N may run in either order, but the one-shot comes
    // after both.
    irq.Signal(InterruptId::GraphicsEndOfPipe);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), '1');
    EXPECT_NE(order.find('P'), std::string::npos);
    EXPECT_NE(order.find('N'), std::string::npos);
    order.clear();
    irq.Signal(InterruptId::GraphicsEndOfPipe);
    EXPECT_EQ(order.back(), '2');
    order.clear();
    irq.Signal(InterruptId::GraphicsEndOfPipe);
    EXPECT_EQ(order.size(), 2u) << "one-shot handlers are used up";

    irq.Unregister(InterruptId::GraphicsEndOfPipe, &key);
    // A second removal of the same key has nothing left to remove and must pass quietly.
    irq.Unregister(InterruptId::GraphicsEndOfPipe, &key);
    irq.Unregister(InterruptId::GraphicsEndOfPipe, nullptr);
    order.clear();
    irq.Signal(InterruptId::GraphicsEndOfPipe);
    irq.Signal(InterruptId::GpuIdle);
    EXPECT_TRUE(order.empty());
}

TEST(IrqController, HandlersReceiveTheirId) {
    IrqController irq;
    InterruptId got{};
    irq.RegisterOnce(InterruptId::ComputeRelease3, [&](InterruptId id) { got = id; });
    irq.Signal(InterruptId::ComputeRelease3);
    EXPECT_EQ(got, InterruptId::ComputeRelease3);
}

// A marked handler runs only for its own tag; those registered before it are
// dropped then, and a tag no handler holds runs none.
TEST(IrqController, MarkedHandlersRunOnlyForTheirTag) {
    IrqController irq;
    std::string order;
    int key = 0;
    irq.Register(
        InterruptId::Flip, [&](InterruptId) { order += 'P'; }, &key);
    for (const char tag : {'5', '6', '7'}) {
        irq.RegisterOnce(InterruptId::Flip, static_cast<u32>(tag),
                         [&order, tag](InterruptId, bool reached) {
                             // reached says whether the handler's own tag came up; a dropped
                             // handler writes a letter instead, '5' giving 'f'.
                             order += reached ? tag : static_cast<char>(tag - '0' + 'a');
                         });
    }
    // Persistent handlers run even when no marked handler holds the tag; the return value tells
    // only of the marked one.
    EXPECT_FALSE(irq.Signal(InterruptId::Flip, 0u));
    EXPECT_EQ(order, "P");
    order.clear();
    EXPECT_TRUE(irq.Signal(InterruptId::Flip, u32{'6'}));
    EXPECT_EQ(order, "Pf6") << "5 was skipped: dropped before 6 runs";
    order.clear();
    EXPECT_FALSE(irq.Signal(InterruptId::Flip, u32{'6'})) << "a marker reached twice";
    irq.Signal(InterruptId::Flip);
    EXPECT_EQ(order, "PP") << "plain signals leave marked handlers alone";
    order.clear();
    // 7 was registered after 6, so it has stayed queued through all the signals above.
    EXPECT_TRUE(irq.Signal(InterruptId::Flip, u32{'7'}));
    EXPECT_EQ(order, "P7");
}

TEST(IrqController, EmptyHandlerThrowsBadFunctionCall) {
    IrqController irq;
    // An empty handler is accepted here and throws only when the signal calls it.
    irq.RegisterOnce(InterruptId::Flip, IrqController::Handler{});
    EXPECT_THROW(irq.Signal(InterruptId::Flip), std::bad_function_call);
}

TEST(IrqControllerDeath, MisuseIsFatal) {
    // The same id with the same key, here nullptr, makes the duplicate; that the lambdas are
    // different objects does not matter.
    const auto duplicate = [] {
        IrqController irq;
        irq.Register(
            InterruptId::GpuIdle, [](InterruptId) {}, nullptr);
        irq.Register(
            InterruptId::GpuIdle, [](InterruptId) {}, nullptr);
    };
    EXPECT_EXIT(duplicate(), ::testing::ExitedWithCode(23), "The handler is already registered!");
    EXPECT_EXIT(IrqController{}.Register(
                    static_cast<InterruptId>(65), [](InterruptId) {}, nullptr),
                ::testing::ExitedWithCode(23), "Invalid IRQ number");
    EXPECT_EXIT(IrqController{}.Signal(static_cast<InterruptId>(65)), ::testing::ExitedWithCode(23),
                "Unexpected IRQ signaled");
}

} // namespace
