/* Save-data errors and limits, one line per case. */
#include "services_guest.h"

/* Runs one fixed sequence of save-data calls and prints the codes they return, without judging
   them: the exit status is 0 whatever happened. The order matters, since saves created by early
   steps are remounted or searched by later ones, and mounts are released between groups to free
   their slots. Successful mounts report through the shared record r, so its mount point and status
   must be read before the next mount. */
ZARN_PROCESS_PARAM(0x05508001);

/* Nothing clears this between calls, so after a failed mount its fields may still describe an
   earlier one. */
static struct save_mount_result r;

/* Like mount_save, but with a title id, which that helper leaves null. */
static int mount_with_title(const char* title, const char* name, uint32_t mode) {
    struct save_mount_request request;
    memset(&request, 0, sizeof request);
    request.user = 1;
    request.title_id = title;
    request.name = name;
    request.mode = mode;
    return sceSaveDataMount(&request, &r);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* Must stay ahead of the initialise call, or this case is lost. */
    printf("before init: 0x%x\n", mount_save("A", 0x20, &r));
    sceSaveDataInitialize3(0);

    /* Kept out of the printf because C leaves argument order open: r could be read before the call
       filled it. */
    int first = mount_save("SAVE0", 0x20, &r);
    printf("first: 0x%x %s status %u\n", first, r.mount_point, r.status);
    printf("second: 0x%x\n", mount_save("SAVE0", 0x20, &r));
    int u[4];
    u[0] = sceSaveDataUmount("/savedata0");
    u[1] = sceSaveDataUmount("/savedata0");
    /* One past the last valid point: the slot loop below unmounts /savedata0 to /savedata15. */
    u[2] = sceSaveDataUmount("/savedata16");
    u[3] = sceSaveDataUmount("/data");
    printf("umount: 0x%x, again: 0x%x, bad point: 0x%x 0x%x\n", u[0], u[1], u[2], u[3]);
    int again = mount_save("SAVE0", 0x2, &r);
    printf("mode 0x2: 0x%x status %u\n", again, r.status);
    sceSaveDataUmount("/savedata0");
    u[0] = mount_save("SAVE0", 0x4, &r);
    u[1] = mount_save("ABSENT", 0x2, &r);
    printf("mode 0x4 existing: 0x%x, mode 0x2 absent: 0x%x\n", u[0], u[1]);
    struct save_mount2_request m2 = {-1, 0, "SAVE0", 0, 0x2, 0};
    printf("negative user: 0x%x\n", sceSaveDataMount2(&m2, &r));
    /* Records at an address the guest can neither read nor write. */
    void* const unmapped = (void*)(uintptr_t)0x10;
    u[0] = mount_save("SAVE1", 0x20, unmapped);
    u[1] = sceSaveDataMount(unmapped, &r);
    printf("unmapped result: 0x%x, unmapped request: 0x%x\n", u[0], u[1]);

    /* The two digit strings straddle the 32-byte name field: 31 characters plus the terminator
       fit, 32 characters do not. */
    const char* names[] = {"..",   ".hidden",
                           "a/b",  "a\\b",
                           "a..b", "SAVE.sce_sys",
                           "",     "0123456789012345678901234567890x",
                           "a.b",  "012345678901234567890123456789x"};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i) {
        int e = mount_save(names[i], 0x20, &r);
        printf("name '%s': 0x%x\n", names[i], e);
        /* Accepted names give their slot back, so the count of sixteen below starts from free
           slots. */
        if (e == 0) sceSaveDataUmount(r.mount_point);
    }

    /* Sixteen slots, the 17th refused. */
    int ok = 0;
    for (int i = 0; i < 16; ++i) {
        char name[8];
        snprintf(name, sizeof name, "S%02d", i);
        ok += mount_save(name, 0x20, &r) == 0;
    }
    /* Tried while S00 to S15 are still mounted. */
    u[0] = mount_save("S16", 0x20, &r);
    printf("16 mounts: %d ok, 17th: 0x%x\n", ok, u[0]);
    for (int i = 0; i < 16; ++i) {
        char point[16];
        snprintf(point, sizeof point, "/savedata%d", i);
        sceSaveDataUmount(point);
    }

    /* A search with capacity 1 over three saves. */
    for (int i = 1; i <= 3; ++i) {
        char name[8];
        snprintf(name, sizeof name, "SAVE%d", i);
        mount_save(name, 0x20, &r);
        /* SAVE1 gets 9, SAVE2 gets 8 and SAVE3 gets 7, so sorting by parameter reverses the name
           order and the two keys can be told apart. */
        uint32_t param = (uint32_t)(10 - i);
        /* Has to come before the unmount, as the save is addressed by its mount point. */
        sceSaveDataSetParam(r.mount_point, 4, &param, 4);
        sceSaveDataUmount(r.mount_point);
    }
    struct save_search_condition c = {1, 0, 0, "SAVE_", 0, 0};
    char one[1][32];
    struct save_search_result s;
    memset(&s, 0, sizeof s);
    s.names = one;
    s.capacity = 1;
    u[0] = sceSaveDataDirNameSearch(&c, &s);
    printf("search SAVE_ capacity 1: 0x%x hits %u set %u first %s\n", u[0], s.hits, s.set, one[0]);
    c.key = 1; /* by user parameter: 9, 8, 7 */
    sceSaveDataDirNameSearch(&c, &s);
    printf("by user parameter ascending: %s\n", one[0]);
    c.order = 1;
    sceSaveDataDirNameSearch(&c, &s);
    printf("descending: %s\n", one[0]);
    /* Each record handed out is its own name's, whichever key sorts them. */
    char two[2][32];
    struct save_param two_params[2];
    memset(two_params, 0, sizeof two_params);
    /* Names, capacity and params change together: the capacity must not exceed the rows of either
       array. */
    s.names = two;
    s.capacity = 2;
    s.params = two_params;
    sceSaveDataDirNameSearch(&c, &s);
    printf("descending with records: %s 0x%x, %s 0x%x\n", two[0], two_params[0].user_param, two[1],
           two_params[1].user_param);
    c.key = 0;
    c.order = 0;
    /* Cleared so that no value printed below is left over from the previous search. */
    memset(two_params, 0, sizeof two_params);
    sceSaveDataDirNameSearch(&c, &s);
    printf("by name with records: %s 0x%x, %s 0x%x\n", two[0], two_params[0].user_param, two[1],
           two_params[1].user_param);
    s.names = one;
    s.capacity = 1;
    s.params = 0;
    c.order = 1;
    /* The percent sign is the wildcard, so this asks for names ending in 1, such as SAVE1 or S11. */
    c.pattern = "%1";
    sceSaveDataDirNameSearch(&c, &s);
    printf("pattern %%1: hits %u %s\n", s.hits, one[0]);
    /* Wildcards cost no more than the pattern's length times the name's. */
    c.pattern = "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%y";
    sceSaveDataDirNameSearch(&c, &s);
    /* Saved because the next search overwrites the hit count. */
    u[0] = s.hits;
    c.pattern = "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%x";
    sceSaveDataDirNameSearch(&c, &s);
    printf("thirty wildcards then y: hits %u, then x: hits %u %s\n", (unsigned)u[0], s.hits,
           one[0]);

    /* Set-up over an existing larger memory file keeps its length. */
    u[0] = sceSaveDataSetupSaveDataMemory(1, 4000, 0);
    u[1] = sceSaveDataSetupSaveDataMemory(1, 1000, 0);
    printf("setup 4000: %d, setup 1000: %d\n", u[0], u[1]);
    uint8_t b[2];
    /* Measured against 1000 bytes, 999 + 2 = 1001 ends one byte past and 998 + 2 = 1000 ends
       exactly on the limit. */
    printf("offset 999 size 2: 0x%x, offset 998 size 2: 0x%x, offset -1: 0x%x\n",
           sceSaveDataGetSaveDataMemory(1, b, 2, 999), sceSaveDataGetSaveDataMemory(1, b, 2, 998),
           sceSaveDataGetSaveDataMemory(1, b, 1, -1));
    /* SIZE_MAX + 2 wraps round to 1, so a bounds test on the sum alone would accept it. */
    printf("offset + size wraps: 0x%x, size over 2 GiB: 0x%x, size 0: 0x%x\n",
           sceSaveDataSetSaveDataMemory(1, b, SIZE_MAX, 2),
           sceSaveDataSetupSaveDataMemory(1, 0x80000000ull, 0),
           sceSaveDataSetupSaveDataMemory(1, 0, 0));

    /* Title ids from the guest follow the one rule for directory names. */
    u[0] = mount_with_title("../../x", "T", 0x20);
    u[1] = mount_with_title("CUSA0000012345678", "T", 0x20);
    u[2] = mount_with_title("OTHER1", "T", 0x20);
    printf("title '../../x': 0x%x, 'CUSA0000012345678': 0x%x, 'OTHER1': 0x%x\n", u[0], u[1], u[2]);
    struct save_delete_request d = {1, 0, "../../x", "T"};
    printf("delete '../../x': 0x%x\n", sceSaveDataDelete(&d));
    u[0] = sceSaveDataTerminate();
    u[1] = sceSaveDataTerminate();
    printf("terminate: %d, again: 0x%x\n", u[0], u[1]);
    exit(0);
}
