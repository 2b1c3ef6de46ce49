// Command forms the device lacks: calls through the table are counted and
// skipped, also when a path was chosen by capabilities the device does not
// have.
#include <type_traits>

#include <gtest/gtest.h>

#include "video_core/vulkan/dynamic_state.h"
#include "video_core/vulkan/instance.h"
#include "vk_test_device.h"

namespace {

using Vulkan::CommandForm;
using Vulkan::DeviceForms;

// Each form's commands, once.
void CallEach(const DeviceForms& forms, vk::CommandBuffer cmd, CommandForm form) {
    const VkCommandBuffer raw = static_cast<VkCommandBuffer>(cmd);
    // The arguments are placeholders, with null buffers and zero counts, so callers pass only
    // forms that are absent and end in stubs. A form without a case here would leave its counter
    // unchanged and fail the count checks below.
    switch (form) {
    case CommandForm::SizedIndexBinding:
        forms.bind_index_buffer2(raw, VK_NULL_HANDLE, 0, VK_WHOLE_SIZE, VK_INDEX_TYPE_UINT16);
        break;
    case CommandForm::FeedbackLoopEnable:
        forms.set_feedback_loop_enable(raw, VK_IMAGE_ASPECT_COLOR_BIT);
        break;
    case CommandForm::DepthBounds:
        // This form has two commands and each is counted, so one pass adds 2 where the other forms
        // add 1.
        forms.set_depth_bounds_test_enable(raw, VK_TRUE);
        forms.set_depth_bounds(raw, 0.0f, 1.0f);
        break;
    case CommandForm::StaticVertexBuffers:
        forms.bind_vertex_buffers2(raw, 0, 0, nullptr, nullptr, nullptr, nullptr);
        break;
    // Count is the loops' upper bound and has no commands; the case keeps the switch complete.
    case CommandForm::Count:
        break;
    }
}

TEST(DeviceForms, FormsTheDeviceLacksAreCountedAndSkipped) {
    Vulkan::Instance& instance = VkTest::Device();
    const DeviceForms& forms = instance.GetForms();
    // What this machine's device offers: the headers know neither the sized
    // index binding nor the feedback-loop command.
    EXPECT_EQ(forms.Has(CommandForm::SizedIndexBinding), instance.SupportsMaintenance5());
    EXPECT_EQ(forms.Has(CommandForm::FeedbackLoopEnable),
              instance.SupportsAttachmentFeedbackLoop());
    EXPECT_EQ(forms.Has(CommandForm::DepthBounds), instance.GetFeatures().depthBounds == VK_TRUE);
    // Unlike the three above, this form is expected on whatever device runs the test.
    EXPECT_TRUE(forms.Has(CommandForm::StaticVertexBuffers));

    u32 absent = 0;
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
        for (u32 i = 0; i < static_cast<u32>(CommandForm::Count); ++i) {
            const auto form = static_cast<CommandForm>(i);
            // A form the device has would record these placeholder arguments for real, so it is
            // passed over.
            if (forms.Has(form)) continue;
            ++absent;
            // The counters belong to the class and not to one table, so they carry over from
            // earlier calls; only the difference from this reading is compared.
            const u64 before = DeviceForms::Skipped(form);
            CallEach(forms, cmd, form);
            // The second call shows that each call is counted, not just the first: 2 calls of 2
            // commands give 4 for DepthBounds, and 2 of 1 give 2 for the rest.
            CallEach(forms, cmd, form);
            EXPECT_EQ(DeviceForms::Skipped(form) - before,
                      form == CommandForm::DepthBounds ? 4u : 2u)
                << Vulkan::CommandFormName(form);
        }
    });
    // The number depends on the machine; 0 means the loop above had no form to check.
    RecordProperty("absent_forms", static_cast<int>(absent));
}

TEST(DeviceForms, AFormWithoutItsEntryPointsIsAbsent) {
    // Offered, but no device to load from: every form is a stub.
    const DeviceForms forms = DeviceForms::Load({}, {true, true, true, true});
    for (u32 i = 0; i < static_cast<u32>(CommandForm::Count); ++i) {
        const auto form = static_cast<CommandForm>(i);
        EXPECT_FALSE(forms.Has(form));
        const u64 before = DeviceForms::Skipped(form);
        // The command buffer is null, which works only because a stub records nothing into it.
        CallEach(forms, vk::CommandBuffer{}, form);
        // Greater-than covers both the forms that add one and DepthBounds, which adds two.
        EXPECT_GT(DeviceForms::Skipped(form), before) << Vulkan::CommandFormName(form);
    }
}

TEST(DeviceForms, InjectedFeedbackLoopCapabilityRecordsThroughTheTable) {
    Vulkan::Instance& instance = VkTest::Device();
    const DeviceForms& forms = instance.GetForms();
    // With the real command in the table nothing would be counted as skipped, and the check at the
    // end could not hold.
    if (forms.Has(CommandForm::FeedbackLoopEnable)) {
        GTEST_SKIP() << "the device has the feedback-loop command";
    }
    Vulkan::DynamicState state;
    state.SetAttachmentFeedbackLoopEnable(true);
    Vulkan::DynamicState::Capabilities caps;
    // The capability is claimed although the device lacks it, and the function is the table's
    // stub. The state therefore takes the path of a device that has the command, and the call
    // still ends in the counter.
    caps.feedback_loop = true;
    caps.feedback_loop_function = forms.set_feedback_loop_enable;
    const u64 before = DeviceForms::Skipped(CommandForm::FeedbackLoopEnable);
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
        // Only the command under test: the others would need a pass.
        state.CommitEntries(caps, [&](const auto& command) {
            using Command = std::decay_t<decltype(command)>;
            // The callback is instantiated for each command type, and the type test drops the
            // other calls at compile time.
            if constexpr (std::is_same_v<Command,
                                         Vulkan::DynamicCommands::AttachmentFeedbackLoop>) {
                command(cmd);
            }
        });
    });
    // Exactly one: 0 would mean the state never issued the command, and 2 that it issued it twice
    // for a single change.
    EXPECT_EQ(DeviceForms::Skipped(CommandForm::FeedbackLoopEnable) - before, 1u);
}

} // namespace
