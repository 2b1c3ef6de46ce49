// The services module's shared state and table, the user service, the
// system service and the restart into another executable (LoadExec).
#include "runtime/system_services.h"
#include "runtime/system_services_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/compat.h"
#include "runtime/file.h"
#include "runtime/runtime.h"
#include "runtime/stop.h"
#include "runtime/runtime_options.h"

namespace services {

// Not recursive: fresh_id takes it, so code that already holds it must not call fresh_id.
std::mutex lock;

namespace {

int32_t next_id = 1;
// Stays set for the life of the process; the terminate call does not reset it, so initializing
// again brings no second login event.
bool login_event_delivered = false;

constexpr int32_t user_bad = static_cast<int32_t>(0x80960005);
constexpr int32_t user_no_event = static_cast<int32_t>(0x80960007);
constexpr int32_t user_too_small = static_cast<int32_t>(0x8096000A);
constexpr int32_t system_bad = static_cast<int32_t>(0x80A10003);
constexpr int32_t system_no_event = static_cast<int32_t>(0x80A10004);

constexpr size_t max_load_exec_args = 16;
// Longer texts are no guest path (the file layer's own limit) or argument
// (what start-up passes on).
constexpr size_t path_read_limit = 1024;
constexpr size_t arg_read_limit = 255;

const char* user_name_text() {
    const std::optional<std::string>& name = runtime_options().user_name;
    return name ? name->c_str() : "Roamer";
}

int32_t user_initialize() {
    printf("Runtime: %s\n", "UserService initialized (user 1 logged in)");
    return 0;
}

int32_t user_initial(int32_t* user) {
    if (!user) return user_bad;
    *user = 1;
    return 0;
}

// Fills four slots, so the caller's list must hold 16 bytes; -1 marks the slots without a user.
int32_t user_list(int32_t* list) {
    if (!list) return user_bad;
    const int32_t ids[4] = {1, -1, -1, -1};
    memcpy(list, ids, sizeof ids);
    return 0;
}

int32_t user_name(int32_t user, char* buffer, uint64_t size) {
    if (user != 1 || !buffer) return user_bad;
    const char* name = user_name_text();
    const size_t n = strlen(name);
    // The size must cover the terminator: "Roamer" needs 7 bytes, and with 6 the call fails and
    // leaves the buffer untouched.
    if (n + 1 > size) return user_too_small;
    memcpy(buffer, name, n + 1);
    return 0;
}

// Hands out the single login event for user 1 once, as two 32-bit words. Later calls report that
// there is no event, so a guest that polls until then comes to an end.
int32_t user_event(void* event) {
    if (!event) return user_bad;
    std::scoped_lock hold{lock};
    if (login_event_delivered) return user_no_event;
    login_event_delivered = true;
    const uint32_t login[2] = {0, 1};
    memcpy(event, login, sizeof login);
    return 0;
}

int32_t system_param(int32_t id, int32_t* value) {
    if (!value) return system_bad;
    switch (id) {
    case 1: {
        *value = static_cast<int32_t>(runtime_options().language);
        return 0;
    }
    case 2:
    case 3:
    case 1000:
        *value = 1;
        return 0;
    // Worked out for the present moment on each call, then divided by 60: an offset of 3600 gives
    // 60.
    case 4:
        *value = static_cast<int32_t>(compat_utc_offset(time(nullptr)) / 60);
        return 0;
    case 5:
    case 7:
        *value = 0;
        return 0;
    default:
        // An unknown id ends the run instead of returning an error. runtime_stop must not return,
        // as no value follows it.
        runtime_stop("STOP: unsupported system parameter %d\n", id);
    }
}

int32_t system_status(void* status) {
    if (!status) return system_bad;
    // The caller's structure must have room for these 12 bytes.
    memset(status, 0, 12);
    return 0;
}

int32_t system_event() {
    return system_no_event;
}

int32_t hide_splash() {
    printf("Runtime: %s\n", "SystemService: splash screen hidden");
    return 0;
}

int32_t launch_browser() {
    printf("Runtime: %s\n", "SystemService: web browser request ignored (offline)");
    return 0;
}

int32_t safe_area(void* info) {
    if (!info) return system_bad;
    const float ratio = 1.0f;
    memcpy(info, &ratio, sizeof ratio);
    return 0;
}

// The target is a file of /app0 itself: "." and ".." name directories, and
// anything but a regular file is no executable.
bool load_exec_name_ok(const char* path, size_t length) {
    // "/app0/eboot.bin" passes; "/app0/" alone and "/app0/bin/a.bin" do not. The string functions
    // below read up to the terminator, so the caller must have found one first.
    static const char app[] = "/app0/";
    const size_t n = sizeof app - 1;
    if (length <= n || memcmp(path, app, n) != 0) return false;
    const char* name = path + n;
    if (!strcmp(name, ".") || !strcmp(name, "..")) return false;
    return !strpbrk(name, "/\\");
}

bool load_exec_target_found(const char* path) {
    const int fd = runtime_file_open(path, 0);
    if (fd < 0) return false;
    uint8_t status[120];
    // Stays 0 when the status cannot be read, which then fails the regular-file test below. The
    // descriptor is closed in either case.
    uint16_t mode = 0;
    if (runtime_file_fstat(fd, status) == 0) memcpy(&mode, status + 8, sizeof mode);
    runtime_file_close(fd);
    return (mode & 0xF000) == 0x8000;
}

// Logs the request, checks the target, passes its name and arguments on through environment
// variables and restarts. Failures return before the environment is touched, so the guest carries
// on unchanged.
int32_t system_load_exec(const char* path, const char* const* argv) {
    size_t count = 0;
    // A null argv counts as no arguments, and those past the sixteenth are dropped.
    while (argv && count < max_load_exec_args && argv[count])
        ++count;
    // The length is bounded and the log prints by precision, so a path without a terminator is not
    // read past the limit. The 6 below is the length of "(null)".
    const size_t path_length = path ? strnlen(path, path_read_limit) : 0;
    printf("Runtime: SystemService LoadExec %.*s [", path ? static_cast<int>(path_length) : 6,
           path ? path : "(null)");
    for (size_t i = 0; i < count; ++i)
        printf("%s\"%.*s\"", i ? " " : "", static_cast<int>(strnlen(argv[i], arg_read_limit)),
               argv[i]);
    printf("]\n");

    char host[4096];
    // The order matters: a length equal to the limit means no terminator was found, and that is
    // ruled out before the name check and the translation read the path as a string.
    if (!path || path_length >= path_read_limit || !load_exec_name_ok(path, path_length) ||
        runtime_file_translate(path, host, sizeof host) != 0) {
        printf("Runtime: LoadExec target not supported (an executable in /app0 only)\n");
        return system_bad;
    }
    if (!load_exec_target_found(path)) {
        printf("Runtime: LoadExec target %s not found\n", path);
        return system_bad;
    }
    // For the restarted process, which inherits the environment and reads
    // them with its runtime options; nothing in this process reads them again.
    setenv("ZARN_EXECUTABLE", path + 6, 1);
    // Room for 255 characters and the terminator, so an argument is cut at the same length here as
    // in the log above.
    char name[32], value[arg_read_limit + 1];
    snprintf(value, sizeof value, "%zu", count);
    setenv("ZARN_GUEST_ARG_COUNT", value, 1);
    for (size_t i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "ZARN_GUEST_ARG_%zu", i);
        snprintf(value, sizeof value, "%.*s", static_cast<int>(strnlen(argv[i], arg_read_limit)),
                 argv[i]);
        setenv(name, value, 1);
    }
    // The report comes first because control does not come back from the restart; the function has
    // no return value after it.
    runtime_report();
    runtime_restart();
}

// The name the boot file carries for an export known only by its NID's
// value (a symbol "<prefix>_<16 hex digits>").
bool nid_of_hex_symbol(const char* symbol, char out[12]) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    const char* underscore = strrchr(symbol, '_');
    if (!underscore || strlen(underscore + 1) != 16) return false;
    char* end = nullptr;
    const uint64_t l = strtoull(underscore + 1, &end, 16);
    if (*end) return false;
    // Ten characters take the top 60 bits, six at a time from bit 58 down. The last four bits are
    // shifted up by two to make the eleventh, so a value of 1 gives ten "A" and then "E".
    for (int i = 0; i < 10; ++i)
        out[i] = alphabet[(l >> (58 - 6 * i)) & 0x3F];
    out[10] = alphabet[(l & 0xF) << 2];
    out[11] = '\0';
    return true;
}

