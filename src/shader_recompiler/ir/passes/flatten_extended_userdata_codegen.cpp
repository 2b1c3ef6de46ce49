// The walker's code: one visit per table, straight-line but for the hook
// calls. RDI holds the host address of the current table and R9 its guest
// address, RSI the flat buffer, R8 the context; R10D carries the offset
// being computed and then the dword copied, R11 that dword's guest address.
// Guest memory is read only by 32-bit loads into R10D and, for runs of
// dwords copied eight or four at a time, loads into YMM0 or XMM0.
//
// Each table's readable length, from its load, sits on the stack while the
// table is visited. Loads at fixed offsets are covered by the extent the
// load was asked for; every other load is compared with the length and
// reads a zero in the context when it lies past it.
#include <algorithm>

#include "common/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata.h"
#include "shader_recompiler/srt_walker_code.h"

namespace Shader::Optimization {

namespace {

using namespace Xbyak::util;
using IR::Opcode;
using Gen = Xbyak::CodeGenerator;

// Runs of fewer dwords are copied one by one.
constexpr u32 MinVectorRun = 8;

bool IsBindTimeOffset(const IR::Value& value) {
    if (value.IsImmediate()) return true;
    const IR::Inst& inst = *value.Inst();
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return !IsWindowRead(inst);
    case Opcode::ReadConstBuffer:
    case Opcode::GetUserData:
        return true;
    default:
        break;
    }
    if (!IsSrtOffsetOperation(inst.GetOpcode()) && inst.GetOpcode() != Opcode::ReadFirstLane) {
        return false;
    }
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        if (!IsBindTimeOffset(inst.Arg(i))) return false;
    }
    return true;
}

u32 FieldMask(u32 count) {
    return count >= 32 ? ~0u : (1u << count) - 1;
}

// An offset operation of immediates, as folding computes it.
u32 Evaluate(Opcode op, u32 a, u32 b, u32 c) {
    switch (op) {
    case Opcode::IAdd32:
        return a + b;
    case Opcode::ISub32:
        return a - b;
    case Opcode::IMul32:
        return a * b;
    case Opcode::ShiftLeftLogical32:
        return a << (b & 31);
    case Opcode::ShiftRightLogical32:
        return a >> (b & 31);
    case Opcode::BitwiseAnd32:
        return a & b;
    case Opcode::BitwiseOr32:
        return a | b;
    case Opcode::BitwiseXor32:
        return a ^ b;
    case Opcode::BitwiseNot32:
        return ~a;
    case Opcode::UMin32:
        return std::min(a, b);
    case Opcode::UMax32:
        return std::max(a, b);
    case Opcode::BitFieldUExtract:
        return b >= 32 ? 0 : (a >> b) & FieldMask(c);
    default:
        return 0;
    }
}

struct Compiler {
    PassInfo& pass;
    Gen& g;

    // Leaves the value in R10D; false, with the stack as it was, when the
    // walker cannot compute it.
    bool Compute(const IR::Value& value) {
        if (value.IsImmediate()) {
            g.mov(r10d, value.U32());
            return true;
        }
        IR::Inst& inst = *value.Inst();
        const Opcode op = inst.GetOpcode();
        if (IsSrtOffsetOperation(op) && inst.AreAllArgsImmediates()) {
            const auto arg = [&](std::size_t i) {
                return i < inst.NumArgs() ? inst.Arg(i).U32() : 0u;
            };
            g.mov(r10d, Evaluate(op, arg(0), arg(1), arg(2)));
            return true;
        }
        switch (op) {
        case Opcode::IAdd32:
        case Opcode::ISub32:
        case Opcode::IMul32:
        case Opcode::BitwiseAnd32:
        case Opcode::BitwiseOr32:
        case Opcode::BitwiseXor32:
        case Opcode::UMin32:
        case Opcode::UMax32:
            return Binary(op, inst.Arg(0), inst.Arg(1));
        case Opcode::ShiftLeftLogical32:
        case Opcode::ShiftRightLogical32:
            return Shift(op == Opcode::ShiftLeftLogical32, inst.Arg(0), inst.Arg(1));
        case Opcode::BitwiseNot32:
            if (!Compute(inst.Arg(0))) return false;
            g.not_(r10d);
            return true;
        case Opcode::BitFieldUExtract:
            return Extract(inst.Arg(0), inst.Arg(1), inst.Arg(2));
        case Opcode::ReadConst:
            if (IsWindowRead(inst)) return false;
            [[fallthrough]];
        case Opcode::ReadConstBuffer: {
            const auto it = pass.representatives.find(pass.gvn.GetValueNumber(value));
            const u32 slot = it == pass.representatives.end() ? 0 : GetFlatbufOffset(*it->second);
            if (slot == 0) return false;
            g.mov(r10d, g.dword[rsi + 4 * slot]);
            return true;
        }
        case Opcode::GetUserData: {
            const u32 reg = static_cast<u32>(inst.Arg(0).ScalarReg());
            if (reg >= MaxUserData) return false;
            g.mov(r10d, g.dword[rsi + 4 * reg]);
            return true;
        }
        case Opcode::ReadFirstLane:
            if (pass.info.Options().window_addr64_only) {
                LOG_ERROR(Render_Recompiler, "Unexpected instruction for offset computation, {}",
                          op);
                return false;
            }
            return Compute(inst.Arg(0));
        default:
            LOG_ERROR(Render_Recompiler, "Unexpected instruction for offset computation, {}", op);
            return false;
        }
    }

