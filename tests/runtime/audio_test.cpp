// Audio output over a stand-in host: a fake clock that sleeps advance, and a
// fake device whose queue level each test scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio_out_internal.h"
#include "runtime/fault.h"
#include "runtime/runtime_options.h"

namespace {

// The host calls in fake_ops read and write the one global instance: a test sets channels, queued
// and now to script the device, then checks sleeps, puts and opened. The default queue of 1 MiB is
// 256 stereo s16 buffers of 1024 frames, so no silence is added unless a test lowers it.
struct fake_host {
    const char* driver = "fake";
    int channels = 2;
    uint64_t now = 1000000000;
    std::vector<uint64_t> sleeps;
    size_t queued = 1u << 20;
    std::vector<std::vector<uint8_t>> puts; // every put, silence included
    int opened = 0;
};
fake_host host;

// Entries are positional and must keep the member order of audio_host_ops. The lambdas capture
// nothing, so they convert to plain function pointers and have to reach their state through the
// global.
const audio_host_ops fake_ops = {
    [] { return host.driver; },
    [] { return host.channels; },
    [](bool, int) {
        ++host.opened;
        // Only a non-null token: the stream callbacks below ignore their stream argument and never
        // read through it.
        return reinterpret_cast<host_audio_stream*>(&host);
    },
    [] { return "no device"; },
    [](host_audio_stream*) {},
    [](host_audio_stream*, const void* data, size_t bytes) {
        auto* b = static_cast<const uint8_t*>(data);
        // Copied, since the pointer is only good during the call and tests look at the bytes after
        // audio_output has returned.
        host.puts.emplace_back(b, b + bytes);
    },
    [](host_audio_stream*) { return host.queued; },
    [] { return host.now; },
    [](uint64_t ns) {
        host.sleeps.push_back(ns);
        // Time moves only here and where a test changes now, so a wait ends exactly at its due
        // time and tests can compare sleeps to the nanosecond.
        host.now += ns;
    },
};

class AudioOut : public ::testing::Test {
  protected:
    // The host is renewed before audio_out_reset and audio_init, so that neither sees values
    // scripted by the previous test. The reset also drops ports that test left open, which is why
    // most tests don't close theirs.
    void SetUp() override {
        host = fake_host{};
        runtime_set_options(RuntimeOptions{});
        audio_out_reset(&fake_ops);
        ASSERT_EQ(audio_init(), 0);
    }
    // Puts the real host table back, so that tests outside this fixture don't run on the fake one.
    void TearDown() override { audio_out_reset(&audio_host_default); }
};

// 21333333 ns: the integer division drops a third of a nanosecond. The expected sleeps are
// compared exactly, so this has to round as the runtime does.
constexpr uint64_t duration_1024 = 1024ull * 1000000000ull / 48000;

TEST_F(AudioOut, OpenChecksInOrder) {
    EXPECT_EQ(audio_init(), audio_already_initialized);
    // Each row is wrong in the field its result names, and the last is wrong in all four, which
    // shows that the frame count is checked first. 0x107 with type 5 reports the type, so that
    // format itself is accepted although 8 is not.
    struct {
        uint32_t frames, rate, format;
        int32_t type, result;
    } cases[] = {
        {300, 48000, 1, 0, audio_bad_frames},  {0, 48000, 1, 0, audio_bad_frames},
        {2304, 48000, 1, 0, audio_bad_frames}, {256, 44100, 1, 0, audio_bad_rate},
        {256, 48000, 8, 0, audio_bad_format},  {256, 48000, 0x107, 5, audio_bad_type},
        {300, 44100, 9, 5, audio_bad_frames},
    };
    for (auto& c : cases)
        EXPECT_EQ(audio_open(0, c.type, 0, c.frames, c.rate, c.format), c.result)
            << c.frames << " " << c.rate << " " << c.format << " " << c.type;
    // A reset also forgets the initialization, so arguments that are otherwise valid are refused
    // until audio_init runs again.
    audio_out_reset(&fake_ops);
    EXPECT_EQ(audio_open(0, 0, 0, 256, 48000, 1), audio_not_initialized);
}

TEST_F(AudioOut, HandlesAndSlotRanges) {
    int32_t main[8];
    for (int i = 0; i < 8; ++i)
        main[i] = audio_open(0, 0, 0, 256, 48000, 1);
    // A handle is 0x20000000 with the type in bits 16 and up and the slot in the low byte: type 2
    // in slot 9 gives 0x20020009, and type 127 in slot 23 gives 0x207F0017. Type 0 has slots 0 to
    // 7 to itself, so a ninth open fails while other types can still open.
    EXPECT_EQ(main[0], 0x20000000);
    EXPECT_EQ(main[7], 0x20000007);
    EXPECT_EQ(audio_open(0, 0, 0, 256, 48000, 1), audio_no_slot);
    EXPECT_EQ(audio_open(0, 2, 0, 256, 48000, 1), 0x20020009);
    EXPECT_EQ(audio_open(0, 127, 0, 256, 48000, 1), 0x207F0017);
    EXPECT_EQ(audio_close(main[3]), 0);
    EXPECT_EQ(audio_close(main[3]), audio_not_open);
    // The freed slot is the only one left for type 0, so the new port gets the same handle value
    // as the closed one.
    EXPECT_EQ(audio_open(0, 0, 0, 256, 48000, 1), main[3]);
    // In turn: a wrong top digit, slot 25, which is past the range, and a stray bit above the
    // type. Slot 16 below is well formed but has no port, hence the different error.
    for (int32_t bad : {0x10000000, 0x20000019, 0x21000000})
        EXPECT_EQ(audio_close(bad), audio_bad_handle) << std::hex << bad;
    EXPECT_EQ(audio_output(0x20000010, nullptr), audio_not_open);
}

TEST_F(AudioOut, VolumeScalesOneChannelAndRefusesAboveUnity) {
    const int32_t h = audio_open(0, 0, 0, 256, 48000, 1); // stereo s16
    int32_t volumes[8] = {16384, 40000};
    // The call fails on channel 1 (40000 is above 32768), yet channel 0 has already taken its
    // 16384. No later call sets a volume, so the halved left channel checked below comes from this
    // refused call.
    EXPECT_EQ(audio_volume(h, 0x3, volumes), audio_bad_volume);
    EXPECT_EQ(audio_volume(h, 0x1, nullptr), audio_null_pointer);
    std::vector<int16_t> in(512);
    // Even indices are left and negative, odd ones right and positive. Left magnitudes are even
    // numbers, so halving them is exact and rounding plays no part: index 2 holds -194 and must
    // come out as -97.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * static_cast<int>(i * 97 % 32768));
    host.puts.clear();
    EXPECT_EQ(audio_output(h, in.data()), 512);
    ASSERT_FALSE(host.puts.empty());
    auto* out = reinterpret_cast<const int16_t*>(host.puts.back().data());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], i % 2 ? in[i] : static_cast<int16_t>(in[i] / 2)) << i;
}

