// The IR passes that turn a translated program into SSA form and back,
// fold it and clean it up. Each is a free function over the program (or its
// post-order block list) that keeps no state between runs. A replaced
// instruction stays in its block as Void until dead-code elimination.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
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
// ConstantPropagationPass over the program's order, then
// RemoveVoidInstructions, in one walk of the blocks the order holds.
void ConstantPropagationRemovingVoids(IR::Program& program);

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
// What one backward walk finds dead before the first SSA rewrite: the
// guest register writes that a later write in the same block hides with no
// read between, and the values nothing else uses. Register reads, the
// writes that end a block, phis and blocks outside the post order are left
// alone: the lowering of phis reads guest registers again.
void DeadCodeSweep(IR::Program& program);
// Unlinks the Void instructions replaced ones leave behind, so that the
// passes before dead-code elimination do not walk them; nothing else moves.
void RemoveVoidInstructions(IR::Program& program);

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
// U64 when the program holds a 64-bit shared atomic, else nothing.
IR::Type CalculateSpecialSharedAtomicTypes(const IR::Program& program);
// The widths (U16, U32, U64) of all shared-memory accesses.
IR::Type CalculateSharedMemoryTypes(const IR::Program& program);
// On devices without explicit workgroup layout, makes a compute shader's
// shared memory one element type: 16-bit accesses become 32-bit ones, and
// 64-bit ones too unless a 64-bit shared atomic needs them.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);
// Moves a compute shader's shared memory to a storage buffer, one slice of
// the group's shared size per workgroup, when the device cannot hold it
// (too large, counting the wave64 scratch, or of several types without
// explicit layout). The binding side provides the slices of a dispatch.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime,
                               const Profile& profile);

// How compute shaders order their shared-memory traffic: subgroup barriers
// within each block; workgroup barriers outside divergent structures with
// one where each merges (divergence by the invocation's id, or for groups
// of several waves by anything not uniform over the group); or the
// multi-wave form for the listed shaders of wave-split devices.
enum class BarrierStrategy { Subgroup, Group, GroupMultiWave, MultiWave };

BarrierStrategy ChooseBarrierStrategy(const IR::Program& program, const RuntimeInfo& runtime,
                                      const Profile& profile);
// Whether the multi-wave form is asked for the shader on this device, early
// returns aside.
bool MultiwaveBarriersWanted(const IR::Program& program, const RuntimeInfo& runtime,
                             const Profile& profile);
// Where a compute shader's LDS traffic takes workgroup barriers, each early
// return becomes a flag, the code after it runs under the flag's negation
// and the loops around it break on the flag: the invocation stays to the
// end, masked, and comes to the barriers the others reach. A break inside
// ifs of its loop moves to the loop's top level the same way. On a program
// in register form; true when it lifted an exit.
bool LiftExitsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                   const Profile& profile);
// Rebuilds each loop of a compute shader that holds LDS accesses, or
// first-lane reads of values that differ between lanes where a guest wave
// spans host subgroups, and that invocations leave at different rounds, to
// run the same rounds in the whole group: the barrier placement can order
// its rounds, and each first-lane read of its body moves to a point the
// whole group reaches, where the wave64 lowering exchanges it; a divergent
// if around such a loop is opened to the group. Where one host subgroup
// holds the wave, a loop left through a break with lane-operation results
// read after it is rebuilt to leave through its back edge. Refuses such
// loops it cannot rebuild. On a program in SSA form; true when it rebuilt a loop,
// which leaves the program in register form for SSA repair and rewrite.
bool VotedLdsLoopsPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime,
                       const Profile& profile);
// Makes a compute shader's shared-memory writes visible to its later reads
// (compute shaders with shared memory only; needs the syntax list).
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime,
                             const Profile& profile);

// Bytes of shared scratch the wave64 lowering may append to the group's
// shared memory: 0 when it has nothing to exchange.
u32 Wave64ScratchBytes(const IR::Program& program, const RuntimeInfo& runtime,
                       const Profile& profile);
// Whether a compute shader's guest waves span several host subgroups, so
// that lane operations take the exchange.
bool Wave64SpansHostSubgroups(const IR::Program& program, const RuntimeInfo& runtime,
                              const Profile& profile);
// The first scratch byte after the group's shared memory in workgroup
// memory; `shared` gets the bytes the group itself has there.
u32 Wave64ScratchBase(const IR::Program& program, const RuntimeInfo& runtime, u32& shared);
// Rebuilds 64-lane ballots, constant-lane reads and lane counts of a
// compute shader out of the host's smaller subgroups, in the blocks the
// whole group runs; needs the syntax list.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime,
                           const Profile& profile);

// Records in the shader's Info what the back end must declare for the
// finished program, and adds the flat buffer and, with direct guest-memory
// reads, the page table and fault bitmap.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
// The record one instruction adds.
void Visit(Info& info, const IR::Inst& inst);
// The flat buffer, once.
void AddFlatbuf(Info& info);

// Vertex shaders compute the enabled user clip planes into clip distances,
// from a clip-plane buffer that is added whatever the mask.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime);
// Replaces the lane count, the float class test and the packed ancillary
// input by portable IR.
void LowerHardwareIntrinsics(IR::Program& program, const Profile& profile);
// Nudges interpolated inputs upwards before they become integers, so that
// a value interpolated a little below an integer does not truncate below it.
void InterpolatedIntegerPass(IR::Program& program);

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
// The same over the instructions resource discovery listed, which hold
// every typed buffer access: no walk over the whole program.
void LowerBufferFormatToRaw(IR::Program& program, const ResourceDiscoveryList& list);

} // namespace Shader::Optimization

namespace Shader {

// Fragment shaders given their clip distances as an extra last input
// discard where one is negative; the input count grows by one.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime);

} // namespace Shader
