/*
 * Logs writes to guest memory in fixed rings and prints, at a fault, the ones near the register
 * values. Writers build a WriteRecord with Make and Append it without a lock; the report walks the
 * rings from the newest record back. A second ring takes the writes noted for ZARN_FAULT_WRITES,
 * and a small third one the aligned words equal to WatchedValue. Apart from the rings, the clobber
 * log snapshots guest memory under a key and, when data lands there later, reports bytes that
 * changed in between and that the landing replaces with other values. The switches are off until
 * Configure is called.
 */
#include <algorithm>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <ucontext.h>
#include <unistd.h>
#include <vector>
#include <x86intrin.h>

#include "gpu/zarn/zarn_write_log.h"

// The runtime's lookup of guest memory; absent in processes without it.
bool runtime_memory_region_backing(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped,
                                   void** backing) __attribute__((weak));

namespace ZarnWriteLog {
namespace {

// Fields stored as relaxed words: a reader meeting a slot being rewritten
// may mix two records, never tear a word.
struct Slot {
    std::atomic<u64> address;
    std::atomic<u64> length;
    std::atomic<u64> first_bytes;
    std::atomic<u64> tsc;
    // Source in the low 32 bits, thread id in the high 32: source 2 from thread 7 is stored as
    // 0x700000002. Sharing one word keeps the two from being mixed between records.
    std::atomic<u64> source_and_thread;
};

// Filled by Record, which Note calls in mode 1 and NoteIntent in mode 2.
Slot ring[RingSize];
// Filled by NoteFault alone, whatever the mode is.
Slot fault_ring[RingSize];
Slot hits[HitCount];
// Counts the records ever appended, not a slot number; the slot is the count modulo the ring's
// size. The other two heads work the same way.
std::atomic<u64> head{0};
std::atomic<u64> fault_head{0};
std::atomic<u64> hits_head{0};
// Readback lines printed by NoteDownload so far, over the whole run.
std::atomic<u32> shown{0};

// Off until start-up hands the log its options.
WriteLogOptions switches{};

WriteLogOptions& GetSwitches() {
    return switches;
}

u32 ThreadId() {
    // Kept per thread, so that only a thread's first record pays for the system call.
    thread_local const u32 id = static_cast<u32>(gettid());
    return id;
}

u64 FirstBytes(const void* data, u64 length) {
    u64 word = 0;
    if (data != nullptr) {
        // At most 8 bytes are read, and bytes not covered stay 0. On this little-endian machine
        // the three bytes 11 22 33 give 0x332211; null data gives 0.
        std::memcpy(&word, data, std::min<u64>(length, 8));
    }
    return word;
}

// Five separate stores with no order between them, so a concurrent Load can see some new fields
// beside old ones. The report accepts that in exchange for writers that never wait.
void Store(Slot& slot, const WriteRecord& r) {
    slot.address.store(r.address, std::memory_order_relaxed);
    slot.length.store(r.length, std::memory_order_relaxed);
    slot.first_bytes.store(r.first_bytes, std::memory_order_relaxed);
    slot.tsc.store(r.tsc, std::memory_order_relaxed);
    slot.source_and_thread.store(u64{r.source} | (u64{r.thread_id} << 32),
                                 std::memory_order_relaxed);
}

WriteRecord Load(const Slot& slot) {
    const u64 packed = slot.source_and_thread.load(std::memory_order_relaxed);
    return {slot.address.load(std::memory_order_relaxed),
            slot.length.load(std::memory_order_relaxed),
            slot.first_bytes.load(std::memory_order_relaxed),
            slot.tsc.load(std::memory_order_relaxed),
            static_cast<u32>(packed),
            static_cast<u32>(packed >> 32)};
}

WriteRecord Make(u64 address, const void* data, u64 length, u32 source) {
    return {address, length, FirstBytes(data, length), __rdtsc(), source, ThreadId()};
}

// The fetch_add gives each writer an index of its own, so two threads share a slot only when one
// is a whole ring behind. With a capacity of 4, the sixth record has index 5 and replaces the one
// in slot 1. The head moves before the slot is filled, so a reader may still find the old contents
// there.
void Append(Slot* slots, std::atomic<u64>& slots_head, u64 capacity, const WriteRecord& r) {
    Store(slots[slots_head.fetch_add(1, std::memory_order_relaxed) % capacity], r);
}

// Both ranges are half open, so ranges that merely touch do not overlap: a write of 8 bytes at
// 0x100 does not reach a range beginning at 0x108.
bool Overlaps(const WriteRecord& r, u64 begin, u64 end) {
    return r.address < end && begin < r.address + r.length;
}

// Takes the time stamp counter to run at 3.0e9 ticks a second: 1.5e9 ticks print as 0.5 s. On a
// host with another rate all printed times are off by the same factor.
double Seconds(u64 now, u64 then) {
    return static_cast<double>(now - then) / 3.0e9;
}

// Newest first over at most the newest `limit` records; visit returns false
// to stop.
template <typename Visit>
void WalkNewest(const Slot* slots, const std::atomic<u64>& slots_head, u64 limit, Visit&& visit) {
    // The count is read before the newest index. Heads only grow, so count is at most newest and
    // newest - 1 - i cannot go below zero, even while writers append.
    const u64 count = std::min<u64>(slots_head.load(std::memory_order_relaxed), limit);
    const u64 newest = slots_head.load(std::memory_order_relaxed);
    for (u64 i = 0; i < count; ++i) {
        // Wraps by RingSize, so slots must be an array of that size; the shorter hits array needs
        // its own loop. Records appended during the walk may already have replaced the oldest
        // slots it reaches.
        if (!visit(Load(slots[(newest - 1 - i) % RingSize]))) {
            return;
        }
    }
}

// Guest bytes as they were at time tsc, held until the matching landing is checked or dropped.
struct ClobberSnapshot {
    u64 address;
    u64 tsc;
    std::vector<u8> saved;
};

// Longest range that is snapshotted, 8 MiB; ClobberSnap ignores longer ones.
constexpr u64 ClobberMaxSnapshot = 8ull << 20;
// Limit for the saved bytes of all keys together, 512 MiB.
constexpr u64 ClobberBudget = 512ull << 20;

// Guards clobber_snaps and clobber_bytes, which must change together. Guest memory is copied and
// compared outside it.
std::mutex clobber_mutex;
// The key is only compared as a pointer value and never dereferenced. There is at most one
// snapshot for a key.
std::unordered_map<const void*, ClobberSnapshot> clobber_snaps;
// Equals the sum of saved.size() over clobber_snaps, so whoever adds or erases an entry must
// adjust it under the same lock.
u64 clobber_bytes = 0;
std::atomic<u64> checked{0};
std::atomic<u64> hit{0};

// Reads guest memory only through the runtime's backing view, and only
// inside one backed region.
bool ReadGuest(u64 address, void* out, u64 length) {
    // The function is declared weak, so its address is null in a process that does not define it.
    // Calling it without this test would jump to address 0.
    if (runtime_memory_region_backing == nullptr) {
        return false;
    }
    u64 start = 0, end = 0;
    bool mapped = false;
    void* backing = nullptr;
    if (!runtime_memory_region_backing(address, &start, &end, &mapped, &backing) || !mapped ||
        backing == nullptr || address < start || address + length > end) {
        return false;
    }
    std::memcpy(out, backing, length);
    return true;
}

// Region by region through the backing view; false at the first gap.
bool ReadGuestRange(u64 address, u8* out, u64 length) {
    if (runtime_memory_region_backing == nullptr) {
        return false;
    }
    // Looks the region up again for each piece. When false comes back, the pieces before the gap
    // are already in out, so the callers discard the buffer.
    while (length > 0) {
        u64 start = 0, end = 0;
        bool mapped = false;
        void* backing = nullptr;
        if (!runtime_memory_region_backing(address, &start, &end, &mapped, &backing) || !mapped ||
            backing == nullptr || address >= end) {
            return false;
        }
        // With a region ending at 0x3000, a read of 0x400 bytes at 0x2F00 takes 0x100 bytes here
        // and the other 0x300 from the next region.
        const u64 piece = std::min(end - address, length);
        std::memcpy(out, backing, piece);
        out += piece;
        address += piece;
        length -= piece;
    }
    return true;
}

// Removes the snapshot as it hands it over, so one snapshot serves one check, and the caller can
// compare it without holding the lock.
std::optional<ClobberSnapshot> TakeSnapshot(const void* key) {
    std::scoped_lock lock{clobber_mutex};
    const auto it = clobber_snaps.find(key);
    if (it == clobber_snaps.end()) {
        return std::nullopt;
    }
    ClobberSnapshot snapshot = std::move(it->second);
    // The size comes from the moved-to object, since the vector left in the map no longer has the
    // bytes.
    clobber_bytes -= snapshot.saved.size();
    clobber_snaps.erase(it);
    return snapshot;
}

void PrintLine(std::FILE* out, const char* word, const WriteRecord& r, u64 now) {
    std::fprintf(out, "Write log: %s %s %#llx +%llu first %#llx tid %u, %.3f s before the fault\n",
                 word, SourceName(r.source), static_cast<unsigned long long>(r.address),
                 static_cast<unsigned long long>(r.length),
                 static_cast<unsigned long long>(r.first_bytes), r.thread_id, Seconds(now, r.tsc));
}

// For each register that can be read as a guest pointer, prints the memory it points to and then
// the logged writes to its page.
void FaultWritesSection(const FaultRegisters& regs, std::FILE* out) {
    const u64 now = __rdtsc();
    std::fprintf(out, "Fault writes: %llu writes logged (ZARN_FAULT_WRITES)\n",
                 static_cast<unsigned long long>(fault_head.load()));
    const std::pair<const char*, u64> order[] = {
        {"rdi", regs.rdi}, {"rbx", regs.rbx}, {"rax", regs.rax}, {"r12", regs.r12},
        {"r13", regs.r13}, {"r14", regs.r14}, {"r15", regs.r15}, {"rsi", regs.rsi}};
    for (const auto& [name, value] : order) {
        // Values below 64 KiB are taken for small numbers, not pointers, and get no lookup.
        if (value < 65536) {
            continue;
        }
        u64 words[8];
        // All 64 bytes must lie in one backed region; otherwise the register is left out, its
        // page's writes included.
        if (!ReadGuest(value, words, sizeof(words))) {
            continue;
        }
        std::fprintf(out, "Fault writes: %s=%#llx:", name, static_cast<unsigned long long>(value));
        for (u64 w : words) {
            std::fprintf(out, " %016llx", static_cast<unsigned long long>(w));
        }
        std::fprintf(out, "\n");
        // Reuses words for the 64 bytes at offset 0x100. A failed read drops this line only, and
        // the walk below still runs.
        if (ReadGuest(value + 256, words, sizeof(words))) {
            std::fprintf(out, "Fault writes: %s+0x100:", name);
            for (u64 w : words) {
                std::fprintf(out, " %016llx", static_cast<unsigned long long>(w));
            }
            std::fprintf(out, "\n");
        }
        // Clears the low 12 bits: 0x12345678 gives page 0x12345000.
        const u64 page = value & ~u64{4095};
        int printed = 0;
        WalkNewest(fault_ring, fault_head, RingSize, [&](const WriteRecord& r) {
            if (!Overlaps(r, page, page + 4096)) {
                return true;
            }
            // DownloadKind is tested before the site range, so a readback gets its own name
            // however the two constants compare.
            const char* kind = r.source == DownloadKind   ? "readback"
                               : r.source >= SiteKindBase ? "image readback/HLE"
                                                          : "backing write";
            std::fprintf(out,
                         "Fault writes:   %s %#llx +%llu first %#llx tid %u, %.3f s before the "
                         "fault%s\n",
                         kind, static_cast<unsigned long long>(r.address),
                         static_cast<unsigned long long>(r.length),
                         static_cast<unsigned long long>(r.first_bytes), r.thread_id,
                         Seconds(now, r.tsc), Overlaps(r, value, value + 64) ? " (COVERS IT)" : "");
            // Stops after the 16 newest writes to this page. Records that miss the page return
            // true above and do not count.
            return ++printed < 16;
        });
    }
}

// Prints the watched-value hits, the words around rax, the writes that touch interesting places,
// and last whether the newest labels still hold what was written to them.
void WriteLogSection(const FaultRegisters& regs, std::FILE* out) {
    const std::pair<const char*, u64> named[] = {
        {"rax", regs.rax}, {"rbx", regs.rbx}, {"rcx", regs.rcx}, {"rdx", regs.rdx},
        {"rsi", regs.rsi}, {"rdi", regs.rdi}, {"r14", regs.r14}, {"r15", regs.r15}};
    for (const auto& [name, value] : named) {
        std::fprintf(out, "Write log: %s=%#llx\n", name, static_cast<unsigned long long>(value));
    }
    const u64 now = __rdtsc();
    const u64 hit_total = hits_head.load();
    // Caps the loop at what the ring still holds. These are printed oldest first, unlike the walks
    // below: with HitCount + 3 hits in total, the loop runs from index 3 to the newest.
    const u64 hit_count = std::min<u64>(hit_total, HitCount);
    for (u64 i = hit_total - hit_count; i < hit_total; ++i) {
        PrintLine(out, "pattern", Load(hits[i % HitCount]), now);
    }
    // Words that cannot be read through the backing view are left out.
    const u64 rax = regs.rax;
    // The first test keeps rax - 48 from going below zero, the second rejects a rax so high that
    // rax + 88 wraps. What remains is 18 words, from 48 bytes before rax up to the word at rax +
    // 88.
    if (rax >= 48 && rax + 88 >= rax) {
        for (u64 a = rax - 48; a <= rax + 88; a += 8) {
            u64 word;
            if (ReadGuest(a, &word, 8)) {
                std::fprintf(out, "Write log: [%#llx] = %#llx\n",
                             static_cast<unsigned long long>(a),
                             static_cast<unsigned long long>(word));
            }
        }
    }
    int printed = 0;
    WalkNewest(ring, head, RingSize, [&](const WriteRecord& r) {
        // The same 144 bytes as the words printed above: the last word begins at rax + 88 and ends
        // at rax + 96.
        if (rax >= 48 && Overlaps(r, rax - 48, rax + 96)) {
            PrintLine(out, "in block", r, now);
            ++printed;
        }
        return printed < 200;
    });
    printed = 0;
    WalkNewest(ring, head, RingSize, [&](const WriteRecord& r) {
        // Looks at each 32-bit half by itself, so a 4-byte 0x53 is found in either half of the
        // first 8 bytes.
        if ((r.first_bytes & 0xFFFFFFFF) == 0x53 || (r.first_bytes >> 32) == 0x53) {
            PrintLine(out, "value 0x53", r, now);
            ++printed;
        }
        return printed < 40;
    });
    printed = 0;
    WalkNewest(ring, head, RingSize, [&](const WriteRecord& r) {
        for (const auto& [name, value] : named) {
            // Covers 4 KiB on each side of the register's value. The lower bound is held at 0, as
            // a small value such as 0x10 would wrap to a huge address.
            const u64 low = value >= 4096 ? value - 4096 : 0;
            if (Overlaps(r, low, value + 4096)) {
                PrintLine(out, "near", r, now);
                ++printed;
                // One line per record, even when it lies near several registers.
                break;
            }
        }
        return printed < 64;
    });
    // Labels: the newest fence and WriteData addresses.
    std::vector<WriteRecord> labels;
    // Goes back over at most the newest 20000 records and stops once 96 different addresses are
    // found.
    WalkNewest(ring, head, 20000, [&](const WriteRecord& r) {
        if (r.source != static_cast<u32>(Source::WriteData) &&
            r.source != static_cast<u32>(Source::Fence)) {
            return true;
        }
        // The walk runs from the newest record, so the first one met for an address is its latest
        // write; older ones are passed over, as their values were replaced anyway.
        const bool taken = std::any_of(labels.begin(), labels.end(), [&](const WriteRecord& l) {
            return l.address == r.address;
        });
        if (!taken) {
            labels.push_back(r);
        }
        return labels.size() < 96;
    });
    int changed_count = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const WriteRecord& label = labels[i];
        u64 now_word = 0;
        if (!ReadGuest(label.address, &now_word, 8)) {
            now_word = 0;
        }
        // A label shorter than 8 bytes is compared in its low 32 bits only, because the guest
        // bytes after it belong to something else.
        const bool changed =
            label.length >= 8 ? now_word != label.first_bytes
                              : static_cast<u32>(now_word) != static_cast<u32>(label.first_bytes);
        // The 12 newest labels are printed whatever they hold; beyond those, only changed ones.
        if (changed || i < 12) {
            std::fprintf(out,
                         "Write log: label %#llx +%llu: %s wrote %#llx %.3f s before the fault; "
                         "now holds %#llx%s\n",
                         static_cast<unsigned long long>(label.address),
                         static_cast<unsigned long long>(label.length),
                         label.source == static_cast<u32>(Source::Fence) ? "fence" : "WriteData",
                         static_cast<unsigned long long>(label.first_bytes),
                         Seconds(now, label.tsc), static_cast<unsigned long long>(now_word),
                         changed ? " (CHANGED)" : "");
        }
        if (changed) {
            // Each of these walks can cross the whole ring, so only the first 16 changed labels
            // get one, with up to 8 writes each. Later ones are still counted.
            if (changed_count < 16) {
                int over = 0;
                WalkNewest(ring, head, RingSize, [&](const WriteRecord& r) {
                    if (Overlaps(r, label.address, label.address + 8)) {
                        PrintLine(out, "  over it", r, now);
                        ++over;
                    }
                    return over < 8;
                });
            }
            ++changed_count;
        }
    }
    std::fprintf(out, "Write log: %d label addresses checked, %d changed\n",
                 static_cast<int>(labels.size()), changed_count);
    std::fprintf(out, "Write log: %llu writes logged\n",
                 static_cast<unsigned long long>(head.load()));
}

} // namespace