    // Applies the operation to R10D and an immediate.
    void WithImmediate(Opcode op, u32 k, bool k_first) {
        switch (op) {
        case Opcode::IAdd32:
            g.add(r10d, k);
            break;
        case Opcode::ISub32:
            if (k_first) {
                g.neg(r10d);
                g.add(r10d, k);
            } else {
                g.sub(r10d, k);
            }
            break;
        case Opcode::IMul32:
            g.imul(r10d, r10d, static_cast<int>(k));
            break;
        case Opcode::BitwiseAnd32:
            g.and_(r10d, k);
            break;
        case Opcode::BitwiseOr32:
            g.or_(r10d, k);
            break;
        case Opcode::BitwiseXor32:
            g.xor_(r10d, k);
            break;
        case Opcode::UMin32:
        case Opcode::UMax32:
            g.mov(ecx, k);
            g.cmp(r10d, ecx);
            op == Opcode::UMin32 ? g.cmova(r10d, ecx) : g.cmovb(r10d, ecx);
            break;
        default:
            break;
        }
    }

    bool Binary(Opcode op, const IR::Value& a, const IR::Value& b) {
        if (b.IsImmediate() || a.IsImmediate()) {
            const bool k_first = a.IsImmediate();
            if (!Compute(k_first ? b : a)) return false;
            WithImmediate(op, (k_first ? a : b).U32(), k_first);
            return true;
        }
        if (!Compute(a)) return false;
        g.push(r10);
        if (!Compute(b)) {
            g.add(rsp, 8);
            return false;
        }
        const Xbyak::Address top = g.dword[rsp];
        switch (op) {
        case Opcode::IAdd32:
            g.add(r10d, top);
            break;
        case Opcode::ISub32:
            g.neg(r10d);
            g.add(r10d, top);
            break;
        case Opcode::IMul32:
            g.imul(r10d, top);
            break;
        case Opcode::BitwiseAnd32:
            g.and_(r10d, top);
            break;
        case Opcode::BitwiseOr32:
            g.or_(r10d, top);
            break;
        case Opcode::BitwiseXor32:
            g.xor_(r10d, top);
            break;
        case Opcode::UMin32:
            g.cmp(r10d, top);
            g.cmova(r10d, top);
            break;
        case Opcode::UMax32:
            g.cmp(r10d, top);
            g.cmovb(r10d, top);
            break;
        default:
            break;
        }
        g.add(rsp, 8);
        return true;
    }

    bool Shift(bool left, const IR::Value& a, const IR::Value& b) {
        const auto shift_cl = [&] { left ? g.shl(r10d, cl) : g.shr(r10d, cl); };
        if (b.IsImmediate()) {
            if (!Compute(a)) return false;
            const u8 k = static_cast<u8>(b.U32() & 31);
            left ? g.shl(r10d, k) : g.shr(r10d, k);
            return true;
        }
        if (a.IsImmediate()) {
            if (!Compute(b)) return false;
            g.mov(ecx, r10d);
            g.mov(r10d, a.U32());
            shift_cl();
            return true;
        }
        if (!Compute(b)) return false;
        g.push(r10);
        if (!Compute(a)) {
            g.add(rsp, 8);
            return false;
        }
        g.pop(rcx);
        shift_cl();
        return true;
    }

