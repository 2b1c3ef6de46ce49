/* Dialogs and text entry without a window (--cpu-only), by the first
 * argument: "messages", "ime MAX" (the text of ZARN_IME_TEXT), "utf16"
 * (invalid initial text) or "bounds" (guest texts that end at a page). */
#include "dialogs_guest.h"

/* Drives the message, profile, commerce, error, save-data and text-entry dialogs and prints the
   codes and data they return. _start picks one of four modes by name and exits with 0, also for an
   unknown name, which prints nothing. messages is one long sequence in which a dialog's state
   carries over from step to step, so its calls can't be reordered. The other modes build their own
   buffers and look at how text is read and written at its limits. */
ZARN_PROCESS_PARAM(0x05508001);

static void messages(void) {
    struct msg_param p;
    memset(&p, 0, sizeof p);
    uint32_t result[2] = {9, 9};
    /* Results are stored one by one because C leaves the order of evaluating printf arguments
       open; written inside the printf, the initialize call might run before the first open. */
    int r[6];
    r[0] = sceMsgDialogGetResult(result);
    r[1] = sceMsgDialogOpen(&p);
    r[2] = sceMsgDialogInitialize();
    r[3] = sceMsgDialogInitialize();
    r[4] = sceMsgDialogOpen(0);
    printf("msg: result first 0x%x, open first 0x%x, init %d again 0x%x, null 0x%x, status %d\n",
           r[0], r[1], r[2], r[3], r[4], sceMsgDialogGetStatus());
    p.mode = 1;
    r[0] = sceMsgDialogOpen(&p);
    r[1] = sceMsgDialogGetStatus();
    r[2] = sceMsgDialogGetResult(result);
    r[3] = sceMsgDialogClose();
    printf("msg mode 1: open %d status %d result %d [%u %u] close 0x%x\n", r[0], r[1], r[2],
           result[0], result[1], r[3]);
    /* This dialog is closed by the guest, so the result is asked for and the bar set, on target 0
       and target 1, before that close. The same calls follow again after it. */
    p.mode = 2;
    r[0] = sceMsgDialogOpen(&p);
    r[1] = sceMsgDialogUpdateStatus();
    r[2] = sceMsgDialogGetResult(result);
    r[3] = sceMsgDialogProgressBarSetValue(0, 50);
    r[4] = sceMsgDialogProgressBarSetValue(1, 50);
    r[5] = sceMsgDialogClose();
    printf("msg progress bar: open %d status %d result 0x%x progress %d target 1 0x%x close %d\n",
           r[0], r[1], r[2], r[3], r[4], r[5]);
    r[0] = sceMsgDialogGetStatus();
    r[1] = sceMsgDialogGetResult(result);
    r[2] = sceMsgDialogProgressBarSetValue(0, 60);
    r[3] = sceMsgDialogTerminate();
    r[4] = sceMsgDialogTerminate();
    printf("msg closed: status %d result %d [%u %u] progress 0x%x term %d again 0x%x status %d\n",
           r[0], r[1], result[0], result[1], r[2], r[3], r[4], sceMsgDialogGetStatus());

    uint32_t error[2] = {0, 0x80020002};
    /* The argument is null both before and after initializing, so a different answer comes from
       the initialize call and not from the argument. */
    r[0] = sceNpProfileDialogOpen(0);
    r[1] = sceNpProfileDialogInitialize();
    r[2] = sceNpProfileDialogOpen(0);
    r[3] = sceNpCommerceDialogInitialize();
    r[4] = sceNpCommerceDialogOpen(0);
    printf("profile: open first 0x%x init %d open %d status %d, commerce %d %d\n", r[0], r[1], r[2],
           sceNpProfileDialogUpdateStatus(), r[3], r[4]);
    r[0] = sceErrorDialogOpen(error);
    r[1] = sceErrorDialogInitialize();
    r[2] = sceErrorDialogOpen(error);
    r[3] = sceErrorDialogOpen(0);
    printf("error dialog: first 0x%x init %d open %d status %d null 0x%x\n", r[0], r[1], r[2],
           sceErrorDialogUpdateStatus(), r[3]);

    /* The save-data dialog: a list needs a window; other modes end at once. */
    sceCommonDialogInitialize();
    struct save_dialog_items items;
    memset(&items, 0, sizeof items);
    /* Rows of 32 bytes, as the record expects; the empty one in the middle shows how a list treats
       a blank name. */
    static const char names[3][32] = {"SAVE1", "", "SAVE2"};
    items.names = names;
    items.count = 3;
    struct save_dialog_param sp;
    memset(&sp, 0, sizeof sp);
    sp.mode = 1;
    sp.display = 2;
    sp.items = &items;
    sp.user_data = 0x1234;
    char chosen[32];
    struct save_param record;
    struct save_dialog_result res;
    memset(&res, 0, sizeof res);
    res.name = chosen;
    res.param = &record;
    r[0] = sceSaveDataDialogOpen(&sp);
    r[1] = sceSaveDataDialogInitialize();
    r[2] = sceSaveDataDialogGetResult(&res);
    r[3] = sceSaveDataDialogOpen(&sp);
    printf("save dialog: open first 0x%x init %d result first 0x%x open %d status %d ready %d\n",
           r[0], r[1], r[2], r[3], sceSaveDataDialogGetStatus(),
           sceSaveDataDialogIsReadyToDisplay());
    /* The fill leaves no terminator, so the name printed below ends where the result call put one. */
    memset(chosen, 'x', sizeof chosen);
    r[0] = sceSaveDataDialogGetResult(&res);
    printf("list result %d: mode %u result %d button %u user 0x%llx name '%s'\n", r[0], res.mode,
           res.result, res.button, (unsigned long long)res.user_data, chosen);
    /* sp holds only the address of items, so these changes reach the next opens without setting
       sp.items again. The list is now empty, first with a new item and then without. */
    items.count = 0;
    items.new_item = &items;
    sp.display = 1;
    sceSaveDataDialogOpen(&sp);
    items.new_item = 0;
    sceSaveDataDialogOpen(&sp);
    sp.mode = 5;
    r[0] = sceSaveDataDialogOpen(&sp);
    r[1] = sceSaveDataDialogUpdateStatus();
    r[2] = sceSaveDataDialogClose();
    r[3] = sceSaveDataDialogClose();
    printf("save progress bar: %d status %d close %d again 0x%x\n", r[0], r[1], r[2], r[3]);
    sp.mode = 2;
    sceSaveDataDialogOpen(&sp);
    r[0] = sceSaveDataDialogGetResult(&res);
    printf("save mode 2: %d status %d button %u result %d\n", r[0], sceSaveDataDialogGetStatus(),
           res.button, res.result);

    /* Text entry: an empty entry without a window accepts the user name. */
    uint16_t text[17] = {0};
    struct ime_param ip;
    memset(&ip, 0, sizeof ip);
    /* text has 17 units: 16 for the entry and one for the terminator. */
    ip.max_length = 16;
    ip.text = text;
    uint32_t end = 9;
    r[0] = sceImeDialogGetResult(&end);
    r[1] = sceImeDialogInit(0, 0);
    ip.max_length = 0;
    r[2] = sceImeDialogInit(&ip, 0);
    ip.max_length = 16;
    r[3] = sceImeDialogInit(&ip, 0);
    r[4] = sceImeDialogGetStatus();
    r[5] = sceImeDialogGetResult(&end);
    printf("ime: result first 0x%x null 0x%x length 0 0x%x init %d status %d result %d end %u\n",
           r[0], r[1], r[2], r[3], r[4], r[5], end);
    print_units("ime text", text, 7);
    r[0] = sceImeDialogTerm();
    r[1] = sceImeDialogGetStatus();
    r[2] = sceImeDialogGetResult(&end);
    printf("ime term %d status %d result 0x%x\n", r[0], r[1], r[2]);
}

