// The pipeline key refresh against hashing the 352 key bytes and one map
// lookup, deferred resource binding against copying the bytes it records,
// a background pipeline miss on the command thread against a synchronous
// build, and a build's own work against the driver's, measured side by side
// in one run.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include "common/xxhash.h"

#include "bench_alloc_count.h"
#include "bench_key_lookup.h"
#include "bench_timing.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/recompiler.h"
#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/cache.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/draw/pipelines/key_regs.h"
#include "video_core/draw/pipelines/keys.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/resource_pool.h"
#include "video_core/vulkan/scheduler.h"

using BenchAlloc::allocations;
using BenchAlloc::counting;

namespace {

using namespace bench::key_lookup;

// Registers and guest programs stay the same for the whole run, so each timed refresh rebuilds an
// identical key. The result is the cost of deriving a key, without any pipeline build behind it.
void BenchKeyRefresh() {
    AmdGpu::Regs regs{};
    MapPrograms(regs);
    Keys keys;
    keys.infos[0].mrt_mask = 0xF;
    keys.selection.regs = &regs;

    std::unordered_map<Vulkan::GraphicsPipelineKey, int, Vulkan::GraphicsPipelineKeyHash> map;
    // This untimed refresh has to succeed first, because the key it leaves in the selection is
    // what goes into the map and what the reference hashes.
    if (!keys.RefreshGraphicsKey(keys.selection)) {
        std::printf("pipelines: key refresh failed\n");
        return;
    }
    map.emplace(keys.selection.key, 1);

    constexpr int N = 200000;
    u64 sink = 0;
    // Adding each result to sink, which is printed at the end, keeps the compiler from dropping
    // the calls as unused. The best of five rounds is later divided by N to give the time of one
    // call.
    const double refresh = bench::best_of(5, [&] {
        for (int i = 0; i < N; ++i) {
            sink += keys.RefreshGraphicsKey(keys.selection) ? 1 : 0;
        }
    });
    const Vulkan::GraphicsPipelineKey key = keys.selection.key;
    // The reference hashes a copy of the key that no longer changes. The map holds just this key,
    // so find always hits and never walks past other entries.
    const double reference = bench::best_of(5, [&] {
        for (int i = 0; i < N; ++i) {
            sink += XXH3_64bits(&key, sizeof(key));
            sink += map.find(key) != map.end() ? 1 : 0;
        }
    });
    std::printf("pipelines: RefreshGraphicsKey %.1f ns, XXH3-64 of 352 bytes and one find %.1f "
                "ns: %.2fx of the reference (goal <= 4x) [%llu]\n",
                refresh / N * 1e9, reference / N * 1e9, refresh / reference,
                static_cast<unsigned long long>(sink % 10));
    UnmapPrograms();
}

// A compute pipeline object whose layout takes four push-descriptor
// buffers; BindResources never reads the pipeline itself.
class BindPipeline : public Vulkan::Pipeline {
  public:
    BindPipeline(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                 Vulkan::DescriptorHeap& heap, const Shader::Profile& profile_)
        : Vulkan::Pipeline{instance_, scheduler_, heap, profile_, {}, true} {
        const vk::Device device = instance.GetDevice();
        std::array<vk::DescriptorSetLayoutBinding, 4> bindings;
        for (u32 i = 0; i < bindings.size(); ++i) {
            bindings[i] = {i, vk::DescriptorType::eStorageBuffer, 1,
                           vk::ShaderStageFlagBits::eCompute};
        }
        // A set with a push-descriptor layout is written straight into the command buffer and may
        // not be allocated from a pool, so uses_push_descriptors has to be set to match.
        desc_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, PushSize};
        const vk::DescriptorSetLayout set_layout = *desc_layout;
        pipeline_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout, range}));
        uses_push_descriptors = true;
    }
};