    // Offsets past the register give 0 and counts of 32 or more the whole
    // rest, as folding has them.
    bool Extract(const IR::Value& base, const IR::Value& offset, const IR::Value& count) {
        if (!Compute(base)) return false;
        if (offset.IsImmediate()) {
            if (offset.U32() >= 32) {
                g.mov(r10d, 0u);
            } else {
                g.shr(r10d, static_cast<u8>(offset.U32()));
            }
        } else {
            g.push(r10);
            if (!Compute(offset)) {
                g.add(rsp, 8);
                return false;
            }
            g.mov(ecx, r10d);
            g.pop(r10);
            g.shr(r10d, cl);
            g.mov(edx, 0u);
            g.cmp(ecx, 31);
            g.cmova(r10d, edx);
        }
        if (count.IsImmediate()) {
            if (count.U32() < 32) g.and_(r10d, FieldMask(count.U32()));
            return true;
        }
        g.push(r10);
        if (!Compute(count)) {
            g.add(rsp, 8);
            return false;
        }
        g.mov(ecx, r10d);
        g.mov(edx, 1u);
        g.shl(edx, cl);
        g.dec(edx);
        g.mov(eax, ~0u);
        g.cmp(ecx, 31);
        g.cmova(edx, eax);
        g.pop(r10);
        g.and_(r10d, edx);
        return true;
    }

    // The dword at byte offset R10 of the current table, bounded by the
    // table's length on the stack, into R10D and its address into R11.
    void BoundedLoad() {
        g.lea(r11, g.ptr[r9 + r10]);
        g.lea(rcx, g.ptr[r10 + 4]);
        g.cmp(rcx, g.qword[rsp]);
        g.lea(rcx, g.ptr[rdi + r10]);
        g.cmova(rcx, g.qword[r8 + SrtCode::CtxZeroDword]);
        g.cmova(r11, g.qword[r8 + SrtCode::CtxZeroValue]);
        g.mov(r10d, g.dword[rcx]);
    }

    void FixedLoad(u32 k) {
        if (u64{k} * 4 + 4 > SrtCode::ExtentCap) {
            g.mov(r10d, static_cast<u32>(u64{k} * 4));
            BoundedLoad();
            return;
        }
        g.lea(r11, g.ptr[r9 + 4 * k]);
        g.mov(r10d, g.dword[rdi + 4 * k]);
    }

    void Store(u32 slot) {
        g.mov(g.dword[rsi + 4 * slot], r10d);
        g.mov(rax, g.qword[r8 + SrtCode::CtxSources]);
        g.mov(g.qword[rax + 8 * slot], r11);
    }

    // The source of dword k + i of the current table into slot + i.
    void SingleSource(u32 k, u32 slot, u32 i) {
        g.lea(r11, g.ptr[r9 + 4 * (k + i)]);
        g.mov(g.qword[rax + 8 * (slot + i)], r11);
    }

