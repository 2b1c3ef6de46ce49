/*
 * Builds, at compile time, one table of operand formats per instruction encoding, and a small
 * table of image modifier bits, all from the single row list in opcodes.inc. Each row goes to the
 * slot of its number in its own encoding's table; many vector rows are also repeated, sometimes
 * altered, in the VOP3 table. At run time the functions at the end only pick a table and index it.
 * The tables are constant, so threads can share them without locks.
 */
#include "shader_recompiler/frontend/format.h"

#include <array>
#include <string_view>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// Says in which tables a row appears. Own stays in its encoding's table, and the Both kinds are
// repeated for VOP3, three of them with a changed format. Vop3FormOnly leaves its own slot blank
// but fills the VOP3 one; Empty claims its slot and leaves it blank.
enum class Rows {
    Own,
    Both,
    BothThreeSources,
    BothConversionClass,
    BothUndefinedInVop3,
    Vop3FormOnly,
    Empty,
};

// One line of opcodes.inc. `number` is the opcode within its encoding, and `name` is empty for
// rows written with GCN_ROW.
struct Row {
    InstEncoding encoding;
    u32 number;
    std::string_view name;
    InstFormat format;
    Rows rows;
};

// The include expands each line through the two macros above it. The order of the lines does not
// matter, as rows are placed by number.
constexpr Row rows[] = {
#define GCN_OP(encoding, number, name, inst_class, category, src_count, src_type, dst_type, kind)  \
    {InstEncoding::encoding,                                                                       \
     number,                                                                                       \
     #name,                                                                                        \
     {InstClass{inst_class}, InstCategory::category, src_count, 1, ScalarType::src_type,           \
      ScalarType::dst_type},                                                                       \
     Rows::kind},
#define GCN_ROW(encoding, number, inst_class, category, src_count, src_type, dst_type)             \
    {InstEncoding::encoding,                                                                       \
     number,                                                                                       \
     {},                                                                                           \
     {InstClass{inst_class}, InstCategory::category, src_count, 1, ScalarType::src_type,           \
      ScalarType::dst_type},                                                                       \
     Rows::Own},
#include "shader_recompiler/frontend/opcodes.inc"
#undef GCN_ROW
#undef GCN_OP
};

// Where the VOP3 table repeats a VOPC, VOP2 or VOP1 row.
constexpr u32 Vop3Position(const Row& row) {
    switch (row.encoding) {
    case InstEncoding::VOPC:
        return row.number;
    case InstEncoding::VOP2:
        // VOP2 row 3 lands at 259 and VOP1 row 1 at 385, while VOPC rows keep their number. VOP3's
        // own rows share this number space and must avoid the slots taken.
        return 256 + row.number;
    case InstEncoding::VOP1:
        return 384 + row.number;
    default:
        return row.number;
    }
}

// Rows of kind Vop3FormOnly count as having a twin, although their own table shows nothing for
// them.
constexpr bool HasVop3Twin(const Row& row) {
    const bool vector = row.encoding == InstEncoding::VOPC || row.encoding == InstEncoding::VOP2 ||
                        row.encoding == InstEncoding::VOP1;
    return vector && row.rows != Rows::Own && row.rows != Rows::Empty;
}

// One more than the highest number used, so that the last row fits. For VOP3 the repeated rows
// count as well: a VOP1 row 1 alone asks for 386 slots.
constexpr u32 TableSize(InstEncoding encoding) {
    u32 size = 0;
    for (const Row& row : rows) {
        if (row.encoding == encoding) {
            size = std::max(size, row.number + 1);
        } else if (encoding == InstEncoding::VOP3 && HasVop3Twin(row)) {
            size = std::max(size, Vop3Position(row) + 1);
        }
    }
    return size;
}

