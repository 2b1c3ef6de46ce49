/*
 * Names code addresses, tells likely return addresses by the bytes before them, and matches thread
 * names against a filter. The functions work alone; rip_where also reads the guest image's base
 * and size.
 */
#include "hooks/thread_places.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "hooks/hooks.h"
#include "platform/memory.h"

void rip_where(uint64_t address, char* text) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    // The lower bound comes first, because the unsigned subtraction would wrap for an address
    // below the base.
    if (image && address >= base && address - base < rip_image_size) {
        snprintf(text, rip_where_size, "eboot+0x%llx",
                 static_cast<unsigned long long>(address - base));
        return;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_fname && info.dli_fname[0]) {
        const char* slash = strrchr(info.dli_fname, '/');
        snprintf(
            text, rip_where_size, "%s+0x%llx", slash ? slash + 1 : info.dli_fname,
            static_cast<unsigned long long>(address - reinterpret_cast<uint64_t>(info.dli_fbase)));
        return;
    }
    snprintf(text, rip_where_size, "0x%llx", static_cast<unsigned long long>(address));
}

int rip_after_call(uint64_t address) {
    uint8_t b[8];
    // A stack word can hold any number, so the bytes are read through safe_read; a failed read
    // counts as no call.
    if (address < 8 || !platform::safe_read(reinterpret_cast<const void*>(address - 8), b, 8))
        return 0;
    if (b[3] == 0xE8) return 1;                                                     // call rel32
    if (b[2] == 0xFF && (b[3] == 0x15 || (b[3] >= 0x90 && b[3] <= 0x97))) return 1; // disp32
    if (b[5] == 0xFF && b[6] >= 0x50 && b[6] <= 0x57) return 1;                     // [reg+disp8]
    if (b[6] == 0xFF && b[7] >= 0xD0 && b[7] <= 0xD7) return 1;                     // call reg
    return 0;
}

bool rip_filter_matches(const char* filter, const char* name) {
    if (!strcmp(filter, "*")) return true;
    const char* p = filter;
    while (*p) {
        const size_t n = strcspn(p, ",+");
        // An empty token, as in "a,,b", is skipped, since strstr would find it in every name.
        if (n >= 1 && n <= 63) {
            char token[64];
            memcpy(token, p, n);
            token[n] = '\0';
            if (strstr(name, token)) return true;
        }
        p += n;
        if (*p) ++p;
    }
    return false;
}