const char* SourceName(u32 source) {
    static constexpr const char* names[] = {
        "backing", "WriteData", "fence", "EOP (decoded)", "WriteData (decoded)", "EOS (decoded)"};
    // The number indexes the table, so the names must stay in the order of the Source values; 6
    // and above give "?".
    return source < std::size(names) ? names[source] : "?";
}

int Mode() {
    return GetSwitches().mode;
}
bool Enabled() {
    // True for mode 1 alone. Mode 2 also fills the ring, but through NoteIntent.
    return GetSwitches().mode == 1;
}
bool FaultWrites() {
    return GetSwitches().fault_writes;
}
bool ClobberLog() {
    return GetSwitches().clobber_log;
}

void NoteFault(u64 address, const void* data, u64 length, u32 kind) {
    Append(fault_ring, fault_head, RingSize, Make(address, data, length, kind));
}

void Record(u64 address, const void* data, u64 length, Source source) {
    const WriteRecord r = Make(address, data, length, static_cast<u32>(source));
    // The record goes into the main ring first; the scan below only adds copies of matching words
    // to hits.
    Append(ring, head, RingSize, r);
    // Long writes are logged but not searched, which bounds the cost to 8 words for each call.
    if (length > 64 || data == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const u8*>(data);
    // Rounds up to the first 8-byte boundary of the guest address and stops at the last whole
    // word. For 16 bytes at 0x1003 it looks at 0x1008 only, since the word at 0x1010 would end
    // past 0x1013.
    for (u64 g = (address + 7) & ~u64{7}; g + 8 <= address + length; g += 8) {
        u64 value;
        std::memcpy(&value, bytes + (g - address), 8);
        if (value == WatchedValue) {
            // Carries the word's own address but the length of the whole write, with the time and
            // thread of the main record.
            const WriteRecord hit{g, length, value, r.tsc, r.source, r.thread_id};
            Append(hits, hits_head, HitCount, hit);
        }
    }
}

// The two logs are independent: a backing write can enter both rings, the fault ring with kind 0,
// while other sources go to the main ring only.
void Note(u64 address, const void* data, u64 length, Source source) {
    if (source == Source::Backing && FaultWrites()) {
        NoteFault(address, data, length, 0);
    }
    if (Enabled()) {
        Record(address, data, length, source);
    }
}

// Does nothing in mode 1, as Note does nothing to the main ring in mode 2, so a write passed to
// both is not logged there twice.
void NoteIntent(u64 address, const void* data, u64 length, Source source) {
    if (Mode() == 2) {
        Record(address, data, length, source);
    }
}

// Logs the readback for the fault report, then, in mode 1, looks through up to 65536 newest
// records for fence and WriteData writes that it lands on.
void NoteDownload(u64 address, const void* data, u64 length) {
    if (FaultWrites()) {
        NoteFault(address, data, length, DownloadKind);
    }
    if (!Enabled()) {
        return;
    }
    const u64 now = __rdtsc();
    const auto* landing = static_cast<const u8*>(data);
    WalkNewest(ring, head, 65536, [&](const WriteRecord& r) {
        if ((r.source != static_cast<u32>(Source::WriteData) &&
             r.source != static_cast<u32>(Source::Fence)) ||
            !Overlaps(r, address, address + length)) {
            return true;
        }
        // Lets 50 lines through in the whole run, counted over all threads. After that the first
        // match ends the walk.
        if (shown.fetch_add(1) > 49) {
            return false;
        }
        u64 landed = 0;
        // A record that begins before the readback has no landing byte for its start, so landed
        // stays 0 for it.
        if (r.address >= address && r.address < address + length) {
            // Stops at the end of the landing data: for a readback of 16 bytes at 0x100 and a
            // record at 0x10C, only 4 bytes are copied.
            std::memcpy(&landed, landing + (r.address - address),
                        std::min<u64>(8, address + length - r.address));
        }
        std::fprintf(
            stderr,
            "Write log: readback %#llx +%llu overwrites %s %#llx +%llu (wrote %#llx, "
            "%.3f s ago, tid %u) with %#llx\n",
            static_cast<unsigned long long>(address), static_cast<unsigned long long>(length),
            r.source == static_cast<u32>(Source::Fence) ? "fence" : "WriteData",
            static_cast<unsigned long long>(r.address), static_cast<unsigned long long>(r.length),
            static_cast<unsigned long long>(r.first_bytes), Seconds(now, r.tsc), r.thread_id,
            static_cast<unsigned long long>(landed));
        return true;
    });
}

void NoteWriteSite(u64 address, u64 length, u32 site) {
    if (FaultWrites()) {
        // No data is at hand here, so these records show 0 as their first bytes. The site number
        // is added to SiteKindBase and taken off again when ClobberCheck names it.
        NoteFault(address, nullptr, length, SiteKindBase + site);
    }
}

void ClobberSnap(const void* key, u64 address, u64 length) {
    if (!ClobberLog() || length == 0 || length > ClobberMaxSnapshot) {
        return;
    }
    // The time is taken before the bytes are copied, so a write logged during the copy counts as
    // later than the snapshot.
    ClobberSnapshot snapshot{address, __rdtsc(), std::vector<u8>(length)};
    if (!ReadGuestRange(address, snapshot.saved.data(), length)) {
        return;
    }
    std::scoped_lock lock{clobber_mutex};
    // A new snapshot replaces the key's old one. The old size is given back before the budget
    // test, so that replacing is not charged twice.
    if (const auto it = clobber_snaps.find(key); it != clobber_snaps.end()) {
        clobber_bytes -= it->second.saved.size();
        clobber_snaps.erase(it);
    }
    // With 510 MiB held, a snapshot of 4 MiB is not kept, and the later ClobberCheck finds nothing
    // to compare under this key.
    if (clobber_bytes + length > ClobberBudget) {
        return;
    }
    clobber_bytes += length;
    clobber_snaps.emplace(key, std::move(snapshot));
}

void ClobberDrop(const void* key) {
    if (ClobberLog()) {
        // The returned snapshot is discarded, which frees its bytes and its share of the budget.
        TakeSnapshot(key);
    }
}

// Must run while guest memory still holds the bytes from before the landing, as it compares three
// versions: the snapshot, the memory now and the data about to land.
void ClobberCheck(const void* key, u64 address, const void* landing_data, u64 length,
                  const char* what) {
    if (!ClobberLog()) {
        return;
    }
    const std::optional<ClobberSnapshot> snapshot = TakeSnapshot(key);
    if (!snapshot) {
        return;
    }
    // Counts each snapshot taken, even if the tests below then give up on it.
    const u64 c = checked.fetch_add(1);
    // The key may have been used again for another range, and bytes of different ranges cannot be
    // compared.
    if (snapshot->address != address || snapshot->saved.size() != length) {
        return;
    }
    std::vector<u8> current(length);
    if (!ReadGuestRange(address, current.data(), length)) {
        return;
    }
    const auto* landing = static_cast<const u8*>(landing_data);
    const u8* before = snapshot->saved.data();
    u64 changed = 0, newer = 0, first = 0, last = 0;
    for (u64 i = 0; i < length; ++i) {
        if (current[i] == before[i]) {
            continue;
        }
        ++changed;
        // With 1 in the snapshot and 2 in memory, a landing byte of 1 would undo the change and
        // counts as newer; a landing byte of 2 counts as changed only.
        if (landing[i] != current[i]) {
            // first is set once, at the first such byte, while last moves along with each one.
            // Both are offsets into the range, and last is inclusive.
            if (newer++ == 0) {
                first = i;
            }
            last = i;
        }
    }
    if (newer == 0) {
        // A sign of life on every 65536th check, printed only if that check itself found nothing.
        if ((c + 1) % 65536 == 0) {
            std::printf("fh3 clobber log: %llu landings checked, %llu overwrote newer bytes\n",
                        static_cast<unsigned long long>(c + 1),
                        static_cast<unsigned long long>(hit.load()));
        }
        return;
    }
    const u64 h = hit.fetch_add(1) + 1;
    // The first 200 hits are all printed, then only multiples of 64, beginning with 256. The
    // number in brackets at the line's end is h, so gaps can be seen.
    if (h > 200 && h % 64 != 0) {
        return;
    }
    const u64 now = __rdtsc();
    std::printf("fh3 clobber: %s landing %#llx +%llu overwrites %llu newer bytes (%llu changed "
                "since the copy, %.1f ms ago) at %#llx..%#llx; newer",
                what, static_cast<unsigned long long>(address),
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(newer),
                static_cast<unsigned long long>(changed),
                static_cast<double>(now - snapshot->tsc) / 3.0e6,
                static_cast<unsigned long long>(address + first),
                static_cast<unsigned long long>(address + last));
    // Rounds down to a multiple of 8 within the range: first = 21 gives 16, and up to four whole
    // words from there are printed for each of the three versions.
    const u64 word = first & ~u64{7};
    auto words = [&](const u8* bytes) {
        for (u64 offset = word; offset + 8 <= length && offset < word + 32; offset += 8) {
            u64 value;
            std::memcpy(&value, bytes + offset, 8);
            std::printf(" %016llx", static_cast<unsigned long long>(value));
        }
    };
    if (word + 8 <= length) {
        words(current.data());
        std::printf("; landing");
        words(landing);
        std::printf("; before");
        words(before);
    } else {
        std::printf("; landing; before");
    }
    std::printf(" (%llu)", static_cast<unsigned long long>(h));
    if (FaultWrites()) {
        std::printf("; emulation writes since:");
        int printed = 0;
        WalkNewest(fault_ring, fault_head, RingSize, [&](const WriteRecord& r) {
            // The walk runs from the newest record back, so the first one older than the snapshot
            // ends it.
            if (r.tsc < snapshot->tsc) {
                return false;
            }
            // Only writes that touch the span from the first to the last newer byte are named; the
            // + 1 makes the inclusive end half open.
            if (Overlaps(r, address + first, address + last + 1)) {
                static constexpr const char* sites[] = {"?",
                                                        "image landing",
                                                        "image at once",
                                                        "image download",
                                                        "image download sync",
                                                        "image download async",
                                                        "scalar copy HLE"};
                // The order of the tests matters: a kind below SiteKindBase must be caught before
                // the subtraction, which would otherwise wrap.
                const char* name = r.source == DownloadKind  ? "download"
                                   : r.source < SiteKindBase ? "backing"
                                   : r.source - SiteKindBase < std::size(sites)
                                       ? sites[r.source - SiteKindBase]
                                       : "?";
                std::printf(" [%s %#llx +%llu tid %u %.1f ms ago first %#llx]", name,
                            static_cast<unsigned long long>(r.address),
                            static_cast<unsigned long long>(r.length), r.thread_id,
                            static_cast<double>(now - r.tsc) / 3.0e6,
                            static_cast<unsigned long long>(r.first_bytes));
                ++printed;
            }
            return printed < 6;
        });
        if (printed == 0) {
            std::printf(" none");
        }
    }
    std::printf("\n");
}

u64 ClobberBytes() {
    // clobber_bytes is a plain integer, so even reading it takes the lock; the two counters below
    // are atomic and need none.
    std::scoped_lock lock{clobber_mutex};
    return clobber_bytes;
}
u64 ClobberChecked() {
    return checked.load();
}
u64 ClobberHits() {
    return hit.load();
}

void DumpFaultReport(const FaultRegisters& regs, std::FILE* out) {
    // With both logs off nothing is printed at all, not even empty sections.
    if (Mode() == 0 && !FaultWrites()) {
        return;
    }
    if (FaultWrites()) {
        FaultWritesSection(regs, out);
    }
    if (Mode() != 0) {
        WriteLogSection(regs, out);
    }
    std::fflush(out);
}

u64 Head() {
    // Total since the start. A caller that wants the newest record passes Head() - 1 to RecordAt,
    // provided that Head() is not 0.
    return head.load();
}
WriteRecord RecordAt(u64 index) {
    // Indexes wrap, so one more than RingSize behind the head returns the newer record that
    // replaced it.
    return Load(ring[index % RingSize]);
}
u64 FaultHead() {
    return fault_head.load();
}
WriteRecord FaultRecordAt(u64 index) {
    return Load(fault_ring[index % RingSize]);
}
u64 HitsHead() {
    return hits_head.load();
}
HitRecord HitAt(u64 index) {
    const WriteRecord r = Load(hits[index % HitCount]);
    return {r.address, r.length, r.first_bytes, r.tsc, r.source, r.thread_id};
}

void Configure(const WriteLogOptions& options) {
    // A plain copy without a lock, while the writers read the switches unguarded, so it belongs
    // before other threads start to log.
    GetSwitches() = options;
}

void Detail::SetSwitches(int mode, bool fault_writes, bool clobber_log) {
    Configure({mode, fault_writes, clobber_log});
}

} // namespace ZarnWriteLog

// Takes the ucontext_t that a signal handler gets as its third argument and prints the report to
// stderr.
void zarn_write_log_dump(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) {
        return;
    }
    const auto* g = uc->uc_mcontext.gregs;
    auto reg = [g](int index) { return static_cast<u64>(g[index]); };
    // Filled by position, so the registers must stay in the order of the FaultRegisters fields; a
    // swap would compile and mislabel the report.
    const ZarnWriteLog::FaultRegisters regs{reg(REG_RAX), reg(REG_RBX), reg(REG_RCX), reg(REG_RDX),
                                            reg(REG_RSI), reg(REG_RDI), reg(REG_R12), reg(REG_R13),
                                            reg(REG_R14), reg(REG_R15)};
    ZarnWriteLog::DumpFaultReport(regs, stderr);
}
