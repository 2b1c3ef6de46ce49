/*
 * Provides the guest side of the player tests: allocators, file access on the host's media
 * directory and an event log, all working on the Guest passed as the callback object. InitData
 * bundles these callbacks for a new player, and ReadyPlayer uses the result to open one and wait
 * until its source is ready. Events may arrive on the player's threads, so the log is guarded by
 * the guest's mutex and waiters are woken through its condition variable. A test environment
 * mounts the media before the first test runs.
 */
#include "avplayer_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/file.h"

namespace AvPlayerTest {

namespace {

// A negative allocations_left means no limit, 0 refuses, and a positive value is used up by one
// per allocation. Both allocators draw on the same number.
bool OutOfMemory(Guest& guest) {
    int left = guest.allocations_left.load();
    while (left >= 0) {
        if (left == 0) return true;
        // A failed exchange reloads left, and the loop checks it again. With 1 left and two
        // threads asking, one gets it and the other then sees 0.
        if (guest.allocations_left.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

void* Allocate(void* object, u32 alignment, u32 size) {
    auto* guest = static_cast<Guest*>(object);
    if (OutOfMemory(*guest)) return nullptr;
    // Counted after the limit check, so a refused allocation needs no matching free.
    ++guest->allocs;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become 163 / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void Deallocate(void* object, void* memory) {
    ++static_cast<Guest*>(object)->frees;
    std::free(memory);
}

void* AllocateTexture(void* object, u32 alignment, u32 size) {
    auto* guest = static_cast<Guest*>(object);
    if (OutOfMemory(*guest)) return nullptr;
    ++guest->texture_allocs;
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void DeallocateTexture(void* object, void* memory) {
    ++static_cast<Guest*>(object)->texture_frees;
    std::free(memory);
}

s32 Open(void* object, const char* path) {
    auto* guest = static_cast<Guest*>(object);
    // Skips the guest prefix without checking it, so the path must begin with /app0:
    // /app0/movie.mp4 becomes the media directory plus /app0/movie.mp4.
    const std::string host = MediaDir() + "/app0" + (path + std::strlen("/app0"));
    // A guest holds one open file at a time.
    guest->file = std::fopen(host.c_str(), "rb");
    return guest->file ? 0 : -1;
}

s32 Close(void* object) {
    auto* guest = static_cast<Guest*>(object);
    std::fclose(guest->file);
    guest->file = nullptr;
    return 0;
}

s32 Read(void* object, u8* buffer, u64 position, u32 length) {
    auto* guest = static_cast<Guest*>(object);
    // Seeks on every read, because Size leaves the shared file position at the end.
    std::fseek(guest->file, static_cast<long>(position), SEEK_SET);
    return static_cast<s32>(std::fread(buffer, 1, length, guest->file));
}

u64 Size(void* object) {
    auto* guest = static_cast<Guest*>(object);
    std::fseek(guest->file, 0, SEEK_END);
    return static_cast<u64>(std::ftell(guest->file));
}

void Event(void* object, s32 event, s32, void* data) {
    auto* guest = static_cast<Guest*>(object);
    {
        std::lock_guard lock(guest->mutex);
        guest->events.push_back(event);
        // Every event adds an entry, 0 if it is no warning, so both lists keep the same indices.
        guest->warnings.push_back(event == static_cast<s32>(AvPlayerEvents::WarningId) && data
                                      ? *static_cast<u32*>(data)
                                      : 0);
    }
    guest->cv.notify_all();
    // Called with the mutex released, so the handler may use Count or close the player. Waiters
    // are woken before it runs and may go on while it is still busy.
    if (guest->on_event) guest->on_event(event);
}

// Mounts the media once, before any test runs.
class MediaEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(MediaDir() + "/app0/movie.mp4"))
            << "the avplayer_media fixture has not made " << MediaDir();
        ASSERT_EQ(runtime_file_mount("/app0", (MediaDir() + "/app0").c_str()), 0);
    }
};

// The initialiser registers the environment before main runs; GoogleTest takes ownership and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

} // namespace

std::string MediaDir() {
    return AVPLAYER_MEDIA_DIR;
}

AvPlayerInitData Guest::InitData(bool file_callbacks, bool event_callback) {
    AvPlayerInitData data{};
    // The player's callbacks point back to this Guest, so it must not move or go away while a
    // player uses it.
    data.memory_replacement = {this, &Allocate, &Deallocate, &AllocateTexture, &DeallocateTexture};
    if (file_callbacks) data.file_replacement = {this, &Open, &Close, &Read, &Size};
    if (event_callback) data.event_replacement = {this, &Event};
    return data;
}

bool Guest::WaitFor(AvPlayerEvents event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // Searches the whole log, so an event that came before the wait satisfies it at once.
    return cv.wait_for(lock, timeout, [&] {
        for (s32 e : events)
            if (e == static_cast<s32>(event)) return true;
        return false;
    });
}

int Guest::Count(AvPlayerEvents event) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (s32 e : events)
        n += e == static_cast<s32>(event);
    return n;
}

// Reads the thread names from /proc, so it works on Linux only, and gives up after 60000 rounds of
// at least 1 ms. The kernel keeps 15 characters of a name, so a longer prefix would never match.
bool WaitForThreadsToEnd(const std::string& prefix) {
    for (int round = 0; round < 60000; ++round) {
        bool found = false;
        for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind(prefix, 0) == 0) found = true;
        }
        if (!found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

AvPlayer* ReadyPlayer(Guest& guest, const char* path, AvPlayerInitData data) {
    AvPlayer* player = sceAvPlayerInit(&data);
    EXPECT_NE(player, nullptr);
    EXPECT_EQ(sceAvPlayerAddSource(player, path), 0);
    EXPECT_TRUE(guest.WaitFor(AvPlayerEvents::StateReady, std::chrono::seconds(60)));
    // The results are ignored, so a file with fewer than two streams can be used as well.
    sceAvPlayerEnableStream(player, 0);
    sceAvPlayerEnableStream(player, 1);
    return player;
}

} // namespace AvPlayerTest
