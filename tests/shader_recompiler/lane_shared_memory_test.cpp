// The shared-memory rewrites on hand-built compute programs: 16- and
// 64-bit accesses into 32-bit ones, and shared memory moved to a storage
// buffer indexed by each access's width.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Opcode;

// V0 supplies operands that constant folding cannot resolve, such as a run-time address or stored
// data. V1 receives results, which gives loads and atomics a use that survives dead code
// elimination.
constexpr IR::VectorReg V0{0};
constexpr IR::VectorReg V1{1};

// Opcode name counts of the program, folded first so that immediate
// arithmetic shows as immediates.
std::map<std::string, u32> Census(Program& p) {
    // Both passes rewrite the program in place, so a test that wants to see the form a rewrite
    // left behind must look at it before calling this.
    Shader::Optimization::ConstantPropagationPass(p.program.blocks);
    Shader::Optimization::DeadCodeEliminationPass(p.program);
    std::map<std::string, u32> counts;
    for (const IR::Block* block : p.program.blocks) {
        for (const IR::Inst& inst : *block)
            ++counts[std::string{IR::NameOf(inst.GetOpcode())}];
    }
    // Opcodes that do not occur have no entry: at() throws for them and count() returns 0. count()
    // reports only whether a name is present, while at() gives the number of instructions.
    return counts;
}

// Searches in block order and returns a pointer to the program's own instruction, or null when
// there are too few matches. A skip of 1 asks for the second match.
const IR::Inst* First(const Program& p, Opcode op, u32 skip = 0) {
    for (const IR::Block* block : p.program.blocks) {
        for (const IR::Inst& inst : *block) {
            // The opcode test comes first, so skip goes down only on a match. With skip 1, the
            // first match compares 1 with 0 and leaves skip at 0, and the second match is
            // returned.
            if (inst.GetOpcode() == op && skip-- == 0) return &inst;
        }
    }
    return nullptr;
}

// The limit is in bytes. Tests that must force the move to storage use a 65536-byte runtime, twice
// this default.
Profile Device(u32 shared_limit = 32768) {
    Profile profile = DeviceProfile();
    profile.max_shared_memory_size = shared_limit;
    return profile;
}

TEST(SharedMemory, ThirtyTwoBitAccessesThatFitStay) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.Straight([](IREmitter& ir) {
        ir.WriteShared(32, ir.GetVectorReg(V0), ir.Imm32(8u));
        ir.SetVectorReg(V1, IR::U32{ir.LoadShared(32, false, ir.Imm32(8u))});
    });
    Shader::Optimization::SharedMemorySimplifyPass(p.program, Device());
    // ComputeRuntime takes the thread count, then the shared memory size in bytes. 1024 bytes are
    // well below the device limit and the program uses a single width, so nothing calls for a
    // buffer.
    Shader::Optimization::SharedMemoryToStoragePass(p.program, ComputeRuntime(64, 1024), Device());
    const auto counts = Census(p);
    EXPECT_EQ(counts.at("WriteSharedU32"), 1u);
    EXPECT_EQ(counts.at("LoadSharedU32"), 1u);
    EXPECT_TRUE(p.info.buffers.empty());
}

