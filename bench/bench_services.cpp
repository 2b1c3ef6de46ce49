// System services against the host calls beneath them, side by side in one
// run: 4 KiB save-data memory writes at random offsets against open, pwrite
// and close of the same file; the real-time clock's current tick against
// clock_gettime; and a name search over 1,000 saves against listing the
// title directory and reading each save's parameter record.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/file.h"
#include "runtime/import_names.h"
#include "runtime/rtc.h"
#include "runtime/savedata.h"

namespace {

using init_fn = int32_t (*)(const void*);
using setup_fn = int32_t (*)(int32_t, uint64_t, const void*);
using memory_set_fn = int32_t (*)(int32_t, const void*, uint64_t, int64_t);
using tick_fn = int32_t (*)(uint64_t*);
using search_fn = int32_t (*)(const void*, void*);

// Looks a function up by the import name made from library and symbol. A failed lookup ends the
// process, so callers cast and call the result unchecked; the cast must match the real signature.
void* bound(void* (*resolve)(const char*), const char* library, const char* symbol) {
    char name[import_name_size];
    make_import_name(library, symbol, name);
    void* f = resolve(name);
    if (!f) {
        fprintf(stderr, "no %s\n", symbol);
        exit(1);
    }
    return f;
}

void* save_fn(const char* symbol) {
    return bound(runtime_savedata_resolve, "libSceSaveData", symbol);
}

// Takes seconds per operation and prints microseconds: 1.2e-6 against 1.0e-6 gives a ratio of
// 1.20x. The goal is only printed and does not affect the exit status.
void report(const char* what, double ours, double reference, const char* reference_name,
            double goal) {
    printf("%s: %.3f us, %s %.3f us: ratio %.2fx (goal %.1fx)\n", what, ours * 1e6, reference_name,
           reference * 1e6, ours / reference, goal);
}

// Writes the user directory's copy of one save as the module writes it: the
// save directory and its system directory with a full parameter record.
void make_save(const std::string& title_dir, int i) {
    char name[32];
    snprintf(name, sizeof name, "SAVE%04d", i);
    // The system directory is a sibling of the save, not a child: i = 7 gives SAVE0007 and
    // SAVE0007.sce_sys.
    const std::string save = title_dir + "/" + name, system = save + ".sce_sys";
    if (mkdir(save.c_str(), 0755) != 0 || mkdir(system.c_str(), 0755) != 0) {
        perror(save.c_str());
        exit(1);
    }
    uint8_t record[savedata_param_size] = {};
    snprintf(reinterpret_cast<char*>(record), 128, "Save %d", i);
    // 7919 shares no factor with 1000, so saves 0 to 999 get 1000 distinct values out of name
    // order: 0, 919, 838, 757 and so on. The sorted search therefore has real sorting to do.
    const uint32_t user_param = static_cast<uint32_t>((i * 7919) % 1000);
    memcpy(record + 1280, &user_param, 4);
    const int fd = open((system + "/param.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) exit(1);
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    // This whole tree is deleted at the start and again at the end, so the argument must name a
    // scratch directory.
    const std::string root = argc > 1 ? argv[1] : "/tmp/zarn-bench-services";
    const int rounds = argc > 2 ? atoi(argv[2]) : 9;
    const std::string user = root + "/user";
    // Leftovers of an earlier run would make the mkdir calls in make_save fail and end the
    // benchmark.
    compat_remove_tree(root.c_str());
    mkdir(root.c_str(), 0755);
    mkdir((root + "/app0").c_str(), 0755);
    runtime_file_configure((root + "/app0").c_str(), user.c_str());
    // The same title id is spelled out in memory_file and title_dir below; change them together.
    runtime_savedata_configure("CUSA00042");
    reinterpret_cast<init_fn>(save_fn("sceSaveDataInitialize"))(nullptr);

    // Save-data memory: the same offsets for both, each write a whole
    // open, write and close.
    constexpr uint64_t memory_size = 64ull << 20;
    constexpr size_t block = 4096;
    constexpr int writes = 4000;
    auto setup = reinterpret_cast<setup_fn>(save_fn("sceSaveDataSetupSaveDataMemory"));
    auto memory_set = reinterpret_cast<memory_set_fn>(save_fn("sceSaveDataSetSaveDataMemory"));
    // The reference opens the memory file without O_CREAT, so it depends on the module having
    // created it.
    if (setup(1, memory_size, nullptr) != 0) return 1;
    const std::string memory_file = user + "/savedata/1/CUSA00042.memory/memory.dat";
    std::vector<int64_t> offsets(writes);
    // The fixed seed gives the same offsets in every run.
    std::mt19937_64 random{36};
    // The modulus keeps each block inside the memory: the largest offset, 67104767, ends at byte
    // 67108863 of 67108864. Offsets are not page-aligned, so most writes straddle two pages.
    for (int64_t& o : offsets)
        o = static_cast<int64_t>(random() % (memory_size - block));
    std::vector<uint8_t> data(block, 0x5A);
    // Each turn performs all 4000 writes, hence the division by writes in the report.
    const auto [ours_memory, host_memory] = bench::best_in_turns(
        rounds,
        [&] {
            for (int64_t o : offsets)
                if (memory_set(1, data.data(), block, o) != 0) exit(1);
        },
        [&] {
            for (int64_t o : offsets) {
                const int fd = open(memory_file.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0 || pwrite(fd, data.data(), block, o) != static_cast<ssize_t>(block))
                    exit(1);
                close(fd);
            }
        });
    report("save-data memory, 4 KiB at random offsets", ours_memory / writes, host_memory / writes,
           "open+pwrite+close", 1.2);

    // The current tick against the host clock it reads.
    constexpr int ticks = 2000000;
    auto current_tick =
        reinterpret_cast<tick_fn>(bound(runtime_rtc_resolve, "libSceRtc", "sceRtcGetCurrentTick"));
    // Both loops add into this sum and main's return value reads it, so the compiler cannot
    // discard the results as unused.
    uint64_t sink = 0;
    const auto [ours_tick, host_tick] = bench::best_in_turns(
        rounds,
        [&] {
            for (int i = 0; i < ticks; ++i) {
                uint64_t tick;
                current_tick(&tick);
                sink += tick;
            }
        },
        [&] {
            for (int i = 0; i < ticks; ++i) {
                timespec now;
                clock_gettime(CLOCK_REALTIME, &now);
                sink += static_cast<uint64_t>(now.tv_nsec);
            }
        });
    report("sceRtcGetCurrentTick", ours_tick / ticks, host_tick / ticks, "clock_gettime", 1.5);

    // A search over 1,000 saves returning every name and record, sorted by
    // the user parameter; the reference lists the directory and reads each
    // record into the same buffers, unsorted.
    constexpr int saves = 1000;
    const std::string title_dir = user + "/savedata/1/CUSA00042";
    // The saves are placed on disk directly, without going through the module, and make_save needs
    // this parent directory to exist.
    mkdir(title_dir.c_str(), 0755);
    for (int i = 0; i < saves; ++i)
        make_save(title_dir, i);
    auto search = reinterpret_cast<search_fn>(save_fn("sceSaveDataDirNameSearch"));
    std::vector<char> name_buffer(size_t{saves} * 32);
    std::vector<uint8_t> records(size_t{saves} * savedata_param_size);
    // Only the user id at offset 0 and the sort key at offset 24 are set; everything else stays
    // zero.
    uint8_t condition[32] = {};
    const int32_t user_id = 1;
    const uint32_t key = 1;
    memcpy(condition, &user_id, 4);
    memcpy(condition + 24, &key, 4);
    uint8_t result[40] = {};
    const uint32_t capacity = saves;
    // The pointers get variables of their own because memcpy has to copy the address itself, not
    // the buffer's contents. The 8-byte copies assume 64-bit pointers.
    char* names_ptr = name_buffer.data();
    uint8_t* records_ptr = records.data();
    memcpy(result + 8, &names_ptr, 8);
    memcpy(result + 16, &capacity, 4);
    memcpy(result + 24, &records_ptr, 8);
    const auto [ours_search, host_search] = bench::best_in_turns(
        rounds,
        [&] {
            uint32_t hits = 0;
            // The hit count is read from the start of result only after the search returned 0, and
            // it must equal all 1000 saves.
            if (search(condition, result) != 0 || (memcpy(&hits, result, 4), hits) != saves)
                exit(1);
        },
        [&] {
            DIR* d = opendir(title_dir.c_str());
            if (!d) exit(1);
            int found = 0;
            while (const dirent* e = readdir(d)) {
                const size_t n = strlen(e->d_name);
                // Skips dot entries and the system directories. SAVE0007.sce_sys matches in its
                // last 8 characters, while SAVE0007 is kept; the length test stops the comparison
                // from starting before the name.
                if (e->d_name[0] == '.' || (n >= 8 && strcmp(e->d_name + n - 8, ".sce_sys") == 0))
                    continue;
                const std::string path = title_dir + "/" + e->d_name + ".sce_sys/param.bin";
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                // found selects the slot in both buffers: the save with found = 3 has its name at
                // byte 96.
                uint8_t* record =
                    records.data() + size_t{static_cast<unsigned>(found)} * savedata_param_size;
                if (fd < 0 || read(fd, record, savedata_param_size) !=
                                  static_cast<ssize_t>(savedata_param_size))
                    exit(1);
                close(fd);
                // Copies n + 1 bytes to include the terminator; SAVE0007 takes 9 of its slot's 32
                // bytes.
                memcpy(name_buffer.data() + size_t{static_cast<unsigned>(found)} * 32, e->d_name,
                       n + 1);
                ++found;
            }
            closedir(d);
            // A different count would mean the two sides had not done the same work.
            if (found != saves) exit(1);
        });
    report("save search over 1,000 saves", ours_search, host_search, "readdir+reading param.bin",
           1.3);

    compat_remove_tree(root.c_str());
    return sink == 1 ? 1 : 0;
}
