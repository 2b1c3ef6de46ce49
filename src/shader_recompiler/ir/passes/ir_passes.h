// The IR passes that turn a translated program into SSA form and back,
// fold it and clean it up. Each is a free function over the program (or its
// post-order block list) that keeps no state between runs. A replaced
// instruction stays in its block as Void until dead-code elimination.
#pragma once

#include <span>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {

// Replaces every register and variable read by the value reaching it,
// with phis at merge points; the set instructions stay in place.
void SsaRewritePass(IR::Program& program);
// Turns every phi back into register reads (guest registers) or virtual
// register traffic (phis of no register), ahead of the structure rebuild.
void LowerPhisToRegsPass(IR::Program& program);
// Routes every value used outside its dominator through a fresh virtual
// register, so that a following SsaRewritePass can place the phis.
void SsaRepairPass(IR::Program& program);

// Folds immediates, inverse pairs, identities and composite traffic in one
// walk of the blocks in reverse post order.
void ConstantPropagationPass(std::span<IR::Block* const> post_order);
void ConstantPropagation(IR::Block& block, IR::Inst& inst);

// Hoists one-operand operations common to all inputs of a phi group past
// the merge and merges phi groups that carry the same values.
void PhiSimplificationPass(IR::Program& program);
// Collapses equal bit casts, unpacks and ballots of one block into the
// first of them.
void DeduplicateBlock(IR::Block& block);

// Resolves lane reads of immediate lanes to the values written there.
void ReadLaneEliminationPass(IR::Program& program);
// Replaces mask-to-lane conversions by boolean arithmetic on the values
// the masks were built from.
void InverseBallotEliminationPass(IR::Program& program);
// Deletes every instruction that nothing with side effects needs.
void DeadCodeEliminationPass(IR::Program& program);

// Carries every F64 value as an F32 (devices without 64-bit floats).
void LowerFp64ToFp32(IR::Program& program);
// The binary64 words (low, high) of an F32 value, built at the emitter.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value);

// Tessellation shaders: locates and reads the guest's tessellation
// constants into the runtime info, tags every LDS access with the region
// its address was built from and removes the region bases. Guest code the
// pattern does not fit raises a TranslationError.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);
// After the preprocessing: a hull shader's factor stores become patch
// levels, its LDS traffic control-point and patch attributes; a
// pass-through hull copies its input point to its output.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
// After the preprocessing: a domain shader's LDS reads become control-point
// and patch attribute reads.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info);
// The rings of the gs, es and ls stages become attribute reads and writes;
// other stages are left alone.
void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info);
// Fills the Info's buffer, image, sampler and FMask lists from the
// discovered sharps (read as the draw in force has them) and makes every
// listed instruction name its resource by binding index, with host-shaped
// addresses and image operands; data-share and append accesses move to the
// one global-data-share buffer, listed after every guest buffer. A shader
// that needs more entries than a list holds, or whose resource accesses the
// host cannot express, is refused (TranslationError).
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& list, const Profile& profile);

// Rewrites every typed buffer load and store as raw accesses with the
// unpacking, number conversion and swizzle of its format (inline, else the
// V#'s). A V# without a usable format counts as a null buffer: loads give
// zeros and stores vanish, with a warning.
void LowerBufferFormatToRaw(IR::Program& program);

} // namespace Shader::Optimization
