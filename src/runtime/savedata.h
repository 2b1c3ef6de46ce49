// Save data: every save is a host directory under the user directory
// ("savedata/<user>/<title>/<name>", its parameter record and icon beside
// it in "<name>.sce_sys"), mounted into the guest at "/savedata<slot>"; and
// the save-data memory, one fixed-size file read and written by offset.
//
// Every host operation is resolved beneath the user directory; title ids
// and save names from the guest are checked before any path is made of them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t savedata_param_size = 1328;

// A non-empty id (already fit for a path component) replaces the title id
// the saves are kept under; cut to 15 characters. Called by start-up.
void runtime_savedata_configure(const char* title_id);

// The parameter record of a save of the configured title into the 1328-byte
// output (zeroed first): 0, or -1 for a bad name or an unreadable or short
// record.
int runtime_savedata_param(int32_t user, const char* name, void* record);
// The host path of a save's icon: 0, or -1 for a bad name or a path that
// does not fit in size (nothing written then).
int runtime_savedata_icon(int32_t user, const char* name, char* buffer, size_t size);

void runtime_savedata_report();
void* runtime_savedata_resolve(const char* import_name);
