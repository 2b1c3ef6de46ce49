// The title hooks' costs, each against a reference measured in the same run:
// - a signature search over 24 MiB of real x86 code (the executable part of
//   a system library) against one memchr pass over as many bytes for a byte
//   that is not there;
// - a patch file of 10,000 entries over 1,000,000 relocations against reading
//   the same file field by field;
// - a guest loop's throughput while the RIP sampler interrupts it against
//   the same loop unsampled;
// - one pass through the command-buffer watch's breakpoint against a plain
//   call of the same code;
// - a call diverted through a mouse-camera thunk into an empty callback
//   against calling the callback directly, at a function's entry and at a
//   site inside one, beside the same function diverted to its moved bytes
//   alone, to a stub that only calls the callback, and to that stub with
//   each piece of the thunk added on its own;
// - installing the whole mouse-camera table, every group on, over 24 MiB of
//   real code against one memchr pass over it per entry.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "hooks/guest_callbacks.h"
#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "hooks/title_hooks.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "runtime/title_hooks.h"

namespace {

constexpr size_t code_bytes = 24u << 20;

// The executable load segment of a shared library, up to 24 MiB of it.
std::vector<uint8_t> library_code(const char* path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path, "rb");
    if (!f) return out;
    std::vector<uint8_t> file;
    fseek(f, 0, SEEK_END);
    file.resize(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
    fclose(f);
    if (file.size() < sizeof(Elf64_Ehdr)) return out;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    for (int i = 0; i < eh->e_phnum; ++i) {
        const auto* ph =
            reinterpret_cast<const Elf64_Phdr*>(file.data() + eh->e_phoff + i * eh->e_phentsize);
        if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
        const size_t n = std::min<size_t>(ph->p_filesz, code_bytes);
        out.assign(file.begin() + static_cast<long>(ph->p_offset),
                   file.begin() + static_cast<long>(ph->p_offset + n));
        break;
    }
    return out;
}

void bench_search() {
    const char* path = "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1";
    std::vector<uint8_t> code = library_code(path);
    if (code.size() < (1u << 20)) {
        printf("search: no executable code read from %s\n", path);
        return;
    }
    // The same code with one byte value taken out, so that memchr reads it all.
    std::vector<uint8_t> absent = code;
    for (uint8_t& b : absent)
        if (b == 0xD6) b = 0xD7;
    const void* volatile sink = nullptr;
    const double scan =
        bench::best_of(5, [&] { sink = memchr(absent.data(), 0xD6, absent.size()); });
    const zarn_signature signatures[] = {
        {"55 48 89 e5 c5 fa 5d 05 ?? ?? ?? ?? c5 fa 11 87 e8 01 00 00", 0},
        {"0f 84 ?? ?? ?? ?? 41 f6 84 24 ac 04 00 00 04 0f 85 ?? ?? ?? ??", 6},
        {"48 8b 08 b8 03 00 00 00 f6 c1 08 75 1b b8 02 00 00 00", 3},
        {"49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76", 0},
    };
    double worst = 0;
    for (const zarn_signature& s : signatures) {
        volatile uint64_t site = 0;
        const double t =
            bench::best_of(5, [&] { site = zarn_signature_find(code.data(), code.size(), &s); });
        printf("search: \"%.23s...\" over %.1f MiB: %.2f ms, memchr pass %.2f ms: ratio %.2fx\n",
               s.pattern, code.size() / 1048576.0, t * 1e3, scan * 1e3, t / scan);
        worst = std::max(worst, t / scan);
    }
    printf("search: worst ratio %.2fx (goal <= 2x)\n", worst);
    (void)sink;
}

void put64(std::string& s, uint64_t v) {
    s.append(reinterpret_cast<const char*>(&v), 8);
}

void bench_patches() {
    constexpr uint64_t relocations = 1000000, entries = 10000, entry_bytes = 64;
    constexpr uint64_t reloc_area = relocations * 8, base = 0x400000;
    const uint64_t size = reloc_area + entries * 128 + 0x10000;
    std::vector<uint8_t> buffer(size, 0);
    image = buffer.data();
    const boot_segment segment{0, size, SEG_READ | SEG_WRITE};
    // Import slots fill the first 8 MB; every tenth entry covers a relative
    // slot of its own.
    std::vector<boot_relocation> relocs;
    relocs.reserve(relocations + entries / 10);
    for (uint64_t i = 0; i < relocations; ++i)
        relocs.push_back({i * 8, 1, i, 0});
    // In slot order, as a linker writes them.
    std::string file("ZNPATCH2", 8);
    put64(file, base);
    put64(file, entries);
    for (uint64_t e = 0; e < entries; ++e) {
        const uint64_t at = reloc_area + e * 128;
        put64(file, at);
        put64(file, entry_bytes);
        std::string data(entry_bytes, static_cast<char>(e));
        if (e % 10 == 0) {
            relocs.push_back({at + 8, 0, 0, 0});
            const uint64_t pointer = base + 0x1000;
            memcpy(&data[8], &pointer, 8);
        }
        file += data;
    }
    const std::string path = "/tmp/bench_hooks_patches.bin";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    const double read = bench::best_of(5, [&] {
        FILE* in = fopen(path.c_str(), "rb");
        static uint8_t data[4096];
        uint64_t header[3];
        if (fread(header, 8, 3, in) != 3) abort();
        for (uint64_t e = 0; e < entries; ++e) {
            uint64_t field[2];
            if (fread(field, 8, 2, in) != 2 || fread(data, 1, field[1], in) != field[1]) abort();
        }
        fclose(in);
    });
    const int saved = dup(1);
    const double apply = bench::best_of(5, [&] {
        fflush(stdout);
        FILE* null = fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        apply_patches(path.c_str(), &segment, 1, relocs.data(), relocs.size());
        fflush(stdout);
        dup2(saved, 1);
        fclose(null);
    });
    printf("patches: %llu entries over %zu relocations: %.2f ms, reading the file %.2f ms: ratio "
           "%.2fx\n",
           static_cast<unsigned long long>(entries), relocs.size(), apply * 1e3, read * 1e3,
           apply / read);
    unlink(path.c_str());
    image = nullptr;
}

// A guest-named worker thread runs an arithmetic loop; the rate is read over
// the middle two seconds, with the sampler started first when asked.
double loop_rate(bool sampled) {
    std::atomic<uint64_t> iterations{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        runtime_thread_attach_host("JobWorker0");
        uint64_t x = 1;
        while (!done.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 4096; ++i)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
            iterations.fetch_add(4096, std::memory_order_relaxed);
        }
        if (x == 42) printf("unlikely\n"); // keeps the loop's work
    });
    usleep(100000);
    // The sampler takes the thread list when its round begins.
    if (sampled) std::thread(rip_sampler, nullptr).detach();
    usleep(200000);
    const auto start = bench::clock_type::now();
    const uint64_t first = iterations.load();
    usleep(2000000);
    const uint64_t last = iterations.load();
    const double rate = static_cast<double>(last - first) / bench::seconds_since(start);
    done = true;
    worker.join();
    return rate;
}