// Filled by join and read through the table below. The counts of the four parts must add up to no
// more than export_count, since the copying does not check the index.
constinit runtime_export joined[export_count];
runtime_export_table table{joined, export_count};
std::once_flag joined_once;

void join() {
    size_t at = 0;
    for (const auto& [part, count] : {std::pair{user_system_exports, user_system_count},
                                      {net_exports, net_count},
                                      {dialog_exports, dialog_count},
                                      {playgo_exports, playgo_count}})
        for (size_t i = 0; i < count; ++i)
            joined[at++] = part[i];
    // Names every entry from its symbol; then the rows known by value only.
    runtime_lookup(table, "");
    // Has to follow the naming step, which would otherwise not yet have filled the names replaced
    // here. Only libSceDiscMap rows whose symbol ends in 16 hex digits change; the rest keep their
    // names.
    for (runtime_export& e : joined) {
        char nid[12];
        if (!strcmp(e.library, "libSceDiscMap") && nid_of_hex_symbol(e.symbol, nid))
            snprintf(e.name, sizeof e.name, "%s#%s", nid, e.library);
    }
}

} // namespace

// One counter serves every caller, starting at 1, so ids handed out to different services do not
// coincide.
int32_t fresh_id() {
    std::scoped_lock hold{lock};
    return next_id++;
}

