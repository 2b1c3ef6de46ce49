// Pipeline-binary files: encoding and decoding a file against hashing its
// bytes with XXH3 alone; and a trusted prepared lookup against a fresh key
// lookup; measured side by side in one run.
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/xxhash.h"

#include "bench_guest_memory.h"
#include "bench_key_lookup.h"
#include "bench_timing.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "amdgpu/srt_bookkeeping.h"
#include "video_core/draw/prep.h"
#include "video_core/draw/pipelines/binaries.h"
#include "video_core/draw/prep_trust.h"

namespace {

using namespace bench::key_lookup;

// A prepared draw repeating the last trusted draw's key: the trust decision
// (nothing written since its stamp), each stage's live code address against
// the prepared one, the Infos pointed at the live user data and a copy of
// the prepared flat data, the remembered pipeline. Against the fresh lookup
// the slot spares: the key refreshed from the registers, hashed, found.
void BenchTrustedLookup() {
    // The draw path's own view of guest memory: the runtime's.
    constexpr u64 ProgramBase = guest_range_start + (64ull << 20);
    void* guest = bench::MapGuestMemory(ProgramBase, GuestBytes, 0);
    Shader::SetRuntimeQueries({nullptr, runtime_memory_region_backing});
    AmdGpu::Regs regs{};
    WritePrograms(regs, ProgramBase, static_cast<u8*>(guest));
    Keys keys;
    keys.infos[0].mrt_mask = 0xF;
    keys.selection.regs = &regs;
    if (!keys.RefreshGraphicsKey(keys.selection)) {
        std::printf("pipeline cache: key refresh failed\n");
        return;
    }
    std::unordered_map<Vulkan::GraphicsPipelineKey, int, Vulkan::GraphicsPipelineKeyHash> map;
    map.emplace(keys.selection.key, 1);

    AmdGpu::SrtBook book;
    const auto slot = std::make_unique<Vulkan::PreparedDraw>();
    const std::array<u32, 16> flat{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    constexpr u64 PacketHash = 0x5EED;
    slot->status.store(1);
    slot->reg_hash = PacketHash;
    slot->stamp = book.write_seq.load();
    slot->clean = 1;
    slot->num_read_pages = 2;
    slot->read_pages[0] = ProgramBase / 4096;
    slot->read_pages[1] = ProgramBase / 4096 + 1;
    slot->key = keys.selection.key;
    slot->key_hash = XXH3_64bits(&slot->key, sizeof(slot->key));
    slot->num_stages = 2;
    for (u32 j = 0; j < 2; ++j) {
        Vulkan::PreparedStage& stage = slot->stages[j];
        stage.info = &keys.infos[j];
        stage.hw_stage = j; // PS, then VS
        const u32 pgm = StagePgmLo[j];
        stage.code_address = reinterpret_cast<u64>(
            Shader::GuestMemoryView(ProgramAddress(regs[pgm], regs[pgm + 1]), 4).data());
        stage.flat_data = flat.data();
        stage.num_flat_data = static_cast<u32>(flat.size());
    }
    Vulkan::PrepTrustOptions options;
    options.mode = 1;
    Vulkan::PrepTrust trust{options, book};
    auto* remembered = reinterpret_cast<Vulkan::GraphicsPipeline*>(&map);
    trust.Remember(*slot, remembered);

    constexpr int N = 200000;
    u64 sink = 0;
    u64 reused = 0;
    // In turns: the codec's large frees just before can leave the whole
    // process slow for a while, which would fall on one side alone.
    const auto [trusted, fresh] = bench::best_in_turns(
        5,
        [&] {
            for (int i = 0; i < N; ++i) {
                const Vulkan::PrepTrust::Decision decision =
                    trust.Decide(*slot, PacketHash, nullptr);
                if (decision.use != Vulkan::PrepTrust::Use::Trusted) continue;
                if (!Vulkan::PreparedProgramsLive(*slot, slot->num_stages, regs)) continue;
                Vulkan::GraphicsPipeline* pipeline = trust.Reuse(*slot);
                for (u32 j = 0; j < slot->num_stages; ++j) {
                    const Vulkan::PreparedStage& stage = slot->stages[j];
                    Shader::Info& info = const_cast<Shader::Info&>(*stage.info);
                    info.user_data = regs.reg.data() + StagePgmLo[stage.hw_stage] + UserData;
                    info.user_data_dwords = MaxUserData;
                    info.pgm_base = stage.code_address;
                    info.flattened_ud_buf.assign(stage.flat_data,
                                                 stage.flat_data + stage.num_flat_data);
                }
                reused += pipeline == remembered ? 1 : 0;
            }
        },
        [&] {
            for (int i = 0; i < N; ++i) {
                sink += keys.RefreshGraphicsKey(keys.selection) ? 1 : 0;
                sink += map.find(keys.selection.key) != map.end() ? 1 : 0;
            }
        });
    std::printf("pipeline cache: trusted prepared lookup %.1f ns, fresh key lookup (refresh, "
                "hash, find) %.1f ns: %.2fx (goal <= 0.2x) [%llu of %d reused, %llu]\n",
                trusted / N * 1e9, fresh / N * 1e9, trusted / fresh,
                static_cast<unsigned long long>(reused), N * 5,
                static_cast<unsigned long long>(sink % 10));
    Shader::SetRuntimeQueries({});
}

} // namespace

int main() {
    using namespace Vulkan::PipelineBinaryCache;
    const Bytes global_key(32, 0x11);
    const Bytes pipeline_key(32, 0x22);
    // A driver's binaries for one pipeline: a few hundred KiB in two parts.
    std::vector<Binary> binaries{{Bytes(32, 1), Bytes(256 << 10, 0x5A)},
                                 {Bytes(32, 2), Bytes(64 << 10, 0xA5)}};
    const Bytes file = Encode(global_key, pipeline_key, 0, binaries);
    constexpr int Repeats = 200;
    volatile u64 sink = 0;
    const auto [codec, hash] = bench::best_in_turns(
        5,
        [&] {
            for (int i = 0; i < Repeats; ++i) {
                const Bytes encoded = Encode(global_key, pipeline_key, 0, binaries);
                sink = sink + Decode(encoded, global_key, pipeline_key, 0)->size();
            }
        },
        [&] {
            for (int i = 0; i < Repeats; ++i)
                sink = sink + XXH3_64bits(file.data(), file.size());
        });
    std::printf("pipeline cache: GPB1 Encode + Decode of %zu bytes %.1f us, XXH3 of the same bytes "
                "%.1f us: ratio %.2fx (XXH3 speed over codec speed; goal >= 0.5x)\n",
                file.size(), codec / Repeats * 1e6, hash / Repeats * 1e6, hash / codec);
    BenchTrustedLookup();
    return 0;
}