// One round in a process of its own: a sampler, once started, runs to its
// process's end and would sample every later round's worker too.
double loop_rate_apart(bool sampled) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const double rate = loop_rate(sampled);
        if (write(fds[1], &rate, sizeof rate) != sizeof rate) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double rate = 0;
    if (child < 0 || read(fds[0], &rate, sizeof rate) != sizeof rate) rate = 0;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return rate;
}

// Three rounds of each in turns, each side's fastest: one 2 s window drifts
// with the machine by more than the sampler costs.
void bench_sampler() {
    double off = 0, on = 0;
    for (int round = 0; round < 3; ++round) {
        for (const bool second : {false, true}) {
            const bool sampled = second == (round % 2 == 0);
            double& best = sampled ? on : off;
            best = std::max(best, loop_rate_apart(sampled));
        }
    }
    printf("sampler: loop at %.0f M iterations/s sampled, %.0f M unsampled: ratio %.3f (goal >= "
           "0.95)\n",
           on / 1e6, off / 1e6, on / off);
}

void bench_cb_watch() {
    constexpr int passes = 20000;
    const size_t size = 0x700000;
    image = static_cast<uint8_t*>(runtime_low_map(size, 7));
    if (!image) {
        printf("cb watch: no image\n");
        return;
    }
    // use(object) at the watched site and a copy of it elsewhere.
    const uint8_t use[] = {0x53, 0x48, 0x89, 0xFB, 0x48, 0x8D, 0xBB, 0xD0, 0x02,
                           0x00, 0x00, 0xE8, 0,    0,    0,    0,    0x5B, 0xC3};
    for (uint64_t at : {uint64_t{0x501E99}, uint64_t{0x400000}}) {
        memcpy(image + at, use, sizeof use);
        const int32_t d = static_cast<int32_t>(0x502000 - (at + 16));
        memcpy(image + at + 12, &d, 4);
    }
    image[0x502000] = 0xC3;
    const uint8_t birth[] = {0x48, 0x89, 0x53, 0x18, 0x48, 0x89, 0x5B, 0x20, 0x48, 0xC7,
                             0x43, 0x30, 0x00, 0x00, 0x00, 0x00, 0xC7, 0x43, 0x3C};
    memcpy(image + 0x6422AC, birth, sizeof birth);
    runtime_fault_install();
    fflush(stdout);
    const int saved = dup(1);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    cbw_install(size);
    fflush(stdout);
    dup2(saved, 1);
    fclose(null);
    alignas(64) static uint8_t object[0x400];
    auto watched = reinterpret_cast<void (*)(void*)>(image + 0x501E99);
    auto plain = reinterpret_cast<void (*)(void*)>(image + 0x400000);
    const double t_plain = bench::best_of(3, [&] {
        for (int i = 0; i < passes; ++i)
            plain(object);
    });
    const double t_watched = bench::best_of(3, [&] {
        for (int i = 0; i < passes; ++i)
            watched(object);
    });
    printf("cb watch: a pass %.2f us, a plain call %.4f us: ratio %.0fx\n",
           t_watched / passes * 1e6, t_plain / passes * 1e6, t_watched / t_plain);
}

