// Helpers shared by the IR tests: pools and blocks, typed inputs, a compact
// rendering of what a block holds, the use-record validator, and a runner
// for fatal paths in a child process.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace IrTest {

using namespace Shader::IR;

// Empty when every operand that refers to an instruction has exactly one use
// record {user, index} on it, every record names a live operand slot that
// refers back, and every instruction involved is in one of the blocks;
// otherwise one line per fault.
std::string ValidateUses(std::span<Block* const> blocks);

// Instructions and blocks of one test; blocks go before instructions.
class Pools {
  public:
    Pools();
    ~Pools();
    Block* NewBlock();

  private:
    InstPool insts{8192};
    Common::ObjectPool<Block> blocks{32};
};

// Values of each type, made as phis (whose type is their flag word) in a
// block of their own, so that operations see exactly the type they need.
struct Inputs {
    explicit Inputs(Block& block);
    Value Make(Type type, const std::string& name);

    Block& block;
    std::map<const Inst*, std::string> names;
    Value u1, u8, u16, u32, u32b, u32c, u64, u64b, f16, f32, f32b, f32c, f64, f64b, f64c;
    Value u32x2, u32x2b, u32x3, u32x4, f32x2, f32x2b, f32x3, f32x4, f32x4b, handle, address;
};

// "Op(arg, ...)" for each instruction of the block, joined by "; ", with
// " flags=0x.." when the flag word is set. Inputs print by name, the
// block's own instructions as %0, %1, ... in list order, immediates as
// 5, 1.5f, 7u64, true, F64:<bits>; a non-empty result follows as "-> value:Type".
std::string Render(const Block& block, const Inputs& inputs, const Value& result = {});

// The text of a value as Render prints it.
std::string RenderValue(const Value& value, const Block& block, const Inputs& inputs);

struct ChildResult {
    int exit_code = -1; // -1 when ended by a signal
    std::string err;
    // The line after "Assertion Failed!" or "Unreachable code!"; "<none>"
    // when the output holds neither.
    std::string message;
};

// Runs body in a forked child with its standard error captured.
ChildResult RunInChild(const std::function<void()>& body);

// One emitter operation and what it must make: the Render text of its
// block and result, or, when fatal is set, the message of the fatal check
// it ends in (a prefix when the text ends in "...").
struct EmitCase {
    const char* what;
    std::function<Value(IREmitter&, const Inputs&)> emit;
    const char* made = "";
    const char* fatal = nullptr;
};

// Each case on a fresh block, fatal ones in a child process; made ones are
// also validated.
void RunEmitCases(std::span<const EmitCase> cases);

} // namespace IrTest
