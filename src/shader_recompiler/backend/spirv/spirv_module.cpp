/*
 * Builds a SPIR-V module as separate word streams, one per section of the binary, and joins them
 * at the end. An instruction is written by opening it in a stream, appending its operands and
 * closing it, which fills in its length. Callers may ask for capabilities, names, decorations and
 * code in mixed order, since Assemble puts the sections into the order SPIR-V requires. Functions
 * are built one at a time, and phi values can be patched after the code around them is written.
 * Local variables stay in a stream of their own until assembly, so adding one never moves code
 * whose offset has been recorded.
 */
#include "shader_recompiler/backend/spirv/spirv_module.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_module_info.h"
#include "shader_recompiler/exception.h"

namespace Sirit {

Module::Module(u32 version) : module_state{.version = version} {
    module_state.id_info.push_back(0); // id 0 is never defined
}

Module::~Module() = default;

// Only capacity changes here, so a poor estimate costs reallocations and leaves the output the
// same.
void Module::Reserve(std::size_t instructions) {
    // About five words and one result id per instruction, and a name or
    // decoration for every few.
    module_state.code.reserve(module_state.code.size() + instructions * 5);
    module_state.id_info.reserve(module_state.id_info.size() + instructions + 64);
    module_state.annotations.reserve(module_state.annotations.size() + instructions);
    module_state.phis.reserve(module_state.phis.size() + instructions / 16);
}

// id_info grows by one entry with each id, so that an id's value is also its index there, as
// AddLabel relies on. bound is the next id to hand out and goes into the module header, where it
// must exceed the ids in use.
Id Module::AllocateId() {
    module_state.id_info.push_back(0);
    return Id{module_state.bound++};
}

// Returns an index rather than a pointer, because operands appended before Close may reallocate
// the stream.
std::size_t Module::Open(std::vector<u32>& stream, spv::Op op) {
    stream.push_back(static_cast<u32>(op));
    return stream.size() - 1;
}

// The length counts the opcode word itself and goes into that word's upper 16 bits. An
// OpCapability with its one operand has a count of 2, so 0x20000 is ORed in. The OR needs the
// upper half to be still zero, so close an instruction once only, after its last operand.
void Module::Close(std::vector<u32>& stream, std::size_t at) {
    const std::size_t count = stream.size() - at;
    // Guest code reaches this: a phi takes an operand pair per predecessor,
    // and the block after a loop has one per exit of the loop. A loop closed
    // by one branch spans up to 32,768 dwords, room for 32,766 one-dword
    // exits: with the loop's own end, 32,767 pairs or 65,537 words. The
    // module is given up with the shader.
    if (count > 0xFFFF) {
        throw Shader::TranslationError{
            fmt::format("{} of {} words is longer than an instruction can be",
                        OpcodeName(static_cast<spv::Op>(stream[at])), count)};
    }
    stream[at] |= static_cast<u32>(count) << 16;
}

// "main" has four bytes and takes 4 / 4 + 1 = 2 words, the second one all zero. "abc" fits in one
// word with its NUL in the top byte.
void Module::PutString(std::vector<u32>& stream, std::string_view text) {
    // Little-endian bytes, at least one NUL, padded to a whole word.
    const std::size_t words = text.size() / 4 + 1;
    const std::size_t start = stream.size();
    stream.resize(start + words, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast to u8 comes first because char may be signed: a byte such as 0xC3 would
        // otherwise widen to 0xFFFFFFC3 and set bits that belong to its neighbours. The OR relies
        // on resize having zeroed the words.
        stream[start + i / 4] |= static_cast<u32>(static_cast<u8>(text[i])) << (8 * (i % 4));
    }
}

void Module::PutIds(std::vector<u32>& stream, std::span<const Id> ids, spv::Op op,
                    u32 first) const {
    for (const Id id : ids) {
        PutId(stream, id, op, first++);
    }
}

// Ids go through PutId while literals are copied as they are. The operand number rises for both
// kinds, so an id after a literal still gets its true position.
void Module::PutOperands(std::vector<u32>& stream, std::span<const Operand> operands, spv::Op op,
                         u32 first) const {
    for (const Operand& operand : operands) {
        if (operand.is_id) {
            PutId(stream, Id{operand.word}, op, first);
        } else {
            stream.push_back(operand.word);
        }
        ++first;
    }
}

void Module::CheckMaskOperands(spv::Op op, u32 wanted, std::size_t given) {
    ASSERT_MSG(wanted == given, "{}: its operand mask asks for {} words, {} given", OpcodeName(op),
               wanted, given);
}

// Id 0 has a message of its own; the second assertion covers values at or beyond bound. Its
// condition is constantly false and it must not return, since running into __builtin_unreachable
// is undefined behaviour.
void Module::BadId(Id id, spv::Op op, u32 operand) const {
    ASSERT_MSG(id.value != 0, "Operand {} of {} is id 0", operand, OpcodeName(op));
    ASSERT_MSG(false, "Operand {} of {} is id {}, which the module never made (bound {})", operand,
               OpcodeName(op), id.value, module_state.bound);
    __builtin_unreachable();
}

void Module::AddCapability(spv::Capability capability) {
    std::vector<u32>& words = module_state.capabilities;
    // Entries here are two words each, the opcode word and then the capability, so the values sit
    // at the odd indices.
    for (std::size_t i = 1; i < words.size(); i += 2) {
        if (words[i] == static_cast<u32>(capability)) {
            return;
        }
    }
    const std::size_t at = Open(words, spv::Op::OpCapability);
    words.push_back(static_cast<u32>(capability));
    Close(words, at);
}

void Module::AddExtension(std::string_view name) {
    std::vector<u32>& words = module_state.extensions;
    // Compare as written: the same name encodes to the same words.
    std::vector<u32>& probe = Key(spv::Op::OpExtension);
    PutString(probe, name);
    const std::size_t length = probe.size();
    // Names differ in length, so the walk steps by the count in each entry's upper half. It needs
    // closed entries: a count of 0 would never advance.
    for (std::size_t i = 0; i < words.size(); i += words[i] >> 16) {
        // Comparing lengths first also keeps std::equal inside the entry. Word 0 is left out
        // because it holds the opcode and count, not text.
        if ((words[i] >> 16) == length &&
            std::equal(probe.begin() + 1, probe.end(), words.begin() + i + 1)) {
            return;
        }
    }
    const std::size_t at = Open(words, spv::Op::OpExtension);
    PutString(words, name);
    Close(words, at);
}

// Importing a name again returns the id of the first import and writes nothing.
Id Module::AddExtInstImport(std::string_view name) {
    for (const auto& [known, id] : module_state.import_names) {
        if (known == name) {
            return id;
        }
    }
    // Each AMD instruction set is also the name of the extension that
    // allows it.
    if (name.starts_with("SPV_AMD_")) {
        AddExtension(name);
    }
    const Id id = AllocateId();
    std::vector<u32>& words = module_state.imports;
    const std::size_t at = Open(words, spv::Op::OpExtInstImport);
    words.push_back(id.value);
    PutString(words, name);
    Close(words, at);
    module_state.import_names.emplace_back(std::string{name}, id);
    return id;
}

Id Module::GetGLSLstd450() {
    return AddExtInstImport("GLSL.std.450");
}

// Keeps the id per set, so the search by name runs only on the first use of that set.
Id Module::ExtSetId(ExtSet set) {
    Id& id = module_state.ext_sets[static_cast<u32>(set)];
    if (!id) {
        id = AddExtInstImport(ExtSetName(set));
    }
    return id;
}

// Nothing is written yet. The values wait for the single OpMemoryModel in Assemble, so the last
// call before it wins.
void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    module_state.addressing = addressing;
    module_state.memory = memory;
}

