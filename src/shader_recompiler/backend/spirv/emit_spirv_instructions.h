// One emitter per IR opcode, named Emit followed by the opcode's name. Each
// takes the context first, then (when it needs it) the instruction, then one
// parameter per IR argument in order: ids for values, u32, bool, attribute,
// patch or scalar-register immediates as they are, or the IR value itself.
// An emitter that returns an id defines the instruction's result.
//
// Integers cross the back end in unsigned types; float add, subtract,
// multiply, divide and fused multiply-add carry NoContraction; atomics use
// device scope and relaxed semantics. Emitters of opcodes that the passes
// remove before emission end the process.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {
// Only pointers to Inst appear below, so the declaration is enough; a source that looks inside one
// includes the microinstruction header itself.
class Inst;
}

namespace Shader::Backend::SPIRV {

using IR::Attribute;
using IR::Patch;

// Core and control
// The type a phi of the IR type has; refuses a type the module lacks.
Id TypeOfPhi(EmitContext& ctx, IR::Type type);
// Takes the whole instruction, since a phi has as many arguments as its block has predecessors.
// SPIR-V wants phis ahead of the block's other instructions.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
// This and EmitGetPcLo receive the IR value itself, so finding the id for it is their own work and
// not the caller's.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
void EmitPrologue(EmitContext& ctx);
// What the prologue defines for the whole shader, in the function's entry
// block so that it dominates every use.
void EmitEntryDefinitions(EmitContext& ctx);
// The position rewrites declared below work on what the output holds, so the shader's last write
// to the position has to come before them.
void EmitEpilogue(EmitContext& ctx);
void EmitDiscard(EmitContext& ctx);
// SPIR-V conditions are booleans, a type of their own: an integer 0 or 1 has to be compared with
// something before it can be passed here.
void EmitDiscardCond(EmitContext& ctx, Id condition);
// SPIR-V names a string by an id, so the format arrives as one, like the values it prints. The
// argument slots are fixed at four.
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3);
void EmitBarrier(EmitContext& ctx);
// In SPIR-V a memory barrier orders accesses but makes no invocation wait for another; waiting
// takes a control barrier.
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);
void EmitSubgroupBarrier(EmitContext& ctx);
// After SPIR-V's OpEmitVertex the output variables are undefined, so a shader writes each output
// again for the next vertex, even one whose value stays the same.
void EmitEmitVertex(EmitContext& ctx);
// Ending a primitive adds no vertex: it closes the current strip, and the next vertex starts a new
// one.
void EmitEmitPrimitive(EmitContext& ctx);

// The epilogue's rewrites of the position output, in place.
void ConvertDepthMode(EmitContext& ctx);
// Like ConvertDepthMode it reads and replaces the same output, so a second run on one position
// would convert a value already converted.
void ConvertPositionToClipSpace(EmitContext& ctx);

// Constants, user data and registers
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
// The buffer is fixed at translation by its handle, while the index is an id and may be computed
// by the shader.
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index);
// The register is an immediate, so which piece of user data is read is settled at translation.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
// From here to EmitSetM0 the emitters take the context alone and return nothing, getters included.
// A getter without an id defines no result, so no later instruction could use what it read.
void EmitGetScalarRegister(EmitContext& ctx);
void EmitSetScalarRegister(EmitContext& ctx);
void EmitGetVectorRegister(EmitContext& ctx);
void EmitSetVectorRegister(EmitContext& ctx);
void EmitGetVirtualRegister(EmitContext& ctx);
void EmitSetVirtualRegister(EmitContext& ctx);
void EmitGetGotoVariable(EmitContext& ctx);
void EmitSetGotoVariable(EmitContext& ctx);
void EmitGetScc(EmitContext& ctx);
void EmitGetExec(EmitContext& ctx);
void EmitGetVcc(EmitContext& ctx);
void EmitGetVccLo(EmitContext& ctx);
void EmitGetVccHi(EmitContext& ctx);
void EmitGetM0(EmitContext& ctx);
void EmitSetScc(EmitContext& ctx);
void EmitSetExec(EmitContext& ctx);
void EmitSetVcc(EmitContext& ctx);
void EmitSetVccLo(EmitContext& ctx);
void EmitSetVccHi(EmitContext& ctx);
void EmitSetM0(EmitContext& ctx);

