// Shader inputs and outputs (attributes) and tessellation patch constants.
#pragma once

#include <string>

#include <fmt/format.h>

#include "common/enum_names.h"
#include "common/types.h"

namespace Shader::IR {

// One row per attribute, name and number together; whoever uses the list passes a macro as X that
// is applied to each row. The numbers are written out because the sequence has gaps, at 10, 11 and
// 16 to 31. RenderTarget0-7, Position0-3 and Param0-31 must stay consecutive, because operator+
// adds to the plain number: Param0 + 5 is 32 + 5 = 37, which is Param5. Inserting a row inside
// such a run would make that sum land on another attribute. Each row but the last ends in a
// backslash that nothing may follow, not even a comment.
#define ZARN_IR_ATTRIBUTES(X)                                                                      \
    X(RenderTarget0, 0)                                                                            \
    X(RenderTarget1, 1)                                                                            \
    X(RenderTarget2, 2)                                                                            \
    X(RenderTarget3, 3)                                                                            \
    X(RenderTarget4, 4)                                                                            \
    X(RenderTarget5, 5)                                                                            \
    X(RenderTarget6, 6)                                                                            \
    X(RenderTarget7, 7)                                                                            \
    X(Depth, 8)                                                                                    \
    X(Null, 9)                                                                                     \
    X(Position0, 12)                                                                               \
    X(Position1, 13)                                                                               \
    X(Position2, 14)                                                                               \
    X(Position3, 15)                                                                               \
    X(Param0, 32)                                                                                  \
    X(Param1, 33)                                                                                  \
    X(Param2, 34)                                                                                  \
    X(Param3, 35)                                                                                  \
    X(Param4, 36)                                                                                  \
    X(Param5, 37)                                                                                  \
    X(Param6, 38)                                                                                  \
    X(Param7, 39)                                                                                  \
    X(Param8, 40)                                                                                  \
    X(Param9, 41)                                                                                  \
    X(Param10, 42)                                                                                 \
    X(Param11, 43)                                                                                 \
    X(Param12, 44)                                                                                 \
    X(Param13, 45)                                                                                 \
    X(Param14, 46)                                                                                 \
    X(Param15, 47)                                                                                 \
    X(Param16, 48)                                                                                 \
    X(Param17, 49)                                                                                 \
    X(Param18, 50)                                                                                 \
    X(Param19, 51)                                                                                 \
    X(Param20, 52)                                                                                 \
    X(Param21, 53)                                                                                 \
    X(Param22, 54)                                                                                 \
    X(Param23, 55)                                                                                 \
    X(Param24, 56)                                                                                 \
    X(Param25, 57)                                                                                 \
    X(Param26, 58)                                                                                 \
    X(Param27, 59)                                                                                 \
    X(Param28, 60)                                                                                 \
    X(Param29, 61)                                                                                 \
    X(Param30, 62)                                                                                 \
    X(Param31, 63)                                                                                 \
    X(ClipDistance, 64)                                                                            \
    X(CullDistance, 65)                                                                            \
    X(RenderTargetIndex, 66)                                                                       \
    X(ViewportIndex, 67)                                                                           \
    X(VertexId, 68)                                                                                \
    X(PrimitiveId, 69)                                                                             \
    X(InstanceId, 70)                                                                              \
    X(IsFrontFace, 71)                                                                             \
    X(SampleIndex, 72)                                                                             \
    X(GlobalInvocationId, 73)                                                                      \
    X(WorkgroupId, 74)                                                                             \
    X(WorkgroupIndex, 75)                                                                          \
    X(LocalInvocationId, 76)                                                                       \
    X(LocalInvocationIndex, 77)                                                                    \
    X(FragCoord, 78)                                                                               \
    X(BaryCoordNoPersp, 79)                                                                        \
    X(BaryCoordNoPerspCentroid, 80)                                                                \
    X(BaryCoordNoPerspSample, 81)                                                                  \
    X(BaryCoordSmooth, 82)                                                                         \
    X(BaryCoordSmoothCentroid, 83)                                                                 \
    X(BaryCoordSmoothSample, 84)                                                                   \
    X(BaryCoordPullModel, 85)                                                                      \
    X(InvocationId, 86)                                                                            \
    X(PatchVertices, 87)                                                                           \
    X(TessellationEvaluationPointU, 88)                                                            \
    X(TessellationEvaluationPointV, 89)                                                            \
    X(PackedHullInvocationInfo, 90)                                                                \
    X(OffChipLdsBase, 91)                                                                          \
    X(TessFactorsBufferBase, 92)                                                                   \
    X(PointSize, 93)                                                                               \
    X(StencilRef, 94)                                                                              \
    X(SampleMask, 95)                                                                              \
    X(PackedAncillary, 96)                                                                         \
    X(SubgroupLtMask, 97)                                                                          \
    X(BaseVertex, 98)                                                                              \
    X(BaseInstance, 99)                                                                            \
    X(IsHelperInvocation, 100)
// The u64 base type matches the casts in NameOf and operator+. A variable of this type can hold a
// number that has no row: operator+ checks only the range 0 to 63, so Null + 1 gives 10, which
// lies in a gap. NameOf expects EnumName to return an empty text for such a number and then prints
// "<reserved attribute 10>". Code that switches over an Attribute therefore has to cope with
// values that match no enumerator.
ZARN_DEFINE_ENUM(Attribute, u64, ZARN_IR_ATTRIBUTES)

// Values from 6 up are generic patch components (value - 6).
#define ZARN_IR_PATCHES(X)                                                                         \
    X(TessellationLodLeft, 0)                                                                      \
    X(TessellationLodTop, 1)                                                                       \
    X(TessellationLodRight, 2)                                                                     \
    X(TessellationLodBottom, 3)                                                                    \
    X(TessellationLodInteriorU, 4)                                                                 \
    X(TessellationLodInteriorV, 5)
ZARN_DEFINE_ENUM(Patch, u64, ZARN_IR_PATCHES)

// The enumerator's name, or "<reserved attribute n>" for a number outside
// the list.
[[nodiscard]] std::string NameOf(Attribute attribute);
// The enumerator's name, or "Componentn" for generic component n.
[[nodiscard]] std::string NameOf(Patch patch);

// Attribute n steps further; stepping past Param31 is our own bug.
[[nodiscard]] Attribute operator+(Attribute attribute, int offset);

} // namespace Shader::IR

