// What each draw and dispatch of a captured frame used. Reports collect
// until the draw or dispatch that follows them, which folds them into its
// entry de-duplicated and capped: a frame of thousands of draws stays a
// readable file.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "video_core/diagnostics/frame_capture_entries.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan::FrameCapture {

namespace {

using Capture::Entry;

// Keeps the order of first use, which Dispatch relies on when it compares shaders[0]. Once the
// list is full, further hashes are dropped silently.
void AddShader(Entry& entry, u64 hash) {
    if (entry.shaders.size() >= Capture::MaxShaders) return;
    if (std::find(entry.shaders.begin(), entry.shaders.end(), hash) != entry.shaders.end()) return;
    entry.shaders.push_back(hash);
}

// Moves the pending images and samplers into the entry and empties both lists, even when a cap
// stops the copying early. AddDrawLine must therefore run first, or its line would name no images
// or samplers. The write flag is part of the comparison, so an image both sampled and written is
// listed twice.
void AddSampled(Entry& entry) {
    Capture::Frame& frame = Capture::Current();
    for (const auto& item : frame.pending_sampled) {
        if (entry.images.size() >= Capture::MaxImages) break;
        if (std::find(entry.images.begin(), entry.images.end(), item) == entry.images.end()) {
            entry.images.push_back(item);
        }
    }
    frame.pending_sampled.clear();
    for (std::string& text : frame.pending_samplers) {
        if (entry.samplers.size() >= Capture::MaxSamplers) break;
        if (std::find(entry.samplers.begin(), entry.samplers.end(), text) == entry.samplers.end()) {
            entry.samplers.push_back(std::move(text));
        }
    }
    frame.pending_samplers.clear();
}

// The text up to its N-th line break, counted from after its first byte.
std::string_view FirstLines(std::string_view text, u32 lines) {
    // Searching from at + 1 passes over a line break in the very first byte. For a buffer text, 9
    // lines keep the header and eight rows of eight words, and 1 line keeps the header alone.
    std::size_t at = 0;
    for (u32 i = 0; i < lines; ++i) {
        at = text.find('\n', at + 1);
        if (at == std::string_view::npos) return text;
    }
    return text.substr(0, at);
}

// Reads the pending lists without emptying them, so the entry can still take them afterwards.
// Unlike the entry's own lists, a line repeats whatever earlier draws already named.
void AddDrawLine(Entry& entry, std::string line) {
    const Capture::Frame& frame = Capture::Current();
    for (const auto& [target, writes] : frame.pending_sampled) {
        line += fmt::format("\n    {} {}", writes ? "writes " : "samples", Describe(target));
    }
    for (const std::string& text : frame.pending_samplers) {
        line += "\n    " + text;
    }
    for (const std::string& text : frame.pending_buffers) {
        line += "\n  ";
        line += FirstLines(text, Capture::Options().lines);
    }
    entry.draw_lines.push_back(std::move(line));
}

// The caller must have counted the current draw or dispatch already: counts 1 to 4 keep their
// texts, and from the fifth on they are discarded. The pending list is emptied either way, so
// texts do not pass to the next draw.
void TakeBuffers(Entry& entry) {
    Capture::Frame& frame = Capture::Current();
    if (entry.count <= Capture::BufferDraws) {
        for (std::string& text : frame.pending_buffers) {
            entry.buffers.push_back(std::move(text));
        }
    }
    frame.pending_buffers.clear();
}

} // namespace

void Draw(u64 vs, u64 ps, u32 indices, u32 instances) {
    Capture::Frame& frame = Capture::Current();
    // Stands before the state test because these lines are printed whether or not a frame is being
    // captured.
    if (frame.display_draws_to_log > 0 && frame.in_display) {
        --frame.display_draws_to_log;
        std::printf("Frame capture: display pass draw vs %016llx ps %016llx indices %u\n",
                    static_cast<unsigned long long>(vs), static_cast<unsigned long long>(ps),
                    indices);
        std::fflush(stdout);
    }
    // A draw counts only towards a pass entry that is already the newest one; it does not open an
    // entry itself.
    if (state.load(std::memory_order_acquire) != Capturing || frame.entries.empty() ||
        frame.entries.back().kind != Capture::PassEntry) {
        return;
    }
    Entry& entry = frame.entries.back();
    ++entry.count;
    // An instance count of 0 counts as 1, and the product is taken in 64 bits. 36 indices with 0
    // instances add 36, with 10 instances 360.
    entry.indices += u64{indices} * std::max(instances, 1u);
    if (Capture::Options().per_draw) {
        AddDrawLine(entry, fmt::format("  draw {} vs {:016x} ps {:016x} indices {} instances {}",
                                       entry.count, vs, ps, indices, instances));
    }
    AddShader(entry, vs);
    AddShader(entry, ps);
    AddSampled(entry);
    TakeBuffers(entry);
}