// Operand numbers count operands, not words: the model is 0, the function 1, the name 2 however
// many words it fills, and the interfaces start at 3.
void Module::AddEntryPoint(spv::ExecutionModel model, Id entry_point, std::string_view name,
                           std::span<const Id> interfaces) {
    constexpr spv::Op op = spv::Op::OpEntryPoint;
    std::vector<u32>& words = module_state.entry_points;
    const std::size_t at = Open(words, op);
    words.push_back(static_cast<u32>(model));
    PutId(words, entry_point, op, 1);
    PutString(words, name);
    PutIds(words, interfaces, op, 3);
    Close(words, at);
}

void Module::AddExecutionMode(Id entry_point, spv::ExecutionMode mode,
                              std::span<const u32> literals) {
    constexpr spv::Op op = spv::Op::OpExecutionMode;
    std::vector<u32>& words = module_state.execution_modes;
    const std::size_t at = Open(words, op);
    PutId(words, entry_point, op, 0);
    words.push_back(static_cast<u32>(mode));
    words.insert(words.end(), literals.begin(), literals.end());
    Close(words, at);
}

// Makes a new OpString and id on each call, even for text seen before.
Id Module::String(std::string_view text) {
    const Id id = AllocateId();
    std::vector<u32>& words = module_state.debug_strings;
    const std::size_t at = Open(words, spv::Op::OpString);
    words.push_back(id.value);
    PutString(words, text);
    Close(words, at);
    return id;
}

