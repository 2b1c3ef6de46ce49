// The resource-table walker compiler: every constant read whose data lies
// behind pointers gets a flat-buffer slot, and the shader gets the walker
// that copies those dwords at bind time.
//
// A pointer is followed only when both its dwords are consecutive dwords of
// one table (or user-data registers): its high dword is guest data too.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <tsl/robin_set.h>

#include "common/assert.h"
#include "common/decoder.h"
#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/value_hash.h"
#include "shader_recompiler/srt_walker_code.h"

namespace Shader::Optimization {

using IR::Opcode;

namespace {

// In the flags of a ReadConst the low 16 bits hold the slot, so these two bits sit just above it
// and every change of the slot must leave them alone.
constexpr u64 WindowBit = 0x10000;
constexpr u64 Addr64Bit = 0x20000;

bool IsPointerSource(const IR::Value& value) {
    if (!value.IsInst()) return false;
    const Opcode op = value.Inst()->GetOpcode();
    return op == Opcode::ReadConst || op == Opcode::ReadConstBuffer || op == Opcode::GetUserData;
}

bool IsSharpSource(const IR::Inst& inst) {
    return IR::BufferInstInfo::FromRaw(inst.Flags<u64>()).sharp_source != 0;
}

bool IsOffsetWalked(Opcode op) {
    return IsSrtOffsetOperation(op) || op == Opcode::ReadFirstLane;
}

// ReadConst((p + a, q + carry), o) reads ((p, q), o + a / 4).
void SimplifyReadConstAddressAdd(IR::Inst& read) {
    const IR::Value address = read.Arg(0);
    if (!address.IsInst() || address.Inst()->GetOpcode() != Opcode::CompositeConstructU32x2) {
        return;
    }
    IR::Inst& composite = *address.Inst();
    const IR::Value lo = composite.Arg(0);
    const IR::Value hi = composite.Arg(1);
    if (!lo.IsInst() || lo.Inst()->GetOpcode() != Opcode::IAdd32 || !hi.IsInst() ||
        hi.Inst()->GetOpcode() != Opcode::IAdd32) {
        return;
    }
    IR::Inst& low_add = *lo.Inst();
    IR::Inst& high_add = *hi.Inst();
    // The pointer's low dword may be either operand of the add; the other one is the byte addend.
    const bool first = IsPointerSource(low_add.Arg(0));
    if (!first && !IsPointerSource(low_add.Arg(1))) return;
    const IR::Value p = low_add.Arg(first ? 0 : 1);
    const IR::Value a = low_add.Arg(first ? 1 : 0);
    const IR::Value q = high_add.Arg(0);
    const IR::Value carry = high_add.Arg(1);
    if (!carry.IsInst() || carry.Inst()->GetOpcode() != Opcode::SelectU32) return;
    const IR::Inst& select = *carry.Inst();
    if (!select.Arg(1).IsImmediate() || !select.Arg(2).IsImmediate() || select.Arg(1).U32() != 1 ||
        select.Arg(2).U32() != 0) {
        return;
    }
    // The composite may serve several reads, and changing it moves the address of them all, so
    // each user's offset has to be adjusted in the same step. Any other kind of use would lose the
    // addend, hence the assertion.
    std::vector<IR::Inst*> users;
    for (const IR::Use& use : composite.Uses()) {
        ASSERT_MSG(use.user->GetOpcode() == Opcode::ReadConst && use.operand == 0,
                   "Pointer composite used other than as a constant read's address");
        users.push_back(use.user);
    }
    // From here on the low dword is a pointer source and no longer an add, so when Collect reaches
    // the other users this function returns early and the addend is not applied twice.
    composite.SetArg(0, p);
    composite.SetArg(1, q);
    for (IR::Inst* user : users) {
        const IR::U32 o{user->Arg(1)};
        const IR::U32 addend{a};
        if (o.IsImmediate() && addend.IsImmediate()) {
            // The addend counts bytes and the offset dwords: an addend of 32 on offset 3 gives 3 +
            // 8 = 11.
            user->SetArg(1, IR::Value{o.U32() + (addend.U32() >> 2)});
            continue;
        }
        IR::IREmitter ir{*user->GetParent(), IR::Block::InstructionList::s_iterator_to(*user)};
        const IR::U32 dwords = addend.IsImmediate()
                                   ? ir.Imm32(addend.U32() >> 2)
                                   : IR::U32{ir.ShiftRightLogical(addend, ir.Imm32(2u))};
        user->SetArg(1, ir.IAdd(o, dwords));
    }
}

// Whether hi is the dword after lo in the same table.
bool IsNextDword(PassInfo& pass, const IR::Value& lo, const IR::Value& hi) {
    // The caller must have checked that lo is a pointer source, since lo is dereferenced below
    // without a test.
    if (!IsPointerSource(hi)) return false;
    const IR::Inst& l = *lo.Inst();
    const IR::Inst& h = *hi.Inst();
    if (l.GetOpcode() != h.GetOpcode()) return false;
    if (l.GetOpcode() == Opcode::GetUserData) {
        return static_cast<u32>(h.Arg(0).ScalarReg()) == static_cast<u32>(l.Arg(0).ScalarReg()) + 1;
    }
    // Tables are compared by value number, so two separate instructions that yield the same base
    // still count as one table.
    if (pass.gvn.GetValueNumber(l.Arg(0)) != pass.gvn.GetValueNumber(h.Arg(0))) return false;
    const IR::Value lo_offset = l.Arg(1);
    const IR::Value hi_offset = h.Arg(1);
    if (lo_offset.IsImmediate() && hi_offset.IsImmediate()) {
        // Widened to 64 bits so that offset 0xFFFFFFFF is not followed by offset 0.
        return u64{hi_offset.U32()} == u64{lo_offset.U32()} + 1;
    }
    // With a computed offset, the high dword qualifies only if its offset is an add of the low
    // dword's offset and the immediate 1, in either operand order.
    if (!hi_offset.IsInst() || hi_offset.Inst()->GetOpcode() != Opcode::IAdd32) return false;
    const IR::Inst& add = *hi_offset.Inst();
    const u32 base = pass.gvn.GetValueNumber(lo_offset);
    for (const u32 i : {0u, 1u}) {
        const IR::Value one = add.Arg(1 - i);
        if (one.IsImmediate() && one.U32() == 1 && pass.gvn.GetValueNumber(add.Arg(i)) == base) {
            return true;
        }
    }
    return false;
}

// Instruction addresses differ in their high bits only.
struct AddressHash {
    std::size_t operator()(const IR::Inst* inst) const noexcept {
        return IR::MixHash(reinterpret_cast<u64>(inst));
    }
};

// Sets of instructions asked only whether they hold one: open addressing,
// with no allocation per member.
using InstSet = tsl::robin_set<const IR::Inst*, AddressHash>;

// Gathers in reverse post order the reads that may need a slot: each ReadConst, each buffer read
// with a sharp source, and the other buffer reads that an offset of these depends on. One seen set
// serves the whole program, so an offset expression shared by many reads is walked once.
void Collect(IR::Program& program, std::vector<IR::Inst*>& reads) {
    InstSet seen;
    std::deque<IR::Inst*> queue;
    const auto enqueue = [&](const IR::Value& value) {
        if (value.IsInst() && seen.insert(value.Inst()).second) queue.push_back(value.Inst());
    };
    const auto walk_offset = [&](IR::Inst& read) {
        enqueue(read.Arg(1));
        while (!queue.empty()) {
            IR::Inst* inst = queue.front();
            queue.pop_front();
            if (IsOffsetWalked(inst->GetOpcode())) {
                for (std::size_t i = inst->NumArgs(); i-- > 0;)
                    enqueue(inst->Arg(i));
            } else if (inst->GetOpcode() == Opcode::ReadConstBuffer && !IsSharpSource(*inst)) {
                // A plain buffer read is added only because an offset needs its value, and its own
                // offset is then walked in turn. A ReadConst or sharp-source read met here is left
                // to the block loop, which would otherwise add it a second time.
                reads.push_back(inst);
                enqueue(inst->Arg(1));
            }
        }
    };
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        for (IR::Inst& inst : **it) {
            if (inst.GetOpcode() == Opcode::ReadConst) {
                // Must come before the offset walk: it can replace the read's offset, and the walk
                // has to see the addend that was folded into it.
                SimplifyReadConstAddressAdd(inst);
            } else if (inst.GetOpcode() != Opcode::ReadConstBuffer || !IsSharpSource(inst)) {
                continue;
            }
            reads.push_back(&inst);
            walk_offset(inst);
        }
    }
}

// After the address simplification, which adds offset instructions. Only
// the reads' offsets are keys of the pointer lists: only they are numbered,
// by one walk in program order.
void NumberInstructions(IR::Program& program, PassInfo& pass, const std::vector<IR::Inst*>& reads) {
    InstSet keys;
    for (const IR::Inst* read : reads) {
        if (read->Arg(1).IsInst()) keys.insert(read->Arg(1).Inst());
    }
    // Lists keyed by immediates alone never consult the order, so the walk over the program can be
    // skipped.
    if (keys.empty()) return;
    pass.order.reserve(keys.size());
    u64 position = 0;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // Positions count all instructions, so the stored numbers have gaps; only their
            // relative order matters.
            if (keys.contains(&inst)) pass.order.emplace(&inst, position);
            ++position;
        }
    }
}

