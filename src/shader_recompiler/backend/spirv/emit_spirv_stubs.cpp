// Opcodes whose emitters come with the image, lane and control emitters.
// Until then a program that holds one is refused, not emitted wrongly.
#include <string_view>

#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

// Being noreturn, it ends each stub below by the exception; the message carries the opcode's name.
[[noreturn]] void NotEmitted(std::string_view opcode) {
    throw TranslationError(fmt::format("IR opcode {} has no SPIR-V emitter yet", opcode));
}

} // namespace

// Pastes the name into a function and also quotes it for the message: ImageRead defines
// EmitImageRead, which reports that IR opcode ImageRead has no emitter. The stubs take the context
// alone, as no operand is looked at, and return void even for opcodes that yield a value.
#define NOT_EMITTED(name)                                                                          \
    void Emit##name(EmitContext&) {                                                                \
        NotEmitted(#name);                                                                         \
    }
// Entries are opcode names without the prefix, so EmitVertex in this list defines EmitEmitVertex.
// The exception is raised when a stub is called, that is, while a program is being translated.
NOT_EMITTED(Discard)
NOT_EMITTED(DiscardCond)
NOT_EMITTED(DebugPrint)
NOT_EMITTED(Barrier)
NOT_EMITTED(WorkgroupMemoryBarrier)
NOT_EMITTED(DeviceMemoryBarrier)
NOT_EMITTED(SubgroupBarrier)
NOT_EMITTED(EmitVertex)
NOT_EMITTED(EmitPrimitive)
NOT_EMITTED(ImageHandle)
NOT_EMITTED(ImageSampleRaw)
NOT_EMITTED(ImageSampleImplicitLod)
NOT_EMITTED(ImageSampleExplicitLod)
NOT_EMITTED(ImageSampleDrefImplicitLod)
NOT_EMITTED(ImageSampleDrefExplicitLod)
NOT_EMITTED(ImageGather)
NOT_EMITTED(ImageGatherDref)
NOT_EMITTED(ImageQueryDimensions)
NOT_EMITTED(ImageQueryLod)
NOT_EMITTED(ImageGradient)
NOT_EMITTED(ImageRead)
NOT_EMITTED(ImageWrite)
NOT_EMITTED(CubeFaceIndex)
NOT_EMITTED(CubeFaceCoordS)
NOT_EMITTED(CubeFaceCoordT)
NOT_EMITTED(CubeFaceMajorAxis)
NOT_EMITTED(LaneId)
NOT_EMITTED(WarpId)
NOT_EMITTED(QuadBroadcast)
NOT_EMITTED(Shuffle)
NOT_EMITTED(ShuffleXor)
NOT_EMITTED(ReadFirstLane)
NOT_EMITTED(ReadLane)
NOT_EMITTED(WriteLane)
NOT_EMITTED(Ballot)
NOT_EMITTED(BallotFindLsb)
NOT_EMITTED(InverseBallot)
NOT_EMITTED(GroupAny)
NOT_EMITTED(Memtime)
#undef NOT_EMITTED

} // namespace Shader::Backend::SPIRV