// A 16-bit store to byte 6 clears and fills the upper half of the dword at
// byte 4 with two atomics; a 64-bit load at byte 8 reads bytes 8 and 12.
TEST(SharedMemory, NarrowAndWideAccessesBecomeDwords) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.Straight([](IREmitter& ir) {
        ir.WriteShared(16, ir.UConvert(16, ir.GetVectorReg(V0)), ir.Imm32(6u));
        const IR::U64 wide{ir.LoadShared(64, false, ir.Imm32(8u))};
        ir.SetVectorReg(V1, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(wide), 1)});
    });
    Shader::Optimization::SharedMemorySimplifyPass(p.program, Device());
    // Folding has to run before the checks below, because they read addresses with U32(), which
    // needs immediates.
    const auto counts = Census(p);
    EXPECT_EQ(counts.count("WriteSharedU16") + counts.count("LoadSharedU64"), 0u);
    const IR::Inst* clear = First(p, Opcode::SharedAtomicAnd32);
    const IR::Inst* fill = First(p, Opcode::SharedAtomicOr32);
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(clear->Arg(0).U32(), 4u);
    // The mask keeps bits 0 to 15, the halfword at bytes 4 and 5, and clears bits 16 to 31, where
    // byte 6 begins: (6 - 4) * 8 = 16.
    EXPECT_EQ(clear->Arg(1).U32(), 0x0000FFFFu);
    EXPECT_EQ(fill->Arg(0).U32(), 4u);
    const IR::Inst* low = First(p, Opcode::LoadSharedU32);
    const IR::Inst* high = First(p, Opcode::LoadSharedU32, 1);
    // A second load implies a first one, so this check covers low as well.
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(low->Arg(0).U32(), 8u);
    EXPECT_EQ(high->Arg(0).U32(), 12u);
}

// One 64-bit atomic in the program is enough to keep the load whole, even though the atomic is at
// byte 0 and the load at byte 8. Without such an atomic the same load is split in two, as the test
// above shows.
TEST(SharedMemory, SixtyFourBitAtomicsKeepSixtyFourBitAccesses) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.Straight([](IREmitter& ir) {
        (void)ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm64(u64{1}), false);
        ir.SetVectorReg(
            V1, IR::U32{ir.CompositeExtract(
                    ir.UnpackUint2x32(IR::U64{ir.LoadShared(64, false, ir.Imm32(8u))}), 0)});
    });
    Shader::Optimization::SharedMemorySimplifyPass(p.program, Device());
    EXPECT_EQ(Census(p).at("LoadSharedU64"), 1u);
}

// Each access indexes the group's slice in units of its own width.
TEST(SharedMemory, StorageSlicesPerWorkgroupIndexedByWidth) {
    Program p{HwStage::Cs, SwStage::Compute};
    p.Straight([](IREmitter& ir) {
        // A run-time address keeps the index an instruction, so its shift can be inspected; a
        // constant address could fold away.
        const IR::U32 address = ir.GetVectorReg(V0);
        ir.WriteShared(32, ir.Imm32(7u), address);
        ir.SetVectorReg(V1, IR::U32{ir.UConvert(32, IR::U16{ir.LoadShared(16, false, address)})});
        ir.SetVectorReg(IR::VectorReg{2},
                        IR::U32{ir.CompositeExtract(
                            ir.UnpackUint2x32(IR::U64{ir.LoadShared(64, false, address)}), 0)});
    });
    // The simplify pass is not run here, so the 16- and 64-bit accesses reach this pass at their
    // own widths.
    Shader::Optimization::SharedMemoryToStoragePass(p.program, ComputeRuntime(64, 65536), Device());
    ASSERT_EQ(p.info.buffers.size(), 1u);
    const BufferResource& buffer = p.info.buffers[0];
    EXPECT_EQ(buffer.buffer_type, static_cast<u8>(BufferType::SharedMemory));
    EXPECT_TRUE(buffer.is_written);
    EXPECT_EQ(buffer.used_types, IR::Type::U16 | IR::Type::U32 | IR::Type::U64);
    // Returns the shift amount of the access's index. ASSERT macros need a function returning
    // void, so a missing instruction is reported with EXPECT and yields ~0u, which matches no
    // expected shift.
    const auto shift = [&](Opcode op) {
        const IR::Inst* inst = First(p, op);
        EXPECT_NE(inst, nullptr) << IR::NameOf(op);
        if (inst == nullptr) return ~0u;
        const IR::Value index = inst->Arg(1);
        // The shift must be the outermost operation of the index, so whatever is added to the
        // address is added in bytes before it.
        EXPECT_EQ(index.Inst()->GetOpcode(), Opcode::ShiftRightLogical32);
        return index.Inst()->Arg(1).U32();
    };
    // The shifts are log2 of the element size. Byte offset 24 is element 6 for 32 bits, 12 for 16
    // bits and 3 for 64 bits.
    EXPECT_EQ(shift(Opcode::StoreBufferU32), 2u);
    EXPECT_EQ(shift(Opcode::LoadBufferU16), 1u);
    EXPECT_EQ(shift(Opcode::LoadBufferU64), 3u);
    const auto counts = Census(p);
    EXPECT_EQ(counts.count("LoadSharedU32") + counts.count("WriteSharedU32"), 0u);
}