    // The count dwords from dword k of the current table on into the slots
    // from slot on, all of them at fixed offsets: eight, then four at a
    // time when the host allows, their sources four at a time from YMM1 and
    // YMM3 in turn between the copies.
    void CopyRun(u32 k, u32 slot, u32 count) {
        // Past the cap the table's extent no longer covers the loads.
        const auto fits = [&](u32 from, u32 n) {
            return from + n <= count && (u64{k} + from + n) * 4 <= SrtCode::ExtentCap;
        };
        u32 i = 0;
        if (count >= MinVectorRun && SrtCode::VectorCopies()) {
            // Eights, then at most one four.
            u32 copied = 0;
            while (fits(copied, 8))
                copied += 8;
            if (fits(copied, 4)) copied += 4;
            g.mov(rax, g.qword[r8 + SrtCode::CtxSources]);
            // The runner aligns the sources to a cache line: single ones up
            // to a 32-byte boundary, so that no store of four straddles two
            // lines, and single ones after the last four.
            u32 next = 0;
            for (; next < copied && (slot + next) % 4 != 0; ++next)
                SingleSource(k, slot, next);
            const u32 fours = (copied - next) / 4;
            // Each register steps eight dwords: one stepping four made its
            // chain of adds, one per store, the run's critical path.
            if (fours != 0) {
                g.lea(r11, g.ptr[r9 + 4 * (k + next)]);
                g.vmovq(xmm1, r11);
                g.vpbroadcastq(ymm1, xmm1);
                g.vpaddq(ymm1, ymm1, g.yword[r8 + SrtCode::CtxLanes]);
                g.vmovdqu(ymm2, g.yword[r8 + SrtCode::CtxStep]);
                if (fours > 1) g.vpaddq(ymm3, ymm1, ymm2);
                if (fours > 2) g.vpaddq(ymm2, ymm2, ymm2);
            }
            u32 stored = 0;
            for (u32 width = 8; i < copied; i += width) {
                width = fits(i, 8) ? 8 : 4;
                if (width == 8) {
                    g.vmovdqu(ymm0, g.yword[rdi + 4 * (k + i)]);
                    g.vmovdqu(g.yword[rsi + 4 * (slot + i)], ymm0);
                } else {
                    g.vmovdqu(xmm0, g.xword[rdi + 4 * (k + i)]);
                    g.vmovdqu(g.xword[rsi + 4 * (slot + i)], xmm0);
                }
                for (; stored < fours && next < i + width; ++stored, next += 4) {
                    const Xbyak::Ymm& sources = stored % 2 == 0 ? ymm1 : ymm3;
                    g.vmovdqu(g.yword[rax + 8 * (slot + next)], sources);
                    // Adds only for stores still to come.
                    if (stored + 2 < fours) g.vpaddq(sources, sources, ymm2);
                }
            }
            for (; next < copied; ++next)
                SingleSource(k, slot, next);
            g.vzeroupper();
        }
        for (; i < count; ++i) {
            FixedLoad(k + i);
            Store(slot + i);
        }
    }

    // How many reads from `it` on are of consecutive fixed offsets within
    // the extent cap, all of them taking the next slots.
    u32 RunLength(UseList::const_iterator it, UseList::const_iterator end) const {
        u32 count = 0;
        const u32 k = it->first.U32();
        for (; it != end && it->first.IsImmediate(); ++it, ++count) {
            const u64 dword = u64{k} + count;
            if (it->first.U32() != dword || dword * 4 + 4 > SrtCode::ExtentCap ||
                u64{pass.next_slot} + count > MaxSlot) {
                break;
            }
        }
        return count;
    }

    bool WindowsAllowed(const IR::Inst& read) const {
        return !pass.info.Options().window_addr64_only || IsAddr64Read(read);
    }

    // Bytes of the table read at fixed offsets, including the pointers
    // loaded from it.
    u32 ExtentOf(const UseList& list) const {
        u64 extent = 0;
        for (const auto& [offset, reads] : list) {
            if (offset.IsImmediate()) {
                const bool pointer = std::any_of(reads.begin(), reads.end(), [&](IR::Inst* r) {
                    return pass.use_lists.contains(r);
                });
                const u64 end = u64{offset.U32()} * 4 + (pointer ? 8 : 4);
                if (end <= SrtCode::ExtentCap) extent = std::max(extent, end);
            } else if (reads.front()->GetOpcode() == Opcode::ReadConst) {
                extent = std::max<u64>(extent, u64{pass.info.Options().const_window_dwords} * 4);
            }
        }
        return static_cast<u32>(extent);
    }

