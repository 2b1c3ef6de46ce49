// The notes the recorders add to a frame capture, field by field.
#include <gtest/gtest.h>

#include "video_core/draw/capture_notes.h"

namespace {

namespace Notes = Vulkan::CaptureNotes;

// The mask is zero-padded to eight hex digits, so 0xF0F reads 00000f0f.
TEST(CaptureNotes, DrawNotesTakeTheirFieldsFromTheRegisters) {
    EXPECT_EQ(Notes::TargetMask(0xF0F), "\n  target mask 00000f0f");
    // Enable, src 4 (bits 0-4), func 2 (bits 5-7), dst 5 (bits 8-12).
    const u32 blend = 1u << 30 | 5u << 8 | 2u << 5 | 4u;
    // Only the low 32 bits of the 64-bit hash are printed. The z digits are bit 1 and then bit 2
    // of the last argument, so 0x6 gives 11 and 0x2 below gives 10.
    EXPECT_EQ(Notes::Blend(0x1234567890ABCDEFull, 36, blend, 0x6),
              "\n  blend ps 90abcdef idx 36: src 4 dst 5 func 2 z 11");
    EXPECT_EQ(Notes::Blend(1, 3, blend, 0x2),
              "\n  blend ps 00000001 idx 3: src 4 dst 5 func 2 z 10");
    EXPECT_EQ(Notes::Blend(1, 3, blend & ~(1u << 30), 0x6), "") << "blending off: no note";
}

TEST(CaptureNotes, IndirectNotesShowArgumentsAndBlend) {
    // The fourth argument is printed signed, 0xFFFFFFFC as -4. A zero count address prints as a
    // bare 0, while 0x40 below keeps its prefix.
    EXPECT_EQ(Notes::IndirectDraw(true, 0x10000, 20, 2, 0, {36, 1, 0, 0xFFFFFFFC, 5}, true, false),
              "\n  indirect indexed args 0x10000 stride 20 max 2 count 0; guest memory: "
              "36 1 0 -4 5; cpu modified 1, gpu modified 0");
    // An empty argument list still prints five zeros, also for a draw without indices.
    EXPECT_EQ(Notes::IndirectDraw(false, 0x20, 16, 1, 0x40, {}, false, true),
              "\n  indirect args 0x20 stride 16 max 1 count 0x40; guest memory: "
              "0 0 0 0 0; cpu modified 0, gpu modified 1");
    // Colour src 1, func 3, dst 2; alpha src 6, func 4, dst 7; separate.
    const u32 blend = 1u << 30 | 1u << 29 | 7u << 24 | 4u << 21 | 6u << 16 | 2u << 8 | 3u << 5 | 1u;
    // Every field has its own value, so two swapped fields would show in the text. The func bits
    // lie between src and dst but are printed after them.
    EXPECT_EQ(Notes::IndirectBlend(0xFEED, blend),
              "\n  blend ps 0000feed indirect: src 1 dst 2 func 3, alpha src 6 dst 7 func 4 "
              "separate 1");
    // With bit 30 clear this note says off, where the direct draw's Blend returns an empty string.
    EXPECT_EQ(Notes::IndirectBlend(0xFEED, blend & ~(1u << 30)),
              "\n  blend ps 0000feed indirect: off");
    EXPECT_EQ(Notes::IndirectDispatch(0x1234), "\n  indirect dispatch args 0x1234");
}

TEST(CaptureNotes, BindingNotesShowBuffersAndSamplers) {
    EXPECT_EQ(Notes::GBufferVertexInput(0x12340, 4096, 32),
              "\n  gb vb at 0x12340 size 4096 stride 32");
    EXPECT_EQ(Notes::GBufferVertexBuffer(0xAABBCCDD11223344ull, 2, 0x5000, 256, 16,
                                         {1.0f, -0.5f, 0.0f, 2.0f}),
              "\n  gb vs 11223344 slot 2 at 0x5000 size 256 stride 16: 1 -0.5 0 2");
    // The lod fields count in 1/256 steps: 256 reads as 1.000 and 1024 as 4.000. The bias is
    // 14-bit two's complement, so 0x3F00 is 0x3F00 - 0x4000 = -256, or -1.000.
    AmdGpu::Sampler sharp;
    // Aniso 2, threshold 3, filter mode 1; min lod 1.0, max lod 4.0, perf
    // mip 5; bias -1.0, secondary 7, mag 1, min 2, mip 1.
    sharp.raw = {2u << 9 | 3u << 16 | 1u << 29, 256u | 1024u << 12 | 5u << 24,
                 (0x3F00u & 0x3FFF) | 7u << 14 | 1u << 20 | 2u << 22 | 1u << 26, 0};
    // The extra bias of 0.5 is shown beside the sampler's own and not summed with it. The raw
    // words are paired low word first.
    EXPECT_EQ(Notes::SamplerState(3, sharp, 0.5f, true),
              fmt::format("sampler 3 raw {:016x} {:016x}: mag 1 min 2 mip 1 aniso 2 (threshold 3) "
                          "lod bias -1.000 (secondary 7) + extra 0.50, lod 1.000..4.000, "
                          "perf_mip 5, filter_mode 1, depth 1",
                          u64{sharp.raw[0]} | u64{sharp.raw[1]} << 32,
                          u64{sharp.raw[2]} | u64{sharp.raw[3]} << 32));
}

} // namespace
