/*
 * Forwards the guest's player calls to the state machine and turns failures into guest error
 * codes. In the other direction, static adapters receive the player's address as their handle,
 * look up the guest's original callbacks and pass on the guest's own object pointer. CallScope
 * records which players the current thread is inside of. Close uses that record, together with the
 * owner of the running thread, to choose between deleting the player now and leaving the deletion
 * for later.
 */
#include "core/libraries/avplayer/avplayer_impl.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/log.h"
#include "core/libraries/avplayer/thread.h"

namespace Libraries::AvPlayer {

namespace {

// The players this thread is inside a call of, innermost last.
thread_local std::vector<AvPlayer*> t_calls;

s32 Result(bool ok) {
    return ok ? 0 : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

bool IEquals(std::string_view a, std::string_view b) {
    // The lengths are compared first because std::equal reads b for as many characters as a has.
    // The casts matter as well: std::tolower is undefined for negative values, which a plain char
    // above 127 can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

AvPlayerSourceType GetSourceType(std::string_view path) {
    if (path.empty()) return AvPlayerSourceType::Unknown;
    std::string_view name = path;
    if (name.find("://") != std::string_view::npos) {
        // The cut comes before the search for the last dot, so a dot in the query is not taken for
        // the extension: a name ending in a.mp4?v=1.2 is searched as a.mp4. Without a scheme, #
        // and ? are ordinary file name characters and stay.
        name = name.substr(0, name.find_first_of("#?"));
        if (name.empty()) return AvPlayerSourceType::Unknown;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return AvPlayerSourceType::Unknown;
    std::string_view extension = name.substr(dot);
    // The last dot may lie in a directory name, so the extension ends at the next slash: "a.mp4/b"
    // gives ".mp4/b" and then ".mp4".
    extension = extension.substr(0, extension.find('/'));
    for (std::string_view mp4 : {".mp4", ".m4v", ".m3d", ".m4a", ".mov"})
        if (IEquals(extension, mp4)) return AvPlayerSourceType::FileMp4;
    if (IEquals(extension, ".m3u8")) return AvPlayerSourceType::Hls;
    return AvPlayerSourceType::Unknown;
}

// Members are initialized in the order of their declaration, not of this list. The state machine
// is declared last, so the original callbacks and the file mutex already exist if it calls an
// adapter while it is being built.
AvPlayer::AvPlayer(const AvPlayerInitData& data)
    : init_data(StubInitData(data)), init_data_original(data),
      state(std::make_unique<AvPlayerState>(init_data)) {}

AvPlayer::~AvPlayer() {
    // The state goes first, while the original callbacks and the file mutex still exist, because
    // releasing guest memory runs through the adapters.
    state.reset();
}

// Works from its argument, since init_data_original is not yet set when the constructor calls it.
AvPlayerInitData AvPlayer::StubInitData(const AvPlayerInitData& data) {
    AvPlayerInitData result = data;
    result.memory_replacement = {this, &Allocate, &Deallocate, &AllocateTexture,
                                 &DeallocateTexture};
    const AvPlayerFileReplacement& file = data.file_replacement;
    // The file callbacks are taken all together or not at all. With one missing the replacement is
    // left empty, and the source, which tests its open callback, reads the host file instead.
    if (file.open && file.close && file.read_offset && file.size)
        result.file_replacement = {this, &OpenFile, &CloseFile, &ReadOffsetFile, &SizeFile};
    else
        result.file_replacement = {};
    return result;
}

void* AvPlayer::Allocate(void* handle, u32 alignment, u32 size) {
    const AvPlayerMemAllocator& memory =
        static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    return memory.allocate(memory.object, alignment, size);
}

void AvPlayer::Deallocate(void* handle, void* address) {
    const AvPlayerMemAllocator& memory =
        static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    memory.deallocate(memory.object, address);
}

void* AvPlayer::AllocateTexture(void* handle, u32 alignment, u32 size) {
    const AvPlayerMemAllocator& memory =
        static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    return memory.allocate_texture(memory.object, alignment, size);
}

void AvPlayer::DeallocateTexture(void* handle, void* address) {
    const AvPlayerMemAllocator& memory =
        static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    memory.deallocate_texture(memory.object, address);
}

s32 AvPlayer::OpenFile(void* handle, const char* filename) {
    auto* self = static_cast<AvPlayer*>(handle);
    // One mutex serializes the four file adapters, so the guest's file callbacks never run at the
    // same time for one player.
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& file = self->init_data_original.file_replacement;
    return file.open(file.object, filename);
}

s32 AvPlayer::CloseFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& file = self->init_data_original.file_replacement;
    return file.close(file.object);
}

s32 AvPlayer::ReadOffsetFile(void* handle, u8* buffer, u64 position, u32 length) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& file = self->init_data_original.file_replacement;
    return file.read_offset(file.object, buffer, position, length);
}

u64 AvPlayer::SizeFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& file = self->init_data_original.file_replacement;
    return file.size(file.object);
}

s32 AvPlayer::AddSource(std::string_view path) {
    return AddSourceEx(path, AvPlayerSourceType::Unknown);
}

s32 AvPlayer::AddSourceEx(std::string_view path, AvPlayerSourceType source_type) {
    // A type given by the caller wins; the extension is looked at only for Unknown. A path that
    // stays Unknown is still passed on to the state machine.
    if (source_type == AvPlayerSourceType::Unknown) source_type = GetSourceType(path);
    if (source_type == AvPlayerSourceType::Hls) {
        LOG_ERROR(Lib_AvPlayer, "HTTP Live Streaming is not implemented");
        return ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;
    }
    return Result(state->AddSource(path, source_type));
}

s32 AvPlayer::GetStreamCount() {
    const s32 count = state->GetStreamCount();
    return count < 0 ? ORBIS_AVPLAYER_ERROR_OPERATION_FAILED : count;
}

s32 AvPlayer::GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) {
    return Result(state->GetStreamInfo(stream_index, info));
}

s32 AvPlayer::EnableStream(u32 stream_index) {
    return Result(state->EnableStream(stream_index));
}

s32 AvPlayer::Start() {
    return Result(state->Start());
}

s32 AvPlayer::Pause() {
    return Result(state->Pause());
}

s32 AvPlayer::Resume() {
    return Result(state->Resume());
}

s32 AvPlayer::Stop() {
    return Result(state->Stop());
}

s32 AvPlayer::SetAvSyncMode(AvPlayerAvSyncMode sync_mode) {
    state->SetAvSyncMode(sync_mode);
    return 0;
}

s32 AvPlayer::SetLooping(bool is_looping) {
    return Result(state->SetLooping(is_looping));
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfo& video_info) {
    return state->GetVideoData(video_info);
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    return state->GetVideoData(video_info);
}

bool AvPlayer::GetAudioData(AvPlayerFrameInfo& audio_info) {
    return state->GetAudioData(audio_info);
}

bool AvPlayer::IsActive() {
    return state->IsActive();
}

u64 AvPlayer::CurrentTime() {
    return state->CurrentTime();
}

s32 AvPlayer::PostInit(const AvPlayerPostInitData& data) {
    state->PostInit(data);
    return 0;
}

void AvPlayer::Close(AvPlayer* player) {
    // The exchange lets exactly one caller through, so the player is not deleted twice.
    if (player->closing.exchange(true)) return;
    // On the controller or a pipeline thread the player cannot be destroyed
    // under the running thread.
    if (Kernel::Thread::CurrentOwner() ==
        static_cast<const AvPlayerStateCallback*>(player->state.get())) {
        // The owner compared above is the callback base address that AvPlayerSource::Start gives
        // its threads, hence the cast to that base. A delete here would have the thread join
        // itself.
        player->state->RequestDestruction([player] { delete player; });
        return;
    }
    // Inside a call of this player on this thread: its frames still run.
    if (std::find(t_calls.begin(), t_calls.end(), player) != t_calls.end()) {
        player->close_after_call = true;
        return;
    }
    delete player;
}

AvPlayer::CallScope::CallScope(AvPlayer* p) : player(p) {
    // The same player can be entered again from a callback and then stands in the list more than
    // once.
    t_calls.push_back(player);
}

AvPlayer::CallScope::~CallScope() {
    // Popping first leaves just the outer calls to search. With calls A, B, A the inner A still
    // finds the outer one and keeps the player; the outermost A finds none and deletes it. Nothing
    // may use the player after that scope has ended.
    t_calls.pop_back();
    if (player->close_after_call &&
        std::find(t_calls.begin(), t_calls.end(), player) == t_calls.end())
        delete player;
}

} // namespace Libraries::AvPlayer
