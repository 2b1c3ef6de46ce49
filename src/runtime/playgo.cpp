// Trophies (unlocks accepted, nothing reported unlocked), PlayGo (the
// content fully installed in the chunks its chunk file declares), the
// console's mouse library (no mouse: the host mouse reaches the game through
// the pad) and the disc map (no mapping).
#include "runtime/system_services_internal.h"

#include <cstdio>
#include <cstring>

#include "runtime/file.h"

namespace services {

namespace {

// Null pointers and ids of zero or less get this same code.
constexpr int32_t trophy_bad = static_cast<int32_t>(0x80551604);
constexpr int32_t playgo_bad_handle = static_cast<int32_t>(0x80B20009);
constexpr int32_t playgo_null = static_cast<int32_t>(0x80B2000A);
constexpr int32_t playgo_zero = static_cast<int32_t>(0x80B2000B);
constexpr int32_t playgo_bad_chunk = static_cast<int32_t>(0x80B2000C);
constexpr int32_t mouse_bad = static_cast<int32_t>(0x80DF0001);
constexpr int32_t discmap_none = static_cast<int32_t>(0x81100004);

constexpr uint8_t locus_local = 3;

// Guarded by the module lock.
int32_t playgo_chunks = 1;
// Zero means closed: handle_ok refuses it outright, so handle-taking calls fail until playgo_open
// stores 1.
uint8_t playgo_handle = 0;

int32_t trophy_context(int32_t* context) {
    if (!context) return trophy_bad;
    *context = fresh_id();
    return 0;
}

int32_t trophy_handle(int32_t* handle) {
    if (!handle) return trophy_bad;
    *handle = fresh_id();
    return 0;
}

// The unlock is printed but not stored, so trophy_unlock_state still reports an empty set
// afterwards.
int32_t trophy_unlock(int32_t, int32_t, int32_t trophy, int32_t* platinum) {
    printf("Runtime: trophy %d unlocked\n", trophy);
    // The output is optional; -1 gives the caller a defined value whichever trophy was named.
    if (platinum) *platinum = -1;
    return 0;
}

// A record that names its own size (a u64 first) is cleared after that
// field, when the size is one a record can have.
void clear_sized(void* record) {
    if (!record) return;
    uint64_t size;
    // Copied rather than read through a cast pointer, since a void pointer promises no alignment.
    memcpy(&size, record, sizeof size);
    // The size field itself survives: a size of 24 clears bytes 8 to 23. The lower bound keeps
    // size - 8 from wrapping, and the upper one keeps a garbage size from clearing far past the
    // record.
    if (size >= 9 && size <= 4095) memset(static_cast<uint8_t*>(record) + 8, 0, size - 8);
}

// Either record may be null, as clear_sized skips it; the call succeeds all the same.
int32_t trophy_game_info(int32_t, int32_t, void* details, void* data) {
    clear_sized(details);
    clear_sized(data);
    return 0;
}

int32_t trophy_info(int32_t, int32_t, int32_t, void* details, void* data) {
    clear_sized(details);
    clear_sized(data);
    return 0;
}

int32_t trophy_unlock_state(int32_t context, int32_t handle, void* flags, uint32_t* count) {
    if (!flags || !count || context <= 0 || handle <= 0) return trophy_bad;
    // The caller's flag buffer must hold at least 16 bytes, room for 128 one-bit flags.
    memset(flags, 0, 16);
    *count = 0;
    return 0;
}

// Issued ids are not tracked, so any positive id is accepted, even one released before.
int32_t trophy_release(int32_t id) {
    return id > 0 ? 0 : trophy_bad;
}

bool handle_ok(uint32_t handle) {
    std::scoped_lock hold{lock};
    // The zero test is needed because playgo_handle is 0 while closed, and a guest passing 0 would
    // otherwise match it.
    return handle != 0 && handle == playgo_handle;
}

// Returns a copy taken under the lock, so callers can loop over chunks without holding it.
int32_t chunk_count() {
    std::scoped_lock hold{lock};
    return playgo_chunks;
}

int32_t playgo_init() {
    // One chunk is the answer when the file cannot be opened or is shorter than 12 bytes.
    int32_t chunks = 1;
    const int fd = runtime_file_open("/app0/sce_sys/playgo-chunk.dat", 0);
    if (fd >= 0) {
        uint8_t head[12];
        // The count is little-endian in bytes 10 and 11: 0x2C then 0x01 gives 44 + 256 = 300.
        if (runtime_file_read(fd, head, sizeof head) == static_cast<int64_t>(sizeof head))
            chunks = head[10] | (head[11] << 8);
        runtime_file_close(fd);
    }
    {
        // Taken only after the file work is done, so other PlayGo calls never wait on the read.
        std::scoped_lock hold{lock};
        playgo_chunks = chunks;
    }
    printf("Runtime: PlayGo initialized; %d chunks, all installed locally\n", chunks);
    return 0;
}

// Each open yields the same handle, 1, with no reference count: after two opens a single close
// ends both.
int32_t playgo_open(uint32_t* handle) {
    if (!handle) return playgo_null;
    {
        std::scoped_lock hold{lock};
        playgo_handle = 1;
    }
    *handle = 1;
    return 0;
}

int32_t playgo_close(uint32_t handle) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    // handle_ok released the lock on return, so it is taken again for the write.
    std::scoped_lock hold{lock};
    playgo_handle = 0;
    return 0;
}

// Closes whatever is open without asking for a handle; the chunk count stays as playgo_init left
// it.
int32_t playgo_terminate() {
    std::scoped_lock hold{lock};
    playgo_handle = 0;
    return 0;
}

int32_t playgo_chunk_ids(uint32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!count) return playgo_null;
    if (ids && capacity == 0) return playgo_zero;
    const uint32_t chunks = static_cast<uint32_t>(chunk_count());
    // A null id array asks only for the total, and capacity is then ignored.
    if (!ids) {
        *count = chunks;
        return 0;
    }
    // With 5 chunks and a capacity of 2, ids 0 and 1 are written and count becomes 2. The total
    // comes from two bytes, so every id fits 16 bits.
    const uint32_t n = capacity < chunks ? capacity : chunks;
    for (uint32_t i = 0; i < n; ++i)
        ids[i] = static_cast<uint16_t>(i);
    *count = n;
    return 0;
}