// A 64-bit atomic moved to storage stays one atomic on the 8-byte element:
// two 32-bit halves would let another lane's atomic fall between them.
TEST(SharedMemory, StorageAtomicsKeepTheirWidth) {
    using Make = std::function<IR::Value(IREmitter&, const IR::U32&)>;
    // The two halves differ and neither is zero, so an operand that was truncated or had its
    // halves swapped would not compare equal.
    const IR::Value wide{u64{0xF0F0F0F00F0F0F0F}};
    const IR::Value compare{u64{0x1'0000'0000}};
    const struct Row {
        const char* what;
        Make make;
        Opcode expected;
        u32 shift;
    } rows[] = {
        {"and 64",
         [&](IREmitter& ir, const IR::U32& a) { return ir.SharedAtomicAnd(a, wide, false); },
         Opcode::BufferAtomicAnd64, 3},
        {"or 64",
         [&](IREmitter& ir, const IR::U32& a) { return ir.SharedAtomicOr(a, wide, false); },
         Opcode::BufferAtomicOr64, 3},
        {"xor 64",
         [&](IREmitter& ir, const IR::U32& a) { return ir.SharedAtomicXor(a, wide, false); },
         Opcode::BufferAtomicXor64, 3},
        {"compare and swap 64",
         [&](IREmitter& ir, const IR::U32& a) {
             return ir.SharedAtomicCmpSwap(a, wide, compare, false);
         },
         Opcode::BufferAtomicCmpSwap64, 3},
        {"compare and swap 32",
         [&](IREmitter& ir, const IR::U32& a) {
             return ir.SharedAtomicCmpSwap(a, ir.Imm32(5u), ir.Imm32(6u), false);
         },
         Opcode::BufferAtomicCmpSwap32, 2},
        {"xor 32",
         [&](IREmitter& ir, const IR::U32& a) {
             return ir.SharedAtomicXor(a, ir.Imm32(5u), false);
         },
         Opcode::BufferAtomicXor32, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Program p{HwStage::Cs, SwStage::Compute};
        IR::Inst* shared = nullptr;
        p.Straight([&](IREmitter& ir) {
            const IR::Value old = row.make(ir, ir.GetVectorReg(V0));
            // Kept so that the test can read the operands before the pass and the use count after
            // it.
            shared = old.Inst();
            // The register takes 32 bits, so a 64-bit result is unpacked and its upper half
            // stored. Either way the old value has a use that the pass must redirect.
            ir.SetVectorReg(V1,
                            IR::U32{old.Type() == IR::Type::U64
                                        ? ir.CompositeExtract(ir.UnpackUint2x32(IR::U64{old}), 1)
                                        : old});
        });
        // A compare and swap carries address, value and comparand; the other atomics here have no
        // third argument. The operands are copied before the pass replaces the instruction.
        const bool swap = shared->NumArgs() == 3;
        const IR::Value value = shared->Arg(1);
        const IR::Value comparand = swap ? shared->Arg(2) : IR::Value{};
        Shader::Optimization::SharedMemoryToStoragePass(p.program, ComputeRuntime(64, 65536),
                                                        Device());
        const IR::Inst* atomic = First(p, row.expected);
        ASSERT_NE(atomic, nullptr);
        EXPECT_EQ(atomic->Arg(0).U32(), 0u) << "the storage buffer's handle";
        const IR::Value index = atomic->Arg(1);
        ASSERT_TRUE(index.IsInst());
        EXPECT_EQ(index.Inst()->GetOpcode(), Opcode::ShiftRightLogical32);
        EXPECT_EQ(index.Inst()->Arg(1).U32(), row.shift);
        // Value, then comparand, as the shared atomic had them.
        EXPECT_EQ(atomic->Arg(2), value);
        if (swap) {
            EXPECT_EQ(atomic->Arg(3), comparand);
        }
        // This has to precede Census, whose dead code elimination may remove the instruction that
        // shared points to.
        EXPECT_EQ(shared->UseCount(), 0u) << "the old value comes from the buffer atomic";
        const auto counts = Census(p);
        // Summing over both prefixes catches an atomic split into halves as well as a shared
        // atomic left beside its replacement.
        u32 atomics = 0;
        for (const auto& [name, count] : counts) {
            if (name.starts_with("BufferAtomic") || name.starts_with("SharedAtomic")) {
                atomics += count;
            }
        }
        EXPECT_EQ(atomics, 1u);
        EXPECT_EQ(p.info.buffers[0].used_types, row.shift == 3 ? IR::Type::U64 : IR::Type::U32);
    }
}

// 32 KiB fits until the wave64 scratch is counted; more than the device
// holds goes to storage even with one type.
TEST(SharedMemory, StorageWhenTheDeviceCannotHoldIt) {
    struct Row {
        u32 shared, threads;
        bool ballot;
        bool storage;
    };
    // The limit is inclusive: 32768 bytes without a ballot stay. With a ballot 32768 goes over,
    // while 32760 still fits, so the scratch counted for it is at most 8 bytes.
    const Row rows[] = {{65536, 64, false, true},
                        {32768, 64, false, false},
                        {32768, 64, true, true},
                        {32760, 64, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.shared << " bytes, ballot " << row.ballot);
        Program p{HwStage::Cs, SwStage::Compute};
        p.Straight([&](IREmitter& ir) {
            // A single 32-bit access rules out mixed widths as the reason for storage, leaving
            // size alone to decide.
            ir.WriteShared(32, ir.Imm32(7u), ir.GetVectorReg(V0));
            if (row.ballot) {
                // The condition depends on a register, so the ballot cannot fold to a constant,
                // and storing half of the mask keeps it in use.
                const IR::U64 mask = ir.Ballot(ir.IEqual(ir.GetVectorReg(V0), ir.Imm32(0u)));
                ir.SetVectorReg(V1, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), 0)});
            }
        });
        Shader::Optimization::SharedMemoryToStoragePass(
            p.program, ComputeRuntime(row.threads, row.shared), Device());
        EXPECT_EQ(p.info.buffers.size(), row.storage ? 1u : 0u);
    }
}

TEST(SharedMemory, AtomicsWithoutABufferFormAreRefused) {
    // Each round builds a new program, since the pass throws partway and may leave the old one
    // half rewritten. Round 0 covers the 64-bit increment, round 1 the decrement.
    for (int which = 0; which < 2; ++which) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.Straight([&](IREmitter& ir) {
            const IR::U32 address = ir.GetVectorReg(V0);
            const IR::U64 old = which == 0 ? ir.SharedAtomicInc<IR::U64>(address, false)
                                           : ir.SharedAtomicDec<IR::U64>(address, false);
            ir.SetVectorReg(V1, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(old), 0)});
        });
        // 65536 bytes exceed the device limit, so the pass has to move the atomic to storage and
        // cannot avoid the refusal by leaving it in shared memory.
        EXPECT_THROW(Shader::Optimization::SharedMemoryToStoragePass(
                         p.program, ComputeRuntime(64, 65536), Device()),
                     Shader::TranslationError);
    }
}

} // namespace
