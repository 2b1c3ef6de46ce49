// Discovery and census of the games' camera functions: per function how
// often it runs and in which input state, with once-a-second summaries and
// binary dumps of the objects it receives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <mutex>
#include <utility>

#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"
#include "hooks/hooks_options.h"

namespace {

// Code and vtable addresses count as the game's own when they lie within 64 MiB of the base; the
// logs then print them as offsets, which do not change with the load address.
constexpr uint64_t image_span = 64u << 20;

bool in_image(uint64_t address, uint64_t base) {
    // The first test keeps the subtraction from wrapping for addresses below the base.
    return address >= base && address - base < image_span;
}

// Maps -1..1 to a pad byte with the centre at 128: 0.5 gives 191, and 1.0 gives 255.5, which the
// clamp brings to 255 before the cast.
uint8_t stick_byte(float v) {
    const float b = v * 127.5f + 128.0f;
    return static_cast<uint8_t>(b < 0.0f ? 0.0f : b > 255.0f ? 255.0f : b);
}

// The copy is what gets written: the guest's memory may change or vanish
// between a check and a write. Each context has its own, used under its own
// lock: discovery and the two censuses dump at the same time.
constexpr uint64_t dump_capacity = 32768;
using dump_buffer = uint8_t[dump_capacity];

// One record; false when nothing of the object could be read.
bool dump(dump_buffer& buffer, FILE** file, const char* name, const char* magic, uint32_t tag,
          uint64_t address, uint64_t length, bool census, bool follow_idle, uint64_t now) {
    // The object may end at an unreadable page, so n can be smaller than the length asked for; the
    // record stores n, and a reader must step by that.
    const uint64_t n =
        guest_copy_upto(address, buffer, length < dump_capacity ? length : dump_capacity);
    if (n == 0) return false;
    // Opened once there is data to write, so a run without dumps leaves an existing file alone.
    // The mode truncates, and the handle stays in the caller's context until discover_reset.
    if (!*file) *file = fopen(name, "wb");
    if (!*file) return false;
    uint8_t x, y;
    // A recent FH1 stick value wins. Without one a census record stores a centred stick, while
    // discovery stores the last right stick bytes.
    if (mouse_recent(fh1_right_us, now)) {
        x = stick_byte(fh1_right[0].load());
        y = stick_byte(fh1_right[1].load());
    } else if (census) {
        x = y = 0x80;
    } else {
        x = last_right[0].load();
        y = last_right[1].load();
    }
    // Bits 0 to 7 hold the tag, 8 aim held, 9 follow idle (discovery only), 16 to 23 stick x and
    // 24 to 31 stick y. Tag 0x41 with aim held and a centred stick gives 0x80800141.
    uint32_t info = tag & 0xFF;
    if (aim_held.load(std::memory_order_relaxed)) info |= 1u << 8;
    if (!census && follow_idle) info |= 1u << 9;
    info |= static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 24;
    const uint32_t len = static_cast<uint32_t>(n);
    // The header is 28 bytes (4 + 4 + 8 + 8 + 4) and is written field by field, so no struct
    // padding gets into the file. A change here changes the format for whatever reads the dumps.
    fwrite(magic, 1, 4, *file);
    fwrite(&info, 4, 1, *file);
    fwrite(&now, 8, 1, *file);
    fwrite(&address, 8, 1, *file);
    fwrite(&len, 4, 1, *file);
    fwrite(buffer, 1, n, *file);
    return true;
}

// The two call counts restart with every summary; rdi and the dump fields last until
// discover_reset.
struct discover_record {
    uint64_t calls, aim_calls, rdi, dump_us, dumps;
};

// The return offset and the chain together identify a record, so one return site reached by two
// different paths takes two slots.
struct return_record {
    uint64_t offset, calls, slow, rdi;
    uint64_t chain[5];
};

// The lock covers everything here, including the file and the buffer that dump fills. edge_us is
// the last call of function 26 or 34.
struct discover_ctx {
    std::mutex lock;
    discover_record fn[35]{};
    uint64_t second_us = 0, edge_us = 0;
    FILE* file = nullptr;
    dump_buffer buffer{};
    return_record returns[16]{};
    uint64_t returns_second_us = 0;
};

// Four return sites with eight return addresses each, under a lock of their own.
struct ret_ctx {
    std::mutex lock;
    struct slot {
        uint64_t offset, count;
    } seen[4][8]{};
    uint64_t second_us[4]{};
};

struct census_record {
    uint64_t calls, unhooked, dump_us, dumps;
    bool seen;
};

// Both groups use this type, so fn is sized for the larger one: FH2 fills 22 entries and FH1 the
// first 17.
struct census_ctx {
    std::mutex lock;
    census_record fn[22]{};
    uint64_t second_us = 0, unhooked_us = 0;
    FILE* file = nullptr;
    dump_buffer buffer{};
};

// Records are keyed by the update function's offset, for up to 32 different functions.
struct fh3_ctx {
    std::mutex lock;
    struct record {
        uint64_t update, vtable, calls, slow;
    } seen[32]{};
    uint64_t second_us = 0;
};

// The contexts are function-local statics, built on first use, so a callback on any thread finds
// its context ready.
discover_ctx& disc() {
    static discover_ctx c;
    return c;
}
ret_ctx& rets() {
    static ret_ctx c;
    return c;
}
census_ctx& census(int group) {
    static census_ctx c[2];
    return c[group];
}
fh3_ctx& fh3() {
    static fh3_ctx c;
    return c;
}

// 0 to 25 become A to Z and 26 to 34 become 1 to 9; index 33 is therefore the function 8 of the
// return table's log lines.
char label(int index) {
    return static_cast<char>(index < 26 ? 'A' + index : '1' + (index - 26));
}

bool held() {
    return aim_held.load(std::memory_order_relaxed) != 0;
}

// Aim is held but none of the follow, aim and edge hooks ran recently, which points to a camera
// that those hooks do not reach.
bool slow_call(uint64_t now) {
    return held() && !mouse_recent(camera_hook_us, now) && !mouse_recent(aim_hook_us, now) &&
           !mouse_recent(edge_hook_us, now);
}

// The caller holds the context's lock, since the counts are read and then cleared here.
void summary(discover_ctx& c, uint64_t now) {
    char line[1600];
    int n = snprintf(line, sizeof line, "Mouse discover: aim=%d follow=%d",
                     static_cast<int>(held()), static_cast<int>(mouse_recent(camera_hook_us, now)));
    for (int i = 0; i < 35; ++i) {
        discover_record& r = c.fn[i];
        // rdi outlives the counts, so a function that ran earlier stays in the list as 0/0 with
        // its last object.
        if (r.calls == 0 && r.rdi == 0) continue;
        char item[80];
        const int m = snprintf(item, sizeof item, "  %c %llu/%llu rdi=%#llx", label(i),
                               static_cast<unsigned long long>(r.calls),
                               static_cast<unsigned long long>(r.aim_calls),
                               static_cast<unsigned long long>(r.rdi));
        // An item that does not fit is left out whole, not cut, and the terminating NUL is copied
        // along with each one. Its counts are cleared all the same.
        if (n + m <= 1536) {
            memcpy(line + n, item, static_cast<size_t>(m) + 1);
            n += m;
        }
        r.calls = r.aim_calls = 0;
    }
    puts(line);
}

// Shared by both titles. The wrappers check index against their own table size before they call,
// because it is used here unchecked for the table and the records.
void census_call(int group, int index, uint64_t rdi, uint64_t rsi) {
    const char* title = group == 0 ? "FH1" : "FH2";
    const uint64_t* table = group == 0 ? fh1_census_fn : fh2_census_fn;
    const int count = group == 0 ? 17 : 22;
    census_ctx& c = census(group);
    const uint64_t now = mouse_now();
    std::lock_guard lock(c.lock);
    // Unhooked means that neither the follow, the aim nor the cover hook ran recently; such calls
    // are the ones worth a dump.
    const bool unhooked = !mouse_recent(camera_hook_us, now) && !mouse_recent(aim_hook_us, now) &&
                          !mouse_recent(cover_hook_us, now);
    census_record& r = c.fn[index];
    // Announces each function once; the flag survives the per-second clearing and goes back with
    // discover_reset.
    if (!r.seen) {
        r.seen = true;
        printf("Mouse %s cameras: new update %#llx (camera %#llx)%s\n", title,
               static_cast<unsigned long long>(table[index]), static_cast<unsigned long long>(rsi),
               unhooked ? " unhooked" : "");
    }
    ++r.calls;
    if (unhooked) {
        ++r.unhooked;
        c.unhooked_us = now;
    }
    // The first call starts the interval, so it does not print a summary of its own.
    if (c.second_us == 0) c.second_us = now;
    if (now - c.second_us >= 1000000) {
        // The summary stays silent unless an unhooked call came within the last second. The counts
        // are cleared either way, so a later line does not include the silent seconds.
        if (now - c.unhooked_us < 1000000) {
            char line[1100];
            int n = snprintf(line, sizeof line,
                             "Mouse %s cameras: aim=%d follow=%d aim hook=%d cover=%d:", title,
                             static_cast<int>(held()),
                             static_cast<int>(mouse_recent(camera_hook_us, now)),
                             static_cast<int>(mouse_recent(aim_hook_us, now)),
                             static_cast<int>(mouse_recent(cover_hook_us, now)));
            for (int i = 0; i < count; ++i) {
                if (c.fn[i].calls == 0) continue;
                char item[64];
                const int m = snprintf(item, sizeof item, " %#llx %llu/%llu",
                                       static_cast<unsigned long long>(table[i]),
                                       static_cast<unsigned long long>(c.fn[i].calls),
                                       static_cast<unsigned long long>(c.fn[i].unhooked));
                if (n + m <= 976) {
                    memcpy(line + n, item, static_cast<size_t>(m) + 1);
                    n += m;
                }
            }
            puts(line);
        }
        for (int i = 0; i < count; ++i)
            c.fn[i].calls = c.fn[i].unhooked = 0;
        c.second_us = now;
    }
    // A function gets at most 600 dumps, more than 50 ms apart; a dump_us of 0 means none was
    // taken yet and skips the gap test.
    if (!unhooked || rsi < 0x10000 || r.dumps > 599 || (r.dump_us && now - r.dump_us <= 50000))
        return;
    const HooksOptions& o = hooks_options();
    const char* name = group == 0 ? o.fh1_census_file.c_str() : o.fh2_census_file.c_str();
    const char* magic = group == 0 ? "F1CS" : "F2CS";
    // Two records share the time stamp: up to 8192 bytes of the camera, then up to 512 of the rdi
    // object, marked by tag bit 0x40. The second may reuse the buffer because the first is already
    // written.
    const bool a = dump(c.buffer, &c.file, name, magic, static_cast<uint32_t>(index), rsi, 8192,
                        true, false, now);
    const bool b = dump(c.buffer, &c.file, name, magic, static_cast<uint32_t>(index) | 0x40, rdi,
                        512, true, false, now);
    // With nothing written the file may still be null, and fflush on null would flush every open
    // stream. The attempt does not count towards the limit either.
    if (!a && !b) return;
    // Flushed per dump so that the records survive if the game is killed.
    fflush(c.file);
    r.dump_us = now;
    if (++r.dumps == 600)
        printf("Mouse %s cameras: %#llx dumps done\n", title,
               static_cast<unsigned long long>(table[index]));
}

// The frame chain above function 8's call, for its return table.
void discover_returns(uint64_t rdi, uint64_t base, uint64_t now) {
    // The caller holds the discovery lock. Unused links stay 0, which makes short chains
    // comparable with memcmp.
    uint64_t chain[5]{};
    int depth = 0;
    uint64_t frame = runtime_guest_rbp;
    // Each frame holds the caller's saved rbp and then the return address. The walk ends at a
    // misaligned or unreadable frame, a return outside the image, or a saved rbp that is not
    // higher; the last rule rules out a loop through corrupt frames.
    while (depth < 5 && (frame & 7) == 0 && frame >= 0x10000) {
        uint64_t pair[2];
        if (!guest_copy(frame, pair, sizeof pair) || !in_image(pair[1], base) || pair[0] <= frame)
            break;
        chain[depth++] = pair[1] - base;
        frame = pair[0];
    }
    const uint64_t ret = runtime_guest_ret;
    // A return address outside the image is kept as it is, so the log shows the full address.
    const uint64_t offset = in_image(ret, base) ? ret - base : ret;
    discover_ctx& c = disc();
    const bool slow = slow_call(now);
    return_record* r = nullptr;
    // Slots fill from the front and keep their offset when the counts are cleared, so reaching an
    // empty one means that this path is new. Once all 16 are taken, further paths find no slot and
    // are not counted.
    for (auto& e : c.returns) {
        if (e.calls == 0 && e.offset == 0) {
            r = &e;
            break;
        }
        if (e.offset == offset && memcmp(e.chain, chain, sizeof chain) == 0) {
            r = &e;
            break;
        }
    }
    if (r) {
        r->offset = offset;
        memcpy(r->chain, chain, sizeof chain);
        ++r->calls;
        if (slow) ++r->slow;
        r->rdi = rdi;
    }
    if (c.returns_second_us == 0) c.returns_second_us = now;
    if (now - c.returns_second_us < 1000000) return;
    c.returns_second_us = now;
    for (auto& e : c.returns) {
        if (e.calls == 0) continue;
        char line[600];
        int n = snprintf(
            line, sizeof line,
            "Mouse discover: 8 return img %#llx calls %llu slow %llu rdi %#llx chain",
            static_cast<unsigned long long>(e.offset), static_cast<unsigned long long>(e.calls),
            static_cast<unsigned long long>(e.slow), static_cast<unsigned long long>(e.rdi));
        for (uint64_t link : e.chain)
            if (link)
                n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %#llx",
                              static_cast<unsigned long long>(link));
        uint64_t below[64];
        // The lower limit keeps rdi - 0x200 at 0x10000 or above. The 512 bytes read lie directly
        // below the object.
        if (e.rdi >= 0x10200 && guest_copy(e.rdi - 0x200, below, sizeof below)) {
            // Lists image pointers from nearest to farthest: offset 0x10 is below[62] and 0x200 is
            // below[0]. An item takes at most 23 characters, so stopping at 472 leaves room for
            // the last one.
            for (uint64_t off = 0x10; off <= 0x200 && n < 472; off += 8) {
                const uint64_t q = below[(0x200 - off) / 8];
                if (in_image(q, base))
                    n += snprintf(line + n, sizeof line - static_cast<size_t>(n),
                                  " [-%#llx]=img %#llx", static_cast<unsigned long long>(off),
                                  static_cast<unsigned long long>(q - base));
            }
        }
        puts(line);
        e.calls = e.slow = 0;
    }
}

