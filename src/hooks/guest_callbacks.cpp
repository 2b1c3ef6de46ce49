// The run's callback table: the base entries, then the discovery, camera
// log and census groups the hooks' options ask for.
#include "hooks/guest_callbacks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "hooks/mouse_cameras.h"
#include "runtime/runtime.h"
#include "hooks/hooks_options.h"

namespace {

// The first bytes of the functions the base entries find, shared by the
// discovery rows that name the same functions.
constexpr const char* fh1_aim_prologue = "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 68 02 00 "
                                         "00 49 89 d7 48 89 f3 49 89 fe 4c ?? 2d";
// Shared by the FH1 cover camera entry and discovery row W. The leading 16 bytes also open many of
// the other patterns here, so what tells the functions apart comes after them; cutting a pattern
// down to its common head would make it match several functions.
constexpr const char* fh1_cover_prologue =
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 88 01 00 00 49 89 d7 48 89 f3 49 89 fe 4c "
    "?? 25 ?? ?? ?? ?? 49 8b 04 24";
// Shared by the FH2 1.02 cover camera entry and discovery row J. The 1.00 cover camera has its own
// pattern in the base table.
constexpr const char* fh2_cover_prologue = "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 68 01 "
                                           "00 00 49 89 d7 48 89 f3 49 89 fe 4c ?? 2d";
// Shared by the FH2 1.02 aim camera entry and discovery row P.
constexpr const char* fh2_aim_prologue = "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec d8 01 00 "
                                         "00 49 89 f6 49 89 ff 4c ?? 2d ?? ?? ?? ?? 49 8b 45";
// Shared by the FH2 1.00 aim camera entry and discovery row U. It parts from the 1.02 pattern at
// the 17th byte, 38 against d8.
constexpr const char* fh2_aim_100_prologue =
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 38 01 00 00 49 89 f6 49 89 ff 4c ?? 2d ?? ?? "
    "?? ?? 49 8b 45 00 48 89 45 d0 e8 92 1b";
// Shared by the FH3 1.02 cover camera entry and discovery row D.
constexpr const char* fh3_cover_prologue =
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 38 02 00 00 48 89 d3 49 89 f6 49 89 ff 48 8d "
    "05 ?? ?? ?? ?? 48 8b 00 48";
// Shared by the FH3 1.02 aim camera entry and discovery row C.
constexpr const char* fh3_aim_prologue = "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec c8 00 00 "
                                         "00 49 89 f6 48 89 fb 4c 8d 25 ?? ?? ?? ?? 49 8b 04 24";
// Shared by the FH3 climbing aim camera entry and discovery row 1. Only the 17th byte, 18 against
// 38, separates its first 20 bytes from those of the FH3 cover pattern.
constexpr const char* fh3_edge_prologue =
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 18 02 00 00 48 89 d3 49 89 f6 49 89 fc 48 8d "
    "15 ?? ?? ?? ?? 48 8b 02 48 89 45 d0 49 8b 86 b0 00";
// Shared by the FH3 1.00 aim camera entry and discovery row T.
constexpr const char* fh3_aim_100_prologue =
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 83 ec 68 49 89 f6 48 89 fb 4c ?? 2d ?? ?? ?? ?? 49 "
    "8b 45 00 48 89 45 d0 e8 25";
// Used twice in the base table: as the joypad sticks entry's own pattern, and as the second
// pattern of the pad update entry, next to the number 1614. A change here touches both entries.
constexpr const char* fh1_sticks_site =
    "80 7c 01 6d 00 74 3b c5 e2 59 64 01 40 c4 c1 7a 11 66 be c5 e2 59 64 01";

// Rows for the three titles and their versions stand side by side; nothing here picks by title.
// Versions often share one callback, as with fh2_follow_camera, while the FH2 and FH3 aim cameras
// have a separate one for 1.00. In the two aim post rows, -8 and -10 equal the byte lengths of the
// second patterns beside them, so a pattern of another length needs its number changed as well.
constexpr guest_callback base_entries[] = {
    {"FH1 camera manager update call (camera list, 1.02)",
     "48 8d bc 24 20 01 00 00 48 8d 54 24 40 4c 89 f6 ff d0 c5 f8 28 84 24 20 01 00 00", 18,
     fh1_camera_manager, nullptr, 0, kind_save_r14},
    {"FH1 follow camera (mouse)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 28 01 00 00 44 89 8d 00 ff ff ff 49 89 cd 48 "
     "89 d3 49 89 f7 49 89 fc 4c 8b 35 ?? ?? ?? ?? 49 8b",
     6, fh1_follow_camera, nullptr, 0, kind_save},
    {"FH1 follow camera set direction (mouse, 1.02)",
     "55 48 89 e5 41 57 41 56 53 48 83 ec 38 48 89 fb 4c 8b 3d ?? ?? ?? ?? 49 8b 07 48 89 45 e0 c5 "
     "f8 28 06 c5 f8 29 83 10 13 00 00",
     6, fh1_follow_set, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH1 follow camera start (mouse, 1.02)",
     "55 48 89 e5 41 57 41 56 53 48 81 ec d8 7d 00 00 49 89 f6 48 89 fb 4c 8b 3d ?? ?? ?? ?? 49 8b "
     "07 48 89 45 e0 c4 c1 78 28 06",
     6, fh1_follow_set, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH1 pad update (mouse)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec b8 00 00 00 49 89 fe 4c 8b 2d ?? ?? ?? ?? 49 "
     "8b",
     6, fh1_pad_update, fh1_sticks_site, 1614, kind_r14 | callback_at_entry},
    {"FH1 joypad sticks (mouse)", fh1_sticks_site, 5, fh1_joypad_sticks, nullptr, 0, kind_r14},
    {"FH1 aim camera (mouse, 1.00 and 1.02)", fh1_aim_prologue, 6, fh1_aim_camera, nullptr, 0,
     kind_rdx | callback_at_entry},
    {"FH1 aim camera after its direction (mouse, 1.02)", "83 bb 08 18 00 00 07 0f 84", 7,
     fh1_aim_post, "c5 f8 29 83 30 18 00 00", -8, kind_rbx},
    {"FH1 zoom camera F after its direction (mouse, 1.02)", "c4 e3 79 04 c0 a4 c5 f8 54 05", 6,
     fh1_aim_post_f, "c4 c1 78 29 84 24 30 18 00 00", -10, kind_r12},
    {"FH1 cover camera (mouse, 1.00 and 1.02)", fh1_cover_prologue, 6, fh1_cover_camera, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH2 follow camera (mouse, 1.00)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 48 01 00 00 44 89 8d 18 ff ff ff 48 89 8d c8 "
     "fe ff ff 49 89 d5 4c 89 ad 38 ff ff ff 48 89 f3 49",
     6, fh2_follow_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH2 follow camera (mouse, 1.02)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 28 01 00 00 45 89 cc 48 89 8d f8 fe ff ff 49 "
     "89 d6 49 89 fd 48 8b 55 20 4c 8b 7d 18 48 8b 45 28",
     6, fh2_follow_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH2 cover camera (mouse, 1.02)", fh2_cover_prologue, 6, fh2_cover_camera, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH2 cover camera (mouse, 1.00)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec a8 01 00 00 49 89 d7 49 89 f5 49 89 fe 4c ?? "
     "25",
     6, fh2_cover_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH2 aim camera (mouse, 1.02)", fh2_aim_prologue, 6, fh2_aim_camera, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH2 aim camera (mouse, 1.00)", fh2_aim_100_prologue, 6, fh2_aim_camera_100, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH3 follow camera (mouse, 1.00)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec d8 01 00 00 44 89 8d a0 fe ff ff 48 89 8d 48 "
     "fe ff ff 49 89 d5 48 89 f3 49 89 ff 4c 8b 65 20 4c",
     6, fh3_follow_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH3 follow camera (mouse, 1.02)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec b8 01 00 00 45 89 cc 48 89 8d 68 fe ff ff 49 "
     "89 d6 49 89 fd 48 8b 55 20 48 8b 45 28 48 8d 0d ?? ?? ?? ??",
     6, fh3_follow_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH3 cover camera (mouse, 1.00)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec b8 02 00 00 48 89 d3 49 89 f4 49 89 fe 48 ?? "
     "05",
     6, fh3_cover_camera, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH3 cover camera (mouse, 1.02)", fh3_cover_prologue, 6, fh3_cover_camera, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH3 aim camera (mouse, 1.02)", fh3_aim_prologue, 6, fh3_aim_camera, nullptr, 0,
     kind_r14 | callback_at_entry},
    {"FH3 climbing aim camera (mouse, 1.02)", fh3_edge_prologue, 6, fh3_edge_aim_camera, nullptr, 0,
     kind_rdx | callback_at_entry},
    {"FH3 aim camera update (mouse, 1.02)",
     "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec b8 02 00 00 49 89 d6 49 89 f7 48 89 fb 4c 8d "
     "2d ?? ?? ?? ?? 49 8b 45 00 48 89 45 d0 49 63 87 e4 00 00 00",
     6, fh3_aim_camera_update, nullptr, 0, kind_r14 | callback_at_entry},
    {"FH3 aim camera (mouse, 1.00)", fh3_aim_100_prologue, 6, fh3_aim_camera_100, nullptr, 0,
     kind_r14 | callback_at_entry},
};
// Guards the room in run_table, which is filled without a bounds check. The fullest mix is 24 base
// rows, 35 discovery rows, 1 camera log row, 17 FH1 and 22 FH2 census rows: 99 of 100 places. One
// more base row would still fit, two would not.
static_assert(sizeof base_entries / sizeof base_entries[0] == 24);

// Kept apart from the base entries because it is added only on request. Its first 20 bytes are the
// same as those of the FH1 aim camera pattern, and the 21st, 48 against 49, is where they differ.
constexpr guest_callback car_entry = {
    "FH1 car turret camera (mouse, 1.02)",
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 81 ec 68 02 00 00 48 89 d3",
    6,
    fh1_car_callback,
    nullptr,
    0,
    kind_r14 | callback_at_entry};

// Discovery rows: name and, for the nine functions a base entry also finds,
// that entry's pattern. The others' bytes are not known to this build.
struct discover_row {
    const char* name;
    // Null for a function whose bytes are not known; runtime_guest_callbacks passes the null on as
    // it is.
    const char* pattern;
};
// The order matters: row i is paired with discover_callbacks[i], and index 33, the FH3 stick
// camera 8, gets a different kind. A row inserted or moved here needs the same change in the
// callback array and in that index.
constexpr discover_row discover_rows[35] = {
    {"FH3 zoom camera A (discover, file 0x5161c0)", nullptr},
    {"FH3 zoom camera B (discover, file 0x5197e0)", nullptr},
    {"FH3 zoom camera C (discover, file 0x515cc0)", fh3_aim_prologue},
    {"FH3 cover camera D (discover, file 0x4d9bd0)", fh3_cover_prologue},
    {"FH3 cover camera E (discover, file 0x4d85a0)", nullptr},
    {"FH1 zoom camera F (discover, file 0xc6b30)", nullptr},
    {"FH1 zoom camera G (discover, file 0xc95c0)", fh1_aim_prologue},
    {"FH1 zoom camera H (discover, file 0xc6140)", nullptr},
    {"FH1 zoom camera I (discover, file 0xc2420)", nullptr},
    {"FH2 cover camera J (discover, file 0x41fc80)", fh2_cover_prologue},
    {"FH2 cover camera K (discover, file 0x41c150)", nullptr},
    {"FH2 cover camera L (discover, file 0x418540)", nullptr},
    {"FH2 cover camera M (discover, file 0x4198d0)", nullptr},
    {"FH2 zoom camera N (discover, file 0x455020)", nullptr},
    {"FH2 zoom camera O (discover, file 0x4579b0)", nullptr},
    {"FH2 zoom camera P (discover, file 0x459670)", fh2_aim_prologue},
    {"FH2 zoom camera Q (discover, file 0x45b480)", nullptr},
    {"FH2 zoom camera R (discover, file 0x456800)", nullptr},
    {"FH2 zoom camera S (discover, file 0x45d1c0)", nullptr},
    {"FH3 zoom camera T (discover, 1.00 file 0x13fa60)", fh3_aim_100_prologue},
    {"FH2 zoom camera U (discover, 1.00 file 0x194270)", fh2_aim_100_prologue},
    {"FH2 zoom camera V (discover, 1.00 file 0x1947c0)", nullptr},
    {"FH1 cover camera W (discover, file 0xa9880 / 0xa9980)", fh1_cover_prologue},
    {"FH1 cover camera X (discover, file 0xa9150 / 0xa9250)", nullptr},
    {"FH1 cover camera Y (discover, file 0xa7f60 / 0xa8070)", nullptr},
    {"FH1 cover camera Z (discover, file 0xaa910 / 0xaaa00)", nullptr},
    {"FH3 edge aim camera 1 (discover, file 0x4dbf00)", fh3_edge_prologue},
    {"FH3 bar-swing camera 2 (discover, file 0x50a000)", nullptr},
    {"FH3 bar-swing camera 3 (discover, file 0x509cf0)", nullptr},
    {"FH3 rope camera 4 (discover, file 0x4f93f0)", nullptr},
    {"FH3 rope camera 5 (discover, file 0x4f64e0)", nullptr},
    {"FH3 wall-climb camera 6 (discover, file 0x510550)", nullptr},
    {"FH3 look-around camera 7 (discover, file 0x4fd350)", nullptr},
    {"FH3 stick camera 8 (discover, file 0x4fa880)", nullptr},
    {"FH3 edge camera 9 (discover, file 0x4ddc10)", nullptr},
};

// The FH1 names take places 0 to 16 and the FH2 names 17 to 38. They live here because the table
// rows refer to the text after the function has returned. The longest possible name, with a full
// 64-bit address, takes 43 characters and a NUL, so 48 bytes are enough.
char census_names[17 + 22][48];
// Handed out by address, so it must outlive the call. A second call fills the same array again,
// and an earlier caller then sees the new rows.
guest_callback run_table[100];

} // namespace

