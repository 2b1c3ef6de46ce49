// Emberfall III cheats: each site jumps to a slot that runs the cheat's code
// while its switch byte is on and the site's own instructions otherwise.

#include <cstdio>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "settings/zarn_settings_hooks.h"

namespace {

struct cheat_hook {
    uint32_t cheat;
    uint32_t n; // bytes the site holds
    uint32_t m; // bytes of cheat code
    uint8_t site[9];
    uint8_t code[32];
    zarn_signature signature;
};

constexpr int hook_count = 8;
constexpr uint32_t cheat_count = 7;
constexpr size_t slot_stride = 256;

const char* const cheat_names[cheat_count] = {"health",
                                              "magic",
                                              "item meter",
                                              "Fury of Tarvos",
                                              "upgrade points",
                                              "hardest-difficulty unlock",
                                              "infinite double jumps"};

// Cheat code, one encoding of ours per site within its length m.
const cheat_hook zarn_cheat_hooks[hook_count] = {
    // vmovss [r13+0x1cc], xmm0. On: for the player (+0x298 == 0) xmm0 first
    // takes the maximum health (+0x1d0).
    {0,
     9,
     30,
     {0xC4, 0xC1, 0x7A, 0x11, 0x85, 0xCC, 0x01, 0x00, 0x00},
     {0x9C,                                                 // pushfq
      0x41, 0x80, 0xBD, 0x98, 0x02, 0x00, 0x00, 0x00,       // cmp byte [r13+0x298], 0
      0x75, 0x09,                                           // jne +9
      0xC4, 0xC1, 0x7A, 0x10, 0x85, 0xD0, 0x01, 0x00, 0x00, // vmovss xmm0, [r13+0x1d0]
      0x9D,                                                 // popfq
      0xC4, 0xC1, 0x7A, 0x11, 0x85, 0xCC, 0x01, 0x00, 0x00},
     {"c4 c1 7a 11 85 cc 01 00 00 49 8b 45 00 4c 89 ef", 0}},
    // vmovss [rbx+0x1d0], xmm0. On: the stored magic stays as it was.
    {1,
     8,
     16,
     {0xC5, 0xFA, 0x11, 0x83, 0xD0, 0x01, 0x00, 0x00},
     {0xC5, 0xFA, 0x10, 0x83, 0xD0, 0x01, 0x00, 0x00, 0xC5, 0xFA, 0x11, 0x83, 0xD0, 0x01, 0x00,
      0x00},
     {"c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 83 d0 01 00 00", 8}},
    // vmovss [rdi+0x1d4], xmm0.
    {2,
     8,
     16,
     {0xC5, 0xFA, 0x11, 0x87, 0xD4, 0x01, 0x00, 0x00},
     {0xC5, 0xFA, 0x10, 0x87, 0xD4, 0x01, 0x00, 0x00, 0xC5, 0xFA, 0x11, 0x87, 0xD4, 0x01, 0x00,
      0x00},
     {"c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 87 d4 01 00 00 c3", 8}},
    // vmovss [rbx+0x1d8], xmm1. On: mov dword [rbx+0x1d8], 1e9f.
    {3,
     8,
     10,
     {0xC5, 0xFA, 0x11, 0x8B, 0xD8, 0x01, 0x00, 0x00},
     {0xC7, 0x83, 0xD8, 0x01, 0x00, 0x00, 0x28, 0x6B, 0x6E, 0x4E},
     {"80 8b 68 01 00 00 80 c5 fa 11 8b d8 01 00 00 c5 f8 2e e0 73 20", 7}},
    {3,
     8,
     10,
     {0xC5, 0xFA, 0x11, 0x8B, 0xD8, 0x01, 0x00, 0x00},
     {0xC7, 0x83, 0xD8, 0x01, 0x00, 0x00, 0x28, 0x6B, 0x6E, 0x4E},
     {"c5 fa 11 8b d8 01 00 00 c5 fa 10 4d f4 c5 f8 2e c8", 0}},
    // vmovss [rdi+0x1e8], xmm0. On: mov dword [rdi+0x1e8], 999999.0f.
    {4,
     8,
     10,
     {0xC5, 0xFA, 0x11, 0x87, 0xE8, 0x01, 0x00, 0x00},
     {0xC7, 0x87, 0xE8, 0x01, 0x00, 0x00, 0xF0, 0x23, 0x74, 0x49},
     {"c5 fa 11 87 e8 01 00 00 48 8b 87 b0 01 00 00 a9 00 00 04 00", 0}},
    // mov eax, 3; test cl, 8. On: mov eax, 3; test eax, eax; nop.
    {5,
     8,
     8,
     {0xB8, 0x03, 0x00, 0x00, 0x00, 0xF6, 0xC1, 0x08},
     {0xB8, 0x03, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x90},
     {"48 8b 08 b8 03 00 00 00 f6 c1 08 75 1b b8 02 00 00 00", 3}},
    // test byte [r12+0x4ac], 4. On: for the player, test eax, 0 (zero flag
    // set), else the site's own test.
    {6,
     9,
     27,
     {0x41, 0xF6, 0x84, 0x24, 0xAC, 0x04, 0x00, 0x00, 0x04},
     {0x41, 0x80, 0xBC, 0x24, 0x98, 0x02, 0x00, 0x00, 0x00, // cmp byte [r12+0x298], 0
      0x75, 0x07,                                           // jne +7
      0xA9, 0x00, 0x00, 0x00, 0x00,                         // test eax, 0
      0xEB, 0x09,                                           // jmp +9
      0x41, 0xF6, 0x84, 0x24, 0xAC, 0x04, 0x00, 0x00, 0x04},
     {"0f 84 ?? ?? ?? ?? 41 f6 84 24 ac 04 00 00 04 0f 85 ?? ?? ?? ??", 6}},
};

// The slot of record k: the switch test, the cheat code and the site's own
// bytes, each path leaving the red zone and jumping back behind the site.
void write_slot(uint8_t* slot, const cheat_hook& h, const uint8_t* flag, uint64_t back) {
    code_writer w{slot};
    w.bytes({0x48, 0x8D, 0x64, 0x24, 0x80, 0x9C, 0x50, 0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(flag));
    w.bytes({0x80, 0x38, 0x00, 0x74, static_cast<uint8_t>(h.m + 24), 0x58, 0x9D});
    w.bytes(h.code, h.m);
    w.bytes({0x48, 0x8D, 0xA4, 0x24, 0x80, 0x00, 0x00, 0x00});
    w.jump_back(back);
    w.bytes({0x58, 0x9D});
    w.bytes(h.site, h.n);
    w.bytes({0x48, 0x8D, 0xA4, 0x24, 0x80, 0x00, 0x00, 0x00});
    w.jump_back(back);
}

} // namespace

void install_cheats(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    uint64_t sites[hook_count];
    for (int k = 0; k < hook_count; ++k)
        sites[k] = zarn_signature_find(image, image_bytes, &zarn_cheat_hooks[k].signature);

    for (uint32_t cheat = 0; cheat < cheat_count; ++cheat) {
        const char* name = cheat_names[cheat];
        bool usable = true;
        for (int k = 0; k < hook_count && usable; ++k) {
            const cheat_hook& h = zarn_cheat_hooks[k];
            if (h.cheat != cheat) continue;
            usable = site_in_segment(segments, count, sites[k], h.n, image_bytes) &&
                     site_holds(sites[k], h.site, h.n);
        }
        if (!usable) {
            printf("Cheats: %s unavailable (code not found in this eboot.bin)\n", name);
            continue;
        }
        uint8_t* page = stub_page_take(page_size);
        for (int k = 0; k < hook_count && usable; ++k)
            if (zarn_cheat_hooks[k].cheat == cheat)
                usable = rel32_reaches(image + sites[k], page + slot_stride * k);
        if (!usable) {
            printf("Cheats: %s unavailable (hook outside relative-jump range)\n", name);
            continue;
        }
        const uint8_t* flag = zarn_cheat_flag(cheat);
        for (int k = 0; k < hook_count; ++k) {
            const cheat_hook& h = zarn_cheat_hooks[k];
            if (h.cheat == cheat)
                write_slot(page + slot_stride * k, h, flag,
                           reinterpret_cast<uint64_t>(image + sites[k] + h.n));
        }
        stub_page_seal(page, page_size);
        for (int k = 0; k < hook_count; ++k) {
            const cheat_hook& h = zarn_cheat_hooks[k];
            if (h.cheat == cheat) redirect_site(image + sites[k], page + slot_stride * k, h.n);
        }
        zarn_cheat_status(cheat);
        printf("Cheats: %s ready (live toggle, initially disabled unless saved)\n", name);
    }
}
