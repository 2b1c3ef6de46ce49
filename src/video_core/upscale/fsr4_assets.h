// The FSR 4 front end's asset files: where they are looked for, how they
// are read, and the load of one model's 18 files with the problem text of
// the first that fails.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/types.h"

namespace Vulkan::Fsr4Assets {

// The largest asset file read; a larger one (or anything that is not a
// regular file) counts as unreadable.
constexpr u64 MaxFileBytes = u64{64} << 20;
constexpr u64 InitializerBytes = 89216;
constexpr u64 PrePassWeightsBytes = 1024;
constexpr u32 FileCount = 18;
constexpr u32 PassCount = 16;

// The whole file into bytes; false when it cannot be opened, is not a
// regular file, is over MaxFileBytes or cannot be read whole.
bool ReadFile(const std::string& path, std::vector<u8>& bytes);

struct Files {
    // In pass order 0 to 15.
    std::array<std::vector<u8>, PassCount> shaders;
    std::vector<u8> initializer;
    std::vector<u8> weights;
    // How many came from the "opt/" subdirectory.
    u32 from_opt = 0;
};

// names are the asset set's entries: passes 0 to 13, the initializer, the
// pre-pass weights, passes 14 and 15. On failure `problem` holds the
// front end's text and loading stopped at that file.
bool Load(const std::array<const char*, FileCount>& names, const std::string& directory,
          bool optimized_first, Files& files, std::string& problem);

// The entry-point name of each pass's shader.
const std::array<const char*, PassCount>& EntryPoints();

} // namespace Vulkan::Fsr4Assets
