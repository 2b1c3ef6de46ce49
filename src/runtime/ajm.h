// The console's audio-codec job manager (sceAjm): contexts, codec modules
// and instances, batches of jobs in guest memory run on the caller's thread,
// MP3 and ATRAC9 decoding.
#pragma once

void* runtime_ajm_resolve(const char* import_name);
void runtime_ajm_report();
