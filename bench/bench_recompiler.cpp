// The whole recompiler per shader (decode, every pass, SPIR-V words) for
// the end-to-end compute kernels and a generated 2,000-instruction kernel,
// against glslangValidator -V compiling equivalent GLSL compute shaders in
// the same run (one shell run over the batch, divided by its count); goal
// below 1x. Each step's share of the translation is printed too, and how a
// straight-line shader's recompile grows from 10k to 200k instructions
// against a plain walk of its IR, whole and for the inverse-ballot pass.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace Shader;

// A file that cannot be opened gives an empty vector rather than an error here. Bytes beyond the
// last whole dword are dropped: 10 bytes become 2 words.
std::vector<u32> ReadKernel(const std::string& name) {
    std::ifstream file{std::string{ZARN_GCN_DIR} + "/" + name + ".bin", std::ios::binary};
    const std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Vector ALU work on v2..v9 between a load and a store through the V#s in
// s[4:7] and s[0:3], as llvm-mc assembles it for bonaire.
std::vector<u32> Generated(std::size_t instructions) {
    // Each entry is a single dword, so the number of instructions asked for is also the number of
    // dwords added. GeneratedGlsl draws from a list of the same length and order; the two must be
    // changed together.
    const std::vector<std::vector<u32>> mix = {
        {0x06040702}, // v_add_f32 v2, v2, v3
        {0x10060904}, // v_mul_f32 v3, v4, v4
        {0x7E080302}, // v_mov_b32 v4, v2
        {0x4A0A0B04}, // v_add_i32 v5, vcc, v4, v5
        {0x360C0D06}, // v_and_b32 v6, v6, v6
        {0x3A0E0F06}, // v_xor_b32 v7, v6, v7
    };
    // The fixed seed makes the kernel the same in every run, and the GLSL generator uses the same
    // one, so both draw the same sequence of operations.
    std::mt19937 rng{7};
    std::vector<u32> code = {0xBEEB03FF, 0x1234};
    code.insert(code.end(), {0x34020082});             // v_lshlrev_b32 v1, 2, v0
    code.insert(code.end(), {0xE0301000, 0x80010201}); // buffer_load_dword v2, v1, s[4:7], 0 offen
    code.push_back(0xBF8C0F70);                        // s_waitcnt vmcnt(0)
    // The fixed words around this loop come to nine, so 2000 instructions give 2009 dwords.
    for (std::size_t i = 0; i < instructions; ++i) {
        const std::vector<u32>& inst = mix[rng() % mix.size()];
        code.insert(code.end(), inst.begin(), inst.end());
    }
    code.insert(code.end(), {0xE0701000, 0x80000201}); // buffer_store_dword v2, v1, s[0:3], 0 offen
    code.push_back(0xBF810000);                        // s_endpgm
    return code;
}

// Writes the GLSL counterpart of Generated: the same seed and the same modulus of 6 pick, at each
// step, the line with the same kind of operation. All six variables enter the final store, so none
// of them is left without a use.
std::string GeneratedGlsl(std::size_t instructions) {
    std::string body;
    std::mt19937 rng{7};
    const char* lines[] = {"a = a + b;",    "b = c * c;",    "c = a;",
                           "ia = ia + ib;", "ib = ib & ib;", "ic = ib ^ ic;"};
    for (std::size_t i = 0; i < instructions; ++i) {
        body += lines[rng() % 6];
        body += '\n';
    }
    return "#version 450\nlayout(local_size_x = 64) in;\n"
           "layout(std430, binding = 0) buffer O { float o[]; };\n"
           "layout(std430, binding = 1) readonly buffer I { float i_[]; };\n"
           "void main() { uint l = gl_LocalInvocationID.x; float a = i_[l], b = a, c = a;\n"
           "int ia = int(l), ib = ia, ic = ia;\n" +
           body + "o[l] = a + b + c + float(ia + ib + ic); }\n";
}

// One source for each kernel file that main loads. The two sides are compared as averages per
// shader, so a kernel added to one list needs its counterpart in the other.
const char* const KernelGlsl[] = {
    // kernel_med3_store
    "#version 450\nlayout(local_size_x = 64) in;\n"
    "layout(std430, binding = 0) buffer O { int m; float o[]; };\n"
    "layout(std430, binding = 1) readonly buffer I { float i_[]; };\n"
    "void main() { uint l = gl_LocalInvocationID.x;\n"
    "float a = i_[l], b = i_[l + 64], c = i_[l + 128];\n"
    "o[l] = max(min(a, b), min(max(a, b), c)); atomicMin(m, 32 - int(l)); }\n",
    // kernel_load_format
    "#version 450\nlayout(local_size_x = 64) in;\n"
    "layout(std430, binding = 0) buffer O { vec4 o[]; };\n"
    "layout(std430, binding = 1) readonly buffer I { uint i_[]; };\n"
    "void main() { uint l = gl_LocalInvocationID.x; o[l] = unpackUnorm4x8(i_[l]).zyxw; }\n",
    // kernel_swizzled_byte
    "#version 450\nlayout(local_size_x = 64) in;\n"
    "layout(std430, binding = 0) buffer O { uint o[]; };\n"
    "layout(std430, binding = 1) readonly buffer I { uint i_[]; };\n"
    "void main() { uint l = gl_LocalInvocationID.x; uint a = ((17 / 16) * 8 + 4) * 16 + 4 + 2;\n"
    "o[l] = (i_[a >> 2] >> (8 * (a & 3))) & 0xFF; }\n",
    // kernel_add_tid
    "#version 450\nlayout(local_size_x = 8) in;\n"
    "layout(std430, binding = 0) buffer O { uint o[]; };\n"
    "void main() { uint l = gl_LocalInvocationID.x; o[l] = l * 3; }\n",
};

// Each step's time, summed over the runs.
std::array<double, NumTranslationSteps> g_step_seconds{};
// The steps before they are wrapped. Timed carries no state of its own, so it finds the function
// to call here by its index.
TranslationSteps g_original{};

template <std::size_t I> void Timed(StepContext& context) {
    const auto start = bench::clock_type::now();
    g_original[I].run(context);
    g_step_seconds[I] += bench::seconds_since(start);
}

// The information collection's stand-in while it is not built: the
// attributes the kernels read and write.
void MarkAttributes(StepContext& context) {
    for (IR::Block* block : context.program.blocks) {
        for (IR::Inst& inst : *block) {
            const IR::Opcode op = inst.GetOpcode();
            const bool load = op == IR::Opcode::GetAttribute || op == IR::Opcode::GetAttributeU32;
            if (load || op == IR::Opcode::SetAttribute) {
                auto& marks = load ? context.info.loads : context.info.stores;
                // All four low bits are set whichever component the instruction touches, so this
                // marks at least what is used.
                marks[static_cast<std::size_t>(inst.Arg(0).Attribute())] = 0xF;
            }
            // Or-ed in, so one LaneId anywhere in the program keeps the flag set through the
            // instructions after it.
            context.info.features.uses_lane_id |= op == IR::Opcode::LaneId;
        }
    }
}

// Must run before any wrapped step does, because it fills g_original, which Timed calls through.
template <std::size_t... I> TranslationSteps TimedSteps(std::index_sequence<I...>) {
    g_original = DefaultTranslationSteps();
    for (TranslationStep& step : g_original) {
        if (step.name == "CollectShaderInfoPass" && step.run == nullptr) step.run = MarkAttributes;
    }
    // Each slot with a function gets its own instance of Timed. An empty slot stays null, since a
    // wrapper there would call through a null function.
    TranslationSteps steps = g_original;
    ((steps[I].run = g_original[I].run != nullptr ? Timed<I> : nullptr), ...);
    return steps;
}

struct Kernel {
    std::string name;
    std::vector<u32> code;
    u32 user_data;
    u32 group_size;
};

// The records of one kernel's compile: two V#s of 256 dwords, 8_8_8_8
// unorm with stride 4, in the user data.
struct Records {
    explicit Records(const Kernel& kernel) {
        constexpr u32 Dword3 = 4 | (5 << 3) | (6 << 6) | (7 << 9) | (10u << 15);
        // The first four values are the V# in s[0:3] that the generated kernel stores through, the
        // next four the one in s[4:7] it loads through. The other eight of the 16 dwords become
        // zero. The kernels are only compiled, so nothing is read at these addresses.
        user_data = {0x1000, 4u << 16, 256, Dword3, 0x2000, 4u << 16, 256, Dword3};
        info.stage = HwStage::Cs;
        info.l_stage = SwStage::Compute;
        // Points into this same object, so a copied or moved Records would still refer to the old
        // array. Each one is built in place and must outlive the translation that uses it.
        info.user_data = user_data.data();
        info.user_data_dwords = 16;
        runtime.stage = HwStage::Cs;
        runtime.l_stage = SwStage::Compute;
        // With 8 user data registers this is 0x1000 | 0x100000 = 0x101000; with 4 it is 0x81000.
        runtime.packed = (16u << 8) | (kernel.user_data << 17);
        runtime.hw.cs.workgroup_size = {kernel.group_size, 1, 1};
    }

    std::array<u32, 16> user_data{};
    Pools pools;
    Info info;
    RuntimeInfo runtime{};
};

// Translation and emission of one kernel; false when it is refused.
bool Recompile(const Kernel& kernel, const TranslationSteps& steps, const Profile& profile,
               std::size_t& words) {
    // Fresh for each compile, so no pool or collected information carries over from the last one.
    // Building it is part of the time measured in main.
    Records records{kernel};
    try {
        IR::Program program = TranslateProgram(kernel.code, records.pools, records.info,
                                               records.runtime, profile, steps);
        Backend::Bindings bindings{};
        words += Backend::SPIRV::EmitSPIRV(profile, records.runtime, program, bindings).size();
        return true;
    } catch (const TranslationError& error) {
        // Only a refused translation is reported and survived; another kind of exception would
        // leave this function and end the run.
        std::fprintf(stderr, "recompiler: %s refused: %s\n", kernel.name.c_str(), error.what());
        return false;
    }
}

// A straight-line shader of n instructions: the whole recompile, the
// inverse-ballot pass alone and a plain walk over the IR it produced, each
// the best of three.
struct Scaling {
    // The large starting values make the first round's times win the minimum.
    double whole = 1e9;
    double pass = 1e9;
    double walk = 1e9;
};

Scaling StraightLine(std::size_t n, const TranslationSteps& steps, const Profile& profile) {
    const Kernel kernel{"straight line", Generated(n), 8, 64};
    std::size_t pass_step = 0;
    // The search has no bound, so the pass must be in the step list under exactly this name.
    while (steps[pass_step].name != "InverseBallotEliminationPass")
        ++pass_step;
    Scaling best;
    u64 sink = 0;
    for (int round = 0; round < 3; ++round) {
        Records records{kernel};
        // Cleared so that the slot holds this round alone. That destroys the total gathered by
        // main, which is why main prints the shares of the steps before it asks for the scaling.
        g_step_seconds[pass_step] = 0;
        // Generating the code and building the records stay outside this time, while translation
        // and emission are both inside.
        const auto start = bench::clock_type::now();
        IR::Program program = TranslateProgram(kernel.code, records.pools, records.info,
                                               records.runtime, profile, steps);
        Backend::Bindings bindings{};
        sink += Backend::SPIRV::EmitSPIRV(profile, records.runtime, program, bindings).size();
        best.whole = std::min(best.whole, bench::seconds_since(start));
        best.pass = std::min(best.pass, g_step_seconds[pass_step]);
        // Walks the IR as it stands after all steps, so the yardstick grows with the real size of
        // the program. It runs while `records` is still alive, as the program was built from its
        // pools.
        best.walk = std::min(best.walk, bench::best_of(3, [&] {
                                 for (const IR::Block* block : program.blocks) {
                                     for (const IR::Inst& inst : *block) {
                                         sink +=
                                             static_cast<u64>(inst.GetOpcode()) + inst.NumArgs();
                                     }
                                 }
                                 // An empty statement that takes the sum as input: it keeps the
                                 // compiler from dropping the walk as unused work.
                                 asm volatile("" : : "r"(sink) : "memory");
                             }));
    }
    return best;
}

// Divides each time by the walk at the same size, then compares the two quotients. Work that grows
// in step with the IR gives about 1x. If the recompile cost 100 walks at 10k and 150 at 200k, the
// row would show 1.50x. Quadratic work would show about 20x, as the input is 20 times as long.
void ReportScaling(const TranslationSteps& steps, const Profile& profile) {
    const Scaling small = StraightLine(10'000, steps, profile);
    const Scaling large = StraightLine(200'000, steps, profile);
    const auto row = [](const char* what, double at_small, double at_large) {
        std::printf("recompiler: %s / a walk of its IR: %.1fx at 10k, %.1fx at 200k "
                    "instructions, %.2fx (goal <= 1.5x)\n",
                    what, at_small, at_large, at_large / at_small);
    };
    std::printf("recompiler: straight line of 10k: %.2f ms, walk %.1f us; of 200k: %.2f ms, "
                "walk %.1f us\n",
                small.whole * 1e3, small.walk * 1e6, large.whole * 1e3, large.walk * 1e6);
    row("straight-line recompile", small.whole / small.walk, large.whole / large.walk);
    row("InverseBallotEliminationPass", small.pass / small.walk, large.pass / large.walk);
}

} // namespace

int main() {
    std::vector<Kernel> kernels = {
        {"kernel_med3_store", ReadKernel("kernel_med3_store"), 8, 64},
        {"kernel_load_format", ReadKernel("kernel_load_format"), 8, 64},
        {"kernel_swizzled_byte", ReadKernel("kernel_swizzled_byte"), 8, 64},
        {"kernel_add_tid", ReadKernel("kernel_add_tid"), 4, 8},
    };
    kernels.push_back({"generated 2,000 instructions", Generated(2000), 8, 64});
    Profile profile{};
    profile.supported_spirv = 0x00010600;
    profile.subgroup_size = 8;
    profile.max_shared_memory_size = 32768;
    profile.support_float64 = 1;
    const TranslationSteps steps = TimedSteps(std::make_index_sequence<NumTranslationSteps>{});

    constexpr int Rounds = 20;
    std::size_t words = 0;
    bool ok = true;
    // One timed pass compiles the 5 kernels 20 times, 100 compiles, and the division below brings
    // that to one shader.
    const double recompile = bench::best_of(3, [&] {
        for (int r = 0; r < Rounds; ++r) {
            // The result is and-ed without short-circuit, so after a refusal the remaining kernels
            // are still compiled and report their own errors.
            for (const Kernel& kernel : kernels)
                ok &= Recompile(kernel, steps, profile, words);
        }
    });
    const double per_shader = recompile / (Rounds * kernels.size());

    const std::string directory = "/tmp/zarn_bench_recompiler";
    std::system(("mkdir -p " + directory).c_str());
    std::vector<std::string> sources(std::begin(KernelGlsl), std::end(KernelGlsl));
    sources.push_back(GeneratedGlsl(2000));
    std::string run = "cd " + directory;
    // The commands are chained with && into one shell line, so the shell's start is paid once for
    // the batch while the validator starts once per shader. The first failure ends the chain and
    // gives the line a non-zero status.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string name = "k" + std::to_string(i) + ".comp";
        // The temporary stream closes at the end of this statement, so the source is fully written
        // before the validator opens it.
        std::ofstream{directory + "/" + name} << sources[i];
        run += std::string{" && "} + ZARN_GLSLANG_VALIDATOR +
               " --quiet -V --target-env vulkan1.3 " + name + " -o " + name + ".spv > /dev/null";
    }
    bool compiled = true;
    const double glslang = bench::best_of(3, [&] { compiled &= std::system(run.c_str()) == 0; }) /
                           static_cast<double>(sources.size());
    // Removed before the check for failure, so the directory does not stay behind on either path.
    std::system(("rm -rf " + directory).c_str());
    if (!ok || !compiled) {
        std::fprintf(stderr, "recompiler: a kernel or a GLSL shader did not compile\n");
        return 1;
    }
    std::printf("recompiler: %.1f us per shader (decode, passes, SPIR-V), glslangValidator -V "
                "%.1f us per shader: %.3fx (goal < 1x)\n",
                per_shader * 1e6, glslang * 1e6, per_shader / glslang);
    double total = 0;
    for (const double s : g_step_seconds)
        total += s;
    for (std::size_t i = 0; i < NumTranslationSteps; ++i) {
        // Steps without a function never gain time and are left out. This also avoids a division
        // by zero: if the total were 0, every step would be skipped here.
        if (g_step_seconds[i] == 0) continue;
        // The precision limits the output to the name's own length, so its data needs no
        // terminating null.
        std::printf("recompiler:   %-48.*s %5.1f%% of the steps\n",
                    static_cast<int>(steps[i].name.size()), steps[i].name.data(),
                    100.0 * g_step_seconds[i] / total);
    }
    // Has to come last, since its runs go through the same timed steps and change the totals
    // printed above.
    ReportScaling(steps, profile);
    return 0;
}
