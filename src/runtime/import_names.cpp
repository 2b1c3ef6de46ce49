/*
 * Builds a table of import names from a compiled-in list of library and symbol pairs, with a map
 * from each name back to its row. Both are made once, by whichever of import_rows and
 * import_row_of is called first, and stay for the life of the process.
 */
#include "runtime/import_names.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "runtime/nid.h"

namespace {

struct source_row {
    const char* library;
    const char* symbol;
};

const source_row source_rows[] = {
#define IMPORT_NAME(library, symbol) {library, symbol},
#include "runtime/import_names.inc"
#undef IMPORT_NAME
};
constexpr size_t row_count = sizeof source_rows / sizeof source_rows[0];

import_row rows[row_count];
std::unordered_map<std::string_view, const import_row*>* by_name;
std::once_flag built;

void build() {
    by_name = new std::unordered_map<std::string_view, const import_row*>(row_count * 2);
    for (size_t i = 0; i < row_count; ++i) {
        rows[i].library = source_rows[i].library;
        rows[i].symbol = source_rows[i].symbol;
        make_import_name(rows[i].library, rows[i].symbol, rows[i].name);
        // The first row of a repeated name is the one reports use.
        by_name->emplace(rows[i].name, &rows[i]);
    }
}

} // namespace

void make_import_name(const char* library, const char* symbol, char out[import_name_size]) {
    char nid[12];
    runtime_nid(symbol, nid);
    snprintf(out, import_name_size, "%s#%s", nid, library);
}

const import_row* import_rows() {
    std::call_once(built, build);
    return rows;
}

size_t import_row_count() {
    return row_count;
}

const import_row* import_row_of(const char* import_name) {
    std::call_once(built, build);
    // The bounded length keeps an unterminated name from being read past import_name_size.
    auto it = by_name->find(std::string_view(import_name, strnlen(import_name, import_name_size)));
    return it == by_name->end() ? nullptr : it->second;
}
