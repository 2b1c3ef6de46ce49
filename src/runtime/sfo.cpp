/*
 * Loads the head of a parameter file into memory, checks its size and magic, then walks the
 * 16-byte entries in order until a key matches. The header gives the positions of a key table and
 * a data table, and an entry holds offsets into both. The second entry point is independent of the
 * lookup: it turns a string the caller already has into one usable as a directory name. No state
 * is kept between calls.
 */
#include "runtime/sfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/title_id.h"

namespace {

constexpr size_t sfo_read_limit = 65536;
constexpr size_t sfo_header_size = 20;
constexpr size_t sfo_entry_size = 16;
constexpr uint16_t sfo_format_integer = 0x0404;

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Up to sfo_read_limit bytes of the file; false when it cannot be opened/read.
bool read_head(const char* path, std::vector<unsigned char>& bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Sized to the limit so read can fill it in place; the resize after the loop cuts it to the
    // bytes that arrived.
    bytes.resize(sfo_read_limit);
    size_t got = 0;
    bool ok = true;
    while (got < sfo_read_limit) {
        ssize_t n = read(fd, bytes.data() + got, sfo_read_limit - got);
        if (n < 0) {
            // An interrupted read is tried again at the same offset; another error fails the whole
            // lookup, even when bytes already arrived.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return ok;
}

} // namespace

int sfo_value(const char* path, const char* key, char* text, size_t size, uint32_t* integer) {
    if (!path || !key) return 0;
    std::vector<unsigned char> bytes;
    if (!read_head(path, bytes)) return 0;
    // All offsets below are 64-bit sums of 16- and 32-bit fields: they
    // cannot wrap, and each one is checked against the bytes read.
    const uint64_t n = bytes.size();
    const unsigned char* d = bytes.data();
    if (n < sfo_header_size) return 0;
    static const unsigned char magic[4] = {0x00, 0x50, 0x53, 0x46};
    if (memcmp(d, magic, 4) != 0) return 0;
    const uint64_t key_table = le32(d + 8);
    const uint64_t data_table = le32(d + 12);
    const uint64_t count = le32(d + 16);
    const size_t key_length = strlen(key);

    // count comes from the file and may be huge; the bounds test ends the walk after at most 4,094
    // entries, (65536 - 20) / 16 rounded down.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = sfo_header_size + i * sfo_entry_size;
        if (at + sfo_entry_size > n) break; // entry not wholly inside the bytes read
        const unsigned char* e = d + at;
        const uint64_t key_at = key_table + le16(e + 0);
        const uint16_t format = le16(e + 2);
        const uint64_t length = le32(e + 4);
        const uint64_t value_at = data_table + le32(e + 12);
        // A bad entry is skipped rather than ending the search, as a later one may still match.
        if (key_at >= n) continue;
        if (value_at + length > n) continue;
        // The key must end (NUL) within the bytes read to match anything.
        const uint64_t room = n - key_at;
        const void* end = memchr(d + key_at, 0, room);
        if (!end) continue;
        const uint64_t entry_key_length = static_cast<const unsigned char*>(end) - (d + key_at);
        // Comparing lengths first keeps TITLE from matching TITLE_ID.
        if (entry_key_length != key_length || memcmp(d + key_at, key, key_length) != 0) continue;

        if (integer && format == sfo_format_integer && length >= 4) {
            *integer = le32(d + value_at);
        } else if (text && size) {
            const uint64_t copy = length < size - 1 ? length : size - 1;
            memcpy(text, d + value_at, copy);
            text[copy] = '\0';
        }
        // A match that fits neither branch stores nothing and still returns 1, so the caller's
        // preset value stays.
        return 1;
    }
    return 0;
}

void sfo_path_component(const char* value, char* out, size_t size) {
    if (!out || !size) return;
    // A value that would be cut names a different directory: refused too.
    const size_t length = value ? strnlen(value, size) : 0;
    // strnlen gives size when it meets no NUL, so with size 16 a value of 15 characters can pass
    // and one of 16 cannot.
    const bool ok = length < size && platform::title_id_valid(value, length);
    const char* chosen = ok ? value : "UNKNOWN";
    const size_t chosen_length = ok ? length : 7;
    const size_t copy = chosen_length < size - 1 ? chosen_length : size - 1;
    memcpy(out, chosen, copy);
    out[copy] = '\0';
}
