// The synthetic v07 assets as the build leaves them: laid out as the asset
// set names them, of the sizes the front end demands, entered as it enters
// them, and each pass shader within the back end's binding contract.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/upscale/fsr4/ffx_fsr4_v07.h"
#include "video_core/upscale/fsr4/ffx_fsr4_vk.h"

namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ProviderAssetFiles, SyntheticAssetsKeepTheNamesSizesAndBindingContract) {
    FfxFsr4V07AssetSet set;
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_QUALITY, 1920, 1080, &set));
    const std::string dir = ZARN_FSR4_V07_ASSET_DIR "/";
    // Entry -> pass shader number, or -1 for a blob.
    for (uint32_t entry = 0; entry < FFX_FSR4_V07_ASSET_COUNT; ++entry) {
        SCOPED_TRACE(set.names[entry]);
        const bool network = entry <= FFX_FSR4_V07_ASSET_POST;
        const std::vector<char> bytes = ReadAll(dir + (network ? "opt/" : "") + set.names[entry]);
        ASSERT_FALSE(bytes.empty());
        if (entry == FFX_FSR4_V07_ASSET_INITIALIZER) {
            EXPECT_EQ(bytes.size(), FFX_FSR4_V07_INITIALIZER_BYTES);
            continue;
        }
        if (entry == FFX_FSR4_V07_ASSET_PRE_WEIGHTS) {
            EXPECT_EQ(bytes.size(), FFX_FSR4_V07_PRE_WEIGHTS_BYTES);
            continue;
        }
        const uint32_t pass = entry == FFX_FSR4_V07_ASSET_RCAS  ? 14
                              : entry == FFX_FSR4_V07_ASSET_SPD ? 15
                                                                : entry;
        ASSERT_EQ(bytes.size() % 4, 0u);
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        const FfxFsr4VkShaderCode code{words.data(), bytes.size()};
        EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&code, pass), VK_SUCCESS);
        // The entry point the front end names: the model passes their own,
        // the others main.
        const std::string entry_point =
            pass >= 1 && pass <= 12 ? "fsr4_model_v07_i8_pass" + std::to_string(pass) : "main";
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(entry_point + '\0'), std::string::npos);
        // Only where it is named: no pass keeps the other entry name.
        if (entry_point == "main") {
            EXPECT_EQ(text.find("fsr4_model_v07_i8_pass"), std::string::npos);
        }
    }
}

} // namespace
