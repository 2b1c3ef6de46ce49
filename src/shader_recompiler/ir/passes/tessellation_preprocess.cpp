/*
 * Resolves a tessellation shader's constant buffer ahead of time and marks its LDS accesses with
 * the region they address. TessellationPreprocess first has LocateConstants find the one V# behind
 * the LDS addresses and read the words into a local buffer, then copies strides and bases to the
 * runtime info. ReplaceConstantReads turns reads of that buffer into immediates, tagging the
 * accesses built from a region base through TessConstantUseWalker. Hull shaders then lose their
 * packed invocation fields, a step that needs the runtime info already filled, and constant
 * propagation folds what is left. Shapes that cannot be resolved end in Gcn::Refuse.
 */
#include "shader_recompiler/ir/passes/tessellation_preprocess.h"

#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

// The tag sits above the GDS flag the translator keeps in the low bits.
constexpr u32 RegionShift = 32;

// With UserDataTable as base, dword is the user data register where the descriptor starts;
// otherwise base is the register holding the low half of a table pointer and dword the offset read
// through it.
struct TessConstLocation {
    u32 base; // UserDataTable: the descriptor is in user data
    u32 dword;
    bool operator==(const TessConstLocation&) const = default;
};

bool Is(const Value& value, Opcode opcode) {
    return value.IsInst() && value.Inst()->GetOpcode() == opcode;
}

// Judges the V# by its first dword alone. GetUserData of register 8 gives {UserDataTable, 8};
// ReadConst at offset 12 through a pointer starting in register 2 gives {2, 12}. A register or
// offset that is not an immediate gives no match.
std::optional<TessConstLocation> FindTessConstantSharp(const Inst& read) {
    const Value handle = read.Arg(0);
    if (!Is(handle, Opcode::CompositeConstructU32x4)) return std::nullopt;
    const Value first = handle.Inst()->Arg(0);
    if (Is(first, Opcode::GetUserData)) {
        const Value reg = first.Inst()->Arg(0);
        if (reg.IsInst()) return std::nullopt;
        return TessConstLocation{UserDataTable, static_cast<u32>(reg.ScalarReg())};
    }
    if (!Is(first, Opcode::ReadConst)) return std::nullopt;
    const Value pointer = first.Inst()->Arg(0);
    const Value offset = first.Inst()->Arg(1);
    if (!Is(pointer, Opcode::CompositeConstructU32x2) || offset.IsInst()) return std::nullopt;
    const Value low = pointer.Inst()->Arg(0);
    if (!Is(low, Opcode::GetUserData) || low.Inst()->Arg(0).IsInst()) return std::nullopt;
    return TessConstLocation{static_cast<u32>(low.Inst()->Arg(0).ScalarReg()), offset.U32()};
}

// The first constant-buffer read the address is built from, breadth first.
Inst* FindConstantRead(Inst* address) {
    // Instructions are marked when queued, so address cycles through phis end and shared operands
    // are looked at once.
    std::unordered_set<Inst*> visited{address};
    std::deque<Inst*> queue{address};
    while (!queue.empty()) {
        Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) return inst;
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const Value arg = inst->Arg(i);
            if (arg.IsInst() && visited.insert(arg.Inst()).second) queue.push_back(arg.Inst());
        }
    }
    return nullptr;
}