// Each read's value number lands in numbers, in the order of reads.
void BuildPointerLists(PassInfo& pass, const std::vector<IR::Inst*>& reads,
                       std::vector<u32>& numbers) {
    // The first instruction met with a value number stands for all later ones with that number.
    const auto representative = [&](IR::Inst* inst) {
        const u32 number = pass.gvn.GetValueNumber(IR::Value{inst});
        return pass.representatives.try_emplace(number, inst).first->second;
    };
    numbers.reserve(reads.size());
    // Room for many more costs more in fresh pages than growing does.
    pass.gvn.Reserve(reads.size());
    for (IR::Inst* read : reads) {
        // Each read is asked here once.
        const u32 number = pass.gvn.GetReadNumber(read);
        numbers.push_back(number);
        // A read that repeats an earlier value joins no list and costs no slot; the end of the
        // pass copies the representative's slot to it.
        if (pass.representatives.try_emplace(number, read).first->second != read) continue;
        const IR::Value base = read->Arg(0);
        if (!base.IsInst() || base.Inst()->NumArgs() < 2 || !base.Inst()->Arg(0).IsInst()) {
            LOG_ERROR(Render_Recompiler, "ReadConst base not from constant memory");
            continue;
        }
        const IR::Value lo = base.Inst()->Arg(0);
        // Such a read joins no pointer list, and unlike the cases around it this is not logged.
        if (lo.Inst()->GetOpcode() == Opcode::ReadFirstLane) continue;
        if (!IsPointerSource(lo) || !IsNextDword(pass, lo, base.Inst()->Arg(1))) {
            LOG_ERROR(Render_Recompiler, "ReadConst base not from constant memory");
            continue;
        }
        // Keyed by the representative, so reads through equal pointers share one list and the
        // walker loads their table once.
        IR::Inst* pointer = representative(lo.Inst());
        pass.ListOf(pointer)[read->Arg(1)].push_back(read);
        if (pointer->GetOpcode() == Opcode::GetUserData) {
            // Only pointers held in user data are roots, keyed by the register of their low dword.
            // A pointer that was itself read from a table is reached through that table's visit.
            pass.root_pointers[static_cast<u32>(pointer->Arg(0).ScalarReg())] = pointer;
        }
    }
}

