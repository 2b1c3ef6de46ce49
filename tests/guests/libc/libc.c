/* The guest C library of the test guests: linked module 0 of every boot file
 * that cmake/guests.cmake builds (unless NO_LIBC).  Freestanding; output goes
 * through the libkernel import write(1, ...).  memcpy, memset, memmove,
 * memcmp and strlen are not defined here: they are imports the runtime
 * answers, as for a real game's libc.
 *
 * It keeps a call counter and a marker word in module TLS (global-dynamic
 * model: every access goes through __tls_get_addr), so that a boot file with
 * this module always exercises module TLS: DTPMOD64/DTPOFF64 relocations,
 * TLS index 2, the initialisation image (tdata) and the zero-filled rest. */
#include "zarn_guest.h"

/* Supplies string functions and formatted and plain output to the guests. The printf family ends
   in format, which parses the format string and passes each character through put into a sink; the
   sink either fills the caller's buffer and drops the excess, or collects text and writes it to a
   descriptor. puts and putchar go straight to write_all. Calls are counted in vsnprintf, vprintf,
   puts and putchar, so snprintf and printf, which wrap the first two, are counted once. */
#define LIBC_TLS_MARKER 0x5a41524eu /* "NRAZ" */

/* The non-zero initial value is what places this in the initialisation image; a zero would move it
   to the zero-filled part. */
__thread unsigned zarn_libc_tls_marker = LIBC_TLS_MARKER; /* .tdata */
/* Each thread has its own count, so it needs no lock, and zarn_libc_calls reports only the calling
   thread's calls. */
__thread unsigned zarn_libc_tls_calls;                    /* .tbss */

static void count_call(void) {
    ++zarn_libc_tls_calls;
}

ZARN_EXPORT unsigned zarn_libc_calls(void) {
    return zarn_libc_tls_calls;
}

/* Initialiser: called by the runtime before the entry point; 0 is success. */
ZARN_EXPORT int module_start(void) {
    /* The marker proves that the image was copied, and the zero count that the rest was cleared.
       The second test holds only before the first counted call on this thread. */
    if (zarn_libc_tls_marker != LIBC_TLS_MARKER || zarn_libc_tls_calls != 0) return 1;
    return 0;
}

/* ---- strings ---- */

ZARN_EXPORT int strcmp(const char* a, const char* b) {
    /* Needs no test for the end of b: its terminator differs from any non-zero character of a and
       stops the loop. */
    while (*a && *a == *b)
        ++a, ++b;
    /* Compared as unsigned char, so bytes from 0x80 up sort after ASCII even where char is signed. */
    return (unsigned char)*a - (unsigned char)*b;
}

ZARN_EXPORT int strncmp(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
        /* Stops at a terminator shared by both strings, so nothing behind it is read when n is
           larger than the strings. */
        if (!*a) break;
    }
    return 0;
}

ZARN_EXPORT char* strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

/* Zeroes the rest of dst up to n, but adds no terminator when src has n or more characters: "abcd"
   with n = 3 stores just a, b and c. */