// The callback signature has no argument for an index, so each index gets its own function with
// the number compiled in.
template <int I>
__attribute__((ms_abi)) void discover_fn(uint64_t rdi, uint64_t rsi, uint64_t base,
                                         uint64_t fourth) {
    discover_call(I, rdi, rsi);
    if constexpr (I == 33) {
        (void)fourth;
        // discover_call has released this lock by now; taking it around both calls would deadlock,
        // as std::mutex is not recursive.
        std::lock_guard lock(disc().lock);
        discover_returns(rdi, base, mouse_now());
    }
}

template <int I>
__attribute__((ms_abi)) void fh1_census_fn_cb(uint64_t rdi, uint64_t rsi, uint64_t, uint64_t) {
    fh1_census_call(I, rdi, rsi);
}

template <int I>
__attribute__((ms_abi)) void fh2_census_fn_cb(uint64_t rdi, uint64_t rsi, uint64_t, uint64_t) {
    fh2_census_call(I, rdi, rsi);
}

// Expands to one callback per index in order, so entry i reports as index i.
template <int... I> constexpr auto discover_list(std::integer_sequence<int, I...>) {
    return std::array<mouse_callback_fn, sizeof...(I)>{discover_fn<I>...};
}
template <int... I> constexpr auto fh1_list(std::integer_sequence<int, I...>) {
    return std::array<mouse_callback_fn, sizeof...(I)>{fh1_census_fn_cb<I>...};
}
template <int... I> constexpr auto fh2_list(std::integer_sequence<int, I...>) {
    return std::array<mouse_callback_fn, sizeof...(I)>{fh2_census_fn_cb<I>...};
}

