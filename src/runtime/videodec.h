// The console's two H.264 video decoders (sceVideodec and sceVideodec2):
// one access unit in, at most one picture out per call, written into the
// guest's own frame buffer as NV12, in display order.
#pragma once

void* runtime_videodec_resolve(const char* import_name);
void* runtime_videodec2_resolve(const char* import_name);