// Must size and fill by the same rules as TableSize, or a row would fall outside the array. Slots
// that no row claims keep the default format.
template <InstEncoding encoding> constexpr auto BuildTable() {
    std::array<InstFormat, TableSize(encoding)> table{};
    std::array<bool, TableSize(encoding)> taken{};
    const auto place = [&](u32 index, const InstFormat& format) {
        // Reaching a throw during constant evaluation is a compile error, so a duplicate number in
        // opcodes.inc stops the build instead of silently replacing a row.
        if (taken[index]) throw "two rows share one table slot";
        taken[index] = true;
        table[index] = format;
    };
    for (const Row& row : rows) {
        if (row.encoding == encoding) {
            // Blank rows are placed too, which marks their slot as taken and lets the duplicate
            // check cover them.
            const bool own = row.rows != Rows::Empty && row.rows != Rows::Vop3FormOnly;
            place(row.number, own ? row.format : InstFormat{});
        } else if (encoding == InstEncoding::VOP3 && HasVop3Twin(row)) {
            // The changes are made on a copy, so the row in the encoding's own table keeps its
            // source count, class and types.
            InstFormat format = row.format;
            if (row.rows == Rows::BothThreeSources) format.src_count = 3;
            if (row.rows == Rows::BothConversionClass) format.inst_class = InstClass{25};
            if (row.rows == Rows::BothUndefinedInVop3) {
                format.src_type = ScalarType::Undefined;
                format.dst_type = ScalarType::Undefined;
            }
            place(Vop3Position(row), format);
        }
    }
    return table;
}

// Being constexpr, these force BuildTable to run in the compiler, which its duplicate check
// depends on.
constexpr auto sop2 = BuildTable<InstEncoding::SOP2>();
constexpr auto sopk = BuildTable<InstEncoding::SOPK>();
constexpr auto sop1 = BuildTable<InstEncoding::SOP1>();
constexpr auto sopc = BuildTable<InstEncoding::SOPC>();
constexpr auto sopp = BuildTable<InstEncoding::SOPP>();
constexpr auto vopc = BuildTable<InstEncoding::VOPC>();
constexpr auto vop1 = BuildTable<InstEncoding::VOP1>();
constexpr auto vop2 = BuildTable<InstEncoding::VOP2>();
constexpr auto vop3 = BuildTable<InstEncoding::VOP3>();
constexpr auto vop3p = BuildTable<InstEncoding::VOP3P>();
constexpr auto vintrp = BuildTable<InstEncoding::VINTRP>();
constexpr auto smrd = BuildTable<InstEncoding::SMRD>();
constexpr auto ds = BuildTable<InstEncoding::DS>();
constexpr auto mubuf = BuildTable<InstEncoding::MUBUF>();
constexpr auto mtbuf = BuildTable<InstEncoding::MTBUF>();
constexpr auto mimg = BuildTable<InstEncoding::MIMG>();
constexpr auto export_table = BuildTable<InstEncoding::EXP>();

// The modifier bits of the sample and gather names, from IMAGE_SAMPLE_CL on.
constexpr u32 ModifierFirst = static_cast<u32>(Opcode::IMAGE_SAMPLE_CL);
constexpr u32 ModifierCount = 79;

// Reads the modifiers out of the opcode's name, so the names in opcodes.inc carry meaning and
// cannot be respelled freely. IMAGE_SAMPLE_C_LZ_O splits into C, LZ and O, and their bits are
// joined; plain IMAGE_SAMPLE has nothing after the prefix and gives 0, as does a name with neither
// prefix.
constexpr u8 ModifiersOfName(std::string_view name) {
    constexpr std::string_view prefixes[] = {"IMAGE_SAMPLE", "IMAGE_GATHER4"};
    for (const std::string_view prefix : prefixes) {
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        u8 bits = 0;
        while (!rest.empty()) {
            rest.remove_prefix(1); // '_'
            // The last token has no underscore after it: find gives npos, and the minimum turns
            // that into the length of the rest.
            const std::size_t end = std::min(rest.find('_'), rest.size());
            const std::string_view token = rest.substr(0, end);
            rest.remove_prefix(end);
            constexpr std::pair<std::string_view, MimgModifier> suffixes[] = {
                {"L", MimgModifier::Lod},
                {"B", MimgModifier::Bias},
                {"CL", MimgModifier::LodClamp},
                {"D", MimgModifier::Derivative},
                {"CD", MimgModifier::CoarseDerivative},
                {"LZ", MimgModifier::Level0},
                {"C", MimgModifier::Pcf},
                {"O", MimgModifier::Offset},
            };
            bool known = false;
            for (const auto& [text, modifier] : suffixes) {
                // Tokens are compared whole, so CL is the clamp and not C followed by L, and CD is
                // not C followed by D.
                if (token == text) {
                    bits |= static_cast<u8>(modifier);
                    known = true;
                }
            }
            // Stops the build on a suffix missing from the list, since the table is evaluated at
            // compile time.
            if (!known) throw "unknown image modifier suffix";
        }
        return bits;
    }
    return 0;
}

