#include "shader_recompiler/recompiler.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/post_order.h"

namespace Shader {

namespace {

// The two titles' shaders, by program hash.
constexpr u64 MovieShaderHash = 0xC85D9816;
constexpr u64 AimFocusShaderHash = 0x9F801363;
// The first word of a shader the guest's compiler wrote.
constexpr u32 HeaderWord = 0xBEEB03FF;

constexpr u32 Literal1920 = 0x3A088889;
constexpr u32 Literal3840 = 0x39888889;
constexpr u32 Literal1088 = 0x3A70F0F1;
constexpr u32 Literal2176 = 0x39F0F0F1;

f32 AsFloat(u32 bits) {
    return std::bit_cast<f32>(bits);
}

// The patched copy of the movie shader, or nothing where its four literals
// are not each there once (the shader is then left alone).
std::optional<std::vector<u32>> PatchMovieLiterals(std::span<const u32> code, TitleFixSize movie) {
    const auto refuse = [](u32 literal) {
        std::printf("Shader recompiler: movie literal %08x not found once, shader left alone\n",
                    literal);
        std::fflush(stdout);
        return std::nullopt;
    };
    if (code.empty()) return refuse(Literal1920);
    std::vector<u32> copy(code.begin(), code.end());
    const f32 w = static_cast<f32>(movie.width);
    const f32 h = static_cast<f32>(movie.height);
    const f32 inv_w = 1.0f / w;
    const f32 inv_h = (1080.0f / h) * AsFloat(Literal1088);
    const std::pair<u32, f32> literals[] = {
        {Literal1920, inv_w},
        {Literal3840, inv_w * 0.5f},
        {Literal1088, inv_h},
        {Literal2176, inv_h * 0.5f},
    };
    std::array<std::size_t, 4> positions{};
    for (std::size_t i = 0; i < 4; ++i) {
        const u32 literal = literals[i].first;
        if (std::count(code.begin(), code.end(), literal) != 1) return refuse(literal);
        positions[i] =
            static_cast<std::size_t>(std::find(code.begin(), code.end(), literal) - code.begin());
    }
    for (std::size_t i = 0; i < 4; ++i) {
        copy[positions[i]] = std::bit_cast<u32>(literals[i].second);
    }
    return copy;
}

void LogResolutionLiterals(u64 hash, std::span<const u32> code) {
    static constexpr std::pair<u32, const char*> table[] = {
        {0x3A088889, "1/1920"},   {0x3A72B9D6, "1/1080"},  {0x3A888889, "1/960"},
        {0x3AF2B9D6, "1/540"},    {0x3B088889, "1/480"},   {0x3B72B9D6, "1/270"},
        {0x3A70F0F1, "1/1088"},   {0x3AF0F0F1, "1/544"},   {0x44F00000, "1920"},
        {0x44870000, "1080"},     {0x44700000, "960"},     {0x44070000, "540"},
        {0x43F00000, "480"},      {0x43870000, "270"},     {0x00000780, "int 1920"},
        {0x00000438, "int 1080"}, {0x000003C0, "int 960"}, {0x0000021C, "int 540"},
        {0x000001E0, "int 480"},  {0x0000010E, "int 270"},
    };
    std::string found;
    for (const auto& [value, name] : table) {
        if (std::find(code.begin(), code.end(), value) == code.end()) continue;
        if (!found.empty()) found += ' ';
        found += name;
    }
    if (found.empty()) return;
    std::printf("Shader recompiler: shader %016llx has 1080p literals: %s\n",
                static_cast<unsigned long long>(hash), found.c_str());
    std::fflush(stdout);
}

// Scales the four constants the aim-focus shader reads from its first
// constant buffer dwords by the output's size over 1920x1080.
void ScaleAimFocusConstants(StepContext& context) {
    std::vector<IR::Inst*> collected;
    for (IR::Block* block : context.program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() != IR::Opcode::BitCastF32U32) continue;
            const IR::Value arg = inst.Arg(0);
            if (!arg.IsInst() || arg.Inst()->GetOpcode() != IR::Opcode::ReadConstBuffer) continue;
            const IR::Value index = arg.Inst()->Arg(1);
            if (index.IsInst() || index.U32() > 3) continue;
            collected.push_back(&inst);
        }
    }
    if (collected.size() != 4) {
        std::printf("Shader recompiler: aim focus shader has %zu of its 4 constants, left alone\n",
                    collected.size());
        std::fflush(stdout);
        return;
    }
    const TitleFixSize dof = context.info.Options().dof_focus;
    const f32 sx = static_cast<f32>(dof.width) / 1920.0f;
    const f32 sy = static_cast<f32>(dof.height) / 1080.0f;
    for (IR::Inst* inst : collected) {
        IR::IREmitter ir{*inst->GetParent(), IR::Block::InstructionList::s_iterator_to(*inst)};
        const IR::U32 word{inst->Arg(0)};
        const bool even = inst->Arg(0).Inst()->Arg(1).U32() % 2 == 0;
        const IR::F32 scaled =
            ir.FPMul(ir.BitCast<IR::F32, IR::U32>(word), ir.Imm32(even ? sx : sy));
        inst->ReplaceUsesWith(scaled);
    }
    std::printf("Shader recompiler: aim focus shader %016llx scaled by %.3f x %.3f\n",
                static_cast<unsigned long long>(context.info.pgm_hash), static_cast<double>(sx),
                static_cast<double>(sy));
    std::fflush(stdout);
}