/* Prints two units more than the entry may hold. With max 4 and a full entry, units 0 to 3 are
   text, 4 is the terminator and 5 still reads eeee if nothing was written past the end. The buffer
   has 40 units, so max can be 38 at most. */
static void ime(int max) {
    uint16_t text[40];
    memset(text, 0xEE, sizeof text);
    struct ime_param ip;
    memset(&ip, 0, sizeof ip);
    ip.max_length = (uint32_t)max;
    ip.text = text;
    int r = sceImeDialogInit(&ip, 0);
    printf("ime max %d: %d status %d\n", max, r, sceImeDialogGetStatus());
    print_units("units", text, max + 2);
}

/* All nine units are printed, terminator included, so a replaced surrogate shows at its own place.
   The pair d83d de00 is valid and stands for U+1F600. */
static void utf16(void) {
    /* A lone low, a lone high before a letter, a pair, a high at the end. */
    uint16_t text[9] = {0xDC00, 'a', 0xD800, 'b', 0xD83D, 0xDE00, 'c', 0xD800, 0};
    static const uint16_t title[] = {'N', 0xD800, 0};
    struct ime_param ip;
    memset(&ip, 0, sizeof ip);
    ip.max_length = 8;
    ip.text = text;
    ip.title = title;
    int r = sceImeDialogInit(&ip, 0);
    printf("utf16: %d\n", r);
    print_units("units", text, 9);
}

