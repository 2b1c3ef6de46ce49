/*
 * Appends symbols to one unlocked vector and scans it linearly, so the earliest entry wins for a
 * repeated NID.
 */
#include "core/symbols_resolver.h"

namespace Core::Loader {

namespace {
std::vector<Symbol> g_symbols;
}

void SymbolsResolver::AddSymbol(const char* nid, const char* library, const char* module,
                                SymbolType, uint64_t address) {
    // The strings are copied, so the caller's pointers must be non-null but need not outlive the
    // call.
    g_symbols.push_back(Symbol{nid, library, module, address});
}

void* SymbolsResolver::Find(std::string_view nid) {
    for (const Symbol& s : g_symbols)
        if (s.nid.size() == nid.size() && s.nid == nid) return reinterpret_cast<void*>(s.address);
    return nullptr;
}

size_t SymbolsResolver::Count() {
    return g_symbols.size();
}

} // namespace Core::Loader
