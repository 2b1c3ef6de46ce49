/*
 * Runs and registrations of walkers are counted in one static record, from which they also take
 * the leaves to report and whether to refuse.
 */
#include "walker_stub.h"

#include <vector>

#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"

namespace EntryTest {

WalkerCalls& Walker() {
    static WalkerCalls calls;
    return calls;
}

} // namespace EntryTest

namespace Shader {

void RunSrtWalker(const void*, const u32*, u32*, u32, bool, std::vector<SrtGpuLeaf>& leaves) {
    ++EntryTest::Walker().runs;
    leaves.insert(leaves.end(), EntryTest::Walker().leaves.begin(),
                  EntryTest::Walker().leaves.end());
}

void SrtReadDword(u64 address, u32* destination) {
    if (!ReadGuestMemory(address, destination, sizeof(u32))) *destination = 0;
}

const void* RegisterWalkerCode(const u8* code, u64 size) {
    ++EntryTest::Walker().registrations;
    if (EntryTest::Walker().refuse_registration) return nullptr;
    static std::vector<std::vector<u8>> store;
    // Growing the outer vector moves the inner ones without reallocating their bytes, so pointers
    // returned earlier stay valid.
    store.emplace_back(code, code + size);
    return store.back().data();
}

} // namespace Shader
