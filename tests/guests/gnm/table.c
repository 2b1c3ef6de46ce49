/* The graphics driver's fixed answers from a guest: every function that
 * only logs, refuses or answers a constant, grouped by its answer, and the
 * few small queries. */
#include "gnm_guest.h"

/* Calls the functions named in a set of macro lists with no arguments and compares each result
   with the single answer its list stands for. Each list is expanded twice, once into prototypes
   and once into calls inside _start, so a name added to a list is declared, called and counted
   without further edits. Differences are printed at once and added to a shared counter, which is
   printed last. After the lists come a few queries whose raw results are printed, then one
   function that fills a buffer, tried with several sizes and addresses. All calls run in sequence
   on one thread, so the order of the output follows the order of the code. */
ZARN_PROCESS_PARAM(0x04508101);

/* The list takes a macro X and applies it to every name, with no separator between entries, so
   whatever is passed as X has to bring its own semicolon. The position of a name decides which
   answer it is held to: moving one to another list changes the expected value, the printed count
   of both lists and possibly the declared return type. */
#define GNM_STUB(X)                                                                                \
    X(sceGnmDebugHardwareStatus)                                                                   \
    X(sceGnmDestroyWorkloadStream)                                                                 \
    X(sceGnmDisableMipStatsReport)                                                                 \
    X(sceGnmDrawOpaqueAuto)                                                                        \
    X(sceGnmGetCoredumpAddress)                                                                    \
    X(sceGnmGetCoredumpMode)                                                                       \
    X(sceGnmGetCoredumpProtectionFaultTimestamp)                                                   \
    X(sceGnmGetDebugTimestamp)                                                                     \
    X(sceGnmGetEqTimeStamp)                                                                        \
    X(sceGnmGetNumTcaUnits)                                                                        \
    X(sceGnmInsertSetColorMarker)                                                                  \
    X(sceGnmIsCoredumpValid)                                                                       \
    X(sceGnmLogicalTcaUnitToPhysical)                                                              \
    X(sceGnmRequestMipStatsReportAndReset)                                                         \
    X(sceGnmSetWaveLimitMultiplier)                                                                \
    X(sceGnmSetWaveLimitMultipliers)                                                               \
    X(Func_063D065A2D6359C3)                                                                       \
    X(Func_0CABACAFB258429D)                                                                       \
    X(Func_150CF336FC2E99A3)                                                                       \
    X(Func_17CA687F9EE52D49)                                                                       \
    X(Func_1870B89F759C6B45)                                                                       \
    X(Func_26F9029EF68A955E)                                                                       \
    X(Func_301E3DBBAB092DB0)                                                                       \
    X(Func_30BAFE172AF17FEF)                                                                       \
    X(Func_3E6A3E8203D95317)                                                                       \
    X(Func_40FEEF0C6534C434)                                                                       \
    X(Func_416B9079DE4CBACE)                                                                       \
    X(Func_4774D83BB4DDBF9A)                                                                       \
    X(Func_50678F1CCEEB9A00)                                                                       \
    X(Func_54A2EC5FA4C62413)                                                                       \
    X(Func_5A9C52C83138AE6B)                                                                       \
    X(Func_5D22193A31EA1142)                                                                       \
    X(Func_725A36DEBB60948D)                                                                       \
    X(Func_8021A502FA61B9BB)                                                                       \
    X(Func_9D002FE0FA40F0E6)                                                                       \
    X(Func_9D297F36A7028B71)                                                                       \
    X(Func_A2D7EC7A7BCF79B3)                                                                       \
    X(Func_AA12A3CB8990854A)                                                                       \
    X(Func_ADC8DDC005020BC6)                                                                       \
    X(Func_B0A8688B679CB42D)                                                                       \
    X(Func_B489020B5157A5FF)                                                                       \
    X(Func_BADE7B4C199140DD)                                                                       \
    X(Func_D1511B9DCFFB3DD9)                                                                       \
    X(Func_D53446649B02E58E)                                                                       \
    X(Func_D8B6E8E28E1EF0A3)                                                                       \
    X(Func_D93D733A19DD7454)                                                                       \
    X(Func_DE995443BC2A8317)                                                                       \
    X(Func_DF6E9528150C23FF)                                                                       \
    X(Func_ECB4C6BA41FE3350)                                                                       \
    X(Func_C4C328B7CF3B4171)                                                                       \
    X(Func_1C43886B16EE5530)                                                                       \
    X(Func_81037019ECCD0E01)                                                                       \
    X(Func_BFB41C057478F0BF)                                                                       \
    X(Func_E51D44DB8151238C)                                                                       \
    X(Func_F916890425496553)

