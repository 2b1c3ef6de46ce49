#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/backend.h"
#include "runtime/ajm.h"
#include "runtime/audio_out.h"
#include "runtime/content.h"
#include "runtime/exports.h"
#include "runtime/file.h"
#include "runtime/import_names.h"
#include "runtime/kernel.h"
#include "runtime/fiber.h"
#include "runtime/libc.h"
#include "runtime/memory.h"
#include "runtime/mutex.h"
#include "runtime/nid.h"
#include "runtime/pad.h"
#include "runtime/rtc.h"
#include "runtime/rwlock.h"
#include "runtime/savedata.h"
#include "runtime/sema.h"
#include "runtime/system_services.h"
#include "runtime/thread.h"
#include "runtime/timeofday.h"
#include "runtime/videodec.h"
#include "runtime/runtime_options.h"

namespace {

using resolver = void* (*)(const char*);

void* backend_resolve(const char* name) {
    return runtime_backend().resolve(name);
}

// The module resolvers in chain order; the back end's table comes last. Each
// module adds its resolver here at its own place when it lands.
const resolver chain[] = {
    runtime_mutex_resolve,  runtime_thread_resolve,   runtime_content_resolve,
    runtime_time_resolve,   runtime_sema_resolve,     runtime_rwlock_resolve,
    runtime_memory_resolve, runtime_kernel_resolve,   runtime_services_resolve,
    runtime_ajm_resolve,    runtime_videodec_resolve, runtime_audio_resolve,
    runtime_pad_resolve,    runtime_rtc_resolve,      runtime_savedata_resolve,
    runtime_file_resolve,   runtime_fiber_resolve,    runtime_videodec2_resolve,
    backend_resolve,
};

const char posix_suffix[] = "#libScePosix";

// Rewrites "NID#libScePosix" to "NID#libkernel"; returns the name to use.
const char* rewrite_posix(const char* name, char* buffer) {
    size_t len = strnlen(name, import_name_size);
    size_t suffix = sizeof posix_suffix - 1;
    if (len < suffix || strcmp(name + len - suffix, posix_suffix) != 0) return name;
    size_t head = len - suffix;
    if (head > 100) return name;
    memcpy(buffer, name, head);
    strcpy(buffer + head, "#libkernel");
    return buffer;
}

// The test-only queries of libZarnTest (waiter counts that let test guests
// order their threads without sleeping) bind only when the tests ask.
bool is_test_library(const char* name) {
    static const char suffix[] = "#libZarnTest";
    size_t len = strnlen(name, import_name_size), n = sizeof suffix - 1;
    return len >= n && strcmp(name + len - n, suffix) == 0;
}

bool test_imports_on() {
    return runtime_options().test_imports;
}

std::once_flag suffixes_built;
char suffixes[64][import_name_size];
size_t suffix_count = 0;

void build_suffixes() {
    const import_row* rows = import_rows();
    for (size_t i = 0; i < import_row_count() && suffix_count < 64; ++i) {
        char suffix[import_name_size];
        snprintf(suffix, sizeof suffix, "#%s", rows[i].library);
        bool seen = false;
        for (size_t j = 0; j < suffix_count && !seen; ++j)
            seen = strcmp(suffixes[j], suffix) == 0;
        if (!seen) strcpy(suffixes[suffix_count++], suffix);
    }
}

} // namespace

const char* runtime_symbol(const char* import_name) {
    const import_row* row = import_row_of(import_name);
    return row ? row->symbol : nullptr;
}

const char* runtime_import_name(const char* import_name) {
    char buffer[import_name_size];
    const char* symbol = runtime_symbol(rewrite_posix(import_name, buffer));
    return symbol ? symbol : "name not resolved; see analysis.json import_name_hints";
}

struct runtime_export_index {
    uint64_t filter[64] = {}; // one bit per key of a name's first bytes
    std::vector<const runtime_export*> by_name;
};

namespace {

// The first eight bytes of a name (NUL-padded), mixed into one of 4096 keys.
// Names begin with a NID, whose characters are close to random.
unsigned name_key(const char* name) {
    uint64_t word = 0;
    for (int i = 0; i < 8 && name[i]; ++i)
        word |= uint64_t(uint8_t(name[i])) << (8 * i);
    return unsigned((word * 0x9E3779B97F4A7C15ull) >> 52);
}

} // namespace

// Every import of a boot file asks every module in the chain, and most
// modules answer no: the filter answers most of those with one bit, a binary
// search the rest. The stable order keeps the first of two equal names the
// answer, as a walk of the array gives.
void* runtime_lookup(runtime_export_table& table, const char* import_name) {
    std::call_once(table.named, [&table] {
        auto* index = new runtime_export_index;
        for (size_t i = 0; i < table.count; ++i) {
            runtime_export& e = table.entries[i];
            make_import_name(e.library, e.symbol, e.name);
            const unsigned key = name_key(e.name);
            index->filter[key / 64] |= uint64_t(1) << (key % 64);
            index->by_name.push_back(&e);
        }
        std::stable_sort(index->by_name.begin(), index->by_name.end(),
                         [](const runtime_export* x, const runtime_export* y) {
                             return strcmp(x->name, y->name) < 0;
                         });
        table.index = index;
    });
    const runtime_export_index& index = *table.index;
    const unsigned key = name_key(import_name);
    if (!(index.filter[key / 64] >> (key % 64) & 1)) return nullptr;
    const auto hit = std::lower_bound(
        index.by_name.begin(), index.by_name.end(), import_name,
        [](const runtime_export* e, const char* name) { return strcmp(e->name, name) < 0; });
    return hit != index.by_name.end() && strcmp((*hit)->name, import_name) == 0 ? (*hit)->function
                                                                                : nullptr;
}

void* runtime_resolve(const char* import_name, bool data) {
    if (!(runtime_capabilities() & 1)) return nullptr;
    char buffer[import_name_size];
    const char* name = rewrite_posix(import_name, buffer);
    if (is_test_library(name) && !test_imports_on()) return nullptr;
    if (data) return libc_resolve_data(name);
    if (void* early = libc_resolve_early(name)) return early;
    for (resolver r : chain)
        if (void* hit = r(name)) return hit;
    return nullptr;
}

void* runtime_resolve_symbol(const char* symbol) {
    if (!symbol || strlen(symbol) > 256) return nullptr;
    std::call_once(suffixes_built, build_suffixes);
    char nid[12];
    runtime_nid(symbol, nid);
    for (size_t i = 0; i < suffix_count; ++i) {
        char name[import_name_size];
        memcpy(name, nid, 11);
        strcpy(name + 11, suffixes[i]);
        if (void* hit = runtime_resolve(name, false)) return hit;
    }
    const import_row* rows = import_rows();
    for (size_t i = 0; i < import_row_count(); ++i)
        if (strcmp(rows[i].symbol, symbol) == 0)
            if (void* hit = runtime_resolve(rows[i].name, false)) return hit;
    return nullptr;
}
