/* One save kept across three runs on one user directory: run 1 creates it
 * and its save-data memory, run 2 finds both again, run 3 deletes it. The
 * run number is the guest's first argument ("long": mounts under a user
 * directory too long for the mount table). */
#include "services_guest.h"

ZARN_PROCESS_PARAM(0x05508001);

static const char detail[] = "Detail of the first save";

static void run1(void) {
    struct save_mount_result r;
    int e = mount_save("SAVE0", 0x20, &r);
    printf("mount: 0x%x %s status %u\n", e, r.mount_point, r.status);
    int fd = open("/savedata0/data.bin", ZARN_O_WRONLY | ZARN_O_CREAT | ZARN_O_TRUNC, 0666);
    long n = write(fd, "save data bytes\n", 16);
    close(fd);
    printf("data.bin: %ld bytes\n", n);
    /* The mount point itself is neither removed nor moved. */
    int rm = rmdir("/savedata0");
    int rm_errno = *__error();
    int mv = rename("/savedata0", "/savedata0/moved");
    printf("rmdir: %d errno %d, rename: %d errno %d\n", rm, rm_errno, mv, *__error());
    uint32_t user_param = 0xC0FFEE;
    printf("params: %d %d %d %d\n", sceSaveDataSetParam("/savedata0", 1, "Title One", 100),
           sceSaveDataSetParam("/savedata0", 2, "Subtitle", 8),
           sceSaveDataSetParam("/savedata0", 3, detail, sizeof detail),
           sceSaveDataSetParam("/savedata0", 4, &user_param, 4));
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    struct save_icon icon = {png, 0, sizeof png};
    printf("icon: %d\n", sceSaveDataSaveIcon("/savedata0", &icon));
    uint8_t memory[4000];
    for (int i = 0; i < 4000; ++i)
        memory[i] = (uint8_t)(i * 7);
    int setup = sceSaveDataSetupSaveDataMemory(1, 4000, 0);
    int set = sceSaveDataSetSaveDataMemory(1, memory, sizeof memory, 0);
    printf("memory: %d %d\n", setup, set);
    printf("umount: %d\n", sceSaveDataUmount("/savedata0"));
}

static void run2(void) {
    struct save_mount_result r;
    int e = mount_save("SAVE0", 0x2, &r);
    printf("mount: 0x%x %s status %u\n", e, r.mount_point, r.status);
    char buf[64] = {0};
    int fd = open("/savedata0/data.bin", ZARN_O_RDONLY, 0);
    long n = read(fd, buf, sizeof buf);
    close(fd);
    printf("data.bin: %ld bytes: %s", n, buf);
    struct save_search_condition c;
    memset(&c, 0, sizeof c);
    c.user = 1;
    c.pattern = "SAVE%";
    char names[4][32];
    struct save_param params[4];
    uint8_t info[4 * 48];
    struct save_search_result s;
    memset(&s, 0, sizeof s);
    s.names = names;
    s.capacity = 4;
    s.params = params;
    s.info = info;
    e = sceSaveDataDirNameSearch(&c, &s);
    uint64_t blocks, free_blocks;
    memcpy(&blocks, info, 8);
    memcpy(&free_blocks, info + 8, 8);
    printf("search: 0x%x hits %u set %u: %s '%s' '%s' '%s' 0x%x, blocks %llu free %llu\n", e,
           s.hits, s.set, names[0], params[0].title, params[0].subtitle, params[0].detail,
           params[0].user_param, (unsigned long long)blocks, (unsigned long long)free_blocks);
    uint8_t memory[4000];
    e = sceSaveDataSetupSaveDataMemory(1, 4000, 0);
    int g = sceSaveDataGetSaveDataMemory(1, memory, sizeof memory, 0);
    int same = 1;
    for (int i = 0; i < 4000; ++i)
        same &= memory[i] == (uint8_t)(i * 7);
    printf("memory: %d %d same %s\n", e, g, same ? "yes" : "no");
    printf("umount: %d\n", sceSaveDataUmount("/savedata0"));
}

static void run3(void) {
    struct save_delete_request d = {1, 0, 0, "SAVE0"};
    printf("delete: 0x%x\n", sceSaveDataDelete(&d));
    printf("delete again: 0x%x\n", sceSaveDataDelete(&d));
}

/* Under a user directory too long for a guest mount: every mount fails
 * without holding a slot, so the 17th is no different from the first. */
static void mount_fails(void) {
    struct save_mount_result r;
    int same = 0, first = mount_save("SAVE0", 0x20, &r);
    for (int i = 1; i < 17; ++i)
        same += mount_save("SAVE0", 0x20, &r) == first;
    printf("mount: 0x%x, then %d more alike\n", first, same);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* run = args->argc > 1 ? args->argv[1] : "1";
    printf("init: %d\n", sceSaveDataInitialize3(0));
    if (!strcmp(run, "1")) run1();
    if (!strcmp(run, "2")) run2();
    if (!strcmp(run, "3")) run3();
    if (!strcmp(run, "long")) mount_fails();
    exit(0);
}
