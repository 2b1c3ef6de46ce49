// The table of HLE symbols: the back end's guest-callable host functions,
// keyed by NID. Written only during start-up, read during import binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Core::Loader {

enum class SymbolType : int { Function = 0 };

struct Symbol {
    std::string nid;
    std::string library;
    std::string module;
    uint64_t address;
};

// Stateless: every instance writes the one process-wide table.
class SymbolsResolver {
  public:
    void AddSymbol(const char* nid, const char* library, const char* module, SymbolType type,
                   uint64_t address);

    // The first entry whose NID equals nid exactly; null when none does.
    static void* Find(std::string_view nid);
    static size_t Count();
};

} // namespace Core::Loader
