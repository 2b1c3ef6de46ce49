/* The system-service functions and records the service guests call. */
#ifndef SERVICES_GUEST_H
#define SERVICES_GUEST_H

#include "zarn_guest.h"

/* ---- save data ---- */
struct save_mount_request { /* sceSaveDataMount */
    int32_t user;
    /* Makes explicit the gap that puts the following pointer on an 8-byte boundary. */
    uint32_t pad0;
    const char* title_id;
    const char* name;
    uint8_t unused[16];
    uint32_t mode;
    uint32_t pad1;
};
/* Not interchangeable with save_mount_request: without a title id and with 8 unused bytes instead
   of 16, mode sits at offset 24 here and at 40 there. */
struct save_mount2_request {
    int32_t user;
    uint32_t pad0;
    const char* name;
    uint64_t unused;
    uint32_t mode;
    uint32_t pad1;
};
/* 64 bytes in total, with status at offset 28. The longest mount point the guests build,
   "/savedata15", takes 12 of the 16 bytes with its terminator. */
struct save_mount_result {
    char mount_point[16];
    uint8_t zero[12];
    uint32_t status;
    uint8_t rest[32];
};
/* The three texts fill 1280 bytes, so user_param is at offset 1280, mtime at 1288, and the whole
   record is 1328 bytes. */
struct save_param {
    char title[128];
    char subtitle[128];
    char detail[1024];
    uint32_t user_param;
    uint32_t reserved0;
    int64_t mtime;
    uint8_t reserved1[32];
};
struct save_icon {
    const void* data;
    uint64_t unused;
    uint64_t size;
};
struct save_delete_request {
    int32_t user;
    uint32_t pad0;
    const char* title_id;
    const char* name;
};
struct save_search_condition {
    int32_t user;
    uint32_t pad0;
    const char* title_id;
    const char* pattern;
    uint32_t key;
    uint32_t order;
};
struct save_search_result {
    uint32_t hits;
    uint32_t pad0;
    /* Points to rows of 32 bytes; capacity counts rows, not bytes. */
    char (*names)[32];
    uint32_t capacity;
    uint32_t set;
    /* Optional array parallel to names: entry i belongs to the name in row i. */
    struct save_param* params;
    uint8_t* info;
};

int sceSaveDataInitialize3(const void* parameter);
int sceSaveDataTerminate(void);
int sceSaveDataMount(const struct save_mount_request* request, struct save_mount_result* result);
int sceSaveDataMount2(const struct save_mount2_request* request, struct save_mount_result* result);
int sceSaveDataUmount(const char* mount_point);
int sceSaveDataSetParam(const char* mount_point, uint32_t type, const void* buffer, size_t size);
int sceSaveDataSaveIcon(const char* mount_point, const struct save_icon* icon);
int sceSaveDataDelete(const struct save_delete_request* request);
int sceSaveDataDirNameSearch(const struct save_search_condition* condition,
                             struct save_search_result* result);
int sceSaveDataSetupSaveDataMemory(int32_t user, size_t size, const struct save_param* param);
int sceSaveDataGetSaveDataMemory(int32_t user, void* buffer, size_t size, int64_t offset);
int sceSaveDataSetSaveDataMemory(int32_t user, const void* buffer, size_t size, int64_t offset);

/* ---- the guest's own helpers ---- */
static inline int mount_save(const char* name, uint32_t mode, struct save_mount_result* result) {
    struct save_mount_request request;
    /* Zeroing leaves title_id null and the padding clear. The result pointer is passed on
       untouched, which lets a guest hand in a bad address on purpose. */
    memset(&request, 0, sizeof request);
    request.user = 1;
    request.name = name;
    request.mode = mode;
    return sceSaveDataMount(&request, result);
}

#endif