// Follows a region constant to the LDS addresses built from it. A phi
// reached from two constant reads through different operands mixes regions:
// an access behind it cannot be told apart. Every instruction is entered at
// most once per read and flag, so shared subexpressions cost no more than
// the program's size.
class TessConstantUseWalker {
  public:
    void WalkUsersOf(Inst* read, u32 kind) {
        // Phi entries outlive the walk so that later reads can be compared with earlier ones, and
        // the generation tells the two apart; the visited set serves one read only.
        ++generation;
        visited.clear();
        std::vector<Item> stack;
        Push(stack, *read, kind, false);
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            WalkUsersOfTessConstantHelper(stack, item);
        }
    }

  private:
    struct Item {
        IR::Use use;
        u32 kind;
        bool ambiguous;
    };

    void Push(std::vector<Item>& stack, const Inst& inst, u32 kind, bool ambiguous) {
        for (const IR::Use& use : inst.Uses()) {
            stack.push_back(Item{use, kind, ambiguous});
        }
    }

    void WalkUsersOfTessConstantHelper(std::vector<Item>& stack, Item item) {
        Inst* const user = item.use.user;
        // Operand 0 is the address. A constant reaching an access as stored data says nothing
        // about its region and takes the ordinary path below.
        if (IsTessLdsAccess(*user) && item.use.operand == 0) {
            if (item.ambiguous) {
                Gcn::Refuse("LDS instruction {} accesses ambiguous attribute type",
                            user->GetOpcode());
            }
            // Tags add up, so an address that uses the read along two paths must still be tagged
            // once per walk.
            if (visited.insert({user, false}).second) AddRegionTag(*user, item.kind);
            return;
        }
        if (user->GetOpcode() == Opcode::Phi) {
            // If one read enters a phi by operand 0 and a later read by operand 1, the second walk
            // turns ambiguous from there on. Entering by the same operand again stays unambiguous.
            const auto [entry, fresh] = phis.try_emplace(user, generation, item.use.operand);
            if (!fresh) {
                auto& [seen_generation, operand] = entry->second;
                ASSERT_MSG(seen_generation <= generation, "Phi walk generation out of order");
                if (seen_generation == generation) return;
                seen_generation = generation;
                if (operand != item.use.operand) item.ambiguous = true;
                operand = item.use.operand;
            }
        } else if (!visited.insert({user, item.ambiguous}).second) {
            return;
        }
        Push(stack, *user, item.kind, item.ambiguous);
    }

    struct KeyHash {
        // The standard library has no hash for pairs.
        std::size_t operator()(const std::pair<Inst*, bool>& key) const {
            return std::hash<Inst*>{}(key.first) ^ static_cast<std::size_t>(key.second);
        }
    };

    u32 generation = 0;
    std::unordered_map<Inst*, std::pair<u32, u32>> phis; // generation, operand index
    std::unordered_set<std::pair<Inst*, bool>, KeyHash> visited;
};

TessConstLocation LocateConstants(IR::Program& program, TessellationDataConstantBuffer& constants) {
    Info& info = program.info;
    std::optional<TessConstLocation> location;
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            // Immediate addresses have no constant read behind them to search for.
            if (!IsTessLdsAccess(inst) || !inst.Arg(0).IsInst()) continue;
            Inst* const read = FindConstantRead(inst.Arg(0).Inst());
            if (read == nullptr) continue;
            const std::optional<TessConstLocation> found = FindTessConstantSharp(*read);
            if (!found) Gcn::Refuse("Failed to match tess constant sharp");
            // The first match fixes the location and loads the words; later accesses just have to
            // agree with it.
            if (location) {
                if (*found != *location) Gcn::Refuse("TessConstants V# is ambiguous");
                continue;
            }
            // The dword is stored as s32 below, so 2147483647 is the largest offset that does not
            // turn negative.
            if (found->dword > u32{std::numeric_limits<s32>::max()}) {
                Gcn::Refuse("Tessellation constants at dword {}", found->dword);
            }
            location = found;
            info.tess_consts_ptr_base = found->base;
            info.tess_consts_dword = static_cast<s32>(found->dword);
            if (!info.ReadTessConstantBuffer(constants)) {
                Gcn::Refuse("Tessellation constants at user data {}, dword {} unreadable",
                            found->base, found->dword);
            }
        }
    }
    // Refuse must not return: the next line dereferences the location.
    if (!location) Gcn::Refuse("No LDS access of the tessellation shader uses its constants");
    return *location;
}

void ReplaceConstantReads(IR::Program& program, const TessConstLocation& location,
                          const TessellationDataConstantBuffer& constants, bool hull) {
    TessConstantUseWalker walker;
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::ReadConstBuffer) continue;
            const std::optional<TessConstLocation> found = FindTessConstantSharp(inst);
            // Reads of other constant buffers stay as they are.
            if (!found || *found != location) continue;
            const Value index = inst.Arg(1);
            if (index.IsInst()) Gcn::Refuse("Tessellation constant read with dynamic index");
            const u32 word = index.U32();
            switch (word) {
            case 0:
                if (!hull) Gcn::Refuse("Domain shader reads tessellation constant 0");
                [[fallthrough]];
            case 1:
                inst.ReplaceUsesWith(Value{constants.words[word]});
                break;
            case 2:
            case 3:
            case 5:
                // The walk needs the uses that ReplaceUsesWith then removes. Zeroing the base
                // leaves an address relative to its region: word 5 plus 32 becomes 32, with kind 2
                // kept in the access's tag.
                walker.WalkUsersOf(&inst, word == 5 ? 2 : 1);
                inst.ReplaceUsesWith(Value{0u});
                break;
            case 4:
            case 6:
            case 7:
            case 8:
                // These words stay as buffer reads at run time.
                break;
            default:
                Gcn::Refuse("Tessellation constant read of word {}", word);
            }
        }
    }
}

