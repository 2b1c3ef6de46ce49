// The shader cache's meta-record body as an earlier run may have left it on
// disk: a permutation key, then the shader's interface. A body that reads
// whole re-encodes to bytes that read back to the very same encoding, and
// walker code it carries lands only in the walker buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"

using namespace Shader;

namespace {

struct Body {
    StageSpecialization key;
    Info info;

    bool Read(Serialization::Archive& archive) {
        return key.Deserialize(archive) && info.Deserialize(archive);
    }
    std::vector<u8> Write() const {
        Serialization::Archive archive;
        key.Serialize(archive);
        info.Serialize(archive);
        return archive.container;
    }
};

// A body with every list in use and walker code, for the seed corpus.
void WriteSeed(const char* path) {
    Body body;
    body.key.bitset.set(0);
    body.key.bitset.set(5);
    body.key.fetch_shader_data.size = 16;
    body.key.fetch_shader_data.attributes.push_back({4, 4, 2, 4, 0, 0, 0, 0});
    body.key.vs_attribs.push_back({1, 0, {4, 5, 6, 7}, {}});
    body.key.buffers.push_back({.stride = 16, .is_formatted = 1, .data_format = 14});
    body.key.images.push_back({.type = 9, .dst_select = {4, 5, 6, 7}});
    body.key.fmasks.push_back({64, 64});
    body.key.samplers.push_back({.force_degamma = 1});
    body.info.pgm_hash = 0x1234abcd;
    body.info.buffers.push_back({});
    body.info.images.push_back({});
    body.info.flattened_ud_buf.assign(MaxUserData + 4, 7);
    static const u8 walker[] = {0x31, 0xc0, 0xc3};
    body.info.srt_info.walker = walker;
    body.info.srt_info.walker_size = sizeof(walker);
    body.info.srt_info.flat_dwords = MaxUserData + 4;
    const std::vector<u8> bytes = body.Write();
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* path = getenv("ZARN_FUZZ_SEED")) {
        static bool written = false;
        if (!written) WriteSeed(path);
        written = true;
    }
    Serialization::Archive archive{std::vector<u8>(data, data + size)};
    Body body;
    const bool read = body.Read(archive);
    if (archive.position > size) abort();
    if (!read) {
        // A refused record is marked, whichever reader refused it.
        if (!archive.IsCorrupt()) abort();
        return 0;
    }
    std::vector<u8> first = body.Write();
    Serialization::Archive again{std::vector<u8>(first)};
    Body second;
    if (!second.Read(again)) abort();
    std::vector<u8> second_bytes = second.Write();
    if (second_bytes.size() != first.size()) abort();
    // The walker's address is where this process placed its code: the one
    // field that may differ.
    const u64 walker = body.info.srt_info.walker_size;
    if (walker != 0) {
        const size_t at = first.size() - walker - 24;
        std::memset(first.data() + at, 0, 8);
        std::memset(second_bytes.data() + at, 0, 8);
    }
    if (second_bytes != first) abort();
    return 0;
}