// Stage interface
Id EmitGetAttribute(EmitContext& ctx, Attribute attribute, u32 comp, u32 index);
// Unlike EmitGetAttribute, this and the U32 form take no index. The result is a boolean, which can
// serve as a condition but not as an integer operand.
Id EmitGetAttributeU1(EmitContext& ctx, Attribute attribute, u32 comp);
Id EmitGetAttributeU32(EmitContext& ctx, Attribute attribute, u32 comp);
// The value stands before the component here, following the order of the IR's arguments; the
// getters end with the component or the index.
void EmitSetAttribute(EmitContext& ctx, Attribute attribute, Id value, u32 comp);
Id EmitGetPatch(EmitContext& ctx, Patch patch);
void EmitSetPatch(EmitContext& ctx, Patch patch, Id value);
// Attribute and component are ids here, so the shader may compute them; EmitGetAttribute takes
// both as immediates.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attribute, Id comp);
// There is no vertex to name: a tessellation control invocation may write per-vertex outputs of
// its own vertex only. Reading, as the next emitter does, may name another vertex.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attribute, Id comp);
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attribute, Id comp);

// Undefined values
Id EmitUndefU1(EmitContext& ctx);
// SPIR-V's OpUndef promises no particular value, and two uses of one undefined id need not agree.
// Nothing may depend on such a value being zero or staying the same.
Id EmitUndefU8(EmitContext& ctx);
Id EmitUndefU16(EmitContext& ctx);
Id EmitUndefU32(EmitContext& ctx);
Id EmitUndefU32x2(EmitContext& ctx);
Id EmitUndefU32x3(EmitContext& ctx);
Id EmitUndefU32x4(EmitContext& ctx);
Id EmitUndefF32(EmitContext& ctx);
Id EmitUndefU64(EmitContext& ctx);
Id EmitUndefF16(EmitContext& ctx);
Id EmitUndefF64(EmitContext& ctx);
Id EmitUndefF32x2(EmitContext& ctx);
Id EmitUndefF32x3(EmitContext& ctx);
Id EmitUndefF32x4(EmitContext& ctx);

// Shared memory
Id EmitLoadSharedU16(EmitContext& ctx, Id address);
Id EmitLoadSharedU32(EmitContext& ctx, Id address);
Id EmitLoadSharedU64(EmitContext& ctx, Id address);
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value);
// A SPIR-V atomic yields what the memory held before the operation: adding 3 to a stored 5 leaves
// 8 and gives 5.
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value);
// Signed and unsigned forms are separate because the operand type is unsigned in both, so only the
// opcode tells them apart. Between 0xFFFFFFFF and 1 the signed minimum is 0xFFFFFFFF, the unsigned
// one 1.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id address, Id value);
// Increments and decrements take no value: the step belongs to the operation.
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address);
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address);
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address);
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address);
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor64(EmitContext& ctx, Id address, Id value);
// The new value comes before the one compared with, as in SPIR-V's own instruction. Both are plain
// ids, so the C++ compiler will not notice them swapped.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator);

// Buffers
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
// The loads share one shape: an immediate handle picks the buffer at translation, and the address
// is an id the shader may compute. Widths and component counts differ by opcode, not by parameter.
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
// Unlike the typed loads above, this takes neither handle nor address and returns no id, so it can
// give an instruction no result.
void EmitLoadBufferFormatF32(EmitContext& ctx);
// Stores define no result. Address and value are both ids, so exchanging them compiles and shows
// up only in the module.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferFormatF32(EmitContext& ctx);

// Buffer atomics
Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// 64-bit integer atomics are a separate capability in SPIR-V, which a module must declare before
// using them.
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// Float minimum and maximum atomics belong to a SPIR-V extension and not to its core, so support
// for them differs between devices.
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicAnd64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicOr64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicXor64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// An exchange stores the value without a condition and yields the old content, where a
// compare-and-swap stores only on a match.
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                             Id comparator);
Id EmitBufferAtomicCmpSwap64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                             Id comparator);
// SPIR-V's compare-exchange takes integers only. Comparing floats by their bits tells 0.0 from
// -0.0, which a float comparison holds equal, and matches a NaN with an identical NaN.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                              Id comparator);

// Composites
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
// SPIR-V can build a vector from shorter vectors as well as from scalars, so two operands may
// supply four components.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The index is an immediate because OpCompositeExtract takes a literal. It counts from 0 and must
// stay below the component count: 0 or 1 for a pair.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index);
// Ids are assigned once, so an insert yields a new composite and leaves the given one as it was.
// SPIR-V's instruction names the object first, the reverse of the order here.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index);
// SPIR-V's shuffle numbers the components of both vectors in one row. For two pairs, 0 and 1 lie
// in the first and 2 and 3 in the second, so 0 and 2 pick the first component of each.
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
// With two four-component vectors the second starts at 4: the choice 0, 1, 4, 5 joins the first
// halves of both.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);