int32_t fresh_id_result() {
    return fresh_id();
}

// Stands in the table for calls that need no work and only have to report success, such as
// sceUserServiceTerminate.
int32_t ok_void() {
    return 0;
}

runtime_export user_system_exports[] = {
    {"libSceUserService", "sceUserServiceInitialize", export_fn(user_initialize)},
    {"libSceUserService", "sceUserServiceTerminate", export_fn(ok_void)},
    {"libSceUserService", "sceUserServiceGetInitialUser", export_fn(user_initial)},
    {"libSceUserService", "sceUserServiceGetLoginUserIdList", export_fn(user_list)},
    {"libSceUserService", "sceUserServiceGetUserName", export_fn(user_name)},
    {"libSceUserService", "sceUserServiceGetEvent", export_fn(user_event)},
    {"libSceSystemService", "sceSystemServiceParamGetInt", export_fn(system_param)},
    {"libSceSystemService", "sceSystemServiceGetStatus", export_fn(system_status)},
    {"libSceSystemService", "sceSystemServiceReceiveEvent", export_fn(system_event)},
    {"libSceSystemService", "sceSystemServiceHideSplashScreen", export_fn(hide_splash)},
    {"libSceSystemService", "sceSystemServiceLaunchWebBrowser", export_fn(launch_browser)},
    {"libSceSystemService", "sceSystemServiceGetDisplaySafeAreaInfo", export_fn(safe_area)},
    {"libSceSystemService", "sceSystemServiceDisableMusicPlayer", export_fn(ok_void)},
    {"libSceSystemService", "sceSystemServiceLoadExec", export_fn(system_load_exec)},
};

} // namespace services

void* runtime_services_resolve(const char* import_name) {
    // The table is joined on the first lookup. Threads that arrive meanwhile wait until it is
    // complete, so no lookup sees a half-filled table.
    std::call_once(services::joined_once, services::join);
    return runtime_lookup(services::table, import_name);
}
