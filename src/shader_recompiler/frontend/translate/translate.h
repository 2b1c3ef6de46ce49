// The GCN translator: turns the decoded instructions of one control-flow
// block into IR instructions of one IR block.
//
// One translator serves one shader's translation on one thread. Guest code
// it cannot translate raises a TranslationError (the shader has no program);
// an instruction it has no handler for is logged and marks the shader's Info
// failed, and translation goes on with the next instruction. Handlers read
// every source before they write a destination, so a destination may name a
// source's register.
#pragma once

#include <array>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

using U64F64 = IR::TypedValue<IR::Type::U64 | IR::Type::F64>;

// The comparison of the scalar and vector compare families.
enum class ConditionOp : u32 { F, EQ, NE, GT, GE, LT, LE, TRU, U };

// The read-modify-write of the buffer, image and data-share atomics.
enum class AtomicOp : u32 {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    Smin = 4,
    Umin = 5,
    Smax = 6,
    Umax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    Fmin = 14,
    Fmax = 15,
};

// The negated input of the logical families: none, the second source (the
// N2 forms) or the result (NAND, NOR, XNOR).
enum class NegateMode : u32 { None, Src1, Result };

// Default values of fragment inputs, [selector][component].
inline constexpr std::array<std::array<f32, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

class Translator {
  public:
    // For a fragment shader, records which barycentric attribute each of the
    // first 16 vector registers holds. The records must outlive the
    // translator.
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    // Translates the instructions in order, appending at the start of the
    // block's list; `pc` is the byte offset of the first. A condition other
    // than False and True becomes the block's condition reference. An empty
    // span does nothing. The call into a vertex shader's fetch subroutine
    // becomes the loads of its attributes.
    void Translate(IR::Block* block, u32 pc, IR::Condition cond, std::span<const GcnInst> insts);
    void TranslateInstruction(const GcnInst& inst);

    // Seeds the registers the hardware loads before the first instruction,
    // at the start of the first block. Runs after every block is
    // translated: the vertex inputs depend on the fetch subroutine.
    void EmitPrologue(IR::Block* first_block);

    // Instruction families, by category.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);