ZARN_EXPORT char* strncpy(char* dst, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

ZARN_EXPORT char* strcat(char* dst, const char* src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

ZARN_EXPORT char* strchr(const char* s, int c) {
    for (;; ++s) {
        /* The match is tested before the end, so searching for 0 finds the terminator itself. */
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}

ZARN_EXPORT char* strrchr(const char* s, int c) {
    const char* last = 0;
    for (;; ++s) {
        if (*s == (char)c) last = s;
        if (!*s) return (char*)last;
    }
}

/* ---- formatting ---- */

struct sink {
    char* buf;    /* snprintf target, or the output buffer */
    size_t size;  /* capacity of buf */
    size_t used;  /* bytes stored in buf */
    size_t total; /* bytes produced */
    int fd;       /* >= 0: flush to this descriptor when full */
    /* Stays set once a write has failed; vprintf turns it into a return value of -1. */
    int failed;
};

/* write may accept fewer bytes than offered, so the loop goes on from where it stopped. used is
   reset even after a failure: the text is lost, but put has room again and cannot run past buf. */
static void sink_flush(struct sink* s) {
    size_t off = 0;
    while (off < s->used) {
        long n = write(s->fd, s->buf + off, s->used - off);
        if (n <= 0) {
            s->failed = 1;
            break;
        }
        off += (size_t)n;
    }
    s->used = 0;
}

/* total counts dropped characters too, which lets snprintf return the full length. In a memory
   sink the last byte is kept for the terminator: "hello" into 4 bytes stores "hel" and counts 5.
   Writing the test as used + 1 < size also makes size 0 store nothing, where size - 1 would wrap
   around. */
static void put(struct sink* s, char c) {
    ++s->total;
    if (s->fd >= 0) {
        if (s->used == s->size) sink_flush(s);
        s->buf[s->used++] = c;
    } else if (s->used + 1 < s->size) {
        s->buf[s->used++] = c;
    }
}

static void put_padded(struct sink* s, const char* text, size_t len, int width, int left,
                       char pad) {
    /* A width that is zero or negative is ruled out before the cast to size_t, which would make a
       negative one huge. */
    size_t fill = width > 0 && (size_t)width > len ? (size_t)width - len : 0;
    if (!left)
        while (fill)
            put(s, pad), --fill;
    for (size_t i = 0; i < len; ++i)
        put(s, text[i]);
    while (fill)
        put(s, ' '), --fill;
}

/* Prints blanks, sign, prefix, zeros, digits and trailing blanks in that order. For "%+06d" with
   42 there are two digits, so body is 2, len with the sign is 3 and fill is 3; the zero flag moves
   the fill into body, making it 5, and the result is "+00042". */
static void put_number(struct sink* s, unsigned long long v, int negative, unsigned base, int upper,
                       int width, int precision, int left, int zero, char sign,
                       const char* prefix) {
    /* Digits are collected from the lowest up and printed backwards. The longest case, a 64-bit
       value in octal, takes 22 of them. */
    char digits[32];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = set[v % base];
        v /= base;
    } while (v);
    /* As in standard C, a zero value with precision 0 has no digits at all. */
    if (precision == 0 && n == 1 && digits[0] == '0') n = 0;
    int body = n > precision ? n : precision;
    char lead = negative ? '-' : sign;
    int plen = 0;
    while (prefix && prefix[plen])
        ++plen;
    int len = body + (lead ? 1 : 0) + plen;
    int fill = width > len ? width - len : 0;
    /* The zero flag gives way to left alignment and to an explicit precision, so "%05.2d" pads
       with blanks. */
    if (zero && !left && precision < 0) {
        body += fill;
        fill = 0;
    }
    if (!left)
        while (fill)
            put(s, ' '), --fill;
    if (lead) put(s, lead);
    for (int i = 0; i < plen; ++i)
        put(s, prefix[i]);
    for (int i = body; i > n; --i)
        put(s, '0');
    while (n)
        put(s, digits[--n]);
    while (fill)
        put(s, ' '), --fill;
}

static void format(struct sink* s, const char* fmt, va_list ap) {
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            put(s, *fmt);
            continue;
        }
        const char* start = fmt++;
        int left = 0, zero = 0, alt = 0;
        char sign = 0;
        /* Flags may come in any order and repeat. A leading 0 is taken here, so it is never read
           as part of the width. */
        for (;; ++fmt) {
            if (*fmt == '-')
                left = 1;
            else if (*fmt == '0')
                zero = 1;
            else if (*fmt == '+')
                sign = '+';
            else if (*fmt == ' ') {
                /* A plus sign wins over a blank whichever comes first. */
                if (!sign) sign = ' ';
            } else if (*fmt == '#')
                alt = 1;
            else
                break;
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            /* A negative width given through * means left alignment with the positive width. */
            if (width < 0) left = 1, width = -width;
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + (*fmt++ - '0');
        }
        /* -1 means that no precision was given, which differs from 0. A negative one passed
           through * has the same effect, since the later tests only ask for a value below zero. */
        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            precision = 0;
            if (*fmt == '*') {
                precision = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    precision = precision * 10 + (*fmt++ - '0');
            }
        }
        int size = 0; /* 0 int, 1 long, 2 long long, 3 size_t, -1 short, -2 char */
        if (*fmt == 'l') {
            size = 1, ++fmt;
            if (*fmt == 'l') size = 2, ++fmt;
        } else if (*fmt == 'z' || *fmt == 'j' || *fmt == 't') {
            size = 3, ++fmt;
        } else if (*fmt == 'h') {
            size = -1, ++fmt;
            if (*fmt == 'h') size = -2, ++fmt;
        }
        char c = *fmt;
        if (c == 'd' || c == 'i') {
            long long v;
            if (size == 1)
                v = va_arg(ap, long);
            else if (size == 2)
                v = va_arg(ap, long long);
            else if (size == 3)
                v = va_arg(ap, long);
            else
                v = va_arg(ap, int);
            /* short and char arguments arrive promoted to int, so they are fetched as int and cut
               down here: 300 with %hhd prints 44. */
            if (size == -1) v = (short)v;
            if (size == -2) v = (signed char)v;
            /* Negating in unsigned arithmetic also works for the smallest long long, whose
               positive counterpart does not fit the signed type. */
            unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            put_number(s, u, v < 0, 10, 0, width, precision, left, zero, sign, 0);
        } else if (c == 'u' || c == 'x' || c == 'X' || c == 'o') {
            unsigned long long v;
            if (size == 1)
                v = va_arg(ap, unsigned long);
            else if (size == 2)
                v = va_arg(ap, unsigned long long);
            else if (size == 3)
                v = va_arg(ap, size_t);
            else
                v = va_arg(ap, unsigned);
            if (size == -1) v = (unsigned short)v;
            if (size == -2) v = (unsigned char)v;
            unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
            /* A zero value gets no prefix, so "%#x" prints plain 0 for it; %p always passes "0x"
               and prints 0x0. */
            const char* prefix = alt && v ? (c == 'x'   ? "0x"
                                             : c == 'X' ? "0X"
                                             : c == 'o' ? "0"
                                                        : 0)
                                          : 0;
            put_number(s, v, 0, base, c == 'X', width, precision, left, zero, 0, prefix);
        } else if (c == 'p') {
            uintptr_t v = (uintptr_t)va_arg(ap, void*);
            put_number(s, v, 0, 16, 0, width, precision, left, zero, 0, "0x");
        } else if (c == 's') {
            const char* str = va_arg(ap, const char*);
            if (!str) str = "(null)";
            size_t len = 0;
            while (str[len] && (precision < 0 || len < (size_t)precision))
                ++len;
            put_padded(s, str, len, width, left, ' ');
        } else if (c == 'c') {
            char ch = (char)va_arg(ap, int);
            put_padded(s, &ch, 1, width, left, ' ');
        } else if (c == '%') {
            put(s, '%');
        } else {
            /* Unknown conversion: print it as written. */
            for (const char* p = start; p <= fmt && *p; ++p)
                put(s, *p);
            /* The format ended inside a conversion, so fmt already points at the terminator; the
               loop's increment would step past it. */
            if (!c) break;
        }
    }
}

