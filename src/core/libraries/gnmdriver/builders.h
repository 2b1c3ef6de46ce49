// The graphics driver's pure packet writers: default-state tables, draw,
// dispatch, wait and marker packets, and shader-stage bindings. Each writes
// into a slot the guest reserved and neither locks nor submits.
#pragma once

#include <span>

#include "common/types.h"

namespace AmdGpu {
// A forward declaration is enough because this header only declares a pointer to the processor; a
// source file that calls through that pointer needs the full class.
class Liverpool;
}

namespace Libraries::GnmDriver {

// The guest's SDK version, as the driver recorded it at start-up.
extern u32 sdk_version;
// The command processor the ring-size setter writes into; null before it
// exists.
extern AmdGpu::Liverpool* liverpool;

// Converted to s32 this is -1, and ResultUnknownShader is negative too, but ResultBadRingSize
// stays positive: a caller that tests only for values below zero would miss it.
inline constexpr u32 ResultInvalid = 0xFFFFFFFF;
inline constexpr u32 ResultUnknownShader = 0x8EEE00FF;
inline constexpr u32 ResultBadRingSize = 0x08000000;

// The driver hands InitSequence, InitSequence200 and InitSequence350 straight to the processor as
// command buffers. They lie outside guest memory, so Attach has to register each table that
// DefaultState can return; a table added to that choice must join Attach's list as well.
std::span<const u32> InitSequence();
std::span<const u32> InitSequence175();
std::span<const u32> InitSequence200();
// DefaultState picks this table from SDK 0x4000000 upwards, so the number in the name is not the
// threshold: 0x3500000 still gets InitSequence200.
std::span<const u32> InitSequence350();
std::span<const u32> ClearStateSequence();
std::span<const u32> CtxInitSequence();
std::span<const u32> CtxInitSequence400();

// The result is unsigned here, so testing it for a value below zero is never true, unlike with the
// s32 builders further down.
u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size);
u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextStateInternalSize();

// Carries the full 64-bit address of the indices, whereas sceGnmDrawIndexOffset takes only an
// offset and so depends on a base that is not among its arguments.
s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags, u32 type);
s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags);
s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags);
// data_offset is a 32-bit offset whose base is not passed in; sceGnmDispatchIndirectOnMec differs
// in taking the 64-bit address of its arguments.
s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage, u32 vertex_offset,
                       u32 instance_offset, u32 flags);
s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage, u32 vertex_offset,
                            u32 instance_offset, u32 flags);
s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 stage,
                            u32 vertex_offset, u32 instance_offset, u32 flags);
s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 stage,
                                 u32 vertex_offset, u32 instance_offset, u32 flags);
s32 sceGnmDrawIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u64 count_addr, u32 stage, u32 vertex_offset, u32 instance_offset,
                                 u32 flags);
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 stage, u32 vertex_offset,
                                      u32 instance_offset, u32 flags);
s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags);
s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags);
s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 flags);
s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 function,
                               u32 reference);
s32 sceGnmComputeWaitSemaphore(u32* cmdbuf, u32 size, u64 semaphore, u32 behaviour);
s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_size_minus_one,
                        u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode);
s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size);
s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* name);
s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* name);
s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* name, u32 color);
s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size);
s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size);

// Register blocks arrive as bare pointers without a length, so a builder cannot tell a short block
// from a whole one; the caller must supply every register the stage needs.
s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 modifier);
s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 modifier);
s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 modifier);
// A built-in shader's program address is stored shifted right by 8: 0x1234500 becomes 0x12345, and
// an address below 2^40 becomes a value below 2^32, which fits a u32. The low eight bits are lost,
// so the code has to start on a multiple of 256.
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);
s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);
// No command buffer is passed: the sizes go to the processor behind liverpool, not into the packet
// stream. Attach sets that pointer and Detach clears it, so the call belongs between the two.
s32 sceGnmSetGsRingSizes(u32 esgs_ring_size, u32 gsvs_ring_size);

// The built-in shaders' code, copied below 2^40 so that their addresses
// shifted right by 8 fit the program-address register: 0 vertex, 1 and 2
// the two pixel shaders.
const u32* EmbeddedShaderCode(u32 index);

} // namespace Libraries::GnmDriver