// Writes the walker's disassembly as text. A directory that can't be created is logged and costs
// only the dump, not the shader.
void DumpWalker(const Info& info, const u8* code, u64 size) {
    namespace fs = std::filesystem;
    const fs::path directory = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        LOG_ERROR(Render_Recompiler, "Could not create {}: {}", directory.string(),
                  error.message());
        return;
    }
    std::string text;
    Common::DecoderImpl& decoder = *Common::Decoder::Instance();
    for (u64 at = 0; at < size;) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        // Clipped to the bytes left, so the decoder is not offered anything past the end of the
        // walker.
        const std::size_t left = static_cast<std::size_t>(std::min<u64>(size - at, 15));
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(inst, operands, code + at, left))) break;
        text += decoder.disassembleInst(inst, operands, reinterpret_cast<u64>(code + at));
        text += '\n';
        at += inst.length;
        if (inst.mnemonic == ZYDIS_MNEMONIC_RET) break;
    }
    const Common::FS::IOFile file{
        directory / fmt::format("{}_{:#018x}.srtprogram.txt", info.stage, info.pgm_hash),
        Common::FS::FileAccessMode::Create, Common::FS::FileType::TextFile};
    file.WriteSpan(std::span<const char>{text});
}

void Generate(PassInfo& pass) {
    Info& info = pass.info;
    SrtCode::Append append;
    Xbyak::CodeGenerator& gen = append.Gen();
    // The size is taken as a difference, so whatever the generator already counts is left out of
    // this walker's size.
    const std::size_t before = gen.getSize();
    EmitPrologue(gen);
    for (const auto& [reg, pointer] : pass.root_pointers) {
        // The user data acts as the outermost table, so the register number is the pointer's dword
        // offset in it: register 2 means byte offset 8. The map is sorted, which makes slots go
        // out in ascending register order.
        VisitPointer(IR::Value{reg}, pointer, pass, gen);
    }
    EmitEpilogue(gen);
    const u64 code_bytes = gen.getSize() - before;
    // The slot count is final only after all visits. A failed commit refuses the shader before any
    // walker field is filled in.
    if (!append.Commit(pass.next_slot)) {
        Gcn::Refuse("Walker code buffer full: {} bytes of walker code refused", code_bytes);
    }
    info.srt_info.walker = append.Start();
    info.srt_info.walker_size = code_bytes + SrtCode::SealBytes;
    if (info.Options().dump_shaders) DumpWalker(info, append.Start(), code_bytes);
    // Slots are handed out from 16 on, so this counts the leading part of the buffer too: five
    // copied dwords give 21.
    info.srt_info.flat_dwords = pass.next_slot;
}

} // namespace

