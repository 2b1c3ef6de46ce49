// Pipeline-binary files: encoding and decoding a file against hashing its
// bytes with XXH3 alone, measured side by side in one run.
#include <cstdio>
#include <vector>

#include <xxhash.h>

#include "bench_timing.h"
#include "video_core/renderer_vulkan/vk_pipeline_binaries.h"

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
    const double codec = bench::best_of(5, [&] {
        for (int i = 0; i < Repeats; ++i) {
            const Bytes encoded = Encode(global_key, pipeline_key, 0, binaries);
            sink = sink + Decode(encoded, global_key, pipeline_key, 0)->size();
        }
    });
    const double hash = bench::best_of(5, [&] {
        for (int i = 0; i < Repeats; ++i)
            sink = sink + XXH3_64bits(file.data(), file.size());
    });
    std::printf("pipeline cache: GPB1 Encode + Decode of %zu bytes %.1f us, XXH3 of the same bytes "
                "%.1f us: ratio %.2fx (XXH3 speed over codec speed; goal >= 0.5x)\n",
                file.size(), codec / Repeats * 1e6, hash / Repeats * 1e6, hash / codec);
    return 0;
}
