// FH1 command-buffer watch: breakpoints at the code that initialises and uses
// command-buffer objects, write watches on each thread's newest objects'
// callback (+0x18) and user-data (+0x20) words, and the per-thread trace the
// fatal report prints.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "hooks/fh1_fault.h"
#include "hooks/hook_output.h"
#include "hooks/hooks.h"
#include "platform/guest_write.h"
#include "platform/memory.h"
#include "platform/thread_name.h"
#include "platform/watch_slots.h"
#include "runtime/fault.h"
#include "runtime/startup.h"

// Both stay null until cbw_install has matched the game code. The trap handlers and the fatal
// report read null as "watch off" and leave the event to their caller or print nothing.
void* volatile cbw_site = nullptr;
void* volatile cbw_birth_site = nullptr;

// One trapped write. site is the instruction pointer after the write, as an offset from image;
// returns is filled for zeroed callbacks alone, and its first 0 ends the list.
struct cbw_write {
    uint64_t tsc, site, address, field, value, frames, flips;
    uint64_t returns[4];
};
struct cbw_object {
    uint64_t tsc, object, callback, user_data, frames, flips;
    uint32_t kind; // 0 use, 1 init
};
// writes and objects are running totals, not fill levels: the next slot is total % ring size and
// the newest entry sits at (total - 1) % ring size. The owning thread writes its own record, so
// the rings need no lock.
struct cbw_record {
    uint32_t thread;
    uint64_t writes;
    uint64_t objects;
    cbw_write write_ring[64];
    cbw_object object_ring[16];
};
// The sums are 7*8 + 4*8 = 88, 6*8 + 4 + 4 of padding = 56, and 24 + 64*88 + 16*56 = 6552.
static_assert(sizeof(cbw_write) == 88 && sizeof(cbw_object) == 56 && sizeof(cbw_record) == 6552);

namespace {

constexpr uint64_t use_offset = 0x501E9D, birth_offset = 0x6422B4;
constexpr uint64_t callback_field = 0x18, user_data_field = 0x20;
constexpr int pool_size = 64, site_table = 64;

std::atomic<int64_t> cbw_passes{0}, cbw_births{0}, cbw_hits_total{0}, cbw_zero_hits{0};
std::atomic<long> cbw_pool_count{0};
cbw_record cbw_pool[pool_size];
// Three parallel arrays sharing an index. Key 0 marks a free entry, and a claimed entry keeps its
// site for good, which lets count_site search without a lock.
std::atomic<uint64_t> cbw_rip_keys[site_table];
std::atomic<uint32_t> cbw_rip_counts[site_table];
std::atomic<uint64_t> cbw_rip_values[site_table];

thread_local cbw_record* mine = nullptr;
// Tells "not tried yet" from "tried and got none". Without it a thread beyond the pool would raise
// cbw_pool_count again at each trap.
thread_local bool claimed = false;

uint64_t tsc() {
    return __builtin_ia32_rdtsc();
}

// The size comes from the pointed-to type, so arrays work too: walk_returns reads two words at
// once and the fatal report sixteen.
template <typename T> bool peek(uint64_t address, T* out) {
    return platform::safe_read(reinterpret_cast<const void*>(address), out, sizeof *out);
}

// The 65th thread and later get none.
cbw_record* my_record() {
    if (!claimed) {
        claimed = true;
        // The atomic increment gives each claiming thread its own number, starting at 1 for
        // cbw_pool[0]. The count runs on past pool_size, so readers must clamp it before indexing.
        const long n = ++cbw_pool_count;
        if (n <= pool_size) {
            mine = &cbw_pool[n - 1];
            mine->thread = static_cast<uint32_t>(platform::current_thread_id());
        }
    }
    return mine;
}

// Appends a snapshot to the ring, overwriting the oldest once 16 are held: with objects at 16 the
// next goes to slot 0. The slot is cleared first so that nothing of the old entry survives.
void record_object(cbw_record* r, uint64_t object, uint32_t kind) {
    cbw_object& o = r->object_ring[r->objects % 16];
    o = {};
    o.tsc = tsc();
    o.object = object;
    peek(object + callback_field, &o.callback);
    peek(object + user_data_field, &o.user_data);
    hook_read_frame_counters(&o.frames, &o.flips);
    o.kind = kind;
    ++r->objects;
}

// Slots 0 and 1 watch the newest object, 2 and 3 the one before it.
void arm(uint64_t object) {
    const uint32_t on = platform::watch_enabled();
    const uint64_t current = platform::watch_address(0);
    // The newest object is already watched. Going on would copy its addresses into slots 2 and 3
    // and lose the object before it, which happens easily as one object is used many times in a
    // row.
    if ((on & 3) == 3 && current == object + callback_field) return;
    if ((on & 1) && current) {
        // The object's base is worked back from the address in slot 0, so no separate list of
        // watched objects is kept. After A and then B, slots 0 and 1 hold B, and 2 and 3 hold A.
        const uint64_t previous = current - callback_field;
        platform::watch_arm(2, previous + callback_field);
        platform::watch_arm(3, previous + user_data_field);
    }
    platform::watch_arm(0, object + callback_field);
    platform::watch_arm(1, object + user_data_field);
}

void count_site(uint64_t site, uint64_t value) {
    for (int i = 0; i < site_table; ++i) {
        uint64_t key = cbw_rip_keys[i].load();
        if (key == 0) {
            uint64_t empty = 0;
            // A failed exchange leaves the winner's key in empty. If another thread has just
            // claimed the entry for the same site, it is shared; if for a different site, the
            // search moves on. Once all 64 entries hold other sites, a new site is dropped without
            // notice.
            if (cbw_rip_keys[i].compare_exchange_strong(empty, site) || empty == site)
                key = site;
            else
                continue;
        }
        if (key != site) continue;
        ++cbw_rip_counts[i];
        cbw_rip_values[i] = value;
        return;
    }
}

// Follows the chain of saved frame pointers, where each frame holds the caller's rbp and then the
// return address. Entries it doesn't reach keep the zeros the caller put there.
void walk_returns(uint64_t rbp, uint64_t* out) {
    for (int i = 0; i < 4; ++i) {
        uint64_t link[2]; // next rbp, return address
        if (!peek(rbp, &link)) return;
        out[i] = link[1];
        // The stack grows down, so a caller's frame must lie higher. Stopping otherwise keeps a
        // broken or circular chain from being followed.
        if (link[0] <= rbp) return;
        rbp = link[0];
    }
}

} // namespace

