// Frame capture and screenshots: this system provides neither, so every entry
// does nothing and no request is ever pending.
#pragma once

#include <string_view>

#include "common/types.h"

namespace VideoCore {

void LoadRenderDoc();
bool IsRenderDocLoaded();
void StartCapture();
void EndCapture();
void TriggerCapture();
void SetOutputDir(std::string_view path);
void RequestScreenshot();
u32 ConsumeGameOnlyScreenshotRequests();
u32 ConsumeWithOverlaysScreenshotRequests();
u32 ConsumeScreenshotRequests();

} // namespace VideoCore
