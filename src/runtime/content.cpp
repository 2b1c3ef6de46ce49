#include "runtime/content.h"

#include "runtime/runtime.h"

namespace {

uint32_t app_params[5];
bool used = false;

} // namespace

void runtime_content_configure(const uint32_t params[5]) {
    if (used || (params[0] != 1 && params[0] != 3)) fail("invalid or late content profile");
    for (int i = 0; i < 5; ++i) app_params[i] = params[i];
}

uint32_t runtime_content_param(unsigned index) {
    used = true;
    return index < 5 ? app_params[index] : 0;
}
