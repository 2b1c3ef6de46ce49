/*
 * Assembles one small SPIR-V tessellation module per call, working straight on a Sirit module. The
 * constructor declares the shared types and picks the attribute Locations; one of three Emit
 * methods then writes the whole entry point. Each starts with DefineEntry, which fills the
 * variable ids that the access-chain helpers read, and ends with Finish. The two control stages
 * and the evaluation stage agree on one control point order: 0 is a corner, 1 and 2 are its
 * neighbours, 3 is the corner opposite. Ids and interface list live in the emitter, so an instance
 * serves for a single Emit call followed by Assemble.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"

#include <array>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/spirv_module.h"

namespace Shader::Backend::SPIRV {

namespace {

using Sirit::Id;

// Declared length of the per-vertex input arrays in both stages. It is an upper bound for the
// declaration: the code reads three elements for a rectangle and four for a quad or a finished
// patch.
constexpr u32 MaxPatchVertices = 32;
// Size of the output patch, and so also the number of control shader invocations: each one writes
// the control point that its InvocationId names.
constexpr u32 ControlPoints = 4;

// Deriving from the module makes each Op call append to the code being built, so the order of
// calls in the Emit methods is the order of instructions in the shader.
class QuadRectListEmitter : public Sirit::Module {
  public:
    // The version word is SPIR-V 1.5. The code needs at least 1.4, where OpSelect may choose
    // between whole vectors by one scalar bool, as the control stage for rectangles does.
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info_)
        : Sirit::Module{0x00010500}, fs_info{fs_info_} {
        void_id = TypeVoid();
        bool_id = TypeBool();
        float_id = TypeFloat(32);
        uint_id = TypeUInt(32);
        int_id = TypeSInt(32);
        bvec2_id = TypeVector(bool_id, 2);
        vec2_id = TypeVector(float_id, 2);
        vec3_id = TypeVector(float_id, 3);
        vec4_id = TypeVector(float_id, 4);
        float_one = Constant(float_id, 1.0f);
        float_minus_one = Constant(float_id, -1.0f);
        int_zero = Constant(int_id, 0);
        const Id one_float = TypeArray(float_id, Constant(uint_id, 1u));
        // Member 0 must stay the position: InputPosition and OutputPosition reach it with a
        // constant index of zero. The clip and cull distance arrays have one element each and are
        // never written here.
        per_vertex = TypeStruct(vec4_id, float_id, one_float, one_float);
        Decorate(per_vertex, spv::Decoration::Block);
        MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        MemberDecorate(per_vertex, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
        for (u32 i = 0; i < fs_info.num_inputs && i < fs_info.inputs.size(); ++i) {
            const u16 semantic = fs_info.inputs[i];
            // Semantic 0x03 has 0 in bits 5-6 and is carried at Location 3; 0x23 has 1 there and
            // is left out, so no variable is declared for it.
            if (((semantic >> 5) & 3) != 1) {
                locations.push_back(semantic & 0x1F);
            }
        }
    }

    void EmitRectListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        WriteLevels();
        std::array<Id, 3> positions;
        for (u32 i = 0; i < 3; ++i) {
            // All three vertices are read in every invocation, since each has to find the
            // right-angled corner for itself.
            positions[i] = OpLoad(vec4_id, InputPosition(Constant(int_id, i)));
        }
        const auto xy = [&](Id position) {
            return OpVectorShuffle(vec2_id, position, position, 0u, 1u);
        };
        std::array<Id, 3> equal;
        for (u32 i = 0; i < 3; ++i) {
            // Entry i describes the edge from vertex i to the next one: x is true when the edge is
            // vertical, y when it is horizontal. The comparison is exact and ordered, so a NaN
            // coordinate equals nothing.
            equal[i] = OpFOrdEqual(bvec2_id, xy(positions[i]), xy(positions[(i + 1) % 3]));
        }
        const auto component = [&](Id vector, u32 index) {
            return OpCompositeExtract(bool_id, vector, index);
        };
        // The vertex where the rectangle's edges meet at a right angle.
        std::array<Id, 3> corner;
        std::array<Id, 3> weight;
        for (u32 i = 0; i < 3; ++i) {
            // The edge arriving at vertex i is the one that starts at the vertex before it. A
            // corner has one vertical and one horizontal edge, in either order, hence the two
            // cases. For (0,0), (1,0), (0,1), edge 0 shares y and edge 2 shares x, so vertex 0 is
            // the corner.
            const Id prev = equal[(i + 2) % 3];
            corner[i] = OpLogicalOr(
                bool_id, OpLogicalAnd(bool_id, component(equal[i], 0), component(prev, 1)),
                OpLogicalAnd(bool_id, component(equal[i], 1), component(prev, 0)));
            // Weights for the fourth point: the two neighbours are added and the corner is
            // subtracted. With the corner at (0,0) and neighbours (1,0) and (0,1) that gives
            // (1,1).
            weight[i] = OpSelect(float_id, corner[i], float_minus_one, float_one);
        }
        // Vertex 0 is the fallback and needs no test of its own.
        const Id start = OpSelect(int_id, corner[1], Constant(int_id, 1),
                                  OpSelect(int_id, corner[2], Constant(int_id, 2), int_zero));
        const Id invocation = OpLoad(int_id, invocation_id);
        const Id last = OpIEqual(bool_id, invocation, Constant(int_id, 3));
        // Rotates the triangle so that control point 0 is the corner and 1 and 2 are its
        // neighbours. With start 2, invocations 0, 1, 2 read vertices 2, 0, 1. Invocation 3 wraps
        // back to start, which keeps the index in range even though its loaded value is not used.
        const Id source = OpSMod(int_id, OpIAdd(int_id, start, invocation), Constant(int_id, 3));
        // The corner opposite the right angle.
        const auto fourth = [&](const std::array<Id, 3>& values) {
            const auto scaled = [&](u32 i) {
                return OpVectorTimesScalar(vec4_id, values[i], weight[i]);
            };
            return OpFAdd(vec4_id, scaled(0), OpFAdd(vec4_id, scaled(1), scaled(2)));
        };
        // OpSelect is no branch: both the computed fourth point and the copied vertex are
        // evaluated in each invocation, and last chooses one.
        OpStore(OutputPosition(invocation),
                OpSelect(vec4_id, last, fourth(positions), OpLoad(vec4_id, InputPosition(source))));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            std::array<Id, 3> values;
            for (u32 i = 0; i < 3; ++i) {
                values[i] = OpLoad(vec4_id, InputAttribute(a, Constant(int_id, i)));
            }
            // Attributes use the weights found from the positions, so they extend over the fourth
            // corner as the same plane that the three vertices define.
            OpStore(OutputAttribute(a, invocation),
                    OpSelect(vec4_id, last, fourth(values),
                             OpLoad(vec4_id, InputAttribute(a, source))));
        }
        Finish();
    }

    void EmitQuadListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        WriteLevels();
        // Quad vertex 1 is the patch's first corner, vertex 3 the opposite one.
        const Id order_type = TypeArray(int_id, Constant(uint_id, ControlPoints));
        // Quad vertices run around the outline, while the patch wants the two neighbours of its
        // first corner at points 1 and 2. The table gives 1, 2, 0, 3: vertices 2 and 0 adjoin
        // vertex 1, and 3 lies across. It is a variable because an access chain needs a pointer to
        // index by the run-time invocation.
        const Id order = AddLocalVariable(
            TypePointer(spv::StorageClass::Function, order_type), spv::StorageClass::Function,
            ConstantComposite(order_type, Constant(int_id, 1), Constant(int_id, 2), int_zero,
                              Constant(int_id, 3)));
        const Id invocation = OpLoad(int_id, invocation_id);
        const Id source =
            OpLoad(int_id, OpAccessChain(TypePointer(spv::StorageClass::Function, int_id), order,
                                         invocation));
        OpStore(OutputPosition(invocation), OpLoad(vec4_id, InputPosition(source)));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            OpStore(OutputAttribute(a, invocation), OpLoad(vec4_id, InputAttribute(a, source)));
        }
        Finish();
    }

    // With quads, equal spacing and levels of 1 the tessellator makes the
    // four corners: (u, v) picks control point v * 2 + u.
    void EmitPassthroughTES() {
        DefineEntry(spv::ExecutionModel::TessellationEvaluation);
        const Id coord = OpLoad(vec3_id, tess_coord);
        // The coordinates are 0 or 1 at the corners, so the truncating conversion loses nothing.
        // At (1, 1) the index is 1 * 2 + 1 = 3, the opposite corner.
        const Id u = OpConvertFToS(int_id, OpCompositeExtract(float_id, coord, 0u));
        const Id v = OpConvertFToS(int_id, OpCompositeExtract(float_id, coord, 1u));
        const Id index = OpIAdd(int_id, OpIMul(int_id, v, Constant(int_id, 2)), u);
        // The null id asks for the evaluation form of the output, which has no control point
        // index.
        OpStore(OutputPosition(Id{}), OpLoad(vec4_id, InputPosition(index)));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            OpStore(OutputAttribute(a, Id{}), OpLoad(vec4_id, InputAttribute(a, index)));
        }
        Finish();
    }

  private:
    // Global variables have to go through here: from SPIR-V 1.4 on, an entry point must list each
    // one it uses, whatever its storage class, and this is where the list is filled.
    Id Variable(Id type, spv::StorageClass storage) {
        const Id variable = AddGlobalVariable(TypePointer(storage, type), storage);
        interfaces.push_back(variable);
        return variable;
    }
    Id BuiltIn(Id type, spv::StorageClass storage, spv::BuiltIn builtin) {
        const Id variable = Variable(type, storage);
        Decorate(variable, spv::Decoration::BuiltIn, builtin);
        return variable;
    }
    Id Generic(Id type, spv::StorageClass storage, u32 location, std::string_view name) {
        const Id variable = Variable(type, storage);
        Decorate(variable, spv::Decoration::Location, location);
        Name(variable, name);
        return variable;
    }

    // Declares everything up to the first block's label, so that the caller can go on with the
    // body.
    void DefineEntry(spv::ExecutionModel model) {
        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::Tessellation);
        main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        Name(main, "main");
        const bool control = model == spv::ExecutionModel::TessellationControl;
        if (control) {
            AddExecutionMode(main, spv::ExecutionMode::OutputVertices, ControlPoints);
        } else {
            AddExecutionMode(main, spv::ExecutionMode::Quads);
            AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        }
        // Inputs and outputs come before AddEntryPoint, which is given the interface list as it
        // stands at that moment.
        DefineInputs(control);
        DefineOutputs(control);
        AddEntryPoint(model, main, "main",
                      std::span<const Id>{interfaces.data(), interfaces.size()});
        AddLabel();
    }

    void DefineInputs(bool control) {
        if (control) {
            invocation_id = BuiltIn(int_id, spv::StorageClass::Input, spv::BuiltIn::InvocationId);
        } else {
            tess_coord = BuiltIn(vec3_id, spv::StorageClass::Input, spv::BuiltIn::TessCoord);
        }
        const Id vertices = Constant(uint_id, MaxPatchVertices);
        input_vertices = Variable(TypeArray(per_vertex, vertices), spv::StorageClass::Input);
        for (std::size_t a = 0; a < locations.size(); ++a) {
            // Input attributes are arrays over the patch's vertices in both stages, so
            // InputAttribute always takes a vertex index.
            input_attributes.push_back(Generic(TypeArray(vec4_id, vertices),
                                               spv::StorageClass::Input, locations[a],
                                               fmt::format("in_attr{}", locations[a])));
        }
    }

    void DefineOutputs(bool control) {
        if (control) {
            const Id points = Constant(uint_id, ControlPoints);
            output_vertices = Variable(TypeArray(per_vertex, points), spv::StorageClass::Output);
            level_inner = BuiltIn(TypeArray(float_id, Constant(uint_id, 2u)),
                                  spv::StorageClass::Output, spv::BuiltIn::TessLevelInner);
            // The levels belong to the patch as a whole; without Patch, a control shader output
            // would have to be an array over the control points.
            Decorate(level_inner, spv::Decoration::Patch);
            level_outer = BuiltIn(TypeArray(float_id, Constant(uint_id, 4u)),
                                  spv::StorageClass::Output, spv::BuiltIn::TessLevelOuter);
            Decorate(level_outer, spv::Decoration::Patch);
        } else {
            output_vertices = Variable(per_vertex, spv::StorageClass::Output);
        }
        // A control stage writes one element per control point, an evaluation stage a single
        // vertex. OutputPosition and OutputAttribute tell the two apart by whether a vertex id is
        // passed.
        const Id type = control ? TypeArray(vec4_id, Constant(uint_id, ControlPoints)) : vec4_id;
        for (std::size_t a = 0; a < locations.size(); ++a) {
            output_attributes.push_back(Generic(type, spv::StorageClass::Output, locations[a],
                                                fmt::format("out_attr{}", locations[a])));
        }
    }

    // Needs the level variables, which DefineOutputs creates for a control stage alone. All
    // invocations store the same value, so it does not matter which one writes last.
    void WriteLevels() {
        const Id pointer = TypePointer(spv::StorageClass::Output, float_id);
        for (u32 i = 0; i < 4; ++i) {
            OpStore(OpAccessChain(pointer, level_outer, Constant(int_id, i)), float_one);
        }
        for (u32 i = 0; i < 2; ++i) {
            OpStore(OpAccessChain(pointer, level_inner, Constant(int_id, i)), float_one);
        }
    }

    Id InputPosition(Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Input, vec4_id), input_vertices, vertex,
                             int_zero);
    }
    Id InputAttribute(std::size_t attribute, Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Input, vec4_id),
                             input_attributes[attribute], vertex);
    }
    // Of the control point given, or of the evaluated vertex when none is.
    Id OutputPosition(Id vertex) {
        const Id pointer = TypePointer(spv::StorageClass::Output, vec4_id);
        return vertex ? OpAccessChain(pointer, output_vertices, vertex, int_zero)
                      : OpAccessChain(pointer, output_vertices, int_zero);
    }
    Id OutputAttribute(std::size_t attribute, Id vertex) {
        if (!vertex) {
            return output_attributes[attribute];
        }
        return OpAccessChain(TypePointer(spv::StorageClass::Output, vec4_id),
                             output_attributes[attribute], vertex);
    }

    void Finish() {
        OpReturn();
        OpFunctionEnd();
    }

    HwFragmentRuntimeInfo fs_info;
    Id void_id;
    Id bool_id;
    Id float_id;
    Id uint_id;
    Id int_id;
    Id bvec2_id;
    Id vec2_id;
    Id vec3_id;
    Id vec4_id;
    Id float_one;
    Id float_minus_one;
    Id int_zero;
    Id per_vertex;
    Id main;
    // Room for 32 attributes in and 32 out, plus the built-ins and vertex blocks; a control stage
    // has the most of these, five.
    boost::container::static_vector<Id, 2 * 32 + 8> interfaces;
    Id invocation_id;
    Id tess_coord;
    Id input_vertices;
    Id output_vertices;
    Id level_inner;
    Id level_outer;
    // The two attribute lists below run parallel to this one: index a names the same attribute in
    // all three. A Location has five bits, so 32 distinct values exist.
    boost::container::static_vector<u32, 32> locations;
    boost::container::static_vector<Id, 32> input_attributes;
    boost::container::static_vector<Id, 32> output_attributes;
};

} // namespace

std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
