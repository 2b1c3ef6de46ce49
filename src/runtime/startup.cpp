#include "runtime/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "gpu/shim/zarngpu.h"
#include "hooks/hooks.h"
#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/binding.h"
#include "runtime/boot_file.h"
#include "runtime/compat.h"
#include "runtime/fault.h"
#include "runtime/file.h"
#include "runtime/libc.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/sfo.h"
#include "runtime/thread.h"

size_t page_size = 4096;
uint8_t* image = nullptr;
uint64_t image_size = 0;
bool gpu_enabled = false;
volatile bool entered_game = false;
uint64_t import_count = 0;
uint64_t module_count = 0;
linked_module modules[max_linked_modules];
char (*names)[import_name_size] = nullptr;

namespace {

// Priority 101 runs ahead of every default-priority static initialiser.
__attribute__((constructor(101))) void run_environment_aliases() {
    fh_environment_aliases();
}

const char usage[] = "Usage: %s boot.bin [--cpu-only] [--strict-imports] [--check-imports] "
                     "[--content-profile file] [--app0 dir] [--user dir] [--patches file] "
                     "[--timeout seconds] | --vulkan-only\n";

struct options {
    const char* boot = nullptr;
    bool cpu_only = false;
    bool strict = false;
    bool check = false;
    bool game_hooks = false;
    const char* content_profile = nullptr;
    const char* app0 = nullptr;
    const char* user = nullptr;
    const char* patches = nullptr;
};

bool set_not_empty(const char* name) {
    const char* v = getenv(name);
    return v && *v;
}

// 0 on success, else the index of the offending argument.
int parse_options(int argc, char** argv, options* o) {
    o->boot = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char* ignored;
        if (!strcmp(a, "--cpu-only"))
            o->cpu_only = true;
        else if (!strcmp(a, "--strict-imports"))
            o->strict = true;
        else if (!strcmp(a, "--check-imports"))
            o->check = true;
        else if (!strcmp(a, "--game-hooks"))
            o->game_hooks = true;
        else if (!strcmp(a, "--content-profile")) {
            if (!value(&o->content_profile)) return i;
        } else if (!strcmp(a, "--app0")) {
            if (!value(&o->app0)) return i;
        } else if (!strcmp(a, "--user")) {
            if (!value(&o->user)) return i;
        } else if (!strcmp(a, "--patches")) {
            if (!value(&o->patches)) return i;
        } else if (!strcmp(a, "--timeout")) {
            // Parsed as a decimal number; nothing depends on it.
            if (!value(&ignored)) return i;
            (void)strtoul(ignored, nullptr, 10);
        } else
            return i;
    }
    return 0;
}

void map_image(const boot_file& boot) {
    size_t rounded = (boot.image_size + page_size - 1) / page_size * page_size;
    void* p = runtime_low_map(rounded, 3);
    if (!p) p = platform::commit_anywhere(rounded, platform::prot_read | platform::prot_write);
    if (!p) fail("VirtualAlloc failed");
    image = static_cast<uint8_t*>(p);
    image_size = boot.image_size;
    printf("Image base: %p (guest code addresses in traces are image offsets from here)\n", p);
    if (getenv("ZARN_LOW_IMAGE") && reinterpret_cast<uint64_t>(p) + rounded > 0x80000000ull)
        printf("ZARN_LOW_IMAGE: no free host range below 2 GiB, image stays high\n");
}

