// Resource discovery: for every buffer, image and data-ring instruction, the
// IR values of its sharp's dwords, with the recognised guest modifications
// of the sharp peeled off and recorded as a pattern.
#pragma once

#include <array>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {

enum class SharpPattern : u8 {
    None = 0,
    StridePatch = 1,
    InlineCbuf = 2,
    ClearStrideAndPatchRecords = 3,
    CubeTo2DArray = 4,
    DisableAnisoLod0 = 5,
    ForceClampToWrap = 6,
    ForceClampToLastTexel = 7,
    ClearAnisoRatioAndThreshold = 8,
};

struct SharpReference {
    std::array<IR::Value, 8> dwords{};
    u32 num_dwords = 0;
    SharpPattern pattern = SharpPattern::None;
    // The immediate operand of the stride patterns.
    u32 pattern_imm = 0;
    // The T# dword whose mip range DisableAnisoLod0 tests.
    IR::Value pattern_value{};
};

struct ResourceDiscovery {
    IR::Inst* inst = nullptr;
    SharpReference sharp{};
    SharpReference sampler{}; // ImageSampleRaw only
};

// A record is a few hundred bytes and a long shader lists thousands: the
// list doubles when it grows, so each record is moved about once.
using ResourceDiscoveryList = boost::container::small_vector<
    ResourceDiscovery, 32, void,
    boost::container::small_vector_options_t<
        boost::container::growth_factor<boost::container::growth_factor_100>>>;

[[nodiscard]] bool IsBufferInstruction(const IR::Inst& inst);
[[nodiscard]] bool IsImageInstruction(const IR::Inst& inst);
[[nodiscard]] bool IsDataRingInstruction(const IR::Inst& inst);

// The list holds plain pointers into the program: no pass may remove a
// listed instruction before patching has read it (CheckDiscoveryLive).
// A sharp whose dwords come from anything but user data, constant reads or
// immediates refuses the shader (TranslationError).
[[nodiscard]] ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program,
                                                         const Profile& profile);
// Fails (fatally) when a listed instruction was removed.
void CheckDiscoveryLive(const ResourceDiscoveryList& list);

} // namespace Shader::Optimization
