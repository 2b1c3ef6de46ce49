// The evaluator's driver: operands, guest registers and inputs, lanes,
// composites and packing.
#include "ir_eval.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "ir_eval_value.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace IrEval {

using namespace Detail;
using Shader::IR::Inst;
using Shader::IR::Opcode;
using Shader::IR::Type;
using Shader::IR::Value;

// Each lane keeps its own copy of the 64-bit mask, split into two 32-bit halves, so this fills all
// lanes with the same pair. Later writes to VCC_LO or VCC_HI may make the copies differ from lane
// to lane.
void WaveState::SetVcc(u64 mask) {
    vcc_lo.fill(static_cast<u32>(mask));
    vcc_hi.fill(static_cast<u32>(mask >> 32));
}

// Rejoins the copy held by one lane. The high half is widened before the shift, because shifting a
// 32-bit value by 32 is undefined in C++.
u64 WaveState::Vcc(u32 lane) const {
    return u64{vcc_lo[lane]} | (u64{vcc_hi[lane]} << 32);
}

// Gives one line per entry, undefined writes before unsupported instructions. An empty string
// means that nothing was reported.
std::string Report::Text() const {
    std::string text;
    for (const std::string& line : undefined) {
        text += "undefined: " + line + "\n";
    }
    for (const std::string& line : unsupported) {
        text += "unsupported: " + line + "\n";
    }
    return text;
}

namespace {

// Puts the same bits in component 0 of every lane, which is where scalar operands are read from.
// Immediates and results shared by the whole wave are built this way.
WaveValue Broadcast(u64 bits) {
    WaveValue value;
    for (Lane& lane : value.lanes) {
        lane.c[0] = bits;
    }
    return value;
}

WaveValue FromLanes(const Lanes& lanes) {
    WaveValue value;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        value.lanes[lane].c[0] = lanes[lane];
    }
    return value;
}

// Spreads a mask so that lane i holds bit i as 0 or 1. With mask 5, lanes 0 and 2 hold 1 and the
// others 0. StoreMask does the reverse.
WaveValue FromMask(u64 mask) {
    WaveValue value;
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        value.lanes[lane].c[0] = (mask >> lane) & 1;
    }
    return value;
}

// The one value all lanes hold, or nothing.
std::optional<u64> Uniform(const WaveValue& value) {
    // A single undefined lane is enough to refuse, since its bits cannot be compared meaningfully.
    // Only component 0 is looked at, so this suits scalars and not composites.
    if (value.undefined != 0) return std::nullopt;
    for (const Lane& lane : value.lanes) {
        if (lane.c[0] != value.lanes[0].c[0]) return std::nullopt;
    }
    return value.lanes[0].c[0];
}

// Two 16-bit fields (first at bit 0) of a word; `fn` maps each.
template <typename Fn> void Split16(u32 word, Lane& out, Fn fn) {
    out.c[0] = fn(word & 0xFFFF);
    out.c[1] = fn(word >> 16);
}

// Moves the field's top bit to bit 31, then shifts back arithmetically to copy it downwards. For
// 16 bits, 0x8000 becomes 0x80000000 and then 0xFFFF8000. `bits` must be 1 to 32, as 0 would shift
// by the full width.
u32 SignExtend(u32 value, u32 bits) {
    const u32 shift = 32 - bits;
    return static_cast<u32>(static_cast<s32>(value << shift) >> shift);
}

// Clamps to [low, 1], scales and rounds by the current rounding mode, which by default sends ties
// to even: 0.5 * 65535 = 32767.5 gives 32768. Negative results come back as a full 32-bit two's
// complement word, so callers mask to 16 bits. `undefined` is set for a NaN but never cleared, so
// one flag can serve both halves of a pack.
u32 PackNorm(f32 value, f32 low, f32 scale, bool& undefined) {
    if (std::isnan(value)) undefined = true;
    const f32 clamped = std::min(std::max(value, low), 1.0f);
    return static_cast<u32>(static_cast<s32>(std::nearbyint(clamped * scale)));
}

// Evaluates one block for all lanes at once, an instruction at a time in block order. Results are
// kept by instruction address, so the block must stay in place during the run. Guest state is
// changed as the run goes, and a later read in the block sees an earlier write.
class Evaluator {
  public:
    Evaluator(WaveState& state_, Report& report_) : state{state_}, report{report_} {}