constexpr auto discover_array = discover_list(std::make_integer_sequence<int, 35>{});
constexpr auto fh1_array = fh1_list(std::make_integer_sequence<int, 17>{});
constexpr auto fh2_array = fh2_list(std::make_integer_sequence<int, 22>{});

} // namespace

// The position is the index that the callbacks, the records and the dump tags use. Index 14
// (0x2A7530) is also singled out in fh1_census_call, so an entry inserted before it would move the
// car camera call to another function.
const uint64_t fh1_census_fn[17] = {0xA1750, 0xA51C0,  0xA5550,  0xA5700,  0xAFF80, 0xB3930,
                                    0xB7430, 0xBAF00,  0xBB8F0,  0xBBDC0,  0xBEC90, 0xBF180,
                                    0xBF9B0, 0x66F9B0, 0x2A7530, 0x748EC0, 0x34FE80};
const uint64_t fh2_census_fn[22] = {0x409C50, 0x40AEF0, 0x40C3B0, 0x40FD10, 0x4110A0, 0x413920,
                                    0x41CD00, 0x422000, 0x422B70, 0x432450, 0x4383D0, 0x4426D0,
                                    0x443C10, 0x444460, 0x4496B0, 0x488B20, 0x9E74C0, 0x42F150,
                                    0x409110, 0x419C30, 0x41F6E0, 0x44BB40};

