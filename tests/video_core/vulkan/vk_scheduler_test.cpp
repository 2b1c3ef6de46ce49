/*
 * Runs the scheduler on a Vulkan device and checks recording order, submission, deferred
 * operations, rendering scopes and fence functions. Recorded commands gather in a chunk that a
 * kick hands to the recorder thread; they run at once when there is no recorder or the caller has
 * taken the raw command buffer. Flush and FlushAsync submit what was recorded under the current
 * tick. Tests see the outcome through a log written by a compute shader, thread ids, or hooks in
 * the global Vulkan dispatch table. Those hooks and the optimisation mask are process-wide, so a
 * test that changes one must put it back.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "gpu/zarn/zarn_copy.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"
#include "stdout_tap.h"
#include "vk_test_device.h"

namespace {

using Vulkan::Check;
using Vulkan::RecordChunk;
using Vulkan::Scheduler;

// layout(local_size_x = 1): entries[atomicAdd(count, 1)] = push.seq
constexpr u32 AppendSpirv[] = {
    0x07230203, 0x00010000, 0x0008000b, 0x0000001f, 0x00000000, 0x00020011, 0x00000001, 0x0006000b,
    0x00000001, 0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001,
    0x0005000f, 0x00000005, 0x00000004, 0x6e69616d, 0x00000000, 0x00060010, 0x00000004, 0x00000011,
    0x00000001, 0x00000001, 0x00000001, 0x00030003, 0x00000002, 0x000001c2, 0x00040005, 0x00000004,
    0x6e69616d, 0x00000000, 0x00040005, 0x00000008, 0x65646e69, 0x00000078, 0x00030005, 0x0000000a,
    0x00676f4c, 0x00050006, 0x0000000a, 0x00000000, 0x6e756f63, 0x00000074, 0x00050006, 0x0000000a,
    0x00000001, 0x72746e65, 0x00736569, 0x00040005, 0x0000000c, 0x5f676f6c, 0x00667562, 0x00040005,
    0x00000016, 0x68737550, 0x00000000, 0x00040006, 0x00000016, 0x00000000, 0x00716573, 0x00030005,
    0x00000018, 0x00006370, 0x00040047, 0x00000009, 0x00000006, 0x00000004, 0x00050048, 0x0000000a,
    0x00000000, 0x00000023, 0x00000000, 0x00050048, 0x0000000a, 0x00000001, 0x00000023, 0x00000004,
    0x00030047, 0x0000000a, 0x00000003, 0x00040047, 0x0000000c, 0x00000022, 0x00000000, 0x00040047,
    0x0000000c, 0x00000021, 0x00000000, 0x00050048, 0x00000016, 0x00000000, 0x00000023, 0x00000000,
    0x00030047, 0x00000016, 0x00000002, 0x00040047, 0x0000001e, 0x0000000b, 0x00000019, 0x00020013,
    0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00040015, 0x00000006, 0x00000020, 0x00000000,
    0x00040020, 0x00000007, 0x00000007, 0x00000006, 0x0003001d, 0x00000009, 0x00000006, 0x0004001e,
    0x0000000a, 0x00000006, 0x00000009, 0x00040020, 0x0000000b, 0x00000002, 0x0000000a, 0x0004003b,
    0x0000000b, 0x0000000c, 0x00000002, 0x00040015, 0x0000000d, 0x00000020, 0x00000001, 0x0004002b,
    0x0000000d, 0x0000000e, 0x00000000, 0x00040020, 0x0000000f, 0x00000002, 0x00000006, 0x0004002b,
    0x00000006, 0x00000011, 0x00000001, 0x0004002b, 0x00000006, 0x00000012, 0x00000000, 0x0004002b,
    0x0000000d, 0x00000014, 0x00000001, 0x0003001e, 0x00000016, 0x00000006, 0x00040020, 0x00000017,
    0x00000009, 0x00000016, 0x0004003b, 0x00000017, 0x00000018, 0x00000009, 0x00040020, 0x00000019,
    0x00000009, 0x00000006, 0x00040017, 0x0000001d, 0x00000006, 0x00000003, 0x0006002c, 0x0000001d,
    0x0000001e, 0x00000011, 0x00000011, 0x00000011, 0x00050036, 0x00000002, 0x00000004, 0x00000000,
    0x00000003, 0x000200f8, 0x00000005, 0x0004003b, 0x00000007, 0x00000008, 0x00000007, 0x00050041,
    0x0000000f, 0x00000010, 0x0000000c, 0x0000000e, 0x000700ea, 0x00000006, 0x00000013, 0x00000010,
    0x00000011, 0x00000012, 0x00000011, 0x0003003e, 0x00000008, 0x00000013, 0x0004003d, 0x00000006,
    0x00000015, 0x00000008, 0x00050041, 0x00000019, 0x0000001a, 0x00000018, 0x0000000e, 0x0004003d,
    0x00000006, 0x0000001b, 0x0000001a, 0x00060041, 0x0000000f, 0x0000001c, 0x0000000c, 0x00000014,
    0x00000015, 0x0003003e, 0x0000001c, 0x0000001b, 0x000100fd, 0x00010038};

// Takes the first memory type that the resource allows and that is both host visible and coherent,
// so callers need no flush or invalidate of mapped memory. Bit i of memoryTypeBits stands for type
// i: bits 0b110 rule out type 0. The result is a null handle when no type fits; otherwise the
// caller frees it.
vk::DeviceMemory AllocateHostVisible(vk::Device device, const Vulkan::Instance& instance,
                                     vk::MemoryRequirements req) {
    const auto& props = instance.GetMemoryProperties();
    for (u32 i = 0; i < props.memoryTypeCount; ++i) {
        const auto flags = props.memoryTypes[i].propertyFlags;
        if ((req.memoryTypeBits & (1u << i)) &&
            (flags & vk::MemoryPropertyFlagBits::eHostVisible) &&
            (flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
            return Check(device.allocateMemory({req.size, i}));
        }
    }
    return {};
}

// A GPU-written log: every Append command adds its sequence number.
class AppendLog {
  public:
    // Number of entries, not words. The shader does not check it, so one log may take at most this
    // many appends; the longest test here makes 10000.
    static constexpr u32 Capacity = 16384;

    // Creates the objects in dependency order: the pipeline needs the layout, which needs the set
    // layout, and the descriptor set is written last, when the buffer exists.
    explicit AppendLog(const Vulkan::Instance& instance) : device{instance.GetDevice()} {
        // One word more than the entries, because word 0 holds the count: (16384 + 1) * 4 = 65540
        // bytes.
        buffer = Check(
            device.createBuffer({{}, (Capacity + 1) * 4, vk::BufferUsageFlagBits::eStorageBuffer}));
        memory = AllocateHostVisible(device, instance, device.getBufferMemoryRequirements(buffer));
        Check(device.bindBufferMemory(buffer, memory, 0));
        mapped = static_cast<u32*>(Check(device.mapMemory(memory, 0, VK_WHOLE_SIZE)));
        // Fresh memory has undefined contents, while the shader adds to the count from whatever it
        // finds there.
        std::memset(mapped, 0, (Capacity + 1) * 4);
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        set_layout = Check(device.createDescriptorSetLayout({{}, 1, &binding}));
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 4};
        layout = Check(device.createPipelineLayout({{}, 1, &set_layout, 1, &push}));
        const vk::ShaderModule module =
            Check(device.createShaderModule({{}, sizeof(AppendSpirv), AppendSpirv}));
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
        pipeline = Check(device.createComputePipeline({}, info));
        // A shader module may go as soon as the pipeline built from it exists.
        device.destroyShaderModule(module);
        const vk::DescriptorPoolSize size{vk::DescriptorType::eStorageBuffer, 1};
        // Room for exactly one set. The set is freed together with the pool, which is why the
        // destructor does not free it.
        pool = Check(device.createDescriptorPool({{}, 1, 1, &size}));
        set = Check(device.allocateDescriptorSets({pool, 1, &set_layout}))[0];
        const vk::DescriptorBufferInfo buffer_info{buffer, 0, VK_WHOLE_SIZE};
        const vk::WriteDescriptorSet write{
            set, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info};
        device.updateDescriptorSets(write, {});
    }

    // The GPU must be done with the log by now. The order test ensures this by closing the
    // scheduler's scope before the log's.
    ~AppendLog() {
        device.destroyPipeline(pipeline);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorPool(pool);
        device.destroyDescriptorSetLayout(set_layout);
        device.unmapMemory(memory);
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }

    // Records into cmdbuf: append seq, then make the write visible to the
    // next append.
    void Append(vk::CommandBuffer cmdbuf, u32 seq) const {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eCompute, layout, 0, set, {});
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &seq);
        cmdbuf.dispatch(1, 1, 1);
        // Without this, two dispatches could overlap and take their slots in either order, and the
        // log would no longer show the order of recording.
        Barrier(cmdbuf);
    }

    // Both sides name reads and writes because the shader's atomic add does both. The host stage
    // is among the destinations so that a caller that has waited for the tick sees the entries
    // through the mapped pointer.
    static void Barrier(vk::CommandBuffer cmdbuf) {
        const vk::MemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eShaderRead,
            vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eHost,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite |
                vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
    }

    // Loaded atomically because the GPU may still be raising the count. Entry is a plain read, so
    // its caller first waits for the tick that wrote the entry.
    u32 Count() const { return std::atomic_ref<u32>(mapped[0]).load(); }
    u32 Entry(u32 i) const { return mapped[1 + i]; }

    // Entries [0, n) read 0..n-1.
    ::testing::AssertionResult PrefixIsSequence(u32 n) const {
        // A count above n is fine: when an early tick is checked, commands of later ticks may
        // already have run. Only a count below n means that something is missing.
        if (Count() < n) {
            return ::testing::AssertionFailure() << "count " << Count() << " below " << n;
        }
        for (u32 i = 0; i < n; ++i) {
            if (Entry(i) != i) {
                return ::testing::AssertionFailure() << "entry " << i << " is " << Entry(i);
            }
        }
        return ::testing::AssertionSuccess();
    }

  private:
    vk::Device device;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    u32* mapped = nullptr;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
};

// Turns one bit on for a scope with atomic or and and, leaving the others as they are; with on
// false it touches nothing. The bit should be off beforehand, since the destructor clears it and
// does not restore an earlier value.
struct MaskBit {
    explicit MaskBit(u32 bit_, bool on) : bit{bit_}, set{on} {
        if (set) {
            ZarnRuntime::DisabledOptimizations().fetch_or(1ull << bit);
        }
    }
    ~MaskBit() {
        if (set) {
            ZarnRuntime::DisabledOptimizations().fetch_and(~(1ull << bit));
        }
    }
    u32 bit;
    bool set;
};

// The road of the record stream's own tests: the environment's, with the
// recorder on whatever the road says.
Vulkan::SchedulerOptions WithRecorder() {
    Vulkan::SchedulerOptions options = VkTest::Road();
    options.record_thread = true;
    return options;
}

// The recorder spins a little before it sleeps; a test of what happens while
// it sleeps waits for that.
void AwaitRecorderAsleep(const Scheduler& scheduler) {
    // A scheduler without a recorder would never report one asleep, so it is let through at once.
    // There is no time limit, so nothing may keep the recorder busy meanwhile.
    while (scheduler.UsesRecorder() && !scheduler.RecorderAsleep())
        std::this_thread::yield();
}

// The environment picks the road (recorder off, async, deferred); the
// parameter sets the mask bit that forces direct recording.
class SchedulerOrder : public ::testing::TestWithParam<bool> {};

// Mixes raw command buffer use, plain commands and commands with inline data in one stream, with
// kicks and both kinds of submission in between. Each command appends its own number, so any
// command lost, doubled or moved shows as a wrong entry.
TEST_P(SchedulerOrder, TenThousandCommandsReplayInOrder) {
    auto& instance = VkTest::Device();
    const MaskBit direct{Vulkan::DisabledBit::DeferredRecording, GetParam()};
    // Declared outside the scheduler's scope because queued commands hold its address until they
    // have been replayed.
    AppendLog log{instance};
    constexpr u32 Total = 10000;
    std::vector<std::pair<u64, u32>> submitted; // (tick, commands recorded before it)
    bool hit_chunk_end = false;
    {
        Scheduler scheduler{instance, true, VkTest::Road()};
        for (u32 seq = 0; seq < Total; ++seq) {
            // Takes 13, 110, 207 and so on. The scheduler has to replay what is queued before it
            // hands out the buffer, or this entry would overtake older ones. None of the ten
            // submission points, 999 to 9999, falls in this branch or the next, so no submission
            // is skipped.
            if (seq % 97 == 13) {
                // A raw switch: the caller records into the command buffer itself.
                log.Append(scheduler.CommandBuffer(), seq);
                continue;
            }
            if (seq % 501 == 7 && scheduler.RecordsThroughChunks()) {
                // Inline data read by the command, placed so that the command
                // ends exactly at the chunk's end.
                struct Command {
                    const AppendLog* log;
                    const u32* seq;
                    void operator()(vk::CommandBuffer cmdbuf) const { log->Append(cmdbuf, *seq); }
                };
                using Typed = RecordChunk::TypedCommand<Command>;
                const u64 used = scheduler.ChunkUsed();
                const u64 room = RecordChunk::Size - used;
                // The block takes all the room except what the command itself needs, so the two
                // together end at the chunk's size. That works only from an offset that is a
                // multiple of 8 and with at least 8 bytes left for the data.
                if (used % 8 == 0 && room >= sizeof(Typed) + 8) {
                    auto* data =
                        static_cast<u32*>(scheduler.AllocateRecordData(room - sizeof(Typed)));
                    ASSERT_NE(data, nullptr);
                    *data = seq;
                    // The command keeps a pointer into the chunk and reads it at replay. This
                    // holds because block and command share one chunk.
                    scheduler.Record(Command{&log, data});
                    EXPECT_EQ(scheduler.ChunkUsed(), RecordChunk::Size);
                    hit_chunk_end = true;
                    continue;
                }
            }
            // The number is captured by value: the command may be replayed long after the loop has
            // moved on.
            scheduler.Record([&log, seq](vk::CommandBuffer cmdbuf) { log.Append(cmdbuf, seq); });
            if (seq % 1000 == 999) {
                // The tick is read before the submission, which moves the scheduler on to the next
                // one. At seq 999 this stores tick and 1000, the number of commands the tick
                // covers.
                submitted.emplace_back(scheduler.CurrentTick(), seq + 1);
                // Alternates the two: 999, 2999 and so on go through FlushAsync, 1999, 3999 and so
                // on through Flush.
                if (seq % 2000 == 999) {
                    scheduler.FlushAsync();
                } else {
                    scheduler.Flush();
                }
            } else if (seq % 50 == 0) {
                scheduler.KickRecording(false);
            }
        }
        for (const auto& [tick, before] : submitted) {
            // Waiting for one tick promises only the commands up to it, so just that prefix is
            // checked. The full count is compared after Finish.
            scheduler.Wait(tick);
            ASSERT_TRUE(log.PrefixIsSequence(before)) << "after tick " << tick;
        }
        scheduler.Finish();
        EXPECT_EQ(log.Count(), Total);
        EXPECT_TRUE(log.PrefixIsSequence(Total));
        // Only chunk recording can reach the inline data branch; with the mask bit set or no
        // recorder it is never taken.
        if (scheduler.UsesRecorder() && !GetParam()) {
            EXPECT_TRUE(hit_chunk_end);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DirectMaskBit, SchedulerOrder, ::testing::Bool());

// Follows the tick through its rules: it starts at 1, each submission moves it on by one, and a
// wait submits first only if the tick asked for is still being recorded.
TEST(Scheduler, TicksAndWaits) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, VkTest::Road()};
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    scheduler.WaitSubmitted(); // nothing submitted: returns at once
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    scheduler.Flush();
    EXPECT_EQ(scheduler.CurrentTick(), 2u);
    scheduler.WaitSubmitted();
    EXPECT_GE(scheduler.GetSemaphore().KnownTick(), 1u);
    // The current tick is submitted first.
    scheduler.Wait(2);
    EXPECT_EQ(scheduler.CurrentTick(), 3u);
    EXPECT_GE(scheduler.GetSemaphore().KnownTick(), 2u);
    // An old, complete tick neither submits nor waits.
    scheduler.Wait(1);
    EXPECT_EQ(scheduler.CurrentTick(), 3u);

    // Three caller signals plus the scheduler's own.
    std::vector<std::unique_ptr<Vulkan::Semaphore>> extra;
    Vulkan::SubmitInfo info{};
    for (int i = 0; i < 3; ++i) {
        extra.push_back(std::make_unique<Vulkan::Semaphore>(instance, "extra"));
        info.AddSignal(extra.back()->Handle(), 1);
    }
    scheduler.Flush(info);
    // Flush adds its own signal to the caller's info, so the count can be read back from it here.
    EXPECT_EQ(info.num_signal_semas, 4u);
    scheduler.Finish();
    for (auto& semaphore : extra) {
        // KnownTick gives the value last seen, so the GPU's counter has to be read again first.
        semaphore->Refresh();
        EXPECT_EQ(semaphore->KnownTick(), 1u);
    }
}

TEST(Scheduler, RecordingWithoutRecorderRunsAtOnce) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, false, VkTest::Road()};
    EXPECT_FALSE(scheduler.UsesRecorder());
    bool ran = false;
    // Capturing a local by reference and reading it without a sync is right only because this
    // scheduler runs the command inside Record.
    scheduler.Record([&](vk::CommandBuffer) { ran = true; });
    EXPECT_TRUE(ran);
    scheduler.ReserveRecordData(1 << 20); // nothing to reserve
    scheduler.KickRecording(true);
    scheduler.SyncRecording();
    EXPECT_EQ(scheduler.AllocateRecordData(16), nullptr);
    // Counts switches from chunk recording to direct recording. Without a recorder there is
    // nothing to switch from, so taking the command buffer must leave it as it was.
    const u64 switches = Scheduler::direct_recordings.load();
    EXPECT_TRUE(scheduler.CommandBuffer());
    EXPECT_EQ(Scheduler::direct_recordings.load(), switches);
}

// What the draw path left bound stays known across commands that keep it
// and is forgotten by anything else that records or a new command buffer,
// with and without the recorder.
TEST(Scheduler, KnownBindsLastOnlyUntilSomethingElseRecords) {
    auto& instance = VkTest::Device();
    // A made-up handle that is only stored and compared. It is never bound, so it need not name a
    // real pipeline.
    const vk::Pipeline bound{reinterpret_cast<VkPipeline>(u64{0x1234})};
    struct Case {
        const char* name;
        void (*between)(Scheduler&);
        bool kept;
    };
    const Case cases[] = {
        {"a command that keeps binds",
         [](Scheduler& s) { s.RecordKeepingBinds([](vk::CommandBuffer) {}); }, true},
        {"any other command", [](Scheduler& s) { s.Record([](vk::CommandBuffer) {}); }, false},
        {"the raw command buffer", [](Scheduler& s) { (void)s.CommandBuffer(); }, false},
        {"a submission", [](Scheduler& s) { s.Flush(); }, false},
    };
    for (const bool recorder : {false, true}) {
        Scheduler scheduler{instance, recorder, VkTest::Road()};
        for (const Case& c : cases) {
            // Set again for each case, because the case before may have cleared it.
            scheduler.Binds().pipeline = bound;
            c.between(scheduler);
            EXPECT_EQ(scheduler.Binds().pipeline == bound, c.kept)
                << c.name << (recorder ? ", recorder on" : ", recorder off");
        }
        scheduler.Finish();
    }
}

// The vertex input left bound matches only the same descriptions: any one
// field of either list, a list's length, or a description moved from one
// list to the other (the same bytes in all) is a change to record.
TEST(Scheduler, KnownVertexInputMatchesOnlyTheSameDescriptions) {
    using Binding = vk::VertexInputBindingDescription2EXT;
    using Attribute = vk::VertexInputAttributeDescription2EXT;
    // Owns its lists, so that each case can hold an edited copy of the base and pass spans of it
    // later.
    struct Input {
        std::vector<Binding> bindings;
        std::vector<Attribute> attributes;
    };
    const Input base{
        {{0, 16, vk::VertexInputRate::eVertex, 1}, {1, 32, vk::VertexInputRate::eInstance, 1}},
        {{0, 0, vk::Format::eR32G32B32A32Sfloat, 0}, {1, 1, vk::Format::eR8G8B8A8Unorm, 12}}};
    const auto changed = [&](auto&& edit) {
        Input input = base;
        edit(input);
        return input;
    };
    struct Case {
        const char* name;
        Input input;
        bool same;
    };
    const Case cases[] = {
        {"the same", base, true},
        {"a stride", changed([](Input& in) { in.bindings[1].stride = 36; }), false},
        {"an input rate",
         changed([](Input& in) { in.bindings[0].inputRate = vk::VertexInputRate::eInstance; }),
         false},
        {"a format",
         changed([](Input& in) { in.attributes[0].format = vk::Format::eR32G32B32Sfloat; }), false},
        {"the last offset", changed([](Input& in) { in.attributes[1].offset = 13; }), false},
        {"an attribute fewer", changed([](Input& in) { in.attributes.pop_back(); }), false},
        {"a description moved between the lists", changed([](Input& in) {
             // Two and two descriptions become three and one. Each kind is 32 bytes long, so the
             // total stays at 128 bytes and only a compare that knows where one list ends notices
             // the change.
             in.bindings.push_back({2, 8, vk::VertexInputRate::eVertex, 1});
             in.attributes.pop_back();
         }),
         false},
        {"no input", Input{}, false},
    };
    for (const Case& c : cases) {
        Vulkan::KnownBinds binds;
        const auto same = [&](const Input& input) {
            // The call both compares and remembers: a mismatch stores the new input as the known
            // one. The order of the calls below therefore matters, since each one sets up what the
            // next is compared with.
            return binds.SameVertexInput(std::span<const Binding>{input.bindings},
                                         std::span<const Attribute>{input.attributes});
        };
        // Makes the base known, which the next check relies on. Fresh binds match nothing.
        EXPECT_FALSE(same(base)) << c.name << ": nothing was known";
        EXPECT_EQ(same(c.input), c.same) << c.name;
        EXPECT_TRUE(same(c.input)) << c.name << ": now known";
        // Forgetting is not the same as knowing an empty input: after Clear even the case without
        // any input has to be recorded again.
        binds.Clear();
        EXPECT_FALSE(same(c.input)) << c.name << ": forgotten";
    }
    // Two empty inputs in a row are the same.
    Vulkan::KnownBinds binds;
    EXPECT_FALSE(binds.SameVertexInput(std::span<const Binding>{}, std::span<const Attribute>{}));
    EXPECT_TRUE(binds.SameVertexInput(std::span<const Binding>{}, std::span<const Attribute>{}));
}

TEST(Scheduler, KickThresholdAndDirectMode) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, WithRecorder()};
    std::atomic<u32> ran{0};
    struct Pad {
        // The size is chosen so that the whole command is 4096 bytes: 4072 here, 8 for the pointer
        // and 16 for what TypedCommand adds.
        std::array<u8, 4096 - 24> bytes;
        std::atomic<u32>* ran;
        void operator()(vk::CommandBuffer) const { ran->fetch_add(1); }
    };
    using Typed = RecordChunk::TypedCommand<Pad>;
    static_assert(sizeof(Typed) == 4096);
    // Seven of these fill 7 * 4096 = 28672 bytes. The small command of 4088 then brings the chunk
    // to 32760, which is 8 short of the threshold.
    for (int i = 0; i < 7; ++i) {
        scheduler.Record(Pad{{}, &ran});
    }
    // Room for a command of exactly the remaining bytes; this one pads to
    // 32 KiB - 8.
    struct Small {
        std::array<u8, 4096 - 32> bytes;
        std::atomic<u32>* ran;
        void operator()(vk::CommandBuffer) const { ran->fetch_add(1); }
    };
    static_assert(sizeof(RecordChunk::TypedCommand<Small>) == 4088);
    scheduler.Record(Small{{}, &ran});
    ASSERT_EQ(scheduler.ChunkUsed(), 32768u - 8);
    scheduler.KickRecording(false);
    // Gives the recorder time to run the commands if the kick had wrongly handed them over;
    // without the pause the check below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0u) << "below 32 KiB nothing is handed over";
    // Any command needs at least the 8 bytes still missing, so this one takes the chunk to the
    // threshold. It does not count itself, which is why the total is 8 and not 9.
    scheduler.Record([](vk::CommandBuffer) {});
    ASSERT_GE(scheduler.ChunkUsed(), 32768u);
    scheduler.KickRecording(false);
    // A kick that hands the chunk over leaves the caller with an empty one.
    EXPECT_EQ(scheduler.ChunkUsed(), 0u);
    scheduler.SyncRecording();
    EXPECT_EQ(ran.load(), 8u);

    // Direct mode: commands run at once until the next kick.
    scheduler.CommandBuffer();
    bool now = false;
    scheduler.Record([&](vk::CommandBuffer) { now = true; });
    EXPECT_TRUE(now);
    // Too little is queued for a handover, yet the kick still ends direct mode, so the next
    // command waits in the chunk again.
    scheduler.KickRecording(false);
    bool later = false;
    scheduler.Record([&](vk::CommandBuffer) { later = true; });
    EXPECT_FALSE(later);
    scheduler.SyncRecording();
    EXPECT_TRUE(later);

    // A command of exactly the room left fits; one more byte moves on.
    const u64 room = RecordChunk::Size - scheduler.ChunkUsed();
    ASSERT_NE(scheduler.AllocateRecordData(room - sizeof(Typed)), nullptr);
    scheduler.Record(Pad{{}, &ran});
    EXPECT_EQ(scheduler.ChunkUsed(), RecordChunk::Size);
    scheduler.Record([](vk::CommandBuffer) {});
    EXPECT_LT(scheduler.ChunkUsed(), 64u);
    scheduler.Finish();
}

// A sync while the recorder sleeps replays the queued commands on the
// syncing thread, in order; the recorder still takes a kick afterwards. (On
// the deferred road the recorder ends the command buffers, so it is always
// the one woken.)
TEST(Scheduler, SyncWithTheRecorderAsleepReplaysOnTheCaller) {
    auto& instance = VkTest::Device();
    Vulkan::SchedulerOptions options = WithRecorder();
    // Needed for the replay on the caller: with deferral on, this test could never see it.
    options.deferred_submit = false;
    Scheduler scheduler{instance, true, options};
    ASSERT_TRUE(scheduler.RecordsThroughChunks());
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<u32> order;
    bool on_caller = false;
    // A spurious wake of the recorder may spoil a try.
    for (u32 round = 0; round < 200 && !on_caller; ++round) {
        AwaitRecorderAsleep(scheduler);
        // The commands write to this local by reference, so the sync must come before the round
        // ends.
        std::thread::id ran_on{};
        for (u32 i = 0; i < 3; ++i) {
            // Numbers run on across rounds: round 2 records 6, 7 and 8. The check after the loop
            // can so find a command out of place in any round, whichever thread replayed it.
            scheduler.Record([&order, &ran_on, n = 3 * round + i](vk::CommandBuffer) {
                order.push_back(n);
                ran_on = std::this_thread::get_id();
            });
        }
        // Forced, because three small commands stay far below 32 KiB.
        scheduler.KickRecording(true);
        scheduler.SyncRecording();
        ASSERT_EQ(order.size(), 3u * round + 3);
        // True only if the recorder was still asleep when the sync came. Otherwise it has replayed
        // the round itself and another round is tried.
        on_caller = ran_on == caller;
    }
    EXPECT_TRUE(on_caller);
    for (u32 i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], i);
    }
    std::atomic<bool> ran{false};
    std::atomic<bool> elsewhere{false};
    // No sync follows here, since a sync could replay the command on the caller and hide a
    // recorder that no longer wakes.
    scheduler.Record([&](vk::CommandBuffer) {
        // Stored before ran, so that the loop below, on seeing ran, also finds the final value
        // here.
        elsewhere = std::this_thread::get_id() != caller;
        ran = true;
    });
    scheduler.KickRecording(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Bounded, so that a recorder that never wakes fails the test and does not hang it.
    while (!ran && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(elsewhere);
    scheduler.Finish();
}

// A kick reaches the recorder with no sync wherever its wait has got to:
// spinning, napping with the queue its own to look at, or asleep until a
// kick wakes it; a forced kick and one at 32 KiB alike. A lost wake leaves
// the wait below hanging.
TEST(Scheduler, AKickReachesTheRecorderWhereverItWaits) {
    using namespace std::chrono_literals;
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, WithRecorder()};
    ASSERT_TRUE(scheduler.RecordsThroughChunks());
    const std::thread::id caller = std::this_thread::get_id();
    // Outside the rounds: the recorder may still be in its notify when the
    // wait has returned.
    std::atomic<bool> ran{false};
    // A plain bool is enough: the command writes it before its release store to ran, and the
    // caller reads it after the acquiring wait.
    bool elsewhere = false;
    // Fills the 32 KiB at which a kick that is not forced hands over.
    struct Filler {
        // The array alone is 32 KiB, so one command passes the threshold and the kick that is not
        // forced hands it over too.
        std::array<u8, 32 * 1024> bytes;
        std::atomic<bool>* ran;
        bool* elsewhere;
        std::thread::id caller;
        void operator()(vk::CommandBuffer) const {
            *elsewhere = std::this_thread::get_id() != caller;
            ran->store(true, std::memory_order_release);
            ran->notify_one();
        }
    };
    for (const bool force : {true, false}) {
        // Idle times from none to 3 ms aim at the different stages of the recorder's wait. With
        // ten rounds for each, forced and not, that makes 80 handovers.
        for (const std::chrono::microseconds idle : {0us, 30us, 150us, 3000us}) {
            for (int round = 0; round < 10; ++round) {
                // Where the recorder's wait has got to when the kick comes.
                std::this_thread::sleep_for(idle);
                // Both flags are reset before the command is recorded, as the recorder may run it
                // at any moment after the kick.
                ran.store(false, std::memory_order_relaxed);
                elsewhere = false;
                scheduler.Record(Filler{{}, &ran, &elsewhere, caller});
                scheduler.KickRecording(force);
                ASSERT_EQ(scheduler.ChunkUsed(), 0u);
                // Waits on the flag and not with SyncRecording, which might do the replay on this
                // thread.
                ran.wait(false, std::memory_order_acquire);
                EXPECT_TRUE(elsewhere) << "after " << idle.count() << " us idle";
            }
        }
    }
    scheduler.Finish();
}

// Fixes the limits of inline data. Each breach ends the process with code 23, so it runs as a
// death test in a child process. The threadsafe style starts that child afresh, which matters
// because other threads, such as a recorder, may exist in the parent.
TEST(SchedulerDeathTest, RecordDataLimits) {
    auto& instance = VkTest::Device();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    {
        Scheduler scheduler{instance, true, WithRecorder()};
        // The largest reserve that is accepted; one byte more, as in the next case, ends the
        // process.
        scheduler.ReserveRecordData(RecordChunk::Size - 1024);
        scheduler.Finish();
    }
    auto oversized_reserve = [] {
        Scheduler scheduler{VkTest::Device(), true, WithRecorder()};
        scheduler.ReserveRecordData(RecordChunk::Size - 1023);
    };
    EXPECT_EXIT(oversized_reserve(), ::testing::ExitedWithCode(23), "");
    // The command reading a data block may not land in another chunk.
    auto reader_in_next_chunk = [] {
        Scheduler scheduler{VkTest::Device(), true, WithRecorder()};
        const u64 room = RecordChunk::Size - scheduler.ChunkUsed();
        // Leaves 16 bytes in the chunk, too few for the command with its 64-byte array, which
        // would therefore land in the next chunk, away from its data.
        scheduler.AllocateRecordData(room - 16);
        scheduler.Record([block = std::array<u8, 64>{}](vk::CommandBuffer) { (void)block; });
    };
    EXPECT_EXIT(reader_in_next_chunk(), ::testing::ExitedWithCode(23), "");
    // Nor may the chunk holding the block change or go to the recorder
    // before that command is recorded.
    auto reserve_past_open_block = [] {
        Scheduler scheduler{VkTest::Device(), true, WithRecorder()};
        // Opens a block that still waits for the command that reads it, so the large reserve that
        // follows must be refused.
        scheduler.AllocateRecordData(16);
        scheduler.ReserveRecordData(RecordChunk::Size - 1024);
    };
    EXPECT_EXIT(reserve_past_open_block(), ::testing::ExitedWithCode(23),
                "Record data block left without its command");
    auto kick_with_open_block = [] {
        Scheduler scheduler{VkTest::Device(), true, WithRecorder()};
        scheduler.Record([](vk::CommandBuffer) {});
        scheduler.AllocateRecordData(16);
        // Handing over now would give the recorder the chunk while the command for the open block
        // has yet to be written.
        scheduler.KickRecording(true);
    };
    EXPECT_EXIT(kick_with_open_block(), ::testing::ExitedWithCode(23),
                "Record data block left without its command");
}

// ---- submission roads ----

// Which thread ended each command buffer and which one submitted it.
struct RoadLog {
    // Guards the two lists, which the hooks fill from the caller, the recorder and the submission
    // thread.
    std::mutex mutex;
    std::thread::id caller;
    std::vector<std::string> ends;
    std::vector<std::string> submits;

    // Names the current thread: "caller" for the one that installed the hook, else the name given
    // to it. Linux limits thread names to 15 characters and a terminator, and "zarn:VkRecorder"
    // uses all 15.
    std::string Here() const {
        if (std::this_thread::get_id() == caller) {
            return "caller";
        }
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        return name;
    }
};
// These are globals because the dispatch table takes plain function pointers, so the hooks cannot
// capture the log or the real functions.
RoadLog* road_log = nullptr;
PFN_vkEndCommandBuffer real_end_buffer = nullptr;
PFN_vkQueueSubmit real_submit = nullptr;

struct RoadHook {
    // Sets the log and the real functions before it patches the table, since a hook may be called
    // from then on. Only one may exist at a time: a second would save the first one's hook as the
    // real function, and that hook would then call itself.
    explicit RoadHook(RoadLog& log) {
        log.caller = std::this_thread::get_id();
        road_log = &log;
        auto& table = VULKAN_HPP_DEFAULT_DISPATCHER;
        real_end_buffer = table.vkEndCommandBuffer;
        real_submit = table.vkQueueSubmit;
        table.vkEndCommandBuffer = [](VkCommandBuffer cmd) {
            {
                // The lock covers only the log and is dropped before the real call, so threads do
                // not wait for each other's driver work.
                std::scoped_lock lock{road_log->mutex};
                road_log->ends.push_back(road_log->Here());
            }
            return real_end_buffer(cmd);
        };
        table.vkQueueSubmit = [](VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                 VkFence fence) {
            {
                std::scoped_lock lock{road_log->mutex};
                road_log->submits.push_back(road_log->Here());
            }
            return real_submit(queue, count, submits, fence);
        };
    }
    // No hooked call may be running any more, because the hooks use the log pointer that is
    // cleared here. The test waits for the recorder and the submissions before it leaves the
    // scope.
    ~RoadHook() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkEndCommandBuffer = real_end_buffer;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = real_submit;
        road_log = nullptr;
    }
};

// One FlushAsync per road: the options alone decide where the command buffer
// is ended and where it reaches the queue.
TEST(SchedulerRoads, FlushAsyncEndsAndSubmitsWhereTheOptionsSay) {
    auto& instance = VkTest::Device();
    struct Case {
        const char* what;
        bool start_recorder;
        Vulkan::SchedulerOptions options;
        const char* end;
        const char* submit;
    };
    // The submission moves to its own thread whenever async is set. Ending the buffer moves to the
    // recorder only if async and deferred are both set and a recorder is running; in the other
    // cases the caller ends it.
    const Case cases[]{
        {"direct", true, {}, "caller", "caller"},
        {"async", true, {.async_submit = true}, "caller", "zarn:VkSubmit"},
        {"deferred without async defers nothing",
         true,
         {.deferred_submit = true},
         "caller",
         "caller"},
        {"async and deferred",
         true,
         {.async_submit = true, .deferred_submit = true},
         "zarn:VkRecorder",
         "zarn:VkSubmit"},
        {"async and deferred without a recorder",
         false,
         {.async_submit = true, .deferred_submit = true},
         "caller",
         "zarn:VkSubmit"},
        {"async and deferred with the recorder switched off",
         true,
         {.record_thread = false, .async_submit = true, .deferred_submit = true},
         "caller",
         "zarn:VkSubmit"},
    };
    for (const Case& c : cases) {
        Scheduler scheduler{instance, c.start_recorder, c.options};
        EXPECT_EQ(scheduler.UsesRecorder(), c.start_recorder && c.options.record_thread) << c.what;
        RoadLog log;
        {
            const RoadHook hook{log};
            scheduler.Record([](vk::CommandBuffer) {});
            scheduler.FlushAsync();
            // Both waits are needed before the hook goes: the first for the end of the command
            // buffer, the second for the submission.
            scheduler.SyncRecording();
            scheduler.WaitAsyncSubmits();
        }
        EXPECT_EQ(log.ends, std::vector<std::string>{c.end}) << c.what;
        EXPECT_EQ(log.submits, std::vector<std::string>{c.submit}) << c.what;
        // Outside the hook's scope, so what Finish ends and submits does not add to the one entry
        // expected in each list.
        scheduler.Finish();
    }
}

TEST(SchedulerRoads, StepTimingOnlyWhenAskedFor) {
    auto& instance = VkTest::Device();
    for (const bool profile : {false, true}) {
        Vulkan::SchedulerOptions options = VkTest::Road();
        options.step_profile = profile;
        Scheduler scheduler{instance, true, options};
        // The count is process-wide and grows only for timed submissions, so the test looks at the
        // difference: two flushes give 2 with the profile on and 0 without.
        const u64 timed = Vulkan::zarn_submit_count.load();
        scheduler.Flush();
        scheduler.Flush();
        EXPECT_EQ(Vulkan::zarn_submit_count.load() - timed, profile ? 2u : 0u);
        scheduler.Finish();
    }
}

// Two call sites of the switch, kept out of line and unlike each other so
// that each stays one caller address.
[[gnu::noinline]] void SwitchFromA(Scheduler& scheduler, int count) {
    for (int i = 0; i < count; ++i) {
        // Switches to direct recording, and the kick after it switches back. Without that kick the
        // second turn would find direct mode already on and would not count as a switch.
        scheduler.CommandBuffer();
        scheduler.KickRecording(false);
    }
}

[[gnu::noinline]] void SwitchFromB(Scheduler& scheduler, int count) {
    for (int i = count; i > 0; --i) {
        scheduler.KickRecording(false);
        scheduler.CommandBuffer();
    }
    // The loop ends in direct mode. This last kick leaves it, so that the first switch of the next
    // caller counts.
    scheduler.KickRecording(false);
}

// Every 2000th switch to direct recording reports its callers, the most
// frequent first, and the next report counts afresh.
TEST(SchedulerRoads, RecorderTraceReportsTheCallersOfDirectSwitches) {
    auto& instance = VkTest::Device();
    Vulkan::SchedulerOptions options = WithRecorder();
    options.recorder_trace = true;
    Scheduler scheduler{instance, true, options};
    const auto from_a = [&](int count) { SwitchFromA(scheduler, count); };
    const auto from_b = [&](int count) { SwitchFromB(scheduler, count); };
    ::testing::internal::CaptureStdout();
    // 1200 and 799 make 1999 switches, one short of a report, so nothing may be printed yet.
    from_a(1200);
    from_b(799);
    // Printed text may still sit in the stdio buffer, where the capture would miss it.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    // The 2000th switch brings the report. The second caller now stands at 799 + 1 = 800 and so
    // comes after the first with 1200.
    from_b(1);
    std::fflush(stdout);
    const std::string report = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the first line.
    EXPECT_EQ(report.rfind("Recorder sync caller: 1200 x ?+0x", 0), 0u) << report;
    EXPECT_NE(report.find("\nRecorder sync caller: 800 x ?+0x"), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;

    ::testing::internal::CaptureStdout();
    // The totals began again at the report, so it takes another 1999 switches and one more. The
    // first caller then shows 2000, not 3200.
    from_a(1999);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    from_a(1);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("Recorder sync caller: 2000 x ?+0x"),
              0u);
    scheduler.Finish();

    // The same number of switches with the trace left as the options have it must print nothing.
    Scheduler quiet{instance, true, WithRecorder()};
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 2000; ++i) {
        quiet.CommandBuffer();
        quiet.KickRecording(false);
    }
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    quiet.Finish();
}

// ---- deferred operations ----

std::atomic<u64> counter_reads{0};
PFN_vkGetSemaphoreCounterValue real_counter_read = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL CountingCounterRead(VkDevice device, VkSemaphore semaphore,
                                                   uint64_t* value) {
    counter_reads.fetch_add(1);
    return real_counter_read(device, semaphore, value);
}

// Counts the GPU counter reads through the dispatch table.
struct CounterReadHook {
    // One at a time, as a second hook would take the counting function for the real one and never
    // reach the driver.
    CounterReadHook() {
        real_counter_read = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetSemaphoreCounterValue;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetSemaphoreCounterValue = &CountingCounterRead;
    }
    ~CounterReadHook() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetSemaphoreCounterValue = real_counter_read;
    }
};

TEST(SchedulerDeferred, OperationsRunOnceTheirTickIsComplete) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, VkTest::Road()};
    std::vector<int> order;
    // The operations below belong to this tick, which is still being recorded, so the first poll
    // must not run them.
    const u64 tick = scheduler.CurrentTick();
    for (int i = 0; i < 3; ++i) {
        scheduler.DeferOperation([&order, i] { order.push_back(i); });
    }
    scheduler.PopPendingOperations();
    EXPECT_TRUE(order.empty());
    scheduler.Flush();
    // Deferred after the submission, so it carries the next tick and has to stay behind when the
    // first three run.
    scheduler.DeferOperation([&order] { order.push_back(3); });
    scheduler.Wait(tick);
    scheduler.PopPendingOperations();
    // Refreshed at most every 32nd poll, so poll until the cached tick moves.
    for (int i = 0; i < 64 && order.size() < 3; ++i) {
        scheduler.PopPendingOperations();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "the newer tick's operation waits";

    // An operation that defers another neither deadlocks nor runs it in the
    // same pass.
    bool inner = false;
    scheduler.DeferOperation([&] { scheduler.DeferOperation([&] { inner = true; }); });
    // The outer one runs at a submission after its tick; the inner one carries
    // the tick being recorded then.
    for (int i = 0; i < 3; ++i) {
        scheduler.Finish();
    }
    scheduler.PopPendingOperations();
    EXPECT_TRUE(inner);
    // The three operations of the first tick and the one of the second; the nested pair sets only
    // its flag.
    EXPECT_EQ(order.size(), 4u);
}

TEST(SchedulerDeferred, PollingRefreshesEvery32ndPoll) {
    auto& instance = VkTest::Device();
    for (const bool every_poll : {false, true}) {
        Scheduler scheduler{instance, false, VkTest::Road()};
        // Its tick is never submitted here, so it stays pending and gives each poll a reason to
        // look at the tick.
        scheduler.DeferOperation([] {});
        const MaskBit bit{Vulkan::DisabledBit::TickRefreshEveryPoll, every_poll};
        const CounterReadHook hook;
        // Cleared after the scheduler is built and the hook is in place, so only reads made by the
        // polls count.
        counter_reads = 0;
        // 31 polls use the known tick and make no read, and the 32nd makes the first. With the
        // mask bit set each poll reads, giving 31 and then 32.
        for (int i = 0; i < 31; ++i) {
            scheduler.PopPendingOperations();
        }
        EXPECT_EQ(counter_reads.load(), every_poll ? 31u : 0u);
        scheduler.PopPendingOperations();
        EXPECT_EQ(counter_reads.load(), every_poll ? 32u : 1u);
    }
}

TEST(SchedulerDeferred, PriorityOperationRunsWithoutAnotherSubmission) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, VkTest::Road()};
    std::atomic<int> ran{0};
    // Deferred before the flush, so it waits for the tick that the flush submits. Nothing calls
    // the scheduler in the loop below, so the operation has to run by itself.
    scheduler.DeferPriorityOperation([&] { ran = 1; });
    scheduler.Flush();
    for (int i = 0; i < 2000 && ran == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), 1);
    scheduler.Finish();
}

// The priority thread's stuck line is the semaphore's, GPU counter included.
TEST(SchedulerDeferred, StuckPriorityWaitReportsTheCounter) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, false, VkTest::Road()};
    std::atomic<int> ran{0};
    std::string out;
    {
        // In place before the wait begins, so that no part of the line is missed.
        StdoutTap tap;
        scheduler.DeferPriorityOperation([&] { ran = 1; });
        // Tick 1 has not been submitted, so the wait for it cannot end and is reported as stuck.
        // The flush comes only after the line has been seen, and completes the tick.
        EXPECT_TRUE(tap.WaitFor("\n", std::chrono::seconds(30)));
        scheduler.Flush();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ran == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The text is taken only after the operation has run, so a second report printed by then
        // would break the exact compare below.
        out = tap.Text();
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(out, "zarn: GPU wait on work stuck over 2 s: waiting for tick 1, counter 0, known 0, "
                   "current 1\n");
    scheduler.Finish();
}

TEST(SchedulerDeferred, DestructionWithWorkThatNeverCompletesIsQuick) {
    auto& instance = VkTest::Device();
    const auto start = std::chrono::steady_clock::now();
    // Both flags live outside the scheduler's scope, so they can be checked after it is gone.
    bool ran = false;
    bool deferred_ran = false;
    {
        Scheduler scheduler{instance, true, VkTest::Road()};
        scheduler.Record([](vk::CommandBuffer) {});
        // Deferred into the record stream where the environment allows it.
        scheduler.FlushAsync();
        // Belongs to the tick after the FlushAsync, which is never submitted. The destructor must
        // not wait for it, and drops this operation and the next without running them.
        scheduler.DeferPriorityOperation([&] { ran = true; });
        scheduler.DeferOperation([&] { deferred_ran = true; });
        scheduler.Record([](vk::CommandBuffer) {});
    }
    // Only a hang matters here; the bound leaves room for a loaded host.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(deferred_ran);
}

// A scheduler's destruction waits for the device to go idle, which uses the
// queue another scheduler's thread submits to meanwhile.
TEST(SchedulerQueue, DestroyingOneWhileAnotherSubmits) {
    auto& instance = VkTest::Device();
    Scheduler busy{instance, true, VkTest::Road()};
    std::atomic<bool> done{false};
    // Only this thread uses the busy scheduler until the join; the main thread's Finish comes
    // after it. The two schedulers meet at the device's queue alone.
    std::thread submitter([&] {
        while (!done) {
            busy.Record([](vk::CommandBuffer) {});
            busy.Flush();
        }
    });
    for (int i = 0; i < 20; ++i) {
        Scheduler passing{instance, false, VkTest::Road()};
        // Gives each short-lived scheduler a submission of its own, so that its destruction has
        // work to wait for.
        passing.Flush();
    }
    done = true;
    submitter.join();
    busy.Finish();
}

// ---- rendering scopes ----

std::atomic<u32> begins{0};
std::atomic<u32> ends{0};
PFN_vkCmdBeginRendering real_begin = nullptr;
PFN_vkCmdEndRendering real_end = nullptr;

struct RenderingHook {
    // The counters are atomic because the recorder may be the thread that calls the hooks. They
    // start from 0 with each hook, so a test counts its own passes only.
    RenderingHook() {
        real_begin = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering;
        real_end = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndRendering;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering = [](VkCommandBuffer cmd,
                                                               const VkRenderingInfo* info) {
            begins.fetch_add(1);
            real_begin(cmd, info);
        };
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndRendering = [](VkCommandBuffer cmd) {
            ends.fetch_add(1);
            real_end(cmd);
        };
        begins = 0;
        ends = 0;
    }
    ~RenderingHook() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginRendering = real_begin;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndRendering = real_end;
    }
};

// A 4x4 image with its memory and a view, owned together. Tests declare it before the scheduler,
// so it is destroyed after it.
struct Target {
    Target(const Vulkan::Instance& instance, vk::Format format, vk::ImageUsageFlags usage,
           vk::ImageAspectFlags aspect)
        : device{instance.GetDevice()} {
        image = Check(device.createImage({{},
                                          vk::ImageType::e2D,
                                          format,
                                          {4, 4, 1},
                                          1,
                                          1,
                                          vk::SampleCountFlagBits::e1,
                                          vk::ImageTiling::eOptimal,
                                          usage}));
        // The image is never mapped; it only shares the helper, so its memory requirements must
        // allow a host-visible type.
        memory = AllocateHostVisible(device, instance, device.getImageMemoryRequirements(image));
        Check(device.bindImageMemory(image, memory, 0));
        view = Check(device.createImageView(
            {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}}));
        range = vk::ImageSubresourceRange{aspect, 0, 1, 0, 1};
    }
    // Goes from the view to the image to the memory, each before what it depends on.
    ~Target() {
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    // Starts from the undefined layout, which discards the contents. That suits a fresh image, and
    // the range covers all aspects of the target, so depth and stencil change together.
    void ToLayout(vk::CommandBuffer cmdbuf, vk::ImageLayout layout) const {
        const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryWrite,
                                              vk::PipelineStageFlagBits2::eAllCommands,
                                              vk::AccessFlagBits2::eMemoryRead |
                                                  vk::AccessFlagBits2::eMemoryWrite,
                                              vk::ImageLayout::eUndefined,
                                              layout,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              range};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }
    vk::Device device;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
    vk::ImageSubresourceRange range;
};

// A 4x4 pass over one colour view in the attachment layout.
Vulkan::RenderState ColorPass(vk::ImageView view) {
    // Begins with a default state, so two passes over one view are equal until a test edits a
    // field.
    Vulkan::RenderState state;
    state.num_color_attachments = 1;
    state.color_attachments[0].image_view = view;
    state.color_attachments[0].image_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    state.width = 4;
    state.height = 4;
    state.layers = 1;
    return state;
}

TEST(SchedulerRendering, PassesOpenAndCloseOnlyWhenTargetsChange) {
    auto& instance = VkTest::Device();
    Target color{instance, vk::Format::eR8G8B8A8Unorm, vk::ImageUsageFlagBits::eColorAttachment,
                 vk::ImageAspectFlagBits::eColor};
    Target depth{instance, vk::Format::eD32SfloatS8Uint,
                 vk::ImageUsageFlagBits::eDepthStencilAttachment,
                 vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil};
    Scheduler scheduler{instance, true, VkTest::Road()};
    // The transitions go in before the hook is set and before any pass is open, as a layout change
    // of this kind does not belong inside rendering.
    color.ToLayout(scheduler.CommandBuffer(), vk::ImageLayout::eColorAttachmentOptimal);
    depth.ToLayout(scheduler.CommandBuffer(), vk::ImageLayout::eDepthStencilAttachmentOptimal);
    const RenderingHook hook;

    Vulkan::RenderState state = ColorPass(color.view);
    state.color_attachments[0].clear = 1;

    const u64 pass_ends = ZarnStats::fh3_pass_ends.load();
    scheduler.EndRendering(); // none open: nothing
    scheduler.BeginRendering(state);
    scheduler.BeginRendering(state);
    // The begin may still wait in the chunk; the hooks see it only once it has been replayed.
    scheduler.SyncRecording();
    EXPECT_EQ(begins.load(), 1u);
    EXPECT_EQ(ends.load(), 0u);
    EXPECT_EQ(ZarnStats::fh3_pass_ends.load(), pass_ends);

    Vulkan::RenderState other = state;
    // The clear value alone makes the state a different one: the open pass is ended and a new one
    // begun, though the view is the same.
    other.color_attachments[0].clear_value.color.float32[0] = 1.0f;
    scheduler.BeginRendering(other);
    scheduler.SyncRecording();
    EXPECT_EQ(begins.load(), 2u);
    EXPECT_EQ(ends.load(), 1u);

    // Depth and stencil only; the stencil aspect uses the depth view.
    Vulkan::RenderState depth_only;
    depth_only.depth_view = depth.view;
    depth_only.depth_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_only.has_depth = 1;
    depth_only.depth_clear = 1;
    depth_only.has_stencil = 1;
    depth_only.width = 4;
    depth_only.height = 4;
    depth_only.layers = 1;
    scheduler.BeginRendering(depth_only);
    EXPECT_TRUE(scheduler.IsRendering());
    // A submission closes the pass; the same state opens a new one after it.
    scheduler.Flush();
    EXPECT_FALSE(scheduler.IsRendering());
    scheduler.BeginRendering(depth_only);
    scheduler.Finish();
    // Four passes in all: the first state, the other clear value, and the depth state before and
    // after the flush. The repeated begin added none, and Finish closes the last.
    EXPECT_EQ(begins.load(), 4u);
    EXPECT_EQ(ends.load(), 4u);
    EXPECT_EQ(ZarnStats::fh3_pass_ends.load(), pass_ends + 4);
}

// A caller's serial stands for the compare only while the rendering it
// names is still the open one.
TEST(SchedulerRendering, AnOpenSerialKeepsOnlyThePassItNames) {
    auto& instance = VkTest::Device();
    Target color{instance, vk::Format::eR8G8B8A8Unorm, vk::ImageUsageFlagBits::eColorAttachment,
                 vk::ImageAspectFlagBits::eColor};
    Scheduler scheduler{instance, true, VkTest::Road()};
    color.ToLayout(scheduler.CommandBuffer(), vk::ImageLayout::eColorAttachmentOptimal);
    const RenderingHook hook;

    const Vulkan::RenderState state = ColorPass(color.view);
    Vulkan::RenderState other = state;
    // Same view, smaller area: enough to count as another pass.
    other.width = 2;

    scheduler.BeginRendering(state);
    const u64 first = scheduler.PassSerial();
    scheduler.BeginRendering(state, first);
    EXPECT_EQ(scheduler.PassSerial(), first);
    // Another pass in between: the old serial no longer keeps it.
    scheduler.BeginRendering(other);
    // The state equals the one the serial was taken for, but a different pass is open now, so the
    // serial must not be believed. The other pass took first + 1 and this one takes first + 2.
    scheduler.BeginRendering(state, first);
    EXPECT_EQ(scheduler.ActivePass(), state);
    EXPECT_EQ(scheduler.PassSerial(), first + 2);
    // An ended pass is begun again, serial or not.
    scheduler.EndRendering();
    // The serial is the latest one, yet its pass has been ended, so keeping it would leave no
    // rendering open.
    scheduler.BeginRendering(state, scheduler.PassSerial());
    EXPECT_TRUE(scheduler.IsRendering());
    scheduler.Finish();
    EXPECT_EQ(begins.load(), 4u);
    EXPECT_EQ(ends.load(), 4u);
}

// ---- guest fence ordering ----

TEST(SchedulerFences, FencesFollowTheirCopiesAndStayInOrder) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, VkTest::Road()};
    constexpr u64 Fences = 100000;
    // Static so that the copy function, which has no captures, can reach it. It outlives the test
    // and is therefore set to 0 by hand for repeated runs.
    static std::atomic<u64> copies_done;
    copies_done = 0;
    std::atomic<u64> fences_run{0};
    std::atomic<u64> failures{0};
    u64 copies_queued = 0;
    ZarnCopy::Item item{
        [](const ZarnCopy::Item&) { copies_done.fetch_add(1); }, nullptr, 0, nullptr, 64, nullptr};
    for (u64 fence = 0; fence < Fences; ++fence) {
        // Every third fence brings a copy: fences 0 to 2 need one copy done, fences 3 to 5 two,
        // and so on up to 33334.
        if (fence % 3 == 0) {
            item.guest_addr = ++copies_queued;
            ZarnCopy::QueueCopy(item);
        }
        if (fence % 5 == 0) {
            // Empty host copy commands between the fences, so that the order is tested with both
            // kinds of work in the stream.
            scheduler.RecordHostCopy([&](vk::CommandBuffer) {});
        }
        // Taken by value when the fence is recorded; the running total would have grown by the
        // time the function runs.
        const u64 needed = copies_queued;
        scheduler.SignalAfterHostCopies([&, fence, needed] {
            // Checks both promises: all copies queued before this fence are done, and exactly as
            // many fences have run as came before it. A fence that is too early for its copies is
            // not counted either, so the total below is off as well.
            if (copies_done.load() < needed || fences_run.fetch_add(1) != fence) {
                failures.fetch_add(1);
            }
        });
        if (fence % 10000 == 9999) {
            scheduler.FlushAsync();
        }
    }
    // Must return before the locals used by the fence functions go out of scope.
    scheduler.WaitDeferredSignals();
    EXPECT_EQ(fences_run.load(), Fences);
    EXPECT_EQ(failures.load(), 0u);
    scheduler.WaitHostCopies();
    EXPECT_EQ(copies_done.load(), copies_queued);
    scheduler.Finish();
}

// A fence function forces a kick unless the lazy kick is on; batched, it
// is not even recorded until the next kick.
TEST(SchedulerFences, LazyKickAndBatchingFollowTheOptions) {
    auto& instance = VkTest::Device();
    struct Case {
        const char* what;
        bool lazy, batch;
        u32 unkicked;
        bool recorded;
    };
    // With a kick the chunk is empty again and no signal is left over. A lazy fence sits in the
    // chunk and counts as one; a batched one counts too, but takes no room in the chunk yet.
    const Case cases[]{
        {"every fence kicks", false, false, 0, false},
        {"lazy", true, false, 1, true},
        {"lazy and batched", true, true, 1, false},
    };
    for (const Case& c : cases) {
        Vulkan::SchedulerOptions options = WithRecorder();
        options.lazy_fence_kick = c.lazy;
        options.fence_batch = c.batch;
        Scheduler scheduler{instance, true, options};
        std::atomic<bool> ran{false};
        const u64 used = scheduler.ChunkUsed();
        scheduler.SignalAfterHostCopies([&] { ran = true; });
        EXPECT_EQ(scheduler.SignalsSinceKick(), c.unkicked) << c.what;
        EXPECT_EQ(scheduler.ChunkUsed() > used, c.recorded) << c.what;
        // Hands over whatever the options held back, so the wait below ends in all three cases.
        scheduler.KickUnkickedSignals();
        EXPECT_EQ(scheduler.SignalsSinceKick(), 0u) << c.what;
        scheduler.WaitDeferredSignals();
        EXPECT_TRUE(ran.load()) << c.what;
        scheduler.Finish();
    }
}

// A fence from a caller that records nothing more replays the commands
// before it on the caller while the recorder sleeps, in order, and has run,
// as on the recorder, when the call returns; a busy caller's fence wakes the
// recorder instead.
TEST(SchedulerFences, AnIdleCallersFenceReplaysOnItWhileTheRecorderSleeps) {
    auto& instance = VkTest::Device();
    Vulkan::SchedulerOptions options = WithRecorder();
    options.deferred_submit = false;
    // A lazy or batched fence records no kick of its own (the suite also
    // runs with them on).
    options.lazy_fence_kick = false;
    options.fence_batch = false;
    Scheduler scheduler{instance, true, options};
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<u32> order;
    bool on_caller = false;
    // A spurious wake of the recorder may spoil a try.
    for (u32 round = 0; round < 200 && !on_caller; ++round) {
        AwaitRecorderAsleep(scheduler);
        std::thread::id ran_on{};
        std::atomic<bool> fenced{false};
        std::atomic<bool> as_recorder{false};
        scheduler.Record([&order, &ran_on, round](vk::CommandBuffer) {
            order.push_back(round);
            ran_on = std::this_thread::get_id();
        });
        // The final argument says that the caller will record nothing more for now, which allows
        // the replay on this thread.
        scheduler.SignalAfterHostCopies(
            [&] {
                // Tells code run by the replay that it stands in for the recorder. It is true
                // inside the function and false again once the call has returned.
                as_recorder = Scheduler::ReplayingForRecorder();
                fenced = true;
            },
            true);
        on_caller = ran_on == caller;
        // The fence is sure to have run at this point only if the replay was on this thread;
        // otherwise the recorder may still be at it.
        if (on_caller) {
            EXPECT_TRUE(fenced.load());
            EXPECT_TRUE(as_recorder.load());
            EXPECT_FALSE(Scheduler::ReplayingForRecorder());
        }
        // The functions refer to locals of this round, so they must have run before it ends.
        scheduler.WaitDeferredSignals();
        ASSERT_EQ(order.size(), round + 1u);
    }
    EXPECT_TRUE(on_caller);
    for (u32 i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], i);
    }
    AwaitRecorderAsleep(scheduler);
    std::atomic<bool> elsewhere{false};
    scheduler.Record([&](vk::CommandBuffer) { elsewhere = std::this_thread::get_id() != caller; });
    // Without the idle mark the same sleeping recorder is woken, and the command before the fence
    // runs there.
    scheduler.SignalAfterHostCopies([] {});
    scheduler.WaitDeferredSignals();
    EXPECT_TRUE(elsewhere.load());
    scheduler.Finish();
}

// With the deferred wait switched off a fence may stay outstanding; the
// wait of the fences' owner before it goes away still holds.
TEST(SchedulerFences, TheOwnersWaitHoldsWithTheWaitSwitchedOff) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, true, WithRecorder()};
    std::atomic<bool> copy_may_end{false};
    // Holds back the fence for as long as the test likes, since a fence waits for the copies
    // queued before it.
    ZarnCopy::Async([&] {
        while (!copy_may_end.load())
            std::this_thread::yield();
    });
    std::atomic<bool> ran{false};
    scheduler.SignalAfterHostCopies([&] { ran = true; });
    auto& mask = ZarnRuntime::DisabledOptimizations();
    const u64 saved = mask.load();
    // The bit is added to the saved mask after the fence is queued, so only the waits are
    // affected. The first wait then returns with the fence still outstanding.
    mask = saved | (u64{1} << Vulkan::DisabledBit::DeferredSignalWait);
    scheduler.WaitDeferredSignals();
    EXPECT_FALSE(ran.load()) << "the copy before the fence has not ended";
    // Released from another thread, because this one is about to block in the wait.
    std::thread ender([&] { copy_may_end = true; });
    // With true the wait holds whatever the mask says, and the captured flag can go away
    // afterwards.
    scheduler.WaitDeferredSignals(true);
    EXPECT_TRUE(ran.load());
    ender.join();
    mask = saved;
    scheduler.Finish();
}

TEST(SchedulerFences, WithoutRecorderTheFenceRunsBeforeReturning) {
    auto& instance = VkTest::Device();
    Scheduler scheduler{instance, false, VkTest::Road()};
    std::atomic<bool> copied{false};
    // The copy takes a few milliseconds, so a fence that did not wait for it would find the flag
    // still false.
    ZarnCopy::Async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        copied = true;
    });
    bool ran = false;
    scheduler.SignalAfterHostCopies([&] {
        EXPECT_TRUE(copied.load());
        ran = true;
    });
    EXPECT_TRUE(ran);
    scheduler.WaitDeferredSignals(); // nothing outstanding
}

} // namespace
