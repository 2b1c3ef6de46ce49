// The aim cameras: while the aim button is held the mouse turns the
// over-the-shoulder camera's look direction and tilts it; turns are judged
// like the follow camera's.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hooks/fh1_fault.h"
#include "hooks/guest_callbacks.h"
#include "hooks/mouse_cameras.h"
#include "hooks/mouse_common.h"
#include "hooks/mouse_state.h"
#include "runtime/pad.h"

namespace {

struct aim_switches {
    bool on = true;
    bool debug = false;
    bool fh1_all = false;
    long settle_ms = 600;
    bool watch = false;
    bool fh2_gun = false;
    bool edge = false;
    bool discover = false;
};

struct aim_ctx {
    aim_switches sw;
    float kept = 1.0f;
    bool pending = false;
    float before = 0.0f, after = 0.0f;
    uint64_t start_us = 0;
    bool was_held = false;
    bool settling = false;
    float seen_heading = 0.0f;
    field_run fields;
    bool gun_caller = false;
    uint64_t request_us = 0;
    uint64_t fh1_cam = 0;
    bool watch_armed = false;
    bool inited = false;
};

aim_ctx ctx;

aim_switches read_switches() {
    aim_switches s;
    const char* aim = getenv("ZARN_MOUSE_AIM");
    s.on = !(aim && aim[0] == '0');
    s.debug = mouse_debug();
    s.fh1_all = mouse_switch("ZARN_MOUSE_AIM_FH1_ALL");
    if (s.fh1_all) printf("Mouse: FH1 aim turns the look vectors at +0x1690 and +0x1830 too\n");
    s.settle_ms = aim_settle_ms(getenv("ZARN_MOUSE_AIM_FH1_SETTLE_MS"));
    if (s.settle_ms != 600)
        printf("Mouse: FH1 aim settles for %ld ms (ZARN_MOUSE_AIM_FH1_SETTLE_MS)\n", s.settle_ms);
    s.watch = mouse_switch("ZARN_MOUSE_AIM_WATCH");
    if (s.watch)
        printf("Mouse: FH1 aim watch: writers of +0x1680/+0x1830 for 700 ms after aiming "
               "starts\n");
    s.fh2_gun = mouse_switch("ZARN_MOUSE_FH2_GUN");
    if (s.fh2_gun) printf("Mouse: FH2 mounted gun turns with the mouse (ZARN_MOUSE_FH2_GUN)\n");
    s.edge = mouse_switch("ZARN_MOUSE_EDGE_AIM");
    s.discover = mouse_switch("ZARN_MOUSE_DISCOVER");
    return s;
}

const aim_switches& switches() {
    if (!ctx.inited) {
        ctx.sw = read_switches();
        ctx.inited = true;
    }
    return ctx.sw;
}

float heading_of(const float* d) {
    return std::atan2(d[0], d[2]) * deg_per_rad;
}

float pitch_of(const float* d) {
    return std::asin(std::fmin(std::fmax(d[1], -1.0f), 1.0f)) * deg_per_rad;
}

bool fields_valid(const float* d, const float* copy) {
    const float len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(len > 0.96f && len < 1.04f) || !(std::fabs(d[1]) < 0.97f)) return false;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(copy[i] - d[i]) <= 0.001f)) return false;
    return true;
}

bool check_fields(const float* d, const float* copy, uint64_t now) {
    field_run& f = ctx.fields;
    if (!fields_valid(d, copy)) {
        f.good = 0;
        aim_bad.store(++f.bad, std::memory_order_relaxed);
        if (f.bad == 30) {
            if (!f.seen_ok) aim_off.store(1, std::memory_order_relaxed);
            if (!f.seen_ok || fields_log_now(&f.log_us, now))
                printf("Mouse: aim camera fields unexpected (%.3f %.3f %.3f / %.3f %.3f %.3f), "
                       "mouse aims with the stick%s\n",
                       d[0], d[1], d[2], copy[0], copy[1], copy[2],
                       f.seen_ok ? " until they look right again" : "");
        }
        return false;
    }
    if (f.bad >= 30) {
        if (++f.good < 10) return false;
        if (fields_log_now(&f.log_us, now)) printf("Mouse: aim camera fields as expected again\n");
    }
    f.bad = f.good = 0;
    aim_bad.store(0, std::memory_order_relaxed);
    f.seen_ok = true;
    return true;
}