/* Every name gets the same prototype without parameters, since the test passes nothing and looks
   only at the answer. The return type belongs to the list: int32_t here, uint64_t for the list
   whose answers are checked over 64 bits, and void for the one that answers nothing. DECLARE is
   undefined after each use so that it can be defined again with another type. */
#define DECLARE(f) int32_t f(void);
/* Becomes one prototype per entry, 55 here. They must come before _start, where the same list is
   expanded into calls. */
GNM_STUB(DECLARE)
#undef DECLARE

#define GNM_UNSUP(X)                                                                               \
    X(sceGnmDebuggerGetAddressWatch)                                                               \
    X(sceGnmDebuggerHaltWavefront)                                                                 \
    X(sceGnmDebuggerReadGds)                                                                       \
    X(sceGnmDebuggerReadSqIndirectRegister)                                                        \
    X(sceGnmDebuggerResumeWavefront)                                                               \
    X(sceGnmDebuggerResumeWavefrontCreation)                                                       \
    X(sceGnmDebuggerSetAddressWatch)                                                               \
    X(sceGnmDebuggerWriteGds)                                                                      \
    X(sceGnmDebuggerWriteSqIndirectRegister)                                                       \
    X(sceGnmFindResourcesPublic)                                                                   \
    X(sceGnmGetOwnerName)                                                                          \
    X(sceGnmGetPhysicalCounterFromVirtualized)                                                     \
    X(sceGnmGetResourceBaseAddressAndSizeInBytes)                                                  \
    X(sceGnmGetResourceName)                                                                       \
    X(sceGnmGetResourceShaderGuid)                                                                 \
    X(sceGnmGetResourceType)                                                                       \
    X(sceGnmGetResourceUserData)                                                                   \
    X(sceGnmQueryResourceRegistrationUserMemoryRequirements)                                       \
    X(sceGnmRegisterGdsResource)                                                                   \
    X(sceGnmRegisterOwner)                                                                         \
    X(sceGnmRegisterResource)                                                                      \
    X(sceGnmSdmaClose)                                                                             \
    X(sceGnmSdmaConstFill)                                                                         \
    X(sceGnmSdmaCopyLinear)                                                                        \
    X(sceGnmSdmaCopyTiled)                                                                         \
    X(sceGnmSdmaCopyWindow)                                                                        \
    X(sceGnmSdmaFlush)                                                                             \
    X(sceGnmSdmaGetMinCmdSize)                                                                     \
    X(sceGnmSdmaOpen)                                                                              \
    X(sceGnmSetResourceRegistrationUserMemory)                                                     \
    X(sceGnmSetResourceUserData)                                                                   \
    X(sceGnmSetSpiEnableSqCounters)                                                                \
    X(sceGnmSetSpiEnableSqCountersForUnitInstance)                                                 \
    X(sceGnmSpmEndSpm)                                                                             \
    X(sceGnmSpmInit)                                                                               \
    X(sceGnmSpmInit2)                                                                              \
    X(sceGnmSpmSetDelay)                                                                           \
    X(sceGnmSpmSetMuxRam)                                                                          \
    X(sceGnmSpmSetMuxRam2)                                                                         \
    X(sceGnmSpmSetSelectCounter)                                                                   \
    X(sceGnmSpmSetSpmSelects)                                                                      \
    X(sceGnmSpmSetSpmSelects2)                                                                     \
    X(sceGnmSpmStartSpm)                                                                           \
    X(sceGnmSqttFini)                                                                              \
    X(sceGnmSqttFinishTrace)                                                                       \
    X(sceGnmSqttGetBcInfo)                                                                         \
    X(sceGnmSqttGetGpuClocks)                                                                      \
    X(sceGnmSqttGetHiWater)                                                                        \
    X(sceGnmSqttGetStatus)                                                                         \
    X(sceGnmSqttGetTraceCounter)                                                                   \
    X(sceGnmSqttGetTraceWptr)                                                                      \
    X(sceGnmSqttGetWrapCounts)                                                                     \
    X(sceGnmSqttGetWrapCounts2)                                                                    \
    X(sceGnmSqttGetWritebackLabels)                                                                \
    X(sceGnmSqttInit)                                                                              \
    X(sceGnmSqttSelectMode)                                                                        \
    X(sceGnmSqttSelectTarget)                                                                      \
    X(sceGnmSqttSelectTokens)                                                                      \
    X(sceGnmSqttSetCuPerfMask)                                                                     \
    X(sceGnmSqttSetDceEventWrite)                                                                  \
    X(sceGnmSqttSetHiWater)                                                                        \
    X(sceGnmSqttSetTraceBuffer2)                                                                   \
    X(sceGnmSqttSetTraceBuffers)                                                                   \
    X(sceGnmSqttSetUserData)                                                                       \
    X(sceGnmSqttSetUserdataTimer)                                                                  \
    X(sceGnmSqttStartTrace)                                                                        \
    X(sceGnmSqttStopTrace)                                                                         \
    X(sceGnmSqttSwitchTraceBuffer)                                                                 \
    X(sceGnmSqttSwitchTraceBuffer2)                                                                \
    X(sceGnmSqttWaitForEvent)                                                                      \
    X(sceGnmUnregisterAllResourcesForOwner)                                                        \
    X(sceGnmUnregisterOwnerAndResources)                                                           \
    X(sceGnmUnregisterResource)                                                                    \
    X(sceGnmDebugModuleReset)                                                                      \
    X(sceGnmDebugReset)                                                                            \
    X(sceGnmFindResources)                                                                         \
    X(sceGnmGetResourceRegistrationBuffers)                                                        \
    X(sceGnmRegisterOwnerForSystem)

