// The emitter's control, interface, memory, image and lane operations: one
// table per family of {operation, what it makes or the message it ends in}.
#include <gtest/gtest.h>

#include <array>

#include "ir_test_support.h"

namespace {

using namespace Shader::IR;
using IrTest::EmitCase;
using IrTest::Inputs;

// Turns an expression into a captureless lambda with ir and in as the names it may use, and wraps
// the result in a Value so that a row can state its type. Commas inside parentheses are harmless,
// but a bare one, such as between template arguments, would split the macro argument.
#define R(expr)                                                                                    \
    [](IREmitter& ir, [[maybe_unused]] const Inputs& in) -> Value { return Value{expr}; }
// Takes one or more statements separated by semicolons; the macro supplies the last one. The empty
// Value it returns is why the expected texts of these rows stop after the last instruction, with
// no arrow and type.
#define V(expr)                                                                                    \
    [](IREmitter& ir, [[maybe_unused]] const Inputs& in) -> Value {                                \
        expr;                                                                                      \
        return Value{};                                                                            \
    }

// The raw value comes back as flags=0x77 in the expected texts, which shows that the info reaches
// the instruction. Rows that pass {} instead expect no flags part.
constexpr BufferInstInfo BUFFER = BufferInstInfo::FromRaw(0x77);
// Does the same for the image operations, where it is seen as flags=0x9.
constexpr TextureInstInfo TEXTURE = TextureInstInfo::FromRaw(0x9);

// DebugPrint has four argument slots after the format string. Unused ones are filled with Void
// instructions made beforehand, and the flags hold the number of real arguments: one argument
// gives three Void instructions, used as %0 to %2, and flags=0x1. Four arguments need no filler,
// and a fifth ends in the message of the last row.
TEST(IrEmitterMemory, ControlAndDebugPrint) {
    // A row holds a name, the operation, the expected text and, where the operation is to fail,
    // the expected message. Instruction numbers restart at %0 in each row, and operand names such
    // as u1 or u32 are those of the Inputs members.
    const EmitCase cases[] = {
        {"condition reference", R(ir.ConditionRef(in.u1)), "ConditionRef(u1) -> %0:U1"},
        {"discards", V(ir.Discard(); ir.Discard(in.u1)), "Discard(); DiscardCond(u1)"},
        {"frame", V(ir.Prologue(); ir.Epilogue()), "Prologue(); Epilogue()"},
        {"barriers and geometry",
         V(ir.Barrier(); ir.SubgroupBarrier(); ir.WorkgroupMemoryBarrier();
           ir.DeviceMemoryBarrier(); ir.EmitVertex(); ir.EmitPrimitive()),
         "Barrier(); SubgroupBarrier(); WorkgroupMemoryBarrier(); DeviceMemoryBarrier(); "
         "EmitVertex(); EmitPrimitive()"},
        {"time", R(ir.Memtime()), "Memtime() -> %0:U64"},
        {"print with one argument", V(ir.DebugPrint("x={}", std::array{in.u32})),
         "Void(); Void(); Void(); DebugPrint(\"x={}\", u32, %0, %1, %2) flags=0x1"},
        {"print with four arguments",
         V(ir.DebugPrint("{} {} {} {}", std::array{in.u32, in.f32, in.u1, Value{5u}})),
         "DebugPrint(\"{} {} {} {}\", u32, f32, u1, 5) flags=0x4"},
        {"print with none", V(ir.DebugPrint("tick", std::span<const Value>{})),
         "Void(); Void(); Void(); Void(); DebugPrint(\"tick\", %0, %1, %2, %3)"},
        {"print with five",
         V(ir.DebugPrint("{}", std::array{in.u32, in.u32, in.u32, in.u32, in.u32})), "",
         "DebugPrint only supports up to 4 format args"},
    };
    // std::array deduces one element type from its arguments, so in.u32, in.f32 and in.u1 in the
    // four-argument row have the same type as Value{5u}. Their IR types are therefore checked when
    // the operation runs, which is what lets rows with a wrong type compile at all.
    IrTest::RunEmitCases(cases);
}

// Operands are compared in the instruction's order with defaults written out:
// GetAttributeU32(Attribute::InstanceId) is expected with a trailing 0. Enumerators print by name,
// so Patch{9} appears as Component3, while integer immediates print in decimal, so 0x40 becomes
// 64.
TEST(IrEmitterMemory, InterfaceAndConstants) {
    // Calls nested as arguments emit first. In the patch row GetPatch becomes %0 and is then the
    // value that SetPatch stores; the tessellation row feeds SetTcsGenericAttribute in the same
    // way.
    const EmitCase cases[] = {
        {"attribute", R(ir.GetAttribute(Attribute::Param3, 2, 1)),
         "GetAttribute(Param3, 2, 1) -> %0:F32"},
        {"attribute defaults", R(ir.GetAttributeU32(Attribute::InstanceId)),
         "GetAttributeU32(InstanceId, 0) -> %0:U32"},
        {"bool attribute", R(ir.GetAttributeU1(Attribute::IsFrontFace)),
         "GetAttributeU1(IsFrontFace, 0) -> %0:U1"},
        {"attribute write", V(ir.SetAttribute(Attribute::Position0, in.f32, 3)),
         "SetAttribute(Position0, f32, 3)"},
        {"patch", V(ir.SetPatch(Patch::TessellationLodTop, ir.GetPatch(Patch{9}))),
         "GetPatch(Component3); SetPatch(TessellationLodTop, %0)"},
        {"tessellation data",
         V(ir.SetTcsGenericAttribute(ir.GetTessGenericAttribute(in.u32, in.u32b, in.u32c), in.u32b,
                                     in.u32c);
           ir.ReadTcsGenericOuputAttribute(in.u32, in.u32b, in.u32c)),
         "GetTessGenericAttribute(u32, u32b, u32c); SetTcsGenericAttribute(%0, u32b, u32c); "
         "ReadTcsGenericOuputAttribute(u32, u32b, u32c)"},
        {"program counter", R(ir.GetPcLo(ir.Imm32(0x40u))), "GetPcLo(64) -> %0:U32"},
        {"constant", R(ir.ReadConst(in.u32x2, in.u32)), "ReadConst(u32x2, u32) -> %0:U32"},
        {"constant buffer", R(ir.ReadConstBuffer(in.handle, ir.Imm32(4u), BUFFER)),
         "ReadConstBuffer(handle, 4) flags=0x77 -> %0:U32"},
    };
    IrTest::RunEmitCases(cases);
}

// The access width comes from a bit count for loads and stores, and from the value's type for
// atomics that have a value. SharedAtomicInc and SharedAtomicDec have none, so a template argument
// states it: <U64> makes SharedAtomicInc64, and without one the decrement is 32 bits wide.
TEST(IrEmitterMemory, SharedMemory) {
    // WriteShared takes the value before the address but the instruction holds the address first,
    // so WriteShared(64, in.u64, in.u32) must read WriteSharedU64(u32, u64). The trailing bool
    // becomes flags=0x1 when true and leaves no flags when false. For minimum and maximum, the
    // bool before it picks the opcode: false gives SharedAtomicUMin64, true gives
    // SharedAtomicSMax32.
    const EmitCase cases[] = {
        {"write 64 takes the address first", V(ir.WriteShared(64, in.u64, in.u32)),
         "WriteSharedU64(u32, u64)"},
        {"write 16 global", V(ir.WriteShared(16, in.u16, in.u32, true)),
         "WriteSharedU16(u32, u16) flags=0x1"},
        {"write 8", V(ir.WriteShared(8, in.u8, in.u32)), "", "Invalid bit size 8"},
        {"global load", R(ir.LoadShared(32, false, in.u32, true)),
         "LoadSharedU32(u32) flags=0x1 -> %0:U32"},
        {"local load", R(ir.LoadShared(64, true, in.u32, false)), "LoadSharedU64(u32) -> %0:U64"},
        {"load 8", R(ir.LoadShared(8, false, in.u32)), "", "Invalid bit size 8"},
        {"add U32 global", R(ir.SharedAtomicIAdd(in.u32, in.u32b, true)),
         "SharedAtomicIAdd32(u32, u32b) flags=0x1 -> %0:U32"},
        {"unsigned min U64", R(ir.SharedAtomicIMin(in.u32, in.u64, false, false)),
         "SharedAtomicUMin64(u32, u64) -> %0:U64"},
        {"signed max U32", R(ir.SharedAtomicIMax(in.u32, in.u32b, true, false)),
         "SharedAtomicSMax32(u32, u32b) -> %0:U32"},
        {"bitwise U64",
         V(ir.SharedAtomicAnd(in.u32, in.u64, false); ir.SharedAtomicOr(in.u32, in.u64, false);
           ir.SharedAtomicXor(in.u32, in.u64, false); ir.SharedAtomicISub(in.u32, in.u64, false)),
         "SharedAtomicAnd64(u32, u64); SharedAtomicOr64(u32, u64); SharedAtomicXor64(u32, u64); "
         "SharedAtomicISub64(u32, u64)"},
        {"compare and swap", R(ir.SharedAtomicCmpSwap(in.u32, in.u64, in.u64b, false)),
         "SharedAtomicCmpSwap64(u32, u64, u64b) -> %0:U64"},
        {"increment U64", R(ir.SharedAtomicInc<U64>(in.u32, false)),
         "SharedAtomicInc64(u32) -> %0:U64"},
        {"decrement U32 global", R(ir.SharedAtomicDec(in.u32, true)),
         "SharedAtomicDec32(u32) flags=0x1 -> %0:U32"},
        {"add of an F32", R(ir.SharedAtomicIAdd(in.u32, in.f32, false)), "",
         "Incompatible types U32|U64 and F32"},
    };
    // Two kinds of failure are covered: a width of 8, which both the load and the store refuse,
    // and an F32 handed to an integer atomic, whose message lists the two types that would have
    // been accepted.
    IrTest::RunEmitCases(cases);
}

// The dword count selects the opcode: 1 gives the name without a suffix, 3 gives x3 and 4 gives
// x4. The failing rows lie on both sides of that range, with 0 and 5 for loads and 6 for stores.
TEST(IrEmitterMemory, Buffers) {
    // In the rows for integer add, minimum, maximum, the bitwise operations and compare and swap,
    // the 32 or 64 in the opcode follows the value's type, and an F32 given to such an operation
    // ends in the invalid type message. The float operations have methods and opcodes of their
    // own.
    const EmitCase cases[] = {
        {"3 dwords", R(ir.LoadBufferU32(3, in.handle, in.address, BUFFER)),
         "LoadBufferU32x3(handle, address) flags=0x77 -> %0:U32x3"},
        {"0 dwords", R(ir.LoadBufferU32(0, in.handle, in.address, BUFFER)), "",
         "Invalid number of dwords 0"},
        {"5 dwords", R(ir.LoadBufferF32(5, in.handle, in.address, BUFFER)), "",
         "Invalid number of dwords 5"},
        {"1 float", R(ir.LoadBufferF32(1, in.handle, in.address, BUFFER)),
         "LoadBufferF32(handle, address) flags=0x77 -> %0:F32"},
        {"narrow and wide loads",
         V(ir.LoadBufferU8(in.handle, in.address, {}); ir.LoadBufferU16(in.handle, in.address, {});
           ir.LoadBufferU64(in.handle, in.address, {});
           ir.LoadBufferFormat(in.handle, in.address, {})),
         "LoadBufferU8(handle, address); LoadBufferU16(handle, address); "
         "LoadBufferU64(handle, address); LoadBufferFormatF32(handle, address)"},
        {"store 4 floats", V(ir.StoreBufferF32(4, in.handle, in.address, in.f32x4, BUFFER)),
         "StoreBufferF32x4(handle, address, f32x4) flags=0x77"},
        {"store 2 dwords", V(ir.StoreBufferU32(2, in.handle, in.address, in.u32x2, BUFFER)),
         "StoreBufferU32x2(handle, address, u32x2) flags=0x77"},
        {"store 6 dwords", V(ir.StoreBufferU32(6, in.handle, in.address, in.u32x2, BUFFER)), "",
         "Invalid number of dwords 6"},
        {"narrow and wide stores",
         V(ir.StoreBufferU8(in.handle, in.address, in.u8, {});
           ir.StoreBufferU16(in.handle, in.address, in.u16, {});
           ir.StoreBufferU64(in.handle, in.address, in.u64, {});
           ir.StoreBufferFormat(in.handle, in.address, in.f32x4, {})),
         "StoreBufferU8(handle, address, u8); StoreBufferU16(handle, address, u16); "
         "StoreBufferU64(handle, address, u64); StoreBufferFormatF32(handle, address, f32x4)"},
        {"add U64", R(ir.BufferAtomicIAdd(in.handle, in.address, in.u64, BUFFER)),
         "BufferAtomicIAdd64(handle, address, u64) flags=0x77 -> %0:U64"},
        {"add F32", R(ir.BufferAtomicIAdd(in.handle, in.address, in.f32, BUFFER)), "",
         "Invalid type = F32..."},
        {"sub of a U64 is still 32-bit", R(ir.BufferAtomicISub(in.handle, in.address, in.u64, {})),
         "BufferAtomicISub32(handle, address, u64) -> %0:U32"},
        {"unsigned max U32", R(ir.BufferAtomicIMax(in.handle, in.address, in.u32, false, {})),
         "BufferAtomicUMax32(handle, address, u32) -> %0:U32"},
        {"signed min U64", R(ir.BufferAtomicIMin(in.handle, in.address, in.u64, true, {})),
         "BufferAtomicSMin64(handle, address, u64) -> %0:U64"},
        {"min of an F32", R(ir.BufferAtomicIMin(in.handle, in.address, in.f32, true, {})), "",
         "Invalid type = F32..."},
        {"fixed opcodes",
         V(ir.BufferAtomicFMin(in.handle, in.address, in.f32, {});
           ir.BufferAtomicFMax(in.handle, in.address, in.f32, {});
           ir.BufferAtomicAnd(in.handle, in.address, in.u32, {});
           ir.BufferAtomicOr(in.handle, in.address, in.u32, {});
           ir.BufferAtomicXor(in.handle, in.address, in.u32, {});
           ir.BufferAtomicSwap(in.handle, in.address, in.u32, {});
           ir.BufferAtomicInc(in.handle, in.address, {});
           ir.BufferAtomicDec(in.handle, in.address, {})),
         "BufferAtomicFMin32(handle, address, f32); BufferAtomicFMax32(handle, address, f32); "
         "BufferAtomicAnd32(handle, address, u32); BufferAtomicOr32(handle, address, u32); "
         "BufferAtomicXor32(handle, address, u32); BufferAtomicSwap32(handle, address, u32); "
         "BufferAtomicInc32(handle, address); BufferAtomicDec32(handle, address)"},
        {"compare and swap",
         R(ir.BufferAtomicCmpSwap(in.handle, in.address, in.u32, in.u32b, BUFFER)),
         "BufferAtomicCmpSwap32(handle, address, u32, u32b) flags=0x77 -> %0:U32"},
        {"bitwise and compare and swap U64",
         V(ir.BufferAtomicAnd(in.handle, in.address, in.u64, {});
           ir.BufferAtomicOr(in.handle, in.address, in.u64, {});
           ir.BufferAtomicXor(in.handle, in.address, in.u64, BUFFER);
           ir.BufferAtomicCmpSwap(in.handle, in.address, in.u64, in.u64b, {})),
         "BufferAtomicAnd64(handle, address, u64); BufferAtomicOr64(handle, address, u64); "
         "BufferAtomicXor64(handle, address, u64) flags=0x77; "
         "BufferAtomicCmpSwap64(handle, address, u64, u64b)"},
        {"or of an F32", R(ir.BufferAtomicOr(in.handle, in.address, in.f32, {})), "",
         "Invalid type = F32..."},
        {"float compare and swap",
         R(ir.BufferAtomicFCmpSwap(in.handle, in.address, in.f32, in.f32b, {})),
         "BufferAtomicFCmpSwap32(handle, address, f32, f32b) -> %0:F32"},
        {"append", R(ir.DataAppend(in.u32)), "GetExec(); DataAppend(u32, %0) -> %1:U32"},
        {"consume", R(ir.DataConsume(ir.Imm32(2u))), "GetExec(); DataConsume(2, %0) -> %1:U32"},
    };
    // DataAppend and DataConsume emit a GetExec themselves and pass it on as the second operand.
    // It takes %0, so the result the caller gets is %1.
    IrTest::RunEmitCases(cases);
}

// An operand that is left out is passed as an empty Value and keeps its place as <empty>, so the
// operands behind it do not move: ImageGatherDref still has f32 as its fourth operand.
TEST(IrEmitterMemory, ImagesAndLanes) {
    // An opcode's name can differ from the method's: ImageQueryDimension makes
    // ImageQueryDimensions. In the read and write row, ImageRead is an argument of ImageWrite, so
    // it is emitted first and is the %0 that gets written. The bool in ImageAtomicIMin and
    // ImageAtomicIMax selects the U opcode when false and the S opcode when true.
    const EmitCase cases[] = {
        {"handle", R(ir.ImageHandle(in.u32x4, in.handle)),
         "ImageHandle(u32x4, handle) -> %0:Opaque"},
        {"raw sample",
         R(ir.ImageSampleRaw(in.handle, in.handle, in.f32x4, in.f32x4, in.f32x4, in.f32, TEXTURE)),
         "ImageSampleRaw(handle, handle, f32x4, f32x4, f32x4, f32) flags=0x9 -> %0:F32x4"},
        {"implicit lod", R(ir.ImageSampleImplicitLod(in.handle, in.f32x4, in.f32, in.u32, TEXTURE)),
         "ImageSampleImplicitLod(handle, f32x4, f32, u32) flags=0x9 -> %0:F32x4"},
        {"samples and gathers",
         V(ir.ImageSampleExplicitLod(in.handle, in.f32x2, in.f32, Value{}, {});
           ir.ImageSampleDrefImplicitLod(in.handle, in.f32x2, in.f32, in.f32b, Value{}, {});
           ir.ImageSampleDrefExplicitLod(in.handle, in.f32x2, in.f32, in.f32b, Value{}, {});
           ir.ImageGather(in.handle, in.f32x2, Value{}, {});
           ir.ImageGatherDref(in.handle, in.f32x2, Value{}, in.f32, {});
           ir.ImageGradient(in.handle, in.f32x2, in.f32x2b, in.f32x2b, Value{}, in.f32, {})),
         "ImageSampleExplicitLod(handle, f32x2, f32, <empty>); "
         "ImageSampleDrefImplicitLod(handle, f32x2, f32, f32b, <empty>); "
         "ImageSampleDrefExplicitLod(handle, f32x2, f32, f32b, <empty>); "
         "ImageGather(handle, f32x2, <empty>); ImageGatherDref(handle, f32x2, <empty>, f32); "
         "ImageGradient(handle, f32x2, f32x2b, f32x2b, <empty>, f32)"},
        {"queries",
         V(ir.ImageQueryDimension(in.handle, in.u32, in.u1, TEXTURE);
           ir.ImageQueryLod(in.handle, in.f32x2, TEXTURE)),
         "ImageQueryDimensions(handle, u32, u1) flags=0x9; ImageQueryLod(handle, f32x2) "
         "flags=0x9"},
        {"read and write",
         V(ir.ImageWrite(in.handle, in.u32x2, in.u32, in.u32b,
                         ir.ImageRead(in.handle, in.u32x2, in.u32, in.u32b, TEXTURE), TEXTURE)),
         "ImageRead(handle, u32x2, u32, u32b) flags=0x9; "
         "ImageWrite(handle, u32x2, u32, u32b, %0) flags=0x9"},
        {"unsigned min", R(ir.ImageAtomicIMin(in.handle, in.u32x2, in.u32, false, TEXTURE)),
         "ImageAtomicUMin32(handle, u32x2, u32) flags=0x9 -> %0:U32"},
        {"signed max", R(ir.ImageAtomicIMax(in.handle, in.u32x2, in.u32, true, {})),
         "ImageAtomicSMax32(handle, u32x2, u32) -> %0:U32"},
        {"atomics",
         V(ir.ImageAtomicIAdd(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicFMax(in.handle, in.u32x2, in.f32, {});
           ir.ImageAtomicFMin(in.handle, in.u32x2, in.f32, {});
           ir.ImageAtomicInc(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicDec(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicAnd(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicOr(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicXor(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicExchange(in.handle, in.u32x2, in.u32, {});
           ir.ImageAtomicCmpSwap(in.handle, in.u32x2, in.u32, in.u32b, {})),
         "ImageAtomicIAdd32(handle, u32x2, u32); ImageAtomicFMax32(handle, u32x2, f32); "
         "ImageAtomicFMin32(handle, u32x2, f32); ImageAtomicInc32(handle, u32x2, u32); "
         "ImageAtomicDec32(handle, u32x2, u32); ImageAtomicAnd32(handle, u32x2, u32); "
         "ImageAtomicOr32(handle, u32x2, u32); ImageAtomicXor32(handle, u32x2, u32); "
         "ImageAtomicExchange32(handle, u32x2, u32); "
         "ImageAtomicCmpSwap32(handle, u32x2, u32, u32b)"},
        {"cube faces",
         V(ir.CubeFaceIndex(in.f32, in.f32b, in.f32c); ir.CubeFaceCoordS(in.f32, in.f32b, in.f32c);
           ir.CubeFaceCoordT(in.f32, in.f32b, in.f32c);
           ir.CubeFaceMajorAxis(in.f32, in.f32b, in.f32c)),
         "CubeFaceIndex(f32, f32b, f32c); CubeFaceCoordS(f32, f32b, f32c); "
         "CubeFaceCoordT(f32, f32b, f32c); CubeFaceMajorAxis(f32, f32b, f32c)"},
        {"lanes",
         V(ir.LaneId(); ir.WarpId(); ir.QuadBroadcast(in.u32, in.u32b); ir.Shuffle(in.u32, in.u32b);
           ir.ShuffleXor(in.u32, in.u32b); ir.ReadFirstLane(in.u32); ir.ReadLane(in.u32, in.u32b);
           ir.WriteLane(in.u32, in.u32b, in.u32c); ir.GroupAny(in.u1)),
         "LaneId(); WarpId(); QuadBroadcast(u32, u32b); Shuffle(u32, u32b); "
         "ShuffleXor(u32, u32b); ReadFirstLane(u32); ReadLane(u32, u32b); "
         "WriteLane(u32, u32b, u32c); GroupAny(u1)"},
        {"ballot", R(ir.BallotFindLsb(ir.Ballot(in.u1))),
         "Ballot(u1); BallotFindLsb(%0) -> %1:U32"},
    };
    // Rows built with V leave result types unchecked, which is the price of putting many
    // operations in one row. Rows built with R state the type as well, such as F32x4 for a sample,
    // or U32 for BallotFindLsb, which uses the Ballot at %0 and is itself %1.
    IrTest::RunEmitCases(cases);
}

// Two emitters write to one block at different points: tail at its end, ir in front of the
// instruction that came first when ir was made. Neither may lose its place through what the other
// inserts.
TEST(IrEmitterMemory, InsertsBeforeItsPointInCallOrder) {
    IrTest::Pools pools;
    // The inputs get a block of their own, so that instructions made for them stay out of the text
    // rendered for the block under test.
    Block* inputs_block = pools.NewBlock();
    Block* block = pools.NewBlock();
    IrTest::Inputs in{*inputs_block};
    IREmitter tail{*block};
    tail.Epilogue();
    // begin() is taken once the Epilogue exists, so it refers to that instruction. On the still
    // empty block it would equal end(), and there would be nothing to insert in front of.
    IREmitter ir{*block, block->begin()};
    const U32 sum = U32{ir.IAdd(in.u32, in.u32b)};
    // This goes in front of the same Epilogue, hence behind the addition just made. If each
    // insertion went to the start of the block instead, the write would come before the value it
    // uses.
    ir.SetVectorReg(VectorReg{0}, sum);
    // Emitted last through the older emitter, this lands behind the Epilogue, which shows that
    // tail's point is still the end of the block.
    tail.Discard();
    // Numbers follow the position in the block, not the time of creation: the addition is %0
    // although the Epilogue was made before it.
    EXPECT_EQ(IrTest::Render(*block, in),
              "IAdd32(u32, u32b); SetVectorRegister(VGPR0, %0); Epilogue(); Discard()");
    // An instruction inserted in front of another must also know its block, not just appear in the
    // block's list.
    EXPECT_EQ(sum.Inst()->GetParent(), block);
}

} // namespace
