/*
 * Takes the process from its command line to the game's entry point. runtime_main reads the
 * switches, answers the runs that need no game, then reserves guest memory, configures the
 * application directory, loads the boot file, starts the back end, binds imports, applies hooks,
 * sets page protections and jumps in. The steps hand results on through process-wide values such
 * as image, image_size, page_size and gpu_enabled, so a step may not move ahead of the one that
 * sets what it reads. Helper threads go through runtime_start_detached, which gives them a clean
 * thread setup before their body runs.
 */
#include "runtime/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

#include "runtime/backend.h"
#include "platform/fault.h"
#include "platform/gs_slot.h"
#include "platform/memory.h"
#include "runtime/binding.h"
#include "runtime/boot_file.h"
#include "runtime/compat.h"
#include "runtime/fault.h"
#include "runtime/file.h"
#include "runtime/libc.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/runtime_options.h"
#include "runtime/savedata.h"
#include "runtime/sfo.h"
#include "runtime/thread.h"
#include "runtime/title_hooks.h"

namespace {

// Priority 101 runs ahead of every default-priority static initialiser.
__attribute__((constructor(101))) void run_environment_aliases() {
    fh_environment_aliases();
}

// Holds three %s, which print_usage fills with the program name; another one here needs another
// argument there, and a literal percent sign must be doubled.
const char usage[] =
    "Usage: %s boot.bin [options]\n"
    "       %s --vulkan-only\n"
    "       %s --help\n"
    "\n"
    "  boot.bin                 the game as a boot file (prepare.py or tools/mkboot writes it)\n"
    "  --cpu-only               run without the GPU back end (no window, no display needed)\n"
    "  --strict-imports         no runtime resolvers, native bindings or module start\n"
    "  --check-imports          list every import nothing answers and exit\n"
    "  --content-profile file   the application content profile\n"
    "  --app0 dir               the application directory mounted as /app0\n"
    "  --user dir               where saves, caches and captures go (default: user)\n"
    "  --patches file           the patch file applied to the image\n"
    "  --timeout seconds        accepted for stored command lines; ignored\n"
    "  --game-hooks             the Emberfall III cheats and multipliers\n"
    "  --vulkan-only            check that the Vulkan driver submits work and reads back\n"
    "  -h, --help               print this and exit\n";

void print_usage(FILE* to, const char* program) {
    fprintf(to, usage, program, program, program);
}

// The strings are pointers into the argument array that was parsed, not copies; null means the
// option was not given.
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

// What start-up learns of the application directory.
struct app_content {
    // Filled even without --app0, then relative to the working directory.
    char sfo_path[4096];
    char title_id[16]; // raw, for the hooks' message; empty without --app0
};

const char* user_dir(const options& o) {
    return o.user ? o.user : "user";
}

// 0 on success, else the index of the offending argument.
int parse_options(int argc, char** argv, options* o) {
    // argv[1] is taken as it stands, so the caller must have checked that argc is at least 2.
    // Options start at index 2, which leaves 0 free to mean success.
    o->boot = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        // Moves i onto the value, so the loop does not read it as an option. With nothing left, i
        // stays put and the option's own index is returned.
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

// The offset is dropped here; redirect_tcb_loads asks for it again.
void reserve_guest_range() {
    runtime_memory_reserve();
    runtime_thread_tcb_offset();
}

void configure_app0(const options& o, app_content* app) {
    snprintf(app->sfo_path, sizeof app->sfo_path, "%s/sce_sys/param.sfo", o.app0 ? o.app0 : ".");
    app->title_id[0] = '\0';
    // Without --app0 nothing is mounted, no save directory is configured and title_id stays empty.
    if (!o.app0) return;
    runtime_file_configure(o.app0, user_dir(o));
    // The title id stays raw for display; save data gets a path component.
    sfo_value(app->sfo_path, "TITLE_ID", app->title_id, sizeof app->title_id, nullptr);
    char save_dir[16];
    // INSTALL_DIR_SAVEDATA wins when the file has it; TITLE_ID is read only when that key is not
    // found. With neither, save data is not configured here.
    if (sfo_value(app->sfo_path, "INSTALL_DIR_SAVEDATA", save_dir, sizeof save_dir, nullptr) ||
        sfo_value(app->sfo_path, "TITLE_ID", save_dir, sizeof save_dir, nullptr)) {
        char component[16];
        sfo_path_component(save_dir, component, sizeof component);
        runtime_savedata_configure(component);
    }
}

void install_fault_handlers() {
    // Must be set before map_image and set_protections, which divide by it.
    page_size = platform::allocation_page_size();
    runtime_fault_install();
}

// The policy has no Linux counterpart; asking for it is answered, not fatal.
void report_strict_handles() {
    if (runtime_options().strict_handles)
        fprintf(stderr, "ZARN_STRICT_HANDLES: policy not set (%lu)\n",
                static_cast<unsigned long>(ENOSYS));
}

// The process-wide values that binding, the stubs and the hooks read.
void publish_boot_records(const boot_file& boot) {
    image_size = boot.image_size;
    import_count = boot.import_count;
    names = boot.names;
    module_count = boot.module_count;
    // Copies the whole fixed-size table whatever module_count says, so the boot record's table
    // must be at least as large as modules.
    memcpy(modules, boot.modules, sizeof modules);
}

void map_image(const boot_file& boot) {
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192 and 8192 stays 8192.
    size_t rounded = (boot.image_size + page_size - 1) / page_size * page_size;
    void* p = allocate(rounded);
    image = static_cast<uint8_t*>(p);
    printf("Image base: %p (guest code addresses in traces are image offsets from here)\n", p);
    // Compares the end of the image with 2 GiB, so an image ending exactly there counts as low.
    // This only reports; start-up goes on with the high image.
    if (runtime_options().low_image && reinterpret_cast<uint64_t>(p) + rounded > 0x80000000ull)
        printf("ZARN_LOW_IMAGE: no free host range below 2 GiB, image stays high\n");
}

// Names what the back end reports as started, never more.
const char* gpu_started_text(uint32_t started) {
    const bool window = started & runtime_gpu_started_window;
    const bool presenter = started & runtime_gpu_started_presenter;
    if (window && presenter) return "window and Vulkan presenter";
    if (presenter) return "Vulkan presenter";
    return window ? "window" : "nothing";
}

void start_gpu(const options& o, const boot_file& boot, const app_content& app) {
    // These defaults survive when a key is absent, because sfo_value touches its outputs only on a
    // match.
    char title[128] = "PS4 game", title_id[16] = "UNKNOWN";
    uint32_t attribute = 0;
    sfo_value(app.sfo_path, "TITLE", title, sizeof title, nullptr);
    sfo_value(app.sfo_path, "TITLE_ID", title_id, sizeof title_id, nullptr);
    // With no text buffer, only an integer entry can change attribute; otherwise it stays 0.
    sfo_value(app.sfo_path, "ATTRIBUTE", nullptr, 0, &attribute);
    uint32_t sdk = 0;
    // An offset of 0 is taken as no such block, and sdk stays 0. This reads the loaded image, so
    // the GPU start has to follow runtime_load_boot.
    if (boot.procparam_offset) memcpy(&sdk, image + boot.procparam_offset + 16, 4);
    // title and title_id live on this stack frame, so init has to copy whatever it keeps beyond
    // the call.
    const RuntimeGpuConfig config{
        title,     title_id, user_dir(o), sdk,
        attribute, 1920,     1080,        runtime_options().fh3_res.c_str()};
    const int result = runtime_backend().init(&config);
    if (result == runtime_gpu_no_display)
        fail("no display found: the window needs an X display (DISPLAY); --cpu-only runs "
             "without one");
    // A process with no back end wired in gets -1 from init and stops here too, unless --cpu-only
    // skipped this function.
    if (result != 0) fail("GPU initialization failed");
    printf("GPU: %s ready; SDK 0x%08x, %u HLE symbols\n",
           gpu_started_text(runtime_backend().started()), sdk, runtime_backend().symbol_count());
}

bool native_mode(const options& o, const boot_file& boot) {
    // All three conditions must hold. runtime_main asks once and passes the answer to binding, the
    // import check and module start, so that they agree.
    return !o.strict && boot.version >= 3 && (runtime_capabilities() & 1);
}

void start_import_count_report() {
    if (!import_counting()) return;
    runtime_start_detached(runtime_title_hooks().import_count_report, nullptr);
    printf("ZARN_IMPORT_COUNT: import calls counted, report every 10 s\n");
}

void start_samplers() {
    const RuntimeOptions& switches = runtime_options();
    if (switches.rip_sample) {
        // Handed over before the thread starts, so the sampler never runs without it.
        runtime_title_hooks().set_sample_image_size(image_size);
        runtime_start_detached(runtime_title_hooks().rip_sampler, nullptr);
        printf("ZARN_RIP_SAMPLE: sampling guest threads every ~1 ms, report every 10 s\n");
    }
    const int64_t seconds = switches.hang_watch_s;
    // The watch judges a hang by missing frames, so it needs the back end; zero or a negative
    // number of seconds turns it off.
    if (seconds > 0 && gpu_enabled) {
        runtime_title_hooks().set_sample_image_size(image_size);
        // The number travels in the pointer argument itself, so there is no object for the thread
        // to free.
        runtime_start_detached(runtime_title_hooks().hang_watch, reinterpret_cast<void*>(seconds));
        printf("Hang watch: thread list in the log after %u s without a frame "
               "(ZARN_HANG_WATCH)\n",
               static_cast<unsigned>(seconds));
    }
}

void apply_title_hooks(const options& o, const boot_file& boot, const char* title_id) {
    const boot_segment* segs = boot.segments;
    const uint64_t count = boot.segment_count;
    const RuntimeOptions& switches = runtime_options();
    const RuntimeTitleHooks& hooks = runtime_title_hooks();
    // The user's patches go in first, so the hooks below meet an image that is already patched.
    if (o.patches) hooks.apply_patches(o.patches, segs, count, boot.relocations, boot.reloc_count);
    if (gpu_enabled) {
        // Decided by the option alone; the title id is used just for the message, with "?" when it
        // is empty.
        if (o.game_hooks) {
            hooks.install_points_multiplier(segs, count, image_size);
            hooks.install_cheats(segs, count, image_size);
            hooks.install_actor_watch(segs, count, image_size);
            hooks.install_stat_multipliers(segs, count, image_size);
        } else {
            printf("Game hooks: none for title %s (Emberfall III cheats and multipliers off)\n",
                   title_id[0] ? title_id : "?");
        }
        if (switches.eop_tick_wait) hooks.patch_eop_tick_wait(segs, count, image_size);
        if (switches.sound_log) hooks.install_sound_log(segs, count, image_size);
        if (switches.script_trace) hooks.install_script_trace(segs, count, image_size);
        if (switches.player_pos) hooks.install_player_pos(image_size);
        if (switches.dt_scan) hooks.install_dt_scan(segs, count);
    }
    // Two switches share one hook: null text tells it that only the sleep was asked for.
    const bool spin = !switches.job_spin.empty();
    if (spin || switches.job_sleep)
        hooks.patch_job_spin(segs, count, image_size, spin ? switches.job_spin.c_str() : nullptr,
                             switches.job_sleep);
    if (switches.cb_watch) hooks.cbw_install(image_size);
    if (switches.fh1_bind_retry) hooks.fbr_install(image_size);
    if (gpu_enabled) {
        fh_res_site sites[fh_res_site_room] = {};
        const char* label = "FH3";
        uint64_t found = 0;
        const bool res = !switches.fh3_res.empty();
        const bool res_log = switches.fh3_res_log;
        // The search fills sites and is given label to set, so it must run before the patch and
        // the log that use them. With both switches off it is skipped and found stays 0.
        if (res || res_log) found = hooks.fh_res_find(image_size, sites, &label);
        if (res)
            hooks.patch_fh3_resolution(segs, count, sites, found, label, switches.fh3_res.c_str(),
                                       switches.fh3_res_all);
        hooks.patch_fh3_rt_heap(image_size);
        if (found && res_log) {
            const uint64_t video = hooks.video_structure();
            bool room = false;
            // The structure's 0x88 bytes must lie within one segment. The first two tests keep
            // both subtractions from wrapping. A segment at 0x1000 of size 0x100 accepts video
            // from 0x1000 to 0x1078.
            for (uint64_t s = 0; s < count && !room; ++s)
                room = video >= segs[s].offset && segs[s].size >= 0x88 &&
                       video - segs[s].offset <= segs[s].size - 0x88;
            if (room) {
                runtime_start_detached(hooks.fh3_res_log, nullptr);
                printf("%s resolution: logging the video structure at %#llx\n", label,
                       static_cast<unsigned long long>(video));
            }
        }
        if (hooks.pad_mouse_camera()) hooks.install_game_callbacks(segs, count, image_size);
        if (hooks.pad_mouse_camera()) hooks.install_call98_log(segs, count, image_size);
    }
}

uint64_t redirect_tcb_loads(const boot_file& boot) {
    static const uint8_t load[9] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    const uint32_t offset = runtime_thread_tcb_offset();
    uint64_t count = 0;
    for (uint64_t s = 0; s < boot.segment_count; ++s) {
        const boot_segment& seg = boot.segments[s];
        // Other segments are left alone, since the same bytes in data are not an instruction;
        // fewer than 9 bytes cannot hold the pattern.
        if (!(seg.flags & SEG_EXEC) || seg.size < 9) continue;
        uint8_t* p = image + seg.offset;
        // Moves one byte at a time because x86-64 instructions have no alignment, and jumps over
        // the whole instruction after a match.
        for (uint64_t i = 0; i + 9 <= seg.size;) {
            if (memcmp(p + i, load, 9) == 0) {
                // Only the last four bytes, zero in the pattern, are replaced; the five before
                // them stay. memcpy is needed because the place may be unaligned.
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
    // The whole image first gets flags 0, then each segment its own, so pages outside the segments
    // keep 0. Reversing the two steps would wipe the segments' access.
    protect(image, rounded, 0);
    for (uint64_t s = 0; s < boot.segment_count; ++s) {
        const boot_segment& seg = boot.segments[s];
        size_t size = (seg.size + page_size - 1) / page_size * page_size;
        // An empty segment rounds to 0 bytes and is skipped.
        if (size) protect(image + seg.offset, size, seg.flags);
    }
    if (!boot_is_executable(&boot, boot.entry)) fail("entry is not executable");
    printf("Mapped %llu bytes, %llu segments; applied %llu relocations\n",
           static_cast<unsigned long long>(boot.image_size),
           static_cast<unsigned long long>(boot.segment_count),
           static_cast<unsigned long long>(boot.reloc_count));
}

void start_linked_modules(const boot_file& boot) {
    const linked_module* mods = boot.modules;
    // Every initializer address is checked before the first one runs, so a bad table stops
    // start-up before any module code has executed.
    for (uint64_t i = 0; i < boot.module_count; ++i)
        if (!boot_is_executable(&boot, mods[i].init)) fail("module init is not executable");
    // A tls_index of 0 means the module has no thread-local data. These images and the main one
    // are registered before the main thread is attached, and all of that precedes the
    // initializers, which may use thread-local variables.
    for (uint64_t i = 0; i < boot.module_count; ++i)
        if (mods[i].tls_index)
            runtime_set_module_tls(mods[i].tls_index, image + mods[i].tls_offset,
                                   mods[i].tls_filesz, mods[i].tls_memsz);
    runtime_set_main_tls(image + boot.tls_offset, boot.tls_filesz, boot.tls_memsz, boot.tls_align);
    runtime_thread_attach_main();
    runtime_set_procparam(reinterpret_cast<uint64_t>(image + boot.procparam_offset));
    // Modules start in table order, on this thread; the first nonzero result ends start-up.
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
               static_cast<unsigned long long>(i), static_cast<unsigned long long>(mods[i].init),
               static_cast<unsigned long long>(boot.binding_count));
        auto init = reinterpret_cast<int (*)(uint64_t, uint64_t, uint64_t)>(image + mods[i].init);
        int result = init(0, 0, 0);
        printf("Module %llu initializer returned %d\n", static_cast<unsigned long long>(i), result);
        if (result != 0) fail("module initializer failed");
    }
}

// Given to the entry point as its second argument; it prints and does nothing else.
void guest_exit() {
    puts("Runtime: process finalizer callback reached");
}

// The guest reads this by its layout, so the order and sizes of the fields are fixed. The 18 slots
// hold the program name, up to 16 arguments and the closing null.
struct argument_block {
    uint64_t argc;
    const char* argv[18];
};

// Has static storage because argv[0] may point at it for as long as the game runs.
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
    // The configured arguments either are the whole argv or follow the program name. With "a" and
    // "b", the first form gives argc 2 and starts at "a"; the second gives argc 3 and starts at
    // the name.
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
        // Starts at 1 to leave out the program name, unless the arguments replaced it.
        for (size_t i = runtime_guest_args_are_argv() ? 0 : 1; i < block.argc; ++i)
            printf(" %s", block.argv[i]);
        printf("\n");
    }
    // The game runs on this same thread, called as an ordinary host function.
    auto entry = reinterpret_cast<void (*)(argument_block*, void (*)())>(image + boot.entry);
    entry(&block, guest_exit);
    fail("entry unexpectedly returned");
}

// Allocated by runtime_start_detached. The new thread owns and deletes it once pthread_create
// succeeds; on failure the creator does.
struct detached_start {
    void* (*body)(void*);
    void* arg;
};

void* run_detached(void* start) {
    // Copied to the stack and freed before body runs, because a body may loop for the rest of the
    // process.
    const detached_start s = *static_cast<detached_start*>(start);
    delete static_cast<detached_start*>(start);
    // The creator's GS base would hand this thread the creator's control
    // block; cleared, a guest thread-pointer read here faults instead.
    platform::gs_clear_thread();
    // A new thread does not inherit its creator's alternate signal stack, so it needs its own
    // before a fault can be handled on one.
    platform::ensure_alt_stack();
    return s.body(s.arg);
}

} // namespace

