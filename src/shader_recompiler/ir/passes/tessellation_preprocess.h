// What the tessellation preprocessing leaves for the hull and domain
// transforms: the region tag of each local-memory access and the reading of
// a control point's attribute from a byte address.
#pragma once

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

// The region an LDS access addresses, as the preprocessing tags it: the sum
// of the kinds of the constant words its address was built from.
enum class AttributeRegion : u32 {
    InputCP = 0, // no region base in the address
    OutputCP = 1,
    PatchConst = 2,
};

// Whether the instruction is an LDS (not GDS) load or write of 32 or 64 bits.
[[nodiscard]] bool IsTessLdsAccess(const IR::Inst& inst);
// The summed tag of an access; 0 for one no constant word reached.
[[nodiscard]] u32 RegionTag(const IR::Inst& inst);
void AddRegionTag(IR::Inst& inst, u32 kind);

// Output base 0, equal strides and one output control point: the output
// region is the input region and what the guest writes there is per patch.
[[nodiscard]] bool IsPassThroughHull(const RuntimeInfo& runtime_info);

// Strides outside 1 to 512 bytes raise a TranslationError.
void CheckControlPointStride(u32 stride, const char* what);

struct ControlPointSlot {
    IR::U32 attribute; // 16-byte vector of the point
    IR::U32 component;
};
// Where a byte address lies inside its control point; the stride is checked.
ControlPointSlot ControlPointOffset(const IR::U32& address, u32 stride, IR::IREmitter& ir);

// The word at a byte address of a control-point region (4 bytes later for
// the second word): the point is address / stride, the attribute and
// component come from the offset inside the point.
IR::F32 ReadTessControlPointAttribute(IR::U32 address, u32 stride, IR::IREmitter& ir,
                                      bool second_word, bool output);

} // namespace Shader::Optimization
