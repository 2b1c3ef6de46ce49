// Passes and the capture file. A frame ends where the game begins drawing
// into a display buffer, so the file holds everything drawn for the frame
// before it is shown; the display pass itself belongs to the next frame.
#include "video_core/diagnostics/frame_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "common/path_util.h"
#include "video_core/diagnostics/frame_capture_entries.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {

namespace FrameCapture {

namespace {

// A display pass this soon after the previous one is the tail of the frame
// just written, not a frame of its own.
constexpr std::size_t MinFramePasses = 8;

// Passes change this without a lock, which holds only while they arrive on one thread; the atomic
// `state` decides whether they are recorded.
Capture::Frame frame;
u32 sequence = 0;

CaptureOptions& StoredOptions() {
    static CaptureOptions options;
    return options;
}

// A null slot becomes a target with address 0, so the slots after it keep their numbers and
// Describe prints "-" for it.
Target TargetOf(const VideoCore::ImageInfo* info) {
    if (info == nullptr) return {};
    return {info->guest_address, info->pixel_format, info->size.width, info->size.height, {}};
}

std::string CaptureDirectory() {
    const std::string& dir = StoredOptions().directory;
    if (!dir.empty()) return dir;
    // Without a user directory the result is the relative path user/captures, which depends on the
    // working directory.
    const std::string user = Common::FS::GpuUserDirectory();
    return (user.empty() ? std::string{"user"} : user) + "/captures";
}

// The index is the entry's place in the list, so numbering starts at #0 in each file and passes
// share it with dispatches.
void WriteEntry(std::FILE* file, u32 index, const Capture::Entry& entry) {
    if (entry.kind == Capture::PassEntry) {
        std::fprintf(file, "\n#%u PASS draws %u (indices %llu), vs/ps", index, entry.count,
                     static_cast<unsigned long long>(entry.indices));
    } else {
        std::fprintf(file, "\n#%u COMPUTE dispatches %u, cs", index, entry.count);
    }
    for (const u64 hash : entry.shaders) {
        std::fprintf(file, " %016llx", static_cast<unsigned long long>(hash));
    }
    std::fprintf(file, "\n");
    for (std::size_t i = 0; i < entry.colors.size(); ++i) {
        std::fprintf(file, "  color%zu %s\n", i, Describe(entry.colors[i]).c_str());
    }
    if (entry.kind == Capture::PassEntry) {
        std::fprintf(file, "  depth  %s\n", Describe(entry.depth).c_str());
    }
    for (const auto& [target, writes] : entry.images) {
        std::fprintf(file, "  %s %s\n", writes ? "writes " : "samples", Describe(target).c_str());
    }
    for (const std::string& sampler : entry.samplers) {
        std::fprintf(file, "  %s\n", sampler.c_str());
    }
    if (!entry.note.empty()) std::fprintf(file, "  note: %s\n", entry.note.c_str());
    for (const std::string& buffer : entry.buffers) {
        std::fprintf(file, "%s\n", buffer.c_str());
    }
    for (const std::string& line : entry.draw_lines) {
        std::fprintf(file, "%s\n", line.c_str());
    }
}

void Write(u64 presented) {
    const std::string dir = CaptureDirectory();
    std::error_code error;
    // The error argument keeps a failure from throwing; a directory that is still missing shows up
    // as the failed open below.
    std::filesystem::create_directories(dir, error);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Two frames written within the same second differ by the sequence, which counts up even when
    // the open fails.
    const std::string path = fmt::format("{}/frame_{}_{}.txt", dir, stamp, ++sequence);
    std::string status;
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "presented buffer %#llx\n", static_cast<unsigned long long>(presented));
        for (std::size_t i = 0; i < frame.entries.size(); ++i) {
            WriteEntry(file, static_cast<u32>(i), frame.entries[i]);
        }
        std::fclose(file);
        std::printf("Frame capture: %zu passes written to %s\n", frame.entries.size(),
                    path.c_str());
        status = fmt::format("Frame captured ({} passes): {}", frame.entries.size(), path);
    } else {
        std::printf("Frame capture: cannot write %s\n", path.c_str());
        status = "Capture failed: cannot write " + path;
    }
    std::printf("Frame capture: %s\n", status.c_str());
    std::fflush(stdout);
    SetResult(std::move(status));
}

void Discard() {
    frame.entries.clear();
    frame.DropPending();
}

bool SameColors(const std::vector<Target>& colors) {
    // pass_open can still be set after the last frame was discarded, so the empty test has to come
    // before back().
    if (!frame.pass_open || frame.entries.empty()) return false;
    const Capture::Entry& last = frame.entries.back();
    return last.kind == Capture::PassEntry && last.colors == colors;
}

