// Emberfall III: the damage watch behind the enemy health bar, and the
// damage and pickup multipliers.

#include <cstdio>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "settings/zarn_settings_hooks.h"

namespace {

const zarn_signature actor_watch_site = {"49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76", 0};
// mov rax, [r13]; mov rdi, r13
const uint8_t actor_watch_bytes[7] = {0x49, 0x8B, 0x45, 0x00, 0x4C, 0x89, 0xEF};

const zarn_signature damage_site = {"c5 fa 10 45 a4 c5 fa 5c 45 a0 c5 f0 57 c9 c5 fa 5f c1", 0};
// vmovss xmm0, [rbp-0x5c]; vsubss xmm0, xmm0, [rbp-0x60]
const uint8_t damage_bytes[10] = {0xC5, 0xFA, 0x10, 0x45, 0xA4, 0xC5, 0xFA, 0x5C, 0x45, 0xA0};

const zarn_signature pickup_site = {"55 48 89 e5 53 48 83 ec 18 c5 fa 11 5d f0 c5 fa 11 55 f4", 0};
// push rbp; mov rbp, rsp; push rbx; sub rsp, 0x18
const uint8_t pickup_bytes[9] = {0x55, 0x48, 0x89, 0xE5, 0x53, 0x48, 0x83, 0xEC, 0x18};

constexpr size_t pickup_stub = 256;

// cmp byte [r13+0x298], 0: zero for the player.
void compare_player(code_writer& w) {
    w.bytes({0x41, 0x80, 0xBD, 0x98, 0x02, 0x00, 0x00, 0x00});
}

void mov_rax(code_writer& w, const void* p) {
    w.bytes({0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(p));
}

void write_actor_stub(uint8_t* at, uint64_t back) {
    code_writer w{at};
    mov_rax(w, zarn_actor_slots_address());
    compare_player(w);
    w.bytes({0x74, 0x04, 0x48, 0x83, 0xC0, 0x20});       // je +4; add rax, 32
    w.bytes({0x4C, 0x89, 0x28});                         // mov [rax], r13
    w.bytes({0x41, 0x8B, 0xBD, 0xCC, 0x01, 0x00, 0x00}); // mov edi, [r13+0x1cc]
    w.bytes({0x89, 0x78, 0x08});                         // mov [rax+8], edi
    w.bytes({0x41, 0x8B, 0xBD, 0xD0, 0x01, 0x00, 0x00}); // mov edi, [r13+0x1d0]
    w.bytes({0x89, 0x78, 0x0C});                         // mov [rax+12], edi
    w.bytes({0xF0, 0xFF, 0x40, 0x10});                   // lock inc dword [rax+16]
    w.bytes(actor_watch_bytes, sizeof actor_watch_bytes);
    w.jump_back(back);
}

void write_damage_stub(uint8_t* at, uint64_t back) {
    code_writer w{at};
    compare_player(w);
    mov_rax(w, zarn_damage_multiplier(0));
    w.bytes({0x75, 0x0A});
    mov_rax(w, zarn_damage_multiplier(1));
    w.bytes({0xC5, 0xFA, 0x10, 0x4D, 0xA0}); // vmovss xmm1, [rbp-0x60]
    w.bytes({0xC5, 0xF8, 0x57, 0xC0});       // vxorps xmm0, xmm0, xmm0
    w.bytes({0xC5, 0xF8, 0x2E, 0xC8});       // vucomiss xmm1, xmm0
    w.bytes({0x76, 0x09});                   // jbe: not above zero (or NaN)
    w.bytes({0xC5, 0xF2, 0x59, 0x08});       // vmulss xmm1, xmm1, [rax]
    w.bytes({0xC5, 0xFA, 0x11, 0x4D, 0xA0}); // vmovss [rbp-0x60], xmm1
    w.bytes(damage_bytes, sizeof damage_bytes);
    w.jump_back(back);
}

void write_pickup_stub(uint8_t* at, uint64_t back) {
    code_writer w{at};
    w.bytes({0xC5, 0xD8, 0x57, 0xE4}); // vxorps xmm4, xmm4, xmm4
    // xmm0, xmm1, xmm2 against xmm4, each times its cell when above zero.
    static const uint8_t compare[3] = {0xC4, 0xCC, 0xD4};
    static const uint8_t multiply[3][2] = {{0xFA, 0x00}, {0xF2, 0x08}, {0xEA, 0x10}};
    for (uint32_t i = 0; i < 3; ++i) {
        mov_rax(w, zarn_pickup_multiplier(i));
        w.bytes({0xC5, 0xF8, 0x2E, compare[i], 0x76, 0x04});
        w.bytes({0xC5, multiply[i][0], 0x59, multiply[i][1]});
    }
    w.bytes(pickup_bytes, sizeof pickup_bytes);
    w.jump_back(back);
}

} // namespace

void install_actor_watch(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    const uint64_t site = zarn_signature_find(image, image_bytes, &actor_watch_site);
    if (!site_in_segment(segments, count, site, 7, image_bytes) ||
        !site_holds(site, actor_watch_bytes, 7)) {
        printf("Health display: unavailable (code not found in this eboot.bin)\n");
        return;
    }
    uint8_t* page = stub_page_take(page_size);
    if (!rel32_reaches(image + site, page)) {
        printf("Health display: unavailable (hook outside relative-jump range)\n");
        return;
    }
    write_actor_stub(page, reinterpret_cast<uint64_t>(image + site + 7));
    stub_page_seal(page, page_size);
    redirect_site(image + site, page, 7);
    zarn_actor_status(1);
    printf("Health display: damage hook ready (enemy health bar in the menu)\n");
}

void install_stat_multipliers(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    const uint64_t damage = zarn_signature_find(image, image_bytes, &damage_site);
    const uint64_t pickup = zarn_signature_find(image, image_bytes, &pickup_site);
    const bool damage_usable = site_in_segment(segments, count, damage, 10, image_bytes) &&
                               site_holds(damage, damage_bytes, 10);
    const bool pickup_usable = site_in_segment(segments, count, pickup, 9, image_bytes) &&
                               site_holds(pickup, pickup_bytes, 9);
    bool damage_ready = false, pickup_ready = false;
    if (damage_usable || pickup_usable) {
        uint8_t* page = stub_page_take(page_size);
        if (damage_usable) write_damage_stub(page, reinterpret_cast<uint64_t>(image + damage + 10));
        if (pickup_usable)
            write_pickup_stub(page + pickup_stub, reinterpret_cast<uint64_t>(image + pickup + 9));
        stub_page_seal(page, page_size);
        if (damage_usable && rel32_reaches(image + damage, page)) {
            redirect_site(image + damage, page, 10);
            damage_ready = true;
        }
        if (pickup_usable && rel32_reaches(image + pickup, page + pickup_stub)) {
            redirect_site(image + pickup, page + pickup_stub, 9);
            pickup_ready = true;
        }
    }
    zarn_stat_multipliers_status(damage_ready, pickup_ready);
    printf("Multipliers: damage %s, health/magic/fury pickups %s\n",
           damage_ready ? "ready" : "unavailable", pickup_ready ? "ready" : "unavailable");
}
