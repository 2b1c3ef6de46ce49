/*
 * Checks how environment variables turn into option structures. A table pairs sets of variables
 * with the change they should make to the defaults. For each row the loop empties the environment,
 * sets the row's variables, applies the change to fresh defaults and compares the result with what
 * the readers return. The separate instance and scheduler readers run on the same environment and
 * must agree with the nested parts of the presenter's options. The process environment is shared
 * state, so a guard object saves it before the first row and restores it at the end.
 */
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/stats.h"
#include "video_core/vulkan/options.h"

namespace {

using Vulkan::PresenterOptions;

// Saving, clearing and restoring all walk this list. A variable used in a row below but absent
// here would stay set for the following rows and would not be put back after the test.
constexpr const char* Variables[]{
    "ZARN_VK_VALIDATION_SYNC",
    "ZARN_HDR",
    "ZARN_PIPELINE_BINARIES",
    "ZARN_VERTEX_INPUT_DYNAMIC",
    "ZARN_READBACK_SIDEQ",
    "ZARN_SIDEQ_COMPUTE",
    "ZARN_SIDEQ_CONCURRENT",
    "ZARN_STREAM_MEMORY",
    "ZARN_DLSS",
    "ZARN_VK_RECORD_THREAD",
    "ZARN_ASYNC_SUBMIT",
    "ZARN_DEFERRED_SUBMIT",
    "ZARN_RECORDER_TRACE",
    "ZARN_GPU_ID",
    "ZARN_VK_VALIDATION",
    "ZARN_PIPELINE_BINARY_ISOLATED",
    "ZARN_PIPELINE_CAPTURE_ONLY",
    "ZARN_BACKGROUND_WARMUP",
    "ZARN_FRAME_DUMP_TRIGGER",
    "ZARN_PRESENT_GAMMA_FIX",
};

// Clears every variable read here for the test and puts the run's own
// values back afterwards.
class CleanEnvironment {
  public:
    // Saves before it clears; the other way round every saved value would be empty and the run's
    // own settings would be lost.
    CleanEnvironment() {
        for (const char* name : Variables) {
            const char* value = std::getenv(name);
            // The text is copied because the pointer from getenv need not survive later setenv and
            // unsetenv calls. An empty optional means unset, which differs from a variable set to
            // an empty text.
            saved.emplace_back(name, value ? std::optional<std::string>{value} : std::nullopt);
        }
        Clear();
    }
    ~CleanEnvironment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                // The last argument makes setenv replace the value that the final row may have
                // left behind.
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    void Clear() {
        for (const char* name : Variables) {
            unsetenv(name);
        }
    }

