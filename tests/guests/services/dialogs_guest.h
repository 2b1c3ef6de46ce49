/* The common-dialog and text-entry functions and records. */
#ifndef DIALOGS_GUEST_H
#define DIALOGS_GUEST_H

#include "services_guest.h"

/* Lays out the dialog records by byte position and prints UTF-16 units. The library finds fields
   at fixed offsets, so the byte arrays cover what these guests don't set and hold the named fields
   in place; a field added later must take its size from the array around it. A guest zeroes a
   parameter record, sets the named fields and passes it to the open or init call. */
struct msg_param { /* mode at 56 */
    uint8_t head[56];
    uint32_t mode;
    uint8_t tail[36];
};
struct save_dialog_items {
    uint8_t head[16];
    /* Points to rows of 32 bytes, so names[2] starts 64 bytes in; it is no array of pointers. */
    const char (*names)[32];
    uint32_t count;
    /* Spells out the gap that brings the 8-byte pointer to offset 32. */
    uint32_t pad;
    const void* new_item;
    uint8_t tail[24];
};
struct save_dialog_param { /* mode 52, display type 56, items 72, user data 112 */
    uint8_t head[52];
    uint32_t mode;
    uint32_t display;
    uint8_t gap[12];
    const struct save_dialog_items* items;
    uint8_t gap2[32];
    uint64_t user_data;
    uint8_t tail[16];
};
struct save_dialog_result {
    uint32_t mode;
    int32_t result;
    uint32_t button;
    uint32_t pad;
    /* The caller sets name and param to its own buffers before asking for the result. */
    char* name;
    struct save_param* param;
    uint64_t user_data;
    uint8_t tail[32];
};
struct ime_param { /* max length 36, text 40, title 72 */
    uint8_t head[36];
    uint32_t max_length;
    uint16_t* text;
    uint8_t gap[24];
    const uint16_t* title;
    uint8_t tail[48];
};

int sceCommonDialogInitialize(void);
int sceMsgDialogInitialize(void);
int sceMsgDialogTerminate(void);
int sceMsgDialogOpen(const struct msg_param* param);
int sceMsgDialogClose(void);
int sceMsgDialogGetStatus(void);
int sceMsgDialogUpdateStatus(void);
int sceMsgDialogGetResult(uint32_t* result);
int sceMsgDialogProgressBarSetValue(int target, uint32_t value);
int sceSaveDataDialogInitialize(void);
int sceSaveDataDialogTerminate(void);
int sceSaveDataDialogOpen(const struct save_dialog_param* param);
int sceSaveDataDialogGetStatus(void);
int sceSaveDataDialogUpdateStatus(void);
int sceSaveDataDialogGetResult(struct save_dialog_result* result);
int sceSaveDataDialogClose(void);
int sceSaveDataDialogIsReadyToDisplay(void);
int sceNpProfileDialogInitialize(void);
int sceNpProfileDialogOpen(const void* param);
int sceNpProfileDialogUpdateStatus(void);
int sceNpCommerceDialogInitialize(void);
int sceNpCommerceDialogOpen(const void* param);
int sceErrorDialogInitialize(void);
int sceErrorDialogOpen(const uint32_t* param);
int sceErrorDialogUpdateStatus(void);
int sceImeDialogInit(const struct ime_param* param, const void* extended);
int sceImeDialogGetStatus(void);
int sceImeDialogGetResult(uint32_t* result);
int sceImeDialogTerm(void);

/* Does not stop at a zero, so the terminator and what follows it are visible. units must hold at
   least count elements. */
static inline void print_units(const char* what, const uint16_t* units, int count) {
    printf("%s:", what);
    for (int i = 0; i < count; ++i)
        printf(" %04x", units[i]);
    printf("\n");
}

#endif