// Compares the code around both sites before changing a byte, since cbw_breakpoint imitates
// exactly the two instructions it replaces. The code pages must be writable by the time this is
// called.
void cbw_install(uint64_t image_bytes) {
    static const uint8_t use[11] = {0x48, 0x89, 0xFB, 0x48, 0x8D, 0xBB,
                                    0xD0, 0x02, 0x00, 0x00, 0xE8};
    static const uint8_t birth[19] = {0x48, 0x89, 0x53, 0x18, 0x48, 0x89, 0x5B, 0x20, 0x48, 0xC7,
                                      0x43, 0x30, 0x00, 0x00, 0x00, 0x00, 0xC7, 0x43, 0x3C};
    // The size is tested first, so that neither comparison reads past the end of a smaller image.
    // The patterns start before the breakpoints, by 3 bytes at 0x501E9A and by 8 at 0x6422AC.
    if (image_bytes < 0x6422C7 || memcmp(image + 0x501E9A, use, sizeof use) != 0 ||
        memcmp(image + 0x6422AC, birth, sizeof birth) != 0) {
        printf("CB watch: the Farhollow 1.02 command buffer code at 0x501e9d/0x6422b4 is not in "
               "this executable, off\n");
        return;
    }
    platform::watch_prepare();
    // Both addresses are stored before the breakpoint bytes go in. A thread that reached a
    // breakpoint with them still null would get 0 from cbw_breakpoint and its trap would go
    // unhandled here.
    cbw_site = image + use_offset;
    cbw_birth_site = image + birth_offset;
    image[use_offset] = 0xCC;
    image[birth_offset] = 0xCC;
    runtime_start_detached(cbw_monitor, nullptr);
    printf("CB watch: each thread watches its command buffer objects (init 0x6422b4, use "
           "0x501e9d), printed at a crash (ZARN_CB_WATCH)\n");
}

void cbw_note_object(uint64_t object, uint32_t kind) {
    cbw_record* r = my_record();
    if (!r) return;
    // Collapses repeated uses of one object, so that a busy object doesn't push the others out of
    // the ring. Uses of A, A, B, A are stored as A, B, A; a use right after an init is still
    // stored.
    if (kind == 0 && r->objects) {
        const cbw_object& newest = r->object_ring[(r->objects - 1) % 16];
        if (newest.object == object && newest.kind == 0) return;
    }
    record_object(r, object, kind);
}