// Lets an Attribute be passed straight to fmt::format, as the block dump does for attribute
// operands. Parsing is inherited from the string_view formatter, so the options for strings apply:
// "{:>14}" puts eight spaces before "Param3". Options for integers, such as "{:#x}", are refused;
// cast the value to an integer to print its number. The specialisation stands outside Shader::IR
// because it has to be declared in a namespace that encloses fmt, and it sits beside the
// enumeration so that it is visible before the first use that would instantiate it.
template <> struct fmt::formatter<Shader::IR::Attribute> : fmt::formatter<std::string_view> {
    // Context is a template parameter so that one body serves the different output contexts of
    // fmt, whether the text goes to a string or to another iterator. The function must stay const,
    // since fmt may call it on a const formatter; it can do so because the options were stored
    // earlier by the inherited parse and are only read here.
    template <typename Context> auto format(Shader::IR::Attribute attribute, Context& ctx) const {
        // NameOf returns a temporary string, and the base formatter receives a view of it. The
        // temporary lives until the end of the full return expression, by which time the
        // characters have been written out, so the view must not be kept in a variable that
        // outlasts this statement. Going through NameOf and not EnumName gives an unnamed number a
        // visible text where an empty field would otherwise appear. Width and alignment apply to
        // that whole text, brackets included.
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(attribute), ctx);
    }
};

// A separate specialisation is needed because fmt selects the formatter by the exact type, and the
// one for Attribute does not cover Patch. The options are again those of strings, so a precision
// cuts the name short: "{:.5}" prints TessellationLodTop as "Tesse". Code that includes this
// header can use "{}" for a patch constant, as the block dump does.
template <> struct fmt::formatter<Shader::IR::Patch> : fmt::formatter<std::string_view> {
    // The patch arrives by value, being no more than a u64, and need not be one of the six named
    // constants: the generic components are plain numbers cast to the type. The returned iterator
    // marks where the output ended, and fmt continues from there, so it has to be passed on.
    template <typename Context> auto format(Shader::IR::Patch patch, Context& ctx) const {
        // The overload of NameOf is picked by the argument's type, so number 1 gives
        // "TessellationLodTop" here, while the same number as an Attribute gives "RenderTarget1".
        // Number 6 gives "Component0", the first generic one. The string again lives just long
        // enough for the base formatter to copy from its view.
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(patch), ctx);
    }
};