bool IsFragment(const StepContext& context) {
    return context.info.l_stage == SwStage::Fragment;
}

// Structuring places the edges itself, and the SSA values of the graph's
// blocks belong to the graph's form.
void ResetBlocks(StepContext& context) {
    for (IR::Block* block : context.program.blocks) {
        block->SsaRegValues().fill(IR::Value{});
        block->ClearBranches();
    }
}

// The deepest nesting of structured control flow a SPIR-V module may hold;
// Vulkan keeps the language's own limit.
constexpr u32 MaxNestingDepth = 1023;

// How many ifs and loops the deepest block sits in.
u32 NestingDepth(const IR::AbstractSyntaxList& syntax_list) {
    u32 depth = 0;
    u32 deepest = 0;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        using Type = IR::AbstractSyntaxNode::Type;
        if (node.type == Type::If || node.type == Type::Loop) {
            deepest = std::max(deepest, ++depth);
        } else if ((node.type == Type::EndIf || node.type == Type::Repeat) && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void RefuseDeepNesting(const IR::AbstractSyntaxList& syntax_list) {
    if (const u32 depth = NestingDepth(syntax_list); depth > MaxNestingDepth) {
        Gcn::Refuse("Control flow nested {} deep, deeper than the {} a module may hold", depth,
                    MaxNestingDepth);
    }
}

void Structure(StepContext& context) {
    IR::Program& program = context.program;
    // A register setup of its own is the one block of no graph block:
    // structuring leaves it out, and its code goes first into the function's
    // entry, which runs once.
    IR::Block* const setup = program.blocks.empty() || program.blocks.front()->CfgBlock() != nullptr
                                 ? nullptr
                                 : program.blocks.front();
    program.syntax_list = Gcn::BuildASL(context.pools, *context.cfg, context.info);
    if (setup != nullptr) {
        IR::Block* const entry = program.syntax_list.front().block;
        for (IR::Inst& inst : *setup) {
            inst.SetParent(entry);
        }
        entry->Instructions().splice(entry->begin(), setup->Instructions());
    }
    RefuseDeepNesting(program.syntax_list);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().block);
    // Exits are lifted and loops rebuilt while values still live in
    // registers, so that the SSA construction after gives the rebuilt flow
    // its phis.
    // Both nest the code they mask in ifs of their own.
    Optimization::LiftExitsPass(program, context.pools, context.runtime_info, context.profile);
    RefuseDeepNesting(program.syntax_list);
    Optimization::VotedLdsLoopsPass(program, context.pools, context.runtime_info, context.profile);
    RefuseDeepNesting(program.syntax_list);
}

template <const char* Suffix> void Dump(StepContext& context) {
    IR::DumpProgram(context.program, context.info, Suffix);
}

constexpr char PreResDiscover[] = "pre-res-discover.";
constexpr char PreResPatch[] = "pre-res-patch.";
constexpr char PreLowerPhi[] = "pre-lower-phi.";
constexpr char Final[] = "";

// The passes' entries have no work yet: the passes come with their own
// issue and fill them in here.
const TranslationSteps steps{{
    {"InjectClipDistanceAttributes", nullptr,
     [](StepContext& c) { InjectClipDistanceAttributes(c.program, c.runtime_info); }},
    {"LowerFp64ToFp32", [](const StepContext& c) { return c.profile.support_float64 == 0; },
     [](StepContext& c) { Optimization::LowerFp64ToFp32(c.program); }},
    // What the translation left dead, mostly the values of register writes
    // a later write took over, goes before the passes that would walk it.
    {"DeadCodeSweep, SsaRewritePass", nullptr,
     [](StepContext& c) {
         Optimization::DeadCodeSweep(c.program);
         Optimization::SsaRewritePass(c.program);
     }},
    {"ConstantPropagationPass", nullptr,
     [](StepContext& c) { Optimization::ConstantPropagationRemovingVoids(c.program); }},
    {"ReadLaneEliminationPass", nullptr,
     [](StepContext& c) { Optimization::ReadLaneEliminationPass(c.program); }},
    {"TessellationPreprocess, HullShaderTransform",
     [](const StepContext& c) { return c.info.l_stage == SwStage::TessellationControl; },
     [](StepContext& c) {
         Optimization::TessellationPreprocess(c.program, c.runtime_info);
         Optimization::HullShaderTransform(c.program, c.runtime_info);
     }},
    {"TessellationPreprocess, DomainShaderTransform",
     [](const StepContext& c) { return c.info.l_stage == SwStage::TessellationEval; },
     [](StepContext& c) {
         Optimization::TessellationPreprocess(c.program, c.runtime_info);
         Optimization::DomainShaderTransform(c.program, c.runtime_info);
     }},
    {"RingAccessElimination", nullptr,
     [](StepContext& c) { Optimization::RingAccessElimination(c.program, c.runtime_info); }},
    {"DumpProgram pre-res-discover.", nullptr, Dump<PreResDiscover>},
    {"ResourceDiscoverPass", nullptr,
     [](StepContext& c) {
         c.resources = Optimization::ResourceDiscoverPass(c.program, c.profile);
     }},
    {"FlattenExtendedUserdataPass", nullptr,
     [](StepContext& c) { Optimization::FlattenExtendedUserdataPass(c.program); }},
    {"DumpProgram pre-res-patch.", nullptr, Dump<PreResPatch>},
    {"ResourcePatchingPass", nullptr,
     [](StepContext& c) { Optimization::ResourcePatchingPass(c.info, c.resources, c.profile); }},
    {"LowerBufferFormatToRaw", nullptr,
     [](StepContext& c) { Optimization::LowerBufferFormatToRaw(c.program, c.resources); }},
    {"SharedMemorySimplifyPass", nullptr,
     [](StepContext& c) { Optimization::SharedMemorySimplifyPass(c.program, c.profile); }},
    {"SharedMemoryToStoragePass", nullptr,
     [](StepContext& c) {
         Optimization::SharedMemoryToStoragePass(c.program, c.runtime_info, c.profile);
     }},
    {"LowerUserClipPlanes", nullptr,
     [](StepContext& c) { Optimization::LowerUserClipPlanes(c.program, c.runtime_info); }},
    {"PhiSimplificationPass", nullptr,
     [](StepContext& c) { Optimization::PhiSimplificationPass(c.program); }},
    {"InverseBallotEliminationPass", nullptr,
     [](StepContext& c) { Optimization::InverseBallotEliminationPass(c.program); }},
    {"DumpProgram pre-lower-phi.", nullptr, Dump<PreLowerPhi>},
    {"ResetBlocks", nullptr, ResetBlocks},
    {"LowerPhisToRegsPass", nullptr,
     [](StepContext& c) { Optimization::LowerPhisToRegsPass(c.program); }},
    {"BuildASL", nullptr, Structure},
    {"SsaRepairPass, SsaRewritePass", nullptr,
     [](StepContext& c) {
         Optimization::SsaRepairPass(c.program);
         Optimization::SsaRewritePass(c.program);
         // A rebuilt loop takes its values through registers again, and the
         // SSA construction gives the rebuilt flow its phis.
         if (Optimization::VotedLdsLoopsPass(c.program, c.pools, c.runtime_info, c.profile)) {
             Optimization::SsaRepairPass(c.program);
             Optimization::SsaRewritePass(c.program);
         }
     }},
    {"SharedMemoryBarrierPass", nullptr,
     [](StepContext& c) {
         Optimization::SharedMemoryBarrierPass(c.program, c.runtime_info, c.profile);
     }},
    {"DeadCodeEliminationPass", nullptr,
     [](StepContext& c) { Optimization::DeadCodeEliminationPass(c.program); }},
    {"LowerWave64BallotPass", nullptr,
     [](StepContext& c) {
         Optimization::LowerWave64BallotPass(c.program, c.runtime_info, c.profile);
     }},
    {"LowerHardwareIntrinsics", nullptr,
     [](StepContext& c) { Optimization::LowerHardwareIntrinsics(c.program, c.profile); }},
    {"ConstantPropagationPass, DeadCodeEliminationPass", nullptr,
     [](StepContext& c) {
         Optimization::ConstantPropagationPass(c.program.post_order_blocks);
         Optimization::DeadCodeEliminationPass(c.program);
     }},
    {"InterpolatedIntegerPass",
     [](const StepContext& c) {
         return IsFragment(c) && c.profile.needs_interpolated_int_fix == 1;
     },
     [](StepContext& c) { Optimization::InterpolatedIntegerPass(c.program); }},
    {"AimFocusConstants",
     [](const StepContext& c) {
         return IsFragment(c) && c.info.pgm_hash == AimFocusShaderHash &&
                c.info.Options().dof_focus.On();
     },
     ScaleAimFocusConstants},
    {"CollectShaderInfoPass", nullptr,
     [](StepContext& c) { Optimization::CollectShaderInfoPass(c.program, c.profile); }},
    {"DumpProgram", nullptr, Dump<Final>},
}};

} // namespace