// Returns the target, so a call can wrap the expression that made the id.
Id Module::Name(Id target, std::string_view name) {
    std::vector<u32>& words = module_state.debug_names;
    const std::size_t at = Open(words, spv::Op::OpName);
    PutId(words, target, spv::Op::OpName, 0);
    PutString(words, name);
    Close(words, at);
    return target;
}

Id Module::MemberName(Id structure_type, u32 member, std::string_view name) {
    std::vector<u32>& words = module_state.debug_names;
    const std::size_t at = Open(words, spv::Op::OpMemberName);
    PutId(words, structure_type, spv::Op::OpMemberName, 0);
    words.push_back(member);
    PutString(words, name);
    Close(words, at);
    return structure_type;
}

// The literals are copied without an id check, and repeating a decoration writes it a second time.
Id Module::Decorate(Id target, spv::Decoration decoration, std::span<const u32> literals) {
    std::vector<u32>& words = module_state.annotations;
    const std::size_t at = Open(words, spv::Op::OpDecorate);
    PutId(words, target, spv::Op::OpDecorate, 0);
    words.push_back(static_cast<u32>(decoration));
    words.insert(words.end(), literals.begin(), literals.end());
    Close(words, at);
    return target;
}

Id Module::MemberDecorate(Id structure_type, u32 member, spv::Decoration decoration,
                          std::span<const u32> literals) {
    std::vector<u32>& words = module_state.annotations;
    const std::size_t at = Open(words, spv::Op::OpMemberDecorate);
    PutId(words, structure_type, spv::Op::OpMemberDecorate, 0);
    words.push_back(member);
    words.push_back(static_cast<u32>(decoration));
    words.insert(words.end(), literals.begin(), literals.end());
    Close(words, at);
    return structure_type;
}

Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    constexpr spv::Op op = spv::Op::OpFunction;
    ASSERT_MSG(!module_state.in_function, "OpFunction inside a function");
    const Id id = AllocateId();
    std::vector<u32>& code = module_state.code;
    const std::size_t at = Open(code, op);
    PutId(code, result_type, op, 0);
    code.push_back(id.value);
    code.push_back(static_cast<u32>(control));
    PutId(code, function_type, op, 3);
    Close(code, at);
    module_state.in_function = true;
    // The locals stream is shared between functions, so each records the range it adds. With 10
    // words present here and 8 added before OpFunctionEnd, the range is 10 up to but not including
    // 18.
    module_state.functions.push_back({.locals_begin = module_state.locals.size()});
    return id;
}