// Matches the extraction of count bits from bit offset of the packed attribute, with both given as
// U32 immediates.
bool IsPackedHullField(const Inst& inst, u32 offset, u32 count) {
    if (inst.GetOpcode() != Opcode::BitFieldUExtract) return false;
    const Value base = inst.Arg(0);
    const Value first = inst.Arg(1);
    const Value bits = inst.Arg(2);
    return Is(base, Opcode::GetAttributeU32) &&
           base.Inst()->Arg(0).Attribute() == IR::Attribute::PackedHullInvocationInfo &&
           first.IsImmediate() && first.Type() == IR::Type::U32 && first.U32() == offset &&
           bits.IsImmediate() && bits.Type() == IR::Type::U32 && bits.U32() == count;
}

// The patch index within the group is 0 (one patch per host invocation
// group) and the control-point index is the host's invocation id.
void ReplacePackedHullInfo(IR::Program& program, bool pass_through) {
    for (IR::Block* block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (IsPackedHullField(inst, 0, 8)) {
                inst.ReplaceUsesWith(Value{0u});
            } else if (IsPackedHullField(inst, 8, 5)) {
                // A pass-through hull has one output control point, so its invocation id can only
                // be 0.
                if (pass_through) {
                    inst.ReplaceUsesWith(Value{0u});
                    continue;
                }
                // Emitting at the extraction itself puts the new value ahead of the users it is
                // handed to.
                IR::IREmitter ir{*block, it};
                inst.ReplaceUsesWith(ir.GetAttributeU32(IR::Attribute::InvocationId));
            }
        }
    }
}

} // namespace

bool IsTessLdsAccess(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::LoadSharedU32:
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU32:
    case Opcode::WriteSharedU64:
        // A set low bit marks a GDS access, which has no tessellation region.
        return (inst.Flags<u32>() & 1) == 0;
    default:
        return false;
    }
}

u32 RegionTag(const IR::Inst& inst) {
    return static_cast<u32>(inst.Flags<u64>() >> RegionShift);
}

// Adds to the upper half and leaves the translator's low 32 bits alone. Walks from separate reads
// accumulate: kinds 1 and 2 on one access leave tag 3.
void AddRegionTag(IR::Inst& inst, u32 kind) {
    inst.SetFlags(inst.Flags<u64>() + (u64{kind} << RegionShift));
}

// Reads strides and bases that TessellationPreprocess stores for hull shaders, so it means nothing
// before that.
bool IsPassThroughHull(const RuntimeInfo& runtime_info) {
    const auto& tcs = runtime_info.sw.tcs;
    return tcs.hs_output_base == 0 && tcs.ls_stride == tcs.hs_output_cp_stride &&
           tcs.output_control_points == 1;
}

void CheckControlPointStride(u32 stride, const char* what) {
    // Both ends are accepted: 1 and 512 pass, 0 and 513 are refused.
    if (stride == 0 || stride > 512) {
        Gcn::Refuse("{} control-point stride {} outside 1 to 512 bytes", what, stride);
    }
}

void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    const bool hull = program.info.l_stage == SwStage::TessellationControl;
    TessellationDataConstantBuffer constants{};
    const TessConstLocation location = LocateConstants(program, constants);
    if (hull) {
        runtime_info.sw.tcs.ls_stride = constants.words[0];
        runtime_info.sw.tcs.hs_output_cp_stride = constants.words[1];
        runtime_info.sw.tcs.hs_output_base = constants.words[3];
    } else {
        // Word 1, the hull's output control-point stride, is the stride a domain shader reads its
        // control points with.
        runtime_info.sw.tes.ls_stride = constants.words[1];
    }
    ReplaceConstantReads(program, location, constants, hull);
    if (hull) ReplacePackedHullInfo(program, IsPassThroughHull(runtime_info));
    // Runs last, so that address arithmetic on the new immediates and zeroed bases folds.
    ConstantPropagationPass(program.post_order_blocks);
}

} // namespace Shader::Optimization
