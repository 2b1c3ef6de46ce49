/* The offline answers of the user, network, online, voice, trophy, PlayGo,
 * mouse and disc-map libraries and the kernel's socket, select and fcntl
 * imports, one line per behaviour. "playgo" as the first argument runs the
 * PlayGo part alone. */
#include "services_guest.h"

/* Calls many system libraries in turn and prints what they answer, one group at a time, with no
   verdict beyond a few words such as "slept" or "untouched". Results are gathered in a small array
   r that the groups reuse, so a group must print before the next one starts. Output variables are
   often preset to odd values such as 9 or 0xEE, which show up in the text if a call leaves them
   alone. Handles and ids flow from the creating call into the later ones, so the order inside a
   group is fixed. */
ZARN_PROCESS_PARAM(0x05508001);

int sceUserServiceInitialize(const void* parameter);
int sceUserServiceGetInitialUser(int32_t* user);
int sceUserServiceGetLoginUserIdList(int32_t* list);
int sceUserServiceGetUserName(int32_t user, char* name, size_t size);
int sceUserServiceGetEvent(uint32_t* event);
int sceSystemServiceParamGetInt(int id, int32_t* value);
int sceSystemServiceGetStatus(void* status);
int sceSystemServiceReceiveEvent(void* event);
int sceSystemServiceHideSplashScreen(void);
int sceSystemServiceGetDisplaySafeAreaInfo(float* info);

int* sceNetErrnoLoc(void);
int sceNetInit(void);
int sceNetPoolCreate(const char* name, int size, int flags);
int sceNetInetPton(int family, const char* text, void* address);
const char* sceNetInetNtop(int family, const void* address, char* text, uint32_t size);
int sceNetSocket(const char* name, int family, int type, int protocol);
uint16_t sceNetHtons(uint16_t v);
uint32_t sceNetNtohl(uint32_t v);
int sceNetCtlGetState(int* state);
int sceNetCtlGetInfo(int code, void* info);
int sceNetCtlRegisterCallback(void* fn, void* arg, int* id);
int sceNetCtlGetNatInfo(uint32_t* info);
int sceHttpInit(int pool, int ssl, size_t size);
int sceHttpCreateEpoll(int context, uint64_t* handle);
int sceHttpSendRequest(int request, const void* data, size_t size);
int sceHttpWaitRequest(uint64_t handle, void* events, int count, int64_t timeout);
int sceNpGetState(int user, int* state);
int sceNpGetNpId(int user, void* id);
int sceNpAuthCreateAsyncRequest(const void* parameter);
int sceNpAuthPollAsync(int request, int* result);
int sceNpCmpNpId(const void* a, const void* b);
int sceNpMatching2Initialize(const void* parameter);
int sceVoiceCreatePort(int a, uint32_t* port);
int sceVoiceReadFromOPort(uint32_t port, void* data, uint32_t* size);
int sceAudioInOpen(int user, int type, int index, int length, int rate, int format);
int socket(int family, int type, int protocol);
int select(int count, void* r, void* w, void* e, const struct zarn_timeval* timeout);
int fcntl(int fd, int command, ...);

int sceNpTrophyCreateContext(int32_t* context, int user, uint32_t label, uint64_t options);
int sceNpTrophyCreateHandle(int32_t* handle);
int sceNpTrophyUnlockTrophy(int32_t context, int32_t handle, int32_t trophy, int32_t* platinum);
int sceNpTrophyGetGameInfo(int32_t context, int32_t handle, void* details, void* data);
int sceNpTrophyGetTrophyUnlockState(int32_t context, int32_t handle, void* flags, uint32_t* count);
int sceNpTrophyDestroyContext(int32_t context);

int scePlayGoInitialize(const void* parameter);
int scePlayGoOpen(uint32_t* handle, const void* parameter);
int scePlayGoClose(uint32_t handle);
int scePlayGoGetChunkId(uint32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count);
int scePlayGoGetLocus(uint32_t handle, const uint16_t* ids, uint32_t count, uint8_t* loci);
int scePlayGoGetProgress(uint32_t handle, const uint16_t* ids, uint32_t count, uint64_t* progress);
int scePlayGoGetInstallSpeed(uint32_t handle, uint32_t* speed);
int scePlayGoGetLanguageMask(uint32_t handle, uint64_t* mask);