const TranslationSteps& DefaultTranslationSteps() {
    return steps;
}

std::vector<IR::Block*> GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    std::vector<IR::Block*> blocks;
    blocks.reserve(static_cast<std::size_t>(
        std::count_if(syntax_list.begin(), syntax_list.end(), [](const auto& node) {
            return node.type == IR::AbstractSyntaxNode::Type::Block;
        })));
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (node.type == IR::AbstractSyntaxNode::Type::Block) blocks.push_back(node.block);
    }
    return blocks;
}

void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{program.info, runtime_info, profile};
    for (Gcn::Block& cfg_block : cfg.blocks) {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        block->SetCfgBlock(&cfg_block);
        cfg_block.ir_block = block;
        const std::span<const Gcn::GcnInst> insts{cfg.inst_list.data() + cfg_block.begin_index,
                                                  cfg_block.end_index - cfg_block.begin_index + 1};
        translator.Translate(block, cfg_block.begin, cfg_block.cond, insts);
        program.blocks.push_back(block);
    }
    if (program.blocks.empty()) Gcn::Refuse("Shader without instructions");
    // A branch back to the first instruction makes its block a loop header:
    // the register setup then gets a block of its own ahead of it, so that
    // it runs once and the loop carries the guest's values.
    IR::Block* const first = program.blocks.front();
    const Gcn::Block* const first_cfg = &*cfg.blocks.begin();
    const bool first_is_target =
        std::any_of(cfg.blocks.begin(), cfg.blocks.end(), [first_cfg](const Gcn::Block& block) {
            return block.branch_true == first_cfg || block.branch_false == first_cfg;
        });
    IR::Block* setup = first;
    if (first_is_target) {
        setup = pools.block_pool.Create(pools.inst_pool);
        program.blocks.insert(program.blocks.begin(), setup);
    }
    translator.EmitPrologue(setup);
    if (program.info.translation_failed) Gcn::Refuse("Shader translation has failed");
    for (Gcn::Block& cfg_block : cfg.blocks) {
        if (cfg_block.branch_true != nullptr) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_true->ir_block);
        }
        // A v_cmpx that a branch target follows ends its block with both
        // edges to that target, and the exec mask it writes would not reach
        // the code there.
        if (cfg_block.branch_false != nullptr && cfg_block.branch_false == cfg_block.branch_true) {
            Gcn::Refuse("A v_cmpx ends the block at PC {:#x}: its exec mask would not reach the "
                        "branch target after it",
                        cfg_block.begin);
        }
        if (cfg_block.branch_false != nullptr) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_false->ir_block);
        }
    }
    if (setup != first) setup->AddBranch(first);
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile) {
    return TranslateProgram(code, pools, info, runtime_info, profile, steps);
}

