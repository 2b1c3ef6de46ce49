// The runtime's table of back-end entries: what is wired in is called, every
// other entry answers as no back end does, and the back end's fault handler
// is asked only once it is set.
#include <gtest/gtest.h>

#include <cstring>

#include "resolve_helpers.h"
#include "runtime/backend.h"
#include "runtime/libc.h"
#include "runtime/runtime.h"

namespace {

// Only its address matters: a pointer that no other resolver can return, so getting it back proves
// that the back end answered.
int marker;

// The library is matched as part of the name, after a '#', so any symbol of that library resolves
// here and others give null.
void* ResolveMarker(const char* name) {
    return std::strstr(name, "#libSceGnmDriver") ? &marker : nullptr;
}

int TakesHighAddresses(void*, uint64_t address) {
    return address >= 0x1000 ? 1 : 0;
}

TEST(RuntimeBackend, WiredEntriesAreCalledAndTheRestAnswerAsNone) {
    runtime_start(1);
    EXPECT_EQ(resolve_named("libSceGnmDriver", "sceGnmFlushGarlic"), nullptr);
    // Only resolve is set. The remaining entries must still be callable through runtime_backend(),
    // without a null check by the caller.
    RuntimeBackend wired{};
    wired.resolve = ResolveMarker;
    runtime_set_backend(wired);
    // The resolver chain ends in the back end.
    EXPECT_EQ(resolve_named("libSceGnmDriver", "sceGnmFlushGarlic"), &marker);

    const RuntimeBackend& b = runtime_backend();
    b.register_kernel();
    const RuntimeGpuConfig config{"t", "T", "/u", 0, 0, 64, 64, nullptr};
    EXPECT_EQ(b.init(&config), -1);
    EXPECT_EQ(b.started(), 0u);
    EXPECT_EQ(b.symbol_count(), 0u);
    EXPECT_EQ(b.cp_thread_id(), 0);
    EXPECT_FALSE(b.overlay_captures_input());
    char text[4] = "abc";
    EXPECT_FALSE(b.text_input_begin(nullptr, nullptr));
    // The poll answers 2 and leaves the caller's text alone.
    EXPECT_EQ(b.text_input_poll(text, sizeof text), 2);
    EXPECT_STREQ(text, "abc");
    const char* items[] = {"a"};
    EXPECT_FALSE(b.choice_begin("t", items, nullptr, 1, 0));
    EXPECT_EQ(b.choice_poll(), -2);
    EXPECT_FALSE(b.mouse_configure(1));
    float dx = 1, dy = 2;
    int32_t buttons = 3, wheel = 4;
    EXPECT_FALSE(b.mouse_sample(&dx, &dy, &buttons, &wheel));
    // 1 + 2 + 3 + 4: the refused sample has changed none of its outputs. The frame counters
    // differ, as they are overwritten with 0.
    EXPECT_EQ(dx + dy + static_cast<float>(buttons + wheel), 10.0f);
    b.dump_guest_writes(nullptr);
    uint64_t frame = 5, flips = 6;
    b.frame_counters(&frame, &flips);
    EXPECT_EQ(frame + flips, 0u);

    // Unhooks the resolver again, which also keeps it from leaking into later tests.
    runtime_set_backend(RuntimeBackend{});
    EXPECT_EQ(resolve_named("libSceGnmDriver", "sceGnmFlushGarlic"), nullptr);
}

TEST(RuntimeBackend, FaultsReachTheBackEndOnlyOnceItsHandlerIsSet) {
    EXPECT_EQ(runtime_backend_fault(nullptr, 0x2000), 0);
    // The handler's answer is passed through: 0x2000 is at or above its limit of 0x1000 and gives
    // 1, 0x10 gives 0. Setting null returns to the state without a handler.
    runtime_set_fault_handler(TakesHighAddresses);
    EXPECT_EQ(runtime_backend_fault(nullptr, 0x2000), 1);
    EXPECT_EQ(runtime_backend_fault(nullptr, 0x10), 0);
    runtime_set_fault_handler(nullptr);
    EXPECT_EQ(runtime_backend_fault(nullptr, 0x2000), 0);
}

} // namespace