// Indexed by distance from IMAGE_SAMPLE_CL. Image rows outside the window are skipped, and numbers
// inside it without a row stay 0.
constexpr std::array<u8, ModifierCount> modifier_bits = [] {
    std::array<u8, ModifierCount> table{};
    for (const Row& row : rows) {
        if (row.encoding != InstEncoding::MIMG) continue;
        const u32 opcode = OpcodeBase::MIMG + row.number;
        if (opcode < ModifierFirst || opcode >= ModifierFirst + ModifierCount) continue;
        table[opcode - ModifierFirst] = ModifiersOfName(row.name);
    }
    return table;
}();
// Checks the name parsing on a name with three suffixes: 224 is 128 + 64 + 32, one bit for each.
static_assert(modifier_bits[static_cast<u32>(Opcode::IMAGE_SAMPLE_C_LZ_O) - ModifierFirst] == 224);

} // namespace

const InstFormat EmptyInstFormat{};

// Views for callers that know the encoding in advance; they share storage with what FormatTable
// returns.
const std::span<const InstFormat> InstructionFormatSOP2{sop2};
const std::span<const InstFormat> InstructionFormatSOPK{sopk};
const std::span<const InstFormat> InstructionFormatSOP1{sop1};
const std::span<const InstFormat> InstructionFormatSOPC{sopc};
const std::span<const InstFormat> InstructionFormatSOPP{sopp};
const std::span<const InstFormat> InstructionFormatVOPC{vopc};
const std::span<const InstFormat> InstructionFormatVOP1{vop1};
const std::span<const InstFormat> InstructionFormatVOP2{vop2};
const std::span<const InstFormat> InstructionFormatVOP3{vop3};
const std::span<const InstFormat> InstructionFormatVOP3P{vop3p};
const std::span<const InstFormat> InstructionFormatVINTRP{vintrp};
const std::span<const InstFormat> InstructionFormatSMRD{smrd};
const std::span<const InstFormat> InstructionFormatDS{ds};
const std::span<const InstFormat> InstructionFormatMUBUF{mubuf};
const std::span<const InstFormat> InstructionFormatMTBUF{mtbuf};
const std::span<const InstFormat> InstructionFormatMIMG{mimg};
const std::span<const InstFormat> InstructionFormatEXP{export_table};

// Only encodings with a table may be passed. ILLEGAL has none and ends in UNREACHABLE, so callers
// must sort it out first.
std::span<const InstFormat> FormatTable(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2:
        return sop2;
    case InstEncoding::SOPK:
        return sopk;
    case InstEncoding::SOP1:
        return sop1;
    case InstEncoding::SOPC:
        return sopc;
    case InstEncoding::SOPP:
        return sopp;
    case InstEncoding::VOPC:
        return vopc;
    case InstEncoding::VOP1:
        return vop1;
    case InstEncoding::VOP2:
        return vop2;
    case InstEncoding::VOP3:
        return vop3;
    case InstEncoding::VOP3P:
        return vop3p;
    case InstEncoding::VINTRP:
        return vintrp;
    case InstEncoding::SMRD:
        return smrd;
    case InstEncoding::DS:
        return ds;
    case InstEncoding::MUBUF:
        return mubuf;
    case InstEncoding::MTBUF:
        return mtbuf;
    case InstEncoding::MIMG:
        return mimg;
    case InstEncoding::EXP:
        return export_table;
    default:
        UNREACHABLE();
    }
}

// `index` is the row number within the encoding, not an Opcode value: for VOP3, 259 reaches the
// repeat of VOP2 row 3.
const InstFormat& InstructionFormat(InstEncoding encoding, u32 index) {
    return RowOf(FormatTable(encoding), index);
}

u8 MimgModifierBits(Opcode opcode) {
    // An opcode below the first one wraps around to a huge unsigned index, so the single
    // comparison refuses both ends of the range and gives 0.
    const u32 index = static_cast<u32>(opcode) - ModifierFirst;
    return index < ModifierCount ? modifier_bits[index] : 0;
}

} // namespace Shader::Gcn