void BenchDeferredBinding(Vulkan::Instance& instance) {
    Vulkan::SchedulerOptions options;
    Vulkan::Scheduler scheduler{instance, true, options};
    constexpr std::array<vk::DescriptorPoolSize, 1> sizes{
        {{vk::DescriptorType::eStorageBuffer, 64}}};
    Vulkan::DescriptorHeap heap{instance, &scheduler.GetSemaphore(), sizes, 16};
    const Shader::Profile profile{};
    const BindPipeline pipeline{instance, scheduler, heap, profile};
    // Without a recorder thread the binds would not be deferred, and the comparison with copying
    // recorded bytes would mean nothing.
    if (scheduler.IsDirect()) {
        std::printf("pipelines: no recorder thread; deferred binding not measured\n");
        return;
    }
    // Each write keeps a pointer into infos, so this array must stay in place for as long as the
    // writes are bound. The buffer handles are null and the offsets are 0, 64, 128 and 192; no
    // draw or dispatch follows that would read them.
    std::array<vk::DescriptorBufferInfo, 4> infos{};
    std::array<vk::WriteDescriptorSet, 4> writes;
    for (u32 i = 0; i < writes.size(); ++i) {
        infos[i] = vk::DescriptorBufferInfo{vk::Buffer{}, vk::DeviceSize{64u * i}, 64};
        writes[i] = {{}, i, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[i]};
    }
    const Shader::PushData push{};
    // What a deferred bind records: the push block, the writes and their
    // buffer descriptors.
    const std::size_t bytes = sizeof(push) + sizeof(writes) + sizeof(infos);
    // As large as what one round of binds fills in the record chunks.
    std::vector<u8> target(bytes * 256);

    // The copy loop below gives every bind of a batch its own slot in target, which has room for
    // 256 slots. Raising Batch without enlarging target would write past its end.
    constexpr int Batch = 256;
    constexpr int Rounds = 40;
    u64 binds = 0;
    double bind = 1e9;
    // A first round lets the scheduler's chunk pool reach its size.
    for (int i = 0; i < Batch; ++i) {
        pipeline.BindResources(writes, push);
    }
    scheduler.Finish();
    // Reset after the warm-up round has finished, so that the count covers the timed rounds and
    // not the first growth of the pool.
    allocations = 0;
    for (int r = 0; r < Rounds; ++r) {
        // The recorder replays the previous round's chunks meanwhile; kicks
        // and waits stay outside the timed part.
        counting = true;
        const auto start = bench::clock_type::now();
        for (int i = 0; i < Batch; ++i) {
            pipeline.BindResources(writes, push);
        }
        bind = std::min(bind, bench::seconds_since(start));
        // Switched off before Finish, so that allocations made while draining the scheduler are
        // not charged to the binds.
        counting = false;
        binds += Batch;
        scheduler.Finish();
    }
    // Unlike the time, which is that of the fastest round, this is the sum over all 40 rounds, or
    // 10240 binds.
    const u64 bind_allocations = allocations;
    const double copy = bench::best_of(Rounds, [&] {
        for (int i = 0; i < Batch; ++i) {
            u8* at = target.data() + i * bytes;
            std::memcpy(at, &push, sizeof(push));
            std::memcpy(at + sizeof(push), writes.data(), sizeof(writes));
            std::memcpy(at + sizeof(push) + sizeof(writes), infos.data(), sizeof(infos));
            // Tells the compiler that the memory behind the pointer may be read here. Nothing else
            // reads target, so the copies could otherwise be removed.
            asm volatile("" : : "r"(at) : "memory");
        }
    });
    std::printf("pipelines: deferred BindResources (4 push descriptors) %.1f ns, %llu "
                "allocations in %llu binds; memcpy of its %zu bytes %.1f ns: %.2fx of the "
                "reference (goal <= 3x)\n",
                bind / Batch * 1e9, static_cast<unsigned long long>(bind_allocations),
                static_cast<unsigned long long>(binds), bytes, copy / Batch * 1e9, bind / copy);
}

} // namespace

