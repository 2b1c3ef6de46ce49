// The console's audio output (sceAudioOut): ports of fixed slot ranges per
// type, each buffer converted (volumes, channel order, 8-to-2 downmix),
// queued on the host's sound device and paced by the clock, with or
// without a device.
#pragma once

void* runtime_audio_resolve(const char* import_name);
void runtime_audio_report();
