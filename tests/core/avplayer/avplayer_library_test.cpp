/*
 * The tests call the sceAvPlayer functions as a guest program would and check the answers to good
 * and bad arguments, handles and sources. A Guest from the support code provides the allocators
 * and callbacks through InitData, and has to outlive the players opened with it. A handle comes
 * from one of the init functions or, with a source already loaded, from ReadyPlayer, and it stops
 * being valid at sceAvPlayerClose. Refused calls are mixed with accepted ones on the same player,
 * so the order inside a test matters: a later success shows that the refusals before it left
 * nothing behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avplayer_test_support.h"
#include "core/libraries/avplayer/avplayer_impl.h"

namespace {

using namespace AvPlayerTest;

// Letter case does not matter, so MOVIE.M4V counts as mp4. With a scheme, a dot in the host name
// is no extension, and the type may come from a path segment before the last slash, as in
// movie.mp4/more.
TEST(AvPlayerLibrary, SourceTypeFollowsTheExtension) {
    const struct {
        const char* path;
        AvPlayerSourceType type;
    } cases[] = {
        {"", AvPlayerSourceType::Unknown},
        {"/app0/movie.mp4", AvPlayerSourceType::FileMp4},
        {"/app0/MOVIE.M4V", AvPlayerSourceType::FileMp4},
        {"/app0/a.m3d", AvPlayerSourceType::FileMp4},
        {"/app0/sound.m4a", AvPlayerSourceType::FileMp4},
        {"/app0/clip.MOV", AvPlayerSourceType::FileMp4},
        {"/app0/live/index.m3u8", AvPlayerSourceType::Hls},
        {"/app0/movie", AvPlayerSourceType::Unknown},
        {"/app0/movie.avi", AvPlayerSourceType::Unknown},
        // A plain path keeps its query: the extension includes it.
        {"/app0/movie.MP4?start=1", AvPlayerSourceType::Unknown},
        // After a scheme the query and the fragment are cut off.
        {"http://host/movie.MP4?start=1", AvPlayerSourceType::FileMp4},
        {"http://host/live.m3u8#part", AvPlayerSourceType::Hls},
        {"http://host.name/path/movie", AvPlayerSourceType::Unknown},
        {"http://host/movie.mp4/more", AvPlayerSourceType::FileMp4},
        {"?://x.mp4", AvPlayerSourceType::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSourceType(c.path), c.type) << c.path;
}

// Runs in three stages: init calls that must fail, calls on a null handle, then bad sources on one
// open player. That player must still have no source when the first valid one is added near the
// end.
TEST(AvPlayerLibrary, BadArgumentsGetClearAnswers) {
    Guest guest;
    AvPlayerInitData data = guest.InitData();
    EXPECT_EQ(sceAvPlayerInit(nullptr), nullptr);
    // Every pass starts from a full copy and clears one of the four callbacks, so a refusal can
    // only be due to that one.
    for (int missing = 0; missing < 4; ++missing) {
        AvPlayerInitData partial = data;
        AvPlayerMemAllocator& m = partial.memory_replacement;
        if (missing == 0) m.allocate = nullptr;
        if (missing == 1) m.deallocate = nullptr;
        if (missing == 2) m.allocate_texture = nullptr;
        if (missing == 3) m.deallocate_texture = nullptr;
        // The capture has to begin before the call that logs. GetCapturedStderr ends it, which
        // lets the next pass start a new one.
        testing::internal::CaptureStderr();
        EXPECT_EQ(sceAvPlayerInit(&partial), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "All allocators are required for AvPlayer Initialisation."),
                  std::string::npos);
    }
    AvPlayerInitDataEx ex{};
    AvPlayer* out = nullptr;
    EXPECT_EQ(sceAvPlayerInitEx(nullptr, &out), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    EXPECT_EQ(sceAvPlayerInitEx(&ex, &out), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // With the allocators filled in, the null output pointer is the only thing wrong with the next
    // call.
    ex.memory_replacement = data.memory_replacement;
    EXPECT_EQ(sceAvPlayerInitEx(&ex, nullptr), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // The refused calls wrote no handle.
    EXPECT_EQ(out, nullptr);

    // The time is a 64-bit value, so the 32-bit error 0x806A0001 arrives with its sign bit
    // extended into the upper half.
    EXPECT_EQ(sceAvPlayerCurrentTime(nullptr), 0xFFFFFFFF806A0001ull);
    EXPECT_FALSE(sceAvPlayerGetVideoDataEx(nullptr, nullptr));
    EXPECT_EQ(sceAvPlayerAddSource(nullptr, "/app0/movie.mp4"),
              ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);

    // The same structure that was refused with a null output pointer now opens a player. The rest
    // of the test needs it, hence ASSERT.
    ASSERT_EQ(sceAvPlayerInitEx(&ex, &out), 0);
    EXPECT_FALSE(sceAvPlayerGetAudioData(out, nullptr));
    EXPECT_EQ(sceAvPlayerGetStreamInfo(out, 0, nullptr), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    EXPECT_EQ(sceAvPlayerAddSource(out, nullptr), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, AvPlayerUriType::Source, nullptr),
              ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    AvPlayerSourceDetails details{};
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, static_cast<AvPlayerUriType>(1), &details),
              ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // A length alone does not make a source: the path is still null here.
    details.length = 16;
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, AvPlayerUriType::Source, &details),
              ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // The string has 6 + 1100 + 4 = 1110 characters, so the length of 1025 given below lies within
    // it and is refused for its size, not for running past the text.
    const std::string long_path = "/app0/" + std::string(1100, 'a') + ".mp4";
    details.path = long_path.c_str();
    details.length = 1025;
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, AvPlayerUriType::Source, &details),
              ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // With length 0 the same path gets the failed-operation code instead of the invalid-parameter
    // one.
    details.length = 0;
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, AvPlayerUriType::Source, &details),
              ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);

    // Only the given length is read: this path has no terminator.
    const char name[] = "/app0/movie.mp4";
    // sizeof counts the terminator, so 15 of the 16 bytes are allocated and copied. Reading one
    // more would leave the heap block, which a memory checker can report.
    auto unterminated = std::make_unique<char[]>(sizeof name - 1);
    std::memcpy(unterminated.get(), name, sizeof name - 1);
    details.path = unterminated.get();
    details.length = sizeof name - 1;
    // Succeeds only because none of the refused calls above left a source. From here on the player
    // has one, so the next add fails even with a good path.
    EXPECT_EQ(sceAvPlayerAddSourceEx(out, AvPlayerUriType::Source, &details), 0);
    EXPECT_EQ(sceAvPlayerAddSource(out, "/app0/movie.mp4"), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
    EXPECT_EQ(sceAvPlayerClose(out), 0);
}

// A handle is answered only while its player is open: a second close, any
// call after the close and an address that never was a player get the
// invalid-parameter code and never reach memory that is no player.
TEST(AvPlayerLibrary, HandlesThatAreNoOpenPlayerAreRefused) {
    Guest guest;
    AvPlayerInitData data = guest.InitData();
    AvPlayer* player = sceAvPlayerInit(&data);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(sceAvPlayerClose(player), 0);
    // Readable, aligned memory: a call that did look through the made-up handle would find zeros
    // here rather than fault, and the returned codes would have to show it.
    alignas(16) std::array<u8, 512> not_a_player{};
    auto* made_up = reinterpret_cast<AvPlayer*>(not_a_player.data());
    for (AvPlayer* handle : {player, made_up}) {
        EXPECT_EQ(sceAvPlayerClose(handle), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
        EXPECT_EQ(sceAvPlayerAddSource(handle, "/app0/movie.mp4"),
                  ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
        EXPECT_EQ(sceAvPlayerStreamCount(handle), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
        EXPECT_EQ(sceAvPlayerStart(handle), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
        EXPECT_FALSE(sceAvPlayerIsActive(handle));
        // A valid output record leaves the handle as the only reason for the refusal.
        AvPlayerFrameInfoEx video{};
        EXPECT_FALSE(sceAvPlayerGetVideoDataEx(handle, &video));
        EXPECT_EQ(sceAvPlayerCurrentTime(handle), 0xFFFFFFFF806A0001ull);
    }
}

// A close while another thread is inside a call of the player: the call
// finishes on the player, which goes once it has returned; later calls are
// refused.
TEST(AvPlayerLibrary, CloseDuringAnotherThreadsCall) {
    Guest guest;
    AvPlayer* player = ReadyPlayer(guest, "/app0/movie.mp4", guest.InitData());
    ASSERT_EQ(sceAvPlayerStart(player), 0);
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0}, refused{0};
    std::thread reader{[&] {
        // The loop ends only when the player is reported inactive after closed was set. Reading
        // closed first keeps an inactive answer from before the close from counting.
        while (refused == 0) {
            AvPlayerFrameInfoEx info{};
            sceAvPlayerGetVideoDataEx(player, &info);
            ++calls;
            if (closed && !sceAvPlayerIsActive(player)) ++refused;
        }
    }};
    // Twenty finished calls prove that the reader is in its loop, so the close is likely to land
    // inside a call.
    while (calls < 20) {
        std::this_thread::yield();
    }
    EXPECT_EQ(sceAvPlayerClose(player), 0);
    // Set only after the close has returned, so the reader counts refusals from a point where the
    // handle must be invalid.
    closed = true;
    reader.join();
    EXPECT_EQ(sceAvPlayerStart(player), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    // The player may outlive the close until the last call has left it. Its threads must be gone
    // before the guest's allocation counts are compared.
    EXPECT_TRUE(WaitForThreadsToEnd("Ostrane:Av"));
    EXPECT_TRUE(guest.Balanced());
}

// A closed player's handle names no player opened later, even one made in
// the memory the closed one had: calls with the old handle are refused while
// the new players answer their own.
TEST(AvPlayerLibrary, ClosedHandlesNameNoLaterPlayer) {
    Guest guest;
    AvPlayerInitData data = guest.InitData();
    AvPlayer* first = sceAvPlayerInit(&data);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(sceAvPlayerClose(first), 0);
    // All four stay open together, which gives the old handle several live players it could
    // wrongly reach.
    std::vector<AvPlayer*> later;
    for (int i = 0; i < 4; ++i) {
        later.push_back(sceAvPlayerInit(&data));
        ASSERT_NE(later.back(), nullptr);
        EXPECT_NE(later.back(), first);
    }
    // If one of these calls reached a later player, the close above all, the loop below would fail
    // to add a source to that player or to close it.
    EXPECT_EQ(sceAvPlayerStreamCount(first), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    EXPECT_EQ(sceAvPlayerSetLooping(first, true), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    EXPECT_EQ(sceAvPlayerClose(first), ORBIS_AVPLAYER_ERROR_INVALID_PARAMS);
    for (AvPlayer* player : later) {
        EXPECT_EQ(sceAvPlayerAddSource(player, "/app0/movie.mp4"), 0);
        EXPECT_EQ(sceAvPlayerClose(player), 0);
    }
}

// A live stream is recognised in two ways: by the m3u8 extension, and by an explicit Hls type that
// overrides a path ending in mp4.
TEST(AvPlayerLibrary, LiveStreamsAreRefusedBeforeTheStateMachine) {
    Guest guest;
    AvPlayerInitData data = guest.InitData();
    AvPlayer* player = sceAvPlayerInit(&data);
    EXPECT_EQ(sceAvPlayerAddSource(player, "/app0/live/index.m3u8"),
              ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED);
    AvPlayerSourceDetails details{};
    details.path = "/app0/movie.mp4";
    // The length of the path without its terminator.
    details.length = 15;
    details.source_type = AvPlayerSourceType::Hls;
    EXPECT_EQ(sceAvPlayerAddSourceEx(player, AvPlayerUriType::Source, &details),
              ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED);
    // Neither made a source: the first real one is accepted.
    EXPECT_EQ(sceAvPlayerStreamCount(player), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
    EXPECT_EQ(sceAvPlayerAddSource(player, "/app0/movie.mp4"), 0);
    EXPECT_EQ(sceAvPlayerClose(player), 0);
}

} // namespace