const mouse_callback_fn discover_callbacks[35] = {
#define D(i) discover_array[i]
    D(0),  D(1),  D(2),  D(3),  D(4),  D(5),  D(6),  D(7),  D(8),  D(9),  D(10), D(11),
    D(12), D(13), D(14), D(15), D(16), D(17), D(18), D(19), D(20), D(21), D(22), D(23),
    D(24), D(25), D(26), D(27), D(28), D(29), D(30), D(31), D(32), D(33), D(34)};
#undef D
const mouse_callback_fn fh1_census_callbacks[17] = {
    fh1_array[0],  fh1_array[1],  fh1_array[2],  fh1_array[3],  fh1_array[4],  fh1_array[5],
    fh1_array[6],  fh1_array[7],  fh1_array[8],  fh1_array[9],  fh1_array[10], fh1_array[11],
    fh1_array[12], fh1_array[13], fh1_array[14], fh1_array[15], fh1_array[16]};
const mouse_callback_fn fh2_census_callbacks[22] = {
    fh2_array[0],  fh2_array[1],  fh2_array[2],  fh2_array[3],  fh2_array[4],  fh2_array[5],
    fh2_array[6],  fh2_array[7],  fh2_array[8],  fh2_array[9],  fh2_array[10], fh2_array[11],
    fh2_array[12], fh2_array[13], fh2_array[14], fh2_array[15], fh2_array[16], fh2_array[17],
    fh2_array[18], fh2_array[19], fh2_array[20], fh2_array[21]};

