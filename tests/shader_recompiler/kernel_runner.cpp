/*
 * Runs an assembled compute kernel through translation, SPIR-V emission and execution on the
 * device. Guest buffers live in memory mapped at their own guest addresses, and the list of live
 * fixture ranges decides which of them a kernel may bind. RunKernel copies each bound range out,
 * executes the plan on the copies and copies the results back to the same addresses. A
 * FixtureMemory must therefore outlive both the run and the reads that check it. Translation
 * refusals and execution messages come back as separate strings, and either one leaves the fixture
 * memory as it was.
 */
#include "kernel_runner.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "entry_support.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/recompiler.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"
#include "vk_test_device.h"

namespace KernelTest {

namespace {

using Shader::IR::Opcode;

// Guards g_regions, which fixtures change as they come and go while BindGuest searches it.
std::mutex g_mutex;
std::vector<std::pair<u64, u64>> g_regions; // [start, end) of every fixture

// The whole range must lie in one fixture: a range running from one into a neighbouring one is
// rejected.
bool InFixture(u64 start, u64 end) {
    std::scoped_lock lock{g_mutex};
    for (const auto& [first, last] : g_regions) {
        if (start >= first && end <= last) return true;
    }
    return false;
}

// The information collection's stand-in while it is not built: the
// attributes a kernel reads and writes.
void MarkAttributes(Shader::StepContext& context) {
    for (Shader::IR::Block* block : context.program.blocks) {
        for (Shader::IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            const bool load = op == Opcode::GetAttribute || op == Opcode::GetAttributeU32;
            if (load || op == Opcode::SetAttribute) {
                auto& marks = load ? context.info.loads : context.info.stores;
                // Sets all four low bits, whichever component the instruction names.
                marks[static_cast<std::size_t>(inst.Arg(0).Attribute())] = 0xF;
            }
            context.info.features.uses_lane_id |= op == Opcode::LaneId;
        }
    }
}

const Shader::TranslationSteps& KernelSteps() {
    static const Shader::TranslationSteps steps = [] {
        Shader::TranslationSteps table = Shader::DefaultTranslationSteps();
        for (Shader::TranslationStep& step : table) {
            // Only an empty slot is filled, so a pass that is present keeps running.
            if (step.name == "CollectShaderInfoPass" && step.run == nullptr) {
                step.run = MarkAttributes;
            }
        }
        return table;
    }();
    return steps;
}

// 64-bit FNV-1a: a kernel gets the same shader hash in every run, derived from its name alone.
u64 Hash(std::string_view name) {
    u64 hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
        hash = (hash ^ static_cast<u8>(c)) * 0x100000001b3ull;
    }
    return hash;
}

// Binds the V#'s range from a 16-byte aligned start, as storage buffers
// must begin; the shader adds the rest through the push block.
bool BindGuest(const AmdGpu::Buffer& sharp, SpirvEmitTest::BufferData& data, std::string& why) {
    const u64 base = sharp.BaseAddress();
    const u64 records = sharp.NumRecords();
    // With stride 0 the record count is already in bytes: 256 records give 256 bytes, while stride
    // 16 with 4 records gives 64.
    const u64 size = sharp.Stride() != 0 ? records * sharp.Stride() : records;
    if (size == 0) {
        data.bytes.assign(16, 0);
        return true;
    }
    // For base 0x40020008 and size 16, aligned is 0x40020000, the offset 8 and the copy 24 bytes
    // long. Fixtures start at multiples of 0x10000000, so rounding down never leaves the fixture
    // that holds the base.
    const u64 aligned = base & ~u64{15};
    const u64 end = base + size;
    if (!InFixture(aligned, end)) {
        why = "a buffer lies outside the fixture memory";
        return false;
    }
    data.bind_offset = static_cast<u32>(base - aligned);
    data.bytes.resize(end - aligned);
    std::memcpy(data.bytes.data(), reinterpret_cast<const void*>(aligned), data.bytes.size());
    return true;
}

} // namespace

FixtureMemory::FixtureMemory(std::size_t size_) : size{size_} {
    // The first free spot: the guest image takes it over, registered with
    // the recompiler's guest-memory queries, so walkers may read it too.
    for (u64 address = 0x40000000; address < (u64{1} << 39); address += 0x10000000) {
        // Starts stay below 2^39, within the 40 address bits BufferSharp packs. NOREPLACE makes
        // the probe fail on an occupied range instead of replacing it.
        void* probe = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (probe == MAP_FAILED) continue;
        munmap(probe, size);
        // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
        // elsewhere, so success alone does not prove the spot is free.
        if (reinterpret_cast<u64>(probe) != address) continue;
        base = address;
        image = std::make_unique<EntryTest::GuestImage>(base, size);
        std::scoped_lock lock{g_mutex};
        // Registered only once the image exists, so a throwing constructor leaves no stale range
        // behind.
        g_regions.emplace_back(base, base + size);
        return;
    }
    throw std::runtime_error("no low address for the fixture memory");
}

// The range leaves the list before the image member is destroyed, since members go after the
// destructor's body.
FixtureMemory::~FixtureMemory() {
    std::scoped_lock lock{g_mutex};
    std::erase(g_regions, std::pair{base, base + size});
}