// Folds consecutive dispatches of one shader into a single entry. Shader A with 8x8x1 groups, A
// with 4x4x1, then B give two entries: the first has count 2 and keeps the note "groups 8x8x1" of
// its first dispatch. The differing group counts show only in the per-draw lines.
void Dispatch(u64 cs, u32 x, u32 y, u32 z) {
    Capture::Frame& frame = Capture::Current();
    if (state.load(std::memory_order_acquire) != Capturing) {
        // Reports made for this dispatch must not turn up in a later one's entry.
        frame.DropPending();
        return;
    }
    if (frame.entries.empty() || frame.entries.back().kind != Capture::ComputeEntry ||
        frame.entries.back().shaders.empty() || frame.entries.back().shaders[0] != cs) {
        Entry& entry = frame.entries.emplace_back();
        entry.kind = Capture::ComputeEntry;
        entry.count = 1;
        entry.shaders = {cs};
        entry.note = fmt::format("groups {}x{}x{}", x, y, z);
    } else {
        ++frame.entries.back().count;
    }
    // Fetched again after the branch, since emplace_back can move the entries.
    Entry& entry = frame.entries.back();
    if (Capture::Options().per_draw) {
        AddDrawLine(entry, fmt::format("  dispatch {} cs {:016x} groups {}x{}x{}", entry.count, cs,
                                       x, y, z));
    }
    AddSampled(entry);
    TakeBuffers(entry);
    frame.pass_open = false;
}

// Prints the full size but only as many whole words as the byte option, the size and the data all
// allow. With size 70 and an option of 1024 that is 17 words in rows starting at 0, 8 and 16; the
// last two bytes are not shown. Null data leaves a header marked as having no copy.
void Buffer(u64 stage, u32 slot, u64 address, std::span<const u8> data, u64 size) {
    u64 shown = std::min<u64>(Capture::Options().bytes, size);
    if (data.data() != nullptr) shown = std::min<u64>(shown, data.size());
    std::string text =
        fmt::format("  buffer stage {:016x} slot {} at {:#x} size {}:", stage, slot, address, size);
    if (data.data() == nullptr) {
        text += " (no CPU copy)";
    } else {
        const bool hex = Capture::Options().hex;
        for (u64 i = 0; i < shown / 4; ++i) {
            if (i % 8 == 0) text += fmt::format("\n    [{:3}]", i);
            u32 word;
            // Copied bytewise because the data may start at any alignment.
            std::memcpy(&word, data.data() + i * 4, 4);
            text += hex ? fmt::format(" {:08x}", word)
                        : fmt::format(" {:>12.6g}", std::bit_cast<float>(word));
        }
    }
    Capture::Current().pending_buffers.push_back(std::move(text));
}

void BufferText(std::string text) {
    Capture::Current().pending_buffers.push_back(std::move(text));
}

void Sampled(const VideoCore::ImageInfo& info, bool writes, std::string_view text) {
    Capture::Frame& frame = Capture::Current();
    // Duplicates count towards this limit, as they are only removed when a draw or dispatch takes
    // the list.
    if (frame.pending_sampled.size() >= Capture::MaxPendingImages) return;
    frame.pending_sampled.push_back({Target{info.guest_address, info.pixel_format, info.size.width,
                                            info.size.height, std::string{text}},
                                     writes});
}

void SamplerState(std::string_view text) {
    Capture::Frame& frame = Capture::Current();
    if (frame.pending_samplers.size() >= Capture::MaxPendingSamplers) return;
    frame.pending_samplers.emplace_back(text);
}

// Appends to the newest entry with no separator, so the text must bring its own. Without an entry
// it is dropped.
void Note(std::string_view text) {
    Capture::Frame& frame = Capture::Current();
    if (frame.entries.empty()) return;
    frame.entries.back().note += text;
}

} // namespace Vulkan::FrameCapture
