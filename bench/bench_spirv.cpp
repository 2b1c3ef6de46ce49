// The SPIR-V module builder on a generated program shaped like emitter
// output (arithmetic, buffer loads, decorations, constants asked for again
// and again, selections with phis at their merges):
// - heap allocations per emitted instruction, counted through the global
//   allocation functions, from the module's construction to its words
//   (goal below 0.01);
// - the time the builder takes per instruction against the time SPIRV-Tools
//   takes to validate the same module. The emitters' own work comes on top
//   of the builder's, so this is the builder's share of that ratio.
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "bench_timing.h"
#include "shader_recompiler/backend/spirv/spirv_module.h"

namespace {

std::size_t allocations = 0;
bool counting = false;

void* Allocate(std::size_t size, std::size_t alignment) {
    if (counting) {
        ++allocations;
    }
    void* memory =
        alignment <= alignof(std::max_align_t)
            ? std::malloc(size ? size : 1)
            : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!memory) {
        throw std::bad_alloc{};
    }
    return memory;
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return Allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace {

using Sirit::Id;

constexpr int Operations = 10'000;

// A compute shader of about `operations` instructions in its body. The
// values each selection's phi takes go to `incoming`, whose space the caller
// reserves, so that only the builder allocates while it runs.
std::vector<u32> Build(int operations, std::vector<std::array<Id, 2>>& incoming) {
    incoming.clear();
    Sirit::Module m{0x00010600};
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id u32_type = m.TypeUInt(32);
    const Id f32_type = m.TypeFloat(32);
    const Id bool_type = m.TypeBool();
    const Id array = m.Decorate(m.TypeRuntimeArray(u32_type), spv::Decoration::ArrayStride, 4);
    const Id block = m.Decorate(m.TypeStruct(array), spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    const Id buffer = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                          spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
    m.Decorate(buffer, spv::Decoration::Binding, 0);
    m.Name(buffer, "ssbo_1");
    const Id element_pointer = m.TypePointer(spv::StorageClass::StorageBuffer, u32_type);

    const Id main =
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id zero = m.Constant(u32_type, 0u);
    Id u = m.OpLoad(u32_type, m.OpAccessChain(element_pointer, buffer, zero, zero));
    Id f = m.OpConvertUToF(f32_type, u);
    for (int i = 0; i < operations;) {
        if (i % 40 == 39) {
            // A selection whose merge takes the values of both ways.
            const Id then_label = m.OpLabel();
            const Id merge_label = m.OpLabel();
            const Id from = m.OpLabel();
            m.OpBranch(from);
            m.AddLabel(from);
            const Id condition = m.OpULessThan(bool_type, u, m.Constant(u32_type, 1000u));
            m.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
            m.OpBranchConditional(condition, then_label, merge_label);
            m.AddLabel(then_label);
            const Id then_u = m.OpIAdd(u32_type, u, m.Constant(u32_type, 3u));
            m.OpBranch(merge_label);
            m.AddLabel(merge_label);
            const std::array parents{from, then_label};
            incoming.push_back({u, then_u});
            u = m.DeferredOpPhi(u32_type, parents);
            i += 8;
            continue;
        }
        switch (i % 5) {
        case 0:
            u = m.OpIAdd(u32_type, u, m.Constant(u32_type, static_cast<u32>(i % 64)));
            break;
        case 1:
            f = m.Decorate(m.OpFMul(f32_type, f, m.Constant(f32_type, 1.5f)),
                           spv::Decoration::NoContraction);
            break;
        case 2:
            u = m.OpBitwiseXor(
                u32_type, u,
                m.OpLoad(u32_type,
                         m.OpAccessChain(element_pointer, buffer, zero,
                                         m.OpBitwiseAnd(u32_type, u, m.Constant(u32_type, 255u)))));
            break;
        case 3:
            f = m.OpFMin(f32_type, f, m.Constant(f32_type, 4096.0f));
            break;
        default:
            u = m.OpIAdd(u32_type, u, m.OpConvertFToU(u32_type, f));
            if (i % 100 == 4) {
                m.Name(u, "value");
            }
            break;
        }
        ++i;
    }
    m.OpStore(m.OpAccessChain(element_pointer, buffer, zero, zero), u);
    m.OpReturn();
    m.OpFunctionEnd();
    std::size_t phi = 0;
    m.PatchDeferredPhi([&](u32 index, Id parent) {
        const Sirit::PhiIncoming operand{incoming[phi][index], parent};
        phi += index;
        return operand;
    });
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", buffer);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 64, 1, 1);
    return m.Assemble();
}

std::size_t CountInstructions(const std::vector<u32>& words) {
    std::size_t count = 0;
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        ++count;
    }
    return count;
}

} // namespace

int main() {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    tools.SetMessageConsumer(
        [](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            std::fprintf(stderr, "spirv: word %zu: %s\n", position.index, message);
        });
    std::vector<std::array<Id, 2>> incoming;
    incoming.reserve(Operations / 8);
    std::vector<u32> words = Build(Operations, incoming);
    if (!tools.Validate(words)) {
        std::fprintf(stderr, "spirv: the generated module is not valid\n");
        return 1;
    }
    const std::size_t instructions = CountInstructions(words);

    allocations = 0;
    counting = true;
    words = Build(Operations, incoming);
    counting = false;
    std::printf("spirv: %zu heap allocations for %zu instructions: %.4f per instruction "
                "(goal below 0.01)\n",
                allocations, instructions, static_cast<double>(allocations) / instructions);

    double build = 1e9;
    double validate = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto start = bench::clock_type::now();
        words = Build(Operations, incoming);
        build = std::min(build, bench::seconds_since(start));
        const auto validate_start = bench::clock_type::now();
        const bool valid = tools.Validate(words);
        validate = std::min(validate, bench::seconds_since(validate_start));
        if (!valid) {
            return 1;
        }
    }
    std::printf("spirv: building %.1f ns, validating %.1f ns per instruction: ratio %.3fx "
                "(the builder's share of emission against validation)\n",
                build * 1e9 / instructions, validate * 1e9 / instructions, build / validate);
    return 0;
}
