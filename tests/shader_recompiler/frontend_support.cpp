/*
 * Gives the front-end tests their inputs and checks: fixtures read from directories named by build
 * macros, decoded instruction lists, gtest expectations on a control-flow graph, and code copied
 * to the end of a mapping. The loaders and the mapping report failure by throwing
 * std::runtime_error, while the graph check records gtest failures and returns.
 */
#include "frontend_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "shader_recompiler/frontend/decode.h"

namespace FrontendTest {

std::vector<u32> LoadShader(const std::string& name) {
    std::ifstream file{std::string{GCN_SHADER_DIR} + "/" + name + ".bin", std::ios::binary};
    if (!file) throw std::runtime_error("missing assembled shader " + name);
    // Read as bytes and copied with memcpy, since a char buffer need not be aligned for u32. The
    // division drops a partial last word: 10 bytes give 2 words.
    const std::string bytes{std::istreambuf_iterator<char>{file}, {}};
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::string ReadSource(const std::string& name) {
    std::ifstream file{std::string{GCN_SOURCE_DIR} + "/" + name};
    if (!file) throw std::runtime_error("missing fixture " + name);
    return {std::istreambuf_iterator<char>{file}, {}};
}

// A TranslationError from the decoder passes through to the caller, so no partial list is
// returned.
std::vector<Shader::Gcn::GcnInst> DecodeAll(std::span<const u32> words) {
    Shader::Gcn::GcnCodeSlice slice{words};
    Shader::Gcn::GcnDecodeContext decoder;
    std::vector<Shader::Gcn::GcnInst> insts;
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    return insts;
}

// ASSERT leaves only this function, so a caller that loops must test HasFatalFailure itself.
void ExpectConsistent(const Shader::Gcn::CFG& cfg) {
    u32 pc = 0;
    for (u32 i = 0; i < cfg.inst_list.size(); ++i) {
        ASSERT_EQ(cfg.index_to_pc[i], pc) << "index " << i;
        pc += cfg.inst_list[i].length;
    }
    // index_to_pc has one entry more than inst_list, the total length: lengths 4, 8, 4 give 0, 4,
    // 12, 16.
    ASSERT_EQ(cfg.index_to_pc.back(), pc);
    for (const Shader::Gcn::Block& block : cfg.blocks) {
        ASSERT_LE(block.begin_index, block.end_index);
        ASSERT_LT(block.end_index, cfg.inst_list.size());
        EXPECT_EQ(block.begin, cfg.index_to_pc[block.begin_index]);
        // end_index is inclusive but end is the offset past the block, hence the + 1; for the last
        // instruction it reads the extra entry.
        EXPECT_EQ(block.end, cfg.index_to_pc[block.end_index + 1]);
        EXPECT_EQ(block.end_inst.opcode, cfg.inst_list[block.end_index].opcode);
        if (block.end_class == Shader::Gcn::EndClass::Branch) {
            EXPECT_NE(block.branch_true, nullptr);
            if (block.cond != Shader::IR::Condition::True) {
                EXPECT_NE(block.branch_false, nullptr);
            }
        }
        for (const Shader::Gcn::Block* next : {block.branch_true, block.branch_false}) {
            if (next == nullptr) continue;
            bool member = false;
            for (const Shader::Gcn::Block& other : cfg.blocks) {
                member |= &other == next;
            }
            EXPECT_TRUE(member) << "edge from " << block.begin << " leaves the graph";
        }
    }
}

GuardedCode::GuardedCode(std::size_t max_words) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages, as protection works by page: with 4096-byte pages, 64 words (256
    // bytes) take one page and 4096 words take four.
    usable = (max_words * 4 + page - 1) / page * page;
    mapped = usable + page;
    void* memory =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap");
    base = static_cast<unsigned char*>(memory);
    mprotect(base + usable, page, PROT_NONE);
}

GuardedCode::~GuardedCode() {
    munmap(base, mapped);
}

// Each call overwrites the same memory, so a span holds only until the next Place or the
// destructor. Empty input gives an empty span right at the guard page.
std::span<const u32> GuardedCode::Place(std::span<const u32> words) {
    if (words.size() * 4 > usable) throw std::runtime_error("guarded code too long");
    u32* at = reinterpret_cast<u32*>(base + usable) - words.size();
    std::memcpy(at, words.data(), words.size() * 4);
    return {at, words.size()};
}

} // namespace FrontendTest
