// The back end's foundation against what it stands in for: a filtered log
// statement against an empty loop, slot vectors and object pools against
// new/delete, and the cache-blob store against plain file writes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "common/cache_storage.h"
#include "common/elf_info.h"
#include "common/log.h"
#include "common/object_pool.h"
#include "common/path_util.h"
#include "common/slot_vector.h"

namespace {

using bench::clock_type;
namespace fs = std::filesystem;

// 64 bytes of payload, the same object for the slot vector, the pool and the heap, so their
// figures differ by allocation and not by the data written.
struct Node {
    u64 payload[8];
};

// Times are in seconds and printed in milliseconds. The ratio is measured over reference: 3 ms
// against 2 ms prints 1.50x, so above 1 is slower than the reference.
void Report(const char* what, double measured, const char* reference_name, double reference) {
    std::printf("common: %s %.2f ms, %s %.2f ms: ratio %.2fx\n", what, measured * 1e3,
                reference_name, reference * 1e3, measured / reference);
}

void BenchLog() {
    constexpr long iterations = 200'000'000;
    // Both loops keep the iteration and reread memory, so the only
    // difference is the level test itself.
    const double empty = bench::best_of(5, [] {
        for (long i = 0; i < iterations; ++i)
            asm volatile("" : : "r"(i) : "memory");
    });
    const double filtered = bench::best_of(5, [] {
        for (long i = 0; i < iterations; ++i) {
            // The figure means what its label says only while debug messages of this class are
            // filtered out; otherwise it would time formatting and output.
            LOG_DEBUG(Render, "never formatted {}", i);
            asm volatile("" : : "r"(i) : "memory");
        }
    });
    Report("filtered log call x200M", filtered, "empty loop", empty);
}

void BenchSlotVector() {
    constexpr int batch = 1000, rounds = 2000;
    // The vector outlives all the runs, so growth in the first one is not repeated later. At most
    // 1000 slots are live at a time, and 1000 * 2000 rounds make the 2M pairs in the label.
    Common::SlotVector<Node> slots{Common::SlotVectorReserved{2}};
    std::vector<Common::SlotId> ids(batch);
    const double slot = bench::best_of(5, [&] {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < batch; ++i)
                ids[i] = slots.Insert(Node{{u64(i)}});
            for (int i = 0; i < batch; ++i)
                slots.Erase(ids[i]);
        }
    });
    std::vector<Node*> nodes(batch);
    const double heap = bench::best_of(5, [&] {
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < batch; ++i)
                nodes[i] = new Node{{u64(i)}};
            // Lets the pointers escape; without it the compiler may remove matching new and delete
            // pairs altogether.
            asm volatile("" : : "r"(nodes.data()) : "memory");
            for (int i = 0; i < batch; ++i)
                delete nodes[i];
        }
    });
    Report("slot vector insert+erase x2M", slot, "new+delete", heap);
}

void BenchObjectPool() {
    constexpr int count = 1'000'000;
    Common::ObjectPool<Node> pool{8192};
    const double pooled = bench::best_of(5, [&] {
        for (int i = 0; i < count; ++i) {
            Node* node = pool.Create(Node{{u64(i)}});
            asm volatile("" : : "r"(node) : "memory");
        }
        // Gives back the whole million at once, which is why the pool side keeps no list of
        // pointers, and leaves the pool empty for the next run. The heap side has to delete node
        // by node.
        pool.ReleaseContents();
    });
    std::vector<Node*> nodes(count);
    const double heap = bench::best_of(5, [&] {
        for (int i = 0; i < count; ++i)
            nodes[i] = new Node{{u64(i)}};
        asm volatile("" : : "r"(nodes.data()) : "memory");
        for (int i = 0; i < count; ++i)
            delete nodes[i];
    });
    Report("object pool create+release x1M", pooled, "new+delete", heap);
}

// Writes every file before reading any, the same order as the store's run. Opening with "wb"
// truncates, so the synced pass can reuse the names of the first.
void PlainWriteAndRead(const fs::path& dir, int count, const std::vector<u8>& blob, bool sync) {
    for (int i = 0; i < count; ++i) {
        const std::string path = (dir / ("p" + std::to_string(i) + ".meta")).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(blob.data(), 1, blob.size(), f);
        if (sync) {
            // The order matters: fdatasync covers only what has reached the kernel, so stdio's
            // buffer must be flushed first.
            std::fflush(f);
            fdatasync(fileno(f));
        }
        std::fclose(f);
    }
    std::vector<u8> back(blob.size());
    for (int i = 0; i < count; ++i) {
        const std::string path = (dir / ("p" + std::to_string(i) + ".meta")).string();
        FILE* f = std::fopen(path.c_str(), "rb");
        if (std::fread(back.data(), 1, back.size(), f) != back.size()) std::exit(1);
        std::fclose(f);
    }
}

void BenchBlobStore() {
    constexpr int count = 10'000;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zarn-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    const fs::path root{pattern};
    fs::create_directories(root / "plain");
    // The cache path and the title must be set before the first Open, so that the store works in
    // the temporary directory.
    Common::FS::SetUserPath(Common::FS::PathType::Cache, root);
    Common::ElfInfo::Instance().Fill("BENCH00001", "bench", 0, 0);
    auto& store = Storage::DataBase::Instance();
    const std::vector<u8> blob(256, 0x5A);

    // Timed once only, since a second run would save under keys that already exist.
    const double stored = bench::best_of(1, [&] {
        store.Open();
        for (int i = 0; i < count; ++i) {
            // Each call gets a fresh copy of the blob, so 10,000 small vector copies are part of
            // the store's figure.
            store.Save(Storage::BlobType::ShaderMeta, "b" + std::to_string(i),
                       std::vector<u8>(blob));
        }
        // Closing and reopening makes the loads work on a newly opened store, not on the one that
        // has just saved.
        store.Close();
        store.Open();
        std::vector<u8> back;
        for (int i = 0; i < count; ++i) {
            store.Load(Storage::BlobType::ShaderMeta, "b" + std::to_string(i), back);
            if (back.size() != blob.size()) std::exit(1);
        }
        store.Close();
    });
    const double plain =
        bench::best_of(1, [&] { PlainWriteAndRead(root / "plain", count, blob, false); });
    const double synced =
        bench::best_of(1, [&] { PlainWriteAndRead(root / "plain", count, blob, true); });
    // The same store time is set against two references, one that leaves the data in the page
    // cache and one that syncs each file.
    Report("blob store save+load x10k", stored, "plain writes+reads", plain);
    Report("blob store save+load x10k", stored, "plain synced writes+reads", synced);
    fs::remove_all(root);
}

} // namespace

int main() {
    BenchLog();
    BenchSlotVector();
    BenchObjectPool();
    BenchBlobStore();
    return 0;
}