uint64_t redirect_tcb_loads(const boot_file& boot) {
    static const uint8_t load[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    const uint32_t offset = runtime_thread_tcb_offset();
    uint64_t count = 0;
    for (uint64_t s = 0; s < boot.segment_count; ++s) {
        const boot_segment& seg = boot.segments[s];
        if (!(seg.flags & SEG_EXEC) || seg.size < 9) continue;
        uint8_t* p = image + seg.offset;
        for (uint64_t i = 0; i + 9 <= seg.size;) {
            if (memcmp(p + i, load, 9) == 0) {
                memcpy(p + i + 5, &offset, 4);
                ++count;
                i += 9;
            } else {
                ++i;
            }
        }
    }
    printf("Guest TCB loads redirected to the TEB TLS slot: %llu\n",
           static_cast<unsigned long long>(count));
    return count;
}

void set_protections(const boot_file& boot) {
    protect_stubs();
    size_t rounded = (boot.image_size + page_size - 1) / page_size * page_size;
    protect(image, rounded, 0);
    for (uint64_t s = 0; s < boot.segment_count; ++s) {
        const boot_segment& seg = boot.segments[s];
        size_t size = (seg.size + page_size - 1) / page_size * page_size;
        if (size) protect(image + seg.offset, size, seg.flags);
    }
    if (!boot_is_executable(&boot, boot.entry)) fail("entry is not executable");
    printf("Mapped %llu bytes, %llu segments; applied %llu relocations\n",
           static_cast<unsigned long long>(boot.image_size),
           static_cast<unsigned long long>(boot.segment_count),
           static_cast<unsigned long long>(boot.reloc_count));
}

void apply_title_hooks(const options& o, const boot_file& boot, const char* title_id) {
    const boot_segment* segs = boot.segments;
    const uint64_t count = boot.segment_count;
    if (o.patches) apply_patches(o.patches, segs, count, boot.relocations, boot.reloc_count);
    if (gpu_enabled) {
        if (o.game_hooks) {
            install_points_multiplier(segs, count, image_size);
            install_cheats(segs, count, image_size);
            install_actor_watch(segs, count, image_size);
            install_stat_multipliers(segs, count, image_size);
        } else {
            printf("Game hooks: none for title %s (Emberfall III cheats and multipliers off)\n",
                   title_id[0] ? title_id : "?");
        }
        if (runtime_switch_on("ZARN_EOP_TICK_WAIT")) patch_eop_tick_wait(image_size);
        if (runtime_switch_on("ZARN_SOUND_LOG")) install_sound_log(image_size);
        if (runtime_switch_on("ZARN_SCRIPT_TRACE")) install_script_trace(image_size);
        if (runtime_switch_on("ZARN_PLAYER_POS")) install_player_pos(image_size);
        if (runtime_switch_on("ZARN_DT_SCAN")) install_dt_scan(segs, count);
    }
    if (set_not_empty("ZARN_JOB_SPIN") || runtime_switch_on("ZARN_JOB_SLEEP"))
        patch_job_spin(image_size,
                       set_not_empty("ZARN_JOB_SPIN") ? getenv("ZARN_JOB_SPIN") : nullptr,
                       runtime_switch_on("ZARN_JOB_SLEEP"));
    if (runtime_switch_on("ZARN_CB_WATCH")) cbw_install(image_size);
    if (runtime_switch_on("ZARN_FH1_BIND_RETRY")) fbr_install(image_size);
    if (gpu_enabled) {
        fh_res_sites sites{};
        const char* label = "FH3";
        uint64_t found = 0;
        const bool res = set_not_empty("ZARN_FH3_RES");
        const bool res_log = runtime_switch_on("ZARN_FH3_RES_LOG");
        if (res || res_log) found = fh_res_find(image_size, &sites, &label);
        if (res)
            patch_fh3_resolution(&sites, found, label, getenv("ZARN_FH3_RES"),
                                 runtime_switch_on("ZARN_FH3_RES_ALL"));
        patch_fh3_rt_heap(image_size);
        if (found && res_log) {
            bool room = false;
            for (uint64_t s = 0; s < count && !room; ++s)
                room = fh_res_struct >= segs[s].offset && segs[s].size >= 0x88 &&
                       fh_res_struct - segs[s].offset <= segs[s].size - 0x88;
            if (room) {
                runtime_start_detached(fh3_res_log, nullptr);
                printf("%s resolution: logging the video structure at %#llx\n", label,
                       static_cast<unsigned long long>(fh_res_struct));
            }
        }
        if (runtime_pad_mouse_camera()) install_game_callbacks(segs, count, image_size);
        if (runtime_pad_mouse_camera()) install_call98_log(segs, count, image_size);
    }
}

// Names what the back end reports as started, never more.
const char* gpu_started_text(uint32_t started) {
    const bool window = started & ZARNGPU_STARTED_WINDOW;
    const bool presenter = started & ZARNGPU_STARTED_PRESENTER;
    if (window && presenter) return "window and Vulkan presenter";
    if (presenter) return "Vulkan presenter";
    return window ? "window" : "nothing";
}

void start_linked_modules(const boot_file& boot) {
    for (uint64_t i = 0; i < module_count; ++i)
        if (!boot_is_executable(&boot, modules[i].init)) fail("module init is not executable");
    for (uint64_t i = 0; i < module_count; ++i)
        if (modules[i].tls_index)
            runtime_set_module_tls(modules[i].tls_index, image + modules[i].tls_offset,
                                   modules[i].tls_filesz, modules[i].tls_memsz);
    runtime_set_main_tls(image + boot.tls_offset, boot.tls_filesz, boot.tls_memsz, boot.tls_align);
    runtime_thread_attach_main();
    runtime_set_procparam(reinterpret_cast<uint64_t>(image + boot.procparam_offset));
    for (uint64_t i = 0; i < module_count; ++i) {
        printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
               static_cast<unsigned long long>(i), static_cast<unsigned long long>(modules[i].init),
               static_cast<unsigned long long>(boot.binding_count));
        auto init =
            reinterpret_cast<int (*)(uint64_t, uint64_t, uint64_t)>(image + modules[i].init);
        int result = init(0, 0, 0);
        printf("Module %llu initializer returned %d\n", static_cast<unsigned long long>(i), result);
        if (result != 0) fail("module initializer failed");
    }
}