    void Unflattened() { LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker"); }

    void Visit(const IR::Value& offset, IR::Inst* pointer);
};

void Compiler::Visit(const IR::Value& offset, IR::Inst* pointer) {
    const Opcode op = pointer->GetOpcode();
    if ((op == Opcode::ReadConst || op == Opcode::ReadConstBuffer) &&
        GetFlatbufOffset(*pointer) == 0) {
        return;
    }
    const auto list_it = pass.use_lists.find(pointer);
    ASSERT_MSG(list_it != pass.use_lists.end(), "Pointer without a use list");
    const UseList& list = list_it->second;
    if (offset.IsInst()) {
        if (!Compute(offset)) {
            Unflattened();
            return;
        }
        g.shl(r10d, 2);
    }
    g.mov(rcx, g.qword[rsp]);
    g.push(rdi);
    g.push(r9);
    g.push(rsi);
    g.push(r8);
    g.mov(rsi, r9);
    if (offset.IsInst()) {
        g.mov(edx, r10d);
    } else {
        g.mov(rdx, u64{offset.U32()} * 4);
    }
    g.mov(r9d, ExtentOf(list));
    g.mov(r11, rsp);
    g.and_(rsp, -16);
    g.push(r11);
    g.push(r11);
    g.call(g.qword[r8]);
    g.pop(r11);
    g.pop(rsp);
    g.pop(r8);
    g.pop(rsi);
    g.mov(rdi, rax);
    g.mov(r9, rdx);
    g.push(g.qword[r8 + SrtCode::CtxLimit]);

    std::vector<IR::Inst*> windowed;
    const auto give = [](const std::vector<IR::Inst*>& reads, u32 slot) {
        for (IR::Inst* read : reads)
            SetFlatbufOffset(*read, slot);
    };
    for (auto it = list.begin(); it != list.end(); ++it) {
        const auto& [o, reads] = *it;
        IR::Inst* read = reads.front();
        const bool is_const = read->GetOpcode() == Opcode::ReadConst;
        if (o.IsInst() && is_const && !IsBindTimeOffset(o)) {
            if (WindowsAllowed(*read)) {
                windowed.insert(windowed.end(), reads.begin(), reads.end());
            } else {
                Unflattened();
            }
            continue;
        }
        if (pass.next_slot > MaxSlot) {
            LOG_ERROR(Render_Recompiler, "Flat buffer full: read left to guest memory");
            continue;
        }
        if (o.IsImmediate()) {
            const u32 run = RunLength(it, list.end());
            if (run >= MinVectorRun) {
                CopyRun(o.U32(), pass.next_slot, run);
                for (u32 i = 0; i < run; ++i, ++it)
                    give(it->second, pass.next_slot++);
                --it;
                continue;
            }
            FixedLoad(o.U32());
        } else if (Compute(o)) {
            g.shl(r10d, 2);
            g.mov(r10d, r10d);
            BoundedLoad();
        } else {
            if (is_const && WindowsAllowed(*read)) {
                windowed.insert(windowed.end(), reads.begin(), reads.end());
            } else {
                Unflattened();
            }
            continue;
        }
        const u32 slot = pass.next_slot++;
        Store(slot);
        give(reads, slot);
    }
    if (!windowed.empty()) {
        const u32 window = pass.info.Options().const_window_dwords;
        pass.window_reads += static_cast<u32>(windowed.size());
        for (IR::Inst* read : windowed)
            pass.window_addr64_reads += IsAddr64Read(*read) ? 1 : 0;
        const u32 base = pass.next_slot;
        if (u64{base} + window - 1 > MaxSlot) {
            Gcn::Refuse("Window of {} dwords past the flat buffer's last slot ({})", window, base);
        }
        CopyRun(0, base, window);
        pass.next_slot += window;
        for (IR::Inst* read : windowed) {
            const u64 flags = read->Flags<u64>();
            read->SetFlags<u64>((flags & ~u64{0x1FFFF}) | base | 0x10000);
        }
    }
    for (const auto& [o, reads] : list) {
        for (IR::Inst* read : reads) {
            if (pass.use_lists.contains(read)) Visit(o, read);
        }
    }
    g.add(rsp, 8);
    g.pop(r9);
    g.pop(rdi);
}

} // namespace

void VisitPointer(const IR::Value& offset, IR::Inst* pointer, PassInfo& pass, Gen& gen) {
    Compiler{pass, gen}.Visit(offset, pointer);
}

void EmitPrologue(Gen& g) {
    g.mov(r8, rdx);
    g.xor_(r9d, r9d);
    g.push(SrtCode::UserDataBytes);
}

void EmitEpilogue(Gen& g) {
    g.add(rsp, 8);
    g.ret();
}

} // namespace Shader::Optimization
