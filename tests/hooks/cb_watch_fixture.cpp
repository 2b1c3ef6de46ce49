// A process with the command-buffer watch installed over a synthetic image
// holding the two watched code sites: 65 threads init and use objects, one
// zeroes a watched callback, then it faults. The report is checked by
// cb_watch_test.py.
#include <cstdio>
#include <cstring>
#include <thread>

#include "hooks/hooks.h"
#include "hooks/title_hooks.h"
#include "image_fixture.h"
#include "runtime/fault.h"

namespace {

constexpr uint64_t use_fn = 0x501E99, init_fn = 0x6422A5;
constexpr uint64_t zero_fn = 0x100000, zero_caller = 0x100100, crash_fn = 0x100200;

using object_fn = void (*)(void* object, uint64_t callback);

void assemble(test_image& img) {
    // use(object): push rbx; mov rbx, rdi; lea rdi, [rbx+0x2d0]; call ret; pop rbx; ret
    img.put(use_fn, {0x53, 0x48, 0x89, 0xFB, 0x48, 0x8D, 0xBB, 0xD0, 0x02, 0x00, 0x00, 0xE8});
    const int32_t to_ret = static_cast<int32_t>(0x502000 - (use_fn + 16));
    img.put(use_fn + 12, &to_ret, 4);
    img.put(use_fn + 16, {0x5B, 0xC3});
    img.base[0x502000] = 0xC3;
    // init(object, callback): mov rdx, rsi; push rbx; mov rbx, rdi; the
    // stores of +0x18, +0x20, +0x30 and +0x3c; pop rbx; ret
    img.put(init_fn, {0x48, 0x89, 0xF2, 0x53, 0x48, 0x89, 0xFB, 0x48, 0x89, 0x53, 0x18,
                      0x48, 0x89, 0x5B, 0x20, 0x48, 0xC7, 0x43, 0x30, 0x00, 0x00, 0x00,
                      0x00, 0xC7, 0x43, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x5B, 0xC3});
    // zero(object): push rbp; mov rbp, rsp; mov qword [rdi+0x18], 0; pop rbp; ret
    img.put(zero_fn,
            {0x55, 0x48, 0x89, 0xE5, 0x48, 0xC7, 0x47, 0x18, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xC3});
    // zero_caller(object): push rbp; mov rbp, rsp; call zero; pop rbp; ret
    img.put(zero_caller, {0x55, 0x48, 0x89, 0xE5, 0xE8});
    const int32_t to_zero = static_cast<int32_t>(zero_fn - (zero_caller + 9));
    img.put(zero_caller + 5, &to_zero, 4);
    img.put(zero_caller + 9, {0x5D, 0xC3});
    // crash(): mov eax, [0]
    img.put(crash_fn, {0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00, 0xC3});
}

struct alignas(64) object {
    uint8_t bytes[0x400];
};

object objects[70];

} // namespace

int main() {
    runtime_set_title_hooks(hooks_title_table());
    runtime_fault_install();
    static test_image img(0x700000);
    assemble(img);
    cbw_install(img.size);
    fflush(stdout);
    auto init = reinterpret_cast<object_fn>(img.base + init_fn);
    auto use = reinterpret_cast<object_fn>(img.base + use_fn);

    // The main thread: init A, use A twice (one entry), init and use B, so
    // that A's words move to the second pair of watches.
    init(&objects[0], 0xA0);
    use(&objects[0], 0);
    use(&objects[0], 0);
    init(&objects[1], 0xB0);
    use(&objects[1], 0);
    // 64 more threads: 63 get records, the 65th thread none.
    for (int t = 0; t < 64; ++t) {
        std::thread([&, t] {
            init(&objects[2 + t], 0x1000 + t);
            use(&objects[2 + t], 0);
        }).join();
    }
    reinterpret_cast<void (*)(void*)>(img.base + zero_caller)(&objects[0]);
    fprintf(stderr, "zeroed at %p\n", static_cast<void*>(&objects[0]));
    reinterpret_cast<void (*)()>(img.base + crash_fn)();
    return 0;
}