IR::Program TranslateProgram(std::span<const u32> original, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             const TranslationSteps& table) {
    std::span<const u32> code = original;
    std::optional<std::vector<u32>> patched;
    const RecompilerOptions& options = info.Options();
    if (options.movie.On()) {
        if (info.pgm_hash == MovieShaderHash) {
            patched = PatchMovieLiterals(original, options.movie);
            if (patched) code = *patched;
        } else if (std::find(original.begin(), original.end(), Literal1920) != original.end() &&
                   std::find(original.begin(), original.end(), Literal1088) != original.end()) {
            std::printf("Shader recompiler: shader %016llx has the movie literals 1/1920 and "
                        "1/1088, not patched\n",
                        static_cast<unsigned long long>(info.pgm_hash));
            std::fflush(stdout);
        }
    }
    if (options.resolution_literal_log) LogResolutionLiterals(info.pgm_hash, original);
    if (!code.empty() && code.front() != HeaderWord) {
        LOG_WARNING(Render_Recompiler, "First instruction is not s_mov_b32 vcc_hi, #imm");
    }

    // The previous program is done with: its instructions give their memory
    // to this one.
    pools.ReleaseContents();
    IR::Program program{info};
    // Every instruction takes a word at least. The records an earlier
    // program left are decoded over rather than made again: the decoder
    // resets each record it fills.
    std::vector<Gcn::GcnInst>& guest_insts = pools.guest_insts;
    if (guest_insts.size() < code.size()) guest_insts.resize(code.size());
    Gcn::GcnCodeSlice slice{code};
    Gcn::GcnDecodeContext decoder;
    std::size_t decoded = 0;
    while (!slice.atEnd()) {
        decoder.decodeInstruction(slice, guest_insts[decoded++]);
    }
    program.ins_list = std::span<Gcn::GcnInst>{guest_insts.data(), decoded};

    Common::ObjectPool<Gcn::Block> block_pool{64};
    Gcn::CFG cfg{block_pool, program.ins_list, options.scope_split_scalar};
    EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);

    StepContext context{program, pools, &cfg, info, runtime_info, profile};
    for (const TranslationStep& step : table) {
        if (step.run == nullptr) continue;
        if (step.applies != nullptr && !step.applies(context)) continue;
        step.run(context);
    }
    // The passes rewrote the resource records the flat buffer's words are
    // read through: what was derived from the words no longer holds.
    info.flattened_ud_buf.Renew();
    return program;
}

} // namespace Shader
