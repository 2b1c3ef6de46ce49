// Lane moves and fragment input interpolation against the guest's: reads
// of one lane by all, the write of one lane, and the interpolation of
// inputs from the rasteriser's value or from the three vertices.
#include "translate_cases.h"

namespace TranslateCases {

namespace {

constexpr u32 Param0 = 32;
// Fragment input records: bit 5 default value, bit 6 flat, bits 7-8 the
// default value's selector.
constexpr u16 DefaultInput = 1 << 5;
constexpr u16 FlatInput = 1 << 6;
constexpr u16 Selector1 = 1 << 7;

const auto LaneValues = ByLane([](u32 l) { return 0x100u + l; });

const std::vector<Case> cases = {
    {"v_readfirstlane_b32 reads lane 0",
     {"v_readfirstlane_b32 s1, v2"},
     {V(2, LaneValues)},
     [](WaveState& w) { w.SetScalar(1, 0x100); }},
    {"v_readlane_b32 reads the lane a register or a constant names",
     {"v_readlane_b32 s1, v2, s3", "v_readlane_b32 s4, v2, 63"},
     {V(2, LaneValues), S(3, 37)},
     [](WaveState& w) {
         w.SetScalar(1, 0x100 + 37);
         w.SetScalar(4, 0x100 + 63);
     }},
    {"v_writelane_b32 writes one lane",
     {"v_writelane_b32 v1, s2, 5", "v_writelane_b32 v1, 7, s3"},
     {V(1, LaneValues), S(2, 0xAAAA), S(3, 40)},
     [](WaveState& w) {
         w.vgpr[1][5] = 0xAAAA;
         w.vgpr[1][40] = 7;
     }},
    {"P1 and P2 without manual interpolation read the interpolated input",
     {"v_interp_p1_f32 v1, v2, attr0.x", "v_interp_p2_f32 v1, v3, attr0.x"},
     {Attr(Param0, 0, 0, 6.5f)},
     [](WaveState& w) { w.SetVector(1, F(6.5f)); },
     // v2, v3 hold the smooth barycentrics.
     {.input_addr = 0x3, .inputs = {{0, 0}}},
     {{0, 1, 0}}},
    {"P2 of a default input, selector 1",
     {"v_interp_p2_f32 v1, v3, attr0.w", "v_interp_p2_f32 v4, v3, attr0.y"},
     {},
     [](WaveState& w) {
         w.SetVector(1, F(1.0f));
         w.SetVector(4, F(0.0f));
     },
     {.input_addr = 0x2, .inputs = {{0, DefaultInput | Selector1}}}},
    {"manual P1 then P2 rebuild the guest's interpolation",
     {"v_interp_p1_f32 v1, v2, attr0.x", "v_interp_p2_f32 v1, v3, attr0.x"},
     {Attr(Param0, 0, 0, 1.0f), Attr(Param0, 0, 1, 3.0f), Attr(Param0, 0, 2, 5.0f), V(2, F(0.25f)),
      V(3, F(0.5f))},
     [](WaveState& w) {
         // p0 + i (p1 - p0) + j (p2 - p0)
         w.SetVector(1, F(1.0f + 0.25f * 2.0f + 0.5f * 4.0f));
     },
     {.manual_interpolation = true, .input_addr = 0x2, .inputs = {{0, 0}}},
     {{0, 3, 0}}},
    {"P2 records the barycentrics its source register holds",
     {"v_interp_p2_f32 v4, v1, attr2.y", "v_interp_p2_f32 v5, v3, attr3.y"},
     {Attr(Param0 + 2, 1, 0, 2.0f), Attr(Param0 + 3, 1, 0, 3.0f)},
     [](WaveState& w) {
         w.SetVector(4, F(2.0f));
         w.SetVector(5, F(3.0f));
     },
     // v0, v1 the smooth sample barycentrics, v2, v3 the no-perspective ones.
     {.input_addr = 0x21, .inputs = {{2, 0}, {3, 0}}},
     {{2, 1, 6}, {3, 2, 0}}},
    {"MOV P0 of a flat input without per-vertex inputs",
     {"v_interp_mov_f32 v1, p0, attr1.x"},
     {Attr(Param0 + 1, 0, 0, 9.0f)},
     [](WaveState& w) { w.SetVector(1, F(9.0f)); },
     {.input_addr = 0x2, .inputs = {{1, FlatInput}}},
     {{1, 4, 0}}},
    {"MOV P10 and P20 with per-vertex inputs",
     {"v_interp_mov_f32 v2, p10, attr1.z", "v_interp_mov_f32 v3, p20, attr1.z"},
     {Attr(Param0 + 1, 2, 0, 1.0f), Attr(Param0 + 1, 2, 1, 4.0f), Attr(Param0 + 1, 2, 2, 9.0f)},
     [](WaveState& w) {
         w.SetVector(2, F(4.0f - 1.0f));
         w.SetVector(3, F(9.0f - 1.0f));
     },
     {.explicit_vertex_parameter = true, .input_addr = 0x2, .inputs = {{1, 0}}},
     {{1, 3, 0}}},
    {"MOV P0 with per-vertex inputs reads vertex 0",
     {"v_interp_mov_f32 v1, p0, attr1.x"},
     {Attr(Param0 + 1, 0, 0, 2.0f), Attr(Param0 + 1, 0, 1, 4.0f)},
     [](WaveState& w) { w.SetVector(1, F(2.0f)); },
     {.barycentrics = true, .input_addr = 0x2, .inputs = {{1, 0}}},
     {{1, 3, 0}}},
};

} // namespace

std::span<const Case> LaneCases() {
    return cases;
}

} // namespace TranslateCases
