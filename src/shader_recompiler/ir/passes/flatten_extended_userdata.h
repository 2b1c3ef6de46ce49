// The walker compiler's state for one shader and its code generation,
// shared by the pass and its generator. Internal to the pass.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/ir/srt_gvn_table.h"
#include "shader_recompiler/ir/value.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Shader {
struct Info;
}

namespace Shader::Optimization {

// Immediates first, by value; then instructions in program order.
struct PointerListCompare {
    const std::unordered_map<const IR::Inst*, u64>* order = nullptr;
    bool operator()(const IR::Value& a, const IR::Value& b) const;
};

// The reads of one table by offset; reads sharing pointer and offset share
// the slot, whatever their value numbers.
using UseList = std::map<IR::Value, std::vector<IR::Inst*>, PointerListCompare>;

struct PassInfo {
    explicit PassInfo(Info& info_) : info{info_} {}

    Info& info;
    u32 window_reads = 0;
    u32 window_addr64_reads = 0;
    SrtGvnTable gvn;
    std::unordered_map<IR::Inst*, UseList> use_lists;
    std::map<u32, IR::Inst*> root_pointers;
    tsl::robin_map<u32, IR::Inst*> representatives;
    // Program order of every instruction, for the use lists.
    std::unordered_map<const IR::Inst*, u64> order;
    u32 next_slot = 16;
    // The extent each table is read for at fixed offsets, in bytes.
    std::unordered_map<IR::Inst*, u32> extents;

    UseList& ListOf(IR::Inst* pointer) {
        return use_lists.try_emplace(pointer, PointerListCompare{&order}).first->second;
    }
};

// The highest slot a read may take: slots are 16 bits.
inline constexpr u32 MaxSlot = 0xFFFF;

[[nodiscard]] u32 GetFlatbufOffset(const IR::Inst& inst);
void SetFlatbufOffset(IR::Inst& inst, u32 slot);
// Whether the read is served by a window of its table.
[[nodiscard]] bool IsWindowRead(const IR::Inst& inst);
[[nodiscard]] bool IsAddr64Read(const IR::Inst& inst);

// Emits the walk of a pointer's table and, after it, of the tables its
// entries point to. A window that would pass the last slot refuses the
// shader (TranslationError).
void VisitPointer(const IR::Value& offset, IR::Inst* pointer, PassInfo& pass,
                  Xbyak::CodeGenerator& gen);
// The walker prologue and epilogue around the roots' visits.
void EmitPrologue(Xbyak::CodeGenerator& gen);
void EmitEpilogue(Xbyak::CodeGenerator& gen);

} // namespace Shader::Optimization