// Returns 1 when the trap was one of the two sites and the context is ready to resume, 0 to leave
// it to the caller. pc must be the address of the breakpoint byte itself, not the one after it.
// The bytes are never restored, so each pass carries out the replaced instruction here.
int cbw_breakpoint(ucontext_t* context, uint64_t pc) {
    void* use = cbw_site;
    void* birth = cbw_birth_site;
    if (!use || !birth) return 0;
    greg_t* g = context->uc_mcontext.gregs;
    const uint64_t object = static_cast<uint64_t>(g[REG_RBX]);
    if (pc == reinterpret_cast<uint64_t>(use)) {
        // The replaced lea rdi, [rbx+0x2d0].
        g[REG_RDI] = static_cast<greg_t>(object + 0x2D0);
        // Resumes behind the 7-byte lea. Resuming at pc + 1 would run the rest of the overwritten
        // instruction as code.
        g[REG_RIP] = static_cast<greg_t>(pc + 7);
        ++cbw_passes;
        cbw_note_object(object, 0);
    } else if (pc == reinterpret_cast<uint64_t>(birth)) {
        // The replaced mov qword [rbx+0x30], 0: an object that cannot be
        // written faults as the instruction would have, in the fatal report.
        const uint64_t zero = 0;
        if (!platform::safe_write(reinterpret_cast<void*>(object + 0x30), &zero, 8)) return 0;
        g[REG_RIP] = static_cast<greg_t>(pc + 8);
        ++cbw_births;
        if (cbw_record* r = my_record()) record_object(r, object, 1);
    } else {
        return 0;
    }
    // Done for threads without a record too: their writes still reach the totals and the site
    // table.
    arm(object);
    return 1;
}

// Handles the debug trap after a watched write. aw_single_step has first refusal, and the low four
// bits of hits stand for the four slots.
int hooks_single_step(ucontext_t* context, uint32_t hits) {
    if (aw_single_step(context, hits)) return 1;
    if (!cbw_site || !(hits & 0xF)) return 0;
    const greg_t* g = context->uc_mcontext.gregs;
    // x86 data breakpoints report after the write has been done, so this is the instruction
    // following the writer. That is why the report says "before eboot+".
    const uint64_t site = static_cast<uint64_t>(g[REG_RIP]) - reinterpret_cast<uint64_t>(image);
    cbw_record* r = my_record();
    for (int i = 0; i < platform::watch_slot_count; ++i) {
        // One wide store can touch both words of an object. With hits 3, slots 0 and 1 each give
        // an entry with the same site.
        if (!(hits & (1u << i))) continue;
        ++cbw_hits_total;
        const uint64_t address = platform::watch_address(i);
        uint64_t value = 0;
        peek(address, &value);
        count_site(site, value);
        if (!r) continue;
        cbw_write& w = r->write_ring[r->writes % 64];
        w = {};
        w.tsc = tsc();
        w.site = site;
        w.address = address;
        // Relies on the slot order set in arm: even slots watch the callback, odd ones the user
        // data.
        w.field = i % 2 ? user_data_field : callback_field;
        w.value = value;
        hook_read_frame_counters(&w.frames, &w.flips);
        if (w.field == callback_field && value == 0) {
            ++cbw_zero_hits;
            walk_returns(static_cast<uint64_t>(g[REG_RBP]), w.returns);
        }
        ++r->writes;
    }
    return 1;
}

