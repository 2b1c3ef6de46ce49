// The opcode list and the format tables generated from it, re-derived from
// the names: counts, the rows left empty or untyped on purpose, and the
// naming exceptions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"

namespace {

using namespace Shader::Gcn;

// Walks the numeric opcode range, keeps the numbers that have a name, and looks up their rows in
// the format tables. RowsWhere collects the names whose rows satisfy a predicate, and the tests
// compare that set with a written list, so a row that joins or leaves a group fails just like a
// wrong one. Opcodes of VOPC, VOP1 and VOP2 are looked up twice, in their own table and in the
// VOP3 table. The remaining tests check single rows, table sizes and image modifier bits.
struct Named {
    Opcode opcode;
    std::string name;
    InstEncoding encoding; // VOP3 for the instructions only VOP3 encodes
};

InstEncoding EncodingOf(u32 op) {
    // Must run from the highest base to the lowest: the first base not above op wins. With SOP2 in
    // front, higher opcodes would match it before reaching their own range.
    const std::pair<u32, InstEncoding> bases[] = {
        {OpcodeBase::VOP3P, InstEncoding::VOP3P}, {OpcodeBase::EXP, InstEncoding::EXP},
        {OpcodeBase::MIMG, InstEncoding::MIMG},   {OpcodeBase::MTBUF, InstEncoding::MTBUF},
        {OpcodeBase::MUBUF, InstEncoding::MUBUF}, {OpcodeBase::DS, InstEncoding::DS},
        {OpcodeBase::SMRD, InstEncoding::SMRD},   {OpcodeBase::VINTRP, InstEncoding::VINTRP},
        {OpcodeBase::VOP3, InstEncoding::VOP3},   {OpcodeBase::VOP1, InstEncoding::VOP1},
        {OpcodeBase::VOP2, InstEncoding::VOP2},   {OpcodeBase::VOPC, InstEncoding::VOPC},
        {OpcodeBase::SOPP, InstEncoding::SOPP},   {OpcodeBase::SOPC, InstEncoding::SOPC},
        {OpcodeBase::SOP1, InstEncoding::SOP1},   {OpcodeBase::SOPK, InstEncoding::SOPK},
        {OpcodeBase::SOP2, InstEncoding::SOP2},
    };
    for (const auto& [base, encoding] : bases) {
        if (op >= base) return encoding;
    }
    return InstEncoding::ILLEGAL;
}

std::vector<Named> AllNamed() {
    std::vector<Named> all;
    // Goes 200 numbers past OpcodeLimit, so a name given to a number just beyond the limit would
    // show up in the count of 906.
    for (u32 op = 0; op < OpcodeLimit + 200; ++op) {
        const std::string_view name = EnumName(static_cast<Opcode>(op));
        if (!name.empty()) {
            all.push_back({static_cast<Opcode>(op), std::string{name}, EncodingOf(op)});
        }
    }
    return all;
}

// True for the encodings whose instructions also have a VOP3 form, and so a second row to check.
bool IsVectorTwin(InstEncoding encoding) {
    return encoding == InstEncoding::VOPC || encoding == InstEncoding::VOP1 ||
           encoding == InstEncoding::VOP2;
}

// The table is a separate argument because a vector opcode has two rows; MapEncodingOp turns the
// opcode into an index for the table asked for, and the two must agree.
const InstFormat& RowOf(const Named& n, InstEncoding table) {
    return InstructionFormat(table, MapEncodingOp(table, n.opcode));
}

// All six fields have to be at their defaults. A row with just a category, for instance, counts as
// filled, and the tests on untyped rows rely on that difference.
bool IsEmpty(const InstFormat& row) {
    return row.inst_class == InstClass{} && row.category == InstCategory::Undefined &&
           row.src_count == 0 && row.dst_count == 0 && row.src_type == ScalarType::Undefined &&
           row.dst_type == ScalarType::Undefined;
}

// "NAME" for an encoding's own row, "NAME/VOP3" for the VOP3 twin.
std::set<std::string> RowsWhere(bool (*test)(const InstFormat&)) {
    std::set<std::string> names;
    for (const Named& n : AllNamed()) {
        if (test(RowOf(n, n.encoding))) names.insert(n.name);
        if (IsVectorTwin(n.encoding) && test(RowOf(n, InstEncoding::VOP3))) {
            names.insert(n.name + "/VOP3");
        }
    }
    return names;
}

TEST(GcnFormat, CountsFromTheNames) {
    const std::vector<Named> all = AllNamed();
    EXPECT_EQ(all.size(), 906u);
    std::size_t cmpx = 0;
    for (const Named& n : all) {
        // Only the opcode is set, as IsCmpx is compared here for records that were never decoded.
        GcnInst inst{};
        inst.opcode = n.opcode;
        const bool named_cmpx = n.name.starts_with("V_CMPX_") || n.name.starts_with("V_CMPSX_");
        EXPECT_EQ(inst.IsCmpx(), named_cmpx) << n.name;
        cmpx += named_cmpx ? 1 : 0;
    }
    // Checks the number of matches as well: if the names vanished, the comparison in the loop
    // would agree on false everywhere.
    EXPECT_EQ(cmpx, 98u);
    // Sizes count rows, empty ones included, so they add up to more than the named opcodes.
    const std::pair<std::span<const InstFormat>, std::size_t> sizes[] = {
        {InstructionFormatSOP2, 45},  {InstructionFormatSOPK, 22},   {InstructionFormatSOP1, 54},
        {InstructionFormatSOPC, 17},  {InstructionFormatSOPP, 27},   {InstructionFormatVOPC, 248},
        {InstructionFormatVOP1, 86},  {InstructionFormatVOP2, 60},   {InstructionFormatVOP3, 883},
        {InstructionFormatVOP3P, 35}, {InstructionFormatVINTRP, 3},  {InstructionFormatSMRD, 32},
        {InstructionFormatDS, 256},   {InstructionFormatMUBUF, 114}, {InstructionFormatMTBUF, 8},
        {InstructionFormatMIMG, 112}, {InstructionFormatEXP, 1},
    };
    for (const auto& [table, size] : sizes) {
        EXPECT_EQ(table.size(), size);
        for (const InstFormat& row : table) {
            // Each filled row states one destination, so the second one in a decoded record cannot
            // come from dst_count in these tables.
            EXPECT_TRUE(IsEmpty(row) || row.dst_count == 1);
        }
    }
}

TEST(GcnFormat, EmptyRowsOfNamedOpcodes) {
    // A bare name and its /VOP3 form are independent: V_SUBREV_F16 is empty in VOP2 only, and its
    // filled VOP3 row is checked further down, while V_CMP_EQ_U16 is empty in VOP3 only.
    const std::set<std::string> expected = {
        "S_MOV_REGRD_B32",       "S_GETREG_REGRD_B32",    "S_SETKILL",
        "V_LOG_LEGACY_F32",      "V_LOG_LEGACY_F32/VOP3", "V_EXP_LEGACY_F32",
        "V_EXP_LEGACY_F32/VOP3", "V_SUBREV_F16",          "V_CMP_LT_U16",
        "V_CMP_LT_U16/VOP3",     "V_CMP_EQ_U16/VOP3",     "V_CMP_LE_U16/VOP3",
        "V_CMP_GT_U16/VOP3",     "V_CMP_NE_U16/VOP3",     "V_CMP_GE_U16/VOP3",
        "V_TRUNC_F64/VOP3",      "V_CEIL_F64/VOP3",       "V_RNDNE_F64/VOP3",
        "V_FLOOR_F64/VOP3",
    };
    EXPECT_EQ(RowsWhere(IsEmpty), expected);
}

TEST(GcnFormat, RowsThatRefuseDecoding) {
    // Rows that are filled but lack a source or destination type. One missing type is enough, and
    // again the two forms can differ: V_NOP is listed for VOP3 but not for its own table.
    const std::set<std::string> expected = {
        "S_CBRANCH_JOIN",
        "S_SETVSKIP",
        "S_CBRANCH_I_FORK",
        "S_CBRANCH_G_FORK",
        "V_CLREXCP",
        "V_CLREXCP/VOP3",
        "V_NOP/VOP3",
        "V_CVT_F32_UBYTE0/VOP3",
        "V_CVT_F32_UBYTE1/VOP3",
        "V_CVT_F32_UBYTE2/VOP3",
        "V_CVT_F32_UBYTE3/VOP3",
        "DS_NOP",
        "DS_GWS_SEMA_RELEASE_ALL",
        "DS_GWS_INIT",
        "DS_GWS_SEMA_V",
        "DS_GWS_SEMA_BR",
        "DS_GWS_SEMA_P",
        "DS_GWS_BARRIER",
        "DS_WRITE_B96",
        "DS_WRITE_B128",
        "DS_CONDXCHG32_RTN_B128",
        "DS_READ_B96",
        "DS_READ_B128",
        "BUFFER_WBINVL1_SC",
        "BUFFER_WBINVL1",
        "IMAGE_SAMPLE_CD_CL",
        "IMAGE_SAMPLE_C_CD",
        "IMAGE_SAMPLE_C_CD_CL",
        "IMAGE_SAMPLE_CD_O",
        "IMAGE_SAMPLE_CD_CL_O",
        "IMAGE_SAMPLE_C_CD_O",
        "IMAGE_SAMPLE_C_CD_CL_O",
        "S_DCACHE_INV",
    };
    EXPECT_EQ(RowsWhere([](const InstFormat& row) {
                  return !IsEmpty(row) && (row.src_type == ScalarType::Undefined ||
                                           row.dst_type == ScalarType::Undefined);
              }),
              expected);
    // The one filled row without a name.
    const InstFormat& smrd29 = InstructionFormatSMRD[29];
    EXPECT_EQ(smrd29.category, InstCategory::ScalarMemory);
    EXPECT_EQ(smrd29.src_type, ScalarType::Undefined);
}

TEST(GcnFormat, CategoriesAndClassesTheGraphAndTranslatorTell) {
    // These rows differ from empty ones in some other field. V_QSAD_U8 carries no suffix because
    // VOP3 is its own encoding, not a second form.
    const std::set<std::string> undefined_category = {
        "S_RFE_B64",
        "S_MOV_FED_B32",
        "S_SETHALT",
        "S_CBRANCH_CDBGSYS",
        "S_CBRANCH_CDBGUSER",
        "S_CBRANCH_CDBGSYS_OR_USER",
        "S_CBRANCH_CDBGSYS_AND_USER",
        "V_MOV_FED_B32",
        "V_MOV_FED_B32/VOP3",
        "V_QSAD_U8",
        "V_MQSAD_U8",
    };
    EXPECT_EQ(RowsWhere([](const InstFormat& row) {
                  return !IsEmpty(row) && row.category == InstCategory::Undefined;
              }),
              undefined_category);
    const std::set<std::string> relative_moves = {
        "V_MOVRELD_B32",      "V_MOVRELD_B32/VOP3", "V_MOVRELS_B32",
        "V_MOVRELS_B32/VOP3", "V_MOVRELSD_B32",     "V_MOVRELSD_B32/VOP3",
    };
    EXPECT_EQ(
        RowsWhere([](const InstFormat& row) { return row.inst_class == InstClass::VectorMovRel; }),
        relative_moves);
    const std::set<std::string> flow_control_scalar = {
        "S_GETPC_B64",  "S_SETPC_B64",        "S_SWAPPC_B64",     "S_CBRANCH_JOIN",
        "S_SETVSKIP",   "S_CBRANCH_G_FORK",   "S_CBRANCH_I_FORK", "S_GETREG_B32",
        "S_SETREG_B32", "S_SETREG_IMM32_B32",
    };
    // Gathered by a loop of its own because the test needs the encoding, which a RowsWhere
    // predicate does not receive. SOPP is left out of the scalar group, so its flow control rows
    // do not enter the set.
    std::set<std::string> flow;
    for (const Named& n : AllNamed()) {
        const bool scalar_alu =
            n.encoding == InstEncoding::SOP2 || n.encoding == InstEncoding::SOPK ||
            n.encoding == InstEncoding::SOP1 || n.encoding == InstEncoding::SOPC;
        if (scalar_alu && RowOf(n, n.encoding).category == InstCategory::FlowControl) {
            flow.insert(n.name);
        }
    }
    EXPECT_EQ(flow, flow_control_scalar);
    const InstFormat& row =
        InstructionFormat(InstEncoding::SOPP, MapEncodingOp(InstEncoding::SOPP, Opcode::S_TRAP));
    EXPECT_EQ(row.category, InstCategory::FlowControl);
    // Class zero is also what an empty row holds, so only the category tells this row apart from
    // one.
    EXPECT_EQ(row.inst_class, InstClass{0});
}

TEST(GcnFormat, TypesByNameAndTheirExceptions) {
    using enum ScalarType;
    // A row has one type for all sources and one for the destination. V_MAD_U64_U32 thus says
    // Uint32 for its three sources, while the decode test expects Uint64 on src2, a difference the
    // decoder adds after reading the row.
    struct TypeRow {
        InstEncoding table;
        Opcode opcode;
        u32 src_count;
        ScalarType src, dst;
    };
    // Many types cannot be read off the name, so change the table and this list together.
    // BUFFER_LOAD_UBYTE has Uint32 sources but a Float32 destination, and BUFFER_ATOMIC_UMAX_X2
    // pairs Uint64 sources with a Uint32 destination.
    const TypeRow rows[] = {
        {InstEncoding::VOP1, Opcode::V_CVT_F32_U32, 1, Uint32, Float32},
        {InstEncoding::VOP3, Opcode::V_CVT_F32_U32, 1, Uint32, Float32},
        {InstEncoding::SOP1, Opcode::S_BCNT1_I32_B64, 1, Uint64, Sint32},
        {InstEncoding::SOP1, Opcode::S_SEXT_I32_I8, 1, Sint32, Sint32},
        {InstEncoding::SOP1, Opcode::S_GETPC_B64, 0, Uint64, Uint64},
        {InstEncoding::VOP1, Opcode::V_CVT_OFF_F32_I4, 1, Sint32, Float32},
        {InstEncoding::VOP2, Opcode::V_CVT_PKRTZ_F16_F32, 2, Float32, Uint32},
        {InstEncoding::VOP2, Opcode::V_CVT_PKNORM_I16_F32, 2, Float32, Sint32},
        {InstEncoding::VOP3, Opcode::V_CVT_PK_U8_F32, 3, Float32, Uint32},
        {InstEncoding::VOP3P, Opcode::V_PK_ASHRREV_I16, 2, Sint16, Uint16},
        {InstEncoding::VOP3P, Opcode::V_MAD_MIXLO_F16, 3, Float32, Float32},
        {InstEncoding::VOP3, Opcode::V_MAD_U64_U32, 3, Uint32, Uint64},
        {InstEncoding::VOP3, Opcode::V_MAD_I64_I32, 3, Sint32, Sint64},
        {InstEncoding::SOPP, Opcode::S_WAITCNT, 0, Any, Any},
        {InstEncoding::SMRD, Opcode::S_MEMTIME, 0, Any, Uint64},
        {InstEncoding::SMRD, Opcode::S_LOAD_DWORDX4, 1, Uint32, Uint32},
        {InstEncoding::SMRD, Opcode::S_BUFFER_LOAD_DWORDX4, 1, Float32, Float32},
        {InstEncoding::MUBUF, Opcode::BUFFER_LOAD_UBYTE, 4, Uint32, Float32},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_SMIN, 4, Uint32, Uint32},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_FMAX, 4, Float32, Float32},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_UMAX_X2, 4, Uint64, Uint32},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_FCMPSWAP_X2, 4, Float64, Float64},
        {InstEncoding::MTBUF, Opcode::TBUFFER_STORE_FORMAT_XYZ, 4, Uint32, Float32},
        {InstEncoding::MIMG, Opcode::IMAGE_STORE_MIP, 4, Uint32, Float32},
        {InstEncoding::MIMG, Opcode::IMAGE_SAMPLE_C_D_O, 4, Float32, Float32},
        {InstEncoding::MIMG, Opcode::IMAGE_GATHER4_LZ, 4, Uint32, Float32},
        {InstEncoding::MIMG, Opcode::IMAGE_GET_RESINFO, 4, Uint32, Uint32},
        {InstEncoding::MIMG, Opcode::IMAGE_GET_LOD, 4, Float32, Float32},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_SMAX, 4, Sint32, Sint32},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_UMIN, 4, Uint32, Uint32},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_FMIN, 4, Float32, Float32},
        {InstEncoding::EXP, Opcode::EXP, 4, Float32, Any},
        {InstEncoding::VINTRP, Opcode::V_INTERP_MOV_F32, 1, Float32, Float32},
        {InstEncoding::DS, Opcode::DS_READ_I8, 3, Sint32, Sint32},
        // The VOP3 twins: three sources, and class 25 for the conversions.
        {InstEncoding::VOP3, Opcode::V_CNDMASK_B32, 3, Uint32, Uint32},
        {InstEncoding::VOP3, Opcode::V_SUBBREV_U32, 3, Uint32, Uint32},
        {InstEncoding::VOP3, Opcode::V_SUBREV_F16, 2, Float16, Float16},
        {InstEncoding::VOP2, Opcode::V_LDEXP_F16, 2, Float16, Float16},
        {InstEncoding::VOP3, Opcode::V_LDEXP_F16, 2, Float16, Float16},
        {InstEncoding::VOP3, Opcode::V_OR3_B32, 3, Uint32, Uint32},
    };
    for (const TypeRow& r : rows) {
        SCOPED_TRACE(EnumName(r.opcode));
        // Looks in the table named by the row, not the opcode's own encoding, so V_CVT_F32_U32 can
        // be checked in VOP1 and VOP3 alike.
        const InstFormat& row = InstructionFormat(r.table, MapEncodingOp(r.table, r.opcode));
        EXPECT_EQ(row.src_count, r.src_count);
        EXPECT_EQ(row.src_type, r.src);
        EXPECT_EQ(row.dst_type, r.dst);
    }
    // The class depends on the table: the same conversion is 39 in VOP1 and 25 in VOP3, so code
    // that switches on it must know which row it was read from.
    for (const Opcode op : {Opcode::V_CVT_F32_I32, Opcode::V_CVT_F32_U32, Opcode::V_CVT_U32_F32,
                            Opcode::V_CVT_I32_F32}) {
        EXPECT_EQ(
            InstructionFormat(InstEncoding::VOP3, MapEncodingOp(InstEncoding::VOP3, op)).inst_class,
            InstClass{25});
        EXPECT_EQ(
            InstructionFormat(InstEncoding::VOP1, MapEncodingOp(InstEncoding::VOP1, op)).inst_class,
            InstClass{39});
    }
}