// Select and bit casts
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value);
// Both values exist before the choice is made, as a select is no branch: it cannot keep the work
// behind the unwanted value from running.
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitBitCastU16F16(EmitContext& ctx, Id value);
// The bits stay and only the type changes: 1.0 becomes 0x3F800000, not 1. The numeric conversions
// are further down.
Id EmitBitCastU32F32(EmitContext& ctx, Id value);
Id EmitBitCastF16U16(EmitContext& ctx, Id value);
Id EmitBitCastF32U32(EmitContext& ctx, Id value);

// Packing
Id EmitPackUint2x32(EmitContext& ctx, Id value);
Id EmitUnpackUint2x32(EmitContext& ctx, Id value);
// GLSL.std.450 puts the first component of the pair in the low 32 bits: 1.0 is the pair 0,
// 0x3FF00000.
Id EmitPackDouble2x32(EmitContext& ctx, Id value);
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value);
// Normalized packing clamps to 0 through 1, scales by 65535 and puts the first component low, so
// (1.0, 0.0) packs to 0x0000FFFF.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value);
Id EmitPackSnorm2x16(EmitContext& ctx, Id value);
// A signed field has one code more below zero than above. Unpacking divides by 32767 and clamps,
// so 0x8000 and 0x8001 both give -1.0.
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value);
Id EmitPackUint2x16(EmitContext& ctx, Id value);
Id EmitUnpackUint2x16(EmitContext& ctx, Id value);
Id EmitPackSint2x16(EmitContext& ctx, Id value);
// Signed and unsigned unpacking differ in the upper bits alone: a field of 0xFFFF widens to
// 0xFFFFFFFF as a signed number and to 0x0000FFFF as an unsigned one.
Id EmitUnpackSint2x16(EmitContext& ctx, Id value);
Id EmitPackHalf2x16(EmitContext& ctx, Id value);
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value);
Id EmitPackUnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value);
Id EmitPackSnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value);
Id EmitPackUint4x8(EmitContext& ctx, Id value);
Id EmitUnpackUint4x8(EmitContext& ctx, Id value);
Id EmitPackSint4x8(EmitContext& ctx, Id value);
Id EmitUnpackSint4x8(EmitContext& ctx, Id value);
// The 10- and 11-bit floats have no sign bit, so negative numbers cannot be held. They keep 5 and
// 6 bits of mantissa, less than a half's 10.
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value);
// The fields differ in precision: a normalized 10-bit field has steps of 1/1023, the 2-bit one
// steps of 1/3.
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value);
// As signed numbers the 10-bit fields span -512 through 511 and the 2-bit field -2 through 1.
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value);

