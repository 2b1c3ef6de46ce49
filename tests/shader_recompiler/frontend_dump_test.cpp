// Program dumps with the dump option on (ShaderDumpOn) or off
// (ShaderDumpOff): these cases run in processes of their own, with
// ZARN_GPU_USER_DIR naming a directory of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/path_util.h"
#include "frontend_support.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "structure_support.h"

namespace {

namespace fs = std::filesystem;
using FrontendTest::LoadShader;
using FrontendTest::ReadSource;
using FrontendTest::Structured;

// Writes programs out through DumpProgram and checks the files, against golden text or against
// earlier dumps. A Dumpable holds a program together with the info whose options, stage and hash
// decide whether a dump is made and what it is called. The tests share this directory on disk, and
// the ShaderDumpOff case deletes it, so it must not run beside the others in one directory.
fs::path DumpDirectory() {
    return Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
}

// A file that cannot be opened reads as an empty string, so a missing dump shows up as a text
// mismatch.
std::string ReadFile(const fs::path& path) {
    std::ifstream file{path};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// Addresses change from run to run, so the 16 characters after each line-opening bracket become x
// before comparing with golden text. The length stays the same, which keeps the search position
// valid. A bracket on the very first line has no newline before it and is left alone.
std::string MaskAddresses(std::string text) {
    for (std::size_t at = text.find("\n["); at != std::string::npos;
         at = text.find("\n[", at + 1)) {
        text.replace(at + 2, 16, 16, 'x');
    }
    return text;
}

// Both objects are static because Dumpable stores their address in info.options.
const Shader::RecompilerOptions& Dumping(bool on) {
    static const Shader::RecompilerOptions off{};
    static const Shader::RecompilerOptions dumping = [] {
        Shader::RecompilerOptions options;
        options.dump_shaders = true;
        return options;
    }();
    return on ? dumping : off;
}

struct Dumpable {
    Dumpable(const std::vector<u32>& code, u64 hash, bool dump = true) : structured{code} {
        structured.info.options = &Dumping(dump);
        structured.info.stage = Shader::HwStage::Vs;
        structured.info.pgm_hash = hash;
        program.blocks = structured.blocks;
        program.syntax_list = structured.syntax_list;
    }
    Structured structured;
    // Built from structured.info, so structured has to be declared first: members are initialized
    // in declaration order. The constructor body then fills in the info and the blocks.
    Shader::IR::Program program{structured.info};
};

TEST(ShaderDumpOn, ProgramAndSyntaxListAreWrittenAsGolden) {
    const Dumpable dumpable{LoadShader("asl_forward_if"), 0x1234};
    Shader::IR::DumpProgram(dumpable.program, dumpable.structured.info, "pre-res-patch.");
    // The hash is padded to 16 hex digits, and the phase text follows the dot as it stands,
    // bringing its own trailing dot. An empty phase therefore gives
    // "vs_0x0000000000005678.irprogram.txt" in the next test.
    const fs::path base = DumpDirectory() / "vs_0x0000000000001234.pre-res-patch.";
    EXPECT_EQ(MaskAddresses(ReadFile(base.string() + "irprogram.txt")),
              ReadSource("asl_forward_if.irprogram.txt"));
    EXPECT_EQ(ReadFile(base.string() + "asl.txt"), ReadSource("asl_forward_if.asl.txt"));
}

// Two compilations dump different programs under one name while a reader
// looks: every look finds one whole dump, never a torn or empty one.
TEST(ShaderDumpOn, ConcurrentDumpsOfOneNameStayWhole) {
    // Equal hash and stage give both programs one file name, which is what makes the writers
    // collide.
    const Dumpable small{LoadShader("asl_forward_if"), 0x5678};
    const Dumpable large{LoadShader("asl_break_two_loops"), 0x5678};
    const fs::path path = DumpDirectory() / "vs_0x0000000000005678.irprogram.txt";
    Shader::IR::DumpProgram(small.program, small.structured.info, "");
    // Reference texts are taken one after the other before any thread starts. They need no
    // masking, as both programs stay alive and every later dump prints the same objects.
    const std::string small_text = ReadFile(path);
    Shader::IR::DumpProgram(large.program, large.structured.info, "");
    const std::string large_text = ReadFile(path);
    ASSERT_NE(small_text, large_text);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader{[&] {
        while (!done) {
            const std::string text = ReadFile(path);
            // An empty or missing file counts as torn too, because ReadFile returns an empty
            // string that matches neither text.
            if (text != small_text && text != large_text) ++torn;
        }
    }};
    std::vector<std::thread> writers;
    for (const Dumpable* dumpable : {&small, &large}) {
        writers.emplace_back([dumpable] {
            for (int i = 0; i < 300; ++i) {
                Shader::IR::DumpProgram(dumpable->program, dumpable->structured.info, "");
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // Set only after the writers are joined, so the reader keeps looking through all 600 dumps;
    // setting it earlier would shorten the overlap being tested.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const std::string last = ReadFile(path);
    EXPECT_TRUE(last == small_text || last == large_text);
    // No temporary is left behind.
    for (const fs::directory_entry& entry : fs::directory_iterator{DumpDirectory()}) {
        EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
    }
}

TEST(ShaderDumpOff, NothingIsWritten) {
    // Starts without the directory, so even creating it empty would fail the check below.
    fs::remove_all(DumpDirectory());
    const Dumpable dumpable{LoadShader("asl_forward_if"), 0x1234, false};
    Shader::IR::DumpProgram(dumpable.program, dumpable.structured.info, "pre-res-patch.");
    EXPECT_FALSE(fs::exists(DumpDirectory()));
}

} // namespace