bool PointerListCompare::operator()(const IR::Value& a, const IR::Value& b) const {
    // The code generator relies on this order: it finds a run of consecutive fixed offsets by
    // stepping through neighbouring entries, and stops at the first computed one.
    if (a.IsImmediate() != b.IsImmediate()) return a.IsImmediate();
    if (a.IsImmediate()) return a.U32() < b.U32();
    // Each instruction used as a key must have been numbered beforehand, as at() throws for one
    // that is not in the map.
    return order->at(a.Inst()) < order->at(b.Inst());
}

// A result of 0 means that no slot was given, which is unambiguous because slots start at 16. For
// a window read the result is the first slot of the window.
u32 GetFlatbufOffset(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u32>(inst.Flags<u64>() & 0xFFFF);
    case Opcode::ReadConstBuffer:
        return static_cast<u32>(IR::BufferInstInfo::FromRaw(inst.Flags<u64>()).flatbuf_offset);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void SetFlatbufOffset(IR::Inst& inst, u32 slot) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        inst.SetFlags<u64>((inst.Flags<u64>() & ~u64{0xFFFF}) | (slot & 0xFFFF));
        return;
    case Opcode::ReadConstBuffer: {
        IR::BufferInstInfo flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
        flags.flatbuf_offset = slot & 0xFFFF;
        inst.SetFlags<u64>(flags.Raw());
        return;
    }
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

bool IsWindowRead(const IR::Inst& inst) {
    // The opcode is tested first because a buffer read lays out its flags as BufferInstInfo, where
    // this bit has another meaning.
    return inst.GetOpcode() == Opcode::ReadConst && (inst.Flags<u64>() & WindowBit) != 0;
}

bool IsAddr64Read(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::ReadConst && (inst.Flags<u64>() & Addr64Bit) != 0;
}

// The steps depend on each other: collecting settles the offsets, numbering makes them usable as
// keys, the lists drive code generation, and that assigns the slots which the last loop spreads to
// repeated reads.
void FlattenExtendedUserdataPass(IR::Program& program) {
    Info& info = program.info;
    // The walker fields are this pass's: a shader translated again starts
    // from the user data alone.
    info.srt_info.walker = nullptr;
    info.srt_info.walker_size = 0;
    info.srt_info.flat_dwords = MaxUserData;
    PassInfo pass{info};
    std::vector<IR::Inst*> reads;
    Collect(program, reads);
    // Only the reads' pointer lists are ordered by it.
    if (!reads.empty()) NumberInstructions(program, pass, reads);
    std::vector<u32> numbers;
    BuildPointerLists(pass, reads, numbers);
    // Without a root there is nothing to walk, and the shader keeps the null walker and the user
    // data size set above.
    if (!pass.root_pointers.empty()) Generate(pass);

    for (std::size_t i = 0; i < reads.size(); ++i) {
        IR::Inst* const read = reads[i];
        const auto it = pass.representatives.find(numbers[i]);
        ASSERT_MSG(it != pass.representatives.end(), "Read without a representative");
        const IR::Inst& representative = *it->second;
        if (read->GetOpcode() == Opcode::ReadConst &&
            representative.GetOpcode() == Opcode::ReadConst) {
            const u64 low = representative.Flags<u64>() & (WindowBit | 0xFFFF);
            // The slot and window bit come from the representative, while the read keeps its own
            // addr64 bit: flags 0x20000 with a representative of 0x10020 become 0x30020.
            read->SetFlags<u64>((read->Flags<u64>() & ~(WindowBit | 0xFFFF)) | low);
        } else if (GetFlatbufOffset(*read) == 0) {
            // Reached when either of the two is a buffer read; a slot the read already holds is
            // kept.
            SetFlatbufOffset(*read, GetFlatbufOffset(representative));
        }
    }
    if (info.Options().window_trace && pass.window_reads != 0) {
        std::printf("fh3 window: shader %016llx: %u per-lane ReadConst (%u from addr64)\n",
                    static_cast<unsigned long long>(info.pgm_hash), pass.window_reads,
                    pass.window_addr64_reads);
        std::fflush(stdout);
    }
    // Comes last, when the walker and the flat buffer's size are settled.
    info.RefreshFlatBuf();
}

} // namespace Shader::Optimization
