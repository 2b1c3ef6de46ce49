// Shared helpers of the front-end tests: the assembled shaders, whole-shader
// decoding and code placed against an inaccessible page.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/instruction.h"

namespace FrontendTest {

// The raw code of gcn/<name>.s as assembled by the build.
std::vector<u32> LoadShader(const std::string& name);
// The text of gcn/<name> in the source tree.
std::string ReadSource(const std::string& name);

std::vector<Shader::Gcn::GcnInst> DecodeAll(std::span<const u32> words);

// Every edge leads to a block of the set, every block holds its own
// instructions and the offsets agree with the instruction lengths (gtest
// expectations).
void ExpectConsistent(const Shader::Gcn::CFG& cfg);

// Words copied so that the last one ends where an inaccessible page begins:
// any read past them faults.
class GuardedCode {
  public:
    explicit GuardedCode(std::size_t max_words);
    ~GuardedCode();
    GuardedCode(const GuardedCode&) = delete;
    GuardedCode& operator=(const GuardedCode&) = delete;

    std::span<const u32> Place(std::span<const u32> words);

  private:
    unsigned char* base;
    std::size_t mapped;
    std::size_t usable;
};

} // namespace FrontendTest