// Floating point
Id EmitFPAbs32(EmitContext& ctx, Id value);
Id EmitFPAbs64(EmitContext& ctx, Id value);
Id EmitFPAdd32(EmitContext& ctx, Id a, Id b);
Id EmitFPAdd64(EmitContext& ctx, Id a, Id b);
Id EmitFPSub32(EmitContext& ctx, Id a, Id b);
// A fused multiply-add rounds once, after the addition, so it can differ in the last bit from
// EmitFPMul32 followed by EmitFPAdd32.
Id EmitFPFma32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPFma64(EmitContext& ctx, Id a, Id b, Id c);
// NaN makes the choice of instruction matter: GLSL.std.450's FMax leaves open which operand comes
// back, while NMax gives the one that is a number. The same holds for minimum and clamp.
Id EmitFPMax32(EmitContext& ctx, Id a, Id b);
Id EmitFPMax64(EmitContext& ctx, Id a, Id b);
Id EmitFPMin32(EmitContext& ctx, Id a, Id b);
Id EmitFPMin64(EmitContext& ctx, Id a, Id b);
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
// A median can be had as max(min(a, b), min(max(a, b), c)). For 1, 5 and 3 that is max(1, min(5,
// 3)) = 3.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMul32(EmitContext& ctx, Id a, Id b);
Id EmitFPMul64(EmitContext& ctx, Id a, Id b);
Id EmitFPDiv32(EmitContext& ctx, Id a, Id b);
Id EmitFPDiv64(EmitContext& ctx, Id a, Id b);
// Negation flips the sign bit, which subtracting from zero does not always match: 0.0 becomes
// -0.0, whereas 0.0 - 0.0 is 0.0.
Id EmitFPNeg32(EmitContext& ctx, Id value);
Id EmitFPNeg64(EmitContext& ctx, Id value);
Id EmitFPRecip32(EmitContext& ctx, Id value);
Id EmitFPRecip64(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value);
Id EmitFPSqrt(EmitContext& ctx, Id value);
// GLSL.std.450 takes the angle in radians, and its sine, cosine, power, exponential and logarithm
// accept no 64-bit floats.
Id EmitFPSin(EmitContext& ctx, Id value);
Id EmitFPExp2(EmitContext& ctx, Id value);
Id EmitFPPow(EmitContext& ctx, Id base, Id exponent);
// Scales by a power of two: 1.5 with exponent 3 gives 12.0. The exponent is an integer, unlike
// that of EmitFPPow.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent);
Id EmitFPCos(EmitContext& ctx, Id value);
Id EmitFPLog2(EmitContext& ctx, Id value);
Id EmitFPSaturate32(EmitContext& ctx, Id value);
Id EmitFPSaturate64(EmitContext& ctx, Id value);
// GLSL.std.450 leaves a clamp undefined when the minimum exceeds the maximum.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value);
// Ties go to the even neighbour: 2.5 rounds to 2.0 and 3.5 to 4.0.
Id EmitFPRoundEven32(EmitContext& ctx, Id value);
Id EmitFPRoundEven64(EmitContext& ctx, Id value);
Id EmitFPFloor32(EmitContext& ctx, Id value);
Id EmitFPFloor64(EmitContext& ctx, Id value);
Id EmitFPCeil32(EmitContext& ctx, Id value);
Id EmitFPCeil64(EmitContext& ctx, Id value);
// Truncation goes toward zero, so -1.5 becomes -1.0 as with the ceiling, while the floor gives
// -2.0.
Id EmitFPTrunc32(EmitContext& ctx, Id value);
Id EmitFPTrunc64(EmitContext& ctx, Id value);
// The fraction is the distance from the floor and so not negative: -0.25 gives 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value);
Id EmitFPFract64(EmitContext& ctx, Id value);
Id EmitFPFrexpSig32(EmitContext& ctx, Id value);
Id EmitFPFrexpSig64(EmitContext& ctx, Id value);
// Significand and exponent are halves of one split with the significand's size in [0.5, 1): 8.0 is
// 0.5 times 2 to the 4th.
Id EmitFPFrexpExp32(EmitContext& ctx, Id value);
Id EmitFPFrexpExp64(EmitContext& ctx, Id value);
Id EmitFPOrdEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdEqual64(EmitContext& ctx, Id lhs, Id rhs);
// Ordered comparisons are false when either operand is NaN, and unordered ones are true. The two
// kinds agree on all other inputs.
Id EmitFPUnordEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThan64(EmitContext& ctx, Id lhs, Id rhs);
// Unordered less-than is the exact negation of ordered greater-or-equal. Negating a comparison
// therefore changes its kind too, or NaN inputs land on the wrong side.
Id EmitFPUnordLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPIsNan32(EmitContext& ctx, Id value);
Id EmitFPIsNan64(EmitContext& ctx, Id value);
Id EmitFPIsInf32(EmitContext& ctx, Id value);
Id EmitFPIsInf64(EmitContext& ctx, Id value);
// Has neither operand nor result, unlike the class tests for NaN and infinity above.
void EmitFPCmpClass32(EmitContext& ctx);