    // Sources. T is U32 or F32 (GetSrc, GetSrc16, GetSrcPk) and U64 or F64
    // (GetSrc64); the 16-bit and packed integer readers zero- or
    // sign-extend each half. Operand kinds a reader refuses raise.
    template <typename T = IR::U32> [[nodiscard]] T GetSrc(const InstOperand& operand);
    template <typename T = IR::U64> [[nodiscard]] T GetSrc64(const InstOperand& operand);
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] T GetSrc16(const InstOperand& operand);
    // (low, high).
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] std::pair<T, T> GetSrcPk(const InstOperand& operand);
    [[nodiscard]] IR::F32 GetSrcMix(const InstOperand& operand);

    // Destinations. Float values get the operand's output multiplier, then
    // its clamp; integer values are stored as they are.
    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const U64F64& value);
    // Replaces the half `op_sel` names and keeps the other.
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    // The spare vector register standing in for a scratch slot: the same
    // slot always gets the same register, new slots the next register above
    // those the stage allocates. Raises when none is left.
    [[nodiscard]] u32 GetScratchVgpr(u32 slot);

    // Logs the instruction as unknown and marks the shader failed.
    void LogMissingOpcode(const GcnInst& inst);

    // The attributes of the fetch subroutine translated so far.
    [[nodiscard]] const FetchShaderData& FetchData() const noexcept { return fetch_data; }

  private:
    // The register numbers of a 64-bit operand's pair, refused where the
    // pair would leave the register file.
    [[nodiscard]] IR::ScalarReg ScalarPair(const InstOperand& operand) const;
    [[nodiscard]] IR::VectorReg VectorPair(const InstOperand& operand) const;
    // The low and high words of a 64-bit register source, read in that
    // order; empty values for any other source.
    std::pair<IR::U32, IR::U32> GetRegisterWords(const InstOperand& operand);
    // The same words as a composite, or an empty value.
    IR::Value GetRegisterPair(const InstOperand& operand);
    [[nodiscard]] IR::U32 GetRawSrc(const InstOperand& operand);
    // GetSrc and SetDst past their inline cases.
    [[nodiscard]] IR::U32 ReadSrcBits(const InstOperand& operand);
    [[nodiscard]] IR::F32 ReadSrcFloat(const InstOperand& operand);
    void WriteDst(const InstOperand& operand, const IR::U32F32& value);
    [[nodiscard]] IR::U32 GetSrcRegister16(const InstOperand& operand);
    [[nodiscard]] IR::U32F32 ApplyOutputModifiers(const InstOperand& operand,
                                                  const IR::U32F32& value);
    // The first of `count` consecutive registers from `first`, refused where
    // they would leave the register file.
    [[nodiscard]] static IR::ScalarReg ScalarRange(u32 first, u32 count);
    [[nodiscard]] static IR::VectorReg VectorRange(u32 first, u32 count);

    // Stage inputs.
    void EmitFetch(const GcnInst& inst);
    void EmitFragmentInputs();
    void EmitVertexInputs();
    void EmitGeometryInputs();

    // Scalar memory and the data share.
    [[nodiscard]] IR::U32 SmrdOffset(const GcnInst& inst);
    void S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    void DS_WRITE(int bit_size, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(int bit_size, bool returns, const GcnInst& inst);
    template <typename T> void DS_OP(AtomicOp op, bool returns, const GcnInst& inst);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(bool consume, const GcnInst& inst);
    // The fragment-stage form of a shared-memory access: a spare register.
    [[nodiscard]] u32 FragmentScratchSlot(int bit_size, bool is_pair, const GcnInst& inst);

    // Buffers and images.
    void BUFFER_LOAD(u32 num_dwords, bool is_typed, bool is_format, int width, bool is_signed,
                     const GcnInst& inst);
    void BUFFER_STORE(u32 num_dwords, bool is_typed, bool is_format, int width,
                      const GcnInst& inst);
    template <typename T> void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    [[nodiscard]] IR::Value BufferAddress(const GcnInst& inst);
    [[nodiscard]] IR::Value BufferHandle(const GcnInst& inst);
    [[nodiscard]] IR::BufferInstInfo BufferInfo(const GcnInst& inst, bool is_typed) const;
    void EmitImageInstruction(const GcnInst& inst);
    [[nodiscard]] IR::Value ImageHandleOf(const GcnInst& inst);
    [[nodiscard]] IR::Value ImageSample(const GcnInst& inst, bool is_gather);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);

    // Exports.
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);

    // Scalar ALU and flow control.
    void EmitSOPC(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(bool is_xor, const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_SHIFT_B32(IR::Opcode op, const GcnInst& inst);
    void S_SHIFT_B64(IR::Opcode op, const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_BFE(bool is_signed, const GcnInst& inst);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_UNARY_B32(IR::Opcode op, bool sets_scc, const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(u32 bit, const GcnInst& inst);
    void S_BITSET_B64(u32 bit, const GcnInst& inst);
    void S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst);
    void S_BITCMP(bool bit, u32 width, const GcnInst& inst);
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);
    [[nodiscard]] IR::U1 SignedOverflow(const IR::U32& a, const IR::U32& b, const IR::U32& r,
                                        bool is_sub);
    [[nodiscard]] IR::U1 Compare(ConditionOp op, bool is_signed, const IR::U32& a,
                                 const IR::U32& b);

    // Vector ALU families; each returns whether it handled the opcode.
    bool EmitVectorInteger(const GcnInst& inst);
    bool EmitVectorBitwise(const GcnInst& inst);
    bool EmitVectorFloat(const GcnInst& inst);
    bool EmitVectorTranscendental(const GcnInst& inst);
    bool EmitVectorCompare(const GcnInst& inst);
    bool EmitVectorConversion(const GcnInst& inst);
    bool EmitVectorPacked(const GcnInst& inst);

    // Lanes and interpolation.
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);

    // Integers and carries.
    [[nodiscard]] IR::U32 GetCarryIn(const GcnInst& inst);
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(bool reverse, const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(bool reverse, const GcnInst& inst);
    void V_MUL_I32_I24(bool is_signed, bool accumulate, const GcnInst& inst);
    void V_SAD_U32(const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_SHIFT_B32(IR::Opcode op, bool reverse, const GcnInst& inst);
    void V_SHIFT_B64(IR::Opcode op, const GcnInst& inst);
    void V_SHIFT_B16(IR::Opcode op, bool is_signed, const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    // The field of `count` bits at `offset` (below 32), cut at bit 31.
    [[nodiscard]] IR::U32 ExtractField(const IR::U32& base, const IR::U32& offset,
                                       const IR::U32& count, bool is_signed);
    void V_ALIGNBIT_B32(bool bytes, const GcnInst& inst);
    void V_FFBH_U32(bool is_signed, const GcnInst& inst);

    // Floats.
    [[nodiscard]] IR::F32 LegacyMul(const IR::F32& a, const IR::F32& b);
    void V_MIN_F32(bool is_max, bool is_legacy, const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_RSQ_LEGACY_F32(const GcnInst& inst);

    // Compares, selects and relative moves.
    void V_CMP_F32(ConditionOp op, bool ordered, bool set_exec, const GcnInst& inst);
    void V_CMP_F64(ConditionOp op, bool ordered, bool set_exec, const GcnInst& inst);
    void V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_CLASS_F32(const GcnInst& inst);
    void WriteCompareMask(const GcnInst& inst, const IR::U1& result, bool set_exec);
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);
    [[nodiscard]] IR::U32 VMovRelSHelper(u32 base, const IR::U32& m0);
    void VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& m0);
    [[nodiscard]] u32 RelativeMoveLimit() const;

    // Conversions, packing and mixed precision.
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_PKRTZ_F16_F32(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);
    void V_MAD_MIX(u32 half, const GcnInst& inst);

    IR::IREmitter ir;
    // What the block being translated has written to registers so far.
    IR::RegisterForwarding forwarding;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    // The barycentric attribute each of the first 16 input VGPRs of a
    // fragment shader holds; RenderTarget0 where none.
    std::array<IR::Attribute, 16> ps_input_attrs{};
    // Scratch registers: the next free one and those handed out by slot.
    u32 next_vgpr = 0;
    std::unordered_map<u32, u32> scratch_vgprs;
    // Per vector opcode, 1 + the index of the family that handled it, one
    // past the families where none did, 0 before its first instruction.
    std::array<u8, OpcodeLimit> vector_families{};
    FetchShaderData fetch_data;
    // Byte offset just past the instruction being translated.
    u32 pc = 0;
};

// A register operand without modifiers, which most are, is read or written
// inline; every other operand calls out.
template <> inline IR::U32 Translator::GetSrc<IR::U32>(const InstOperand& operand) {
    if (!operand.abs && !operand.neg) {
        if (operand.field == OperandField::VectorGPR && operand.code < IR::NUM_VECTOR_REGS) {
            return ir.GetVectorReg(static_cast<IR::VectorReg>(operand.code));
        }
        if (operand.field == OperandField::ScalarGPR && operand.code < IR::NUM_SCALAR_REGS) {
            return ir.GetScalarReg(static_cast<IR::ScalarReg>(operand.code));
        }
    }
    return ReadSrcBits(operand);
}
template <> inline IR::F32 Translator::GetSrc<IR::F32>(const InstOperand& operand) {
    if (!operand.abs && !operand.neg && operand.field == OperandField::VectorGPR &&
        operand.code < IR::NUM_VECTOR_REGS) {
        return ir.GetVectorReg<IR::F32>(static_cast<IR::VectorReg>(operand.code));
    }
    return ReadSrcFloat(operand);
}
inline void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    if (operand.field == OperandField::VectorGPR && operand.code < IR::NUM_VECTOR_REGS &&
        !(operand.multiplier != 0.0f) && !operand.clamp) {
        ir.SetVectorReg(static_cast<IR::VectorReg>(operand.code), value);
        return;
    }
    WriteDst(operand, value);
}
template <> IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand& operand);
template <> IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand& operand);
extern template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
extern template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
extern template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);
extern template std::pair<IR::U32, IR::U32>
Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
extern template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
extern template std::pair<IR::F32, IR::F32>
Translator::GetSrcPk<IR::F32, false>(const InstOperand&);
extern template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
extern template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);
extern template void Translator::SetDstPk<IR::U32, false>(const InstOperand&,
                                                          const std::pair<IR::U32, IR::U32>&);
extern template void Translator::SetDstPk<IR::U32, true>(const InstOperand&,
                                                         const std::pair<IR::U32, IR::U32>&);
extern template void Translator::SetDstPk<IR::F32, false>(const InstOperand&,
                                                          const std::pair<IR::F32, IR::F32>&);

} // namespace Shader::Gcn