ZARN_EXPORT int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    count_call();
    struct sink s = {buf, size, 0, 0, -1, 0};
    format(&s, fmt, ap);
    /* put never stores into the last byte, so used is at most size - 1 here. With size 0, buf is
       not touched and may be null. */
    if (size) buf[s.used] = 0;
    return (int)s.total;
}

ZARN_EXPORT int snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

ZARN_EXPORT int vprintf(const char* fmt, va_list ap) {
    count_call();
    /* Longer output is written in pieces of 512 bytes as the buffer fills; the flush after format
       sends what is left. */
    char out[512];
    struct sink s = {out, sizeof out, 0, 0, 1, 0};
    format(&s, fmt, ap);
    sink_flush(&s);
    return s.failed ? -1 : (int)s.total;
}

ZARN_EXPORT int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

/* Repeats until all n bytes are out; a write that returns 0 counts as a failure, as it would
   otherwise loop forever. */
static int write_all(const char* p, size_t n) {
    while (n) {
        long w = write(1, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

ZARN_EXPORT int puts(const char* str) {
    count_call();
    size_t n = strlen(str);
    if (write_all(str, n) || write_all("\n", 1)) return -1;
    return (int)n + 1;
}

ZARN_EXPORT int putchar(int c) {
    count_call();
    char ch = (char)c;
    /* Returned as unsigned char, so a 0xFF character gives 255 and cannot be mistaken for the -1
       of a failure. */
    return write_all(&ch, 1) ? -1 : (unsigned char)ch;
}
