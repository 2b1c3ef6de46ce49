/*
 * Checks the two ways a fault can end: resuming at an armed recovery point, or a report on
 * standard error followed by exit status 3. The recovery tests fault in this process with
 * runtime_fault_recover set. The report tests pass a body to run_child, which forks, faults in the
 * child and hands back its error text and wait status. Assembly probes fix the registers, faulting
 * instruction and frame pointer, and guest_image supplies code at known guest offsets. The report
 * tests set image only inside the child, so the parent's copy is unaffected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/thread_name.h"
#include "runtime/fault.h"
#include "runtime/runtime.h"
#include "runtime/thread.h"
#include "runtime/runtime_options.h"

// Probes that need exact control over registers and instructions.
asm(R"(
    .text
    // int fault_test_round_trip(zarn_jmp_buf* buffer, int value, probe_out* out)
    .globl fault_test_round_trip
    .type fault_test_round_trip, @function
fault_test_round_trip:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $40, %rsp
    movq %rdi, 0(%rsp)
    movl %esi, 8(%rsp)
    movq %rdx, 16(%rsp)
    stmxcsr 24(%rsp)
    fnstcw 28(%rsp)
    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %r12
    movabsq $0x4444444444444444, %r13
    movabsq $0x5555555555555555, %r14
    movabsq $0x6666666666666666, %r15
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movabsq $0x0600000000000000 + \n, %rax
    movq %rax, %xmm\n
    punpcklqdq %xmm\n, %xmm\n
    .endr
    movl $0x7F80, 32(%rsp)
    ldmxcsr 32(%rsp)
    movw $0x027F, 36(%rsp)
    fldcw 36(%rsp)
    movq 0(%rsp), %rdi
    call zarn_setjmp@PLT
    testl %eax, %eax
    jnz 1f
    movq $-1, %rbx
    movq $-1, %rbp
    movq $-1, %r12
    movq $-1, %r13
    movq $-1, %r14
    movq $-1, %r15
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    pcmpeqd %xmm\n, %xmm\n
    .endr
    movl $0x1F80, 32(%rsp)
    ldmxcsr 32(%rsp)
    movw $0x037F, 36(%rsp)
    fldcw 36(%rsp)
    movq 0(%rsp), %rdi
    movl 8(%rsp), %esi
    call zarn_longjmp@PLT
1:
    movq 16(%rsp), %rdx
    movq %rbx, 0(%rdx)
    movq %rbp, 8(%rdx)
    movq %r12, 16(%rdx)
    movq %r13, 24(%rdx)
    movq %r14, 32(%rdx)
    movq %r15, 40(%rdx)
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movups %xmm\n, 48 + 16 * (\n - 6)(%rdx)
    .endr
    stmxcsr 208(%rdx)
    fnstcw 212(%rdx)
    ldmxcsr 24(%rsp)
    fldcw 28(%rsp)
    addq $40, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size fault_test_round_trip, . - fault_test_round_trip

    .globl fault_test_ud2
fault_test_ud2:
    ud2
    .globl fault_test_int3
fault_test_int3:
    int3
    ret
    .globl fault_test_divide
fault_test_divide:
    divl %edi
    ret
    // Faults with a frame pointer of the caller's choosing.
    .globl fault_test_with_frame
fault_test_with_frame:
    movq %rdi, %rbp
    ud2
)");

namespace {

// The assembly writes this struct by fixed byte offsets, so the order and size of the fields are
// part of the probe. General registers start at 0, xmm6 at 48, and register n at 48 + 16 * (n -
// 6), which puts xmm15 at 192.
struct probe_out {
    uint64_t gpr[6]; // rbx rbp r12 r13 r14 r15
    // The probe copies the low half of each register into the high half, so a buffer that kept
    // only 64 bits of it would show up in the second element.
    uint64_t xmm[10][2];
    uint32_t mxcsr;
    uint16_t x87;
};
// Six registers of 8 bytes and ten of 16 make 208, and the 4 bytes of mxcsr bring x87 to 212, the
// two offsets written out in the assembly.
static_assert(offsetof(probe_out, mxcsr) == 208 && offsetof(probe_out, x87) == 212);

// Loads known patterns, calls zarn_setjmp, and on its zero return overwrites the registers and
// both control words before zarn_longjmp. The second return lands at label 1, where the registers
// are stored to out before the caller's own state is put back. The result is what zarn_setjmp
// returned that second time, because nothing after the call touches eax.
extern "C" int fault_test_round_trip(zarn_jmp_buf* buffer, int value, probe_out* out);
// Has no return instruction, so it may only be called where the fault ends the process.
extern "C" void fault_test_ud2();
extern "C" void fault_test_int3();
// A divisor of 0 faults whatever eax and edx hold, so the probe need not set the dividend.
extern "C" void fault_test_divide(unsigned divisor);
// Replaces rbp and faults at once, so a walk of the frame chain starts at the given address. The
// caller's frame pointer is lost, and control cannot come back.
extern "C" void fault_test_with_frame(const void* frame);

// Text beyond 511 characters is cut by vsnprintf. The attribute makes the compiler check arguments
// against the format.
std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* text, ...) {
    char line[512];
    va_list args;
    va_start(args, text);
    vsnprintf(line, sizeof line, text, args);
    va_end(args);
    return line;
}

// A value of 0 has to arrive as 1: the probe tells the first return from the second by zero, and a
// second zero would send it through the jump again without end.
TEST(RecoveryPoint, RoundTripRestoresCalleeSavedState) {
    struct row {
        int value;
        int expected;
        size_t misalign; // thread records hold buffers at 8-byte offsets
    };
    for (row r : {row{7, 7, 0}, row{0, 1, 8}, row{-3, -3, 8}}) {
        SCOPED_TRACE(r.value);
        // The 16 spare bytes leave room for the shift by 8. With the array aligned to 16, an
        // aligned 16-byte store at any fixed place in the buffer would fault in one of the two
        // positions.
        alignas(16) uint8_t storage[sizeof(zarn_jmp_buf) + 16];
        auto* buffer = reinterpret_cast<zarn_jmp_buf*>(storage + r.misalign);
        probe_out out{};
        EXPECT_EQ(fault_test_round_trip(buffer, r.value, &out), r.expected);
        const uint64_t gpr[6] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                 0x4444444444444444, 0x5555555555555555, 0x6666666666666666};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out.gpr[i], gpr[i]) << "register " << i;
        for (int i = 0; i < 10; ++i) {
            // For i = 0 this is 0x0600000000000006, the pattern the assembly built for xmm6.
            uint64_t v = 0x0600000000000000ull + 6 + i;
            EXPECT_EQ(out.xmm[i][0], v) << "xmm" << 6 + i;
            EXPECT_EQ(out.xmm[i][1], v) << "xmm" << 6 + i;
        }
        // These are the values loaded before zarn_setjmp. The probe switches to 0x1F80 and 0x037F
        // before the jump, so either of those here means that the control word was not restored.
        EXPECT_EQ(out.mxcsr, 0x7F80u);
        EXPECT_EQ(out.x87, 0x027F);
    }
}

// Pages that stay inaccessible for the whole run.
uint8_t* guard_page() {
    // Mapped on the first call and shared from then on. A child forked after that call inherits
    // the page at the same address, which lets the parent predict the address in a report.
    static uint8_t* page =
        static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return page;
}

enum class touch { read, write, execute };

// The volatile pointer keeps the compiler from dropping a read whose result is unused. The execute
// case jumps to the page itself, so the fault comes from the instruction fetch.
void touch_guard(touch how) {
    volatile uint8_t* p = guard_page();
    switch (how) {
    case touch::read:
        (void)*p;
        break;
    case touch::write:
        *p = 1;
        break;
    case touch::execute:
        reinterpret_cast<void (*)()>(guard_page())();
        break;
    }
}

// A successful recovery gives stage 11: 1 is stored before the access, and the second return of
// zarn_setjmp adds 10. A stage of 2 would mean that the access did not fault.
TEST(RecoveryPoint, AccessFaultResumesAtSetjmpAndDisarms) {
    runtime_fault_install();
    ASSERT_NE(guard_page(), MAP_FAILED);
    auto probe = [](touch how) {
        zarn_jmp_buf buffer;
        // Changed between zarn_setjmp and the jump back, so it must be volatile; a copy held in a
        // register could come back with its old value.
        volatile int stage = 0;
        if (zarn_setjmp(&buffer) == 0) {
            // Armed only once zarn_setjmp has filled the buffer. The buffer lives in this frame,
            // so the pointer must be null again before the lambda returns, on both paths.
            runtime_fault_recover = &buffer;
            stage = 1;
            touch_guard(how);
            stage = 2;
            runtime_fault_recover = nullptr;
        } else {
            stage = stage + 10;
        }
        int reached = stage;
        EXPECT_EQ(reached, 11);
        EXPECT_EQ(runtime_fault_recover, nullptr);
    };
    gpu_enabled = true;
    // The second read shows that the thread can still take a fault after recovering. Were SIGSEGV
    // left blocked by the jump out of the handler, the next fault would kill the process.
    for (touch how : {touch::read, touch::write, touch::execute, touch::read})
        probe(how);
    // The recovery point is per thread.
    std::thread other([&] {
        // An alternate signal stack belongs to a single thread, so a new thread has to get its own
        // before it faults.
        platform::ensure_alt_stack();
        probe(touch::write);
    });
    other.join();
    gpu_enabled = false;
}

TEST(DescribeAddress, GuestHostModuleAndBare) {
    // One page more than the 0x20000000 bytes described as guest memory, so the first address past
    // that range is still inside this reservation and cannot belong to a loaded module. Nothing is
    // read or written there, hence PROT_NONE.
    const size_t span = 0x20001000;
    void* reserved =
        mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    auto base = reinterpret_cast<uint64_t>(reserved);
    char text[describe_buffer_size];
    auto describe = [&](uint64_t address) {
        describe_address(text, address);
        return std::string(text);
    };

    image = static_cast<uint8_t*>(reserved);
    EXPECT_EQ(describe(base), "guest offset 0x0");
    EXPECT_EQ(describe(base + 0x1234), "guest offset 0x1234");
    EXPECT_EQ(describe(base + 0x1FFFFFFF), "guest offset 0x1fffffff");
    EXPECT_EQ(describe(base + 0x20000000),
              format("%p", reinterpret_cast<void*>(base + 0x20000000)));
    // With no image, an address that was guest offset 0x10 a moment ago is printed as a plain
    // pointer.
    image = nullptr;
    EXPECT_EQ(describe(base + 0x10), format("%p", reinterpret_cast<void*>(base + 0x10)));
    EXPECT_EQ(describe(0), "(nil)");

    Dl_info info;
    // An address inside a shared library is expected as the file name after its last slash, plus
    // the distance from the library's load address.
    auto in_libc = reinterpret_cast<uint64_t>(&getpid);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(in_libc), &info), 0);
    const char* slash = strrchr(info.dli_fname, '/');
    EXPECT_EQ(describe(in_libc), format("%s+0x%llx", slash ? slash + 1 : info.dli_fname,
                                        static_cast<unsigned long long>(
                                            in_libc - reinterpret_cast<uint64_t>(info.dli_fbase))));
    munmap(reserved, span);
}

struct child_result {
    int status = 0;
    std::string err;
    pid_t pid = 0;

    // Checks WIFEXITED first, so a child killed by a signal does not match any code.
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string first_line() const { return err.substr(0, err.find('\n')); }
    std::vector<std::string> lines_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        size_t at = 0;
        while (at < err.size()) {
            size_t end = err.find('\n', at);
            // A last line without a newline still counts, which matters when the child ends in the
            // middle of its output.
            if (end == std::string::npos) end = err.size();
            std::string line = err.substr(at, end - at);
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
            at = end + 1;
        }
        return found;
    }
};

// Runs body in a child with the fault handlers installed and collects its
// standard error. With `close_reader` nobody reads the report.
child_result run_child(const std::function<void()>& body, bool close_reader = false) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Ends a child that hangs in its handler; it then dies by SIGALRM, and exited_with is
        // false.
        alarm(30);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        runtime_fault_install();
        body();
        // Reached only if the body returns, so 99 means that no fault ended the child.
        _exit(99);
    }
    // The parent's copy of the write end must go first, or the read below would never see the end
    // of the output.
    close(fds[1]);
    child_result result;
    result.pid = pid;
    if (close_reader)
        close(fds[0]);
    else {
        char chunk[4096];
        ssize_t n;
        // Reads to the end before waitpid: a child blocked on a full pipe could not exit, and the
        // parent would wait for it forever. An interrupted read is tried again.
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) result.err.append(chunk, static_cast<size_t>(n));
        close(fds[0]);
    }
    waitpid(pid, &result.status, 0);
    return result;
}

// Builds the location expected for an address in the test program, relative to its load address,
// which can differ from run to run.
std::string program_offset(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info)) return "?";
    return format("%s+0x%llx", program_invocation_short_name,
                  static_cast<unsigned long long>(reinterpret_cast<uint64_t>(address) -
                                                  reinterpret_cast<uint64_t>(info.dli_fbase)));
}

// A small guest image: code at 0x100 (load) and 0x200 (store); 0x2000 is
// never executable.
struct guest_image {
    uint8_t* base = nullptr;
    guest_image() {
        base = static_cast<uint8_t*>(
            mmap(nullptr, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        const uint8_t load[] = {0x48, 0x8B, 0x07, 0xC3};  // mov rax, [rdi]; ret
        const uint8_t store[] = {0x48, 0x89, 0x37, 0xC3}; // mov [rdi], rsi; ret
        memcpy(base + 0x100, load, sizeof load);
        memcpy(base + 0x200, store, sizeof store);
        // The code is copied while the page is still writable; only then does the page become
        // executable.
        mprotect(base, 0x1000, PROT_READ | PROT_EXEC);
        mprotect(base + 0x2000, 0x1000, PROT_NONE);
    }
    ~guest_image() { munmap(base, 0x3000); }
    // The target arrives in rdi and 5 in rsi, the registers that the two code snippets use.
    void call(uint64_t offset, const void* target) const {
        using guest_fn = uint64_t (*)(const void*, uint64_t);
        reinterpret_cast<guest_fn>(base + offset)(target, 5);
    }
};

TEST(FatalReport, AccessFaultsInGuestCodeNameTypeAddressAndOffset) {
    guest_image guest;
    uint8_t* guard = guard_page();
    struct row {
        const char* type;
        uint64_t offset;
        const void* address;
    };
    // In the execute row the faulting address and the faulting instruction are the same place,
    // offset 0x2000 of the image, and the guard page is only an argument.
    for (row r : {row{"read", 0x100, guard}, row{"write", 0x200, guard},
                  row{"execute", 0x2000, guest.base + 0x2000}}) {
        SCOPED_TRACE(r.type);
        // The child's only thread has a thread id equal to its process id, so c.pid serves as the
        // expected thread number.
        child_result c = run_child([&] {
            image = guest.base;
            guest.call(r.offset, guard);
        });
        EXPECT_TRUE(c.exited_with(3)) << c.status;
        EXPECT_EQ(c.first_line(),
                  format("Fault: %s access to %p at guest offset 0x%llx (thread %d)", r.type,
                         r.address, static_cast<unsigned long long>(r.offset), c.pid));
        // The registers are the faulting thread's: rdi still holds the target.
        if (r.offset != 0x2000) {
            auto target = static_cast<unsigned long long>(reinterpret_cast<uint64_t>(guard));
            EXPECT_NE(c.err.find(format(" rdi=%016llx ", target)), std::string::npos) << c.err;
        }
    }
}

TEST(FatalReport, RegisterLinesFollowTheFaultLine) {
    child_result c = run_child([] { touch_guard(touch::write); });
    EXPECT_TRUE(c.exited_with(3)) << c.status;
    const std::string hex = "[0-9a-f]{16}";
    std::string pattern = "Fault: write access to 0x[0-9a-f]+ at " +
                          std::string(program_invocation_short_name) +
                          "\\+0x[0-9a-f]+ \\(thread [0-9]+\\)\n"
                          "  rax=" +
                          hex + " rbx=" + hex + " rcx=" + hex + " rdx=" + hex + "\n" +
                          "  rsi=" + hex + " rdi=" + hex + " rbp=" + hex + " rsp=" + hex + "\n";
    EXPECT_TRUE(std::regex_search(c.err, std::regex(pattern))) << c.err;
}

// Each report must name the faulting instruction itself. That takes care for int3, where the
// processor saves the address after the one-byte instruction.
TEST(FatalReport, ExceptionCodesAndTheirInstruction) {
    struct row {
        const char* name;
        void (*fault)();
        const void* at;
        unsigned long code;
    };
    auto divide = [] { fault_test_divide(0); };
    for (row r :
         {row{"ud2", fault_test_ud2, reinterpret_cast<void*>(fault_test_ud2), 0xC000001D},
          row{"int3", fault_test_int3, reinterpret_cast<void*>(fault_test_int3), 0x80000003},
          row{"divide", +divide, reinterpret_cast<void*>(fault_test_divide), 0xC0000094}}) {
        SCOPED_TRACE(r.name);
        child_result c = run_child(r.fault);
        EXPECT_TRUE(c.exited_with(3)) << c.status;
        EXPECT_EQ(c.first_line(), format("Fault: exception 0x%08lx at %s (thread %d)", r.code,
                                         program_offset(r.at).c_str(), c.pid));
    }
}

// The first name has 28 characters, while Linux keeps at most 15 for a thread, so the full text in
// the report has to come from a copy held outside the kernel.
TEST(FatalReport, ThreadDescriptionPrefersTheHostName) {
    struct row {
        void (*name_thread)();
        const char* expected;
    };
    for (row r : {row{[] { platform::set_current_thread_name("fault probe with a long name"); },
                      " \"fault probe with a long name\""},
                  row{[] { runtime_thread_attach_host("zarn:hle"); }, " \"zarn:hle\""}}) {
        SCOPED_TRACE(r.expected);
        child_result c = run_child([&] {
            r.name_thread();
            touch_guard(touch::read);
        });
        EXPECT_TRUE(c.exited_with(3)) << c.status;
        std::string tail = format("(thread %d%s)", c.pid, r.expected);
        std::string line = c.first_line();
        // The min keeps the start at 0 or above when the line is shorter than the expected tail;
        // otherwise the subtraction would wrap and substr would throw.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    }
}

TEST(FatalReport, BacktraceStopsAtLoopsUnreadableFramesAndTheCap) {
    // Frames live in the first page; the second is unreadable.
    auto* pages = static_cast<uint64_t*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    mprotect(reinterpret_cast<uint8_t*>(pages) + 4096, 4096, PROT_NONE);
    guest_image guest;
    auto at = [&](int word) { return reinterpret_cast<uint64_t>(pages + word); };
    // frame i at word 4*i: {saved frame pointer, return address guest+0x10*(i+1)}
    auto link = [&](int frame, uint64_t saved) {
        // link(0, at(4)) puts the address of word 4, where frame 1 starts, into word 0, and guest
        // offset 0x10 into word 1 as the return address.
        pages[4 * frame] = saved;
        pages[4 * frame + 1] = reinterpret_cast<uint64_t>(guest.base) + 0x10 * (frame + 1);
    };
    struct row {
        const char* name;
        std::function<void()> build;
        int frames;
    };
    // The loop goes from frame 2 back to frame 1 and must stop after three lines. Word 512 is byte
    // 4096, the start of the unreadable page, so that walk ends after two. The cap row links 30
    // frames, 120 words of the first page, of which 24 may be printed.
    const row rows[] = {
        {"loop",
         [&] {
             link(0, at(4));
             link(1, at(8));
             link(2, at(4));
         },
         3},
        {"unreadable",
         [&] {
             link(0, at(4));
             link(1, at(512));
         },
         2},
        {"cap",
         [&] {
             for (int i = 0; i < 30; ++i)
                 link(i, at(4 * (i + 1)));
         },
         24},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the frames of the row before, so a chain cannot run on into them.
        memset(pages, 0, 4096);
        r.build();
        child_result c = run_child([&] {
            image = guest.base;
            fault_test_with_frame(pages);
        });
        EXPECT_TRUE(c.exited_with(3)) << c.status;
        std::vector<std::string> expected;
        for (int i = 0; i < r.frames; ++i)
            expected.push_back(format("  #%d guest offset 0x%x", i, 0x10 * (i + 1)));
        EXPECT_EQ(c.lines_starting("  #"), expected) << c.err;
    }
    munmap(pages, 8192);
}

// The one-second hold keeps the process alive after the first report, which gives the second
// thread time to fault and print a report of its own if nothing prevents it.
TEST(FatalReport, TwoFaultingThreadsGiveOneReport) {
    child_result c = run_child([] {
        RuntimeOptions options;
        options.fault_hold_s = 1;
        runtime_set_options(options);
        // Both threads spin until each has arrived, so their faults come close together.
        std::atomic<int> ready{0};
        auto body = [&] {
            platform::ensure_alt_stack();
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            touch_guard(touch::read);
        };
        std::thread a(body), b(body);
        a.join();
        b.join();
    });
    EXPECT_TRUE(c.exited_with(3)) << c.status;
    // The two lines are the single report and the notice of the hold; the other thread adds none.
    EXPECT_EQ(c.lines_starting("Fault: ").size(), 2u) << c.err;
    EXPECT_EQ(c.lines_starting("Fault: read access to ").size(), 1u) << c.err;
    EXPECT_EQ(c.lines_starting("  rax=").size(), 1u) << c.err;
    EXPECT_EQ(c.lines_starting("Fault: holding").size(), 1u) << c.err;
    EXPECT_NE(c.err.find("Fault: holding the process 1 s for a debugger (ZARN_FAULT_HOLD)\n"),
              std::string::npos);
}

// With no reader left, writing the report can raise SIGPIPE or fail with EPIPE, and neither may
// change the exit status.
TEST(FatalReport, ClosedStandardErrorStillEndsWithThree) {
    child_result c = run_child([] { touch_guard(touch::read); }, true);
    EXPECT_TRUE(c.exited_with(3)) << c.status;
}

// Exits with 7, so the test can tell this handler from the runtime's 3. It uses only write and
// _exit, which may be called from a signal handler.
void previous_handler(int, siginfo_t*, void*) {
    const char text[] = "previous handler\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(7);
}

TEST(FatalReport, FaultsInHostLibrariesGoToTheHandlerBefore) {
    struct row {
        const char* name;
        void (*fault)();
        int code;
    };
    // In the first row strlen is called through a volatile pointer, so the compiler cannot expand
    // it in place and the faulting instruction lies in the library. The second row faults in the
    // program's own code, which the runtime reports itself.
    const row rows[] = {
        {"library",
         [] {
             size_t (*volatile length)(const char*) = strlen;
             length(reinterpret_cast<const char*>(guard_page()));
         },
         7},
        {"program", [] { touch_guard(touch::read); }, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        child_result c = run_child([&] {
            // run_child has already installed the runtime's handlers once. This action replaces
            // the one for SIGSEGV, and the second install must then take it as the handler to pass
            // faults on to.
            struct sigaction action {};
            action.sa_sigaction = previous_handler;
            action.sa_flags = SA_SIGINFO;
            sigaction(SIGSEGV, &action, nullptr);
            runtime_fault_install();
            r.fault();
        });
        EXPECT_TRUE(c.exited_with(r.code)) << c.status << c.err;
    }
}

} // namespace