// The callee and each timed loop's function start on a 64-byte line, so that
// code added elsewhere in the file does not move the figures: the direct
// call loop took 1.6 ns a call in one placement and 1.8 ns in another.
__attribute__((ms_abi, noinline, aligned(64))) void empty_callback(uint64_t, uint64_t, uint64_t,
                                                                   uint64_t) {
    asm volatile("");
}

// Runs f with standard output sent to /dev/null.
template <typename F> void quietly(F f) {
    fflush(stdout);
    const int saved = dup(1);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(null);
}

// push rbp; mov rbp, rsp; push r15 | pop r15; pop rbp; ret: the function
// every diversion below is timed on, at image + 0x1000.
constexpr uint8_t prologue_function[] = {0x55, 0x48, 0x89, 0xE5, 0x41,
                                         0x57, 0x41, 0x5F, 0x5D, 0xC3};
constexpr size_t function_image_size = 1 << 20;

// A fresh image with the function in it: its address, or null.
uint8_t* map_function() {
    image = static_cast<uint8_t*>(runtime_low_map(function_image_size, 7));
    if (!image) return nullptr;
    memcpy(image + 0x1000, prologue_function, sizeof prologue_function);
    return image + 0x1000;
}

// The best of `rounds` runs of `calls` calls of the diverted function.
__attribute__((noinline, aligned(64))) double time_calls(uint8_t* site, int calls, int rounds) {
    auto diverted = reinterpret_cast<void (*)()>(site);
    return bench::best_of(rounds, [&] {
        for (int i = 0; i < calls; ++i)
            diverted();
    });
}