int32_t playgo_locus(uint32_t handle, const uint16_t* ids, uint32_t count, uint8_t* loci) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !loci) return playgo_null;
    if (count == 0) return playgo_zero;
    const int32_t chunks = chunk_count();
    for (uint32_t i = 0; i < count; ++i) {
        // Ids run from 0 to chunks - 1. The scan stops at the first bad one, with earlier entries
        // already written: for 3 chunks and ids 0 and 5, loci[0] is set before the error returns.
        if (ids[i] >= chunks) return playgo_bad_chunk;
        loci[i] = locus_local;
    }
    return 0;
}

int32_t playgo_progress(uint32_t handle, const uint16_t* ids, uint32_t count, uint64_t* progress) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !progress) return playgo_null;
    if (count == 0) return playgo_zero;
    const int32_t chunks = chunk_count();
    // All ids are checked before anything is written, so a refused call leaves progress untouched,
    // unlike playgo_locus.
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] >= chunks) return playgo_bad_chunk;
    // Equal non-zero words read as 1 of 1, complete, and a caller forming a ratio does not divide
    // by zero.
    progress[0] = 1;
    progress[1] = 1;
    return 0;
}

// The ids are not read, because the remaining time is zero whichever chunks are named.
int32_t playgo_eta(uint32_t handle, const uint16_t* ids, uint32_t count, uint64_t* eta) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!ids || !eta) return playgo_null;
    if (count == 0) return playgo_zero;
    *eta = 0;
    return 0;
}

// Serves both the install speed and the language mask setters. Only the handle is looked at; the
// new value is dropped, so the matching getters keep their fixed answers.
int32_t playgo_speed(uint32_t handle) {
    return handle_ok(handle) ? 0 : playgo_bad_handle;
}

int32_t playgo_get_speed(uint32_t handle, uint32_t* speed) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!speed) return playgo_null;
    *speed = 2;
    return 0;
}

int32_t playgo_get_languages(uint32_t handle, uint64_t* mask) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!mask) return playgo_null;
    *mask = ~uint64_t{0};
    return 0;
}

// The list is accepted but not kept, which is why playgo_get_todo reports zero entries.
int32_t playgo_todo(uint32_t handle, const void* list, uint32_t count) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!list) return playgo_null;
    return count == 0 ? playgo_zero : 0;
}

