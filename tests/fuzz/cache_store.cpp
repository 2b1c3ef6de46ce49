// The cache-blob store and the record encoding. The input is a blob on disk
// as an earlier run may have left it: it loads whole (as bytes and as words)
// and decodes as a record of every field kind the cache records use. A
// record that decodes re-encodes to the very bytes it was read from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/path_util.h"
#include "common/serdes.h"
#include "common/small_vector.h"

namespace fs = std::filesystem;

namespace {

struct Record {
    u8 kind = 0;
    u32 flags = 0;
    std::string name;
    std::vector<u32> words;
    Common::SmallVector<u16, 2> halves;
    Common::SmallVector<u64, 4> hashes;
    u64 tail = 0;
};

bool Decode(Serialization::Reader& r, Record& rec) {
    return r.Read(rec.kind) && r.Read(rec.flags) && r.Read(rec.name) && r.Read(rec.words) &&
           r.Read(rec.halves) && r.Read(rec.hashes) && r.Read(rec.tail);
}

void Encode(Serialization::Writer& w, const Record& rec) {
    w.Write(rec.kind);
    w.Write(rec.flags);
    w.Write(rec.name);
    w.Write(rec.words);
    w.Write(rec.halves);
    w.Write(rec.hashes);
    w.Write(rec.tail);
}

void CheckRecord(const uint8_t* data, size_t size) {
    Serialization::Archive archive{std::vector<u8>(data, data + size)};
    Serialization::Reader reader{archive};
    Record rec;
    const bool ok = Decode(reader, rec);
    if (ok == reader.Failed()) abort();
    if (archive.position > size) abort();
    if (!ok) {
        // A corrupt archive stays corrupt.
        u8 more = 0;
        if (reader.Read(more)) abort();
        return;
    }
    Serialization::Archive again;
    Serialization::Writer writer{again};
    Encode(writer, rec);
    if (again.container.size() != archive.position ||
        memcmp(again.container.data(), data, archive.position) != 0)
        abort();
}

// A plain array: the exit handler runs after static objects are destroyed.
char root[64];

Storage::DataBase& Store() {
    if (!root[0]) {
        snprintf(root, sizeof root, "/dev/shm/zarn-fuzz-cache-%d", getpid());
        fs::create_directories(root);
        Common::FS::SetUserPath(Common::FS::PathType::Cache, root);
        Common::ElfInfo::Instance().Fill("CUSA00001", "Title", 0x4508101, 0);
        atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
    }
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (!store.IsOpened() && !store.Open()) abort();
    return store;
}

void CheckBlob(const uint8_t* data, size_t size) {
    Storage::DataBase& store = Store();
    const fs::path file = store.CacheDirectory() / "fuzz.meta";
    {
        std::ofstream out{file, std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<u8> bytes;
    store.Load(Storage::BlobType::ShaderMeta, "fuzz", bytes);
    if (bytes.size() != size || (size && memcmp(bytes.data(), data, size) != 0)) abort();
    std::vector<u32> words;
    store.Load(Storage::BlobType::ShaderMeta, "fuzz", words);
    if (words.size() != size / 4 || (size >= 4 && memcmp(words.data(), data, size & ~3u) != 0))
        abort();
    size_t visited = 0;
    store.ForEachBlob(Storage::BlobType::ShaderMeta, [&](std::vector<u8>&& blob) {
        ++visited;
        CheckRecord(blob.data(), blob.size());
    });
    if (visited != 1) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The writer's own record, for the seed corpus.
    if (const char* seed = getenv("ZARN_FUZZ_SEED")) {
        Record rec{7, 0x11223344, "shader", {1, 2, 3}, {}, {}, 0xFEEDu};
        rec.halves.push_back(0x101);
        rec.halves.push_back(0x202);
        rec.halves.push_back(0x303);
        rec.hashes.push_back(0x0123456789ABCDEFull);
        Serialization::Archive archive;
        Serialization::Writer writer{archive};
        Encode(writer, rec);
        std::ofstream{seed, std::ios::binary}.write(
            reinterpret_cast<const char*>(archive.container.data()),
            static_cast<std::streamsize>(archive.container.size()));
    }
    CheckRecord(data, size);
    CheckBlob(data, size);
    return 0;
}
