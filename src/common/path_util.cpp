/*
 * Keeps a table from path type to user directory and offers helpers for checking, searching and
 * measuring paths. A static initialiser picks the root, creates the tree and fills the table
 * before main; afterwards GetUserPath reads it and SetUserPath replaces single entries. The GPU
 * user directory is kept apart from the table: the environment value wins over the one configured
 * at run time, and only the latter is guarded by a mutex.
 */
#include "common/path_util.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "common/assert.h"
#include "common/log.h"
#include "common/string_util.h"

namespace Common::FS {

namespace fs = std::filesystem;

namespace {

using UserPaths = std::unordered_map<PathType, fs::path>;

// A function-local table is usable by any static initialiser, whatever the
// order of the units.
UserPaths& Table() {
    static UserPaths paths;
    return paths;
}

std::string_view DirectoryName(PathType type) {
    switch (type) {
    case PathType::User:
        return "";
    case PathType::Log:
        return "log";
    case PathType::Screenshots:
        return "screenshots";
    case PathType::Shader:
        return "shader";
    case PathType::Temp:
        return "temp";
    case PathType::Data:
        return "data";
    case PathType::SysModules:
        return "sys_modules";
    case PathType::Download:
        return "download";
    case PathType::Captures:
        return "captures";
    case PathType::Cheats:
        return "cheats";
    case PathType::Patches:
        return "patches";
    case PathType::GameData:
        return "game_data";
    case PathType::CustomTrophy:
        return "custom_trophy";
    case PathType::CustomConfigs:
        return "custom_configs";
    case PathType::Cache:
        return "cache";
    case PathType::Fonts:
        return "fonts";
    case PathType::Trophy:
        return "trophy";
    case PathType::Home:
        return "home";
    case PathType::CustomModules:
        return "custom_modules";
    case PathType::Licenses:
        return "licenses";
    }
    // Reached only by a value outside the listed types; the empty name would then stand for the
    // root itself.
    return "";
}

constexpr char notice_text[] =
    "You can place your own trophy images and sound in this folder.\n"
    "\n"
    "Images:\n"
    "Put PNG files named \"bronze.png\", \"silver.png\", \"gold.png\" and\n"
    "\"platinum.png\" here to replace the trophy icons shown when a trophy\n"
    "is unlocked. Any file you leave out keeps the default.\n"
    "Square images are recommended; they are scaled to the icon size.\n"
    "\n"
    "Sound:\n"
    "Put an MP3 file named \"trophy.mp3\" here to replace the notification\n"
    "sound that plays when a trophy is unlocked.\n"
    "\n"
    "Files in this folder are read when a game starts. Restart the game\n"
    "after adding, replacing or removing a file.\n"
    "\n"
    "This notice is rewritten at every start.\n"
    "Have a nice game!\n";
static_assert(sizeof(notice_text) - 1 == 615);

// Rewritten only when its text differs: truncating the unchanged file at
// every start costs the file system a flush of it on close.
void WriteNotice(const fs::path& directory) {
    const fs::path file = directory / "Notice.txt";
    {
        std::ifstream in{file, std::ios::binary};
        // One byte larger than the text, as the array counts the terminator. A file that merely
        // begins with the notice therefore reads 616 bytes instead of 615 and is rewritten; a
        // missing file reads 0 bytes and is created.
        char text[sizeof notice_text];
        in.read(text, sizeof text);
        if (in.gcount() == sizeof notice_text - 1 &&
            std::memcmp(text, notice_text, sizeof notice_text - 1) == 0)
            return;
    }
    std::ofstream notice{file, std::ios::out | std::ios::trunc};
    notice << notice_text;
}

// ZARN_GPU_USER_DIR, read once before main, and the directory start-up
// configured. Function-local for the same reason as the table.
struct UserDirectories {
    // Optional, so that an unset variable differs from an empty one. It is written only while the
    // tree is built, which is why GpuUserDirectory reads it without the mutex.
    std::optional<std::string> switch_value;
    std::string configured;
    std::mutex mutex;
};

UserDirectories& Directories() {
    static UserDirectories directories;
    return directories;
}

// The order matters: the environment value is stored first because it decides the root, and the
// notice comes last because it needs the CustomTrophy entry and its directory.
void BuildUserTree() {
    if (const char* value = std::getenv("ZARN_GPU_USER_DIR")) {
        Directories().switch_value = value;
    }
    const std::optional<std::string>& named = Directories().switch_value;
    fs::path root;
    try {
        root = named ? fs::path{*named} : fs::current_path() / "user";
        if (!fs::exists(root)) fs::create_directories(root);
        constexpr PathType order[] = {
            PathType::User,          PathType::Log,           PathType::Screenshots,
            PathType::Shader,        PathType::Data,          PathType::Temp,
            PathType::SysModules,    PathType::Download,      PathType::Captures,
            PathType::Cheats,        PathType::Patches,       PathType::GameData,
            PathType::CustomTrophy,  PathType::CustomConfigs, PathType::Cache,
            PathType::Fonts,         PathType::Trophy,        PathType::Home,
            PathType::CustomModules, PathType::Licenses,
        };
        for (PathType type : order) {
            // Appending the empty name would leave a trailing separator on the root, so User takes
            // the root unchanged. Creating a directory that already exists is not an error.
            fs::path directory = type == PathType::User ? root : root / DirectoryName(type);
            fs::create_directory(directory);
            Table().insert_or_assign(type, std::move(directory));
        }
    } catch (const fs::filesystem_error& error) {
        // Uncaught, this would abort before main with nothing but the
        // runtime library's terminate message.
        const fs::path& where = error.path1().empty() ? root : error.path1();
        ASSERT_MSG(false, "Cannot create the user data tree at {}: {}", PathToUTF8String(where),
                   error.code().message());
    }
    // Streams do not throw by default, so a notice that cannot be written does not stop the start.
    WriteNotice(Table().at(PathType::CustomTrophy));
}

[[maybe_unused]] const bool user_tree_built = [] {
    BuildUserTree();
    return true;
}();

// A game folder is a directory holding both sce_sys/param.sfo and eboot.bin. Errors such as denied
// access count as no.
bool IsGameFolder(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && fs::exists(dir / "sce_sys" / "param.sfo", ec) &&
           fs::exists(dir / "eboot.bin", ec);
}

} // namespace

// Throws std::out_of_range for a type without an entry. The reference points into the table, so a
// later SetUserPath for the same type changes what it shows. No lock is taken: paths must not be
// set while other threads read them.
const fs::path& GetUserPath(PathType type) {
    return Table().at(type);
}

// Null clears the configured directory. The value is stored even if the environment names one, but
// it then has no effect.
void ConfigureGpuUserDirectory(const char* directory) {
    UserDirectories& directories = Directories();
    const std::scoped_lock lock{directories.mutex};
    directories.configured = directory != nullptr ? directory : "";
}

std::string GpuUserDirectory() {
    UserDirectories& directories = Directories();
    if (directories.switch_value) return *directories.switch_value;
    const std::scoped_lock lock{directories.mutex};
    // Returned by value, so the caller's copy stays valid once the lock is released.
    return directories.configured;
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

std::string PathToUTF8String(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string{U8stringToString(text)};
}

// The directory must already exist, as nothing is created here. On failure the old entry stays and
// the caller learns of it only through the log.
void SetUserPath(PathType type, const fs::path& new_path) {
    std::error_code ec;
    if (!fs::is_directory(new_path, ec)) {
        LOG_ERROR(Common_Filesystem, "Filesystem object at new_path={} is not a directory",
                  PathToUTF8String(new_path));
        return;
    }
    Table().insert_or_assign(type, new_path);
}

bool ValidatePath(const fs::path& path) {
    if (path.empty()) {
        LOG_ERROR(Common_Filesystem, "Input path is empty, path={}", PathToUTF8String(path));
        return false;
    }
    // The length is counted after conversion, not in UTF-8 bytes: 259 units pass, 260 are
    // rejected.
    if (UTF8ToUTF16W(PathToUTF8String(path)).size() >= 260) {
        LOG_ERROR(Common_Filesystem, "Input path is too long, path={}", PathToUTF8String(path));
        return false;
    }
    return true;
}

// Returns the path of eboot.bin in the first match. A game folder is never searched inside: it
// either carries the wanted name or ends that branch.
std::optional<fs::path> FindGameByID(const fs::path& dir, const std::string& game_id,
                                     s32 max_depth) {
    if (IsGameFolder(dir)) {
        if (dir.filename() == game_id) return dir / "eboot.bin";
        return std::nullopt;
    }
    if (IsGameFolder(dir / game_id)) return dir / game_id / "eboot.bin";
    if (IsGameFolder(dir / (game_id + ".zar"))) return dir / (game_id + ".zar") / "eboot.bin";
    // Tested after the two direct candidates, so a depth of 0 still finds dir/game_id and
    // dir/game_id.zar but opens no subdirectory.
    if (max_depth <= 0) return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        // An entry whose status cannot be read is skipped, while an error of the iterator itself
        // ends the loop.
        if (!it->is_directory(status_error) || status_error) continue;
        if (auto found = FindGameByID(it->path(), game_id, max_depth - 1)) return found;
    }
    return std::nullopt;
}

// Adds up the regular files below the path at any depth. A missing path, or one that is a file,
// gives 0, and an error during the walk ends it with the sum so far.
u64 GetDirectorySize(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return 0;
    u64 total = 0;
    for (fs::recursive_directory_iterator it{path, ec}, end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (it->is_regular_file(entry_error)) {
            const auto size = it->file_size(entry_error);
            // A file whose size cannot be read adds nothing.
            if (!entry_error) total += size;
        }
    }
    return total;
}

} // namespace Common::FS