int32_t playgo_get_todo(uint32_t handle, void* list, uint32_t capacity, uint32_t* count) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!list || !count) return playgo_null;
    if (capacity == 0) return playgo_zero;
    *count = 0;
    return 0;
}

int32_t playgo_prefetch(uint32_t handle, const uint16_t* ids, uint32_t count) {
    if (!handle_ok(handle)) return playgo_bad_handle;
    if (!ids) return playgo_null;
    return count == 0 ? playgo_zero : 0;
}

int32_t mouse_read(int32_t, void* data, int32_t count) {
    if (!data || count <= 0) return mouse_bad;
    // One zeroed 40-byte record is written however many count asks for, so the buffer needs 40
    // bytes even for a count of 1.
    memset(data, 0, 40);
    return 1;
}

int32_t discmap_none_result() {
    return discmap_none;
}

} // namespace

// trophy_release, playgo_speed and discmap_none_result each stand behind several names, so a
// change to one of them reaches all its imports.
runtime_export playgo_exports[] = {
    {"libSceNpTrophy", "sceNpTrophyCreateContext", export_fn(trophy_context)},
    {"libSceNpTrophy", "sceNpTrophyCreateHandle", export_fn(trophy_handle)},
    {"libSceNpTrophy", "sceNpTrophyRegisterContext", export_fn(ok_void)},
    {"libSceNpTrophy", "sceNpTrophyUnlockTrophy", export_fn(trophy_unlock)},
    {"libSceNpTrophy", "sceNpTrophyGetGameInfo", export_fn(trophy_game_info)},
    {"libSceNpTrophy", "sceNpTrophyGetTrophyInfo", export_fn(trophy_info)},
    {"libSceNpTrophy", "sceNpTrophyGetTrophyUnlockState", export_fn(trophy_unlock_state)},
    {"libSceNpTrophy", "sceNpTrophyAbortHandle", export_fn(trophy_release)},
    {"libSceNpTrophy", "sceNpTrophyDestroyContext", export_fn(trophy_release)},
    {"libSceNpTrophy", "sceNpTrophyDestroyHandle", export_fn(trophy_release)},
    {"libScePlayGo", "scePlayGoInitialize", export_fn(playgo_init)},
    {"libScePlayGo", "scePlayGoOpen", export_fn(playgo_open)},
    {"libScePlayGo", "scePlayGoClose", export_fn(playgo_close)},
    {"libScePlayGo", "scePlayGoTerminate", export_fn(playgo_terminate)},
    {"libScePlayGo", "scePlayGoGetChunkId", export_fn(playgo_chunk_ids)},
    {"libScePlayGo", "scePlayGoGetLocus", export_fn(playgo_locus)},
    {"libScePlayGo", "scePlayGoGetProgress", export_fn(playgo_progress)},
    {"libScePlayGo", "scePlayGoGetEta", export_fn(playgo_eta)},
    {"libScePlayGo", "scePlayGoSetInstallSpeed", export_fn(playgo_speed)},
    {"libScePlayGo", "scePlayGoGetInstallSpeed", export_fn(playgo_get_speed)},
    {"libScePlayGo", "scePlayGoGetLanguageMask", export_fn(playgo_get_languages)},
    {"libScePlayGo", "scePlayGoSetLanguageMask", export_fn(playgo_speed)},
    {"libScePlayGo", "scePlayGoSetToDoList", export_fn(playgo_todo)},
    {"libScePlayGo", "scePlayGoGetToDoList", export_fn(playgo_get_todo)},
    {"libScePlayGo", "scePlayGoPrefetch", export_fn(playgo_prefetch)},
    {"libSceMouse", "sceMouseInit", export_fn(ok_void)},
    {"libSceMouse", "sceMouseClose", export_fn(ok_void)},
    {"libSceMouse", "sceMouseOpen", export_fn(fresh_id_result)},
    {"libSceMouse", "sceMouseRead", export_fn(mouse_read)},
    {"libSceDiscMap", "sceDiscMapIsRequestOnHDD", export_fn(discmap_none_result)},
    {"libSceDiscMap", "sceDiscMap_8A828CAEE7EDD5E9", export_fn(discmap_none_result)},
};

} // namespace services