Id Module::OpFunctionParameter(Id type) {
    constexpr spv::Op op = spv::Op::OpFunctionParameter;
    ASSERT_MSG(module_state.in_function, "OpFunctionParameter outside a function");
    const Id id = AllocateId();
    std::vector<u32>& code = module_state.code;
    const std::size_t at = Open(code, op);
    PutId(code, type, op, 0);
    code.push_back(id.value);
    Close(code, at);
    return id;
}

void Module::OpFunctionEnd() {
    ASSERT_MSG(module_state.in_function, "OpFunctionEnd outside a function");
    Function& function = module_state.functions.back();
    function.locals_end = module_state.locals.size();
    // Assemble inserts the variables behind the first label, so without a block they would have no
    // place to go.
    ASSERT_MSG(function.locals_begin == function.locals_end || function.first_block_end != NoOffset,
               "A function with local variables has no block");
    std::vector<u32>& code = module_state.code;
    Close(code, Open(code, spv::Op::OpFunctionEnd));
    module_state.in_function = false;
}

// Makes the id without writing code, so a branch can name a block before AddLabel places it.
Id Module::OpLabel() {
    const Id label = AllocateId();
    module_state.id_info[label.value] = Info::LabelDeclared;
    return label;
}

Id Module::AddLabel() {
    return AddLabel(OpLabel());
}

// A label goes from LabelDeclared to LabelPlaced once. Placing it twice, or passing an id that is
// no label, fails the assertion, which tests the range before it indexes id_info.
Id Module::AddLabel(Id label) {
    ASSERT_MSG(module_state.in_function, "Label %{} placed outside a function", label.value);
    ASSERT_MSG(label.value != 0 && label.value < module_state.bound &&
                   module_state.id_info[label.value] == Info::LabelDeclared,
               "%{} is not a label waiting to be placed", label.value);
    module_state.id_info[label.value] = Info::LabelPlaced;
    std::vector<u32>& code = module_state.code;
    const std::size_t at = Open(code, spv::Op::OpLabel);
    code.push_back(label.value);
    Close(code, at);
    Function& function = module_state.functions.back();
    // Only the first label sets this. The offset is the one just past the OpLabel instruction, not
    // the end of the block's body.
    if (function.first_block_end == NoOffset) {
        function.first_block_end = code.size();
    }
    return label;
}

Id Module::OpExtInst(Id result_type, Id set, u32 instruction, std::span<const Id> operands) {
    constexpr spv::Op op = spv::Op::OpExtInst;
    const Id id = AllocateId();
    std::vector<u32>& code = module_state.code;
    const std::size_t at = Open(code, op);
    PutId(code, result_type, op, 0);
    code.push_back(id.value);
    PutId(code, set, op, 2);
    code.push_back(instruction);
    PutIds(code, operands, op, 4);
    Close(code, at);
    return id;
}

// Writes the phi at its full length with the parents known and the values 0, so that patching
// moves no code. The type is at word 1, the result id at word 2, and value and parent pairs follow
// from word 3; two parents make 7 words.
Id Module::DeferredOpPhi(Id result_type, std::span<const Id> parents) {
    constexpr spv::Op op = spv::Op::OpPhi;
    const Id id = AllocateId();
    std::vector<u32>& code = module_state.code;
    const std::size_t at = Open(code, op);
    PutId(code, result_type, op, 0);
    code.push_back(id.value);
    u32 operand = 2;
    for (const Id parent : parents) {
        code.push_back(0); // the value, patched later
        PutId(code, parent, op, operand + 1);
        operand += 2;
    }
    Close(code, at);
    // The phi argument of the methods below is a position in this list, which follows the order of
    // creation.
    module_state.phis.push_back({at, static_cast<u32>(parents.size())});
    return id;
}