#define DECLARE(f) int32_t f(void);
GNM_UNSUP(DECLARE)
#undef DECLARE

#define GNM_VALIDATE(X)                                                                            \
    X(sceGnmValidateCommandBuffers)                                                                \
    X(sceGnmValidateDisableDiagnostics)                                                            \
    X(sceGnmValidateDisableDiagnostics2)                                                           \
    X(sceGnmValidateDispatchCommandBuffers)                                                        \
    X(sceGnmValidateDrawCommandBuffers)                                                            \
    X(sceGnmValidateGetDiagnosticInfo)                                                             \
    X(sceGnmValidateGetDiagnostics)                                                                \
    X(sceGnmValidateResetState)                                                                    \
    X(sceGnmValidationRegisterMemoryCheckCallback)

#define DECLARE(f) int32_t f(void);
GNM_VALIDATE(DECLARE)
#undef DECLARE

#define GNM_RAZOR(X)                                                                               \
    X(sceRazorCaptureCommandBuffersOnlyImmediate)                                                  \
    X(sceRazorCaptureCommandBuffersOnlySinceLastFlip)                                              \
    X(sceRazorCaptureImmediate)                                                                    \
    X(sceRazorCaptureSinceLastFlip)

#define DECLARE(f) int32_t f(void);
GNM_RAZOR(DECLARE)
#undef DECLARE