void cbw_dump_thread(const cbw_record* r, uint64_t now) {
    hook_print(2,
               "CB watch: thread %lu, %llu watched writes, %llu objects (newest last; age in tsc "
               "ticks before the fault)\n",
               static_cast<unsigned long>(r->thread), static_cast<unsigned long long>(r->writes),
               static_cast<unsigned long long>(r->objects));
    // Walks the kept entries from oldest to newest. With 20 objects, k runs from 4 to 19 and reads
    // slots 4 to 15, then 0 to 3.
    const uint64_t first_object = r->objects > 16 ? r->objects - 16 : 0;
    for (uint64_t k = first_object; k < r->objects; ++k) {
        const cbw_object& o = r->object_ring[k % 16];
        hook_print(
            2, "  %s %#llx cb %#llx ud %#llx, frame %llu, eop flips %llu, age %llu\n",
            o.kind ? "init" : "use ", static_cast<unsigned long long>(o.object),
            static_cast<unsigned long long>(o.callback),
            static_cast<unsigned long long>(o.user_data), static_cast<unsigned long long>(o.frames),
            static_cast<unsigned long long>(o.flips), static_cast<unsigned long long>(now - o.tsc));
    }
    const uint64_t first_write = r->writes > 64 ? r->writes - 64 : 0;
    for (uint64_t k = first_write; k < r->writes; ++k) {
        const cbw_write& w = r->write_ring[k % 64];
        const bool zeroed = w.field == callback_field && w.value == 0;
        hook_print(
            2,
            "  write %#llx to +0x%x of %#llx, before eboot+%#llx, frame %llu, eop flips "
            "%llu, age %llu%s\n",
            static_cast<unsigned long long>(w.value), static_cast<unsigned>(w.field),
            static_cast<unsigned long long>(w.address - w.field),
            static_cast<unsigned long long>(w.site), static_cast<unsigned long long>(w.frames),
            static_cast<unsigned long long>(w.flips), static_cast<unsigned long long>(now - w.tsc),
            zeroed ? "  <-- CALLBACK ZEROED" : "");
        for (int i = 0; i < 4 && w.returns[i]; ++i) {
            char where[describe_buffer_size];
            describe_address(where, w.returns[i]);
            hook_print(2, "    #%d %s\n", i, where);
        }
    }
}

// Runs detached and never returns. The counters are loaded one by one, so a line may mix values
// from slightly different moments.
void* cbw_monitor(void*) {
    for (;;) {
        sleep(60);
        hook_print(2,
                   "CB watch: %lld uses, %lld inits, %lld watched writes (%lld callbacks "
                   "zeroed), %ld threads\n",
                   static_cast<long long>(cbw_passes.load()),
                   static_cast<long long>(cbw_births.load()),
                   static_cast<long long>(cbw_hits_total.load()),
                   static_cast<long long>(cbw_zero_hits.load()), cbw_pool_count.load());
    }
}

// Must run on the faulting thread, because mine is thread-local and picks the record shown first.
// A single now is used for all ages, so that they compare across threads.
void cbw_fatal_report() {
    if (!cbw_site) return;
    const uint64_t now = tsc();
    uint64_t frames = 0, flips = 0;
    hook_read_frame_counters(&frames, &flips);
    hook_print(2,
               "CB watch: %lld uses, %lld inits, %lld watched writes (%lld callbacks zeroed); now "
               "frame %llu, eop flips %llu\n",
               static_cast<long long>(cbw_passes.load()), static_cast<long long>(cbw_births.load()),
               static_cast<long long>(cbw_hits_total.load()),
               static_cast<long long>(cbw_zero_hits.load()),
               static_cast<unsigned long long>(frames), static_cast<unsigned long long>(flips));
    for (int i = 0; i < site_table; ++i)
        if (const uint64_t key = cbw_rip_keys[i].load())
            hook_print(2, "  before eboot+%#llx: %ld writes, last value %#llx\n",
                       static_cast<unsigned long long>(key),
                       static_cast<long>(cbw_rip_counts[i].load()),
                       static_cast<unsigned long long>(cbw_rip_values[i].load()));
    hook_print(2, "CB watch: the faulting thread:\n");
    // Reads mine directly instead of calling my_record, so a thread that never reached the watch
    // doesn't claim a record while crashing.
    if (mine) {
        cbw_dump_thread(mine, now);
        if (mine->objects) {
            const uint64_t object = mine->object_ring[(mine->objects - 1) % 16].object;
            uint64_t words[16];
            if (peek(object, &words)) {
                // Room to spare: the heading takes at most 45 characters and the 16 words 17 each,
                // 317 in all.
                char text[600];
                int n = snprintf(text, sizeof text, "CB watch: %s %#llx:", "its last object",
                                 static_cast<unsigned long long>(object));
                for (uint64_t w : words)
                    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %016llx",
                                  static_cast<unsigned long long>(w));
                hook_print(2, "%s\n", text);
            } else {
                hook_print(2, "CB watch: %s %#llx: unreadable\n", "its last object",
                           static_cast<unsigned long long>(object));
            }
        }
    }
    const long records = cbw_pool_count.load() < pool_size ? cbw_pool_count.load() : pool_size;
    for (long i = 0; i < records; ++i)
        if (&cbw_pool[i] != mine) cbw_dump_thread(&cbw_pool[i], now);
}