// Ends the stub at w with the function's moved first instructions and the
// jump back.
void end_stub(code_writer& w, uint8_t* site) {
    w.bytes(prologue_function, 6);
    w.byte(0xE9);
    w.u32(static_cast<uint32_t>(reinterpret_cast<uint64_t>(site + 6) -
                                reinterpret_cast<uint64_t>(w.here() + 4)));
}

// Points the function at the stub (image + 0x2000) and times it.
double divert_and_time(uint8_t* site, int calls, int rounds) {
    redirect_site(site, image + 0x2000, 6);
    return time_calls(site, calls, rounds);
}

// The best of `rounds` runs of `calls` calls of a prologue diverted with
// the given kind, or a negative value when the site was not diverted.
double diverted_calls(uint64_t kind, int calls, int rounds) {
    uint8_t* site = map_function();
    if (!site) return -1;
    const size_t size = function_image_size;
    const boot_segment segment{0, size, SEG_EXEC | SEG_READ};
    const guest_callback entry{"bench", "55 48 89 e5 41 57", 6, empty_callback, nullptr, 0, kind};
    uint64_t written = 0;
    quietly([&] { written = install_callback_table(&entry, 1, &segment, 1, size); });
    if (written != 1) return -1;
    return time_calls(site, calls, rounds);
}

// The same function diverted to a stub that holds only its moved first
// instructions and the jump back: what a diversion costs before a thunk
// saves anything or calls anything.
double bare_diversion_calls(int calls, int rounds) {
    uint8_t* site = map_function();
    if (!site) return -1;
    code_writer w{image + 0x2000};
    end_stub(w, site);
    return divert_and_time(site, calls, rounds);
}

// What a stub diverted to at a function's entry holds besides the call of
// the callback through its address after the code and the moved bytes:
// the pieces of the entry thunk, each on its own, to show what each one
// costs. The stub starts a 64-byte line, as the entry thunk does, and
// nops end that line with the call, so that the return starts the next:
// a path from a jump's target that runs into a further line costs a
// cycle, and each piece then shows its own work alone. The thunk's path
// to its call is longer than a line; piece_line moves the stub's call to
// the end of its second line to show what that costs.
enum stub_piece : unsigned {
    piece_frame = 1, // rbx at the guest's stack, rsp aligned below it
    piece_gprs = 2,  // rax, rcx, rdx, r8, r9 pushed and popped
    piece_xmms = 4,  // xmm0-5 copied to xmm8-13 and back
    piece_cell = 8,  // the return address recorded
    piece_args = 16, // the callback's four arguments
    piece_cld = 32,
    piece_line = 64, // the call at the end of the second 64-byte line
};