#define GNM_IFACE(X)                                                                               \
    X(sceGnmDriverInternalRetrieveGnmInterface)                                                    \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger)                                      \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException)                                     \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes)                                        \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForReplay)                                           \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration)                             \
    X(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)

#define DECLARE(f) int32_t f(void);
GNM_IFACE(DECLARE)
#undef DECLARE

#define GNM_ZERO(X)                                                                                \
    X(sceGnmDriverCaptureInProgress)                                                               \
    X(sceGnmDriverInternalVirtualQuery)                                                            \
    X(sceGnmDriverTraceInProgress)                                                                 \
    X(sceGnmGetGpuBlockStatus)                                                                     \
    X(sceGnmGetGpuInfoStatus)                                                                      \
    X(sceGnmGetLastWaitedAddress)                                                                  \
    X(sceGnmGetProtectionFaultTimeStamp)                                                           \
    X(sceGnmGetShaderProgramBaseAddress)                                                           \
    X(sceGnmGetShaderStatus)                                                                       \
    X(sceGnmInsertThreadTraceMarker)                                                               \
    X(sceGnmIsUserPaEnabled)                                                                       \
    X(sceGnmLogicalCuIndexToPhysicalCuIndex)                                                       \
    X(sceGnmPaDisableFlipCallbacks)                                                                \
    X(sceGnmPaEnableFlipCallbacks)                                                                 \
    X(sceGnmPaHeartbeat)                                                                           \
    X(sceGnmRaiseUserExceptionEvent)                                                               \
    X(sceGnmValidateGetVersion)                                                                    \
    X(sceGnmValidateOnSubmitEnabled)                                                               \
    X(sceRazorIsLoaded)

#define DECLARE(f) uint64_t f(void);
GNM_ZERO(DECLARE)
#undef DECLARE

#define GNM_NOTHING(X)                                                                             \
    X(sceGnmFlushGarlic)                                                                           \
    X(sceGnmGpuPaDebugEnter) X(sceGnmGpuPaDebugLeave) X(sceGnmRegisterGnmLiveCallbackConfig)
#define DECLARE(f) void f(void);
GNM_NOTHING(DECLARE)
#undef DECLARE

int32_t sceGnmDriverTriggerCapture(void);
/* From here on the return types matter for printing: the signed 32-bit results are cast to
   unsigned for %x, and the 64-bit ones to unsigned long long. */
int32_t sceGnmGetDbgGcHandle(void);
uint32_t sceGnmGetOffChipTessellationBufferSize(void);
uint64_t sceGnmGetGpuCoreClockFrequency(void);
uint64_t sceGnmGetTheTessellationFactorRingBufferBaseAddress(void);
/* The only query here with arguments to pass. The mask is the second parameter, so swapping the
   two in a call would still compile but send the mask where the ignored value belongs. */
int32_t sceGnmLogicalCuMaskToPhysicalCuMask(int64_t ignored, int32_t mask);
/* The size is in bytes, which mip_stats relies on when it scans the buffer up to that offset and
   looks at the byte just past it. */
int32_t sceGnmSetupMipStatsReport(void* buffer, uint32_t size, uint8_t intervals, uint8_t reports,
                                  uint32_t force_reset);

/* Counts wrong answers over all lists. It starts at zero as a static, is raised only in expect,
   and is never reset between lists, unlike count in _start. */
static int mismatches;

/* Compares all 64 bits, so the caller must widen both sides in the same way. An int32_t answer of
   -1 arrives as 0xffffffffffffffff and is printed in that form. */
static void expect(const char* name, uint64_t got, uint64_t want) {
    /* A match prints nothing, so in a run without differences each list leaves just its summary
       line. */
    if (got == want) return;
    ++mismatches;
    /* Shows the value received but not the one wanted. The wanted one can be read from the summary
       line that follows for the same list. */
    printf("MISMATCH %s: 0x%llx\n", name, (unsigned long long)got);
}

