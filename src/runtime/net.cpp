// Networking, network control, HTTP and SSL, the online services, voice,
// audio input and the kernel's socket, select and fcntl imports, all
// answered offline: objects are made with fresh ids, every request fails,
// every socket is unreachable. Only address texts and byte order touch the
// host's network code.
#include "runtime/system_services_internal.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/compat.h"
#include "runtime/services.h"

namespace services {

namespace {

// The literals from 0x80000000 up do not fit in int32_t, so each is cast on purpose. The result is
// negative: 0x80410116 becomes -2143223530. A guest that tests a return value for being below zero
// therefore sees a failure.
constexpr int32_t net_family = static_cast<int32_t>(0x80410116);
// The low byte, 0x33, is 51, the same number that net_unreachable stores in net_errno alongside
// this code.
constexpr int32_t net_unreachable_code = static_cast<int32_t>(0x80410133);
constexpr int32_t netctl_bad = static_cast<int32_t>(0x80412107);
constexpr int32_t netctl_info_code = static_cast<int32_t>(0x80412108);
constexpr int32_t http_failed = static_cast<int32_t>(0x80431063);
constexpr int32_t http_bad = static_cast<int32_t>(0x80431077);
constexpr int32_t np_bad = static_cast<int32_t>(0x80550003);
constexpr int32_t np_signed_out_code = static_cast<int32_t>(0x80550006);
// Kept apart from np_bad so that np_compare can tell two differing ids from a null argument.
constexpr int32_t np_ids_differ = static_cast<int32_t>(0x80550609);
constexpr int32_t voice_bad = static_cast<int32_t>(0x8029000B);
constexpr int32_t audio_in_code = static_cast<int32_t>(0x80260109);

// The console's error numbers.
constexpr int guest_ebadf = 9;
constexpr int guest_einval = 22;
// The host's errno macros cannot stand in for these. On Linux, for example, EAFNOSUPPORT is 97 and
// ENETDOWN is 100, and the guest would read those as different errors.
constexpr int guest_eafnosupport = 47;
constexpr int guest_enetdown = 50;
constexpr int guest_enetunreach = 51;

// The guest's number for IPv4, used only to check the family argument. The host calls get AF_INET
// instead, so they do not depend on the two numbers being equal.
constexpr int32_t family_inet = 2;

// One value for every thread, as the library has it.
int32_t net_errno = 0;

// The guest gets the address itself and can read or write the value without another call. The
// variable has static storage, so the pointer stays good for the whole run. Nothing here sets it
// back to zero: after a success it still holds the last failure's number.
int32_t* net_errno_loc() {
    return &net_errno;
}

// Network order is big-endian, so a little-endian host swaps the bytes: port 80, 0x0050, becomes
// 0x5000. A real function is needed because the export table takes an address, and the host may
// define htons as a macro.
uint16_t net_htons(uint16_t v) {
    return htons(v);
}
uint16_t net_ntohs(uint16_t v) {
    return ntohs(v);
}
// The 32-bit counterpart: on a little-endian host 0x7F000001 becomes 0x0100007F, which lies in
// memory as the bytes 127, 0, 0, 1.
uint32_t net_htonl(uint32_t v) {
    return htonl(v);
}
uint32_t net_ntohl(uint32_t v) {
    return ntohl(v);
}

// Returns 1 when the text was parsed, 0 when it is no IPv4 address or a pointer is null, and a
// negative code for any other family. On success four bytes in network order are written to
// address; otherwise it is left alone. Only the family check touches net_errno.
int32_t net_pton(int32_t family, const char* text, void* address) {
    if (family != family_inet) {
        net_errno = guest_eafnosupport;
        return net_family;
    }
    // No IPv4 text is longer; the guest's text is read no further.
    char copy[16];
    const size_t n = text ? strnlen(text, sizeof copy) : sizeof copy;
    if (n == sizeof copy || !address) return 0;
    memcpy(copy, text, n + 1);
    // With AF_INET fixed, the host call can only answer 1 or 0, which is passed on as it is.
    return inet_pton(AF_INET, copy, address);
}

// Turns four address bytes in network order into text. Success returns the caller's own buffer, so
// nothing has to be freed; a null return means failure.
const char* net_ntop(int32_t family, const void* address, char* text, uint32_t size) {
    if (family != family_inet) {
        net_errno = guest_eafnosupport;
        return nullptr;
    }
    if (!address || !text) return nullptr;
    return inet_ntop(AF_INET, address, text, size);
}

// Shared by the socket, option, resolver and epoll calls of libSceNet. It takes no parameters, so
// whatever the guest passes is never looked at and its output buffers keep their old contents. The
// epoll wait is among them and returns at once, without sleeping out its timeout.
int32_t net_unreachable() {
    net_errno = guest_enetunreach;
    return net_unreachable_code;
}

// The answer is the same on every call: state 0 and success. The null check has to come first
// because the pointer is written through straight after it.
int32_t netctl_state(int32_t* state) {
    if (!state) return netctl_bad;
    *state = 0;
    return 0;
}

// Fails whatever item is asked for and writes nothing to the guest's output.
int32_t netctl_info() {
    return netctl_info_code;
}

// The first two arguments are dropped, not stored, so nothing here can ever call the guest back.
// The guest still gets a fresh id, which it can hand to the unregister call later.
int32_t netctl_register(void*, void*, int32_t* id) {
    if (!id) return netctl_bad;
    *id = fresh_id();
    return 0;
}

// Fills bytes 4 to 15 with the three words and leaves bytes 0 to 3 as the caller set them, so info
// must have room for 16 bytes. Copying with memcpy makes no demand on the alignment of the guest's
// pointer.
int32_t netctl_nat(void* info) {
    if (!info) return netctl_bad;
    const uint32_t words[3] = {0, 3, 0};
    memcpy(static_cast<uint8_t*>(info) + 4, words, sizeof words);
    return 0;
}

// Creating templates, connections and requests succeeds with fresh ids, so sending is the first
// step of a request to fail. The status, length and read calls end here too, and leave the guest's
// output variables unwritten.
int32_t http_fail() {
    return http_failed;
}

// The id is widened to 64 bits before 256 is added, so the sum is not done in 32-bit arithmetic. A
// fresh id of 5 gives the handle 261. Nothing is recorded under the handle, and http_wait ignores
// the one it is given.
int32_t http_epoll(int32_t, uint64_t* handle) {
    if (!handle) return http_bad;
    *handle = static_cast<uint64_t>(fresh_id()) + 256;
    return 0;
}

// Sleeps for the full timeout, then reports zero events and leaves the event buffer untouched.
// Without the sleep, a guest thread that waits in a loop would spin and use up a core. A zero or
// negative timeout returns at once.
int32_t http_wait(uint64_t, void*, int32_t, int64_t timeout_us) {
    if (timeout_us > 0) {
        const uint64_t us = static_cast<uint64_t>(timeout_us);
        // Microseconds become nanoseconds: 16000 turns into 16000000. A large int64_t can exceed
        // UINT64_MAX / 1000, and its product would wrap round to a short sleep, so it is clamped
        // to the longest one instead.
        compat_sleep_ns(us > UINT64_MAX / 1000 ? UINT64_MAX : us * 1000);
    }
    return 0;
}

// The first argument is ignored, so the state is 1 whoever is asked about.
int32_t np_state(int32_t, int32_t* state) {
    if (!state) return np_bad;
    *state = 1;
    return 0;
}

// Two answers are given: the poll itself succeeds, while the failure of the request travels
// through result. The request id is not checked, and the outcome is there on the very first poll,
// so a guest that polls until its request is done does not wait. A null result is allowed.
int32_t np_poll(int32_t, int32_t* result) {
    if (result) *result = np_signed_out_code;
    return 0;
}

// Serves both the NpId and the OnlineId comparison, so only the first 16 bytes count, and both
// arguments must have that many readable. Unlike memcmp it gives no ordering: any difference
// yields the same code. Bytes after a terminator inside the 16 are compared as well.
int32_t np_compare(const void* first, const void* second) {
    if (!first || !second) return np_bad;
    return memcmp(first, second, 16) == 0 ? 0 : np_ids_differ;
}

// The direct answer for the online calls that need an account, the same code np_poll reports for
// asynchronous ones. It reads no arguments and writes no outputs.
int32_t np_signed_out() {
    return np_signed_out_code;
}

// Only a number is handed out; no port object stands behind it. voice_info accordingly gives the
// same zeros for any port.
int32_t voice_port(int32_t, uint32_t* port) {
    if (!port) return voice_bad;
    *port = static_cast<uint32_t>(fresh_id());
    return 0;
}

int32_t voice_info(uint32_t, void* info) {
    if (!info) return voice_bad;
    // The count is the number of bytes the guest's buffer must hold. Raising it would overwrite
    // guest memory beyond the structure.
    memset(info, 0, 40);
    return 0;
}

// Success with a size of zero means that no voice data arrived. If size were left alone, the guest
// could take its old value for the amount read and play a buffer that was never filled.
int32_t voice_read(uint32_t, void*, uint32_t* size) {
    if (size) *size = 0;
    return 0;
}

// Also bound to the input and close calls, so no audio input call succeeds.
int32_t audio_in_open() {
    return audio_in_code;
}

// The POSIX convention: the number goes through runtime_errno and the return value is -1, whereas
// the libSceNet functions return the error code itself and use net_errno. The number passed in
// must be one of the guest constants, not a host macro.
int posix_fail(int guest_errno) {
    *runtime_errno() = guest_errno;
    return -1;
}

// The kernel's socket calls report 50 here, while their libSceNet counterparts report 51. Since
// socket itself fails, the guest gets no socket descriptor to use with the others.
int posix_net_down() {
    return posix_fail(guest_enetdown);
}

// Read directly from guest memory, so the layout is fixed: two 64-bit fields, 16 bytes in all. The
// host's own timeval may use other types and is not used for that reason.
struct guest_timeval {
    int64_t sec;
    int64_t usec;
};

// With no descriptors to watch, select is a plain sleep, a common POSIX idiom, and that is the
// part that works. A positive count with at least one set fails with guest_ebadf before the
// timeout is looked at. The sets themselves are never read or changed.
int posix_select(int32_t count, void* read_set, void* write_set, void* error_set,
                 const guest_timeval* timeout) {
    if (count > 0 && (read_set || write_set || error_set)) return posix_fail(guest_ebadf);
    // A null timeout asks for an endless wait. Nothing here could end it, so the call returns at
    // once.
    if (!timeout) return 0;
    // Microseconds must lie between 0 and 999999. Negative values have to be refused before the
    // casts below, where -1 would turn into the largest unsigned number.
    if (timeout->sec < 0 || timeout->usec < 0 || timeout->usec >= 1000000)
        return posix_fail(guest_einval);
    const uint64_t sec = static_cast<uint64_t>(timeout->sec);
    // The largest number of whole seconds whose nanoseconds still fit in 64 bits, 18446744072.
    // Room for almost one more second is taken off first, so adding the microsecond part cannot
    // overflow either.
    const uint64_t limit = (UINT64_MAX - 999999999) / 1000000000;
    // For 1 second and 500000 microseconds this is 1000000000 + 500000000, so 1500000000
    // nanoseconds. Beyond the limit the sleep is clamped, not wrapped.
    const uint64_t ns =
        sec > limit ? UINT64_MAX : sec * 1000000000 + static_cast<uint64_t>(timeout->usec) * 1000;
    compat_sleep_ns(ns);
    return 0;
}

// Variadic like the POSIX function, since the third argument is optional; it is never read.
// Commands 1 to 4 report success without storing anything, so a value set by one call is not
// remembered for the next.
int posix_fcntl(int32_t fd, int32_t command, ...) {
    // Only the sign is checked; a descriptor of zero or more is accepted without being looked up.
    // This test comes first, so a negative descriptor gives guest_ebadf even with an unknown
    // command, and prints nothing.
    if (fd < 0) return posix_fail(guest_ebadf);
    if (command >= 1 && command <= 4) return 0;
    // Leaves a trace of what the guest asked for before refusing it: command 5 on descriptor 3
    // prints "Runtime: fcntl(3, 5) unsupported".
    printf("Runtime: fcntl(%d, %d) unsupported\n", fd, command);
    return posix_fail(guest_einval);
}

} // namespace

// Each row ties a library and import name to its handler. The handlers have internal linkage, so
// this table is how code outside reaches them. There is no closing row, so a reader needs the
// element count. Many imports share a handler, and moving a row to another changes what the guest
// sees: sceHttpCreateRequestWithURL yields an id, then sceHttpSendRequest fails with http_failed.
// A handler that does take parameters must list them in the order the guest passes them.
runtime_export net_exports[] = {
    // libSceNet
    {"libSceNet", "sceNetInit", export_fn(ok_void)},
    {"libSceNet", "sceNetTerm", export_fn(ok_void)},
    {"libSceNet", "sceNetPoolDestroy", export_fn(ok_void)},
    {"libSceNet", "sceNetEpollDestroy", export_fn(ok_void)},
    {"libSceNet", "sceNetResolverDestroy", export_fn(ok_void)},
    {"libSceNet", "sceNetErrnoLoc", export_fn(net_errno_loc)},
    {"libSceNet", "sceNetPoolCreate", export_fn(fresh_id_result)},
    {"libSceNet", "sceNetEpollCreate", export_fn(fresh_id_result)},
    {"libSceNet", "sceNetResolverCreate", export_fn(fresh_id_result)},
    {"libSceNet", "sceNetHtons", export_fn(net_htons)},
    {"libSceNet", "sceNetNtohs", export_fn(net_ntohs)},
    {"libSceNet", "sceNetHtonl", export_fn(net_htonl)},
    {"libSceNet", "sceNetNtohl", export_fn(net_ntohl)},
    {"libSceNet", "sceNetInetPton", export_fn(net_pton)},
    {"libSceNet", "sceNetInetNtop", export_fn(net_ntop)},
    {"libSceNet", "sceNetAccept", export_fn(net_unreachable)},
    {"libSceNet", "sceNetBind", export_fn(net_unreachable)},
    {"libSceNet", "sceNetConnect", export_fn(net_unreachable)},
    {"libSceNet", "sceNetEpollAbort", export_fn(net_unreachable)},
    {"libSceNet", "sceNetEpollControl", export_fn(net_unreachable)},
    {"libSceNet", "sceNetEpollWait", export_fn(net_unreachable)},
    {"libSceNet", "sceNetGetsockname", export_fn(net_unreachable)},
    {"libSceNet", "sceNetGetsockopt", export_fn(net_unreachable)},
    {"libSceNet", "sceNetListen", export_fn(net_unreachable)},
    {"libSceNet", "sceNetRecv", export_fn(net_unreachable)},
    {"libSceNet", "sceNetRecvfrom", export_fn(net_unreachable)},
    {"libSceNet", "sceNetResolverStartAton", export_fn(net_unreachable)},
    {"libSceNet", "sceNetResolverStartNtoa", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSend", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSendto", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSetsockopt", export_fn(net_unreachable)},
    {"libSceNet", "sceNetShutdown", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSocket", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSocketAbort", export_fn(net_unreachable)},
    {"libSceNet", "sceNetSocketClose", export_fn(net_unreachable)},
    // libSceNetCtl
    {"libSceNetCtl", "sceNetCtlGetState", export_fn(netctl_state)},
    {"libSceNetCtl", "sceNetCtlGetInfo", export_fn(netctl_info)},
    {"libSceNetCtl", "sceNetCtlRegisterCallback", export_fn(netctl_register)},
    {"libSceNetCtl", "sceNetCtlCheckCallback", export_fn(ok_void)},
    {"libSceNetCtl", "sceNetCtlUnregisterCallback", export_fn(ok_void)},
    {"libSceNetCtl", "sceNetCtlGetNatInfo", export_fn(netctl_nat)},
    // libSceHttp, libSceSsl
    {"libSceHttp", "sceHttpInit", export_fn(fresh_id_result)},
    {"libSceSsl", "sceSslInit", export_fn(fresh_id_result)},
    {"libSceHttp", "sceHttpCreateTemplate", export_fn(fresh_id_result)},
    {"libSceHttp", "sceHttpCreateConnectionWithURL", export_fn(fresh_id_result)},
    {"libSceHttp", "sceHttpCreateRequestWithURL", export_fn(fresh_id_result)},
    {"libSceHttp", "sceHttpSendRequest", export_fn(http_fail)},
    {"libSceHttp", "sceHttpGetStatusCode", export_fn(http_fail)},
    {"libSceHttp", "sceHttpGetResponseContentLength", export_fn(http_fail)},
    {"libSceHttp", "sceHttpReadData", export_fn(http_fail)},
    {"libSceHttp", "sceHttpCreateEpoll", export_fn(http_epoll)},
    {"libSceHttp", "sceHttpWaitRequest", export_fn(http_wait)},
    {"libSceHttp", "sceHttpTerm", export_fn(ok_void)},
    {"libSceHttp", "sceHttpDeleteTemplate", export_fn(ok_void)},
    {"libSceHttp", "sceHttpSetNonblock", export_fn(ok_void)},
    {"libSceHttp", "sceHttpSetConnectTimeOut", export_fn(ok_void)},
    {"libSceHttp", "sceHttpsEnableOption", export_fn(ok_void)},
    {"libSceHttp", "sceHttpsDisableOption", export_fn(ok_void)},
    {"libSceHttp", "sceHttpAddRequestHeader", export_fn(ok_void)},
    {"libSceHttp", "sceHttpSetRequestContentLength", export_fn(ok_void)},
    {"libSceHttp", "sceHttpDeleteConnection", export_fn(ok_void)},
    {"libSceHttp", "sceHttpDeleteRequest", export_fn(ok_void)},
    {"libSceHttp", "sceHttpAbortWaitRequest", export_fn(ok_void)},
    {"libSceHttp", "sceHttpDestroyEpoll", export_fn(ok_void)},
    {"libSceHttp", "sceHttpSetEpoll", export_fn(ok_void)},
    {"libSceHttp", "sceHttpUnsetEpoll", export_fn(ok_void)},
    {"libSceSsl", "sceSslTerm", export_fn(ok_void)},
    // The online services
    {"libSceNpManager", "sceNpGetState", export_fn(np_state)},
    {"libSceNpWebApi", "sceNpWebApiInitialize", export_fn(fresh_id_result)},
    {"libSceNpManager", "sceNpRegisterStateCallback", export_fn(fresh_id_result)},
    {"libSceNpManager", "sceNpRegisterPlusEventCallback", export_fn(fresh_id_result)},
    {"libSceNpManager", "sceNpRegisterGamePresenceCallback", export_fn(ok_void)},
    {"libSceNpManager", "sceNpCreateAsyncRequest", export_fn(fresh_id_result)},
    {"libSceNpAuth", "sceNpAuthCreateAsyncRequest", export_fn(fresh_id_result)},
    {"libSceNpUtility", "sceNpLookupCreateTitleCtx", export_fn(fresh_id_result)},
    {"libSceNpScore", "sceNpScoreCreateRequest", export_fn(fresh_id_result)},
    {"libSceNpTus", "sceNpTusCreateRequest", export_fn(fresh_id_result)},
    {"libSceNpUtility", "sceNpLookupCreateAsyncRequest", export_fn(fresh_id_result)},
    {"libSceNpScore", "sceNpScoreCreateNpTitleCtx", export_fn(fresh_id_result)},
    {"libSceNpTus", "sceNpTusCreateNpTitleCtx", export_fn(fresh_id_result)},
    {"libSceNpManager", "sceNpPollAsync", export_fn(np_poll)},
    {"libSceNpAuth", "sceNpAuthPollAsync", export_fn(np_poll)},
    {"libSceNpUtility", "sceNpLookupPollAsync", export_fn(np_poll)},
    {"libSceNpScore", "sceNpScorePollAsync", export_fn(np_poll)},
    {"libSceNpTus", "sceNpTusPollAsync", export_fn(np_poll)},
    {"libSceNpCommon", "sceNpCmpNpId", export_fn(np_compare)},
    {"libSceNpCommon", "sceNpCmpOnlineId", export_fn(np_compare)},
    {"libSceNpManager", "sceNpGetOnlineId", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpGetNpId", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpCheckNpAvailability", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpGetParentalControlInfo", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpCheckPlus", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpGetGamePresenceStatus", export_fn(np_signed_out)},
    {"libSceNpAuth", "sceNpAuthGetAuthorizationCode", export_fn(np_signed_out)},
    {"libSceNpUtility", "sceNpLookupNpId", export_fn(np_signed_out)},
    {"libSceNpSignaling", "sceNpSignalingGetPeerNetInfo", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiCreateContext", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiCreateRequest", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiSendRequest", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiReadData", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiGetHttpStatusCode", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiGetHttpResponseHeaderValue", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiGetHttpResponseHeaderValueLength", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiCreatePushEventFilter", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiRegisterPushEventCallback", export_fn(np_signed_out)},
    {"libSceNpWebApi", "sceNpWebApiUtilityParseNpId", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2ContextStart", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2CreateJoinRoom", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2JoinRoom", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2LeaveRoom", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SearchRoom", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2GetServerId", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2GetWorldInfoList", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2GetLobbyInfoList", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2JoinLobby", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2LeaveLobby", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2GrantRoomOwner", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2KickoutRoomMember", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SetRoomDataExternal", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SetRoomDataInternal", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SetRoomMemberDataInternal", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SignalingGetConnectionStatus", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2SignalingGetPingInfo", export_fn(np_signed_out)},
    {"libSceNpSignaling", "sceNpSignalingActivateConnection", export_fn(np_signed_out)},
    {"libSceNpSignaling", "sceNpSignalingGetConnectionStatus", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreCensorComment", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreSanitizeComment", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreGetBoardInfo", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreGetGameData", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreGetRankingByNpIdPcId", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreGetRankingByRange", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreRecordGameData", export_fn(np_signed_out)},
    {"libSceNpScore", "sceNpScoreRecordScore", export_fn(np_signed_out)},
    {"libSceNpMatching2", "sceNpMatching2CreateContext", export_fn(np_signed_out)},
    {"libSceNpSignaling", "sceNpSignalingCreateContext", export_fn(np_signed_out)},
    {"libSceNpSignaling", "sceNpSignalingGetConnectionInfo", export_fn(np_signed_out)},
    {"libSceNpTus", "sceNpTusGetDataAsync", export_fn(np_signed_out)},
    {"libSceNpTus", "sceNpTusSetDataAsync", export_fn(np_signed_out)},
    {"libSceNpTus", "sceNpTusGetFriendsDataStatusAsync", export_fn(np_signed_out)},
    {"libSceNpManager", "sceNpUnregisterStateCallback", export_fn(ok_void)},
    {"libSceNpManager", "sceNpUnregisterPlusEventCallback", export_fn(ok_void)},
    {"libSceNpManager", "sceNpCheckCallback", export_fn(ok_void)},
    {"libSceNpManager", "sceNpSetNpTitleId", export_fn(ok_void)},
    {"libSceNpManager", "sceNpNotifyPlusFeature", export_fn(ok_void)},
    {"libSceNpManager", "sceNpSetContentRestriction", export_fn(ok_void)},
    {"libSceNpManager", "sceNpDeleteRequest", export_fn(ok_void)},
    {"libSceNpManager", "sceNpAbortRequest", export_fn(ok_void)},
    {"libSceNpAuth", "sceNpAuthDeleteRequest", export_fn(ok_void)},
    {"libSceNpUtility", "sceNpLookupDeleteTitleCtx", export_fn(ok_void)},
    {"libSceNpUtility", "sceNpLookupDeleteRequest", export_fn(ok_void)},
    {"libSceNpUtility", "sceNpLookupAbortRequest", export_fn(ok_void)},
    {"libSceNpScore", "sceNpScoreDeleteNpTitleCtx", export_fn(ok_void)},
    {"libSceNpScore", "sceNpScoreDeleteRequest", export_fn(ok_void)},
    {"libSceNpScore", "sceNpScoreAbortRequest", export_fn(ok_void)},
    {"libSceNpScore", "sceNpScoreSetPlayerCharacterId", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiTerminate", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiDeleteRequest", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiAbortRequest", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiDeleteContext", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiDeletePushEventFilter", export_fn(ok_void)},
    {"libSceNpWebApi", "sceNpWebApiUnregisterPushEventCallback", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2Initialize", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2Terminate", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2ContextStop", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2DestroyContext", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2RegisterContextCallback", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2RegisterLobbyEventCallback", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2RegisterRoomEventCallback", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2RegisterSignalingCallback", export_fn(ok_void)},
    {"libSceNpMatching2", "sceNpMatching2SetDefaultRequestOptParam", export_fn(ok_void)},
    {"libSceNpSignaling", "sceNpSignalingInitialize", export_fn(ok_void)},
    {"libSceNpSignaling", "sceNpSignalingTerminate", export_fn(ok_void)},
    {"libSceNpSignaling", "sceNpSignalingDeleteContext", export_fn(ok_void)},
    {"libSceNpSignaling", "sceNpSignalingDeactivateConnection", export_fn(ok_void)},
    {"libSceNpSignaling", "sceNpSignalingTerminateConnection", export_fn(ok_void)},
    {"libSceNpTus", "sceNpTusDeleteNpTitleCtx", export_fn(ok_void)},
    {"libSceNpTus", "sceNpTusDeleteRequest", export_fn(ok_void)},
    {"libSceRemoteplay", "sceRemoteplayInitialize", export_fn(ok_void)},
    // Voice chat and audio input
    {"libSceVoice", "sceVoiceCreatePort", export_fn(voice_port)},
    {"libSceVoice", "sceVoiceGetPortInfo", export_fn(voice_info)},
    {"libSceVoice", "sceVoiceReadFromOPort", export_fn(voice_read)},
    {"libSceVoice", "sceVoiceWriteToIPort", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceInit", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceEnd", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceStart", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceStop", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceDeletePort", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceConnectIPortToOPort", export_fn(ok_void)},
    {"libSceVoice", "sceVoiceDisconnectIPortFromOPort", export_fn(ok_void)},
    {"libSceAudioIn", "sceAudioInOpen", export_fn(audio_in_open)},
    {"libSceAudioIn", "sceAudioInInput", export_fn(audio_in_open)},
    {"libSceAudioIn", "sceAudioInClose", export_fn(audio_in_open)},
    // The kernel's POSIX socket, select and fcntl imports
    {"libkernel", "accept", export_fn(posix_net_down)},
    {"libkernel", "bind", export_fn(posix_net_down)},
    {"libkernel", "connect", export_fn(posix_net_down)},
    {"libkernel", "listen", export_fn(posix_net_down)},
    {"libkernel", "recv", export_fn(posix_net_down)},
    {"libkernel", "send", export_fn(posix_net_down)},
    {"libkernel", "setsockopt", export_fn(posix_net_down)},
    {"libkernel", "socket", export_fn(posix_net_down)},
    {"libkernel", "select", export_fn(posix_select)},
    {"libkernel", "fcntl", export_fn(posix_fcntl)},
};

} // namespace services