int sceMouseInit(void);
int sceMouseOpen(int user, int type, int index, const void* parameter);
int sceMouseRead(int handle, void* data, int count);
int sceDiscMapIsRequestOnHDD(const char* path, uint64_t offset, uint64_t size, int* result);

/* Time in whole microseconds, used for differences: 1 s and 500000 ns give 1000500. Rounding down
   both ends cannot make a wait of at least N microseconds measure less than N. */
static uint64_t micros(void) {
    struct zarn_timespec t;
    clock_gettime(4, &t);
    return (uint64_t)t.sec * 1000000 + (uint64_t)t.nsec / 1000;
}

static void playgo(void) {
    uint32_t handle = 0;
    /* Filled with 9 so that entries beyond the reported count can be seen to be unwritten. */
    uint16_t ids[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint32_t count = 0;
    int r[4];
    r[0] = scePlayGoInitialize(0);
    r[1] = scePlayGoOpen(&handle, 0);
    r[2] = scePlayGoGetChunkId(handle, ids, 8, &count);
    printf("playgo: init %d open %d handle %u chunk ids %d: %u [%u %u %u %u]\n", r[0], r[1], handle,
           r[2], count, ids[0], ids[1], ids[2], ids[3]);
    /* Three variants of the same query: no array and no capacity, an array with capacity 0, and no
       place for the count. The count printed is read after they have run. */
    r[0] = scePlayGoGetChunkId(handle, 0, 0, &count);
    r[1] = scePlayGoGetChunkId(handle, ids, 0, &count);
    r[2] = scePlayGoGetChunkId(handle, ids, 8, 0);
    printf("playgo count only %d: %u; capacity 0: 0x%x; null count: 0x%x\n", r[0], count, r[1],
           r[2]);
    const uint16_t wanted[3] = {0, 1, 5};
    /* The marker 0xEE shows which of the three entries were written, even if the call returns an
       error. */
    uint8_t loci[3] = {0xEE, 0xEE, 0xEE};
    r[0] = scePlayGoGetLocus(handle, wanted, 3, loci);
    printf("playgo loci of 0 1 5: 0x%x [%u %u 0x%x]\n", r[0], loci[0], loci[1], loci[2]);
    uint64_t progress[2] = {7, 7};
    /* One id is asked for while the array has two entries, so the second 7 reveals a write beyond
       the requested count. */
    r[0] = scePlayGoGetProgress(handle, wanted, 1, progress);
    r[1] = scePlayGoGetProgress(handle, wanted, 0, progress);
    printf("playgo progress: %d %llu/%llu, count 0: 0x%x\n", r[0], (unsigned long long)progress[0],
           (unsigned long long)progress[1], r[1]);
    uint32_t speed = 0;
    uint64_t mask = 0;
    r[0] = scePlayGoGetInstallSpeed(handle, &speed);
    r[1] = scePlayGoGetLanguageMask(handle, &mask);
    printf("playgo speed %d: %u, languages %d: 0x%llx\n", r[0], speed, r[1],
           (unsigned long long)mask);
    r[0] = scePlayGoClose(handle);
    /* Literal handles from here on: 1 and 0 are tried after the close, whatever value the open
       call gave. */
    r[1] = scePlayGoGetChunkId(1, ids, 8, &count);
    r[2] = scePlayGoClose(1);
    r[3] = scePlayGoGetChunkId(0, ids, 8, &count);
    printf("playgo close %d, then handle 1: 0x%x 0x%x, handle 0: 0x%x\n", r[0], r[1], r[2], r[3]);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    /* The argument count is tested first, so argv[1] is not read when no argument was given. */
    if (args->argc > 1 && !strcmp(args->argv[1], "playgo")) {
        playgo();
        exit(0);
    }
    int r[6];
    int32_t user = 0, list[4];
    uint32_t event[2] = {9, 9};
    char name[16];
    r[0] = sceUserServiceInitialize(0);
    r[1] = sceUserServiceGetInitialUser(&user);
    r[2] = sceUserServiceGetLoginUserIdList(list);
    printf("user: %d %d user %d list %d: %d %d %d %d\n", r[0], r[1], user, r[2], list[0], list[1],
           list[2], list[3]);
    r[0] = sceUserServiceGetEvent(event);
    printf("event: %d type %u user %u\n", r[0], event[0], event[1]);
    /* Asks again straight after the first event was taken, to show what an emptied queue answers. */
    r[0] = sceUserServiceGetEvent(event);
    printf("event again: 0x%x\n", r[0]);
    /* Sizes on both sides of the limit: a name of six characters needs 7 bytes with its
       terminator. */
    r[0] = sceUserServiceGetUserName(1, name, 6);
    r[1] = sceUserServiceGetUserName(1, name, 7);
    r[2] = sceUserServiceGetUserName(2, name, 7);
    printf("name size 6: 0x%x, size 7: %d '%s', user 2: 0x%x\n", r[0], r[1], name, r[2]);
    int32_t values[5];
    const int ids[5] = {2, 3, 5, 7, 1000};
    for (int i = 0; i < 5; ++i)
        sceSystemServiceParamGetInt(ids[i], &values[i]);
    uint8_t status[16];
    /* The fill makes the end of the status record visible: bytes 11 and 12, printed below, lie on
       either side of a 12-byte boundary. */
    memset(status, 0xAA, sizeof status);
    float safe = 0;
    r[0] = sceSystemServiceGetStatus(status);
    /* Reuses the status buffer, so the two bytes printed are those left after both calls. */
    r[1] = sceSystemServiceReceiveEvent(status);
    r[2] = sceSystemServiceGetDisplaySafeAreaInfo(&safe);
    r[3] = sceSystemServiceParamGetInt(1, 0);
    /* The safe area is printed as a whole part and one decimal using integers: 1.5 becomes 1 and
       15 % 10 = 5. */
    printf("system: params %d %d %d %d %d, status %d [%x %x], event 0x%x, safe area %d %d.%d, "
           "null 0x%x\n",
           values[0], values[1], values[2], values[3], values[4], r[0], status[11], status[12],
           r[1], r[2], (int)safe, (int)(safe * 10) % 10, r[3]);
    sceSystemServiceHideSplashScreen();

    /* Networking: ids from one counter, addresses, unreachable sockets. */
    int id1 = sceNetPoolCreate("pool", 4096, 0), id2 = sceHttpInit(id1, 0, 4096);
    int netctl_id = 0;
    sceNetCtlRegisterCallback(0, 0, &netctl_id);
    uint64_t epoll = 0;
    r[0] = sceHttpCreateEpoll(id2, &epoll);
    printf("ids %d %d %d, http epoll %d: %llu\n", id1, id2, netctl_id, r[0],
           (unsigned long long)epoll);
    uint8_t address[4] = {0};
    r[0] = sceNetInetPton(2, "192.168.0.1", address);
    /* Parsed into the same array after the good address, so the bytes printed also tell whether a
       failed parse changes them. */
    r[1] = sceNetInetPton(2, "not an address", address);
    printf("pton: %d [%u.%u.%u.%u] %d\n", r[0], address[0], address[1], address[2], address[3],
           r[1]);
    *sceNetErrnoLoc() = 0;
    /* Errno was zeroed just before, so a value other than 0 below comes from this call. */
    r[0] = sceNetInetPton(28, "::1", address);
    printf("pton family 28: 0x%x errno %d\n", r[0], *sceNetErrnoLoc());
    char text[16];
    const char* shown = sceNetInetNtop(2, address, text, sizeof text);
    const char* none = sceNetInetNtop(28, address, text, sizeof text);
    /* Either pointer can be null, and a null must not reach %s. */
    printf("ntop: %s, family 28: %s errno %d\n", shown ? shown : "null", none ? none : "null",
           *sceNetErrnoLoc());
    r[0] = sceNetSocket("s", 2, 1, 0);
    /* On this little-endian machine the swaps give 0x3412 and 0x44332211. */
    printf("socket: 0x%x errno %d, htons 0x%x, ntohl 0x%x\n", r[0], *sceNetErrnoLoc(),
           sceNetHtons(0x1234), sceNetNtohl(0x11223344));
    int state = 9;
    /* The first word has its own marker, 0xFEED, and is printed in hex, apart from the three 9s. */
    uint32_t nat[4] = {0xFEED, 9, 9, 9};
    r[0] = sceNetCtlGetState(&state);
    r[1] = sceNetCtlGetInfo(1, text);
    r[2] = sceNetCtlGetNatInfo(nat);
    printf("netctl: %d state %d, info 0x%x, nat %d [%x %u %u %u]\n", r[0], state, r[1], r[2],
           nat[0], nat[1], nat[2], nat[3]);
    r[0] = sceHttpSendRequest(1, 0, 0);
    uint64_t before = micros();
    /* The wait is timed from outside: with a timeout of 20000 microseconds, a shorter measured
       time means the call came back early. */
    r[1] = sceHttpWaitRequest(epoll, 0, 1, 20000);
    uint64_t waited = micros() - before;
    printf("http: send 0x%x, wait %d %s\n", r[0], r[1],
           waited >= 20000 ? "slept" : "returned early");

    /* Online services: signed out, requests finish failed. */
    int request = sceNpAuthCreateAsyncRequest(0), result = 0;
    uint8_t a[20] = {1, 2, 3}, b[20] = {1, 2, 3};
    r[0] = sceNpGetState(1, &state);
    r[1] = sceNpAuthPollAsync(request, &result);
    /* Handed the array that is compared next, so the first comparison also shows whether this call
       altered it. */
    r[2] = sceNpGetNpId(1, a);
    r[3] = sceNpCmpNpId(a, b);
    /* Makes the two ids differ in one late byte, a[15] being 0, so a comparison of just the
       leading bytes would miss it. */
    b[15] = 1;
    r[4] = sceNpCmpNpId(a, b);
    r[5] = sceNpCmpNpId(a, 0);
    printf("np: state %d %d, request %d poll %d result 0x%x, np id 0x%x, compare %d 0x%x 0x%x, "
           "matching %d\n",
           r[0], state, request, r[1], result, r[2], r[3], r[4], r[5], sceNpMatching2Initialize(0));

    /* POSIX sockets, select and fcntl. */
    *__error() = 0;
    r[0] = socket(2, 1, 0);
    printf("socket: %d errno %d\n", r[0], *__error());
    uint8_t set[128] = {0};
    /* A set is passed here, while the later select calls pass none and so act as plain sleeps. */
    r[0] = select(1, set, 0, 0, 0);
    printf("select with a set: %d errno %d\n", r[0], *__error());
    /* The microsecond field may run to 999999, so bad is one above the limit; negative has a
       seconds value below zero. */
    struct zarn_timeval half = {0, 500000}, bad = {0, 1000000}, negative = {-1, 0};
    before = micros();
    r[0] = select(0, 0, 0, 0, &half);
    waited = micros() - before;
    /* The upper bound of 1.5 s catches a wait that is far too long, such as one caused by a mix-up
       of units. */
    printf("select 0.5 s: %d %s\n", r[0], waited >= 500000 && waited < 1500000 ? "slept" : "wrong");
    r[0] = select(0, 0, 0, 0, &bad);
    /* Errno is copied after each failing call because the next call may overwrite it. */
    int e1 = *__error();
    r[1] = select(0, 0, 0, 0, &negative);
    int e2 = *__error();
    /* POSIX lets select wait without end on a null timeout, so the guest goes on only if this call
       returns. */
    r[2] = select(0, 0, 0, 0, 0);
    printf("select 1000000 us: %d errno %d, negative: %d errno %d, no timeout: %d\n", r[0], e1,
           r[1], e2, r[2]);
    r[0] = fcntl(3, 3);
    r[1] = fcntl(-1, 3);
    /* Taken before the third fcntl; the errno of that one is read in the printf. */
    e1 = *__error();
    r[2] = fcntl(3, 8);
    printf("fcntl 3: %d, fd -1: %d errno %d, command 8: %d errno %d\n", r[0], r[1], e1, r[2],
           *__error());

    /* Voice and audio input. */
    uint32_t port = 0, size = 99;
    r[0] = sceVoiceCreatePort(0, &port);
    r[1] = sceVoiceCreatePort(0, 0);
    r[2] = sceVoiceReadFromOPort(port, 0, &size);
    printf("voice: %d port %u, null 0x%x, read %d size %u, audio in 0x%x\n", r[0], port, r[1], r[2],
           size, sceAudioInOpen(1, 0, 0, 256, 48000, 0));

    /* Trophies. */
    int32_t context = -5, handle = -5, platinum = 0;
    r[0] = sceNpTrophyCreateContext(&context, 1, 0, 0);
    r[1] = sceNpTrophyCreateHandle(&handle);
    r[2] = sceNpTrophyUnlockTrophy(context, handle, 7, &platinum);
    printf("trophy: context %d %d handle %d %d, unlock %d platinum %d\n", r[0], context, r[1],
           handle, r[2], platinum);
    uint64_t sized[3][64];
    /* Each record carries its claimed size in its first word. The buffers hold 512 bytes, so 4096
       claims more than there is, and 8 covers the size word alone. */
    const uint64_t sizes[3] = {8, 4096, 24};
    for (int i = 0; i < 3; ++i) {
        memset(sized[i], 0xAB, sizeof sized[i]);
        sized[i][0] = sizes[i];
    }
    sceNpTrophyGetGameInfo(context, handle, sized[0], sized[1]);
    sceNpTrophyGetGameInfo(context, handle, 0, sized[2]);
    /* For size 24 the record is words 0 to 2: words 1 and 2 lie inside it, while word 3 is the
       first one past its end and shows any overrun. */
    printf("trophy records: size 8 %s, size 4096 %s, size 24 [%llx %llx %llx]\n",
           sized[0][1] == 0xABABABABABABABABull ? "untouched" : "changed",
           sized[1][1] == 0xABABABABABABABABull ? "untouched" : "changed",
           (unsigned long long)sized[2][1], (unsigned long long)sized[2][2],
           (unsigned long long)sized[2][3]);
    uint8_t flags[16];
    uint32_t count = 9;
    /* Set to all ones so that the last byte, printed below, shows whether the whole 16-byte flag
       set was written. */
    memset(flags, 0xFF, sizeof flags);
    r[0] = sceNpTrophyGetTrophyUnlockState(context, handle, flags, &count);
    r[1] = sceNpTrophyGetTrophyUnlockState(0, handle, flags, &count);
    /* Destroyed after the state queries, which still need the context. */
    r[2] = sceNpTrophyDestroyContext(context);
    r[3] = sceNpTrophyDestroyContext(0);
    printf("trophy state %d flags %x count %u, context 0: 0x%x, destroy %d, destroy 0: 0x%x\n",
           r[0], flags[15], count, r[1], r[2], r[3]);

    /* Mouse and disc map. */
    uint8_t mouse[40];
    /* Bytes 0 and 39 are the first and last of the 40-byte buffer; printing both shows whether a
       read fills it to the end. */
    memset(mouse, 0xCC, sizeof mouse);
    r[0] = sceMouseInit();
    /* The handle returned here is what the two reads use. */
    r[1] = sceMouseOpen(1, 0, 0, 0);
    r[2] = sceMouseRead(r[1], mouse, 1);
    r[3] = sceMouseRead(r[1], mouse, 0);
    int on_hdd = 5;
    r[4] = sceDiscMapIsRequestOnHDD("/app0/x", 0, 16, &on_hdd);
    printf("mouse: init %d handle %d read %d [%x %x] count 0: 0x%x; disc map 0x%x\n", r[0], r[1],
           r[2], mouse[0], mouse[39], r[3], r[4]);
    exit(0);
}