/* Fills the buffer with a known pattern, makes the call, then reports which bytes changed. The
   buffer must have 0x2000 writable bytes from the given address, and size must stay below 0x2000
   so that buffer[size] still lies in the pattern. The results are printed only and do not touch
   the mismatch counter. */
static void mip_stats(const char* what, uint8_t* buffer, uint32_t size) {
    /* Refilled on every call, so nothing written by an earlier case can pass for the work of this
       one. The pattern is not zero, which lets the scan below tell a byte that was cleared from
       one that was left alone. */
    memset(buffer, 0xAB, 0x2000);
    /* Intervals, reports and the reset flag are the same in every case, which leaves size and
       address as the only things that differ between the printed lines. */
    int32_t r = sceGnmSetupMipStatsReport(buffer, size, 1, 2, 0);
    uint32_t first = 0;
    /* Read whether or not the call succeeded. If a refused call leaves the buffer alone, the line
       shows 0xabababab, the fill pattern. */
    memcpy(&first, buffer, 4);
    int zeroed = 1;
    /* Starts at 4 because the first word is printed by itself and may be non-zero. With size
       0x1040 that leaves 4156 bytes to check. The r == 0 test sits in the loop condition, so after
       a refusal the loop ends before its first step and zeroed keeps its initial 1. */
    for (uint32_t i = 4; r == 0 && i < size; ++i)
        zeroed &= buffer[i] == 0;
    /* The r == 0 test is repeated because zeroed is still 1 when the scan was skipped; without it
       a refused call would claim that the rest is zero. The last value is the first byte outside
       the size passed in, and 0xab there means the fill pattern is still in place. */
    printf("mip stats %s: 0x%x, first word 0x%x, rest zero %d, byte after 0x%x\n", what,
           (unsigned)r, first, r == 0 && zeroed, buffer[size]);
}

/* Runs the lists first and the buffer cases last, and leaves through exit, not by returning.
   Neither argument is used. */
void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* Shared by all the list checks below, so it has to be set back to zero before each one. */
    int count;
    /* Comes before the first printf of the test, and ends the process with status 1 if the vblank
       wait fails, in which case none of the checks run. */
    gnm_start();
    uint8_t* buffer = 0;
    /* 0x4000 bytes cover the furthest access made below: the case at +8 fills 0x2000 bytes and so
       ends at offset 0x2008. */
    sceKernelMapFlexibleMemory((void**)&buffer, 0x4000, 3, 0);

    count = 0;
/* #f turns the function name into the text for the mismatch line. The comma joins the check and
   the count into one statement, and the semicolon is part of the macro because the list has no
   separators. The count goes up whether or not the answer matched, so the summary gives the number
   of functions called, not the number that passed. */
#define CHECK(f) expect(#f, (uint64_t)(int32_t)f(), (uint64_t)(int32_t)0), ++count;
    GNM_STUB(CHECK)
#undef CHECK
    printf("logged as not implemented: %d answer 0\n", count);

    count = 0;
/* Both sides go through int32_t before they are widened. The constant then becomes
   0xffffffff8eee00ff, just as a returned 0x8EEE00FF does. Widened directly, the unsigned constant
   would be 0x000000008eee00ff, and every correct answer would be reported as a mismatch. */