// Turns a further vector by yaw and pitch, keeping its own length check.
void turn_further(uint64_t camera, uint64_t at, float yaw, float pitch) {
    float v[3];
    get_v(camera, at, v);
    if (aim_rotate(v, yaw, pitch)) put_v(camera, at, v);
}

} // namespace

long aim_settle_ms(const char* text) {
    if (!text || !*text) return 600;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 2000) return 600;
    return v;
}

bool aim_rotate(float* d, float yaw, float pitch) {
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(std::fabs(len - 1.0f) <= 0.04f)) return false;
    if (yaw != 0.0f) {
        const float t = yaw * rad_per_deg;
        const float c = std::cos(t), s = std::sin(t);
        const float x = d[0], z = d[2];
        d[0] = x * c - z * s;
        d[2] = z * c + x * s;
    }
    if (pitch != 0.0f) {
        d[1] = std::fmin(std::fmax(d[1], -1.0f), 1.0f);
        const float flat = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        if (flat > 1e-4f) {
            const float p = std::fmin(std::fmax(pitch_of(d) + pitch, -70.0f), 70.0f) * rad_per_deg;
            const float scale = std::cos(p) / flat;
            d[0] *= scale;
            d[2] *= scale;
            d[1] = std::sin(p);
        }
    }
    return true;
}

void aim_reset() {
    ctx = aim_ctx{};
    aim_direct.store(1);
    aim_off.store(0);
    aim_bad.store(0);
    aim_hook_us.store(0);
    fh2_gun_us.store(0);
}

