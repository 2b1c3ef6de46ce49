// A zero-filled guest image for the hooks' tests: mapped near the low
// mappings like the runtime's, or far from them, with no-access pages around
// it so that any read past its ends faults.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/mman.h>

#include "runtime/runtime.h"
#include "runtime/services.h"

struct test_image {
    uint8_t* base = nullptr;
    size_t size = 0;
    boot_segment segment{};
    void* mapping = nullptr;
    size_t mapped = 0;

    // Near: through runtime_low_map, executable. Far: anywhere the host
    // picks, which in this process is far above 4 GiB from the low mappings.
    explicit test_image(size_t bytes, bool near = true) : size(bytes) {
        const size_t rounded = (bytes + 0xFFFF) & ~size_t{0xFFFF};
        if (near) {
            base = static_cast<uint8_t*>(runtime_low_map(rounded, 7));
        } else {
            mapped = rounded + 2 * 4096;
            mapping = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
            base = static_cast<uint8_t*>(mapping) + 4096 + (rounded - bytes);
            mprotect(static_cast<uint8_t*>(mapping) + 4096, rounded,
                     PROT_READ | PROT_WRITE | PROT_EXEC);
        }
        segment = {0, bytes, SEG_EXEC | SEG_READ | SEG_WRITE};
        image = base;
        image_size = bytes;
    }
    ~test_image() {
        if (mapping)
            munmap(mapping, mapped);
        else if (base)
            munmap(base, (size + 0xFFFF) & ~size_t{0xFFFF});
        image = nullptr;
        image_size = 0;
    }
    test_image(const test_image&) = delete;
    test_image& operator=(const test_image&) = delete;

    void put(uint64_t offset, std::initializer_list<uint8_t> bytes) {
        memcpy(base + offset, bytes.begin(), bytes.size());
    }
    void put(uint64_t offset, const void* bytes, size_t n) { memcpy(base + offset, bytes, n); }
    // Hex pairs, spaces ignored ("48 8b 05"); "??" become zero bytes.
    void put_hex(uint64_t offset, const char* hex) {
        std::string digits;
        for (const char* p = hex; *p; ++p)
            if (*p != ' ') digits += *p == '?' ? '0' : *p;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            base[offset + i / 2] =
                static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16));
    }
    std::string bytes_at(uint64_t offset, size_t n) const {
        return std::string(reinterpret_cast<const char*>(base + offset), n);
    }
};
