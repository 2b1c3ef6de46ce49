// The back end's user data tree: built once before main, read-only after.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/enum_names.h"
#include "common/types.h"

namespace Common::FS {

// clang-format off
#define ZARN_PATH_TYPES(X) \
    X(User, 0) \
    X(Log, 1) \
    X(Screenshots, 2) \
    X(Shader, 3) \
    X(Temp, 4) \
    X(Data, 5) \
    X(SysModules, 6) \
    X(Download, 7) \
    X(Captures, 8) \
    X(Cheats, 9) \
    X(Patches, 10) \
    X(GameData, 11) \
    X(CustomTrophy, 12) \
    X(CustomConfigs, 13) \
    X(Cache, 14) \
    X(Fonts, 15) \
    X(Trophy, 16) \
    X(Home, 17) \
    X(CustomModules, 18) \
    X(Licenses, 19)
// clang-format on
ZARN_DEFINE_ENUM(PathType, u32, ZARN_PATH_TYPES)

// The directory of a kind; throws std::out_of_range for a kind not in the
// table.
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);

// The back end's user directory, for what it keeps outside the tree (the
// DLSS data, frame captures): ZARN_GPU_USER_DIR when set, else what start-up
// configured, else empty. The tree's own root follows the switch only: it
// is built before start-up can configure anything.
std::string GpuUserDirectory();
// Start-up's user directory (null: none); the switch, when set, keeps
// precedence. Any thread may call either.
void ConfigureGpuUserDirectory(const char* directory);
std::string PathToUTF8String(const std::filesystem::path& path);

// Replaces a kind's directory when new_path is an existing directory; logs
// and changes nothing otherwise. Not safe while other threads read the table.
void SetUserPath(PathType type, const std::filesystem::path& new_path);
bool ValidatePath(const std::filesystem::path& path);

// The "eboot.bin" of the game folder named game_id at or below dir.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                  const std::string& game_id, s32 max_depth);
// Bytes of all regular files below path; 0 when it does not exist.
u64 GetDirectorySize(const std::filesystem::path& path);

} // namespace Common::FS