// A display pass: false when the pass is not to be recorded.
bool DisplayPass(u32& current) {
    if (current == Finished) return false;
    // Applies only after a frame of the same capture was written: 7 entries are dropped here and 8
    // make a file, while the capture's first frame is written however short it is.
    if (current == Capturing && frame.continuation && frame.entries.size() < MinFramePasses) {
        std::printf("Frame capture: skipped %zu passes after the display pass\n",
                    frame.entries.size());
        std::fflush(stdout);
        Discard();
        frame.pass_open = false;
        // No frame ended, so InDisplayPass stays false, and no new frame number is requested:
        // frames_left is not counted down either.
        frame.display_is_end = false;
        frame.in_display = true;
        frame.display_draws_to_log = 2;
        return false;
    }
    if (current == Capturing) {
        frame.in_display = true;
        frame.display_is_end = true;
        frame.display_draws_to_log = 2;
        // Must precede the discard, since Write reads frame.entries. The display pass that got
        // here is not among them.
        Write(LastPresented());
        Discard();
        // Tested before it is lowered, so it counts the frames still to come after this one: at 2,
        // this file is written and two more follow.
        if (frames_left == 0) {
            frame.continuation = false;
            state.store(Finished, std::memory_order_release);
        } else {
            --frames_left;
            frame.pass_open = false;
            frame.continuation = true;
            frame.next_frame_pending = true;
        }
        return false;
    }
    if (current != Armed) return false;
    // The capture begins with this display pass.
    Discard();
    frame.pass_open = false;
    state.store(Capturing, std::memory_order_release);
    // The caller's copy has to follow the stored state, because BeginPass tests it again before it
    // adds the entry.
    current = Capturing;
    return true;
}

// Any other pass: false when the pass is not to be recorded.
bool OtherPass(u32& current) {
    frame.in_display = false;
    // The new number is taken only at the first pass outside the display buffer, so until then
    // DumpFrame still returns that of the frame just written.
    if (frame.next_frame_pending) {
        frame.next_frame_pending = false;
        frame.dump_frame = ++frame.frame_counter;
    }
    // Finished lasts through the display pass that ended the capture, which keeps InDisplayPass
    // true during it; the first other pass clears the number and returns to Idle.
    if (current == Finished) {
        frame.dump_frame = 0;
        state.store(Idle, std::memory_order_release);
        return false;
    }
    // A capture need not wait for a display pass: this pass itself becomes entry 0.
    if (current == Armed) {
        Discard();
        frame.pass_open = false;
        frame.dump_frame = ++frame.frame_counter;
        state.store(Capturing, std::memory_order_release);
        current = Capturing;
    }
    return true;
}

} // namespace

namespace Capture {

Frame& Current() {
    return frame;
}

const CaptureOptions& Options() {
    return StoredOptions();
}

} // namespace Capture

std::string Describe(const Target& target) {
    if (target.address == 0) return "-";
    // For example, address 0x1000 with a 1920 by 1080 target gives "0x1000 R8G8B8A8Unorm
    // 1920x1080", and a text follows after a comma.
    std::string text = fmt::format("{:#x} {} {}x{}", target.address, vk::to_string(target.format),
                                   target.width, target.height);
    if (!target.text.empty()) text += ", " + target.text;
    return text;
}

void Configure(const CaptureOptions& options) {
    // The whole set is kept for the readers here, while the trigger and frame count are also
    // handed to the request side.
    StoredOptions() = options;
    ConfigureTrigger(options.trigger);
    ConfigureFrames(options.frames);
}

const CaptureOptions& ConfiguredOptions() {
    return StoredOptions();
}

void BeginPass(const std::array<const VideoCore::ImageInfo*, 8>& colors_in, u32 count,
               const VideoCore::ImageInfo* depth_in) {
    u32 current = state.load(std::memory_order_acquire);
    if (current == Idle) return;
    const u32 num_colors = std::min<u32>(count, 8);
    std::vector<Target> colors(num_colors);
    for (u32 i = 0; i < num_colors; ++i) {
        colors[i] = TargetOf(colors_in[i]);
    }
    // A pass with two or more colour targets is never a display pass, even if one of them is a
    // display buffer. The null test guards the address read.
    const bool display =
        num_colors == 1 && colors_in[0] != nullptr && IsDisplayBuffer(colors_in[0]->guest_address);
    // Decided first, since the two handlers may discard the entries it compares with. A display
    // pass begun again on the same target therefore continues its entry instead of ending the
    // frame.
    const bool continuing = SameColors(colors);
    if (continuing) {
        if (current == Finished) return;
    } else if (display ? !DisplayPass(current) : !OtherPass(current)) {
        return;
    }
    if (current != Capturing) {
        frame.DropPending();
        return;
    }
    Target depth = TargetOf(depth_in);
    // Same colours with another depth target still start a new entry. Depth-only passes rely on
    // this: their empty colour lists compare equal, so only the depth target tells them apart.
    if (continuing && frame.entries.back().depth == depth) return;
    Capture::Entry& entry = frame.entries.emplace_back();
    entry.kind = Capture::PassEntry;
    entry.colors = std::move(colors);
    entry.depth = std::move(depth);
    frame.pass_open = true;
}

u32 DumpFrame() {
    return frame.dump_frame;
}

bool InDisplayPass() {
    return frame.in_display && frame.display_is_end;
}

void ResetForTest() {
    // Frame numbers and file sequence start over, but the stored options stay as Configure left
    // them.
    frame = {};
    sequence = 0;
    ResetRequests();
}

} // namespace FrameCapture

// The feedback-trace filter: each situation is printed once, for at most
// 400 situations, so a long run cannot flood the console.
bool FeedbackTraceFirst(u64 key) {
    static constexpr std::size_t TraceKeys = 400;
    static std::mutex mutex;
    static std::unordered_set<u64> seen = [] {
        std::unordered_set<u64> set;
        set.max_load_factor(1.0f);
        return set;
    }();
    const std::scoped_lock lock{mutex};
    // The 400th key is still inserted and returns true; from then on each call returns false, for
    // new keys too, and the set stops growing.
    if (seen.size() >= TraceKeys) return false;
    return seen.insert(key).second;
}

} // namespace Vulkan