#define CHECK(f)                                                                                   \
    expect(#f, (uint64_t)(int32_t)f(), (uint64_t)(int32_t)(int32_t)0x8EEE00FF), ++count;
    GNM_UNSUP(CHECK)
#undef CHECK
    printf("not supported: %d answer 0x8eee00ff\n", count);

    count = 0;
/* The top bit is set here too, so the value compared is 0xffffffff80d13fff. The summary text below
   spells out the code by hand and has to be changed together with this constant. */
#define CHECK(f)                                                                                   \
    expect(#f, (uint64_t)(int32_t)f(), (uint64_t)(int32_t)(int32_t)0x80D13FFF), ++count;
    GNM_VALIDATE(CHECK)
#undef CHECK
    printf("no validation: %d answer 0x80d13fff\n", count);

    count = 0;
/* Same widening as above, giving 0xffffffff80d1500f. The list has four entries, so the summary
   reads 4. */
#define CHECK(f)                                                                                   \
    expect(#f, (uint64_t)(int32_t)f(), (uint64_t)(int32_t)(int32_t)0x80D1500F), ++count;
    GNM_RAZOR(CHECK)
#undef CHECK
    printf("no capture tool: %d answer 0x80d1500f\n", count);

    count = 0;
/* As an int32_t this is the lowest possible value, widened to 0xffffffff80000000. The answer is
   checked as a 32-bit code, not as an address. */
#define CHECK(f)                                                                                   \
    expect(#f, (uint64_t)(int32_t)f(), (uint64_t)(int32_t)(int32_t)0x80000000), ++count;
    GNM_IFACE(CHECK)
#undef CHECK
    printf("no tool interfaces: %d answer 0x80000000\n", count);

    count = 0;
/* No int32_t cast this time, because these functions are declared to return 64 bits and all of
   them must be zero. An answer of 0x100000000 is caught here, while a cast to int32_t would cut it
   down to 0 and let it pass. */
#define CHECK(f) expect(#f, (uint64_t)(uint64_t)f(), (uint64_t)(uint64_t)0), ++count;
    GNM_ZERO(CHECK)
#undef CHECK
    printf("nothing to report: %d answer 0\n", count);

    count = 0;
/* These return void, so there is no value to compare. What is shown is that all four calls come
   back and the guest goes on. */
#define CALL(f) f(), ++count;
    GNM_NOTHING(CALL)
#undef CALL
    printf("nothing to do: %d called\n", count);

    /* The results from here on are printed as they come and do not pass through expect, so a
       changed value shows up in its own line and not in the mismatch total. */
    printf("trigger capture: 0x%x\n", (unsigned)sceGnmDriverTriggerCapture());
    printf("debug handle: 0x%x\n", (unsigned)sceGnmGetDbgGcHandle());
    printf("off-chip tessellation buffer: 0x%x\n", sceGnmGetOffChipTessellationBufferSize());
    printf("core clock: %llu\n", (unsigned long long)sceGnmGetGpuCoreClockFrequency());
    /* Asked twice in one statement to show whether the address stays the same between calls. C
       does not fix which of the two calls runs first, but with equal answers the line reads the
       same either way. */
    printf("tessellation factor ring: 0x%llx, again 0x%llx\n",
           (unsigned long long)sceGnmGetTheTessellationFactorRingBufferBaseAddress(),
           (unsigned long long)sceGnmGetTheTessellationFactorRingBufferBaseAddress());
    /* The 7 goes to the ignored parameter and is not zero, so it would have a chance to show if it
       did affect the result. The mask 0x3F has its six lowest bits set. */
    printf("logical cu mask 0x3f: 0x%x\n", (unsigned)sceGnmLogicalCuMaskToPhysicalCuMask(7, 0x3F));

    /* The reference case: the later sizes are smaller or larger than this one, and the case at +8
       reuses this size. */
    mip_stats("0x1040", buffer, 0x1040);
    mip_stats("0x1000", buffer, 0x1000);
    mip_stats("0x1840", buffer, 0x1840);
    mip_stats("0x1080", buffer, 0x1080);
    /* Same size as the first case with only the address moved, so a difference between the two
       lines comes from the address. */
    mip_stats("at +8", buffer + 8, 0x1040);
    /* Called directly because mip_stats would write its fill pattern through the null pointer
       before making the call. */
    printf("mip stats null: 0x%x\n", (unsigned)sceGnmSetupMipStatsReport(0, 0x1040, 1, 2, 0));
    /* Covers the lists with a comparable answer only. Zero means that every one of those functions
       gave the answer of its list. */
    printf("mismatches: %d\n", mismatches);
    /* The status is 0 whatever the mismatch count is, so the outcome has to be read from the
       printed lines. */
    exit(0);
}
