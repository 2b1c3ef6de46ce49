/* LoadExec: targets that are refused, then a restart into /app0/eboot2.bin
 * with two arguments (or, with "twenty" as the first argument, with twenty
 * of them). */
#include "services_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

int sceSystemServiceLoadExec(const char* path, const char* const* argv);

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* none[] = {0};
    const char* refused[] = {"/app0/sub/x.bin",   "/data/x.bin", "/app0/..",  "/app0/.",
                             "/app0/missing.bin", "/app0/",      "/app0/sub", 0};
    for (int i = 0; refused[i]; ++i)
        printf("%s: 0x%x\n", refused[i], sceSystemServiceLoadExec(refused[i], none));
    printf("null path: 0x%x\n", sceSystemServiceLoadExec(0, 0));
    if (args->argc > 1 && !strcmp(args->argv[1], "twenty")) {
        static char words[20][4];
        const char* many[21];
        for (int i = 0; i < 20; ++i) {
            snprintf(words[i], sizeof words[i], "a%d", i);
            many[i] = words[i];
        }
        many[20] = 0;
        sceSystemServiceLoadExec("/app0/eboot2.bin", many);
    } else {
        const char* two[] = {"a", "b", 0};
        sceSystemServiceLoadExec("/app0/eboot2.bin", two);
    }
    printf("not reached\n");
    exit(1);
}