void guest_exit() {
    puts("Runtime: process finalizer callback reached");
}

struct argument_block {
    uint64_t argc;
    const char* argv[18];
};

char program_name[256];

[[noreturn]] void enter_game(const boot_file& boot) {
    static argument_block block{};
    printf("Entering original x86-64 code at guest offset 0x%llx\n",
           static_cast<unsigned long long>(boot.entry));
    entered_game = true;
    snprintf(program_name, sizeof program_name, "/app0/%s", runtime_executable_name());
    block.argc = 1;
    block.argv[0] = program_name;
    const char* args[16];
    size_t n = runtime_guest_args(args, 16);
    if (runtime_guest_args_are_argv()) {
        for (size_t i = 0; i < n; ++i)
            block.argv[i] = args[i];
        block.argc = n;
    } else {
        for (size_t i = 0; i < n; ++i)
            block.argv[1 + i] = args[i];
        block.argc = 1 + n;
    }
    block.argv[block.argc] = nullptr;
    if (block.argc >= 2) {
        printf("Guest arguments:");
        for (size_t i = runtime_guest_args_are_argv() ? 0 : 1; i < block.argc; ++i)
            printf(" %s", block.argv[i]);
        printf("\n");
    }
    auto entry = reinterpret_cast<void (*)(argument_block*, void (*)())>(image + boot.entry);
    entry(&block, guest_exit);
    fail("entry unexpectedly returned");
}

struct detached_start {
    void* (*body)(void*);
    void* arg;
};

void* run_detached(void* start) {
    const detached_start s = *static_cast<detached_start*>(start);
    delete static_cast<detached_start*>(start);
    // The creator's GS base would hand this thread the creator's control
    // block; cleared, a guest thread-pointer read here faults instead.
    platform::gs_clear_thread();
    platform::ensure_alt_stack();
    return s.body(s.arg);
}

} // namespace