  private:
    // The names point at the literals in Variables, which live as long as the program; the values
    // are owned copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// What the reader gives with nothing set; the two fence switches and the
// wait profile are the process's own, read before main.
PresenterOptions Defaults() {
    // Fields not assigned here keep the structure's own defaults. The three copied ones follow the
    // process, so the comparison also holds in a run started with those switches set.
    PresenterOptions options;
    options.scheduler.lazy_fence_kick = ZarnStats::lazy_fence_kick;
    options.scheduler.fence_batch = ZarnStats::fence_batch;
    options.scheduler.wait_profile = ZarnStats::perf_diag.begins_with_one;
    return options;
}

TEST(Options, EachVariableReachesItsField) {
    // One row: the variables to set, and a function that edits the defaults into the expected
    // result.
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::function<void(PresenterOptions&)> expect;
    };
    using O = PresenterOptions;
    // A row names just its differences from the defaults, so an empty function says that the value
    // is ignored or equals the default. A row can also pin a limit: 4294967296 is 2 to the power
    // 32, too large for s32, and must give the largest s32 rather than wrap to 0.
    const std::vector<Case> cases{
        {{}, [](O&) {}},
        // Flags: '1', 't' or 'y' as the first character, lower case only.
        {{{"ZARN_VK_VALIDATION_SYNC", "yes"}, {"ZARN_HDR", "true"}, {"ZARN_VK_VALIDATION", "1"}},
         [](O& o) { o.instance.validation_sync = o.instance.hdr_allowed = o.validation = true; }},
        {{{"ZARN_VK_VALIDATION_SYNC", "Yes"}, {"ZARN_HDR", "on"}, {"ZARN_VK_VALIDATION", "0"}},
         [](O&) {}},
        // Pipeline binaries: the device takes anything but '0'; the cache
        // only '1', 't', 'y' or unset.
        {{{"ZARN_PIPELINE_BINARIES", "0"}},
         [](O& o) { o.instance.pipeline_binaries = o.pipeline_cache = false; }},
        {{{"ZARN_PIPELINE_BINARIES", "x"}}, [](O& o) { o.pipeline_cache = false; }},
        {{{"ZARN_PIPELINE_BINARIES", "t"}}, [](O&) {}},
        {{{"ZARN_VERTEX_INPUT_DYNAMIC", "1"}},
         [](O& o) { o.instance.vertex_input_dynamic = true; }},
        {{{"ZARN_VERTEX_INPUT_DYNAMIC", "y"}},
         [](O& o) { o.instance.vertex_input_dynamic = false; }},
        {{{"ZARN_READBACK_SIDEQ", "1"}, {"ZARN_SIDEQ_COMPUTE", "1"}},
         [](O& o) {
             o.instance.readback_side_queue = o.instance.side_queue_prefers_compute = true;
         }},
        {{{"ZARN_READBACK_SIDEQ", "t"}, {"ZARN_SIDEQ_COMPUTE", "y"}}, [](O&) {}},
        {{{"ZARN_SIDEQ_CONCURRENT", "1"}}, [](O& o) { o.instance.side_queue_concurrent = true; }},
        {{{"ZARN_SIDEQ_CONCURRENT", "y"}}, [](O&) {}},
        // Stream memory: the two names exactly, anything else cached host
        // memory.
        {{{"ZARN_STREAM_MEMORY", "device"}},
         [](O& o) { o.instance.stream_memory = Vulkan::StreamMemory::DeviceLocal; }},
        {{{"ZARN_STREAM_MEMORY", "host"}},
         [](O& o) { o.instance.stream_memory = Vulkan::StreamMemory::HostUncached; }},
        {{{"ZARN_STREAM_MEMORY", "HOST"}}, [](O&) {}},
        {{{"ZARN_STREAM_MEMORY", "devices"}}, [](O&) {}},
        {{{"ZARN_STREAM_MEMORY", ""}}, [](O&) {}},
        // DLSS: off only for a leading '0'.
        {{{"ZARN_DLSS", "0"}}, [](O& o) { o.instance.dlss = false; }},
        {{{"ZARN_DLSS", "off"}}, [](O&) {}},
        {{{"ZARN_DLSS", ""}}, [](O&) {}},
        // The scheduler's roads.
        {{{"ZARN_VK_RECORD_THREAD", "0"}}, [](O& o) { o.scheduler.record_thread = false; }},
        {{{"ZARN_VK_RECORD_THREAD", "no"}}, [](O&) {}},
        {{{"ZARN_ASYNC_SUBMIT", "1"}, {"ZARN_DEFERRED_SUBMIT", "1"}, {"ZARN_RECORDER_TRACE", "1"}},
         [](O& o) {
             o.scheduler.async_submit = o.scheduler.deferred_submit = true;
             o.scheduler.recorder_trace = true;
         }},
        {{{"ZARN_ASYNC_SUBMIT", "t"}, {"ZARN_DEFERRED_SUBMIT", "y"}}, [](O&) {}},
        // Set is enough, whatever the value.
        // The presenter's own.
        {{{"ZARN_GPU_ID", "3"}}, [](O& o) { o.gpu_id = 3; }},
        {{{"ZARN_GPU_ID", "-7"}}, [](O& o) { o.gpu_id = -7; }},
        {{{"ZARN_GPU_ID", "4294967296"}}, [](O& o) { o.gpu_id = std::numeric_limits<s32>::max(); }},
        // Not a number: the automatic choice stays, not device 0.
        {{{"ZARN_GPU_ID", "none"}}, [](O& o) { o.gpu_id = -1; }},
        {{{"ZARN_GPU_ID", "3x"}}, [](O& o) { o.gpu_id = -1; }},
        {{{"ZARN_PIPELINE_BINARY_ISOLATED", "1"}, {"ZARN_PIPELINE_CAPTURE_ONLY", "y"}},
         [](O& o) { o.isolated_capture = true; }},
        {{{"ZARN_PIPELINE_BINARY_ISOLATED", "1"}}, [](O&) {}},
        {{{"ZARN_BACKGROUND_WARMUP", "0"}}, [](O& o) { o.background_warmup = false; }},
        {{{"ZARN_BACKGROUND_WARMUP", "1"}}, [](O&) {}},
        {{{"ZARN_FRAME_DUMP_TRIGGER", "/tmp/trigger"}},
         [](O& o) { o.frame_dump_trigger = "/tmp/trigger"; }},
        {{{"ZARN_PRESENT_GAMMA_FIX", "1"}}, [](O& o) { o.present_gamma_fix = true; }},
        {{{"ZARN_PRESENT_GAMMA_FIX", "y"}}, [](O&) {}},
    };
    // Must exist before the first setenv; its destructor restores the environment when the test
    // leaves this scope.
    CleanEnvironment environment;
    for (const Case& c : cases) {
        // Without this, a variable from the row before would still be set and would change this
        // row's result.
        environment.Clear();
        // Collects the row's settings, such as "ZARN_GPU_ID=3 ", so that a failure shows which row
        // it came from.
        std::string what;
        for (const auto& [name, value] : c.env) {
            setenv(name, value, 1);
            what += std::string(name) + "=" + value + " ";
        }
        PresenterOptions expected = Defaults();
        c.expect(expected);
        const PresenterOptions read = Vulkan::ReadPresenterOptions();
        EXPECT_TRUE(read == expected) << what;
        // The two narrower readers parse the same variables on their own call, so they are held to
        // the same expectation.
        EXPECT_TRUE(Vulkan::ReadInstanceOptions() == expected.instance) << what;
        EXPECT_TRUE(Vulkan::ReadSchedulerOptions() == expected.scheduler) << what;
    }
}

} // namespace
