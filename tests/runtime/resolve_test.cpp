/*
 * These tests pin how an import, given as a library and a symbol, becomes an address, and what the
 * lookups answer when nothing fits. make_import_name turns the pair into the name that the table,
 * symbol and export lookups take, while resolve_named goes through the whole chain. The argument
 * of runtime_start and the runtime options are process-wide state, so each ResolverChain test
 * begins with its own runtime_start call. The later tests check the import-name table, the spacing
 * of low mappings and the lookup in a hand-made export table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "resolve_helpers.h"
#include "runtime/exports.h"
#include "runtime/import_names.h"
#include "runtime/libc.h"
#include "runtime/runtime_options.h"

namespace {

TEST(ResolverChain, CapabilitiesZeroAnswerNothing) {
    runtime_start(0);
    EXPECT_EQ(resolve_named("libc", "memcpy"), nullptr);
    EXPECT_EQ(resolve_named("libkernel", "__stack_chk_guard", true), nullptr);
    EXPECT_EQ(resolve_named("libkernel", "scePthreadSelf"), nullptr);
    // The same names must answer after a second start with 1, which shows that the nulls above
    // came from the argument 0 and not from absent exports.
    runtime_start(1);
    EXPECT_NE(resolve_named("libc", "memcpy"), nullptr);
    EXPECT_NE(resolve_named("libkernel", "scePthreadSelf"), nullptr);
}

TEST(ResolverChain, PosixLibraryIsTheKernelLibrary) {
    runtime_start(1);
    void* kernel = resolve_named("libkernel", "__error");
    ASSERT_NE(kernel, nullptr);
    // Both libraries must yield the same address, not merely two working functions.
    EXPECT_EQ(resolve_named("libScePosix", "__error"), kernel);
    char name[import_name_size];
    make_import_name("libScePosix", "__error", name);
    EXPECT_STREQ(runtime_import_name(name), "__error");
}

TEST(ResolverChain, UnknownNamesAndDataImports) {
    runtime_start(1);
    EXPECT_EQ(resolve_named("libkernel", "noSuchFunctionAnywhere"), nullptr);
    // The third argument asks for data: scePthreadSelf resolves as a function, yet must be refused
    // here.
    EXPECT_EQ(resolve_named("libkernel", "scePthreadSelf", true), nullptr);
    char name[import_name_size];
    make_import_name("libkernel", "noSuchFunctionAnywhere", name);
    // An unknown name gives a fixed message here but null from runtime_symbol, so this text can't
    // serve as a test for success.
    EXPECT_STREQ(runtime_import_name(name),
                 "name not resolved; see analysis.json import_name_hints");
    EXPECT_EQ(runtime_symbol(name), nullptr);
    // A data import resolves to the variable's address, so the 1 is read through the pointer.
    auto* one =
        static_cast<uint32_t*>(resolve_named("libSceLibcInternal", "Need_sceLibcInternal", true));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*one, 1u);
}

TEST(ResolverChain, ProgramNameFollowsTheOptions) {
    runtime_start(1);
    runtime_set_options(RuntimeOptions{});
    auto** progname = static_cast<const char**>(resolve_named("libkernel", "__progname", true));
    ASSERT_NE(progname, nullptr);
    EXPECT_STREQ(*progname, "eboot.bin");
    RuntimeOptions options;
    options.executable = "game.elf";
    runtime_set_options(options);
    // The result is dropped on purpose: the lookup is repeated after the options change, and the
    // pointer obtained earlier must then show the new name.
    resolve_named("libkernel", "__progname", true);
    EXPECT_STREQ(*progname, "game.elf");
    // Restores the defaults, since the options outlive this test.
    runtime_set_options(RuntimeOptions{});
    resolve_named("libkernel", "__progname", true);
}

TEST(ResolverChain, LookupBySymbolName) {
    runtime_start(1);
    EXPECT_EQ(runtime_resolve_symbol("scePthreadSelf"),
              resolve_named("libkernel", "scePthreadSelf"));
    EXPECT_EQ(runtime_resolve_symbol("memcpy"), resolve_named("libc", "memcpy"));
    EXPECT_EQ(runtime_resolve_symbol("noSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(runtime_resolve_symbol(nullptr), nullptr);
    EXPECT_EQ(runtime_resolve_symbol(std::string(257, 'a').c_str()), nullptr);
}

// A module binds every function it exports, also those whose symbol is no
// row of the import-name table: the name is made from symbol and library.
TEST(ResolverChain, ExportsOutsideTheImportTableBind) {
    runtime_start(1);
    const char* symbols[] = {"_open",
                             "_close",
                             "pread",
                             "pwrite",
                             "getdirentries",
                             "ftruncate",
                             "truncate",
                             "access",
                             "sceKernelCheckReachability",
                             "sigemptyset",
                             "pthread_once",
                             "pthread_key_create",
                             "pthread_key_delete",
                             "pthread_setspecific",
                             "pthread_getspecific",
                             "clock_getres",
                             "sceKernelGetProcessTimeCounter",
                             "sceKernelGetProcessTimeCounterFrequency",
                             "sceKernelNanosleep"};
    for (const char* s : symbols) {
        char name[import_name_size];
        make_import_name("libkernel", s, name);
        // Guards the premise: a symbol that gained a table row would no longer exercise the path
        // for made names.
        EXPECT_EQ(runtime_symbol(name), nullptr) << s << " is a row after all";
        void* hit = resolve_named("libkernel", s);
        EXPECT_NE(hit, nullptr) << s;
        EXPECT_EQ(resolve_named("libScePosix", s), hit) << s;
        EXPECT_EQ(runtime_resolve_symbol(s), hit) << s;
        // Only under its own library.
        EXPECT_EQ(resolve_named("libSceFiber", s), nullptr) << s;
    }
    // The library is part of the match: time binds under libc and not under libkernel.
    EXPECT_NE(resolve_named("libc", "time"), nullptr);
    EXPECT_EQ(resolve_named("libkernel", "time"), nullptr);
}

TEST(ImportNames, RepeatedRowsAndTableSize) {
    // Adding or removing a table row means updating this count.
    EXPECT_EQ(import_row_count(), 849u);
    char name[import_name_size];
    make_import_name("libkernel", "gettimeofday", name);
    const import_row* row = import_row_of(name);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->symbol, "gettimeofday");
    // The library's length counts but the symbol's does not: 11 + 1 + 9 = 21 characters for
    // libkernel.
    EXPECT_EQ(strlen(row->name), 11 + 1 + strlen("libkernel"));
}

} // namespace

#include "runtime/memory.h"

namespace {

TEST(LowMappings, BumpCursorLeavesSixtyFourKiBBetweenMappings) {
    auto* a = static_cast<uint8_t*>(runtime_low_map(0x4000, 3));
    auto* b = static_cast<uint8_t*>(runtime_low_map(0x10, 3));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The first mapping takes 0x4000 and the gap 0x10000, together 0x14000. This holds only if no
    // other low mapping comes between the two calls.
    EXPECT_EQ(b - a, 0x14000);
    EXPECT_LT(reinterpret_cast<uint64_t>(b), guest_range_start);
    // Only 0x10 bytes were requested, so writing at 0x3fff touches the last byte of the rounded
    // size.
    b[0x3fff] = 1; // rounded up to 16 KiB
}

} // namespace

// A module's lookup answers as a walk of its array would: the first of two
// equal names, nothing for a name it lacks, whatever the names' first bytes.
TEST(ExportTable, LookupAnswersAsAWalkOfTheArray) {
    // Only the addresses of these variables matter; they tell the rows apart.
    int a = 0, b = 0, c = 0, d = 0;
    // The second libkernel "first" holds &c, which must never be returned because &a comes
    // earlier. The libSceGnmDriver row shares the symbol but must stay a separate match.
    runtime_export exports[] = {
        {"libkernel", "first", &a},       {"libkernel", "second", &b}, {"libkernel", "first", &c},
        {"libSceGnmDriver", "first", &d}, {"libkernel", "third", &d},
    };
    runtime_export_table table{exports, sizeof exports / sizeof exports[0]};
    const struct {
        const char* library;
        const char* symbol;
        void* expected;
    } cases[] = {
        {"libkernel", "first", &a},       {"libkernel", "second", &b},
        {"libSceGnmDriver", "first", &d}, {"libkernel", "third", &d},
        {"libkernel", "fourth", nullptr}, {"libSceGnmDriver", "second", nullptr},
    };
    for (const auto& k : cases) {
        char name[import_name_size];
        make_import_name(k.library, k.symbol, name);
        EXPECT_EQ(runtime_lookup(table, name), k.expected) << k.library << " " << k.symbol;
    }
    EXPECT_EQ(runtime_lookup(table, ""), nullptr);
    // Text shorter than a made name must give null.
    EXPECT_EQ(runtime_lookup(table, "abc"), nullptr);
    // With a count of 0 the null array must not be read.
    runtime_export_table empty{nullptr, 0};
    EXPECT_EQ(runtime_lookup(empty, "abc"), nullptr);
}
