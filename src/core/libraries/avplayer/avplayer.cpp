/*
 * Turns the guest's C-style movie-player calls into method calls on AvPlayer objects and registers
 * the functions with the symbol resolver. The init functions build a player, put it in a locked
 * table and give the guest an id dressed up as a pointer. A call that reaches a player checks its
 * pointers, trades the id for a shared reference, opens a CallScope and forwards to the method.
 * Close takes the entry out of the table, and the player goes away with its last reference. The
 * table's mutex covers lookups and changes only, never the player's own work, so a slow call on
 * one player does not block another.
 */
#include "core/libraries/avplayer/avplayer.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/symbols_resolver.h"
#include "runtime/services.h"

namespace Libraries::AvPlayer {

namespace {

// The longest source path read from the guest, in bytes.
constexpr u32 max_path_length = 1024;

// Both init functions run this before they construct a player, so no AvPlayer is made with one of
// the four callbacks null.
bool HasAllocators(const AvPlayerMemAllocator& memory) {
    if (memory.allocate && memory.deallocate && memory.allocate_texture &&
        memory.deallocate_texture)
        return true;
    LOG_ERROR(Lib_AvPlayer, "All allocators are required for AvPlayer Initialisation.");
    return false;
}

using PlayerRef = std::shared_ptr<AvPlayer>;

// The live players by handle. A handle is an id the table hands out once,
// never the player's address: a closed player's handle names no later
// player, even one made in the same memory. Each call holds a reference for
// its span, so that a close meanwhile destroys the player only once the
// call is done; a handle not in the table (closed, or never a player) is
// refused. Kept for the whole process: players the guest never closes are
// never destroyed.
struct PlayerTable {
    // Guards both the map and next_id. Hold it for table work only: destroying a player under it
    // would stall the calls on all other players.
    std::mutex mutex;
    std::unordered_map<u64, PlayerRef> players;
    // Kept clear of small integers and of the guest's address range, so a
    // made-up value or a stale address is never a live id by chance.
    u64 next_id = u64{0x7A5} << 48;
};

// The static is a pointer that is never deleted, so no destructor tears the table down at process
// exit while another thread may still be in a call. The language makes the first initialisation
// thread-safe.
PlayerTable& Players() {
    static auto* table = new PlayerTable;
    return *table;
}

// The pointer's bits are the id itself. Nothing here may read through the handle, as no object
// lives at that address.
u64 IdOf(const AvPlayer* handle) {
    return reinterpret_cast<u64>(handle);
}

// Takes ownership of the raw player; the caller must not use or delete the pointer afterwards.
AvPlayer* AddPlayer(AvPlayer* player) {
    // The last reference closes it, at once or once its own thread can.
    PlayerRef ref{player, [](AvPlayer* p) { AvPlayer::Close(p); }};
    PlayerTable& table = Players();
    // ref is declared before the lock, so if the insertion throws while ref still owns the player,
    // the mutex is released before the player is closed.
    std::scoped_lock lock{table.mutex};
    // Incremented before use, so the first id is 0x07A5000000000001 and the next ends in 2. Ids
    // are not reused when a player is closed, and none is 0, which keeps null free to mean no
    // player.
    const u64 id = ++table.next_id;
    table.players.emplace(id, std::move(ref));
    return reinterpret_cast<AvPlayer*>(id);
}

// Copies the reference while the lock is held. Close needs the same lock to remove the entry, so a
// lookup either finds the player and keeps it alive or finds nothing. An empty result stands for
// null, closed and unknown handles alike.
PlayerRef FindPlayer(const AvPlayer* handle) {
    if (!handle) return {};
    PlayerTable& table = Players();
    std::scoped_lock lock{table.mutex};
    const auto it = table.players.find(IdOf(handle));
    return it == table.players.end() ? PlayerRef{} : it->second;
}

// Out of the table; the caller drops the reference outside the lock.
PlayerRef TakePlayer(const AvPlayer* handle) {
    PlayerTable& table = Players();
    std::scoped_lock lock{table.mutex};
    // A null handle becomes id 0, which is never in the table, so it needs no test of its own. Of
    // two closes racing on one handle, only the first finds the entry and the other gets an empty
    // reference.
    const auto it = table.players.find(IdOf(handle));
    if (it == table.players.end()) return {};
    // Moved out before the erase, so the erased entry is already empty and no player can be
    // destroyed while the mutex is held.
    PlayerRef player = std::move(it->second);
    table.players.erase(it);
    return player;
}

} // namespace

s32 sceAvPlayerAddSource(AvPlayer* handle, const char* filename) {
    if (!handle || !filename) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // Declared after player, so it is destroyed first: the scope ends while the reference still
    // keeps the object alive. Keep this order in each function that uses the pair.
    AvPlayer::CallScope call(player.get());
    return player->AddSource(filename);
}

s32 sceAvPlayerAddSourceEx(AvPlayer* handle, AvPlayerUriType uri_type,
                           const AvPlayerSourceDetails* source_details) {
    // Source is the one URI type accepted; another value is refused before the details are read.
    if (!handle || !source_details || uri_type != AvPlayerUriType::Source)
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // Read once into a local, so the limit check and the strnlen below work with the same number
    // even if the guest changes the field meanwhile. A length of 1024 passes and 1025 is refused.
    // Length 0 passes even with a null path and gives an empty string, which goes on to the
    // player.
    const u32 length = source_details->length;
    if (length > max_path_length || (length != 0 && !source_details->path)) {
        LOG_ERROR(Lib_AvPlayer, "Source path of {} bytes refused", length);
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Only the given bytes are read; the path ends at the first NUL in them.
    const std::string path(source_details->path ? source_details->path : "",
                           source_details->path ? strnlen(source_details->path, length) : 0);
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->AddSourceEx(path, source_details->source_type);
}

s32 sceAvPlayerChangeStream() {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return 0;
}

s32 sceAvPlayerClose(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // The temporary reference dies at the end of this condition. With no other call in progress
    // the player's closing therefore runs here, before 0 is returned; otherwise the last running
    // call triggers it when it drops its own reference. A second close of the same handle ends up
    // in the error branch.
    if (!TakePlayer(handle)) {
        LOG_ERROR(Lib_AvPlayer, "Close of {}, which is no open player", fmt::ptr(handle));
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return 0;
}

u64 sceAvPlayerCurrentTime(AvPlayer* handle) {
    // The result is unsigned 64-bit, so the error code is widened through s64 first. A negative
    // 32-bit code keeps its sign that way and fills the upper half with ones: -1 would become
    // 0xFFFFFFFFFFFFFFFF.
    if (!handle) return static_cast<u64>(static_cast<s64>(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    const PlayerRef player = FindPlayer(handle);
    if (!player) return static_cast<u64>(static_cast<s64>(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    AvPlayer::CallScope call(player.get());
    return player->CurrentTime();
}

s32 sceAvPlayerDisableStream(AvPlayer* handle, u32 stream_id) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    (void)stream_id;
    // FindPlayer returns an empty reference for null as well, so this one test covers null, closed
    // and unknown handles.
    return FindPlayer(handle) ? 0 : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

s32 sceAvPlayerEnableStream(AvPlayer* handle, u32 stream_id) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->EnableStream(stream_id);
}

bool sceAvPlayerGetAudioData(AvPlayer* handle, AvPlayerFrameInfo* audio_info) {
    // There is no error code on this path: false comes back for a null argument, for a refused
    // handle and when the player itself returns false. On the first two, audio_info is left
    // untouched.
    if (!handle || !audio_info) return false;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return false;
    AvPlayer::CallScope call(player.get());
    return player->GetAudioData(*audio_info);
}

s32 sceAvPlayerGetStreamInfo(AvPlayer* handle, u32 stream_id, AvPlayerStreamInfo* info) {
    // Both pointers are checked before the lookup, so info can be passed on as a reference and
    // stays unwritten when the handle is refused.
    if (!handle || !info) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->GetStreamInfo(stream_id, *info);
}

bool sceAvPlayerGetVideoData(AvPlayer* handle, AvPlayerFrameInfo* video_info) {
    if (!handle || !video_info) return false;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return false;
    AvPlayer::CallScope call(player.get());
    return player->GetVideoData(*video_info);
}

bool sceAvPlayerGetVideoDataEx(AvPlayer* handle, AvPlayerFrameInfoEx* video_info) {
    if (!handle || !video_info) return false;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return false;
    AvPlayer::CallScope call(player.get());
    // The type of the record selects the GetVideoData overload, here the one for
    // AvPlayerFrameInfoEx.
    return player->GetVideoData(*video_info);
}

// Failure shows only as a null handle, since there is no separate error code. The allocators are
// checked first, so a refused request constructs nothing and leaves the table unchanged.
AvPlayer* sceAvPlayerInit(const AvPlayerInitData* data) {
    if (!data || !HasAllocators(data->memory_replacement)) return nullptr;
    return AddPlayer(new AvPlayer(*data));
}

s32 sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayer** out_handle) {
    if (!data || !out_handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    if (!HasAllocators(data->memory_replacement)) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // Copies the extended record into the plain one that the AvPlayer constructor is given.
    // Value-initialised, so a field not assigned below holds its default and not stack garbage. A
    // field added to both records must be copied here too, or it is dropped silently. out_handle
    // is written only on success.
    AvPlayerInitData init{};
    init.memory_replacement = data->memory_replacement;
    init.file_replacement = data->file_replacement;
    init.event_replacement = data->event_replacement;
    init.default_language = data->default_language;
    init.num_output_video_framebuffers = static_cast<s32>(data->num_output_video_framebuffers);
    init.auto_start = data->auto_start;
    *out_handle = AddPlayer(new AvPlayer(init));
    return 0;
}

bool sceAvPlayerIsActive(AvPlayer* handle) {
    // A closed or unknown handle reads as not active, so a guest polling a player after closing it
    // gets false and not an error.
    if (!handle) return false;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return false;
    AvPlayer::CallScope call(player.get());
    return player->IsActive();
}

s32 sceAvPlayerJumpToTime(AvPlayer* handle, u64 time) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called, time (msec) = {}", time);
    return FindPlayer(handle) ? 0 : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

s32 sceAvPlayerPause(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->Pause();
}

s32 sceAvPlayerPostInit(AvPlayer* handle, const AvPlayerPostInitData* data) {
    // data is dereferenced when it is passed on, so a null one has to be refused here.
    if (!handle || !data) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->PostInit(*data);
}

s32 sceAvPlayerPrintf(const char* format, ...) {
    (void)format;
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return 0;
}

s32 sceAvPlayerResume(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->Resume();
}

s32 sceAvPlayerSetAvSyncMode(AvPlayer* handle, AvPlayerAvSyncMode sync_type) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->SetAvSyncMode(sync_type);
}

s32 sceAvPlayerSetLogCallback(void* log_callback, void* user_data) {
    (void)log_callback;
    (void)user_data;
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return 0;
}

s32 sceAvPlayerSetLooping(AvPlayer* handle, bool loop_flag) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->SetLooping(loop_flag);
}

s32 sceAvPlayerSetTrickSpeed(AvPlayer* handle, s32 trick_speed) {
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called speed = {}", trick_speed);
    return FindPlayer(handle) ? 0 : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

s32 sceAvPlayerStart(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    return player->Start();
}

s32 sceAvPlayerStop(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    // A standard exception from Stop becomes an error code here and does not unwind into the
    // guest's code. The scope and the reference are declared outside the try block, so they are
    // still held while the failure is logged.
    try {
        return player->Stop();
    } catch (const std::exception& error) {
        LOG_ERROR(Lib_AvPlayer, "Stop failed: {}", error.what());
        return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    }
}

s32 sceAvPlayerStreamCount(AvPlayer* handle) {
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    const PlayerRef player = FindPlayer(handle);
    if (!player) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    AvPlayer::CallScope call(player.get());
    // The count and the error code share the one s32 result, so a caller has to rule out the error
    // before using the number.
    return player->GetStreamCount();
}

s32 sceAvPlayerVprintf(const char* format, void* arguments) {
    (void)format;
    (void)arguments;
    LOG_ERROR(Lib_AvPlayer, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    struct Entry {
        const char* name;
        const void* function;
    };
// Takes the registered name from the function's own identifier, so name and address cannot drift
// apart. Renaming a function therefore also changes the symbol it is registered under.
#define ZARN_AVPLAYER_ENTRY(f)                                                                     \
    { #f, reinterpret_cast < const void*>(&f) }
    const Entry entries[] = {
        ZARN_AVPLAYER_ENTRY(sceAvPlayerAddSource),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerAddSourceEx),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerChangeStream),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerClose),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerCurrentTime),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerDisableStream),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerEnableStream),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerGetAudioData),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerGetStreamInfo),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerGetVideoData),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerGetVideoDataEx),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerInit),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerInitEx),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerIsActive),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerJumpToTime),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerPause),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerPostInit),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerResume),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerSetAvSyncMode),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerSetLogCallback),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerSetLooping),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerSetTrickSpeed),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerStart),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerStop),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerStreamCount),
        ZARN_AVPLAYER_ENTRY(sceAvPlayerVprintf),
    };
#undef ZARN_AVPLAYER_ENTRY
    for (const Entry& e : entries) {
        // runtime_nid turns the plain name into the identifier that the symbol is registered by.
        // What it writes must fit these 12 bytes, and the next turn of the loop starts again with
        // a new name.
        char nid[12];
        runtime_nid(e.name, nid);
        sym->AddSymbol(nid, "libSceAvPlayer", "libSceAvPlayer", Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(e.function));
    }
}

} // namespace Libraries::AvPlayer
