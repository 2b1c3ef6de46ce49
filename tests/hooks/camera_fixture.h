// Camera objects of a test's own, directions in the games' two heading
// conventions, and mouse motion put into the slots as the pad reader would.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/mouse_cameras.h"
#include "hooks/mouse_state.h"
#include "mouse_env.h"
#include "runtime/input.h"
#include "runtime/pad.h"

constexpr float pi = 3.14159265f;

struct camera_object {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0xA000 + 64);
    uint64_t at() { return reinterpret_cast<uint64_t>(bytes.data()); }
    float* f(uint64_t offset) { return reinterpret_cast<float*>(bytes.data() + offset); }
    void put(uint64_t offset, float x, float y, float z) {
        f(offset)[0] = x;
        f(offset)[1] = y;
        f(offset)[2] = z;
    }
};

// Follow cameras look along -z at heading 0: x = -sin h, z = -cos h.
inline void follow_heading(camera_object& c, uint64_t offset, float degrees) {
    const float r = degrees * pi / 180.0f;
    c.put(offset, -std::sin(r), 0.0f, -std::cos(r));
}
inline float follow_heading_of(camera_object& c, uint64_t offset) {
    return std::atan2(-c.f(offset)[0], -c.f(offset)[2]) * 180.0f / pi;
}
// Aim and cover cameras: heading atan2(x, z), pitch asin(y).
inline void aim_direction(camera_object& c, uint64_t offset, float heading, float pitch) {
    const float h = heading * pi / 180.0f, p = pitch * pi / 180.0f;
    c.put(offset, std::sin(h) * std::cos(p), std::sin(p), std::cos(h) * std::cos(p));
}
inline float aim_heading_of(camera_object& c, uint64_t offset) {
    return std::atan2(c.f(offset)[0], c.f(offset)[2]) * 180.0f / pi;
}
inline float aim_pitch_of(camera_object& c, uint64_t offset) {
    return std::asin(c.f(offset)[1]) * 180.0f / pi;
}

inline void motion(int slot, float dx, float dy) {
    std::lock_guard lock(camera_lock);
    camera_dx[slot] = dx;
    camera_dy[slot] = dy;
}

// Every camera hook back to its start, the clock the test's own.
class MouseCameras : public testing::Test {
  protected:
    void SetUp() override {
        mouse_clock = fake_clock;
        fake_now_us += 10000000;
        aim_held = 0;
        aim_press_us = 0;
        mouse_cfg.mouse_sensitivity = 1.0f;
        mouse_cfg.mouse_aim_sensitivity = 1.0f;
        mouse_cfg.mouse_invert_y = 0;
        follow_reset();
        aim_reset();
        cover_reset();
        sticks_reset();
        for (int i = 0; i < camera_slots; ++i)
            motion(i, 0, 0);
    }
    void TearDown() override { mouse_clock = pad_now_us; }
    static void tick(uint64_t us = 16000) { fake_now_us += us; }
    static std::string capture_begin() {
        testing::internal::CaptureStdout();
        return {};
    }
};
