// Boot files and content profiles. A file that validates must describe an
// image whose every segment, relocation, module and binding lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "runtime/boot_file.h"
#include "runtime/content.h"
#include "runtime_stubs.h"

void runtime_content_configure(const uint32_t[5]) {}

namespace {

bool within(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

void check_inside(const boot_file& b) {
    const uint64_t n = b.image_size;
    for (uint64_t i = 0; i < b.segment_count; ++i)
        if (!within(b.segments[i].offset, b.segments[i].size, n)) abort();
    for (uint64_t i = 0; i < b.reloc_count; ++i)
        if (!within(b.relocations[i].offset, 8, n)) abort();
    if (b.entry >= n) abort();
    for (uint64_t i = 0; i < b.module_count; ++i) {
        const linked_module& m = b.modules[i];
        if (!within(m.base, m.size, n) || m.init >= n) abort();
        if (m.tls_index && !within(m.tls_offset, m.tls_memsz, n)) abort();
    }
    if (b.version >= 3 && !within(b.procparam_offset, 64, n)) abort();
    for (uint64_t i = 0; i < b.import_count; ++i)
        if (b.binding_target[i] >= n) abort();
}

void release(boot_file& b) {
    if (b.file) fclose(b.file);
    free(b.binding_target);
    free(b.binding_kind);
    free(b.segments);
    free(b.relocations);
    free(b.names);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::scratch_file(data, size);
    try {
        content_profile_read(path);
    } catch (const fuzz::Failed&) {
    }

    boot_file boot{};
    try {
        boot_read_header(path, &boot);
        boot_read_records(&boot);
        check_inside(boot);
        // Only an image the file actually holds is read: a header may claim
        // up to 512 MiB.
        const long at = ftell(boot.file);
        if (at >= 0 && static_cast<uint64_t>(at) + boot.image_size == size) {
            std::vector<uint8_t> bytes(boot.image_size);
            boot_read_image(&boot, bytes.data());
        }
    } catch (const fuzz::Failed&) {
    }
    release(boot);
    return 0;
}