// A parent sits one word after its value, so index 1 reads word 4 + 2 = 6 of the phi. The index
// must be below the parent count given at creation.
Id Module::DeferredPhiParent(std::size_t phi, u32 index) const {
    return Id{module_state.code[module_state.phis[phi].at + 4 + 2 * index]};
}

// Overwrites both words of a pair. For index 1 the operand numbers are 4 and 5 but the words are 5
// and 6, because the opcode word is not an operand.
void Module::SetDeferredPhiOperand(std::size_t phi, u32 index, PhiIncoming operand) {
    constexpr spv::Op op = spv::Op::OpPhi;
    const u32 number = 2 + 2 * index;
    // The words are stored in place instead of being appended through PutId, so both ids are
    // checked here before either is written.
    if (operand.value.value == 0 || operand.value.value >= module_state.bound) {
        BadId(operand.value, op, number);
    }
    if (operand.parent.value == 0 || operand.parent.value >= module_state.bound) {
        BadId(operand.parent, op, number + 1);
    }
    const std::size_t at = module_state.phis[phi].at + 3 + 2 * index;
    module_state.code[at] = operand.value.value;
    module_state.code[at + 1] = operand.parent.value;
}

std::vector<u32> Module::Assemble() const {
    const State& s = module_state;
    ASSERT_MSG(!s.in_function, "Assembling a module whose last function has no end");
    // An unpatched phi would still carry id 0 as a value, which is not a valid id.
    ASSERT_MSG(s.patched_phis == s.phis.size(), "Assembling a module with {} unpatched phis",
               s.phis.size() - s.patched_phis);
    // SPIR-V fixes the order of sections. There are two lists because the memory model belongs
    // between imports and entry points and is built from fields, not copied from a stream.
    const std::vector<u32>* const sections_before_model[] = {&s.capabilities, &s.extensions,
                                                             &s.imports};
    const std::vector<u32>* const sections_after_model[] = {&s.entry_points,  &s.execution_modes,
                                                            &s.debug_strings, &s.debug_names,
                                                            &s.annotations,   &s.declarations};
    // Five words of header and three of OpMemoryModel come on top of the streams.
    std::size_t size = 5 + 3 + s.code.size() + s.locals.size();
    for (const auto* section : sections_before_model) {
        size += section->size();
    }
    for (const auto* section : sections_after_model) {
        size += section->size();
    }
    std::vector<u32> words;
    words.reserve(size);
    // Generator 0: a tool without a registered number.
    words.insert(words.end(), {spv::MagicNumber, s.version, 0, s.bound, 0});
    for (const auto* section : sections_before_model) {
        words.insert(words.end(), section->begin(), section->end());
    }
    words.insert(words.end(), {(3u << 16) | static_cast<u32>(spv::Op::OpMemoryModel),
                               static_cast<u32>(s.addressing), static_cast<u32>(s.memory)});
    for (const auto* section : sections_after_model) {
        words.insert(words.end(), section->begin(), section->end());
    }
    // Local variables go right after the label of their function's first
    // block, wherever the function's body asked for them.
    std::size_t copied = 0;
    // If a function's first_block_end is 7 in 20 words of code and it has 4 words of variables,
    // the output is code words 0 to 6, the variables, then code words 7 to 19. Functions are
    // listed in code order, so copied only moves forward.
    for (const Function& function : s.functions) {
        // copied stays put here, so this function's code goes out with the next copy or with the
        // final one.
        if (function.locals_begin == function.locals_end) {
            continue;
        }
        words.insert(words.end(), s.code.begin() + copied,
                     s.code.begin() + function.first_block_end);
        words.insert(words.end(), s.locals.begin() + function.locals_begin,
                     s.locals.begin() + function.locals_end);
        copied = function.first_block_end;
    }
    words.insert(words.end(), s.code.begin() + copied, s.code.end());
    return words;
}

} // namespace Sirit