// Integers
Id EmitIAdd32(EmitContext& ctx, Id a, Id b);
Id EmitIAdd64(EmitContext& ctx, Id a, Id b);
Id EmitISub32(EmitContext& ctx, Id a, Id b);
Id EmitISub64(EmitContext& ctx, Id a, Id b);
Id EmitIMul32(EmitContext& ctx, Id a, Id b);
Id EmitIMul64(EmitContext& ctx, Id a, Id b);
// The upper 32 bits of the 64-bit product depend on the sign: 0xFFFFFFFF times 2 gives 0xFFFFFFFF
// signed (-2) and 1 unsigned. The lower bits are equal, so EmitIMul32 needs no such pair.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b);
Id EmitUMulHi(EmitContext& ctx, Id a, Id b);
// SPIR-V defines no result for a division or remainder by zero.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b);
Id EmitUDiv32(EmitContext& ctx, Id a, Id b);
// SPIR-V has two signed remainders: OpSMod follows the divisor's sign and OpSRem the dividend's,
// so -7 by 3 is 2 or -1.
Id EmitSMod32(EmitContext& ctx, Id a, Id b);
Id EmitUMod32(EmitContext& ctx, Id a, Id b);
Id EmitINeg32(EmitContext& ctx, Id value);
Id EmitINeg64(EmitContext& ctx, Id value);
// The most negative number has no positive counterpart in 32 bits: 0x80000000 stays as it is,
// under negation as well.
Id EmitIAbs32(EmitContext& ctx, Id value);
// SPIR-V leaves a shift by the base's width or more undefined, so 32 on a 32-bit base has a
// defined result only if the amount is masked first.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift);
// Copies of the sign bit fill the top: 0x80000000 shifted by 4 is 0xF8000000, where the logical
// shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift);
Id EmitBitwiseAnd32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseAnd64(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseOr32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseOr64(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseXor32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseXor64(EmitContext& ctx, Id a, Id b);
// Replaces count bits from offset on and keeps the rest: 0xA put into 0xFF00 at offset 4 with
// count 4 gives 0xFFA0. Offset plus count must not pass the width.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
// The field's top bit is spread upward: 4 bits at offset 4 of 0xF0 give 0xFFFFFFFF, and 0xF in the
// unsigned form.
Id EmitBitFieldSExtract(EmitContext& ctx, Id base, Id offset, Id count);
Id EmitBitFieldUExtract(EmitContext& ctx, Id base, Id offset, Id count);
Id EmitBitReverse32(EmitContext& ctx, Id value);
Id EmitBitCount32(EmitContext& ctx, Id value);
// Counts of the two 32-bit halves add up to the whole: 0x100000003 has 2 bits in the low half and
// 1 in the high, 3 in all.
Id EmitBitCount64(EmitContext& ctx, Id value);
Id EmitBitwiseNot32(EmitContext& ctx, Id value);
Id EmitBitwiseNot64(EmitContext& ctx, Id value);
void EmitMaskedBitCount32(EmitContext& ctx);
// For a negative number the search is for the highest 0 bit, so both 0 and -1 have none and give
// -1 in GLSL.std.450.
Id EmitFindSMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb32(EmitContext& ctx, Id value);
// Positions count from the least significant bit, so a bit found in the high half has 32 added:
// bit 4 there is bit 36.
Id EmitFindUMsb64(EmitContext& ctx, Id value);
// 0x18 gives 3, and zero, which has no set bit, gives -1 in GLSL.std.450.
Id EmitFindILsb32(EmitContext& ctx, Id value);
Id EmitFindILsb64(EmitContext& ctx, Id value);
Id EmitSMin32(EmitContext& ctx, Id a, Id b);
Id EmitUMin32(EmitContext& ctx, Id a, Id b);
Id EmitSMax32(EmitContext& ctx, Id a, Id b);
Id EmitUMax32(EmitContext& ctx, Id a, Id b);
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitUClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitSLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThan64(EmitContext& ctx, Id lhs, Id rhs);
// With operands in unsigned types, signedness lies in the instruction: 0xFFFFFFFF is below 1 when
// signed and above it when unsigned. Equality has a single form, since equal bits are equal either
// way.
Id EmitULessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitIEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitIEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);

// Logic
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b);
// Both operands are computed beforehand, so nothing is short-circuited as in C++.
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b);
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b);
Id EmitLogicalNot(EmitContext& ctx, Id value);

