/* Application content and system modules: load, initialise, the five
 * parameters, add-on answers, unload. */
#include "zarn_guest.h"

/* Runs the system module and application content calls in one straight pass and prints the
   results, so the printed text is what the guest delivers. The calls share state outside the
   guest: 0xB4 is loaded twice and unloaded twice, and the content calls run between those pairs,
   after the initialisation. Moving a load or unload changes what the later lines print. */
ZARN_PROCESS_PARAM(0x05508001);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    printf("load id 0: 0x%x\n", (unsigned)sceSysmoduleLoadModule(0));
    printf("is loaded 0xB4 before: 0x%x\n", (unsigned)sceSysmoduleIsLoaded(0xB4));
    int r = sceSysmoduleLoadModule(0xB4);
    printf("load 0xB4: %d, is loaded: %d\n", r, sceSysmoduleIsLoaded(0xB4));
    sceSysmoduleLoadModule(0xB4);
    printf("load 0x80: %d\n", sceSysmoduleLoadModule(0x80));
    printf("unload never loaded 0x99: 0x%x\n", (unsigned)sceSysmoduleUnloadModule(0x99));

    uint8_t init[32] = {0}, boot[40];
    /* The non-zero fill lets the loop below tell bytes cleared by the call from bytes that were
       zero already. */
    memset(boot, 0x5A, sizeof boot);
    printf("initialize with a null: 0x%x\n", (unsigned)sceAppContentInitialize(0, boot));
    r = sceAppContentInitialize(init, boot);
    int zero = 1;
    for (int i = 0; i < 40; ++i)
        zero &= boot[i] == 0;
    int again = sceAppContentInitialize(init, boot);
    printf("initialize: %d, boot parameters zeroed: %s, again: 0x%x\n", r, zero ? "yes" : "no",
           (unsigned)again);
    for (unsigned i = 0; i < 5; ++i) {
        int32_t value = 0;
        sceAppContentAppParamGetInt(i, &value);
    }
    int32_t value = 0;
    printf("parameter 5: 0x%x, null value: 0x%x\n",
           (unsigned)sceAppContentAppParamGetInt(5, &value),
           (unsigned)sceAppContentAppParamGetInt(0, 0));
    /* Starting at 9 shows whether the call stored a count or left the variable alone. */
    unsigned hits = 9;
    r = sceAppContentGetAddcontInfoList(0, 0, 0, &hits);
    int nothing = sceAppContentGetAddcontInfoList(0, 0, 0, 0);
    printf("add-on list: %d, hits %u; without anything: 0x%x\n", r, hits, (unsigned)nothing);
    char mount[16];
    r = sceAppContentAddcontMount(0, "ADDON00000000001", mount);
    printf("add-on mount: 0x%x\n", (unsigned)r);
    uint64_t kib = 0;
    r = sceAppContentDownloadDataGetAvailableSpaceKb(0, &kib);
    printf("available space: %d, %llu KiB\n", r, (unsigned long long)kib);

    /* Two loads, two unloads: the second drops the initialisation. */
    r = sceSysmoduleUnloadModule(0xB4);
    printf("unload: %d, still loaded: %d\n", r, sceSysmoduleIsLoaded(0xB4));
    r = sceSysmoduleUnloadModule(0xB4);
    /* Read into a variable first: C leaves the order of function arguments open, so the third
       unload could otherwise run before this query. */
    int loaded = sceSysmoduleIsLoaded(0xB4);
    printf("unload: %d, now loaded: 0x%x, unload again: 0x%x\n", r, (unsigned)loaded,
           (unsigned)sceSysmoduleUnloadModule(0xB4));
    exit(0);
}
