// The mouse camera's host callbacks, reached from the games' camera code
// through the thunks of guest_callbacks.h, and the routines they share.
// Tests call the routines directly with objects of their own.
#pragma once

#include <cstdint>

#define MOUSE_CALLBACK(name)                                                                       \
    __attribute__((ms_abi)) void name(uint64_t rdi, uint64_t rsi, uint64_t base, uint64_t fourth)

// Follow cameras.
MOUSE_CALLBACK(fh1_follow_camera); // fourth: the save block
MOUSE_CALLBACK(fh2_follow_camera);
MOUSE_CALLBACK(fh3_follow_camera);
MOUSE_CALLBACK(fh1_follow_set);
MOUSE_CALLBACK(fh1_pad_update);
void follow_camera(uint64_t camera, uint64_t direction, uint64_t arc, float span);
// The follow state back to its start, switches read again.
void follow_reset();
// The joypad state fh1_pad_update keeps, 0 before it ran.
uint64_t fh1_joypad_state();
// Follow values the other hooks read.
float follow_correction_now();
// The heading of the last valid follow call and its time (0: none yet).
float follow_heading_seen(uint64_t* when_us);
// True while FH1's fast stick is on and its camera was called within 100 ms.
bool follow_fast_now(uint64_t now);

// Aim cameras.
MOUSE_CALLBACK(fh1_aim_camera); // fourth: pointer to the aim point pointer
MOUSE_CALLBACK(fh1_aim_post);   // fourth: the aim camera
MOUSE_CALLBACK(fh1_aim_post_f); // fourth: the second zoom camera
MOUSE_CALLBACK(fh2_aim_camera);
MOUSE_CALLBACK(fh2_aim_camera_100);
MOUSE_CALLBACK(fh3_aim_camera);
MOUSE_CALLBACK(fh3_aim_camera_100);
MOUSE_CALLBACK(fh3_aim_camera_update);
void aim_camera(uint64_t camera, uint64_t direction, uint64_t copy, uint64_t second_copy,
                const uint64_t* further, int further_count, uint64_t settle_us);
// Turns a unit direction by a heading and a pitch change in degrees; false
// when its length is not within 0.04 of 1.
bool aim_rotate(float* direction, float heading, float pitch);
void aim_reset();
// Where the FH1 aim looks, for the cameras that follow it: 0 when its hook
// did not run within 100 ms, 1 while it has no direction yet, 2 with the
// heading, the pitch and when aiming started.
int fh1_aim_seen(uint64_t now, float* heading, float* pitch, uint64_t* start_us);
// The FH1 mounted gun: a zoom-camera call (with its log), the write after
// the game's zoom direction (false when the gun is not on that camera), and
// the count of calls at the two post sites (0 and 1) for the log.
void fh1_gun_frame(uint64_t camera, uint64_t now, bool held);
bool fh1_gun_post(uint64_t camera, uint64_t now);
void fh1_gun_post_site(int which);
void fh1_gun_reset();
// ZARN_MOUSE_AIM_FH1_SETTLE_MS's milliseconds: 0..2000, else 600.
long aim_settle_ms(const char* text);

// Cover and climbing-aim cameras.
MOUSE_CALLBACK(fh1_cover_camera);
MOUSE_CALLBACK(fh2_cover_camera);
MOUSE_CALLBACK(fh3_cover_camera);
MOUSE_CALLBACK(fh3_edge_aim_camera); // fourth: the climbing pose
void cover_camera(uint64_t camera, uint64_t direction, uint64_t pitch, float low, float high);
void cover_reset();

// The first title's sticks, car turret and camera list.
MOUSE_CALLBACK(fh1_joypad_sticks); // fourth: the joypad state + 0x62
MOUSE_CALLBACK(fh1_car_callback);
MOUSE_CALLBACK(fh1_camera_manager); // fourth: the save block
float follow_stick(float demand);
float aim_stick(float demand);
void fh1_car_camera(uint64_t turret);
void sticks_reset();
// The motion the sticks hook held back for the aim post-turn, cleared.
void fh1_take_withheld(float* dx, float* dy);

// Discovery and census.
MOUSE_CALLBACK(fh3_camera_census);
void discover_call(int index, uint64_t first, uint64_t second);
void discover_ret(const char* label, int index, uint64_t base);
void fh1_census_call(int index, uint64_t rdi, uint64_t rsi);
void fh2_census_call(int index, uint64_t rdi, uint64_t rsi);
// The discovery and census callbacks, by index.
typedef void(__attribute__((ms_abi)) * mouse_callback_fn)(uint64_t, uint64_t, uint64_t, uint64_t);
extern const mouse_callback_fn discover_callbacks[35];
extern const mouse_callback_fn fh1_census_callbacks[17];
extern const mouse_callback_fn fh2_census_callbacks[22];
extern const uint64_t fh1_census_fn[17];
extern const uint64_t fh2_census_fn[22];
// True when ZARN_MOUSE_DISCOVER is on.
bool discover_on();
void discover_reset();