void runtime_start_detached(void* (*body)(void*), void* arg) {
    auto* start = new (std::nothrow) detached_start{body, arg};
    if (!start) return;
    pthread_t t;
    if (pthread_create(&t, nullptr, run_detached, start) == 0)
        pthread_detach(t);
    else
        delete start;
}

void runtime_load_boot(const char* path, bool strict, boot_file* boot) {
    boot_read(path, strict, boot);
    map_image(*boot);
    boot_read_image(boot, image);
}

void fail(const char* message) {
    fprintf(stderr, "ERROR: %s\n", message);
    // Many failures come after the window, back-end and guest threads exist:
    // host exit handlers and destructors must not run under them.
    runtime_exit_now(1);
}

void* allocate(size_t size) {
    void* p = runtime_low_map(size, 3);
    if (!p) p = platform::commit_anywhere(size, platform::prot_read | platform::prot_write);
    if (!p) fail("VirtualAlloc failed");
    return p;
}

void protect(void* address, size_t size, uint64_t flags) {
    uint32_t prot = platform::prot_none;
    if (flags & SEG_EXEC) prot = platform::prot_exec | platform::prot_read;
    if (flags & SEG_WRITE) prot |= platform::prot_read | platform::prot_write;
    if (flags & SEG_READ) prot |= platform::prot_read;
    if (!platform::protect(address, size, prot)) fail("VirtualProtect failed");
    platform::flush_instruction_cache(address, size);
}