void aim_camera(uint64_t camera, uint64_t dir_at, uint64_t copy_at, uint64_t second_at,
                const uint64_t* further, int further_count, uint64_t settle_us) {
    const aim_switches& sw = switches();
    if (!sw.on || camera < 0x10000 || aim_off.load(std::memory_order_relaxed)) return;
    const uint64_t now = mouse_now();
    float d[3], copy[3];
    get_v(camera, dir_at, d);
    get_v(camera, copy_at, copy);
    if (!check_fields(d, copy, now)) return;

    const uint64_t prev = aim_hook_us.exchange(now, std::memory_order_relaxed);
    float dx, dy;
    mouse_take(slot_aim, &dx, &dy);
    const float h = heading_of(d);
    const bool held = aim_held.load(std::memory_order_relaxed) != 0;
    if (held && (!ctx.was_held || prev == 0 || now - prev > 250000)) {
        ctx.start_us = now;
        ctx.settling = settle_us != 0;
        ctx.seen_heading = h;
        if (settle_us) {
            ctx.kept = 1.0f;
            aim_direct.store(0, std::memory_order_relaxed);
            ctx.pending = false;
        }
    }
    ctx.was_held = held;
    const double since_ms = static_cast<double>(now - ctx.start_us) / 1000.0;

    if (ctx.settling) {
        // Without a judged spring, a turn that stuck exactly says the game
        // keeps the mouse's turns while its zoom settles.
        if (ctx.pending) {
            aim_direct.store(std::fabs(wrap_degrees(h - ctx.after)) <= 0.05f,
                             std::memory_order_relaxed);
            ctx.pending = false;
        }
        if (now - ctx.start_us >= settle_us) {
            ctx.settling = false;
            ctx.kept = aim_direct.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
        }
    } else if (ctx.pending) {
        ctx.pending = false;
        const float asked = wrap_degrees(ctx.after - ctx.before);
        if (asked != 0.0f) {
            const float k = std::fmin(std::fmax(wrap_degrees(h - ctx.before) / asked, 0.0f), 1.0f);
            ctx.kept += 0.2f * (k - ctx.kept);
            const int32_t was = aim_direct.load(std::memory_order_relaxed);
            const int32_t direct = steady_direct(ctx.kept, was);
            if (direct != was) {
                aim_direct.store(direct, std::memory_order_relaxed);
                printf("Mouse: aim camera %s (kept %.2f, %.0f ms after aiming started)\n",
                       direct ? "turns with the mouse"
                              : "keeps no turns, mouse aims with the stick",
                       ctx.kept, since_ms);
            }
        }
    }

    if (!held) {
        const uint64_t follow = camera_hook_us.load(std::memory_order_relaxed);
        if (!(ctx.gun_caller && sw.fh2_gun && (follow == 0 || now - follow > 99999))) return;
        const uint64_t gun = fh2_gun_us.exchange(now, std::memory_order_relaxed);
        if (gun == 0 || now - gun > 250000)
            printf("Mouse: FH2 gun mode starts t=%.4f camera %#llx (direct %d)\n",
                   static_cast<double>(now) / 1e6, static_cast<unsigned long long>(camera),
                   aim_direct.load(std::memory_order_relaxed));
    }

    const float s = mouse_gain(true);
    float yaw = dx * 0.08f * s;
    float pitch = (mouse_invert_y() ? dy : -dy) * 0.08f * s;
    const bool direct = aim_direct.load(std::memory_order_relaxed) != 0;
    if (!direct) {
        pitch = 0.0f;
        if (yaw != 0.0f) yaw = std::copysign(0.5f, yaw);
    }
    if (yaw == 0.0f && pitch == 0.0f) return;
    const float pitch_before = pitch_of(d);
    if (!aim_rotate(d, yaw, pitch)) return;
    const float pitch_done = pitch_of(d) - pitch_before;
    put_v(camera, dir_at, d);
    put_v(camera, copy_at, d);
    if (second_at) put_v(camera, second_at, d);
    for (int i = 0; i < further_count; ++i)
        turn_further(camera, further[i], yaw, pitch_done);
    const float after = heading_of(d);
    if (std::fabs(yaw) >= 0.15f) {
        ctx.pending = true;
        ctx.before = h;
        ctx.after = after;
    }
    if (sw.debug)
        printf("Mouse: aim t=%.4f dx=%.1f dy=%.1f heading=%.2f->%.2f y=%.3f kept=%.2f%s%s others "
               "%.2f %.2f\n",
               static_cast<double>(now) / 1e6, dx, dy, h, after, d[1], ctx.kept,
               direct ? "" : " stick", ctx.settling ? " settling" : "", 0.0, 0.0);
}

MOUSE_CALLBACK(fh1_aim_camera) {
    const aim_switches& sw = switches();
    if (sw.discover) discover_call(6, rdi, rsi);
    const uint64_t now = mouse_now();
    const bool held = aim_held.load(std::memory_order_relaxed) != 0;
    if (sw.debug && rsi && held && ctx.settling) {
        // The aim point is two guest pointers away; either may be stale.
        uint64_t point_at = 0;
        float point[3] = {0, 0, 0}, position[3] = {0, 0, 0};
        float aim_heading = 0.0f;
        if (guest_copy(fourth, &point_at, 8) && guest_copy(point_at, point, sizeof point) &&
            guest_copy(rsi + 0x2940, position, sizeof position))
            aim_heading = std::atan2(position[0] - point[0], position[2] - point[2]) * deg_per_rad;
        float v1830[3] = {0, 0, 0}, v1680[3] = {0, 0, 0};
        guest_copy(rsi + 0x1830, v1830, sizeof v1830);
        guest_copy(rsi + 0x1680, v1680, sizeof v1680);
        int32_t state = 0;
        guest_copy(rdi, &state, 4);
        auto byte = [&](uint64_t at) {
            uint8_t b = 0;
            guest_copy(rsi + at, &b, 1);
            return static_cast<unsigned>(b);
        };
        auto value = [](uint64_t at) {
            float f = 0.0f;
            guest_copy(at, &f, 4);
            return static_cast<double>(f);
        };
        printf("Mouse: FH1 zoom t=%.4f state %d bytes 17c8=%u 17e0=%u 1798=%u 2921=%u 1794 %.3f "
               "17b0 %.3f a4cb10 %.3f aim point %.2f 1830 %.2f 1680 %.2f\n",
               static_cast<double>(now) / 1e6, state, byte(0x17c8), byte(0x17e0), byte(0x1798),
               byte(0x2921), value(rsi + 0x1794), value(rsi + 0x17b0), value(base + 0xa4cb10),
               aim_heading, heading_of(v1830), heading_of(v1680));
    }
    if (sw.watch && rsi) {
        const bool early = held && ctx.start_us != 0 && now - ctx.start_us < 700000;
        if (early && !ctx.watch_armed) {
            runtime_aim_watch(rsi + 0x1680, rsi + 0x1830, 1);
            ctx.watch_armed = true;
        } else if (!early && ctx.watch_armed) {
            runtime_aim_watch(0, 0, 0);
            runtime_aim_watch_report("in the first 700 ms of aiming");
            ctx.watch_armed = false;
        }
    }
    ctx.fh1_cam = rsi;
    static const uint64_t look[2] = {0x1690, 0x1830};
    aim_camera(rsi, 0x1680, 0x16b0, 0, look, sw.fh1_all ? 2 : 0,
               sw.fh1_all ? static_cast<uint64_t>(sw.settle_ms) * 1000 : 0);
}