void runtime_start_detached(void* (*body)(void*), void* arg) {
    auto* start = new (std::nothrow) detached_start{body, arg};
    // Failure to allocate or to create the thread is silent: the caller gets no result, and body
    // never runs.
    if (!start) return;
    pthread_t t;
    if (pthread_create(&t, nullptr, run_detached, start) == 0)
        pthread_detach(t);
    else
        delete start;
}

void runtime_load_boot(const char* path, bool strict, boot_file* boot) {
    // The steps depend on one another: the header gives the capabilities, the records must be read
    // before they are published, and map_image sets the address that boot_read_image fills.
    boot_read_header(path, boot);
    // Before the header's limits are tested: the capabilities decide the
    // runtime's resolvers and draw the stack-protector value.
    runtime_start(strict ? 0 : boot->capabilities);
    boot_read_records(boot);
    publish_boot_records(*boot);
    map_image(*boot);
    boot_read_image(boot, image);
}

// Start-up, one step per call in its fixed order; the entry call does not
// return.
int runtime_main(int argc, char** argv) {
    // Unbuffered, so that text already printed is not lost when the process dies in guest code.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The switches, once, before anything they steer runs.
    runtime_set_options(runtime_read_options());
    runtime_title_hooks().read_switches();
    // Taken only as the sole argument; beside others it falls through to the checks below.
    if (argc == 2 && !strcmp(argv[1], "--vulkan-only")) return vulkan_smoke();
    // Looked for at every position, so a request for help wins over a wrong option elsewhere on
    // the line.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            print_usage(stdout, argv[0]);
            return 0;
        }
    }
    if (argc < 2) {
        print_usage(stderr, argv[0]);
        return 1;
    }
    // A boot file never starts with a dash: an option in its place is the
    // user's slip, not a file to open.
    if (argv[1][0] == '-') {
        options probe;
        // A value after it, so that an option needing one is known too.
        char value[] = "x";
        // Puts the program name where the boot file belongs, which moves the suspect argument to
        // index 2, the first place read as an option.
        char* shifted[] = {argv[0], argv[0], argv[1], value, nullptr};
        // Only a result of 2 means the option is unknown. "--user" takes "x" and gives 0;
        // "--cpu-only" is accepted and "x" then fails at 3. Both count as known options in the
        // wrong place.
        if (parse_options(4, shifted, &probe) == 2)
            fprintf(stderr, "Unknown option: %s\n", argv[1]);
        else
            fprintf(stderr, "The boot file comes before the options: %s\n", argv[1]);
        print_usage(stderr, argv[0]);
        return 1;
    }

    // Done before the back end starts or the image is mapped, so that their memory cannot land in
    // the guest range.
    reserve_guest_range();

    options o;
    // The result is both the failure sign and the index of the argument to name.
    if (int bad = parse_options(argc, argv, &o)) {
        fprintf(stderr, "Unknown option: %s\n", argv[bad]);
        print_usage(stderr, argv[0]);
        return 1;
    }
    if (o.content_profile) content_profile_read(o.content_profile);
    static app_content app;
    configure_app0(o, &app);

    runtime_backend().register_kernel();
    install_fault_handlers();
    report_strict_handles();

    static boot_file boot;
    runtime_load_boot(o.boot, o.strict, &boot);

    // Set before start_samplers and apply_title_hooks, which both read it.
    gpu_enabled = !o.cpu_only;
    if (gpu_enabled) start_gpu(o, boot, app);

    const bool native = native_mode(o, boot);
    bind_imports(&boot, native, o.check);

    start_import_count_report();
    if (!o.check) start_samplers();
    if (o.check) check_imports(&boot, native);

    apply_title_hooks(o, boot, app.title_id);
    // Writes into code, so it has to come after the image is loaded and before set_protections
    // takes the write access away.
    redirect_tcb_loads(boot);
    set_protections(boot);
    // Outside native mode this skips more than the initializers: the TLS images, the main thread's
    // attachment and the procparam address are set in there too.
    if (native) start_linked_modules(boot);
    enter_game(boot);
}