    void Run(const Shader::IR::Block& block) {
        for (const Inst& inst : block) {
            Step(inst);
        }
    }

  private:
    // Finds an operand's value: the stored result for an instruction, or an immediate spread over
    // all lanes. The reference is good only until the next Step, which clears `scratch`. Failures
    // are reported and an empty value stands in, so evaluation goes on and one run can collect
    // several problems.
    const WaveValue& Arg(const Inst& inst, std::size_t index) {
        const Value value = inst.Arg(index);
        if (value.IsInst()) {
            // Results are stored once an instruction has been stepped, so an operand must come
            // earlier in the same block to be found here.
            const auto it = values.find(value.Inst());
            if (it != values.end()) return it->second;
            Unsupported(inst, "an operand from outside the block");
            return scratch.emplace_back(WaveValue{});
        }
        u64 bits = 0;
        switch (value.Type()) {
        case Type::U1:
            bits = value.U1() ? 1 : 0;
            break;
        case Type::U8:
            bits = value.U8();
            break;
        case Type::U16:
            bits = value.U16();
            break;
        case Type::U32:
            bits = value.U32();
            break;
        case Type::F32:
            // Floats travel as their bit patterns, so integer and float operands share the same
            // 64-bit component.
            bits = Bits(value.F32());
            break;
        case Type::U64:
            bits = value.U64();
            break;
        case Type::F64:
            bits = Bits(value.F64());
            break;
        default:
            Unsupported(inst, "an operand of kind " + Shader::IR::NameOf(value.Type()));
            break;
        }
        return scratch.emplace_back(Broadcast(bits));
    }

    // Reads an index that has to be one U32 constant for the whole wave. A computed index is
    // refused even if all lanes agree on it, and 0 is used after the report.
    u32 ImmArg(const Inst& inst, std::size_t index) {
        const Value value = inst.Arg(index);
        if (value.IsInst() || value.Type() != Type::U32) {
            Unsupported(inst, "a non-immediate index");
            return 0;
        }
        return value.U32();
    }

    void Unsupported(const Inst& inst, const std::string& detail) {
        report.unsupported.push_back(fmt::format("{} with {}", inst.GetOpcode(), detail));
    }

    // A write of guest state: its undefined lanes are reported.
    void Written(const WaveValue& value, const std::string& where) {
        // Undefined values are harmless while they only flow between instructions. They are
        // reported here, when they reach guest state or an event, with the lane mask in hex and
        // the reason the value carries.
        if (value.undefined == 0) return;
        report.undefined.push_back(
            fmt::format("{} (lanes {:#x}): {}", where, value.undefined, value.why));
    }

    // Registers are 32 bits wide per lane, so the upper half of the component is dropped.
    // Undefined lanes are reported but still stored, bits and all; the register itself keeps no
    // undefined mark for later reads.
    void Store(Lanes& target, const WaveValue& value, const std::string& where) {
        Written(value, where);
        for (u32 lane = 0; lane < WaveSize; ++lane) {
            target[lane] = static_cast<u32>(value.lanes[lane].c[0]);
        }
    }

    // Gathers bit 0 of each lane into one 64-bit mask and replaces the target whole, whatever EXEC
    // holds. SCC and EXEC are kept in this form, unlike VCC with its copy per lane.
    void StoreMask(u64& target, const WaveValue& value, const std::string& where) {
        Written(value, where);
        u64 mask = 0;
        for (u32 lane = 0; lane < WaveSize; ++lane) {
            mask |= (value.lanes[lane].c[0] & 1) << lane;
        }
        target = mask;
    }