// The post-turn and the mounted gun of the first title are not part of this
// build: their sites stay diverted and return at once.
MOUSE_CALLBACK(fh1_aim_post) {
    (void)rdi, (void)rsi, (void)base, (void)fourth;
}

MOUSE_CALLBACK(fh1_aim_post_f) {
    (void)rdi, (void)rsi, (void)base, (void)fourth;
}

MOUSE_CALLBACK(fh2_aim_camera) {
    (void)rsi, (void)base, (void)fourth;
    if (switches().discover) discover_call(15, rdi, rsi);
    ctx.gun_caller = true;
    aim_camera(rdi, 0x1f30, 0xdc0, 0xd90, nullptr, 0, 0);
    ctx.gun_caller = false;
}

MOUSE_CALLBACK(fh2_aim_camera_100) {
    (void)rsi, (void)base, (void)fourth;
    if (switches().discover) discover_call(20, rdi, rsi);
    ctx.gun_caller = true;
    aim_camera(rdi, 0x1f30, 0xdc0, 0xd90, nullptr, 0, 0);
    ctx.gun_caller = false;
}

MOUSE_CALLBACK(fh3_aim_camera) {
    (void)fourth;
    if (switches().discover) {
        discover_call(2, rdi, rsi);
        discover_ret("FH3 aim camera", 0, base);
    }
    ctx.request_us = mouse_now();
    aim_camera(rdi, 0x200, 0x11e0, 0, nullptr, 0, 0);
}

MOUSE_CALLBACK(fh3_aim_camera_100) {
    (void)base, (void)fourth;
    if (switches().discover) discover_call(19, rdi, rsi);
    ctx.request_us = mouse_now();
    aim_camera(rdi, 0x200, 0x11e0, 0, nullptr, 0, 0);
}

MOUSE_CALLBACK(fh3_aim_camera_update) {
    (void)rdi, (void)fourth;
    if (!switches().edge) return;
    const uint64_t now = mouse_now();
    if (ctx.request_us != 0 && now - ctx.request_us < 100000) return;
    // The game's aiming object, two pointers from the image: a missing one
    // lets the update through, a present one must say it aims.
    uint64_t first = 0, second = 0;
    float flag = 0.0f;
    if (guest_copy(base + 0x1b3a838, &first, 8) && first >= 0x10000 &&
        guest_copy(first + 0xa0, &second, 8) && second >= 0x10000) {
        if (!guest_copy(second + 0x14, &flag, 4) || flag == 0.0f) return;
    }
    aim_camera(rsi, 0x11e0, 0x11e0, 0, nullptr, 0, 0);
}
