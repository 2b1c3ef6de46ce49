// The callback table's installer over synthetic images, and its thunks run
// in place: guest registers, arguments by kind, the red zone and the save
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hooks/guest_callbacks.h"
#include "hooks/hooks.h"
#include "image_fixture.h"
#include "mouse_env.h"

// Loads every general register, the flags and xmm0-15 from regs and xmm,
// calls site, and stores what the registers hold afterwards; it returns
// with DF clear whatever the site left.
// regs: rax rbx rcx rdx rsi rdi rbp r8-r15 rflags.
extern "C" void run_site(const void* site, uint64_t* regs, uint8_t* xmm);
// An ms_abi callee that changes everything that convention lets it change:
// the volatile registers, its home space and the stack below it.
extern "C" void clobber_callback(uint64_t, uint64_t, uint64_t, uint64_t) __attribute__((ms_abi));
// The same, after recording its rsp and flags at entry.
extern "C" void probe_callback(uint64_t, uint64_t, uint64_t, uint64_t) __attribute__((ms_abi));
extern "C" {
uint64_t probe_rsp, probe_flags;
}

asm(R"(
.intel_syntax noprefix
.text
.globl run_site
run_site:
    push rbx
    push rbp
    push r12
    push r13
    push r14
    push r15
    push rsi
    push rdx
    push rdi
    mov rax, [rsp+8]
    movdqu xmm0, [rax]
    movdqu xmm1, [rax+16]
    movdqu xmm2, [rax+32]
    movdqu xmm3, [rax+48]
    movdqu xmm4, [rax+64]
    movdqu xmm5, [rax+80]
    movdqu xmm6, [rax+96]
    movdqu xmm7, [rax+112]
    movdqu xmm8, [rax+128]
    movdqu xmm9, [rax+144]
    movdqu xmm10, [rax+160]
    movdqu xmm11, [rax+176]
    movdqu xmm12, [rax+192]
    movdqu xmm13, [rax+208]
    movdqu xmm14, [rax+224]
    movdqu xmm15, [rax+240]
    mov rax, [rsp+16]
    push qword ptr [rax+128]
    popfq
    mov rbx, [rax+8]
    mov rcx, [rax+16]
    mov rdx, [rax+24]
    mov rsi, [rax+32]
    mov rdi, [rax+40]
    mov rbp, [rax+48]
    mov r8, [rax+56]
    mov r9, [rax+64]
    mov r10, [rax+72]
    mov r11, [rax+80]
    mov r12, [rax+88]
    mov r13, [rax+96]
    mov r14, [rax+104]
    mov r15, [rax+112]
    mov rax, [rax]
    call qword ptr [rsp]
    push rax
    pushfq
    mov rax, [rsp+32]
    pop qword ptr [rax+128]
    cld
    pop qword ptr [rax]
    mov [rax+8], rbx
    mov [rax+16], rcx
    mov [rax+24], rdx
    mov [rax+32], rsi
    mov [rax+40], rdi
    mov [rax+48], rbp
    mov [rax+56], r8
    mov [rax+64], r9
    mov [rax+72], r10
    mov [rax+80], r11
    mov [rax+88], r12
    mov [rax+96], r13
    mov [rax+104], r14
    mov [rax+112], r15
    mov rax, [rsp+8]
    movdqu [rax], xmm0
    movdqu [rax+16], xmm1
    movdqu [rax+32], xmm2
    movdqu [rax+48], xmm3
    movdqu [rax+64], xmm4
    movdqu [rax+80], xmm5
    movdqu [rax+96], xmm6
    movdqu [rax+112], xmm7
    movdqu [rax+128], xmm8
    movdqu [rax+144], xmm9
    movdqu [rax+160], xmm10
    movdqu [rax+176], xmm11
    movdqu [rax+192], xmm12
    movdqu [rax+208], xmm13
    movdqu [rax+224], xmm14
    movdqu [rax+240], xmm15
    add rsp, 24
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbp
    pop rbx
    ret
.globl clobber_callback
clobber_callback:
    mov rax, -1
    mov [rsp+8], rax
    mov [rsp+16], rax
    mov [rsp+24], rax
    mov [rsp+32], rax
    lea rcx, [rsp-0x200]
1:
    mov [rcx], rax
    add rcx, 8
    cmp rcx, rsp
    jb 1b
    mov rcx, -1
    mov rdx, -1
    mov r8, -1
    mov r9, -1
    mov r10, -1
    mov r11, -1
    pcmpeqd xmm0, xmm0
    pcmpeqd xmm1, xmm1
    pcmpeqd xmm2, xmm2
    pcmpeqd xmm3, xmm3
    pcmpeqd xmm4, xmm4
    pcmpeqd xmm5, xmm5
    xor eax, eax
    ret
.globl probe_callback
probe_callback:
    mov [rip+probe_rsp], rsp
    pushfq
    pop qword ptr [rip+probe_flags]
    jmp clobber_callback
.att_syntax prefix
)");