bool discover_on() {
    return hooks_options().discover;
}

// Takes the locks one after another and holds the discovery lock to the end. Code that needs two
// of them must take them in this order: discovery, census, return sites, fh3.
void discover_reset() {
    discover_ctx& c = disc();
    std::lock_guard lock(c.lock);
    for (auto& r : c.fn)
        r = {};
    c.second_us = c.edge_us = c.returns_second_us = 0;
    for (auto& r : c.returns)
        r = {};
    // The next dump reopens the file and overwrites what it held. The dump limits start afresh
    // too, since the records were cleared.
    if (c.file) fclose(c.file);
    c.file = nullptr;
    for (int g = 0; g < 2; ++g) {
        census_ctx& k = census(g);
        std::lock_guard census_lock(k.lock);
        for (auto& r : k.fn)
            r = {};
        k.second_us = k.unhooked_us = 0;
        if (k.file) fclose(k.file);
        k.file = nullptr;
    }
    std::lock_guard ret_lock(rets().lock);
    for (auto& set : rets().seen)
        for (auto& s : set)
            s = {};
    for (auto& s : rets().second_us)
        s = 0;
    std::lock_guard fh3_lock(fh3().lock);
    for (auto& r : fh3().seen)
        r = {};
    fh3().second_us = 0;
}

