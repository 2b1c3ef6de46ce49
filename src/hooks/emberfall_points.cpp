// Emberfall III: the upgrade-point gain multiplier. The three callers of the
// points setter call a stub that asks zarn_points_gain for the value first.

#include <cstdio>
#include <cstring>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "settings/zarn_settings_hooks.h"

namespace {

// Routes three calls of one setter through a generated stub that scales the value on the way.
// Everything is located and checked before the first call is changed, so either all three calls
// are redirected or none is.
const zarn_signature zarn_points_setter_site = {
    "55 48 89 e5 c5 fa 5d 05 ?? ?? ?? ?? c5 fa 11 87 e8 01 00 00", 0};

// The number after each pattern is the distance from its start to the E8 call opcode.
const zarn_signature zarn_points_call_sites[3] = {
    {"48 89 df e8 ?? ?? ?? ?? c4 e1 fa 2c 75 f0 bf 04 00 00 00", 3},
    {"c4 e1 fa 2a c8 c5 fa 58 c1 e8 ?? ?? ?? ?? 8b b3 44 01 00 00", 9},
    {"c4 e1 fa 2a c8 c5 fa 58 c1 4c 89 f7 e8 ?? ?? ?? ??", 12},
};

// The displacement is signed and counts from the end of the 5-byte call: site 0x1000 with d =
// -0x100 gives 0xF05.
uint64_t call_target(uint64_t site) {
    int32_t d;
    memcpy(&d, image + site + 1, 4);
    return site + 5 + static_cast<uint64_t>(static_cast<int64_t>(d));
}

void unavailable(const char* why) {
    printf("Upgrade points: multiplier unavailable (%s)\n", why);
}

} // namespace

void install_points_multiplier(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    const uint64_t setter = zarn_signature_find(image, image_bytes, &zarn_points_setter_site);
    uint64_t sites[3];
    bool found = setter != site_not_found;
    for (int i = 0; i < 3 && found; ++i) {
        sites[i] = zarn_signature_find(image, image_bytes, &zarn_points_call_sites[i]);
        // The not-found test must come first, since the next one indexes image with the site.
        found = sites[i] != site_not_found && image[sites[i]] == 0xE8 &&
                call_target(sites[i]) == setter;
    }
    if (!found) return unavailable("code not found in this eboot.bin");
    for (uint64_t site : sites)
        if (!site_in_segment(segments, count, site, 5, image_bytes)) return;

    uint8_t* page = stub_page_take(page_size);
    for (uint64_t site : sites)
        if (!rel32_reaches(image + site, page))
            return unavailable("hook outside relative-call range");

    code_writer w{page};
    w.byte(0x57); // push rdi: the setter needs the actor after the call
    w.bytes({0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(&zarn_points_gain));
    // Calls zarn_points_gain, restores rdi and loads the setter's address. The setter is then
    // entered by a jump, so it returns straight to the game's caller.
    w.bytes({0xFF, 0xD0, 0x5F, 0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(image + setter));
    w.bytes({0xFF, 0xE0});
    stub_page_seal(page, page_size);

    // The stub is complete and sealed by now, as a call may reach it once its displacement is
    // written. The opcode byte stays.
    for (uint64_t site : sites) {
        const int32_t d = static_cast<int32_t>(reinterpret_cast<uint64_t>(page) -
                                               reinterpret_cast<uint64_t>(image + site + 5));
        memcpy(image + site + 1, &d, 4);
    }
    zarn_points_status(1);
    printf("Upgrade points: live multiplier ready (3 validated gain paths, 0.1x to 100x)\n");
}
