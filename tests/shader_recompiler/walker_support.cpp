/*
 * Tests build pointers and constant reads into a one-block program, and Compile hands it to the
 * flattening pass, which leaves the slots in the reads' flags. Slots and flat values therefore
 * mean something only after Compile. The fault handler is set for the whole process as it starts.
 */
#include "walker_support.h"

#include <signal.h>

#include <cstring>

#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/srt_walker.h"

namespace WalkerTest {

namespace {

// What the process's fault entry does for the back end: walker faults go
// to the walker's handler, everything else ends the test.
void OnFault(int signal, siginfo_t* info, void* context) {
    if (Shader::SrtWalkerSignalHandler(context, reinterpret_cast<u64>(info->si_addr))) return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    // Returning runs the faulting instruction again, now under the default action, which ends the
    // process.
    sigaction(signal, &fallback, nullptr);
}

[[maybe_unused]] const bool g_handler = [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    return true;
}();

} // namespace

Walk::Walk() : ir{p.At('A')} {
    // The info points into this object, so a later write to ud reaches the next Refresh without a
    // new Compile.
    p.info.user_data = ud.data();
    p.info.user_data_dwords = 16;
    p.info.stage = Shader::HwStage::Cs;
    p.info.l_stage = Shader::SwStage::Compute;
    p.info.pgm_hash = 0x5157;
}

Value Walk::Table(u32 reg) {
    return ir.CompositeConstruct(ir.GetUserData(ScalarReg{reg}),
                                 ir.GetUserData(ScalarReg{reg + 1}));
}

Value Walk::Nested(const Value& table, u32 dword) {
    return ir.CompositeConstruct(Value{Read(table, dword)}, Value{Read(table, dword + 1)});
}

Inst* Walk::Read(const Value& table, const U32& offset) {
    return ir.ReadConst(table, offset).Inst();
}

void Walk::Point(u32 reg, u64 address) {
    ud[reg] = static_cast<u32>(address);
    ud[reg + 1] = static_cast<u32>(address >> 32);
}

void Walk::Compile() {
    Shader::Optimization::FlattenExtendedUserdataPass(p.program);
}

u32 Walk::Slot(const Inst* read) const {
    // The low 16 bits hold the slot: flags 0x10010, a windowed read, give 16, and 0 means the read
    // got none.
    return static_cast<u32>(read->Flags<u64>() & 0xFFFF);
}

void Write(u64 address, const std::vector<u32>& words) {
    std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size() * sizeof(u32));
}

std::vector<u8> Sealed(std::vector<u8> body) {
    body.push_back(0xC3);
    // The hash covers the ret too, so a one-byte body becomes 10 bytes: itself, the ret and 8 of
    // hash.
    const u64 seal = Shader::SrtWalkerCodeHash(body.data(), body.size());
    const std::size_t size = body.size();
    body.resize(size + sizeof(seal));
    std::memcpy(body.data() + size, &seal, sizeof(seal));
    return body;
}

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Overlapping matches count too, as the search resumes one character on.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace WalkerTest