// Counts on every call, but dumps only in the input states and at the rate tested below.
void discover_call(int index, uint64_t first, uint64_t second) {
    if (index < 0 || index >= 35) return;
    discover_ctx& c = disc();
    const uint64_t now = mouse_now();
    std::lock_guard lock(c.lock);
    discover_record& r = c.fn[index];
    ++r.calls;
    if (held()) ++r.aim_calls;
    r.rdi = first;
    if (c.second_us == 0) c.second_us = now;
    if (now - c.second_us >= 1000000) {
        summary(c, now);
        c.second_us = now;
    }
    const bool digit = index >= 26;
    // These two are labelled 1 and 9. Their own stamp is 0 us old in the test below, so they may
    // dump whatever the aim and follow states are.
    if (index == 26 || index == 34) c.edge_us = now;
    const bool follow_idle = !mouse_recent(camera_hook_us, now);
    bool may;
    // Labels 2 to 8 need aim held and all three hooks idle, the same condition as slow_call.
    if (index >= 27 && index <= 33)
        may = held() && follow_idle && !mouse_recent(aim_hook_us, now) &&
              !mouse_recent(edge_hook_us, now);
    else
        may = held() || follow_idle || (digit && c.edge_us && now - c.edge_us < 100000);
    // The gaps spread the dumps over time: a letter's 800 take about 24 s at the least and a
    // digit's 1500 about 75 s.
    const uint64_t limit = digit ? 1500 : 800;
    const uint64_t gap = digit ? 50000 : 30000;
    if (!may || first == 0 || r.dumps >= limit || (r.dump_us && now - r.dump_us < gap)) return;
    const char* name = hooks_options().discover_file.c_str();
    const uint64_t length = digit ? 8192 : 32768;
    // Either object may be unreadable; one record is enough for the dump to count.
    const bool a = dump(c.buffer, &c.file, name, "MDSC", static_cast<uint32_t>(index), first,
                        length, false, follow_idle, now);
    const bool b = dump(c.buffer, &c.file, name, "MDSC", static_cast<uint32_t>(index) | 0x40,
                        second, length, false, follow_idle, now);
    if (!a && !b) return;
    fflush(c.file);
    r.dump_us = now;
    // Printed once: when dumps reaches the limit, the test above turns later calls away.
    if (++r.dumps == limit) printf("Mouse discover: function %c dumps done\n", label(index));
}