// Left = c0 + 0.70710677 (c2 + c4 + c6), right = c1 + 0.70710677 (c2 + c5 +
// c7) after the guest order's remap, clamped; channel 3 is dropped.
TEST_F(AudioOut, EightChannelsDownmixToTheStereoDevice) {
    // Formats 5 and 7 are float and 2 is s16. Only 7 is already in the standard channel order, the
    // other two go through the remap.
    for (uint32_t format : {5u, 7u, 2u}) {
        SCOPED_TRACE(format);
        const int32_t h = audio_open(0, 0, 0, 256, 48000, format);
        const bool standard = format == 7, is_float = format != 2;
        // Volumes of their own on most channels, and in the float input
        // values the clamp and the sums must pass as they are.
        int32_t volumes[8] = {32768, 16384, 30000, 32768, 1000, 32768, 20000, 5};
        ASSERT_EQ(audio_volume(h, 0xFF, volumes), 0);
        std::vector<float> in(256 * 8);
        std::vector<int16_t> in16(256 * 8);
        for (size_t i = 0; i < in.size(); ++i) {
            // Ranges from -30000 to 29999, and the float copy from -1.5 to just under 1.5, so that
            // some float samples exceed unity before mixing.
            in16[i] = static_cast<int16_t>(static_cast<int>(i * 7919 % 60000) - 30000);
            in[i] = static_cast<float>(in16[i]) / 20000.0f;
        }
        in[3 * 8 + 0] = std::nanf("");
        in[5 * 8 + 2] = INFINITY;
        in[6 * 8 + 4] = -INFINITY;
        in[7 * 8 + 1] = -0.0f;
        in[9 * 8 + 6] = 5.0f;
        // Even at volume 5 of 32768 this leaves about -1.5e26 on the right, which must clamp to
        // -1.
        in[254 * 8 + 7] = -1e30f;
        host.puts.clear();
        // The result counts the guest's samples, 8 per frame, although the device receives only 2
        // per frame.
        EXPECT_EQ(audio_output(h, is_float ? static_cast<void*>(in.data()) : in16.data()), 256 * 8);
        ASSERT_FALSE(host.puts.empty());
        const std::vector<uint8_t>& got = host.puts.back();
        ASSERT_EQ(got.size(), 256u * 2 * (is_float ? 4 : 2));
        // Volumes are indexed by guest channel, before the remap. The remap swaps 4 with 6 and 5
        // with 7, and each pair feeds the same side, so it changes only the order of the float
        // additions. The exact comparison below can notice that order.
        const int remap[8] = {0, 1, 2, 3, 6, 7, 4, 5};
        for (int f = 0; f < 256; ++f) {
            float c[8];
            for (int j = 0; j < 8; ++j)
                c[standard ? j : remap[j]] =
                    is_float ? in[f * 8 + j] * (static_cast<float>(volumes[j]) / 32768.0f)
                             : static_cast<float>(
                                   static_cast<int16_t>(in16[f * 8 + j] * volumes[j] / 32768)) /
                                   32768.0f;
            float side_l = c[2] + c[4] + c[6], side_r = c[2] + c[5] + c[7];
            // A NaN is not clamped.
            const auto clamp = [](float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
            float l = clamp(c[0] + 0.70710677f * side_l);
            float r = clamp(c[1] + 0.70710677f * side_r);
            if (is_float) {
                float out[2];
                memcpy(out, got.data() + f * 8, 8);
                for (int side = 0; side < 2; ++side) {
                    const float want = side == 0 ? l : r;
                    if (std::isnan(want)) {
                        EXPECT_TRUE(std::isnan(out[side])) << f;
                    } else {
                        EXPECT_EQ(out[side], want) << f << " " << side;
                        // EXPECT_EQ takes -0.0f and 0.0f as equal, so the sign is compared on its
                        // own.
                        EXPECT_EQ(std::signbit(out[side]), std::signbit(want)) << f;
                    }
                }
            } else {
                int16_t out[2];
                memcpy(out, got.data() + f * 4, 4);
                // Input is divided by 32768 but output multiplied by 32767, so that a clamped 1.0
                // still fits in int16_t. The cast truncates: 0.5 becomes 16383.
                EXPECT_EQ(out[0], static_cast<int16_t>(l * 32767.0f)) << f;
                EXPECT_EQ(out[1], static_cast<int16_t>(r * 32767.0f)) << f;
            }
        }
        audio_close(h);
    }
}

TEST_F(AudioOut, NoDownmixOnASurroundDeviceOrWithoutTheQuery) {
    // 0 stands for a device whose channel count can't be queried. In both cases the 8 float
    // channels go out as they came, 256 * 8 * 4 = 8192 bytes.
    for (int channels : {8, 0}) {
        audio_out_reset(&fake_ops);
        audio_init();
        // Set after audio_init and still honoured, so the channel count is not fixed at
        // initialization.
        host.channels = channels;
        const int32_t h = audio_open(0, 0, 0, 256, 48000, 5);
        std::vector<float> in(256 * 8, 0.25f);
        host.puts.clear();
        audio_output(h, in.data());
        ASSERT_FALSE(host.puts.empty());
        EXPECT_EQ(host.puts.back().size(), 256u * 8 * 4) << channels;
    }
}

TEST_F(AudioOut, NullDataOnlyStampsTheTime) {
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    host.now = 7000123456;
    EXPECT_EQ(audio_output(h, nullptr), 0);
    uint64_t t = 0;
    EXPECT_EQ(audio_last_time(h, &t), 0);
    // The clock is in nanoseconds and the stamp in microseconds, rounded down: 7000123456 becomes
    // 7000123.
    EXPECT_EQ(t, 7000123u);
    EXPECT_TRUE(host.sleeps.empty());
    EXPECT_TRUE(host.puts.empty());
    EXPECT_EQ(audio_last_time(h, nullptr), audio_null_pointer);
}

// A buffer the guest cannot read plays as silence of the port's size; the
// runtime neither faults nor reads around it.
TEST_F(AudioOut, UnreadableDataPlaysSilence) {
    runtime_fault_install();
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    const int16_t loud[2048] = {1000, 1000};
    for (uint64_t data : {uint64_t{0x10}, uint64_t{0x2000000000}}) {
        // Plays audible samples first, so that a conversion buffer left over from the previous
        // call would show up as nonzero bytes in the check below.
        ASSERT_EQ(audio_output(h, loud), 2048);
        EXPECT_EQ(audio_output(h, reinterpret_cast<const void*>(data)), 2048) << std::hex << data;
        ASSERT_FALSE(host.puts.empty());
        EXPECT_EQ(host.puts.back(), std::vector<uint8_t>(1024 * 4, 0)) << std::hex << data;
    }
}

TEST_F(AudioOut, PortStateByType) {
    struct {
        int32_t type;
        uint32_t format;
        uint16_t output;
        uint8_t channels;
        uint16_t extra;
    } cases[] = {
        {0, 7, 1, 2, 0},    {0, 0, 1, 1, 0},    {1, 1, 1, 2, 0},
        {2, 1, 0x40, 1, 0}, {3, 4, 0x40, 1, 0}, {4, 1, 4, 1, 127},
    };
    for (auto& c : cases) {
        const int32_t h = audio_open(0, c.type, 0, 256, 48000, c.format);
        uint8_t state[32];
        // A nonzero fill proves that the call itself writes the zeros expected from byte 6 on.
        // Output is at bytes 0 and 1, channels at 2 and extra at 4 and 5. Byte 3 is not checked.
        memset(state, 0xAA, sizeof state);
        ASSERT_EQ(audio_state(h, state), 0);
        uint16_t output, extra;
        memcpy(&output, state, 2);
        memcpy(&extra, state + 4, 2);
        EXPECT_EQ(output, c.output) << c.type;
        EXPECT_EQ(state[2], c.channels) << c.type;
        EXPECT_EQ(extra, c.extra) << c.type;
        for (int i = 6; i < 32; ++i)
            EXPECT_EQ(state[i], 0) << i;
        audio_close(h);
    }
}

TEST_F(AudioOut, OutputsStopAtTheFirstFailure) {
    const int32_t a = audio_open(0, 0, 0, 256, 48000, 0);
    const int32_t b = audio_open(0, 0, 0, 256, 48000, 1);
    std::vector<int16_t> data(512);
    audio_output_entry entries[3] = {{static_cast<uint32_t>(a), 0, (uint64_t)data.data()},
                                     {static_cast<uint32_t>(b), 0, (uint64_t)data.data()},
                                     {0x20000005, 0, (uint64_t)data.data()}};
    // Port a is mono (256 samples) and b stereo (512): the result is 512, not the sum of 768.
    EXPECT_EQ(audio_outputs(entries, 2), 512);
    // The third entry names slot 5, which was never opened, so its error replaces the count from
    // the two good entries.
    EXPECT_EQ(audio_outputs(entries, 3), audio_not_open);
    EXPECT_EQ(audio_outputs(entries, 0), audio_no_slot);
    EXPECT_EQ(audio_outputs(entries, 26), audio_no_slot);
    EXPECT_EQ(audio_outputs(nullptr, 1), audio_null_pointer);
}

// Pacing over the fake clock: the first buffer and one more than 8
// durations late restart without waiting, others wait for their due time.
TEST_F(AudioOut, PacingWaitsForTheDueTimeAndRestartsWhenLate) {
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    std::vector<int16_t> data(2048);
    // The steps build on each other's due time. After step 2 the next is one duration away, so
    // moving 3 durations makes step 3 late by 2. It doesn't wait, and the schedule is kept. Step 4
    // is then 21 durations late and starts a new schedule, from which step 5 waits a full
    // duration. Six buffers are too few to complete a group of 32, so no queue adjustment
    // interferes.
    struct {
        uint64_t advance; // clock moved by the caller before the call
        std::vector<uint64_t> sleeps;
    } steps[] = {
        {0, {}},                                                  // first: due = now + d
        {0, {duration_1024}},                                     // waits one duration
        {duration_1024 / 2, {duration_1024 - duration_1024 / 2}}, // half gone
        {duration_1024 * 3, {}},                                  // late, within 8: no wait
        {duration_1024 * 20, {}},                                 // more than 8 late: restart
        {0, {duration_1024}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        host.now += steps[i].advance;
        host.sleeps.clear();
        audio_output(h, data.data());
        EXPECT_EQ(host.sleeps, steps[i].sleeps) << "step " << i;
    }
}

// Each group of 32 buffers sets the adjustment from its smallest queue: more
// than 4 buffers queued delays every later due time by duration/32, fewer
// than 2 advances it; an empty queue first gets a buffer of silence.
TEST_F(AudioOut, QueueLevelsSteerTheDueTime) {
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    const size_t b = 1024 * 4;
    std::vector<int16_t> data(2048);
    struct {
        size_t queued;
        int64_t shift; // of the due time per buffer in the next group
        size_t silences;
    } cases[] = {
        {5 * b, static_cast<int64_t>(duration_1024 / 32), 0},
        {3 * b, 0, 0},
        {b, -static_cast<int64_t>(duration_1024 / 32), 0},
        {0, 0, 32}, // counted as two buffers after the silence
    };
    for (auto& c : cases) {
        host.queued = c.queued;
        host.puts.clear();
        for (int i = 0; i < 32; ++i)
            audio_output(h, data.data());
        size_t silences = 0;
        for (auto& put : host.puts)
            silences += put.size() == b &&
                        std::all_of(put.begin(), put.end(), [](uint8_t v) { return v == 0; });
        // Each call puts its own all-zero buffer, which gives the 32. With an empty queue, each
        // call adds a second one, 64 in all.
        EXPECT_EQ(silences, c.silences + 32) << c.queued; // the data is silent too
        // The next buffer waits one duration plus the group's shift.
        host.sleeps.clear();
        audio_output(h, data.data());
        ASSERT_EQ(host.sleeps.size(), 1u) << c.queued;
        EXPECT_EQ(static_cast<int64_t>(host.sleeps[0]),
                  static_cast<int64_t>(duration_1024) + c.shift)
            << c.queued;
        // Finish the group that buffer began.
        for (int i = 0; i < 31; ++i)
            audio_output(h, data.data());
    }
}

TEST_F(AudioOut, StatisticsLineEveryFiveSeconds) {
    RuntimeOptions options;
    options.audio_stats = true;
    runtime_set_options(options);
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    // Cleared right after the open, yet the lines still appear: the port took the option when it
    // was opened.
    runtime_set_options(RuntimeOptions{});
    std::vector<int16_t> data(2048);
    testing::internal::CaptureStdout();
    host.queued = 9000;
    for (int i = 0; i < 10; ++i)
        audio_output(h, data.data()); // paced: 21.33 ms apart
    host.queued = 0;
    audio_output(h, data.data());
    host.now += 3000000000ull; // a 3 s gap
    host.queued = 12000;
    audio_output(h, data.data());
    host.now += 2000000000ull;
    audio_output(h, data.data()); // 5 s after the first: the line
    int32_t volumes[8] = {100};
    audio_volume(h, 1, volumes);
    const std::string out = testing::internal::GetCapturedStdout();
    // 10 + 1 + 1 + 1 calls make 13, and 5 s of 1024 frames at 48 kHz would be 234. The longest gap
    // is the 3 s jump plus the 21.33 ms wait of the call before it. The queue was empty once,
    // hence the minimum of 0 and one starvation.
    EXPECT_NE(out.find("Audio stats port 0: 13 buffers/5s (expected 234), max gap 3021.33 ms, "
                       "min queued 0 bytes, starved 1\n"),
              std::string::npos)
        << out;
    // Flag 0x1 selects channel 0 only, so the zeros in the rest of the array are ignored and those
    // channels stay at 32768.
    EXPECT_NE(out.find("Audio volume port 0 flags 0x1: 100 32768 32768 32768 32768 32768 32768 "
                       "32768\n"),
              std::string::npos)
        << out;
}

TEST_F(AudioOut, TimerSinkWithoutSdl) {
    RuntimeOptions options;
    options.audio_silent = true;
    runtime_set_options(options);
    testing::internal::CaptureStdout();
    const int32_t h = audio_open(0, 0, 0, 1024, 48000, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    runtime_set_options(RuntimeOptions{});
    EXPECT_EQ(out, "Runtime: audio backend timer (silent)\n"
                   "Runtime: audio port 0 opened (type 0, 2 ch, s16, 1024 frames; Windows output "
                   "0 ch)\n");
    EXPECT_EQ(host.opened, 0);
    std::vector<int16_t> data(2048);
    audio_output(h, data.data());
    host.sleeps.clear();
    audio_output(h, data.data());
    // No device is opened and nothing is put, but the calls are still paced, so the guest runs at
    // the same speed as with sound.
    EXPECT_EQ(host.sleeps, std::vector<uint64_t>{duration_1024});
    EXPECT_TRUE(host.puts.empty());
}

// Ports on their own threads convert into their own buffers: each stream
// receives only its port's samples.
std::mutex threaded_lock;
std::vector<int16_t> seen[2];
uint64_t threaded_now = 1;

const audio_host_ops threaded_ops = {
    [] { return "fake"; },
    [] { return 2; },
    [](bool, int) {
        std::lock_guard<std::mutex> g(threaded_lock);
        static int next = 0;
        // Streams alternate between the two vectors in the order of opening. The counter is
        // shared, so it is changed under the lock.
        return reinterpret_cast<host_audio_stream*>(&seen[next++ % 2]);
    },
    [] { return ""; },
    [](host_audio_stream*) {},
    [](host_audio_stream* s, const void* data, size_t bytes) {
        auto* v = reinterpret_cast<std::vector<int16_t>*>(s);
        auto* d = static_cast<const int16_t*>(data);
        std::lock_guard<std::mutex> g(threaded_lock);
        for (size_t i = 0; i < bytes / 2; ++i)
            if (d[i] != 0) v->push_back(d[i]);
    },
    [](host_audio_stream*) { return size_t{1} << 20; },
    [] {
        std::lock_guard<std::mutex> g(threaded_lock);
        return threaded_now;
    },
    [](uint64_t ns) {
        std::lock_guard<std::mutex> g(threaded_lock);
        // Both ports advance the same clock, so their waits depend on how the threads interleave.
        // The test therefore checks samples only, not timing.
        threaded_now += ns;
    },
};

TEST(AudioOutThreads, EachPortConvertsIntoItsOwnBuffer) {
    audio_out_reset(&threaded_ops);
    audio_init();
    const int32_t handles[2] = {audio_open(0, 0, 0, 2048, 48000, 1),
                                audio_open(0, 0, 0, 2048, 48000, 1)};
    std::thread players[2];
    for (int p = 0; p < 2; ++p)
        players[p] = std::thread([p, &handles] {
            std::vector<int16_t> data(4096, static_cast<int16_t>(100 + p));
            for (int i = 0; i < 200; ++i)
                audio_output(handles[p], data.data());
        });
    for (auto& t : players)
        t.join();
    // Runs after both joins, when no player can still be using the table. The joins also make it
    // valid to read seen below without the lock.
    audio_out_reset(&audio_host_default);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(seen[p].size(), 200u * 4096) << p;
        EXPECT_TRUE(std::all_of(seen[p].begin(), seen[p].end(), [&](int16_t v) {
            return v == seen[p][0];
        })) << p;
    }
    EXPECT_NE(seen[0][0], seen[1][0]);
}

// Conversion needs no room on the caller's stack: a guest thread may have
// little of it.
TEST_F(AudioOut, OutputOnASmallStack) {
    // The thread function must be a plain function pointer, so its lambda can't capture. The
    // handle, data and result are static for that reason.
    static int32_t handle;
    handle = audio_open(0, 0, 0, 2048, 48000, 5); // 64 KiB of samples per buffer
    static std::vector<float> data(2048 * 8, 0.5f);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 32 KiB is half of one buffer (2048 * 8 * 4 = 65536 bytes), so a conversion buffer on the
    // stack would overflow it.
    pthread_attr_setstacksize(&attr, 32 * 1024);
    static int32_t result;
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void*) -> void* {
                      result = audio_output(handle, data.data());
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(result, 2048 * 8);
}

} // namespace