/* Maps two pages and takes all access from the second, so reading one byte too far faults. The
   texts under test end exactly at that border without a terminator: a reader that searches for a
   zero instead of stopping at the field's size would run into it. */
static void bounds(void) {
    const size_t page = 16384;
    uint8_t* base = 0;
    if (sceKernelMapFlexibleMemory((void**)&base, 2 * page,
                                   ZARN_PROT_CPU_READ | ZARN_PROT_CPU_WRITE, 0) != 0 ||
        sceKernelMprotect(base + page, page, 0) != 0) {
        printf("bounds: no memory\n");
        return;
    }
    uint8_t* end = base + page;
    sceSaveDataInitialize3(0);
    char* name = (char*)end - 32;
    memset(name, 'A', 32);
    /* title is the second half of name, at name + 16, so filling one overwrites the other. That is
       why q.name moves to a literal before title is filled, and why name is filled anew before the
       search. */
    char* title = (char*)end - 16;
    struct save_mount_result r;
    struct save_mount_request q;
    memset(&q, 0, sizeof q);
    q.user = 1;
    q.name = name;
    q.mode = 0x20;
    printf("name of 32 at the page end: 0x%x\n", sceSaveDataMount(&q, &r));
    q.name = "OK";
    memset(title, 'T', 16);
    q.title_id = title;
    printf("title id of 16: 0x%x\n", sceSaveDataMount(&q, &r));
    memset(title, 'P', 16);
    printf("mount point of 16: umount 0x%x, set param 0x%x\n", sceSaveDataUmount(title),
           sceSaveDataSetParam(title, 1, "x", 1));
    memset(name, 'S', 32);
    struct save_search_condition c = {1, 0, 0, name, 0, 0};
    struct save_search_result s;
    memset(&s, 0, sizeof s);
    printf("pattern of 32: 0x%x\n", sceSaveDataDirNameSearch(&c, &s));
    struct save_delete_request d = {1, 0, 0, name};
    printf("delete name of 32: 0x%x\n", sceSaveDataDelete(&d));

    /* The entry's text is read up to its maximum length, the title up to
     * 128 units; neither ends before the page does. */
    uint16_t* long_title = (uint16_t*)end - 128;
    /* Stops at 120 because the last 8 units before the border belong to units. Read as a title,
       the 128 units are 120 times 'T' and then 'a' to 'h', with no zero. */
    for (int i = 0; i < 120; ++i)
        long_title[i] = 'T';
    uint16_t* units = (uint16_t*)end - 8;
    for (int i = 0; i < 8; ++i)
        units[i] = (uint16_t)('a' + i);
    struct ime_param ip;
    memset(&ip, 0, sizeof ip);
    ip.max_length = 8;
    ip.text = units;
    ip.title = long_title;
    printf("ime text and title at the page end: %d\n", sceImeDialogInit(&ip, 0));
    print_units("units", units, 1);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)exit_cb;
    const char* mode = args->argc > 1 ? args->argv[1] : "messages";
    if (!strcmp(mode, "messages")) messages();
    if (!strcmp(mode, "ime")) {
        int max = 0;
        /* Takes decimal digits only: "16" gives 1, then 1 * 10 + 6. */
        for (const char* p = args->argc > 2 ? args->argv[2] : "16"; *p; ++p)
            max = max * 10 + (*p - '0');
        ime(max);
    }
    if (!strcmp(mode, "utf16")) utf16();
    if (!strcmp(mode, "bounds")) bounds();
    exit(0);
}