namespace {

constexpr int reg_count = 17;
const char* const reg_names[reg_count] = {"rax", "rbx", "rcx", "rdx",   "rsi", "rdi",
                                          "rbp", "r8",  "r9",  "r10",   "r11", "r12",
                                          "r13", "r14", "r15", "rflags"};

struct seen_call {
    uint64_t args[4];
    uint64_t ret, rbp, r14;
    uint64_t save[10];
    int calls;
};
seen_call seen;

__attribute__((ms_abi)) void record_callback(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    seen.args[0] = a;
    seen.args[1] = b;
    seen.args[2] = c;
    seen.args[3] = d;
    seen.ret = runtime_guest_ret;
    seen.rbp = runtime_guest_rbp;
    seen.r14 = runtime_guest_r14;
    ++seen.calls;
}

__attribute__((ms_abi)) void save_callback(uint64_t a, uint64_t b, uint64_t c, uint64_t save) {
    record_callback(a, b, c, save);
    memcpy(seen.save, reinterpret_cast<void*>(save), sizeof seen.save);
    // Slot 56 is the guest's rax when the thunk returns.
    *reinterpret_cast<uint64_t*>(save + save_rax) = 0x5151;
}

// Float work the compiler schedules freely over the volatile xmm set.
__attribute__((ms_abi)) void math_callback(uint64_t a, uint64_t, uint64_t, uint64_t) {
    volatile double v = static_cast<double>(a);
    for (int i = 0; i < 8; ++i)
        v = v * 1.5 + static_cast<double>(i);
    seen.args[0] = static_cast<uint64_t>(v);
}

// A function whose first bytes the entry moves (push rbp; mov rbp, rsp;
// push r15) and that undoes them: 55 48 89 e5 41 57 | 41 5f 5d c3.
constexpr const char* prologue = "55 48 89 e5 41 57";
void put_function(test_image& img, uint64_t at) {
    img.put_hex(at, "55 48 89 e5 41 57 41 5f 5d c3");
}

void fill_registers(uint64_t* regs, uint8_t* xmm) {
    for (int i = 0; i < 15; ++i)
        regs[i] = 0x1111111111111111ull * static_cast<uint64_t>(i + 1) + 0x10000;
    regs[6] = 0x0123456789abcdefull; // rbp
    regs[16] = 0xAD7;                // CF PF AF ZF SF OF set, interrupts on
    for (int i = 0; i < 256; ++i)
        xmm[i] = static_cast<uint8_t>(i * 7 + 3);
}

std::string install(const std::vector<guest_callback>& table, const boot_segment* segments,
                    uint64_t count, uint64_t* written = nullptr) {
    testing::internal::CaptureStdout();
    const uint64_t n =
        install_callback_table(table.data(), table.size(), segments, count, image_size);
    if (written) *written = n;
    return testing::internal::GetCapturedStdout();
}

guest_callback entry(const char* name, const char* pattern, uint64_t length,
                     guest_callback_fn fn = record_callback, uint64_t kind = kind_r14,
                     const char* context = nullptr, int64_t context_offset = 0) {
    return {name, pattern, length, fn, context, context_offset, kind};
}

TEST(CallbackInstall, BadPatternsAndLengthsAreReportedAndSkipped) {
    test_image img(1 << 20);
    put_function(img, 0x1000);
    std::string long_pattern;
    for (int i = 0; i < 65; ++i)
        long_pattern += "90 ";
    const struct {
        const char* pattern;
        uint64_t length;
    } cases[] = {
        {long_pattern.c_str(), 6},
        {"55 48 89 e5 4g 57", 5},
        {"55 48 89 e5 41 5", 5},
        {prologue, 4},
        {prologue, 7},
        {"", 5},
    };
    for (const auto& c : cases) {
        const std::string out = install({entry("probe", c.pattern, c.length)}, &img.segment, 1);
        EXPECT_EQ(out, "Callbacks: probe: bad pattern\n"
                       "Callbacks: no mouse camera code found, mouse uses the stick\n")
            << c.pattern << " length " << c.length;
        EXPECT_EQ(img.base[0x1000], 0x55);
    }
}

TEST(CallbackInstall, CountsOnlyCandidatesWhoseContextMatches) {
    test_image img(1 << 20);
    put_function(img, 0x2000);
    put_function(img, 0x3000);
    img.put_hex(0x3000 + 0x40, "de ad be ef");

    EXPECT_EQ(install({entry("twice", prologue, 6)}, &img.segment, 1),
              "Callbacks: twice: found 2 times, left alone\n"
              "Callbacks: no mouse camera code found, mouse uses the stick\n");
    EXPECT_EQ(img.base[0x2000], 0x55);

    EXPECT_EQ(install({entry("ctx", prologue, 6, record_callback, kind_r14, "de ad be ef", 0x40)},
                      &img.segment, 1),
              "Callbacks: ctx at 0x3000\n");
    EXPECT_EQ(img.base[0x3000], 0xE9);
    EXPECT_EQ(img.base[0x2000], 0x55);
}

TEST(CallbackInstall, ContextPastTheSegmentEndDoesNotCount) {
    test_image img(1 << 20);
    boot_segment segs[2] = {{0, 0x10000, SEG_EXEC | SEG_READ}, {0x10000, 0xF0000, SEG_READ}};
    put_function(img, 0xFFF0);
    // The context lies in the image, but in a segment that is not code.
    img.put_hex(0x10004, "de ad be ef");
    EXPECT_EQ(install({entry("edge", prologue, 6, record_callback, kind_r14, "de ad be ef", 0x14)},
                      segs, 2),
              "Callbacks: no mouse camera code found, mouse uses the stick\n");
    EXPECT_EQ(img.base[0xFFF0], 0x55);
    // Entries without a pattern, and an empty table, find nothing either.
    EXPECT_EQ(install({entry("unknown", nullptr, 6)}, segs, 2),
              "Callbacks: no mouse camera code found, mouse uses the stick\n");
    EXPECT_EQ(install({}, segs, 0),
              "Callbacks: no mouse camera code found, mouse uses the stick\n");
}

// The scan looks for one of the pattern's bytes, the one rarest in the
// code, and compares the rest around each hit: a site at either end of a
// segment, or a pattern led by wildcards, is found all the same.
TEST(CallbackInstall, FindsSitesAtSegmentEdgesAndAfterWildcards) {
    const struct {
        const char* pattern;
        uint64_t length;
        uint64_t function; // where the function lies in the code segment
        uint64_t site;     // where the pattern matches, and the jump goes
    } cases[] = {
        {prologue, 6, 0, 0},
        {"?? ?? 55 48 89 e5 41 57", 8, 0x22, 0x20},
        {"55 48 89 e5 41 57 41 5f 5d c3", 6, 0x7FF6, 0x7FF6}, // ends with the segment
        {"55 ?? 89 ?? 41 57 ?? 5f 5d c3", 6, 0x7FF6, 0x7FF6},
        {"e5 ?? ?? ?? ??", 5, 0x100, 0x103}, // one fixed byte
    };
    for (const auto& c : cases) {
        test_image img(1 << 20);
        // Code from 0x8000 on: the first segment holds bytes that are not
        // code, and its filler repeats the prologue's bytes but 0x89 and 0xe5.
        boot_segment segs[2] = {{0, 0x8000, SEG_READ}, {0x8000, 0x8000, SEG_EXEC | SEG_READ}};
        for (uint64_t i = 0; i < 0x8000; i += 4)
            img.put_hex(0x8000 + i, "55 48 41 57");
        put_function(img, 0x1000); // in the segment that is not code
        put_function(img, 0x8000 + c.function);
        char expected[64];
        snprintf(expected, sizeof expected, "Callbacks: probe at %#llx\n",
                 static_cast<unsigned long long>(0x8000 + c.site));
        EXPECT_EQ(install({entry("probe", c.pattern, c.length)}, segs, 2), expected) << c.pattern;
        EXPECT_EQ(img.base[0x8000 + c.site], 0xE9) << c.pattern;
        EXPECT_EQ(img.base[0x1000], 0x55);
    }
}

// Thunks for sites inside a function take 224 bytes each: 72 start below
// 16,065 used bytes. Entry thunks take 144 and start 64-byte lines, 192
// bytes apart: 84 start below it, and the last one still ends in the block.
TEST(CallbackInstall, TheThunkBlockBudgetEndsTheInstallation) {
    const struct {
        uint64_t kind;
        uint64_t bytes, installed;
    } cases[] = {{kind_r14, 209, 72}, {kind_r14 | callback_at_entry, 136, 84}};
    for (const auto& c : cases) {
        test_image img(1 << 20);
        std::vector<std::string> patterns;
        std::vector<guest_callback> table;
        for (int i = 0; i < 90; ++i) {
            char p[64];
            snprintf(p, sizeof p, "48 c7 c0 %02x %02x 00 00", i, 0x40);
            patterns.push_back(p);
            img.put_hex(0x1000 + 16 * static_cast<uint64_t>(i), p);
        }
        for (int i = 0; i < 90; ++i)
            table.push_back(entry("many", patterns[static_cast<size_t>(i)].c_str(), 7,
                                  record_callback, c.kind));
        uint64_t written = 0;
        install(table, &img.segment, 1, &written);
        // Written in the image, within reach of it as the block is.
        EXPECT_EQ(
            emit_callback_thunk(img.base + 0x80000, img.base, img.base, 7, c.kind, record_callback),
            c.bytes);
        EXPECT_EQ(written, c.installed) << c.kind;
        EXPECT_EQ(img.base[0x1000 + 16 * (c.installed - 1)], 0xE9);
        EXPECT_EQ(img.base[0x1000 + 16 * c.installed], 0x48);
    }
}

TEST(CallbackThunk, KeepsEveryGuestRegisterAroundTheSite) {
    for (guest_callback_fn fn : {clobber_callback, math_callback, record_callback})
        for (uint64_t flags : {uint64_t{0x2D7}, uint64_t{0xED7}, uint64_t{0x202}}) {
            test_image img(1 << 20);
            put_function(img, 0x4000);
            ASSERT_EQ(install({entry("regs", prologue, 6, fn)}, &img.segment, 1),
                      "Callbacks: regs at 0x4000\n");
            uint64_t regs[reg_count], expect[reg_count];
            uint8_t xmm[256], xmm_expect[256];
            fill_registers(regs, xmm);
            regs[16] = flags;
            memcpy(expect, regs, sizeof regs);
            memcpy(xmm_expect, xmm, sizeof xmm);
            run_site(img.base + 0x4000, regs, xmm);
            for (int i = 0; i < reg_count; ++i)
                if (i != 16) {
                    EXPECT_EQ(regs[i], expect[i]) << reg_names[i];
                }
            EXPECT_EQ(regs[16] & 0xCD5, expect[16] & 0xCD5) << "flags " << flags;
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(memcmp(xmm + 16 * i, xmm_expect + 16 * i, 16), 0) << "xmm" << i;
        }
}

// At a function's entry the thunk keeps every register the function may
// read, not r10, r11, xmm8-15 or the status flags, and the function starts
// with DF clear as the calling convention has it; the callback, which
// changes all it may, finds DF clear and its stack aligned whatever the
// guest's were. A thunk for a site inside a function comes first in the
// block, so that the entry thunk does not start it.
TEST(CallbackThunk, AtAFunctionEntryKeepsWhatTheFunctionMayRead) {
    const struct {
        const char* name;
        uint64_t call_at; // what run_site calls
    } callers[] = {
        {"the convention's alignment", 0x4000},
        {"8 bytes off", 0x3000}, // call 0x4000; ret
        {"3 bytes off", 0x3010}, // sub rsp, 3; call 0x4000; add rsp, 3; ret
    };
    for (const auto& caller : callers)
        for (const uint64_t flags : {uint64_t{0x2D7}, uint64_t{0x6D7}}) {
            test_image img(1 << 20);
            put_function(img, 0x4000);
            img.put_hex(0x3000, "e8 fb 0f 00 00 c3");
            img.put_hex(0x3010, "48 83 ec 03 e8 e7 0f 00 00 48 83 c4 03 c3");
            img.put_hex(0x6000, "48 8d 40 00 48 8d 49 00 c3");
            ASSERT_EQ(
                install({entry("inside", "48 8d 40 00 48 8d 49 00", 8, math_callback),
                         entry("entry", prologue, 6, probe_callback, kind_r14 | callback_at_entry)},
                        &img.segment, 1),
                "Callbacks: inside at 0x6000\n"
                "Callbacks: entry at 0x4000\n");
            uint64_t regs[reg_count], expect[reg_count];
            uint8_t xmm[256], xmm_expect[256];
            fill_registers(regs, xmm);
            regs[16] = flags;
            memcpy(expect, regs, sizeof regs);
            memcpy(xmm_expect, xmm, sizeof xmm);
            probe_rsp = probe_flags = 0;
            run_site(img.base + caller.call_at, regs, xmm);
            for (int i = 0; i < 15; ++i)
                if (i != 9 && i != 10) { // r10 and r11
                    EXPECT_EQ(regs[i], expect[i]) << reg_names[i] << ", " << caller.name;
                }
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(memcmp(xmm + 16 * i, xmm_expect + 16 * i, 16), 0)
                    << "xmm" << i << ", " << caller.name;
            ASSERT_NE(probe_rsp, 0u) << "the callback ran";
            EXPECT_EQ(probe_rsp % 16, 8u) << caller.name;
            EXPECT_EQ(probe_flags & 0x400, 0u) << "DF for the callback, flags " << flags;
            EXPECT_EQ(regs[16] & 0x400, 0u) << "DF for the guest, flags " << flags;
        }
}

TEST(CallbackThunk, PassesTheFourthArgumentAndRecordsByKind) {
    struct {
        uint64_t kind;
        int reg; // register index whose value is the fourth argument, -1 special
    } cases[] = {{kind_r14, 13}, {kind_rdx, 3},   {kind_return, -1},  {kind_rbx, 1},
                 {kind_r12, 11}, {kind_save, -2}, {kind_save_r14, -2}};
    // The save kinds keep their whole block with callback_at_entry too.
    for (const uint64_t form : {uint64_t{0}, callback_at_entry})
        for (const auto& c : cases) {
            test_image img(1 << 20);
            put_function(img, 0x5000);
            const guest_callback_fn fn = c.reg == -2 ? save_callback : record_callback;
            ASSERT_EQ(install({entry("kind", prologue, 6, fn, c.kind | form)}, &img.segment, 1),
                      "Callbacks: kind at 0x5000\n");
            uint64_t regs[reg_count];
            uint8_t xmm[256];
            fill_registers(regs, xmm);
            const uint64_t guest_rax = regs[0];
            seen = {};
            runtime_guest_rbp = runtime_guest_r14 = 0;
            run_site(img.base + 0x5000, regs, xmm);
            ASSERT_EQ(seen.calls, 1) << c.kind;
            EXPECT_EQ(seen.args[0], regs[5]) << "rdi";
            EXPECT_EQ(seen.args[1], regs[4]) << "rsi";
            EXPECT_EQ(seen.args[2], reinterpret_cast<uint64_t>(img.base));
            const uint64_t ret = reinterpret_cast<uint64_t>(run_site);
            EXPECT_GT(seen.ret, ret);
            EXPECT_LT(seen.ret, ret + 400) << "the return into the caller";
            if (c.reg >= 0) {
                EXPECT_EQ(seen.args[3], regs[c.reg]) << c.kind;
            }
            if (c.reg == -1) {
                EXPECT_EQ(seen.args[3], seen.ret);
                EXPECT_EQ(seen.rbp, regs[6]);
            }
            if (c.reg == -2) {
                EXPECT_EQ(seen.save[save_rbx / 8], regs[1]);
                EXPECT_EQ(seen.save[save_r11 / 8], regs[10]);
                EXPECT_EQ(seen.save[save_r8 / 8], regs[7]);
                EXPECT_EQ(seen.save[save_rdx / 8], regs[3]);
                EXPECT_EQ(seen.save[save_rcx / 8], regs[2]);
                EXPECT_EQ(seen.save[save_rax / 8], guest_rax);
                EXPECT_EQ(seen.save[save_stack_top / 8], seen.ret);
                EXPECT_EQ(regs[0], 0x5151u) << "slot 56 written by the callback";
                EXPECT_EQ(seen.r14, c.kind == kind_save_r14 ? regs[13] : 0u);
            }
        }
}

// A site in the middle of a function whose red zone holds a live value:
// the thunk must not push over it.
TEST(CallbackThunk, LeavesTheGuestRedZoneAlone) {
    test_image img(1 << 20);
    img.put_hex(0x6000, "48 c7 44 24 c0 78 56 34 12" // mov qword [rsp-0x40], 0x12345678
                        "48 8d 40 00 48 8d 49 00"    // the site: lea rax,[rax]; lea rcx,[rcx]
                        "48 8b 54 24 c0"             // mov rdx, [rsp-0x40]
                        "c3");
    ASSERT_EQ(install({entry("mid", "48 8d 40 00 48 8d 49 00", 8, math_callback)}, &img.segment, 1),
              "Callbacks: mid at 0x6009\n");
    uint64_t regs[reg_count];
    uint8_t xmm[256];
    fill_registers(regs, xmm);
    run_site(img.base + 0x6000, regs, xmm);
    EXPECT_EQ(regs[3], 0x12345678u);
}

TEST(CallbackThunk, GoldenBytes) {
    static uint8_t thunk[0x1100];
    uint8_t site[6] = {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57};
    // Addresses fixed so that the immediates are known.
    image = reinterpret_cast<uint8_t*>(0x0000000800000000ull);
    const uint64_t n = emit_callback_thunk(thunk, thunk + 0x1000, site, 6, kind_r14,
                                           reinterpret_cast<guest_callback_fn>(0x1122334455667788));
    image = nullptr;
    ASSERT_EQ(n, 208u);
    std::string hex;
    for (uint64_t i = 0; i < n; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02x", thunk[i]);
        hex += b;
    }
    char ret_cell[17], back[9];
    snprintf(ret_cell, sizeof ret_cell, "%016llx",
             static_cast<unsigned long long>(
                 __builtin_bswap64(reinterpret_cast<uint64_t>(&runtime_guest_ret))));
    const uint32_t rel = static_cast<uint32_t>(0x1000 + 6 - n);
    snprintf(back, sizeof back, "%08x", __builtin_bswap32(rel));
    const std::string expect =
        std::string("488d6424") + "80" + "ffb42480000000" + "9c505152" + "4150415141524153" + "53" +
        "4889e3" + "4883e4f0" + "4881ec80000000" + "0f11442420" + "0f114c2430" + "0f11542440" +
        "0f115c2450" + "0f11642460" + "0f116c2470" + "488b4348" + "48a3" + ret_cell +
        "4889f94889f2" + "49b8" + "0000000008000000" + "4d89f1" + "f6434104" + "7401fc" + "48b8" +
        "8877665544332211" + "ffd0" + "0f10442420" + "0f104c2430" + "0f10542440" + "0f105c2450" +
        "0f10642460" + "0f106c2470" + "4889dc" + "488b4b40" + "0fbae10a" + "7301fd" + "0fbae10b" +
        "0f92c0047f" + "88cc9e" + "5b" + "415b415a41594158" + "5a5958" + "488da42490000000" +
        "554889e54157" + "e9" + back;
    EXPECT_EQ(hex, expect);
}

TEST(CallbackTable, GroupsFollowTheEnvironment) {
    switch_set car("ZARN_MOUSE_FH1_CAR", "1");
    auto names = [] {
        uint64_t n = 0;
        const guest_callback* t = runtime_guest_callbacks(&n);
        std::vector<std::string> out;
        for (uint64_t i = 0; i < n; ++i)
            out.push_back(t[i].name);
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        for (const auto& x : v)
            if (x == s) return true;
        return false;
    };
    {
        const auto v = names();
        EXPECT_EQ(v.size(), 25u);
        EXPECT_TRUE(has(v, "FH1 car turret camera (mouse, 1.02)"));
    }
    {
        switch_set census("ZARN_MOUSE_FH1_CENSUS", "1");
        switch_set discover("ZARN_MOUSE_DISCOVER", "1");
        const auto v = names();
        EXPECT_EQ(v.size(), 24u + 35u + 17u);
        EXPECT_FALSE(has(v, "FH1 car turret camera (mouse, 1.02)"));
        EXPECT_TRUE(has(v, "FH1 camera census 0x66f9b0 (1.02)"));
    }
}

TEST(CallbackSwitch, MouseCameraOffOrNoControlsFileInstallsNothing) {
    {
        switch_set off("ZARN_MOUSE_CAMERA", "0");
        EXPECT_EQ(runtime_pad_mouse_camera(), 0);
    }
    switch_set none("ZARN_INPUT_CONFIG", nullptr);
    EXPECT_EQ(runtime_pad_mouse_camera(), 0);
}

} // namespace
