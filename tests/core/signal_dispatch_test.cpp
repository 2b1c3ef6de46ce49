/*
 * Sends fault addresses through zarngpu_handle_fault to handlers registered with the process-wide
 * dispatcher, each of which logs its own number in calls, so the list shows who was asked and in
 * what order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/signal_dispatch.h"
#include "shim/zarngpu.h"

namespace {

std::vector<int> calls;

bool Declines(void*, u64) {
    calls.push_back(0);
    return false;
}
bool TakesHighAddresses(void*, u64 address) {
    calls.push_back(1);
    return address >= 0x1000;
}
bool Duplicate(void*, u64) {
    calls.push_back(99);
    return true;
}

// One process-wide registry: the test owns its whole content.
TEST(SignalDispatch, HandlersRunInPriorityOrderAndTheFirstTakerWins) {
    auto& dispatch = Core::SignalDispatch::Instance();
    // Priority 1 goes in before 0, so the order {0, 1} cannot come from registration order.
    dispatch.RegisterAccessViolationHandler(TakesHighAddresses, 1);
    dispatch.RegisterAccessViolationHandler(Declines, 0);
    dispatch.RegisterAccessViolationHandler(Duplicate, 1); // priority taken: ignored

    EXPECT_EQ(zarngpu_handle_fault(nullptr, 0x2000), 1);
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
    calls.clear();
    EXPECT_EQ(zarngpu_handle_fault(nullptr, 0x10), 0);
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
}

} // namespace
