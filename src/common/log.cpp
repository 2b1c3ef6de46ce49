/*
 * Formats a log statement into one line, tags it with its class, level and short source position,
 * and writes it to standard error under a lock. The class names are packed at compile time from
 * the class list, so a lookup only cuts a piece out of one text. The minimum levels hold Warning
 * from constant initialisation until a static initialiser here fills the whole array from
 * ZARN_GPU_LOG.
 */
#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Common::Log {

namespace {

// One block of text with offsets and lengths: the names take no terminators
// and no pointer relocations.
#define ZARN_LOG_DETAIL_TEXT(name, text) text
constexpr char class_text[] = ZARN_LOG_CLASSES(ZARN_LOG_DETAIL_TEXT) "Count";
#undef ZARN_LOG_DETAIL_TEXT

#define ZARN_LOG_DETAIL_LENGTH(name, text) sizeof(text) - 1,
// The closing 5 is the length of "Count". A name longer than 255 characters would not compile,
// since the braces refuse to narrow it to u8.
constexpr std::array<u8, ClassCount + 1> class_lengths{ZARN_LOG_CLASSES(ZARN_LOG_DETAIL_LENGTH) 5};
#undef ZARN_LOG_DETAIL_LENGTH

// Running sum of the lengths: "Log" starts at 0, "Common" at 3 and "Common.Filesystem" at 9.
constexpr std::array<s32, ClassCount + 1> class_offsets = [] {
    std::array<s32, ClassCount + 1> offsets{};
    s32 at = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        offsets[i] = at;
        at += class_lengths[i];
    }
    return offsets;
}();
static_assert(class_offsets.back() + 5 + 1 == sizeof(class_text));

Level LevelFromEnvironment() {
    const char* value = std::getenv("ZARN_GPU_LOG");
    if (value == nullptr) return Level::Warning;
    constexpr std::pair<std::string_view, Level> levels[] = {
        {"trace", Level::Trace},     {"debug", Level::Debug}, {"info", Level::Info},
        {"warning", Level::Warning}, {"error", Level::Error}, {"critical", Level::Critical},
    };
    for (const auto& [text, level] : levels) {
        // The match is exact and case-sensitive; a text outside the table falls through to
        // Warning.
        if (text == value) return level;
    }
    return Level::Warning;
}

[[maybe_unused]] const bool levels_from_environment = [] {
    g_class_levels.fill(LevelFromEnvironment());
    return true;
}();

} // namespace

constinit std::array<Level, ClassCount> g_class_levels = [] {
    std::array<Level, ClassCount> levels{};
    levels.fill(Level::Warning);
    return levels;
}();

std::string_view NameOf(Class log_class) {
    const auto index = static_cast<std::size_t>(log_class);
    // Count itself passes, because both tables carry one entry more than there are classes.
    if (index > ClassCount) return "Unknown";
    return {class_text + class_offsets[index], class_lengths[index]};
}

void VLog(Class log_class, Level level, const char* file, int line, const char* function,
          fmt::string_view format, fmt::format_args args) {
#define ZARN_LOG_DETAIL_LEVEL_NAME(name, value) #name,
    static constexpr const char* names[] = {ZARN_LOG_LEVELS(ZARN_LOG_DETAIL_LEVEL_NAME)};
#undef ZARN_LOG_DETAIL_LEVEL_NAME
    static std::mutex mutex;

    // Formatting happens outside the lock; only the finished line is
    // serialised.
    const std::string message = fmt::vformat(format, args);

    const char* base = file;
    const char* slash = std::strrchr(file, '/');
    const char* backslash = std::strrchr(file, '\\');
    const char* last = slash > backslash ? slash : backslash;
    if (last != nullptr) base = last + 1;

    const std::string_view class_name = NameOf(log_class);
    const auto level_index = static_cast<std::size_t>(level);
    const char* level_name = level_index < std::size(names) ? names[level_index] : "Unknown";

    std::lock_guard lock{mutex};
    // The class name is a view into the packed text with no terminator after it, so its length
    // must be passed along.
    std::fprintf(stderr, "GPU [%.*s] <%s> %s:%d %s: %s\n", static_cast<int>(class_name.size()),
                 class_name.data(), level_name, base, line, function, message.c_str());
}

void Flush() {}

} // namespace Common::Log
