// Which draws get the per-object motion-vector output: scene draws into the
// G-buffer whose vertex shader reads a skinning-sized constant buffer.
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include "common/xxhash.h"

#include "shader_recompiler/backend/motion_vectors.h"
#include "shader_recompiler/resource.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/pipelines/keys.h"

namespace Vulkan {

using namespace KeyRegs;

namespace {

// The camera block is 864 bytes; per-object matrices come in 48-byte rows.
bool SkinningSized(u64 size) {
    // 864 is 18 rows of 48 bytes, so it would pass both later tests and has to be ruled out by
    // name. 144 passes as three rows, 100 fails because it leaves 4 over, and 700 passes on size
    // alone.
    return size <= 16384 && size != 864 && (size >= 640 || (size >= 96 && size % 48 == 0));
}

void LogSelection(u64 shader_hash, const std::string& buffers, bool on) {
    static std::mutex mutex;
    static std::unordered_set<u64> seen;
    // The buffer text goes into the id, so a shader is logged again when its list of sizes and
    // strides changes, and once only while it stays the same.
    const u64 id = shader_hash ^ XXH3_64bits(buffers.data(), buffers.size());
    {
        std::scoped_lock lock{mutex};
        if (!seen.insert(id).second) {
            return;
        }
    }
    std::printf("Motion select: vs %016llx %s, buffers (size/stride):%s\n",
                static_cast<unsigned long long>(shader_hash), on ? "ON " : "off", buffers.c_str());
}

} // namespace

bool PipelineKeys::ObjectMotionCandidate(const AmdGpu::Regs& regs) const {
    if (Shader::MotionVectors::positions_address.load(std::memory_order_acquire) == 0) {
        return false;
    }
    // Targets 0 to 6 are counted and target 7 is tested apart, because RefreshGraphicsKey puts the
    // motion output in slot 7.
    u32 active = 0;
    for (u32 i = 0; i < 7; ++i) {
        active += TargetActive(regs, i) ? 1 : 0;
    }
    const bool target7_free =
        ColorReg(regs, 7, 0) == 0 || Bits(ColorReg(regs, 7, CbInfo), 2, 5) == 0;
    const u32 z_info = regs[DbZInfo];
    return active >= 5 && target7_free && regs[DbZReadBase] != 0 && Bits(z_info, 0, 2) != 0 &&
           Bits(z_info, 2, 2) == 0 && Bits(regs[PaClClipCntl], 16, 1) == 0 &&
           Bits(regs[VgtPrimitiveType], 0, 5) != PrimRectList && regs[VgtShaderStagesEn] == 0;
}

// Needs the vertex info that RefreshGraphicsStages leaves in sel.infos, so it can only run after a
// first pass over the stages.
bool PipelineKeys::DetectObjectMotion(const PipelineSelection& sel) const {
    const bool log = motion_options.log;
    const bool all = motion_options.all;
    const Shader::Info* info = sel.infos[static_cast<u32>(Shader::SwStage::Vertex)];
    if (info == nullptr) {
        return all;
    }
    bool found = false;
    std::string buffers;
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != static_cast<u8>(Shader::BufferType::Guest)) {
            continue;
        }
        const AmdGpu::Buffer sharp = buffer.GetSharp(*info);
        // The size assumes 16-byte records, which the stride test below makes true for a match: 6
        // records give 96 bytes and pass.
        const u64 size = u64{sharp.NumRecords()} * 16;
        if (!found && sharp.Type() == 0 && sharp.Stride() == 16 && SkinningSized(size)) {
            found = true;
        }
        if (log) {
            // A stride of zero counts as 1, so the logged size is then the record count.
            buffers += fmt::format(" {}/{}", u64{std::max(sharp.Stride(), 1u)} * sharp.NumRecords(),
                                   sharp.Stride());
        }
    }
    if (log) {
        LogSelection(info->pgm_hash, buffers, found);
    }
    return found || all;
}

} // namespace Vulkan
