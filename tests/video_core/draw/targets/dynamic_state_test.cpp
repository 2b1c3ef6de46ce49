/*
 * Checks which commands DynamicState hands out on a commit, with no device or command buffer
 * needed. Commit runs CommitEntries with a visitor that turns each command into a short name, so a
 * test sets some values, commits, and compares the names in order. A DynamicState remembers
 * between commits what was sent, so an expectation depends on the commits before it in the same
 * test. The cases cover values held back while their test is off, the pairing of stencil faces,
 * and setters given values that did not change.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/vulkan/dynamic_state.h"

namespace {

using Vulkan::DynamicState;
using Vulkan::StencilOps;
namespace C = Vulkan::DynamicCommands;

// Any value but eFrontAndBack and eFront reads as "back".
std::string Faces(vk::StencilFaceFlags faces) {
    return faces == vk::StencilFaceFlagBits::eFrontAndBack ? "both"
           : faces == vk::StencilFaceFlagBits::eFront      ? "front"
                                                           : "back";
}

// The commands one commit sends, by name (and face for the stencil ones).
std::vector<std::string> Commit(DynamicState& state, DynamicState::Capabilities caps = {}) {
    std::vector<std::string> sent;
    // The visitor is called with a different type per command, so the name is picked at compile
    // time. remove_cvref_t strips the const reference, without which no comparison below would
    // match.
    state.CommitEntries(caps, [&](const auto& command) {
        using T = std::remove_cvref_t<decltype(command)>;
        if constexpr (std::is_same_v<T, C::Viewports>) {
            sent.push_back("viewports");
        } else if constexpr (std::is_same_v<T, C::Scissors>) {
            sent.push_back("scissors");
        } else if constexpr (std::is_same_v<T, C::DepthTestEnable>) {
            sent.push_back("depth test");
        } else if constexpr (std::is_same_v<T, C::DepthWriteEnable>) {
            sent.push_back("depth write");
        } else if constexpr (std::is_same_v<T, C::DepthCompareOp>) {
            sent.push_back("compare op");
        } else if constexpr (std::is_same_v<T, C::DepthBoundsTestEnable>) {
            sent.push_back("bounds test");
        } else if constexpr (std::is_same_v<T, C::DepthBounds>) {
            sent.push_back("bounds");
        } else if constexpr (std::is_same_v<T, C::DepthBiasEnable>) {
            sent.push_back("bias enable");
        } else if constexpr (std::is_same_v<T, C::DepthBias>) {
            sent.push_back("bias");
        } else if constexpr (std::is_same_v<T, C::StencilTestEnable>) {
            sent.push_back("stencil test");
        } else if constexpr (std::is_same_v<T, C::StencilOp>) {
            sent.push_back("stencil op " + Faces(command.faces));
        } else if constexpr (std::is_same_v<T, C::StencilReference>) {
            sent.push_back("reference " + Faces(command.faces) + " " +
                           std::to_string(command.value));
        } else if constexpr (std::is_same_v<T, C::StencilWriteMask>) {
            sent.push_back("write mask " + Faces(command.faces) + " " +
                           std::to_string(command.value));
        } else if constexpr (std::is_same_v<T, C::StencilCompareMask>) {
            sent.push_back("compare mask " + Faces(command.faces));
        } else if constexpr (std::is_same_v<T, C::ColorWriteMasks>) {
            sent.push_back("write masks");
        } else if constexpr (std::is_same_v<T, C::AttachmentFeedbackLoop>) {
            sent.push_back("feedback loop");
        } else {
            // Commands without a branch of their own share this name, so a list shows how many
            // were sent but not which. SetBlendConstants ends up here.
            sent.push_back("other");
        }
    });
    return sent;
}

using Sent = std::vector<std::string>;

TEST(DynamicStateCommit, HeldBackEntriesWaitUntilTheyMatter) {
    DynamicState state;
    // A new command buffer: everything dirty, but compare op, bounds, bias
    // values and stencil details are held back while their test is off, and
    // the unsupported commands are not sent.
    EXPECT_EQ(Commit(state),
              (Sent{"viewports", "scissors", "depth test", "depth write", "bias enable",
                    "stencil test", "other", "other", "other", "other", "other", "other"}));
    // A held-back entry keeps its dirty bit, which is what lets a later commit send it.
    EXPECT_TRUE(state.IsDirty(DynamicState::Entry::DepthCompareOp));
    EXPECT_TRUE(state.IsDirty(DynamicState::Entry::DepthBias));
    // Without their capability the bounds test switch and the colour write masks lose the dirty
    // bit though nothing was sent, while the feedback loop keeps its own.
    EXPECT_FALSE(state.IsDirty(DynamicState::Entry::DepthBoundsTestEnable));
    EXPECT_FALSE(state.IsDirty(DynamicState::Entry::ColorWriteMasks));
    EXPECT_TRUE(state.IsDirty(DynamicState::Entry::AttachmentFeedbackLoop));
    // Dirty entries remain, yet nothing goes out: their tests are still off and the feedback loop
    // is still unsupported.
    EXPECT_TRUE(Commit(state).empty());

    // Enabling the tests sends the held-back values with them.
    state.SetDepthTestEnable(true);
    state.SetDepthBiasEnable(true);
    // Neither a compare op nor bias values were set here, so the ones the state began with go out,
    // each right after its switch.
    EXPECT_EQ(Commit(state), (Sent{"depth test", "compare op", "bias enable", "bias"}));

    // With the capabilities, bounds, masks and the feedback loop go too.
    DynamicState full;
    // Bounds wait for their test like the other values, so it has to be on for "bounds" to appear.
    full.SetDepthBoundsTestEnable(true);
    const Sent sent =
        Commit(full, {true, true, true, [](VkCommandBuffer, VkImageAspectFlags) {},
                      [](VkCommandBuffer, VkBool32) {}, [](VkCommandBuffer, float, float) {}});
    // Only presence is checked, since the list also holds the rest of a first commit.
    for (const char* name : {"bounds test", "bounds", "write masks", "feedback loop"}) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), name), sent.end()) << name;
    }
}

TEST(DynamicStateCommit, StencilFacesPairUp) {
    DynamicState state;
    state.SetStencilTestEnable(true);
    const StencilOps ops{vk::StencilOp::eReplace, vk::StencilOp::eKeep, vk::StencilOp::eZero,
                         vk::CompareOp::eLess};
    state.SetStencilOps(ops, ops);
    state.SetStencilReferences(0x20, 0x20);
    state.SetStencilWriteMasks(0xFF, 0xFF);
    state.SetStencilCompareMasks(0x0F, 0x0F);
    Sent sent = Commit(state);
    // Drops the rest of the first commit, such as the viewports and the "stencil test" switch, so
    // only the per-face commands are compared.
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [](const std::string& s) {
                                  return s.find("stencil op") == std::string::npos &&
                                         s.find("reference") == std::string::npos &&
                                         s.find("mask") == std::string::npos;
                              }),
               sent.end());
    // Equal faces: one command each for both.
    EXPECT_EQ(sent, (Sent{"stencil op both", "reference both 32", "write mask both 255",
                          "compare mask both"}));

    // A change of the back write mask alone sends one back command.
    state.SetStencilWriteMasks(0xFF, 0x0F);
    // The front mask is set to the 0xFF already sent, so only the back one, now 0x0F or 15, needs
    // a command.
    EXPECT_EQ(Commit(state), (Sent{"write mask back 15"}));

    // Off and on again with the values unchanged: nothing but the switch.
    state.SetStencilTestEnable(false);
    state.SetStencilWriteMasks(0xFF, 0x0F);
    EXPECT_EQ(Commit(state), (Sent{"stencil test"}));
    state.SetStencilTestEnable(true);
    EXPECT_EQ(Commit(state), (Sent{"stencil test"}));

    // A face changed while the test is off is sent once it is back on.
    state.SetStencilTestEnable(false);
    // Sends the switch to off by itself, so the next commit shows that the changed reference alone
    // sends nothing.
    Commit(state);
    state.SetStencilReferences(0x20, 0x30);
    EXPECT_EQ(Commit(state), (Sent{}));
    state.SetStencilTestEnable(true);
    // Only the back reference moved, from 0x20 to 0x30, which is 48. The front one stays as sent.
    EXPECT_EQ(Commit(state), (Sent{"stencil test", "reference back 48"}));
}

TEST(DynamicStateCommit, OnlyChangesDirty) {
    DynamicState state;
    // Gets the full first commit out of the way, which would otherwise fill the lists below.
    Commit(state);
    // Starts at y 1080 with height -1080, a viewport flipped vertically.
    const vk::Viewport viewport{0, 1080, 1920, -1080, 0, 1};
    state.SetViewports({&viewport, 1});
    EXPECT_EQ(Commit(state), (Sent{"viewports"}));
    state.SetViewports({&viewport, 1});
    // Line width 1 and no culling are what a new state already holds, so they send nothing, like
    // the repeated viewport.
    state.SetLineWidth(1.0f);
    state.SetCullMode(vk::CullModeFlagBits::eNone);
    EXPECT_TRUE(Commit(state).empty());
    // A NaN never equals the stored value.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    state.SetBlendConstants({nan, 0, 0, 0});
    EXPECT_EQ(Commit(state), (Sent{"other"}));
    state.SetBlendConstants({nan, 0, 0, 0});
    EXPECT_EQ(Commit(state), (Sent{"other"}));
    // At most 16 viewports are kept.
    const std::vector<vk::Viewport> many(20, viewport);
    state.SetViewports(many);
    EXPECT_EQ(state.Current().num_viewports, 16u);
}

} // namespace
