/*
 * Checks instruction decoding, the reading of processor state from a fault, and text conversion.
 * The decoder tests compare printed instructions and lengths, then decode right up against an
 * unreadable page. The fault tests cause real faults in child processes, where a handler reads the
 * context, decodes the instruction at RIP and returns its findings as the exit code. The string
 * tests cover malformed input as well as valid text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "common/decoder.h"
#include "common/error.h"
#include "common/fault_context.h"
#include "common/string_util.h"
#include "platform/fault.h"

namespace {

[[maybe_unused]] const bool death_style = [] {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return true;
}();

// Returns the text of the first instruction in bytes, or "<invalid>". The length is written only
// on success, so a caller's initial 0 remains for bytes that do not decode.
std::string Disassemble(const std::vector<u8>& bytes, u64 address, u8* length = nullptr) {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    auto& decoder = *Common::Decoder::Instance();
    if (!ZYAN_SUCCESS(
            decoder.decodeInstruction(instruction, operands, bytes.data(), bytes.size()))) {
        return "<invalid>";
    }
    if (length) *length = instruction.length;
    return decoder.disassembleInst(instruction, operands, address);
}

TEST(Decoder, DecodesAndFormatsInIntelSyntax) {
    const struct {
        std::vector<u8> bytes;
        const char* text;
        u8 length;
    } cases[] = {
        {{0xC3}, "ret", 1},
        {{0x48, 0x89, 0xC8}, "mov rax, rcx", 3},
        {{0x8B, 0x07}, "mov eax, [rdi]", 2},
        {{0x48, 0x89, 0x04, 0x24}, "mov [rsp], rax", 4},
        {{0xF3, 0x0F, 0x6F, 0x06}, "movdqu xmm0, [rsi]", 4},
        {{0xC5, 0xFC, 0x29, 0x07}, "vmovaps [rdi], ymm0", 4},
        {{0xE8, 0x00, 0x00, 0x00, 0x00}, "call 0x0000000000001005", 5},
        {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, "mov rax, 0x807060504030201", 10},
        {{0x0F, 0x0B}, "ud2", 2},
        {{0x48}, "<invalid>", 0},
        {{0x06}, "<invalid>", 0}, // push es does not exist in long mode
    };
    for (const auto& c : cases) {
        u8 length = 0;
        // The address matters for relative targets: the call at 0x1000 is 5 bytes long with
        // displacement 0, so it prints 0x1005.
        const std::string text = Disassemble(c.bytes, 0x1000, &length);
        // Zydis spells the operand size of memory operands out.
        std::string plain = text;
        // Removing the size words lets the table use the short spelling. The full text is still
        // shown when a comparison fails.
        for (const char* size : {"dword ptr ", "qword ptr ", "xmmword ptr ", "ymmword ptr "}) {
            if (auto at = plain.find(size); at != std::string::npos) plain.erase(at, strlen(size));
        }
        EXPECT_EQ(plain, c.text) << text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(Decoder, NeverReadsPastTheLastReadablePage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<u8*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page becomes unreadable, so a read of even one byte past the first page would
    // fault.
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    // The three-byte instruction ends exactly at the page boundary. An x86 instruction may be up
    // to 15 bytes long, so fetching that many without a check would cross it.
    u8* tail = pages + page - 3;
    std::memcpy(tail, "\x48\x89\xC8", 3);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    auto& decoder = *Common::Decoder::Instance();
    ASSERT_TRUE(ZYAN_SUCCESS(decoder.decodeInstructionAt(instruction, operands, tail)));
    EXPECT_EQ(instruction.length, 3);
    // A call cut short by the unreadable page: an error, not a fault.
    std::memcpy(tail, "\xE8\x00\x00", 3);
    // E8 needs four displacement bytes and only two are readable.
    EXPECT_FALSE(ZYAN_SUCCESS(decoder.decodeInstructionAt(instruction, operands, tail)));
    EXPECT_EQ(decoder.decodeInstructionAt(instruction, operands, pages + page),
              ZYAN_STATUS_ACCESS_DENIED);
    munmap(pages, 2 * page);
}

// The handler reports what the context says through the exit code:
// 40 + 1 for a write + 2 for an execute, + 4 when RIP decodes as expected.
u64 expected_rip = 0;
// Zero stands for an execute fault, where the bytes at RIP cannot be read. Both globals must be
// set before the fault, since the handler has no other way to learn them.
u8 expected_length = 0;

// Runs in the faulting child and does not return to the faulting code. It gathers its findings in
// the exit code, the one result the parent checks.
platform::fault_action ReportFault(platform::fault_record& record) {
    void* context = record.context;
    int code = 40;
    if (Common::IsWriteError(context)) code += 1;
    if (Common::IsExecuteError(context)) code += 2;
    const u64 rip = Common::GetRip(context);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = Common::Decoder::Instance()->decodeInstructionAt(
        instruction, operands, reinterpret_cast<const void*>(rip));
    // For an execute fault, RIP must be the page itself and decoding there must be denied.
    // Otherwise the instruction at RIP must decode to the expected length.
    if (expected_length == 0) {
        if (rip == expected_rip && status == ZYAN_STATUS_ACCESS_DENIED) code += 4;
    } else if (ZYAN_SUCCESS(status) && instruction.length == expected_length) {
        code += 4;
    }
    // _exit ends the process at once, without exit handlers or static destructors.
    _exit(code);
}

// Maps a page and then gives it whatever protection the caller asks for, which is not always no
// access. The size is fixed at 4096 bytes.
u8* NoAccessPage(int prot) {
    auto* page = static_cast<u8*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(page, 4096, prot);
    return page;
}

void ReadFault() {
    platform::install_fault_handlers(ReportFault, nullptr);
    volatile u8* page = NoAccessPage(PROT_NONE);
    expected_length = 3; // movzx eax, byte ptr [reg]
    u32 value;
    // The constraints pin the registers to keep the length at 3 bytes. A base such as r8 would
    // need a prefix and make it 4.
    asm volatile("movzbl (%1), %0" : "=a"(value) : "D"(page));
    (void)value;
}

void WriteFault() {
    platform::install_fault_handlers(ReportFault, nullptr);
    // The page stays readable, so it is the store alone that faults.
    volatile u8* page = NoAccessPage(PROT_READ);
    expected_length = 3; // mov byte ptr [reg], 1
    asm volatile("movb $1, (%0)" : : "D"(page) : "memory");
}

void ExecuteFault() {
    platform::install_fault_handlers(ReportFault, nullptr);
    u8* page = NoAccessPage(PROT_READ | PROT_WRITE);
    // The ret has to be written while the page is still writable, and access is taken away
    // afterwards. The call then faults on fetching its first instruction, with RIP at the start of
    // the page.
    page[0] = 0xC3;
    mprotect(page, 4096, PROT_NONE);
    expected_rip = reinterpret_cast<u64>(page);
    expected_length = 0;
    reinterpret_cast<void (*)()>(page)();
}

TEST(FaultContext, RealFaultsInChildProcesses) {
    // 44 is 40 + 4 for a read, 45 adds 1 for the write and 46 adds 2 for the execute. The handlers
    // are installed in the child, so the parent keeps its own.
    EXPECT_EXIT(ReadFault(), testing::ExitedWithCode(44), "");
    EXPECT_EXIT(WriteFault(), testing::ExitedWithCode(45), "");
    EXPECT_EXIT(ExecuteFault(), testing::ExitedWithCode(46), "");
}

TEST(StringUtil, ConversionsAndSplitting) {
    EXPECT_EQ(Common::UTF16ToUTF8(u""), "");
    EXPECT_EQ(Common::UTF16ToUTF8(u"a\u00e9\u20ac\U0001F600"),
              "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(Common::UTF8ToUTF16W("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
              u"a\u00e9\u20ac\U0001F600");
    // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, which is EF BF BD.
    EXPECT_EQ(Common::UTF16ToUTF8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
    const std::u16string overlong = Common::UTF8ToUTF16W("\xc0\xaf"); // an overlong '/'
    // Decoding C0 AF to a slash would let one slip past code that looks for separators in the raw
    // bytes.
    EXPECT_EQ(overlong.find(u'/'), std::u16string::npos);
    EXPECT_NE(overlong.find(u'\uFFFD'), std::u16string::npos);
    // Each byte of a malformed sequence is one U+FFFD; what follows it survives.
    const struct {
        std::string utf8;
        std::u16string utf16;
    } malformed[] = {
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE6\x97"
         "a",
         u"\uFFFD\uFFFDa"},                      // truncated by a lead byte
        {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"}, // truncated by the end
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    for (const auto& c : malformed) {
        EXPECT_TRUE(Common::UTF8ToUTF16W(c.utf8) == c.utf16) << c.utf8;
    }
    EXPECT_EQ(Common::WideToUTF8(L"a\u00e9\u20ac\U0001F600"),
              "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // A surrogate, a value past U+10FFFF and a negative one each become one U+FFFD, and the z
    // after them survives. The array has no terminator, so its length is passed along.
    const wchar_t not_code_points[] = {0xD800, 0x110000, -1, 'z'};
    EXPECT_EQ(Common::WideToUTF8({not_code_points, 4}), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz");
    EXPECT_EQ(Common::U8stringToString(u8"x\u00e9"), "x\xc3\xa9");
    EXPECT_EQ(Common::ToLower("MiXeD 1"), "mixed 1");
    using V = std::vector<std::string>;
    // An empty piece between separators is kept, but nothing is added after a trailing one. So ","
    // gives one empty piece, the one before the comma, and an empty text gives none.
    EXPECT_EQ(Common::SplitString("a,b,,c", ','), V({"a", "b", "", "c"}));
    EXPECT_EQ(Common::SplitString("a,b,", ','), V({"a", "b"}));
    EXPECT_EQ(Common::SplitString("", ','), V{});
    EXPECT_EQ(Common::SplitString(",", ','), V({""}));
}

TEST(StringUtil, ErrorText) {
    EXPECT_EQ(Common::NativeErrorToString(ENOENT), "No such file or directory");
    EXPECT_EQ(Common::NativeErrorToString(98765), "(FormatMessageA failed to format error)");
    // The message comes from errno, so no other call may come between setting it and reading it.
    errno = EACCES;
    EXPECT_EQ(Common::GetLastErrorMsg(), "Permission denied");
}

} // namespace
