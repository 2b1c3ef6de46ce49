/*
 * Loads the boot file in three stages that share one open handle and depend on its position:
 * boot_read_header, boot_read_records, then boot_read_image, which closes it. Counts are checked
 * before they size an allocation or index an array, and offsets before they are used. Any
 * violation goes to fail, and the code after such a call counts on it not returning. The range
 * helpers answer two different questions: whether a span lies in one segment, and what access its
 * pages have once later segments have overridden earlier ones.
 */
#include "runtime/boot_file.h"

#include <cstdlib>
#include <cstring>

#include "runtime/content.h"

namespace {

// These limits bound the allocations below and keep products such as count times record size far
// from overflow.
constexpr uint64_t max_image_size = 0x20000000;
constexpr uint64_t max_segments = 64;
constexpr uint64_t max_relocations = 1000000;
constexpr uint64_t max_imports = 100000;
constexpr uint64_t max_tls = 0x100000;

// Assembles the value from the last byte down, so the bytes 01 02 followed by zeros give 0x0201.
uint64_t read64(FILE* f) {
    uint8_t b[8];
    if (fread(b, 1, 8, f) != 8) fail("truncated boot file");
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

void read_words(FILE* f, uint64_t* words, uint64_t count) {
    if (count && fread(words, 8, count, f) != count) fail("truncated boot file");
    // The format is little-endian, as is the host.
}

// [offset, offset + size) inside [base, base + length), without wrapping.
bool inside(uint64_t offset, uint64_t size, uint64_t base, uint64_t length) {
    // Each subtraction is guarded by the test before it. With base 0x1000 and length 0x1000,
    // offset 0x1800 allows a size up to 0x800; an empty range at 0x2000 still passes.
    return offset >= base && offset - base <= length && size <= length - (offset - base);
}

// A count of zero still allocates one element, so null can only mean failure and taking the
// address of element 0 stays valid.
void* zalloc(uint64_t count, uint64_t size) {
    void* p = calloc(count ? count : 1, size);
    if (!p) fail("allocation failed");
    return p;
}

void read_module(FILE* f, linked_module* m, bool has_index) {
    m->base = read64(f);
    m->size = read64(f);
    m->init = read64(f);
    m->tls_offset = read64(f);
    // In a module record the memory size comes before the file size, the reverse of the main TLS
    // block read in boot_read_records.
    m->tls_memsz = read64(f);
    m->tls_filesz = read64(f);
    // Records without an index word describe the single module of versions 3 and 4, which gets
    // index 2.
    m->tls_index = has_index ? read64(f) : 2;
}

// The base is tested first so that the later subtractions cannot wrap. init is an offset into the
// image, not into the module, and must fall inside the module.
bool module_valid(const linked_module& m, uint64_t image_bytes) {
    if (m.base >= image_bytes) return false;
    if (m.size < 1 || m.size > image_bytes - m.base) return false;
    if (m.init < m.base || m.init - m.base >= m.size) return false;
    // Index 0 skips the TLS checks; otherwise only 2 to 7 are accepted.
    if (m.tls_index != 0) {
        if (m.tls_offset >= image_bytes) return false;
        if (m.tls_memsz > image_bytes - m.tls_offset || m.tls_memsz > max_tls) return false;
        if (m.tls_index > 7 || m.tls_index == 1) return false;
        if (m.tls_filesz > m.tls_memsz) return false;
    }
    return true;
}

// The flags of the page at offset once start-up has set the protections.
uint64_t applied_flags(const boot_file* boot, uint64_t offset) {
    uint64_t flags = 0; // the whole image starts as no access
    for (uint64_t i = 0; i < boot->segment_count; ++i) {
        const boot_segment& s = boot->segments[i];
        // Validated segments end inside the image, so the rounding cannot wrap.
        const uint64_t covered = (s.size + page_size - 1) / page_size * page_size;
        // There is no early exit, because the last segment covering the page decides. A segment of
        // 0x100 bytes still claims its whole page.
        if (offset >= s.offset && offset - s.offset < covered) flags = s.flags;
    }
    return flags;
}

} // namespace

bool boot_range_accessible(const boot_file* boot, uint64_t offset, uint64_t size,
                           uint64_t required_flags) {
    // An empty range passes, and returning here also keeps size - 1 from wrapping.
    if (size == 0) return true;
    if (size - 1 > UINT64_MAX - offset) return false;
    const uint64_t last = offset + (size - 1);
    // The loop ends on the page holding the last byte, not by comparing page with an end that
    // could overflow. With 4096-byte pages, offset 0x1FF0 and size 0x20 give last 0x200F: page
    // 0x1000 is checked, then 0x2000, where the distance 0xF ends the walk.
    for (uint64_t page = offset - offset % page_size;; page += page_size) {
        const uint64_t flags = applied_flags(boot, page);
        // A page without access fails even when required_flags is 0, so 0 asks for any access at
        // all.
        if (flags == 0 || (flags & required_flags) != required_flags) return false;
        if (last - page < page_size) return true;
    }
}

bool boot_is_executable(const boot_file* boot, uint64_t offset) {
    // Both tests are needed: a later segment sharing the page may take away the execute right that
    // the containing segment grants.
    return boot_range_in_segment(boot, offset, 1, SEG_EXEC) &&
           boot_range_accessible(boot, offset, 1, SEG_EXEC);
}

bool boot_range_in_segment(const boot_file* boot, uint64_t offset, uint64_t size,
                           uint64_t required_flags) {
    // A range that straddles two adjoining segments is refused, since one segment has to hold all
    // of it.
    for (uint64_t i = 0; i < boot->segment_count; ++i) {
        const boot_segment& s = boot->segments[i];
        if (inside(offset, size, s.offset, s.size) && (s.flags & required_flags) == required_flags)
            return true;
    }
    return false;
}

namespace {

// A TLS image lies inside one segment and stays readable once protected.
bool tls_readable(const boot_file* boot, uint64_t offset, uint64_t size) {
    return boot_range_in_segment(boot, offset, size, 0) &&
           boot_range_accessible(boot, offset, size, 0);
}

} // namespace

void boot_read_header(const char* path, boot_file* boot) {
    // Fields that a given version does not store stay zero, and later code relies on that, for
    // example on a module count of 0 for versions 1 and 2.
    memset(boot, 0, sizeof *boot);
    FILE* f = fopen(path, "rb");
    if (!f) fail("cannot open boot file; run prepare.py first");
    boot->file = f;
    // A large buffer: the record arrays are read in big pieces anyway.
    setvbuf(f, nullptr, _IOFBF, 1 << 20);

    // Seven fixed bytes, then the version as a digit from 1 to 5.
    char magic[8];
    if (fread(magic, 1, 8, f) != 8 || memcmp(magic, "ZNPROBE", 7) != 0 || magic[7] < '1' ||
        magic[7] > '5')
        fail("bad boot file signature");
    boot->version = static_cast<uint64_t>(magic[7] - '0');

    boot->image_size = read64(f);
    boot->entry = read64(f);
    boot->segment_count = read64(f);
    boot->reloc_count = read64(f);
    boot->import_count = read64(f);
    // Version 1 has no capabilities word, so it keeps 0.
    if (boot->version >= 2) {
        boot->capabilities = read64(f);
        if (boot->capabilities >= 2) fail("unknown runtime capabilities");
    }
}

// Reads follow the file's layout exactly: linking metadata, bindings, segments, names,
// relocations. Moving, adding or dropping one read shifts everything after it.
void boot_read_records(boot_file* boot) {
    FILE* f = boot->file;
    const uint64_t imports = boot->import_count;
    if (boot->image_size < 1 || boot->image_size > max_image_size ||
        boot->entry >= boot->image_size || boot->segment_count < 1 ||
        boot->segment_count > max_segments || boot->reloc_count > max_relocations ||
        imports > max_imports)
        fail("boot file limits exceeded");

    // Zeroed memory matters here: a target of 0 means unbound, and the duplicate test below
    // depends on it.
    boot->binding_target = static_cast<uint64_t*>(zalloc(imports, 8));
    boot->binding_kind = static_cast<uint64_t*>(zalloc(imports, 8));

    const uint64_t v = boot->version;
    linked_module* const mods = boot->modules;
    // Versions 3 and 4 hold one module without a count and put procparam after the binding count;
    // version 5 starts with procparam and TLS and then counts its modules.
    if (v == 3 || v == 4) {
        boot->module_count = 1;
        read_module(f, &mods[0], false);
        boot->binding_count = read64(f);
        boot->procparam_offset = read64(f);
        if (v == 4) {
            boot->tls_offset = read64(f);
            boot->tls_filesz = read64(f);
            boot->tls_memsz = read64(f);
            boot->tls_align = read64(f);
        }
    } else if (v == 5) {
        boot->procparam_offset = read64(f);
        boot->tls_offset = read64(f);
        boot->tls_filesz = read64(f);
        boot->tls_memsz = read64(f);
        boot->tls_align = read64(f);
        boot->module_count = read64(f);
        // Checked before the loop, because modules is a fixed array of max_linked_modules.
        if (boot->module_count < 1 || boot->module_count > max_linked_modules)
            fail("invalid module count");
        for (uint64_t i = 0; i < boot->module_count; ++i)
            read_module(f, &mods[i], true);
        boot->binding_count = read64(f);
    }
    const uint64_t module_total = boot->module_count;

    if (v >= 3) {
        const uint64_t size = boot->image_size;
        // A zero TLS block, as version 3 leaves it, passes. The alignment must be zero or a power
        // of two: 0x10 & 0xF is 0, while 0x18 & 0x17 leaves 0x10 and fails.
        if (boot->tls_filesz > boot->tls_memsz || boot->tls_memsz > max_tls ||
            boot->tls_offset > size || boot->tls_filesz > size - boot->tls_offset ||
            boot->tls_align > 0x1000 || (boot->tls_align & (boot->tls_align - 1)) != 0)
            fail("invalid eboot TLS metadata");
        for (uint64_t i = 0; i < module_total; ++i)
            if (!module_valid(mods[i], size)) fail("invalid linked module metadata");
        if (boot->binding_count > imports) fail("invalid binding count");
        for (uint64_t i = 0; i < boot->binding_count; ++i) {
            uint64_t index = read64(f), target = read64(f), kind = read64(f);
            bool in_module = false;
            for (uint64_t m = 0; m < module_total && !in_module; ++m)
                in_module = target >= mods[m].base && target - mods[m].base < mods[m].size;
            // The index is tested before it is used on binding_target, and a second binding for
            // the same import is refused.
            if (!in_module || index >= imports || (kind != 1 && kind != 2) ||
                boot->binding_target[index] != 0)
                fail("invalid native binding");
            boot->binding_target[index] = target;
            boot->binding_kind[index] = kind;
        }
    }

    boot->segments = static_cast<boot_segment*>(zalloc(boot->segment_count, sizeof(boot_segment)));
    boot->relocations =
        static_cast<boot_relocation*>(zalloc(boot->reloc_count, sizeof(boot_relocation)));
    boot->names = static_cast<char(*)[import_name_size]>(zalloc(imports, import_name_size));

    // The records are read straight into the structs, so boot_segment must stay three 64-bit words
    // in file order, starting with offset. The relocation read below needs the same of its four
    // words.
    read_words(f, &boot->segments[0].offset, boot->segment_count * 3);
    for (uint64_t i = 0; i < boot->segment_count; ++i) {
        const boot_segment& s = boot->segments[i];
        // Offsets must be page-aligned but sizes need not be; applied_flags rounds them up.
        if (s.offset > boot->image_size || s.size > boot->image_size - s.offset ||
            s.offset % page_size != 0 || s.flags >= 8)
            fail("bad segment");
    }

    if (imports && fread(boot->names, import_name_size, imports, f) != imports)
        fail("truncated import names");
    // Names are later handled as C strings, so each needs its terminator inside its fixed field.
    for (uint64_t i = 0; i < imports; ++i)
        if (!memchr(boot->names[i], 0, import_name_size)) fail("unterminated import name");

    read_words(f, &boot->relocations[0].offset, boot->reloc_count * 4);
    uint64_t last = 0; // relocations cluster: try the previous segment first
    for (uint64_t i = 0; i < boot->reloc_count; ++i) {
        const boot_relocation& r = boot->relocations[i];
        const boot_segment& guess = boot->segments[last];
        // The whole 8-byte word must fit in one segment, since bind_imports writes that much at
        // the offset without checking again.
        if (!inside(r.offset, 8, guess.offset, guess.size)) {
            bool found = false;
            for (uint64_t s = 0; s < boot->segment_count && !found; ++s)
                if (inside(r.offset, 8, boot->segments[s].offset, boot->segments[s].size)) {
                    last = s;
                    found = true;
                }
            if (!found) fail("bad relocation");
        }
        // For kinds 1 and 2 the value indexes the imports. Only data may carry an addend, and it
        // stays below a page so that a guard address cannot run into the next import's page.
        if (r.kind > 2 || (r.kind != 0 && r.value >= imports) || (r.kind != 2 && r.addend != 0) ||
            r.addend >= page_size)
            fail("bad relocation");
    }

    // These checks need the segment table, which follows the modules and bindings in the file, so
    // they wait until now.
    if (v >= 3) {
        for (uint64_t i = 0; i < module_total; ++i) {
            const linked_module& m = mods[i];
            if (!boot_range_in_segment(boot, m.init, 1, 0) ||
                (m.tls_index != 0 && !tls_readable(boot, m.tls_offset, m.tls_memsz)))
                fail("unmapped module metadata");
        }
        // The main thread copies its TLS image at attach, after the protections are set.
        if (boot->tls_filesz && !tls_readable(boot, boot->tls_offset, boot->tls_filesz))
            fail("unmapped module metadata");
        if (!boot_range_in_segment(boot, boot->procparam_offset, 64, 0)) fail("unmapped procparam");
        for (uint64_t i = 0; i < imports; ++i) {
            uint64_t target = boot->binding_target[i];
            if (!target) continue;
            if (!boot_range_in_segment(boot, target, 1, 0)) fail("unmapped native export");
            // Function targets must be executable under the final protections; data targets only
            // have to lie in a segment.
            if (boot->binding_kind[i] == 1 && !boot_is_executable(boot, target))
                fail("native function is not executable");
        }
    }
}

void boot_read_image(boot_file* boot, uint8_t* destination) {
    FILE* f = boot->file;
    uint8_t extra;
    // The extra one-byte read has to fail, which proves that the image ends the file.
    if (fread(destination, 1, boot->image_size, f) != boot->image_size ||
        fread(&extra, 1, 1, f) != 0)
        fail("incorrect memory image size");
    fclose(f);
    // The handle is spent, so the image can be read only once per opened file.
    boot->file = nullptr;
}

void content_profile_read(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) fail("cannot open content profile");
    // 28 bytes are 8 of signature and five 4-byte parameters; a 29th byte makes the profile
    // invalid.
    uint8_t bytes[28], extra;
    bool ok = fread(bytes, 1, 28, f) == 28 && fread(&extra, 1, 1, f) == 0 &&
              memcmp(bytes, "ZNCONT01", 8) == 0;
    fclose(f);
    if (!ok) fail("invalid content profile");
    uint32_t params[5];
    // Copied out because the byte buffer has no alignment guarantee for 32-bit reads; the values
    // are taken in host byte order.
    memcpy(params, bytes + 8, sizeof params);
    runtime_content_configure(params);
}