void FixtureMemory::Write(u64 offset, const std::vector<u32>& words) {
    std::memcpy(Host<u32>(offset), words.data(), words.size() * sizeof(u32));
}

std::vector<u32> FixtureMemory::Read(u64 offset, std::size_t count) const {
    std::vector<u32> words(count);
    std::memcpy(words.data(), Host<u32>(offset), count * sizeof(u32));
    return words;
}

std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 num_records, u32 dword3) {
    // The second dword holds address bits 32 to 39 in its low byte and the stride from bit 16 up:
    // stride 16 at 0x40020000 gives 0x40020000, then 0x00100000.
    return {static_cast<u32>(address), static_cast<u32>((address >> 32) & 0xFF) | (stride << 16),
            num_records, dword3};
}

Shader::Profile KernelProfile() {
    Shader::Profile profile = SpirvEmitTest::DeviceProfile();
    profile.subgroup_size = VkTest::Device().GetSubgroupSize();
    return profile;
}

KernelResult RunKernel(const KernelRun& run, const Shader::Profile& profile) {
    KernelResult result;
    EntryTest::ShaderSetup setup{Shader::HwStage::Cs, Shader::SwStage::Compute, Hash(run.kernel)};
    setup.user_data = run.user_data;
    setup.SetPacked(run.vgprs, run.num_user_data);
    setup.runtime.hw.cs.workgroup_size = {run.group_size, 1, 1};
    setup.runtime.hw.cs.shared_memory_size = run.shared_bytes;
    setup.runtime.hw.cs.tgid_enable = {static_cast<u8>(run.group_id ? 1 : 0), 0, 0};
    setup.profile = profile;
    setup.info.options = run.options;
    std::vector<u32> spirv;
    try {
        Shader::IR::Program program =
            Shader::TranslateProgram(EntryTest::Code(run.kernel), setup.pools, setup.info,
                                     setup.runtime, setup.profile, KernelSteps());
        // Must precede the Flatbuf case below, which copies flattened_ud_buf.
        setup.info.RefreshFlatBuf();
        Shader::Backend::Bindings bindings{};
        spirv = Shader::Backend::SPIRV::EmitSPIRV(setup.profile, setup.runtime, program, bindings);
    } catch (const Shader::TranslationError& error) {
        result.refused = error.what();
        result.info = setup.info;
        // The returned info outlives setup, so it must not keep a pointer to the run's user data.
        result.info.user_data = nullptr;
        return result;
    }

    SpirvEmitTest::RunPlan plan;
    plan.groups = run.groups;
    std::vector<std::pair<u64, std::size_t>> write_back; // aligned start, buffer index
    for (const Shader::BufferResource& resource : setup.info.buffers) {
        // One plan buffer per resource, in the same order: the shared memory lookup after the run
        // relies on equal indices.
        SpirvEmitTest::BufferData& data = plan.buffers.emplace_back();
        switch (static_cast<Shader::BufferType>(resource.buffer_type)) {
        case Shader::BufferType::Guest: {
            const AmdGpu::Buffer sharp = resource.GetSharp(setup.info);
            if (!BindGuest(sharp, data, result.messages)) return result;
            // An empty buffer got only a 16-byte placeholder, with no guest memory to write back
            // to.
            if (sharp.NumRecords() != 0) {
                write_back.emplace_back(sharp.BaseAddress() & ~u64{15}, plan.buffers.size() - 1);
            }
            break;
        }
        case Shader::BufferType::Flatbuf: {
            const std::vector<u32>& flat = setup.info.flattened_ud_buf;
            data.bytes.resize(flat.size() * sizeof(u32));
            std::memcpy(data.bytes.data(), flat.data(), data.bytes.size());
            break;
        }
        case Shader::BufferType::GdsBuffer:
            data.bytes.assign(64 * 1024, 0);
            break;
        case Shader::BufferType::SharedMemory:
            // Room for every group's share, so 4 groups of 256 bytes take 1024; the minimum keeps
            // the buffer from being empty.
            data.bytes.assign(std::max<std::size_t>(16, std::size_t{run.shared_bytes} * run.groups),
                              0);
            break;
        default:
            data.bytes.assign(16, 0);
            break;
        }
    }
    plan.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(spirv), &setup.info});
    const SpirvEmitTest::RunResult ran = SpirvEmitTest::Execute(plan);
    result.messages = ran.messages;
    if (ran.messages.empty()) {
        for (const auto& [start, index] : write_back) {
            // Copies whole buffers from the aligned start, including the bytes before the sharp's
            // base. Where two ranges overlap, the later resource's bytes remain.
            std::memcpy(reinterpret_cast<void*>(start), ran.buffers[index].data(),
                        ran.buffers[index].size());
        }
        for (std::size_t i = 0; i < setup.info.buffers.size() && i < ran.buffers.size(); ++i) {
            if (setup.info.buffers[i].buffer_type ==
                static_cast<u8>(Shader::BufferType::SharedMemory)) {
                result.shared_storage = ran.buffers[i];
            }
        }
    }
    result.info = setup.info;
    result.info.user_data = nullptr;
    return result;
}

} // namespace KernelTest