// Conversions
Id EmitConvertS32F32(EmitContext& ctx, Id value);
Id EmitConvertS32F64(EmitContext& ctx, Id value);
// SPIR-V's float-to-integer conversions drop the fraction, and a number outside the integer type's
// range has no defined result.
Id EmitConvertU32F32(EmitContext& ctx, Id value);
Id EmitConvertF16F32(EmitContext& ctx, Id value);
Id EmitConvertF32F16(EmitContext& ctx, Id value);
Id EmitConvertF32F64(EmitContext& ctx, Id value);
Id EmitConvertF64F32(EmitContext& ctx, Id value);
Id EmitConvertF32S32(EmitContext& ctx, Id value);
// A 32-bit float holds integers exactly up to 2 to the 24th; 16777217 has to be rounded. A 64-bit
// float holds each 32-bit integer exactly.
Id EmitConvertF32U32(EmitContext& ctx, Id value);
Id EmitConvertF64S32(EmitContext& ctx, Id value);
Id EmitConvertF64U32(EmitContext& ctx, Id value);
Id EmitConvertF32U16(EmitContext& ctx, Id value);
Id EmitConvertU16U32(EmitContext& ctx, Id value);
Id EmitConvertU32U16(EmitContext& ctx, Id value);
Id EmitConvertU64U32(EmitContext& ctx, Id value);
Id EmitConvertU8U32(EmitContext& ctx, Id value);
Id EmitConvertU32U8(EmitContext& ctx, Id value);
// Widening keeps the sign: 0x80 becomes 0xFFFFFF80, while the unsigned conversion gives
// 0x00000080.
Id EmitConvertS32S8(EmitContext& ctx, Id value);
Id EmitConvertS32S16(EmitContext& ctx, Id value);

// Images: the handle's low half indexes the images, its high half the
// samplers. Runtime offsets reach gathers only; other samples drop them.
void EmitImageHandle(EmitContext& ctx);
void EmitImageSampleRaw(EmitContext& ctx);
// An implicit level comes from derivatives across neighbouring invocations, so SPIR-V restricts
// where it may be used; the bias is added to that level. The offset stays an IR value, so an
// immediate can be told from a runtime one.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset);
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset);
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset);
// A depth-comparison sample in SPIR-V yields one scalar and not a texel of four components.
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset);
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset);
// The reference comes after the offset here, but before bias, level and offset in the samples.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                       const IR::Value& offset, Id dref);
// The result has four components, the last being the level count, or zero when has_mips is false.
// Throws TranslationError for multisampled arrays.
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod, bool has_mips);
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords);
// Given gradients replace the implicit derivatives, so the level does not depend on neighbouring
// invocations.
Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dpdx, Id dpdy,
                     const IR::Value& offset, const IR::Value& lod_clamp);
// A null lod or sample means the operand is absent; a sample given for an image that is not
// multisampled is logged and ignored.
Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample);
// Throws TranslationError if the image is bound as sampled, or if a level other than an immediate
// zero is asked for and neither a mip array nor the device can serve it.
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id sample,
                    Id color);
// Each of the four cube emitters takes the whole direction, because finding the major axis means
// comparing all three coordinates.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id x, Id y, Id z);
Id EmitCubeFaceCoordS(EmitContext& ctx, IR::Inst* inst, Id x, Id y, Id z);
Id EmitCubeFaceCoordT(EmitContext& ctx, IR::Inst* inst, Id x, Id y, Id z);
Id EmitCubeFaceMajorAxis(EmitContext& ctx, IR::Inst* inst, Id x, Id y, Id z);

// Image atomics
Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
// No level or sample can be passed to an image atomic, in contrast to reads and writes.
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
// Increment and decrement take no operands and define no result here, while their buffer
// counterparts return an id.
void EmitImageAtomicInc32(EmitContext& ctx);
void EmitImageAtomicDec32(EmitContext& ctx);
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value,
                            Id comparator);

// Lanes and waves, at subgroup scope on the host's subgroup
Id SubgroupScope(EmitContext& ctx);
Id EmitLaneId(EmitContext& ctx);
void EmitWarpId(EmitContext& ctx);
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitShuffle(EmitContext& ctx, Id value, Id index);
// Each lane reads from the lane whose number is its own XOR the mask: mask 1 swaps lanes 0 and 1,
// 2 and 3, and so on.
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
// SPIR-V's first lane is the active one with the lowest number, which need not be lane 0.
Id EmitReadFirstLane(EmitContext& ctx, Id value);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
Id EmitWriteLane(EmitContext& ctx);
// A SPIR-V ballot is four 32-bit words with one bit per lane: true in lanes 0 and 2 sets the first
// word to 5. EmitInverseBallot goes the other way, each lane reading its own bit.
Id EmitBallot(EmitContext& ctx, Id predicate);
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
Id EmitInverseBallot(EmitContext& ctx, Id mask);
void EmitDataAppend(EmitContext& ctx);
void EmitDataConsume(EmitContext& ctx);
// The lanes of a subgroup all receive the same answer, so a branch on it does not split them.
Id EmitGroupAny(EmitContext& ctx, Id predicate);
Id EmitMemtime(EmitContext& ctx);

} // namespace Shader::Backend::SPIRV
