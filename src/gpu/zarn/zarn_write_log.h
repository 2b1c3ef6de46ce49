// A log of the back end's own writes into guest memory, for explaining guest
// crashes near memory the back end wrote and readbacks that land over newer
// guest bytes. Switched by ZARN_WRITE_LOG (mode), ZARN_FAULT_WRITES and
// ZARN_CLOBBER_LOG, read once; with all off each entry costs one flag test.
// Any thread may log; the rings take no lock.
#pragma once

#include <atomic>
#include <cstdio>

#include "common/types.h"

namespace ZarnWriteLog {

enum class Source : u32 {
    Backing = 0,
    WriteData = 1,
    Fence = 2,
    EopDecoded = 3,
    WriteDataDecoded = 4,
    EosDecoded = 5,
};
const char* SourceName(u32 source);

constexpr u64 RingSize = 1ull << 20;
constexpr u64 HitCount = 256;
constexpr u64 WatchedValue = 0x5300000000ull;
constexpr u32 DownloadKind = 100;
constexpr u32 SiteKindBase = 200;

struct WriteRecord {
    u64 address;
    u64 length;
    u64 first_bytes;
    u64 tsc;
    u32 source;
    u32 thread_id;
};

struct HitRecord {
    u64 address;
    u64 length;
    u64 value;
    u64 tsc;
    u32 source;
    u32 thread_id;
};

int Mode();
bool Enabled();
bool FaultWrites();
bool ClobberLog();

void NoteFault(u64 address, const void* data, u64 length, u32 kind);
void Record(u64 address, const void* data, u64 length, Source source);
void Note(u64 address, const void* data, u64 length, Source source);
void NoteIntent(u64 address, const void* data, u64 length, Source source);
// Before a readback lands in guest memory: data is the landing bytes.
void NoteDownload(u64 address, const void* data, u64 length);
void NoteWriteSite(u64 address, u64 length, u32 site);

// Clobber checks: key identifies one pending readback (the host address of
// its staged bytes). Snap when it is queued, Drop when it will not land,
// Check when it lands, before its bytes are written into guest memory.
void ClobberSnap(const void* key, u64 address, u64 length);
void ClobberDrop(const void* key);
void ClobberCheck(const void* key, u64 address, const void* landing, u64 length, const char* what);
u64 ClobberBytes();
u64 ClobberChecked();
u64 ClobberHits();

// Prints the fault report sections for the faulting thread's registers.
struct FaultRegisters {
    u64 rax, rbx, rcx, rdx, rsi, rdi, r12, r13, r14, r15;
};
void DumpFaultReport(const FaultRegisters& regs, std::FILE* out);

// Reads for tests and the report: records ever written and the record at a
// count (newest is Head() - 1).
u64 Head();
WriteRecord RecordAt(u64 index);
u64 FaultHead();
WriteRecord FaultRecordAt(u64 index);
u64 HitsHead();
HitRecord HitAt(u64 index);

// The log's switches, read at start-up (gpu/zarn/copy_options.h); all off
// until Configure hands them over.
struct WriteLogOptions {
    // ZARN_WRITE_LOG: the mode, 0 off (1: the writes as made, 2: as intended).
    int mode = 0;
    // ZARN_FAULT_WRITES beginning with '1'.
    bool fault_writes = false;
    // ZARN_CLOBBER_LOG beginning with '1'.
    bool clobber_log = false;
};
void Configure(const WriteLogOptions& options);

namespace Detail {
// Switches as the environment would set them; tests only.
void SetSwitches(int mode, bool fault_writes, bool clobber_log);
} // namespace Detail

} // namespace ZarnWriteLog

// The fault report's entry: context is the signal's ucontext_t.
void zarn_write_log_dump(void* context);