void runtime_exit_now(int code) {
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

namespace {

bool args_built = false;
bool args_are_argv = false;
char arg_text[16][256];
const char* arg_list[16];
size_t arg_count = 0;

void build_guest_args() {
    args_built = true;
    if (const char* n = getenv("ZARN_GUEST_ARG_COUNT")) {
        long count = strtol(n, nullptr, 10);
        if (count <= 0) return;
        args_are_argv = true;
        if (count > 16) count = 16;
        for (long i = 0; i < count; ++i) {
            char name[32];
            snprintf(name, sizeof name, "ZARN_GUEST_ARG_%ld", i);
            const char* v = getenv(name);
            snprintf(arg_text[i], sizeof arg_text[i], "%s", v ? v : "");
            arg_list[arg_count++] = arg_text[i];
        }
        return;
    }
    const char* v = getenv("ZARN_GUEST_ARGS");
    if (!v) return;
    char text[512];
    snprintf(text, sizeof text, "%s", v);
    for (char* p = text; *p && arg_count < 16;) {
        while (*p == ' ')
            ++p;
        if (!*p) break;
        char* start = p;
        while (*p && *p != ' ')
            ++p;
        size_t len = static_cast<size_t>(p - start);
        if (len > 255) len = 255;
        memcpy(arg_text[arg_count], start, len);
        arg_text[arg_count][len] = '\0';
        arg_list[arg_count] = arg_text[arg_count];
        ++arg_count;
    }
}

} // namespace

size_t runtime_guest_args(const char** out, size_t max) {
    if (!args_built) build_guest_args();
    size_t n = arg_count < max ? arg_count : max;
    for (size_t i = 0; i < n; ++i)
        out[i] = arg_list[i];
    return n;
}

bool runtime_guest_args_are_argv() {
    if (!args_built) build_guest_args();
    return args_are_argv;
}

void runtime_restart() {
    fflush(stdout);
    fflush(stderr);
    const char* command = getenv("ZARN_RESTART_COMMAND");
    puts("Runtime: restarting through run.py");
    fflush(stdout);
    if (!command || !*command) {
        fputs("runtime_restart: ZARN_RESTART_COMMAND is not set\n", stderr);
        runtime_exit_now(1);
    }
    int error = platform::spawn_command_line(command);
    if (error) {
        fprintf(stderr, "runtime_restart: CreateProcess failed (%lu)\n",
                static_cast<unsigned long>(error));
        runtime_exit_now(1);
    }
    runtime_exit_now(0);
}

int runtime_main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && !strcmp(argv[1], "--vulkan-only")) return vulkan_smoke();
    if (argc < 2) {
        fprintf(stderr, usage, argv[0]);
        return 1;
    }

    runtime_memory_reserve();
    runtime_thread_tcb_offset();

    options o;
    if (int bad = parse_options(argc, argv, &o)) {
        fprintf(stderr, "Unknown option: %s\n", argv[bad]);
        return 1;
    }

    if (o.content_profile) content_profile_read(o.content_profile);

    const char* app0 = o.app0 ? o.app0 : ".";
    char title_id_for_hooks[16] = "";
    char sfo_path[4096];
    snprintf(sfo_path, sizeof sfo_path, "%s/sce_sys/param.sfo", app0);
    if (o.app0) {
        runtime_file_configure(o.app0, o.user ? o.user : "user");
        // Save data is configured by its own module from these values; the
        // title id stays raw for display.
        sfo_value(sfo_path, "TITLE_ID", title_id_for_hooks, sizeof title_id_for_hooks, nullptr);
    }

    zarngpu_register_kernel();

    page_size = platform::allocation_page_size();
    runtime_fault_install();

    if (getenv("ZARN_STRICT_HANDLES"))
        fprintf(stderr, "ZARN_STRICT_HANDLES: policy not set (%lu)\n",
                static_cast<unsigned long>(ENOSYS));

    static boot_file boot;
    runtime_load_boot(o.boot, o.strict, &boot);

    gpu_enabled = !o.cpu_only;
    if (gpu_enabled) {
        char title[128] = "PS4 game", title_id[16] = "UNKNOWN";
        uint32_t attribute = 0;
        sfo_value(sfo_path, "TITLE", title, sizeof title, nullptr);
        sfo_value(sfo_path, "TITLE_ID", title_id, sizeof title_id, nullptr);
        sfo_value(sfo_path, "ATTRIBUTE", nullptr, 0, &attribute);
        uint32_t sdk = 0;
        if (boot.procparam_offset) memcpy(&sdk, image + boot.procparam_offset + 16, 4);
        ZarnGpuConfig config{title, title_id, o.user ? o.user : "user", sdk, attribute, 1920, 1080};
        if (zarngpu_init(&config) != 0) fail("GPU initialization failed");
        printf("GPU: %s ready; SDK 0x%08x, %u HLE symbols\n", gpu_started_text(zarngpu_started()),
               sdk, zarngpu_symbol_count());
    }

    const bool native = !o.strict && boot.version >= 3 && (runtime_capabilities() & 1);
    bind_imports(&boot, native, o.check);

    if (import_counting()) {
        runtime_start_detached(import_count_report, nullptr);
        printf("ZARN_IMPORT_COUNT: import calls counted, report every 10 s\n");
    }
    if (!o.check) {
        if (runtime_switch_on("ZARN_RIP_SAMPLE")) {
            rip_image_size = image_size;
            runtime_start_detached(rip_sampler, nullptr);
            printf("ZARN_RIP_SAMPLE: sampling guest threads every ~1 ms, report every 10 s\n");
        }
        const char* hang = getenv("ZARN_HANG_WATCH");
        long seconds = hang ? strtol(hang, nullptr, 10) : 0;
        if (seconds > 0 && gpu_enabled) {
            rip_image_size = image_size;
            runtime_start_detached(hang_watch, reinterpret_cast<void*>(seconds));
            printf("Hang watch: thread list in the log after %u s without a frame "
                   "(ZARN_HANG_WATCH)\n",
                   static_cast<unsigned>(seconds));
        }
    }
    if (o.check) check_imports(&boot, native);

    apply_title_hooks(o, boot, title_id_for_hooks);
    redirect_tcb_loads(boot);
    set_protections(boot);
    if (native) start_linked_modules(boot);
    enter_game(boot);
}
