// The texture cache's switches, read once at start-up into its options.
#include <algorithm>
#include <cstdlib>

#include "common/env.h"
#include "common/stats.h"
#include "core/emulator_settings.h"
#include "video_core/texture_cache/guest_texture_cache.h"
#include "video_core/vulkan/options.h"

namespace VideoCore {

namespace {

bool IsSet(const char* name) {
    return std::getenv(name) != nullptr;
}

} // namespace

TextureCacheOptions ReadTextureCacheOptions() {
    using Common::EnvBeginsWith;
    using Common::EnvFlag;
    constexpr u64 MiB = 1024 * 1024;
    TextureCacheOptions options;
    options.small_strict = IsSet("ZARN_SMALL_STRICT");
    options.readback_linear = EnvFlag("ZARN_READBACK_LINEAR", false);
    // The deferred and the stale readback come from the settings' reader,
    // handed over by ReadRasterizerOptions.
    // The scheduler's wait profile reads the same switch.
    options.perf_diag = ZarnStats::perf_diag.flag;
    options.tiny_readback = EnvBeginsWith("ZARN_TINY_READBACK", '1');
    // The emulator settings' one reading, by this cache's own rule.
    options.readbacks_mode =
        static_cast<u32>(EmulatorSettingsImpl::Instance().GetStrictReadbacksMode());
    options.forced_budget =
        static_cast<u64>(std::max<s64>(Common::EnvNumber("ZARN_GC_BUDGET_MB", 0), 0)) * MiB;
    options.live_budget = EnvBeginsWith("ZARN_GC_LIVE_BUDGET", '1');
    const char* mip_fix = std::getenv("ZARN_MIP_FIX");
    options.mip_fix = mip_fix != nullptr && mip_fix[0] != '\0' && mip_fix[0] != '0';
    options.view_clamp = !EnvBeginsWith("ZARN_VIEW_CLAMP", '0');
    options.expand_fresh = EnvBeginsWith("ZARN_EXPAND_FRESH", '1');
    options.depth_keep_clear = EnvBeginsWith("ZARN_DEPTH_KEEP_CLEAR", '1');
    options.overlap_keep_view = EnvBeginsWith("ZARN_OVERLAP_KEEP_VIEW", '1');
    options.stencil_depth_only = EnvBeginsWith("ZARN_STENCIL_DEPTH_ONLY", '1');
    // The buffer traces watch the same address: one parsing rule for both.
    options.watch_address = Vulkan::ReadWatchAddress();
    if (const char* at = std::getenv("ZARN_RELOAD_AT")) {
        options.reload_at = std::strtod(at, nullptr);
    }
    if (const char* file = std::getenv("ZARN_RELOAD_FILE")) {
        options.reload_file = file;
    }
    options.trace.mip_fix = IsSet("ZARN_MIP_FIX_TRACE");
    options.trace.mip = IsSet("ZARN_MIP_TRACE");
    options.trace.expand = EnvBeginsWith("ZARN_EXPAND_TRACE", '1');
    options.trace.flash = ZarnStats::flash_trace;
    return options;
}

} // namespace VideoCore
