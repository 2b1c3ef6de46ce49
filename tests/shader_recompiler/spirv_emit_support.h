// Hand-built IR programs for the SPIR-V emitter's tests: a program with its
// pools and shader record, blocks appended to it and its syntax list, the
// device's profile, and buffer resources of the kinds the passes add.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace SpirvEmitTest {

using namespace Shader;
using IR::IREmitter;

// Lavapipe's facts as the pipeline cache would record them.
Profile DeviceProfile();

RuntimeInfo ComputeRuntime(u32 size_x, u32 shared_bytes = 0);
RuntimeInfo VertexRuntime();
RuntimeInfo FragmentRuntime();

class Program {
  public:
    explicit Program(HwStage stage, SwStage l_stage);

    // A block appended to the block list.
    IR::Block* NewBlock();
    // One block holding Prologue; body() fills it; then Epilogue and the
    // end of the program.
    template <typename Body> void Straight(Body&& body) {
        IR::Block* block = NewBlock();
        IREmitter ir{*block};
        ir.Prologue();
        body(ir);
        ir.Epilogue();
        AddBlock(block);
        AddReturn();
    }

    void AddBlock(IR::Block* block);
    void AddIf(const IR::U1& cond, IR::Block* body, IR::Block* merge);
    void AddEndIf(IR::Block* merge);
    void AddLoop(IR::Block* body, IR::Block* continue_block, IR::Block* merge);
    void AddRepeat(const IR::U1& cond, IR::Block* header, IR::Block* merge);
    void AddBreak(const IR::U1& cond, IR::Block* merge, IR::Block* skip);
    void AddReturn();

    // Buffer resources; each returns its handle. Flat and page-table
    // buffers are bound by the host, so their descriptors read as null.
    u32 AddFlatBuffer();
    u32 AddBuffer(IR::Type used_types, bool written);
    u32 AddBufferOfType(BufferType type, IR::Type used_types, bool written);
    // Adds the page table and fault bitmap and marks direct reads.
    void AddDirectMemory();

    std::vector<u32> Emit(const Profile& profile, const RuntimeInfo& runtime,
                          Backend::Bindings& bindings);
    std::vector<u32> Emit(const Profile& profile, const RuntimeInfo& runtime) {
        Backend::Bindings bindings{};
        return Emit(profile, runtime, bindings);
    }

    Shader::Pools pools;
    Info info;
    IR::Program program{info};
};

// Every instruction of the disassembly whose text contains the needle.
std::vector<std::string> Lines(const std::string& disassembly, const std::string& needle);

} // namespace SpirvEmitTest