// The option is read and the message printed once, on the first call; later calls return the
// stored answer, even if the option has changed since. The language runs this initialization once
// even when several threads arrive together.
bool fh1_car_on() {
    // Undecided until first asked; shared with the car turret hook.
    static const bool on = [] {
        const bool set = hooks_options().fh1_car;
        if (set) printf("Mouse: FH1 car turret turns with the mouse (ZARN_MOUSE_FH1_CAR)\n");
        return set;
    }();
    return on;
}

// Appends the groups in a fixed order and counts them in n: base entries, discovery, camera log,
// then FH1 census or car turret, then FH2 census. The base rows therefore hold indices 0 to 23
// whatever the options are, while the place of a later group depends on the ones before it. The
// caller gets the shared array and must use count as its length, since rows past it may be empty
// or left from an earlier call.
guest_callback* runtime_guest_callbacks(uint64_t* count) {
    uint64_t n = 0;
    const HooksOptions& o = hooks_options();
    for (const guest_callback& e : base_entries)
        run_table[n++] = e;
    // The nine rows that share a pattern with a base entry are added beside that entry and do not
    // replace it, so such a function then has two rows in the table.
    if (o.discover)
        for (int i = 0; i < 35; ++i)
            run_table[n++] = {discover_rows[i].name,
                              discover_rows[i].pattern,
                              6,
                              discover_callbacks[i],
                              nullptr,
                              0,
                              (i == 33 ? kind_return : kind_r14) | callback_at_entry};
    // This row has no pattern, only a file offset in its name, and unlike the discovery rows it
    // does not carry callback_at_entry.
    if (o.camera_log)
        run_table[n++] = {"FH3 camera census (1.02, file 0x102498b)",
                          nullptr,
                          6,
                          fh3_camera_census,
                          nullptr,
                          0,
                          kind_r14};
    // The census takes precedence over the car turret: with both options set, the car row stays
    // out, and fh1_car_on is not even asked here.
    if (o.fh1_census) {
        for (int i = 0; i < 17; ++i) {
            // The name has to be written before the row is used, as it carries the function's
            // number from fh1_census_fn. Name, number and callback share the index i, so the two
            // arrays must keep the same order.
            snprintf(census_names[i], sizeof census_names[i], "FH1 camera census %#llx (1.02)",
                     static_cast<unsigned long long>(fh1_census_fn[i]));
            run_table[n++] = {census_names[i], nullptr, 6,       fh1_census_callbacks[i],
                              nullptr,         0,       kind_r14};
        }
    } else if (fh1_car_on()) {
        run_table[n++] = car_entry;
    }
    // Independent of the FH1 census, so both can be on in one run.
    if (o.fh2_census)
        for (int i = 0; i < 22; ++i) {
            // Starting at 17 keeps these names clear of the FH1 ones, whose rows may already be in
            // the table.
            char* name = census_names[17 + i];
            // The size is that of one 48-byte name; sizeof name would give the size of the pointer
            // instead.
            snprintf(name, sizeof census_names[0], "FH2 camera census %#llx (1.02)",
                     static_cast<unsigned long long>(fh2_census_fn[i]));
            run_table[n++] = {name, nullptr, 6, fh2_census_callbacks[i], nullptr, 0, kind_r14};
        }
    *count = n;
    return run_table;
}
