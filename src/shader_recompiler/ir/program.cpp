/*
 * Turns a program into two texts, one of its blocks and one of its syntax list, and puts each on
 * disk through a temporary file and a rename. Both texts draw on the same block and instruction
 * number maps, so the blocks are dumped first. Without its directory, nothing is written.
 */
#include "shader_recompiler/ir/program.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/log.h"
#include "common/path_util.h"
#include "shader_recompiler/info.h"

namespace Shader::IR {

namespace {

namespace fs = std::filesystem;

// Two compilations may dump the same stage, hash and suffix at once, and a
// reader may look while they do: each writer fills a name of its own and
// renames it over the final one, which replaces it in one step.
void WriteWhole(const fs::path& path, const std::string& text) {
    static std::atomic<u64> serial{0};
    // The process id keeps processes apart and the serial keeps threads apart: "a.txt" in process
    // 42 first becomes "a.txt.42.0.tmp". Staying in the target's directory keeps the rename within
    // one file system.
    const fs::path temporary =
        fmt::format("{}.{}.{}.tmp", path.string(), ::getpid(), serial.fetch_add(1));
    {
        // The inner scope destroys the file object before the rename below.
        const Common::FS::IOFile file{temporary, Common::FS::FileAccessMode::Create,
                                      Common::FS::FileType::TextFile};
        if (!file.IsOpen()) return;
        file.WriteSpan(std::span<const char>{text});
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        LOG_ERROR(Render_Recompiler, "Could not write shader dump {}: {}", path.string(),
                  error.message());
        fs::remove(temporary, error);
    }
}

} // namespace

void DumpProgram(const Program& program, const Info& info, std::string_view suffix) {
    if (!info.Options().dump_shaders) return;
    const fs::path directory = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code error;
    // A directory that already exists is not an error here.
    fs::create_directories(directory, error);
    if (error) {
        LOG_ERROR(Render_Recompiler, "Could not create {}: {}", directory.string(),
                  error.message());
        return;
    }

    std::map<const Block*, std::size_t> block_numbers;
    for (std::size_t i = 0; i < program.blocks.size(); ++i) {
        block_numbers.emplace(program.blocks[i], i);
    }
    // Map and counter outlive the loop, so instruction numbering is shared by the blocks rather
    // than restarted for each.
    std::map<const Inst*, std::size_t> inst_numbers;
    std::size_t inst_counter = 0;
    std::string text;
    for (const Block* block : program.blocks) {
        text += DumpBlock(*block, block_numbers, inst_numbers, inst_counter);
        text += '\n';
    }
    // The width of 18 counts the "0x", so a hash of 0x1f is padded to 0x000000000000001f.
    WriteWhole(directory /
                   fmt::format("{}_{:#018x}.{}irprogram.txt", info.stage, info.pgm_hash, suffix),
               text);

    text.clear();
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        text += DumpASLNode(node, block_numbers, inst_numbers);
        text += '\n';
    }
    WriteWhole(directory / fmt::format("{}_{:#018x}.{}asl.txt", info.stage, info.pgm_hash, suffix),
               text);
}

} // namespace Shader::IR