void discover_ret(const char* name, int index, uint64_t base) {
    if (index < 0 || index > 3) return;
    ret_ctx& c = rets();
    const uint64_t now = mouse_now();
    const uint64_t ret = runtime_guest_ret;
    std::lock_guard lock(c.lock);
    if (in_image(ret, base)) {
        // Takes the slot with this offset or the first free one. A count of 0 marks a slot free,
        // so the addresses compete anew after each report, and a ninth within one interval is not
        // counted.
        for (auto& s : c.seen[index]) {
            if (s.count != 0 && s.offset != ret - base) continue;
            s.offset = ret - base;
            ++s.count;
            break;
        }
    }
    if (c.second_us[index] == 0) c.second_us[index] = now;
    if (now - c.second_us[index] < 1000000) return;
    c.second_us[index] = now;
    char line[400];
    int n = snprintf(line, sizeof line, "Mouse discover: %s returns", name);
    for (auto& s : c.seen[index]) {
        // Slots are taken from the front, so the first unused one ends the list.
        if (s.count == 0) break;
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " img %#llx x%llu",
                      static_cast<unsigned long long>(s.offset),
                      static_cast<unsigned long long>(s.count));
        s.count = 0;
    }
    puts(line);
}

void fh1_census_call(int index, uint64_t rdi, uint64_t rsi) {
    if (index < 0 || index >= 17) return;
    // The car camera runs on this census callback, before census_call takes its lock.
    if (index == 14) fh1_car_camera(rsi);
    census_call(0, index, rdi, rsi);
}

void fh2_census_call(int index, uint64_t rdi, uint64_t rsi) {
    if (index < 0 || index >= 22) return;
    census_call(1, index, rdi, rsi);
}

// Finds the update function through the object's vtable, at byte 0x150 (entry 42), and counts
// calls per function. The object and its vtable are read through the checked copy, and a vtable
// outside the image ends the call.
MOUSE_CALLBACK(fh3_camera_census) {
    (void)rdi, (void)rsi;
    // The camera object is the game's r14 at the site: checked before use.
    uint64_t vtable = 0, update = 0;
    if (!guest_copy(fourth, &vtable, 8) || !in_image(vtable, base)) return;
    if (!guest_copy(vtable + 0x150, &update, 8)) return;
    const uint64_t now = mouse_now();
    const bool slow = slow_call(now);
    fh3_ctx& c = fh3();
    std::lock_guard lock(c.lock);
    const uint64_t offset = update - base;
    // Offsets that the log line marks as having the mouse; the list changes only that text, not
    // what is counted.
    static constexpr uint64_t hooked[] = {0x4E7880, 0x4E7970, 0x4CE080, 0x4D03B0,
                                          0x4E8E40, 0x4D4510, 0x513890};
    for (auto& r : c.seen) {
        // A free slot is claimed and announced, then matches the offset test below, so the first
        // call is counted too.
        if (r.calls == 0 && r.update == 0) {
            bool mouse = false;
            for (uint64_t h : hooked)
                mouse = mouse || h == offset;
            printf("Mouse cameras: new update img %#llx (file %#llx) vtable img %#llx%s%s\n",
                   static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(offset + 0xBB50),
                   static_cast<unsigned long long>(vtable - base), mouse ? " mouse" : " NO MOUSE",
                   slow ? " (slow)" : "");
            r.update = offset;
            r.vtable = vtable - base;
        }
        if (r.update != offset) continue;
        ++r.calls;
        if (slow) ++r.slow;
        break;
    }
    if (c.second_us == 0) c.second_us = now;
    if (now - c.second_us < 1000000) return;
    c.second_us = now;
    char line[1000];
    int n = snprintf(line, sizeof line, "Mouse cameras: aim=%d", static_cast<int>(held()));
    for (auto& r : c.seen) {
        if (r.calls == 0) continue;
        char item[64];
        const int m = snprintf(
            item, sizeof item, "  %#llx %llu/%llu", static_cast<unsigned long long>(r.update),
            static_cast<unsigned long long>(r.calls), static_cast<unsigned long long>(r.slow));
        // As in the other summaries, an item that would overrun the line is dropped whole.
        if (n + m <= 960) {
            memcpy(line + n, item, static_cast<size_t>(m) + 1);
            n += m;
        }
        r.calls = r.slow = 0;
    }
    puts(line);
}
