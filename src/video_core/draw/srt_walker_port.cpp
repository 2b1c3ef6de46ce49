#include "video_core/draw/srt_walker_port.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"

namespace Vulkan {

namespace {

// The page manager's hooks, called through the walkers' own signatures. They
// are only ever replaced, never cleared: a walk that took a trampoline just
// before the hooks were removed still finds a function to call.
std::atomic<VideoCore::SrtLoadPtrHook> load_ptr_hook{nullptr};
std::atomic<VideoCore::SrtFixupHook> fixup_hook{nullptr};
std::atomic<VideoCore::SrtReadDwordHook> read_dword_hook{nullptr};

Shader::SrtPtr LoadPtr(const u8* host_base, u64 guest_base, u64 offset) {
    const VideoCore::SrtLoadPtrHook hook = load_ptr_hook.load(std::memory_order_relaxed);
    const VideoCore::SrtPtr loaded = hook(host_base, guest_base, offset);
    return {loaded.read_at, loaded.value};
}

void Fixup(const u64* sources, u32* flat, u64 count, std::vector<Shader::SrtGpuLeaf>* leaves) {
    thread_local std::vector<VideoCore::SrtGpuLeaf> found;
    found.clear();
    fixup_hook.load(std::memory_order_relaxed)(sources, flat, count,
                                               leaves != nullptr ? &found : nullptr);
    if (leaves == nullptr) return;
    for (const VideoCore::SrtGpuLeaf& leaf : found) {
        leaves->push_back({leaf.dword, leaf.address});
    }
}

void ReadDword(u64 address, u32* out) {
    read_dword_hook.load(std::memory_order_relaxed)(address, out);
}

void SetHooks(VideoCore::SrtLoadPtrHook load_ptr, VideoCore::SrtFixupHook fixup,
              VideoCore::SrtReadDwordHook read_dword) {
    if (load_ptr != nullptr) load_ptr_hook.store(load_ptr, std::memory_order_relaxed);
    if (fixup != nullptr) fixup_hook.store(fixup, std::memory_order_relaxed);
    if (read_dword != nullptr) read_dword_hook.store(read_dword, std::memory_order_relaxed);
    Shader::SetSrtWalkerHooks(load_ptr != nullptr ? LoadPtr : nullptr,
                              fixup != nullptr ? Fixup : nullptr,
                              read_dword != nullptr ? ReadDword : nullptr);
}

bool DecodeLoad(const void* instruction, VideoCore::SrtWalkerLoad& out) {
    Shader::SrtWalkerLoad load;
    if (!Shader::DecodeSrtWalkerLoad(instruction, load)) return false;
    out.kind = load.is_vector ? 2 : load.is_qword ? 1 : 0;
    out.width = load.width;
    out.length = load.length;
    out.displacement = load.displacement;
    return true;
}

} // namespace

VideoCore::SrtWalkerPort ShaderSrtWalkerPort() {
    VideoCore::SrtWalkerPort port;
    port.set_hooks = SetHooks;
    port.decode_load = DecodeLoad;
    port.sync_allowed = Shader::SrtWalkerSyncAllowed;
    return port;
}

} // namespace Vulkan
