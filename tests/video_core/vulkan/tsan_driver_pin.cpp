// ThreadSanitizer ignores what the Vulkan driver's own code does (tsan.supp)
// only while the driver stays loaded: it ends the process when an ignored
// library is unloaded, which the loader does with the last instance. The
// driver is loaded here before any instance and never unloaded.
#include <dlfcn.h>

namespace {

[[maybe_unused]] void* const pinned_driver =
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);

} // namespace