// n bytes of nops, 8 at most an instruction.
void nops(code_writer& w, size_t n) {
    static const uint8_t forms[8][8] = {{0x90},
                                        {0x66, 0x90},
                                        {0x0F, 0x1F, 0x00},
                                        {0x0F, 0x1F, 0x40, 0x00},
                                        {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
                                        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
    for (size_t k; n; n -= k) {
        k = std::min<size_t>(n, 8);
        w.bytes(forms[k - 1], k);
    }
}

// The best of `rounds` runs of `calls` calls of the function diverted to
// a stub with the given pieces, or a negative value without an image.
double stub_calls(unsigned pieces, int calls, int rounds) {
    uint8_t* site = map_function();
    if (!site) return -1;
    code_writer w{image + 0x2000};
    const bool gprs = pieces & piece_gprs;
    if (gprs) w.bytes({0x50, 0x51, 0x52, 0x41, 0x50, 0x41, 0x51}); // push rax, rcx, rdx, r8, r9
    // Without the frame, a fixed one: the function's rsp is 8 past a
    // 16-byte boundary. The return address lies `top` above rbx or rsp.
    const uint8_t fixed = gprs ? 0x20 : 0x28;
    const uint8_t top =
        static_cast<uint8_t>(pieces & piece_frame ? 8 + (gprs ? 40 : 0) : fixed + (gprs ? 40 : 0));
    if (pieces & piece_frame)
        w.bytes({0x53, 0x48, 0x89, 0xE3, 0x48, 0x83, 0xE4, 0xF0, 0x48, 0x83, 0xEC, 0x20});
    else
        w.bytes({0x48, 0x83, 0xEC, fixed}); // sub rsp, fixed
    auto copy_xmms = [&](uint8_t rex) {
        for (uint8_t i = 0; i < 6 && (pieces & piece_xmms); ++i)
            w.bytes({rex, 0x0F, 0x28, static_cast<uint8_t>(0xC0 | i << 3 | i)});
    };
    copy_xmms(0x44); // movaps xmm(8+i), xmm(i)
    if (pieces & piece_cell) {
        if (pieces & piece_frame)
            w.bytes({0x48, 0x8B, 0x43, top}); // mov rax, [rbx+top]
        else
            w.bytes({0x48, 0x8B, 0x44, 0x24, top}); // mov rax, [rsp+top]
        w.bytes({0x48, 0xA3});
        w.u64(reinterpret_cast<uint64_t>(&runtime_guest_ret));
    }
    if (pieces & piece_args) {
        w.bytes({0x48, 0x89, 0xF9, 0x48, 0x89, 0xF2, 0x4C, 0x8D, 0x05}); // lea r8, [rip+image]
        w.u32(static_cast<uint32_t>(reinterpret_cast<uint64_t>(image) -
                                    reinterpret_cast<uint64_t>(w.here() + 4)));
        w.bytes({0x4D, 0x89, 0xF1});
    }
    if (pieces & piece_cld) w.byte(0xFC);
    const size_t call_at = (pieces & piece_line ? 128 : 64) - 6;
    if (w.size < call_at) nops(w, call_at - w.size);
    w.bytes({0xFF, 0x15}); // call [rip+slot]
    const size_t call_end = w.size + 4;
    w.u32(0);
    copy_xmms(0x41); // movaps xmm(i), xmm(8+i)
    if (pieces & piece_frame)
        w.bytes({0x48, 0x89, 0xDC, 0x5B}); // mov rsp, rbx; pop rbx
    else
        w.bytes({0x48, 0x83, 0xC4, fixed});                        // add rsp, fixed
    if (gprs) w.bytes({0x41, 0x59, 0x41, 0x58, 0x5A, 0x59, 0x58}); // pop r9, r8, rdx, rcx, rax
    end_stub(w, site);
    while (w.size % 8)
        w.byte(0xCC);
    const uint32_t slot = static_cast<uint32_t>(w.size - call_end);
    memcpy(w.at + call_end - 4, &slot, 4);
    w.u64(reinterpret_cast<uint64_t>(&empty_callback));
    return divert_and_time(site, calls, rounds);
}

// The camera entries divert functions at their first instruction; a site
// elsewhere in a function also keeps the flags and the red zone.
// Many short rounds: the best of them is one no other process cut into.
__attribute__((noinline, aligned(64))) double direct_calls(int calls, int rounds) {
    guest_callback_fn volatile direct = empty_callback;
    return bench::best_of(rounds, [&] {
        for (int i = 0; i < calls; ++i)
            direct(0, 0, 0, 0);
    });
}

void bench_thunk() {
    constexpr int calls = 200000, rounds = 50;
    const double t_direct = direct_calls(calls, rounds);
    const double t_entry = diverted_calls(kind_r14 | callback_at_entry, calls, rounds);
    const double t_any = diverted_calls(kind_r14, calls, rounds);
    const double t_bare = bare_diversion_calls(calls, rounds);
    if (t_entry < 0 || t_any < 0 || t_bare < 0) {
        printf("thunk: the site was not diverted\n");
        return;
    }
    printf("thunk: a diverted call %.1f ns, the callback called directly %.1f ns: ratio %.2fx "
           "(goal <= 3x)\n",
           t_entry / calls * 1e9, t_direct / calls * 1e9, t_entry / t_direct);
    printf("thunk: at a site inside a function %.1f ns: ratio %.2fx\n", t_any / calls * 1e9,
           t_any / t_direct);
    // The diversion's jumps and the function itself, plus the callback's own
    // call, bound the first row from below.
    printf("thunk: the function diverted to its moved bytes alone %.1f ns: ratio %.2fx; with the "
           "callback's call added %.2fx\n",
           t_bare / calls * 1e9, t_bare / t_direct, (t_bare + t_direct) / t_direct);
    // The guest's code lies far from the host's: a call between them and
    // its return cost more than the direct call's, so a stub that only
    // calls the callback is the floor of any thunk.
    const double t_call = stub_calls(0, calls, rounds);
    printf("thunk: a stub that only calls the callback %.1f ns: ratio %.2fx, %.1f ns over the bare "
           "diversion and the direct call\n",
           t_call / calls * 1e9, t_call / t_direct, (t_call - t_bare - t_direct) / calls * 1e9);
    const struct {
        unsigned piece;
        const char* name;
    } pieces[] = {{piece_frame, "the aligned frame"},
                  {piece_gprs, "rax rcx rdx r8 r9 pushed"},
                  {piece_xmms, "xmm0-5 in xmm8-13"},
                  {piece_cell, "the recorded return"},
                  {piece_args, "the four arguments"},
                  {piece_cld, "cld"},
                  {piece_line, "the path to the call in two 64-byte lines"}};
    std::string line = "thunk: each piece added to that stub alone:";
    double sum = 0;
    for (const auto& p : pieces) {
        const double t = stub_calls(p.piece, calls, rounds) - t_call;
        char part[96];
        snprintf(part, sizeof part, " %s %+.2f ns,", p.name, t / calls * 1e9);
        line += part;
        sum += t;
    }
    printf("%s together %+.2f ns; the thunk %+.2f ns\n", line.c_str(), sum / calls * 1e9,
           (t_entry - t_call) / calls * 1e9);
}

void bench_install() {
    std::vector<uint8_t> code = library_code("/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1");
    if (code.size() < (1u << 20)) {
        printf("install: no executable code read\n");
        return;
    }
    for (const char* group : {"ZARN_MOUSE_DISCOVER", "ZARN_MOUSE_CAMERA_LOG",
                              "ZARN_MOUSE_FH1_CENSUS", "ZARN_MOUSE_FH2_CENSUS"})
        setenv(group, "1", 1);
    uint64_t entries = 0;
    const guest_callback* table = runtime_guest_callbacks(&entries);
    uint64_t searched = 0;
    for (uint64_t i = 0; i < entries; ++i)
        searched += table[i].pattern != nullptr;
    const size_t size = code.size();
    image = static_cast<uint8_t*>(runtime_low_map(size, 7));
    if (!image) {
        printf("install: no image\n");
        return;
    }
    memcpy(image, code.data(), size);
    const boot_segment segment{0, size, SEG_EXEC | SEG_READ};
    std::vector<uint8_t> absent = code;
    for (uint8_t& b : absent)
        if (b == 0xD6) b = 0xD7;
    const void* volatile sink = nullptr;
    const double t_scan = bench::best_of(5, [&] {
        for (uint64_t i = 0; i < searched; ++i)
            sink = memchr(absent.data(), 0xD6, absent.size());
    });
    double t_install = 0;
    quietly([&] {
        t_install =
            bench::best_of(5, [&] { install_callback_table(table, entries, &segment, 1, size); });
    });
    printf("install: %llu entries (%llu with a pattern) over %.1f MiB: %.2f ms, %llu memchr passes "
           "%.2f ms: ratio %.2fx (goal <= 2x)\n",
           static_cast<unsigned long long>(entries), static_cast<unsigned long long>(searched),
           size / 1048576.0, t_install * 1e3, static_cast<unsigned long long>(searched),
           t_scan * 1e3, t_install / t_scan);
    (void)sink;
}

} // namespace

int main() {
    // The fault handler reaches the hooks' breakpoints through the table, as in
    // the executable.
    runtime_set_title_hooks(hooks_title_table());
    bench_search();
    bench_patches();
    bench_sampler();
    bench_cb_watch();
    bench_thunk();
    bench_install();
    return 0;
}