TEST(GcnFormat, ImageModifiersFromTheNames) {
    // Bits add up by name part. C_CD_CL_O is 212; less 16 for CD that leaves 196 for C, CL and O
    // together, and C_D_CL_O at 204 leaves 8 for D. Names without a modifier give 0, and so do
    // opcodes outside MIMG and a number far past the list, so 0 does not show that an opcode is an
    // image instruction.
    const std::pair<Opcode, u32> cases[] = {
        {Opcode::IMAGE_SAMPLE_C_LZ_O, 224},
        {Opcode::IMAGE_SAMPLE_C_D_CL_O, 204},
        {Opcode::IMAGE_GATHER4_B_CL, 6},
        {Opcode::IMAGE_SAMPLE_CD, 16},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, 212},
        {Opcode::IMAGE_SAMPLE_L, 1},
        {Opcode::IMAGE_SAMPLE, 0},
        {Opcode::IMAGE_GATHER4, 0},
        {Opcode::IMAGE_GET_LOD, 0},
        {Opcode::IMAGE_LOAD, 0},
        {Opcode::EXP, 0},
        {Opcode::S_ADD_U32, 0},
        {static_cast<Opcode>(0xFFFFFFFFu), 0},
    };
    for (const auto& [opcode, bits] : cases) {
        EXPECT_EQ(MimgModifierBits(opcode), bits) << EnumName(opcode);
    }
}

} // namespace