    // Records a side effect by name, in program order. All operands are checked for undefined
    // lanes first, but their values are not kept in the event. The name is moved away last, since
    // the checks still need it.
    void Event(const Inst& inst, std::string name) {
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            Written(Arg(inst, i), name);
        }
        state.events.push_back(std::move(name));
    }

    void Step(const Inst& inst) {
        // Ends the life of the immediates the previous instruction used, so no reference from Arg
        // may be held from one step to the next.
        scratch.clear();
        const Opcode op = inst.GetOpcode();
        // The handlers are tried in turn, and an empty result means that the opcode belongs to a
        // later one. A handler that knows the opcode must therefore return a value even when the
        // instruction yields nothing, or it would end up reported as unsupported.
        std::optional<WaveValue> result = Guest(inst, op);
        if (!result) result = CrossLane(inst, op);
        if (!result) result = Composite(inst, op);
        // Operands are gathered only once the other handlers have declined. Register and attribute
        // operands are not among the kinds Arg can turn into bits, so fetching them here would
        // report good instructions as unsupported.
        if (!result) {
            std::vector<const WaveValue*> args;
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                args.push_back(&Arg(inst, i));
            }
            result = EvaluateArithmetic(op, args, fmt::format("{}", op));
        }
        // An empty value is stored for an unknown opcode, so instructions that use it still find
        // an operand and do not each add a report of their own.
        if (!result) {
            Unsupported(inst, "no evaluation");
            result = WaveValue{};
        }
        values[&inst] = std::move(*result);
    }

    // Registers, flags, inputs and side effects.
    std::optional<WaveValue> Guest(const Inst& inst, Opcode op) {
        switch (op) {
        case Opcode::Void:
        case Opcode::Prologue:
        case Opcode::Epilogue:
            return WaveValue{};
        // Passes its operand through as a copy, undefined marks and reason included.
        case Opcode::ConditionRef:
            return Arg(inst, 0);
        case Opcode::GetScalarRegister:
            return FromLanes(state.sgpr[static_cast<u32>(inst.Arg(0).ScalarReg())]);
        case Opcode::SetScalarRegister: {
            const u32 reg = static_cast<u32>(inst.Arg(0).ScalarReg());
            Store(state.sgpr[reg], Arg(inst, 1), fmt::format("SGPR{}", reg));
            return WaveValue{};
        }
        case Opcode::GetVectorRegister:
            return FromLanes(state.vgpr[static_cast<u32>(inst.Arg(0).VectorReg())]);
        case Opcode::SetVectorRegister: {
            const u32 reg = static_cast<u32>(inst.Arg(0).VectorReg());
            Store(state.vgpr[reg], Arg(inst, 1), fmt::format("VGPR{}", reg));
            return WaveValue{};
        }
        case Opcode::GetScc:
            return FromMask(state.scc);
        case Opcode::GetExec:
            return FromMask(state.exec);
        // Each lane tests its own bit in its own copy of the mask. Lane 40, for example, reads bit
        // 8 of its VCC_HI.
        case Opcode::GetVcc: {
            WaveValue value;
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                value.lanes[lane].c[0] = (state.Vcc(lane) >> lane) & 1;
            }
            return value;
        }
        case Opcode::GetVccLo:
            return FromLanes(state.vcc_lo);
        case Opcode::GetVccHi:
            return FromLanes(state.vcc_hi);
        case Opcode::GetM0:
            return FromLanes(state.m0);
        case Opcode::SetScc:
            StoreMask(state.scc, Arg(inst, 0), "SCC");
            return WaveValue{};
        case Opcode::SetExec:
            StoreMask(state.exec, Arg(inst, 0), "EXEC");
            return WaveValue{};
        case Opcode::SetVccLo:
            Store(state.vcc_lo, Arg(inst, 0), "VCC_LO");
            return WaveValue{};
        case Opcode::SetVccHi:
            Store(state.vcc_hi, Arg(inst, 0), "VCC_HI");
            return WaveValue{};
        case Opcode::SetM0:
            Store(state.m0, Arg(inst, 0), "M0");
            return WaveValue{};
        case Opcode::GetAttribute:
            return Attribute(inst, static_cast<u32>(inst.Arg(0).Attribute()), ImmArg(inst, 1),
                             ImmArg(inst, 2));
        case Opcode::GetAttributeU32:
            // This input is computed and not looked up: each lane gets a mask of the lanes below
            // it, and the immediate picks the 32-bit half. Lane 35 has 35 ones, so half 0 is
            // 0xFFFFFFFF and half 1 is 7. The half must be 0 or 1, as 2 would shift by 64.
            if (inst.Arg(0).Attribute() == Shader::IR::Attribute::SubgroupLtMask) {
                const u32 half = ImmArg(inst, 1);
                WaveValue value;
                for (u32 lane = 0; lane < WaveSize; ++lane) {
                    const u64 mask = (u64{1} << lane) - 1;
                    value.lanes[lane].c[0] = static_cast<u32>(mask >> (32 * half));
                }
                return value;
            }
            return Attribute(inst, static_cast<u32>(inst.Arg(0).Attribute()), ImmArg(inst, 1), 0);
        // The operand is an offset from the base address in the state. The sum is cut to its low
        // 32 bits.
        case Opcode::GetPcLo:
            return Lanewise<1>({&Arg(inst, 0)}, "GetPcLo", [&](const auto& a, bool&) -> u64 {
                return static_cast<u32>(state.pc_base + a[0]);
            });
        case Opcode::Barrier:
        case Opcode::WorkgroupMemoryBarrier:
        case Opcode::DeviceMemoryBarrier:
        case Opcode::SubgroupBarrier:
        case Opcode::EmitVertex:
        case Opcode::EmitPrimitive:
        case Opcode::Discard:
        case Opcode::DiscardCond:
            Event(inst, fmt::format("{}", op));
            return WaveValue{};
        case Opcode::UndefU1:
        case Opcode::UndefU8:
        case Opcode::UndefU16:
        case Opcode::UndefU32:
        case Opcode::UndefF32:
        case Opcode::UndefU64: {
            // All 64 lanes are marked, with the opcode as the reason. Nothing is reported yet;
            // that happens only if the value reaches a write or an event.
            WaveValue value;
            value.undefined = ~u64{0};
            value.why = fmt::format("{}", op);
            return value;
        }
        default:
            return std::nullopt;
        }
    }

    // Inputs are keyed by attribute, component and vertex together, and the test has to supply
    // each one the block reads. A missing input is reported and not quietly taken as zero.
    WaveValue Attribute(const Inst& inst, u32 attribute, u32 component, u32 vertex) {
        const auto it = state.attributes.find({attribute, component, vertex});
        if (it == state.attributes.end()) {
            Unsupported(inst, fmt::format("no input {} component {} vertex {}",
                                          inst.Arg(0).Attribute(), component, vertex));
            return WaveValue{};
        }
        return FromLanes(it->second);
    }

    // Cross-lane operations.
    std::optional<WaveValue> CrossLane(const Inst& inst, Opcode op) {
        // Turns an operand into one lane number for the whole wave. It gives nothing if lanes
        // differ, if any lane is undefined or if the number reaches `limit`, so callers can index
        // and shift with the result.
        const auto uniform_lane = [&](const WaveValue& lane_value, std::string_view what,
                                      u32 limit) -> std::optional<u32> {
            const std::optional<u64> lane = Uniform(lane_value);
            if (!lane || *lane >= limit) return std::nullopt;
            static_cast<void>(what);
            return static_cast<u32>(*lane);
        };
        const auto undefined = [&](std::string_view why) {
            WaveValue value;
            value.undefined = ~u64{0};
            value.why = fmt::format("{} {}", op, why);
            return value;
        };
        switch (op) {
        case Opcode::LaneId: {
            WaveValue value;
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                value.lanes[lane].c[0] = lane;
            }
            return value;
        }
        case Opcode::Ballot: {
            // Each lane receives the full mask, so one undefined input bit taints the result in
            // all lanes. If only lanes 0 and 2 are true, every lane gets 5.
            const WaveValue& bit = Arg(inst, 0);
            u64 mask = 0;
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                mask |= (bit.lanes[lane].c[0] & 1) << lane;
            }
            WaveValue value = Broadcast(mask);
            if (bit.undefined != 0) {
                value.undefined = ~u64{0};
                value.why = bit.why;
            }
            return value;
        }
        case Opcode::InverseBallot: {
            const WaveValue& mask = Arg(inst, 0);
            const std::optional<u64> bits = Uniform(mask);
            // An undefined mask is handed on as it is to keep its original reason. The new reason
            // is for masks that are defined but differ between lanes.
            if (!bits) return mask.undefined != 0 ? mask : undefined("of a mask lanes differ on");
            return FromMask(*bits);
        }
        case Opcode::BallotFindLsb: {
            const std::optional<u64> bits = Uniform(Arg(inst, 0));
            // Zero has no lowest set bit, and countr_zero would answer 64, which is no lane. It is
            // treated as undefined instead.
            if (!bits || *bits == 0) return undefined("of an empty or divergent mask");
            return Broadcast(static_cast<u64>(std::countr_zero(*bits)));
        }
        case Opcode::GroupAny: {
            const WaveValue& bit = Arg(inst, 0);
            bool any = false;
            for (const Lane& lane : bit.lanes) {
                any |= lane.c[0] != 0;
            }
            WaveValue value = Broadcast(any ? 1 : 0);
            value.Inherit(bit);
            return value;
        }
        // Only lane 0 decides: undefined lanes above it leave the result defined.
        case Opcode::ReadFirstLane: {
            // Every invocation is active, so the first is lane 0.
            WaveValue value = Broadcast(Arg(inst, 0).lanes[0].c[0]);
            if ((Arg(inst, 0).undefined & 1) != 0) value = undefined("of an undefined value");
            return value;
        }
        case Opcode::ReadLane: {
            const std::optional<u32> lane = uniform_lane(Arg(inst, 1), "lane", WaveSize);
            if (!lane) return undefined("of a lane that differs or is past 63");
            const WaveValue& source = Arg(inst, 0);
            if (((source.undefined >> *lane) & 1) != 0) return undefined("of an undefined value");
            return Broadcast(source.lanes[*lane].c[0]);
        }
        case Opcode::WriteLane: {
            const std::optional<u32> lane = uniform_lane(Arg(inst, 2), "lane", WaveSize);
            if (!lane) return undefined("to a lane that differs or is past 63");
            // Starts from a copy of the old value, so the other lanes keep their bits and marks.
            // The chosen lane's mark is cleared because its old content is gone, then set again
            // only if the written value is undefined in that same lane.
            WaveValue value = Arg(inst, 0);
            const WaveValue& written = Arg(inst, 1);
            value.lanes[*lane] = written.lanes[*lane];
            value.undefined &= ~(u64{1} << *lane);
            if (((written.undefined >> *lane) & 1) != 0) value.MarkUndefined(*lane, written.why);
            return value;
        }
        case Opcode::QuadBroadcast: {
            const std::optional<u32> index = uniform_lane(Arg(inst, 1), "index", 4);
            if (!index) return undefined("of an index that differs or is past 3");
            const WaveValue& source = Arg(inst, 0);
            WaveValue value;
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                // Clearing the low two bits gives the first lane of the quad. For lane 6 and index
                // 1 the source is lane 4 + 1 = 5.
                const u32 from = (lane & ~3u) + *index;
                value.lanes[lane] = source.lanes[from];
                if (((source.undefined >> from) & 1) != 0) value.MarkUndefined(lane, source.why);
            }
            return value;
        }
        case Opcode::Shuffle:
        case Opcode::ShuffleXor: {
            const WaveValue& source = Arg(inst, 0);
            const WaveValue& index = Arg(inst, 1);
            WaveValue value;
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                // Shuffle takes the index as the source lane, while ShuffleXor flips bits of the
                // reading lane's own number: lane 5 with index 1 reads lane 4.
                const u64 from =
                    op == Opcode::Shuffle ? index.lanes[lane].c[0] : lane ^ index.lanes[lane].c[0];
                // The range test must come before `from` is used as an array index and a shift
                // count. Unlike ReadLane, the index may differ per lane, so a bad one spoils only
                // the lane that holds it.
                if (from >= WaveSize || ((index.undefined >> lane) & 1) != 0) {
                    value.MarkUndefined(lane, fmt::format("{} past the wave", op));
                    continue;
                }
                value.lanes[lane] = source.lanes[from];
                if (((source.undefined >> from) & 1) != 0) value.MarkUndefined(lane, source.why);
            }
            return value;
        }
        case Opcode::MaskedBitCount32: {
            // BitCount(x & SubgroupLtMask[high]) + y.
            const u32 high = Arg(inst, 2).lanes[0].c[0] != 0 ? 1 : 0;
            // The counter captured by the lambda stands for the lane number, so Lanewise has to
            // call it once for each lane, from 0 upwards with none left out. Lane 40 has 40 ones
            // in `below`: the low half masks with 0xFFFFFFFF and the high half with 0xFF.
            return Lanewise<2>({&Arg(inst, 0), &Arg(inst, 1)}, "MaskedBitCount32",
                               [&, lane = 0u](const auto& a, bool&) mutable -> u64 {
                                   const u64 below = (u64{1} << lane++) - 1;
                                   const u32 mask = static_cast<u32>(below >> (32 * high));
                                   return static_cast<u32>(
                                       std::popcount(static_cast<u32>(a[0]) & mask) + a[1]);
                               });
        }
        default:
            return std::nullopt;
        }
    }

    // Vectors and packing.
    std::optional<WaveValue> Composite(const Inst& inst, Opcode op) {
        const std::string name = fmt::format("{}", op);
        switch (op) {
        case Opcode::CompositeConstructU32x2:
        case Opcode::CompositeConstructU32x3:
        case Opcode::CompositeConstructU32x4:
        case Opcode::CompositeConstructF32x2:
        case Opcode::CompositeConstructF32x3:
        case Opcode::CompositeConstructF32x4: {
            WaveValue value;
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                const WaveValue& element = Arg(inst, i);
                for (u32 lane = 0; lane < WaveSize; ++lane) {
                    value.lanes[lane].c[i] = element.lanes[lane].c[0];
                }
                // Undefined marks are one bit per lane, not per component, so an undefined element
                // marks the whole vector in that lane.
                value.Inherit(element);
            }
            return value;
        }
        case Opcode::CompositeExtractU32x2:
        case Opcode::CompositeExtractU32x3:
        case Opcode::CompositeExtractU32x4:
        case Opcode::CompositeExtractF32x2:
        case Opcode::CompositeExtractF32x3:
        case Opcode::CompositeExtractF32x4: {
            const u32 index = ImmArg(inst, 1);
            WaveValue value = Arg(inst, 0);
            for (Lane& lane : value.lanes) {
                // The picked component moves to component 0, where scalar users look, and the rest
                // are zeroed. The lane's undefined mark stays, even if another component brought
                // it in.
                lane = Lane{{lane.c[index & 3], 0, 0, 0}};
            }
            return value;
        }
        case Opcode::CompositeInsertU32x2:
        case Opcode::CompositeInsertU32x3:
        case Opcode::CompositeInsertU32x4:
        case Opcode::CompositeInsertF32x2:
        case Opcode::CompositeInsertF32x3:
        case Opcode::CompositeInsertF32x4: {
            const u32 index = ImmArg(inst, 2);
            WaveValue value = Arg(inst, 0);
            const WaveValue& element = Arg(inst, 1);
            for (u32 lane = 0; lane < WaveSize; ++lane) {
                value.lanes[lane].c[index & 3] = element.lanes[lane].c[0];
            }
            // The mark of the old vector stays as well, even when the component that caused it has
            // just been replaced.
            value.Inherit(element);
            return value;
        }
        case Opcode::CompositeShuffleU32x2:
        case Opcode::CompositeShuffleU32x3:
        case Opcode::CompositeShuffleU32x4:
        case Opcode::CompositeShuffleF32x2:
        case Opcode::CompositeShuffleF32x3:
        case Opcode::CompositeShuffleF32x4: {
            // The operands are two vectors and then one selector per result component, so a
            // four-operand shuffle has width 2. Selectors count through both vectors in a row: at
            // width 2, selector 3 means component 1 of the second.
            const std::size_t width = inst.NumArgs() - 2;
            const WaveValue& first = Arg(inst, 0);
            const WaveValue& second = Arg(inst, 1);
            WaveValue value;
            for (std::size_t i = 0; i < width; ++i) {
                const u32 pick = ImmArg(inst, 2 + i);
                for (u32 lane = 0; lane < WaveSize; ++lane) {
                    value.lanes[lane].c[i] = pick < width
                                                 ? first.lanes[lane].c[pick & 3]
                                                 : second.lanes[lane].c[(pick - width) & 3];
                }
            }
            // Both sources pass on their undefined lanes, including a source from which no
            // selector picks.
            value.Inherit(first);
            value.Inherit(second);
            return value;
        }
        case Opcode::PackUint2x32:
        case Opcode::PackDouble2x32:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                // Only bits are moved, so the integer and double forms share this code. The mask
                // keeps anything above bit 31 of the first component out of the second's half.
                out.c[0] = (in.c[0] & 0xFFFFFFFF) | (in.c[1] << 32);
            });
        case Opcode::UnpackUint2x32:
        case Opcode::UnpackDouble2x32:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                out.c[0] = in.c[0] & 0xFFFFFFFF;
                out.c[1] = in.c[0] >> 32;
            });
        case Opcode::PackUint2x16:
        case Opcode::PackSint2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                // Both signs share this code because only the low 16 bits count. Without the mask,
                // a negative first component would overwrite the second: (-1, 2) must give
                // 0x0002FFFF.
                out.c[0] = (in.c[0] & 0xFFFF) | ((in.c[1] & 0xFFFF) << 16);
            });
        case Opcode::UnpackUint2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                Split16(static_cast<u32>(in.c[0]), out, [](u32 half) { return u64{half}; });
            });
        case Opcode::UnpackSint2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                // The sign is extended to 32 bits and the rest of the component stays zero, so
                // 0xFFFF becomes 0xFFFFFFFF and not a 64-bit -1.
                Split16(static_cast<u32>(in.c[0]), out,
                        [](u32 half) { return u64{SignExtend(half, 16)}; });
            });
        case Opcode::PackHalf2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                // The first component takes the low half: (1.0, -2.0) packs to 0xC0003C00.
                out.c[0] = u64{F32ToF16(F32(in.c[0]))} | (u64{F32ToF16(F32(in.c[1]))} << 16);
            });
        case Opcode::UnpackHalf2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                Split16(static_cast<u32>(in.c[0]), out,
                        [](u32 half) { return Bits(F16ToF32(static_cast<u16>(half))); });
            });
        case Opcode::PackUnorm2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool& undefined) {
                // With default rounding, (1.0, 0.5) packs to 0x8000FFFF. Values outside [0, 1] are
                // clamped, and a NaN in either component marks the lane undefined.
                out.c[0] = (PackNorm(F32(in.c[0]), 0.0f, 65535.0f, undefined) & 0xFFFF) |
                           ((PackNorm(F32(in.c[1]), 0.0f, 65535.0f, undefined) & 0xFFFF) << 16);
            });
        case Opcode::PackSnorm2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool& undefined) {
                // The mask strips the sign bits above bit 15. -1.0 scales to -32767 and packs as
                // 0x8001, so 0x8000 is never produced from a number.
                out.c[0] = (PackNorm(F32(in.c[0]), -1.0f, 32767.0f, undefined) & 0xFFFF) |
                           ((PackNorm(F32(in.c[1]), -1.0f, 32767.0f, undefined) & 0xFFFF) << 16);
            });
        case Opcode::UnpackUnorm2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                Split16(static_cast<u32>(in.c[0]), out,
                        [](u32 half) { return Bits(static_cast<f32>(half) / 65535.0f); });
            });
        case Opcode::UnpackSnorm2x16:
            return Map(inst, name, [](const Lane& in, Lane& out, bool&) {
                Split16(static_cast<u32>(in.c[0]), out, [](u32 half) {
                    const f32 value = static_cast<f32>(static_cast<s32>(SignExtend(half, 16)));
                    // 0x8000 reads as -32768, which would divide to slightly less than -1. The
                    // clamp makes it equal to 0x8001, which is exactly -1.
                    return Bits(std::max(value / 32767.0f, -1.0f));
                });
            });
        default:
            return std::nullopt;
        }
    }

    // A lane-wise map over the first operand's components.
    template <typename Fn> WaveValue Map(const Inst& inst, std::string_view what, Fn fn) {
        // `fn` sees the whole lane, all components, and may flag it as undefined by its third
        // argument. Marks from the operand are added after the loop, so `fn` need not look at
        // them.
        const WaveValue& in = Arg(inst, 0);
        WaveValue out;
        for (u32 lane = 0; lane < WaveSize; ++lane) {
            bool undefined = false;
            fn(in.lanes[lane], out.lanes[lane], undefined);
            if (undefined) out.MarkUndefined(lane, what);
        }
        out.Inherit(in);
        return out;
    }

    // This refers to the caller's state, which must outlive the evaluator and holds the block's
    // effects after the run.
    WaveState& state;
    Report& report;
    // Filled only at the end of Step, so references that Arg hands out are not disturbed while an
    // instruction is being worked on.
    std::unordered_map<const Inst*, WaveValue> values;
    // Immediates of the current instruction; a deque keeps their addresses.
    std::deque<WaveValue> scratch;
};

} // namespace

// Changes `state` in place and returns only the problems found. Each call starts with no
// instruction results, so values pass from one block to the next through the guest state alone.
Report Evaluate(const Shader::IR::Block& block, WaveState& state) {
    Report report;
    Evaluator{state, report}.Run(block);
    return report;
}

} // namespace IrEval