namespace {

// Pipeline misses: the command thread's part of a background miss against a
// synchronous build, and a build's own time against the driver's.

// Guest shaders: vs_corners and ps_white of the pipeline tests.
constexpr u32 MissVs[] = {0xbeeb03ff, 0x00000007, 0x4a020081, 0xd2900001, 0x02050301, 0xd2900002,
                          0x02050300, 0x7e020d01, 0x7e040d02, 0x060202f1, 0x060404f1, 0x7e060280,
                          0x7e0802f2, 0xf80008cf, 0x04030201, 0xbf810000};
constexpr u32 MissPs[] = {0xbeeb03ff, 0x00000002, 0x7e0002f2, 0xf800180f, 0x00000000, 0xbf810000};

// The recompiler with the interface collection its passes still leave empty
// filled as far as these shaders need.
class MissTranslator : public Vulkan::ShaderTranslator {
  public:
    Shader::IR::Program Translate(std::span<const u32> code, Shader::Pools& pools,
                                  Shader::Info& info, Shader::RuntimeInfo& runtime_info,
                                  const Shader::Profile& profile) override {
        // Built on the first call and shared by the later ones. The default table is copied and
        // one step, matched by name, has its function replaced; the other steps keep their order
        // and behaviour.
        static const Shader::TranslationSteps steps = [] {
            Shader::TranslationSteps table = Shader::DefaultTranslationSteps();
            for (Shader::TranslationStep& step : table) {
                if (step.name == "CollectShaderInfoPass") {
                    step.run = [](Shader::StepContext& c) {
                        using Shader::IR::Opcode;
                        for (Shader::IR::Block* block : c.program.blocks) {
                            for (Shader::IR::Inst& inst : *block) {
                                const bool load = inst.GetOpcode() == Opcode::GetAttribute;
                                if (load || inst.GetOpcode() == Opcode::SetAttribute) {
                                    auto& marks = load ? c.info.loads : c.info.stores;
                                    // Sets all four low bits for the attribute, whichever
                                    // component the instruction touches. Reads go to loads and
                                    // writes to stores.
                                    marks[static_cast<std::size_t>(inst.Arg(0).Attribute())] = 0xF;
                                }
                            }
                        }
                    };
                }
            }
            return table;
        }();
        return Shader::TranslateProgram(code, pools, info, runtime_info, profile, steps);
    }
};

// Code and its information block, found through the header pair.
void WriteMissShader(u64 address, std::span<const u32> code, u64 hash) {
    // Turns a guest address into a host pointer, so g_guest must already be mapped and the code
    // with its block must fit between the address and the end of the area.
    u8* at = g_guest + (address - GuestBase);
    std::memcpy(at, code.data(), code.size_bytes());
    // The second code word gives the position of the block. For MissPs it is 2, so the block
    // starts at (2 * 2 + 2) * 4 = 24 bytes, right behind its 6 words; for MissVs it is 7, giving
    // 64 bytes, right behind its 16 words. A shader of another length needs a matching second
    // word, or the block would overwrite code or leave a gap.
    const u64 block = (u64{code[1]} * 2 + 2) * 4;
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(at + block, signature, 8);
    // The byte count shifted left by 8: a word is 4 bytes, hence 10 in all. MissPs has 24 bytes,
    // which gives 24 * 256 = 6144.
    const u32 length = static_cast<u32>(code.size()) << 10;
    std::memcpy(at + block + 8, &length, 4);
    std::memcpy(at + block + 16, &hash, 8);
}

void MissRegisters(AmdGpu::Regs& regs, u64 vs, u64 ps) {
    // Program addresses are stored in units of 256 bytes, so both shaders must start on such a
    // boundary; the low 8 bits would be lost. The cast also drops everything from bit 40 of the
    // address upwards.
    regs[0x2C08] = static_cast<u32>(ps >> 8);
    regs[0x2C48] = static_cast<u32>(vs >> 8);
    regs[0xA202] = (1u << 4) | (0xCCu << 16);
    regs[0xA08E] = 0xF;
    regs[0xA08F] = 0xF;
    regs[0xA1C5] = 9;
    regs[0xA318] = 0x100;
    regs[0xA31C] = 10u << 2;
    regs[0xC242] = 4;
}

// A key of its own per index: the blend factors of target 0.
void SetMissKey(AmdGpu::Regs& regs, u32 index) {
    // The two factors act as digits in base 11, so indices 0 to 120 give different keys and 121
    // repeats 0. Index 40, for example, gives 7 and 3.
    regs[0xA1E0] = (1u << 30) | (index % 11) | ((index / 11 % 11) << 8);
}

// The same cache is measured twice with keys it has not seen: first while it may answer a miss
// without waiting, then while it must build before returning. Vertex and pixel shaders are shared
// by all keys, so translation stays out of both loops.
void BenchPipelineMisses(Vulkan::Instance& instance) {
    Vulkan::Scheduler scheduler{instance, false, Vulkan::SchedulerOptions{}};
    void* area =
        mmap(nullptr, GuestBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    g_guest = static_cast<u8*>(area);
    Shader::SetRuntimeQueries({.disabled_optimizations = nullptr, .region_backing = Region});
    constexpr u64 VsAddress = GuestBase + 0x8000;
    constexpr u64 PsAddress = GuestBase + 0x9000;
    WriteMissShader(VsAddress, MissVs, 0x5678);
    WriteMissShader(PsAddress, MissPs, 0x1234);
    MissTranslator translator;
    bool async = true;
    AmdGpu::Regs regs{};
    MissRegisters(regs, VsAddress, PsAddress);
    Vulkan::PipelineCacheOptions options;
    options.translator = &translator;
    // The flag is captured by reference, so changing the local variable below switches the cache
    // between the two modes without creating a new one.
    options.async_shaders = [&async] { return async; };
    // The registers are changed after this point and the cache picks up the new keys from them. It
    // also uses the translator through a pointer, so both are declared earlier and outlive it.
    Vulkan::PipelineCache cache{instance, scheduler, regs, 12, options};
    // The shaders first, so that only pipelines are missed below.
    SetMissKey(regs, 0);
    // In background mode a null result means the pipeline is not ready yet, so the call is
    // repeated until index 0 has been built.
    while (cache.GetGraphicsPipeline({}, nullptr) == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    // Index 0 is taken by the warm-up, 1 to 40 go to the background loop and 41 to 80 to the
    // synchronous one. All stay below 121, so every call is a real miss.
    constexpr u32 Keys = 40;
    double background = 0.0;
    for (u32 i = 1; i <= Keys; ++i) {
        SetMissKey(regs, i);
        const auto start = bench::clock_type::now();
        (void)cache.GetGraphicsPipeline({}, nullptr);
        background += bench::seconds_since(start);
    }
    // Background builds must be done before the counters are read and the second loop starts.
    // Otherwise they would compete with the synchronous builds for the processor and add their own
    // time to the totals.
    cache.FinishCompilations();
    async = false;
    // These counters are global and already include the earlier builds, so the values from before
    // the loop are subtracted afterwards.
    const u64 total_before = Vulkan::g_zarn_pipeline_total_ns.load();
    const u64 driver_before = Vulkan::g_zarn_pipeline_driver_ns.load();
    double synchronous = 0.0;
    for (u32 i = Keys + 1; i <= 2 * Keys; ++i) {
        SetMissKey(regs, i);
        const auto start = bench::clock_type::now();
        (void)cache.GetGraphicsPipeline({}, nullptr);
        synchronous += bench::seconds_since(start);
    }
    const double total =
        static_cast<double>(Vulkan::g_zarn_pipeline_total_ns.load() - total_before);
    const double driver =
        static_cast<double>(Vulkan::g_zarn_pipeline_driver_ns.load() - driver_before);
    std::printf(
        "pipelines: background miss on the command thread: %.1f us vs synchronous build %.1f us: "
        "%.3fx (goal <= 0.1x)\n",
        background / Keys * 1e6, synchronous / Keys * 1e6, background / synchronous);
    // The difference between total and driver time is the work done around the driver call. The
    // counters are in nanoseconds, hence the division by 1e3 for microseconds.
    std::printf("pipelines: construction beyond the driver: %.1f us vs driver %.1f us: %.3fx (goal "
                "<= 0.2x)\n",
                (total - driver) / Keys / 1e3, driver / Keys / 1e3, (total - driver) / driver);
    // Compilation has to be finished before the guest memory holding the shader code is released.
    cache.FinishCompilations();
    UnmapPrograms();
}

} // namespace

// The key refresh needs no Vulkan device and runs before one is created. It also releases its
// guest mapping before the pipeline misses point g_guest at their own.
int main() {
    BenchKeyRefresh();
    Vulkan::Instance instance{-1, false};
    BenchDeferredBinding(instance);
    BenchPipelineMisses(instance);
    return 0;
}
