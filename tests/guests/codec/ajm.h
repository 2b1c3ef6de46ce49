/* The audio-codec job manager as a guest sees it. */
#ifndef CODEC_AJM_H
#define CODEC_AJM_H

#include <zarn_guest.h>

/* Declares the calls and flags for running codec work in batches. A context, a registered codec
   and an instance come first; the job calls then write into a caller's buffer and return the end
   of what they wrote, which gives the size for sceAjmBatchStartBuffer. The id that call stores is
   what sceAjmBatchWait takes. */
int sceAjmInitialize(int64_t reserved, uint32_t* context);
int sceAjmFinalize(uint32_t context);
int sceAjmModuleRegister(uint32_t context, uint32_t codec, int64_t reserved);
int sceAjmInstanceCreate(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance);
int sceAjmInstanceDestroy(uint32_t context, uint32_t instance);
void* sceAjmBatchJobRunBufferRa(void* buffer, uint32_t instance, uint64_t flags, const void* input,
                                size_t input_size, void* output, size_t output_size, void* sideband,
                                size_t sideband_size, void* return_address);
void* sceAjmBatchJobControlBufferRa(void* buffer, uint32_t instance, uint64_t flags,
                                    const void* control, size_t control_size, void* sideband,
                                    size_t sideband_size, void* return_address);
int sceAjmBatchStartBuffer(uint32_t context, const void* batch, size_t size, int priority,
                           void* error, uint32_t* id);
int sceAjmBatchWait(uint32_t context, uint32_t id, uint32_t timeout, void* error);
int sceAjmDecMp3ParseFrame(const void* stream, size_t size, int search, void* record);

/* The flags are combined with | into a 64-bit argument; bits 45 to 47 would not fit an unsigned
   int, hence the ull. */
#define AJM_MULTIPLE_FRAMES (1ull << 12)
#define AJM_RESET (1ull << 13)
#define AJM_GAPLESS (1ull << 45)
#define AJM_FORMAT (1ull << 46)
#define AJM_STREAM (1ull << 47)

#endif
