/*
 * Answers the guest's system-module and application-content calls from a small set of counters and
 * five configured parameters. The expected order is runtime_content_configure, then a load of
 * module 0xB4, then initialization, then queries; the require_ helpers stop the run when a content
 * call that checks them comes too early. Module loads and unloads move the reference counts, and
 * dropping the last content reference also ends its initialized state. One mutex covers the counts
 * and flags, and guest imports reach the handlers through the export table.
 */
#include "runtime/content.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "runtime/exports.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"

namespace {

// Guest-visible results. They are negative as int32_t, while 0 means success.
constexpr int32_t sysmodule_invalid = static_cast<int32_t>(0x805A1000);
constexpr int32_t sysmodule_not_loaded = static_cast<int32_t>(0x805A1001);
constexpr int32_t content_parameter = static_cast<int32_t>(0x80D90002);
constexpr int32_t content_busy = static_cast<int32_t>(0x80D90003);
constexpr int32_t content_not_found = static_cast<int32_t>(0x80D90005);
constexpr uint32_t app_content_id = 0xB4;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Written by runtime_content_configure only, which refuses to run once the content module is
// loaded; that is why the readers below take no lock for it.
int32_t parameters[5];
bool configured = false;
// One count per 16-bit id. Static storage starts at zero, so every module begins unloaded.
uint32_t module_refs[65536];
// Copy of module_refs[app_content_id], updated under the same lock on each load and unload.
uint32_t refs = 0;
bool initialized = false;
uint32_t queries = 0, lists = 0;

// The console's module id is 16-bit: the upper bits of the register are not
// part of it, so every id indexes the table.
uint16_t module_id(uint32_t raw) {
    // 0x800000B4 becomes 0xB4, and 0x10000 becomes 0, which the callers reject.
    return static_cast<uint16_t>(raw);
}

void require_loaded() {
    pthread_mutex_lock(&lock);
    // Both flags are copied under the lock and judged after it is released, so runtime_stop is not
    // entered with the lock held.
    const bool ok_configured = configured, ok_refs = refs != 0;
    pthread_mutex_unlock(&lock);
    if (!ok_configured) runtime_stop("STOP: AppContent needs --content-profile\n");
    if (!ok_refs) runtime_stop("STOP: AppContent called before module load\n");
}

void require_initialized() {
    // require_loaded has released the lock by now; taking it again inside that call would deadlock
    // on this default mutex.
    require_loaded();
    pthread_mutex_lock(&lock);
    const bool ok = initialized;
    pthread_mutex_unlock(&lock);
    if (!ok) runtime_stop("STOP: AppContent query before initialization\n");
}

int32_t load_module(uint32_t raw) {
    const uint16_t id = module_id(raw);
    if (id == 0) return sysmodule_invalid;
    pthread_mutex_lock(&lock);
    if (id == app_content_id && !configured) {
        // Unlocked first so that nothing run by the stop finds the lock held. The code below
        // depends on runtime_stop not returning, since it goes on as if the lock were still owned.
        pthread_mutex_unlock(&lock);
        runtime_stop("STOP: AppContent needs --content-profile\n");
    }
    // One more load would wrap the count to 0, and a loaded module would then read as not loaded.
    if (module_refs[id] == 0xFFFFFFFFu) {
        pthread_mutex_unlock(&lock);
        runtime_stop("STOP: module reference overflow\n");
    }
    // The new count is kept in a local so that the message after the unlock prints this call's
    // value, not one changed by another thread.
    const uint32_t count = ++module_refs[id];
    if (id == app_content_id) refs = count;
    pthread_mutex_unlock(&lock);
    if (id == app_content_id)
        printf("Runtime: AppContent host provider loaded; references=%u\n", count);
    else
        printf("Runtime: system module 0x%x loaded (host implementation)\n", id);
    return 0;
}

int32_t is_loaded(uint32_t raw) {
    const uint16_t id = module_id(raw);
    if (id == 0) return sysmodule_invalid;
    pthread_mutex_lock(&lock);
    const bool loaded = module_refs[id] > 0;
    pthread_mutex_unlock(&lock);
    return loaded ? 0 : sysmodule_not_loaded;
}

int32_t unload_module(uint32_t raw) {
    const uint16_t id = module_id(raw);
    if (id == 0) return sysmodule_invalid;
    pthread_mutex_lock(&lock);
    int32_t result = 0;
    if (module_refs[id] == 0) {
        result = sysmodule_not_loaded;
    } else {
        --module_refs[id];
        if (id == app_content_id) {
            refs = module_refs[id];
            // With the last reference gone, a later load must be followed by a new initialization
            // before queries are accepted. After two loads, the first unload leaves the module
            // initialized.
            if (refs == 0) initialized = false;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// The checks run in a fixed order: module state, null pointers, repeated initialization, then the
// 32 bytes of init, which must all be zero. The 40 bytes of boot are cleared only once every check
// has passed.
int32_t content_initialize(const uint8_t* init, uint8_t* boot) {
    require_loaded();
    if (!init || !boot) return content_parameter;
    pthread_mutex_lock(&lock);
    const bool already = initialized;
    pthread_mutex_unlock(&lock);
    if (already) return content_busy;
    for (int i = 0; i < 32; ++i)
        if (init[i]) return content_parameter;
    memset(boot, 0, 40);
    pthread_mutex_lock(&lock);
    initialized = true;
    pthread_mutex_unlock(&lock);
    puts("Runtime: AppContent initialized; offline base-game profile, no mounted add-ons");
    return 0;
}

// Copies out one configured value. Only successful reads are counted in queries.
int32_t param_get_int(uint32_t index, int32_t* value) {
    require_initialized();
    if (index >= 5 || !value) return content_parameter;
    *value = parameters[index];
    pthread_mutex_lock(&lock);
    ++queries;
    pthread_mutex_unlock(&lock);
    printf("Runtime: AppContent parameter %u = %d\n", index, *value);
    return 0;
}

int32_t addcont_info_list(uint32_t service_label, void* list, uint32_t list_length,
                          uint32_t* hits) {
    require_initialized();
    if (service_label != 0) runtime_stop("STOP: nonzero AppContent service label unsupported\n");
    // Either a usable list or a place for the count is enough, so a caller may pass a null list
    // with hits to ask for the number alone.
    if ((!list || list_length == 0) && !hits) return content_parameter;
    // The count is always zero and the list memory is left untouched.
    if (hits) *hits = 0;
    pthread_mutex_lock(&lock);
    ++lists;
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t addcont_mount(uint32_t service_label, const char* entitlement, void* mount_point) {
    (void)service_label;
    (void)mount_point;
    require_initialized();
    // The precision limits the read to 16 bytes, so a label filling its field without a terminator
    // is still printed correctly.
    if (entitlement)
        printf("Runtime: AppContent add-on %.16s is not installed\n", entitlement);
    else
        printf("Runtime: AppContent add-on %s is not installed\n", "?");
    return content_not_found;
}

// Unlike the mount call, this one checks neither loading nor initialization: it gives the same
// refusal in any state.
int32_t addcont_enqueue_download(uint32_t service_label, const char* entitlement) {
    (void)service_label;
    if (entitlement)
        printf("Runtime: AppContent download of add-on %.16s refused (offline)\n", entitlement);
    else
        printf("Runtime: AppContent download of add-on %s refused (offline)\n", "?");
    return content_not_found;
}

// Reports a fixed 1048576 KB, which is 1 GiB, whatever the mount point and the host's real free
// space.
int32_t available_space_kb(const void* mount_point, uint64_t* size) {
    (void)mount_point;
    if (!size) return content_parameter;
    *size = 1048576;
    return 0;
}

runtime_export exports[] = {
    {"libSceSysmodule", "sceSysmoduleLoadModule", export_fn(load_module)},
    {"libSceSysmodule", "sceSysmoduleIsLoaded", export_fn(is_loaded)},
    {"libSceSysmodule", "sceSysmoduleUnloadModule", export_fn(unload_module)},
    {"libSceAppContent", "sceAppContentInitialize", export_fn(content_initialize)},
    {"libSceAppContent", "sceAppContentAppParamGetInt", export_fn(param_get_int)},
    {"libSceAppContent", "sceAppContentGetAddcontInfoList", export_fn(addcont_info_list)},
    {"libSceAppContent", "sceAppContentAddcontMount", export_fn(addcont_mount)},
    {"libSceAppContent", "sceAppContentAddcontEnqueueDownload",
     export_fn(addcont_enqueue_download)},
    {"libSceAppContent", "sceAppContentDownloadDataGetAvailableSpaceKb",
     export_fn(available_space_kb)},
};
// The length is derived from the array, so a new row needs no other change.
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void runtime_content_configure(const uint32_t params[5]) {
    pthread_mutex_lock(&lock);
    const bool late = refs != 0 || initialized;
    pthread_mutex_unlock(&lock);
    // Parameter 0 is checked before anything is stored, so a rejected profile leaves the old
    // values in place.
    if (late || (params[0] != 1 && params[0] != 3)) {
        fputs("ERROR: invalid or late content profile\n", stderr);
        runtime_exit_now(1);
    }
    pthread_mutex_lock(&lock);
    for (int i = 0; i < 5; ++i)
        parameters[i] = static_cast<int32_t>(params[i]);
    configured = true;
    pthread_mutex_unlock(&lock);
}

// Gives back the same 32 bits that were configured; the passage through int32_t does not alter
// them.
uint32_t runtime_content_param(unsigned index) {
    return index < 5 ? static_cast<uint32_t>(parameters[index]) : 0;
}

void* runtime_content_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

void runtime_content_report() {
    pthread_mutex_lock(&lock);
    printf("Runtime: AppContent references=%u, initialized=%u, parameter queries=%u, list "
           "queries=%u\n",
           refs, initialized ? 1u : 0u, queries, lists);
    pthread_mutex_unlock(&lock);
}
