// Shared by the services module's units: the module mutex, the id counter
// and each unit's part of the one export table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/exports.h"

namespace services {

// Guards the id counter, the login event, the dialog and text-entry state
// and PlayGo's state.
extern std::mutex lock;

// The next id of any library object (pool, context, request, callback,
// port, handle): unique across all of them, from 1, never reused. Takes the
// lock.
int32_t fresh_id();
// A fresh id returned as the function's result.
int32_t fresh_id_result();
int32_t ok_void();

// The table's parts; a part that changes size fails to build until its
// count here changes with it.
inline constexpr size_t user_system_count = 14;
inline constexpr size_t net_count = 202;
inline constexpr size_t dialog_count = 37;
inline constexpr size_t playgo_count = 31;
inline constexpr size_t export_count = user_system_count + net_count + dialog_count + playgo_count;
static_assert(export_count == 284);

extern runtime_export user_system_exports[user_system_count];
extern runtime_export net_exports[net_count];
extern runtime_export dialog_exports[dialog_count];
extern runtime_export playgo_exports[playgo_count];

} // namespace services
