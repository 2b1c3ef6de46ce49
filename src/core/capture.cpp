/*
 * Empty bodies and constant results let callers use these entries without first asking whether
 * capture exists on this system.
 */
#include "core/capture.h"

namespace VideoCore {

void LoadRenderDoc() {}
bool IsRenderDocLoaded() {
    return false;
}
void StartCapture() {}
void EndCapture() {}
void TriggerCapture() {}
void SetOutputDir(std::string_view) {}
void RequestScreenshot() {}
u32 ConsumeGameOnlyScreenshotRequests() {
    return 0;
}
u32 ConsumeWithOverlaysScreenshotRequests() {
    return 0;
}
u32 ConsumeScreenshotRequests() {
    return 0;
}

} // namespace VideoCore
