// The library's 254 guest entries in registration order, and the functions
// that answer with a fixed value, only log or do a small query.
#include <cctype>
#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/memory.h"
#include "core/symbols_resolver.h"
#include "runtime/services.h"

namespace Libraries::GnmDriver {

namespace {

// The log line carries the function's own name.
#define GNM_STUB(f)                                                                                \
    s32 f() {                                                                                      \
        LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");                                              \
        return 0;                                                                                  \
    }
// Unlike the stubs above, these functions answer without a log line. Codes with the top bit set
// are unsigned literals, and the cast makes them negative: 0x8EEE00FF reaches the guest as
// -1897004801. The generated functions declare no parameters, so whatever the guest passes is
// ignored.
#define GNM_RESULT(f, code)                                                                        \
    s32 f() {                                                                                      \
        return static_cast<s32>(code);                                                             \
    }
// One macro for each family of answers keeps a family's code in one place, and the function lists
// below state only which family a name belongs to.
#define GNM_UNSUPPORTED(f) GNM_RESULT(f, 0x8EEE00FF)
#define GNM_NO_VALIDATION(f) GNM_RESULT(f, 0x80D13FFF)
#define GNM_NO_RAZOR(f) GNM_RESULT(f, 0x80D1500F)
// As an s32 this is the lowest value, -2147483648, so a guest that tests for a negative result
// sees a failure.
#define GNM_NO_INTERFACE(f) GNM_RESULT(f, 0x80000000)
// 64 bits: some of them answer an address.
#define GNM_ZERO(f)                                                                                \
    u64 f() {                                                                                      \
        return 0;                                                                                  \
    }
// With no return value, the guest must not expect anything meaningful back. A function whose
// result is read belongs to one of the families above.
#define GNM_NOTHING(f)                                                                             \
    void f() {}

// Logged as not implemented.
GNM_STUB(sceGnmDebugHardwareStatus)
GNM_STUB(sceGnmDestroyWorkloadStream)
GNM_STUB(sceGnmDisableMipStatsReport)
GNM_STUB(sceGnmDrawOpaqueAuto)
GNM_STUB(sceGnmGetCoredumpAddress)
GNM_STUB(sceGnmGetCoredumpMode)
GNM_STUB(sceGnmGetCoredumpProtectionFaultTimestamp)
GNM_STUB(sceGnmGetDebugTimestamp)
GNM_STUB(sceGnmGetEqTimeStamp)
GNM_STUB(sceGnmGetNumTcaUnits)
GNM_STUB(sceGnmInsertSetColorMarker)
GNM_STUB(sceGnmIsCoredumpValid)
GNM_STUB(sceGnmLogicalTcaUnitToPhysical)
GNM_STUB(sceGnmRequestMipStatsReportAndReset)
GNM_STUB(sceGnmSetWaveLimitMultiplier)
GNM_STUB(sceGnmSetWaveLimitMultipliers)
GNM_STUB(Func_063D065A2D6359C3)
GNM_STUB(Func_0CABACAFB258429D)
GNM_STUB(Func_150CF336FC2E99A3)
GNM_STUB(Func_17CA687F9EE52D49)
GNM_STUB(Func_1870B89F759C6B45)
GNM_STUB(Func_26F9029EF68A955E)
GNM_STUB(Func_301E3DBBAB092DB0)
GNM_STUB(Func_30BAFE172AF17FEF)
GNM_STUB(Func_3E6A3E8203D95317)
GNM_STUB(Func_40FEEF0C6534C434)
GNM_STUB(Func_416B9079DE4CBACE)
GNM_STUB(Func_4774D83BB4DDBF9A)
GNM_STUB(Func_50678F1CCEEB9A00)
GNM_STUB(Func_54A2EC5FA4C62413)
GNM_STUB(Func_5A9C52C83138AE6B)
GNM_STUB(Func_5D22193A31EA1142)
GNM_STUB(Func_725A36DEBB60948D)
GNM_STUB(Func_8021A502FA61B9BB)
GNM_STUB(Func_9D002FE0FA40F0E6)
GNM_STUB(Func_9D297F36A7028B71)
GNM_STUB(Func_A2D7EC7A7BCF79B3)
GNM_STUB(Func_AA12A3CB8990854A)
GNM_STUB(Func_ADC8DDC005020BC6)
GNM_STUB(Func_B0A8688B679CB42D)
GNM_STUB(Func_B489020B5157A5FF)
GNM_STUB(Func_BADE7B4C199140DD)
GNM_STUB(Func_D1511B9DCFFB3DD9)
GNM_STUB(Func_D53446649B02E58E)
GNM_STUB(Func_D8B6E8E28E1EF0A3)
GNM_STUB(Func_D93D733A19DD7454)
GNM_STUB(Func_DE995443BC2A8317)
GNM_STUB(Func_DF6E9528150C23FF)
GNM_STUB(Func_ECB4C6BA41FE3350)
GNM_STUB(Func_C4C328B7CF3B4171)
GNM_STUB(Func_1C43886B16EE5530)
GNM_STUB(Func_81037019ECCD0E01)
GNM_STUB(Func_BFB41C057478F0BF)
GNM_STUB(Func_E51D44DB8151238C)
GNM_STUB(Func_F916890425496553)

// Not supported on this system.
GNM_UNSUPPORTED(sceGnmDebuggerGetAddressWatch)
GNM_UNSUPPORTED(sceGnmDebuggerHaltWavefront)
GNM_UNSUPPORTED(sceGnmDebuggerReadGds)
GNM_UNSUPPORTED(sceGnmDebuggerReadSqIndirectRegister)
GNM_UNSUPPORTED(sceGnmDebuggerResumeWavefront)
GNM_UNSUPPORTED(sceGnmDebuggerResumeWavefrontCreation)
GNM_UNSUPPORTED(sceGnmDebuggerSetAddressWatch)
GNM_UNSUPPORTED(sceGnmDebuggerWriteGds)
GNM_UNSUPPORTED(sceGnmDebuggerWriteSqIndirectRegister)
GNM_UNSUPPORTED(sceGnmFindResourcesPublic)
GNM_UNSUPPORTED(sceGnmGetOwnerName)
GNM_UNSUPPORTED(sceGnmGetPhysicalCounterFromVirtualized)
GNM_UNSUPPORTED(sceGnmGetResourceBaseAddressAndSizeInBytes)
GNM_UNSUPPORTED(sceGnmGetResourceName)
GNM_UNSUPPORTED(sceGnmGetResourceShaderGuid)
GNM_UNSUPPORTED(sceGnmGetResourceType)
GNM_UNSUPPORTED(sceGnmGetResourceUserData)
GNM_UNSUPPORTED(sceGnmQueryResourceRegistrationUserMemoryRequirements)
GNM_UNSUPPORTED(sceGnmRegisterGdsResource)
GNM_UNSUPPORTED(sceGnmRegisterOwner)
GNM_UNSUPPORTED(sceGnmRegisterResource)
GNM_UNSUPPORTED(sceGnmSdmaClose)
GNM_UNSUPPORTED(sceGnmSdmaConstFill)
GNM_UNSUPPORTED(sceGnmSdmaCopyLinear)
GNM_UNSUPPORTED(sceGnmSdmaCopyTiled)
GNM_UNSUPPORTED(sceGnmSdmaCopyWindow)
GNM_UNSUPPORTED(sceGnmSdmaFlush)
GNM_UNSUPPORTED(sceGnmSdmaGetMinCmdSize)
GNM_UNSUPPORTED(sceGnmSdmaOpen)
GNM_UNSUPPORTED(sceGnmSetResourceRegistrationUserMemory)
GNM_UNSUPPORTED(sceGnmSetResourceUserData)
GNM_UNSUPPORTED(sceGnmSetSpiEnableSqCounters)
GNM_UNSUPPORTED(sceGnmSetSpiEnableSqCountersForUnitInstance)
GNM_UNSUPPORTED(sceGnmSpmEndSpm)
GNM_UNSUPPORTED(sceGnmSpmInit)
GNM_UNSUPPORTED(sceGnmSpmInit2)
GNM_UNSUPPORTED(sceGnmSpmSetDelay)
GNM_UNSUPPORTED(sceGnmSpmSetMuxRam)
GNM_UNSUPPORTED(sceGnmSpmSetMuxRam2)
GNM_UNSUPPORTED(sceGnmSpmSetSelectCounter)
GNM_UNSUPPORTED(sceGnmSpmSetSpmSelects)
GNM_UNSUPPORTED(sceGnmSpmSetSpmSelects2)
GNM_UNSUPPORTED(sceGnmSpmStartSpm)
GNM_UNSUPPORTED(sceGnmSqttFini)
GNM_UNSUPPORTED(sceGnmSqttFinishTrace)
GNM_UNSUPPORTED(sceGnmSqttGetBcInfo)
GNM_UNSUPPORTED(sceGnmSqttGetGpuClocks)
GNM_UNSUPPORTED(sceGnmSqttGetHiWater)
GNM_UNSUPPORTED(sceGnmSqttGetStatus)
GNM_UNSUPPORTED(sceGnmSqttGetTraceCounter)
GNM_UNSUPPORTED(sceGnmSqttGetTraceWptr)
GNM_UNSUPPORTED(sceGnmSqttGetWrapCounts)
GNM_UNSUPPORTED(sceGnmSqttGetWrapCounts2)
GNM_UNSUPPORTED(sceGnmSqttGetWritebackLabels)
GNM_UNSUPPORTED(sceGnmSqttInit)
GNM_UNSUPPORTED(sceGnmSqttSelectMode)
GNM_UNSUPPORTED(sceGnmSqttSelectTarget)
GNM_UNSUPPORTED(sceGnmSqttSelectTokens)
GNM_UNSUPPORTED(sceGnmSqttSetCuPerfMask)
GNM_UNSUPPORTED(sceGnmSqttSetDceEventWrite)
GNM_UNSUPPORTED(sceGnmSqttSetHiWater)
GNM_UNSUPPORTED(sceGnmSqttSetTraceBuffer2)
GNM_UNSUPPORTED(sceGnmSqttSetTraceBuffers)
GNM_UNSUPPORTED(sceGnmSqttSetUserData)
GNM_UNSUPPORTED(sceGnmSqttSetUserdataTimer)
GNM_UNSUPPORTED(sceGnmSqttStartTrace)
GNM_UNSUPPORTED(sceGnmSqttStopTrace)
GNM_UNSUPPORTED(sceGnmSqttSwitchTraceBuffer)
GNM_UNSUPPORTED(sceGnmSqttSwitchTraceBuffer2)
GNM_UNSUPPORTED(sceGnmSqttWaitForEvent)
GNM_UNSUPPORTED(sceGnmUnregisterAllResourcesForOwner)
GNM_UNSUPPORTED(sceGnmUnregisterOwnerAndResources)
GNM_UNSUPPORTED(sceGnmUnregisterResource)
GNM_UNSUPPORTED(sceGnmDebugModuleReset)
GNM_UNSUPPORTED(sceGnmDebugReset)
GNM_UNSUPPORTED(sceGnmFindResources)
GNM_UNSUPPORTED(sceGnmGetResourceRegistrationBuffers)
GNM_UNSUPPORTED(sceGnmRegisterOwnerForSystem)

// No validation layer.
GNM_NO_VALIDATION(sceGnmValidateCommandBuffers)
GNM_NO_VALIDATION(sceGnmValidateDisableDiagnostics)
GNM_NO_VALIDATION(sceGnmValidateDisableDiagnostics2)
GNM_NO_VALIDATION(sceGnmValidateDispatchCommandBuffers)
GNM_NO_VALIDATION(sceGnmValidateDrawCommandBuffers)
GNM_NO_VALIDATION(sceGnmValidateGetDiagnosticInfo)
GNM_NO_VALIDATION(sceGnmValidateGetDiagnostics)
GNM_NO_VALIDATION(sceGnmValidateResetState)
GNM_NO_VALIDATION(sceGnmValidationRegisterMemoryCheckCallback)

// No capture tool.
GNM_NO_RAZOR(sceRazorCaptureCommandBuffersOnlyImmediate)
GNM_NO_RAZOR(sceRazorCaptureCommandBuffersOnlySinceLastFlip)
GNM_NO_RAZOR(sceRazorCaptureImmediate)
GNM_NO_RAZOR(sceRazorCaptureSinceLastFlip)

// No driver interfaces for tools.
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterface)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForReplay)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)

// Nothing to report.
GNM_ZERO(sceGnmDriverCaptureInProgress)
GNM_ZERO(sceGnmDriverInternalVirtualQuery)
GNM_ZERO(sceGnmDriverTraceInProgress)
GNM_ZERO(sceGnmGetGpuBlockStatus)
GNM_ZERO(sceGnmGetGpuInfoStatus)
GNM_ZERO(sceGnmGetLastWaitedAddress)
GNM_ZERO(sceGnmGetProtectionFaultTimeStamp)
GNM_ZERO(sceGnmGetShaderProgramBaseAddress)
GNM_ZERO(sceGnmGetShaderStatus)
GNM_ZERO(sceGnmInsertThreadTraceMarker)
GNM_ZERO(sceGnmIsUserPaEnabled)
GNM_ZERO(sceGnmLogicalCuIndexToPhysicalCuIndex)
GNM_ZERO(sceGnmPaDisableFlipCallbacks)
GNM_ZERO(sceGnmPaEnableFlipCallbacks)
GNM_ZERO(sceGnmPaHeartbeat)
GNM_ZERO(sceGnmRaiseUserExceptionEvent)
GNM_ZERO(sceGnmValidateGetVersion)
GNM_ZERO(sceGnmValidateOnSubmitEnabled)
GNM_ZERO(sceRazorIsLoaded)

// Nothing to do.
GNM_NOTHING(sceGnmFlushGarlic)
GNM_NOTHING(sceGnmGpuPaDebugEnter)
GNM_NOTHING(sceGnmGpuPaDebugLeave)
GNM_NOTHING(sceGnmRegisterGnmLiveCallbackConfig)

#undef GNM_STUB
#undef GNM_RESULT
#undef GNM_UNSUPPORTED
#undef GNM_NO_VALIDATION
#undef GNM_NO_RAZOR
#undef GNM_NO_INTERFACE
#undef GNM_ZERO
#undef GNM_NOTHING

s32 sceGnmDriverTriggerCapture() {
    // Always refuses, whatever the state of the driver, and leaves no log line.
    return static_cast<s32>(0x80D15001);
}

s32 sceGnmGetDbgGcHandle() {
    // A fixed -1, so the caller never receives a usable handle.
    return -1;
}

u32 sceGnmGetOffChipTessellationBufferSize() {
    // 0x800000 is 8388608 bytes, or 8 MiB. The size is fixed and does not depend on any earlier
    // call.
    return 0x800000;
}

u64 sceGnmGetGpuCoreClockFrequency() {
    // The clock in hertz, 800 MHz, returned in 64 bits. The table below registers this function
    // twice, under the main library and under a library of its own, and both entries lead here.
    return 800'000'000;
}

// Records that the function below has already asked for the memory manager. Nothing else in this
// file reads or writes it, and it is never reset.
bool tessellation_factors_ring_addr = false;

// Gives the same address on every call; only the first call also touches the memory manager. The
// address needs 35 bits, so the result has to stay 64 bits wide: cut to 32 bits it would become
// 0xF0000000.
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    if (!tessellation_factors_ring_addr) {
        // The returned instance is dropped, and the address below does not depend on it. The call
        // is made only for what asking for the instance does.
        Core::MemoryManager::Instance();
        tessellation_factors_ring_addr = true;
    }
    return 0x7F0000000;
}

// Logical and physical compute units are treated as the same numbering, so a mask of 0x5 comes
// back as 0x5. The first argument plays no part.
s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64, s32 logical_cu_mask) {
    LOG_INFO(Lib_GnmDriver, "called, logical_cu_mask: {}", logical_cu_mask);
    return logical_cu_mask;
}

// Checks the report buffer, clears it and writes its first word; no statistics are gathered. The
// address is checked before the size, so a call with both wrong gets the address code, and a
// refused call leaves the buffer untouched.
s32 sceGnmSetupMipStatsReport(void* output_buffer, u32 size_in_bytes, u8 intervals, u8 num_reports,
                              u32 force_reset) {
    // The interval, the report count and the reset flag go no further than this log line, and no
    // value of theirs is refused.
    LOG_DEBUG(Lib_GnmDriver,
              "(STUBBED) output_buffer = {}, size_in_bytes = {:#x}, intervals = {}, "
              "num_reports = {}, force_reset = {}",
              output_buffer, size_in_bytes, intervals, num_reports, force_reset);
    const u64 address = reinterpret_cast<u64>(output_buffer);
    // The buffer must be 64-byte aligned and start below 2^40. For example 0x1000040 passes, while
    // 0x1000020 fails the alignment and 0x10000000000 fails the range.
    if (!output_buffer || (address & 0x3F) != 0 || (address >> 40) != 0) {
        return static_cast<s32>(0x80000001);
    }
    // A valid size is 0x40 bytes plus at least two whole blocks of 0x800. So 0x1040, 0x1840 and
    // 0x2040 pass, 0x840 is too small and 0x1800 lacks the extra 0x40.
    if (size_in_bytes < 0x1040 || (size_in_bytes & 0x7FF) != 0x40) {
        return static_cast<s32>(0x80000002);
    }
    // The clearing has to come first, since it covers the word stored next. The alignment check
    // above also makes that 32-bit store aligned.
    std::memset(output_buffer, 0, size_in_bytes);
    *static_cast<u32*>(output_buffer) = 0x40;
    return 0;
}

// Unlike the logged stubs, which answer 0 and let the guest go on, this entry has no answer to
// give: a guest that calls it ends in the unreachable check after the log line.
s32 sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    UNREACHABLE();
}

// The guest functions differ in result and parameters, so the function type is deduced for each
// one and only the address is kept. Deduction needs a single candidate: a guest function that
// gained an overload would no longer compile in the table.
template <typename F> u64 Address(F* function) {
    return reinterpret_cast<u64>(function);
}

// One guest import: the name its NID is made from, the library it is looked up in and the host
// function that answers. The module is not stored, because RegisterSymbols passes the same one for
// every entry. The signature is lost here, so nothing checks that a function's parameters match
// what the guest passes.
struct Entry {
    // The pointers refer to string literals, which live as long as the program, so entries own
    // nothing.
    const char* name;
    // Part of the symbol's identity, next to the name: the same function may appear again under
    // another library.
    const char* library;
    u64 address;
};

// Name and address come from the same token, so they cannot drift apart. It also means that
// renaming a function changes the name its NID is made from, and the guest's import would no
// longer find it.
#define GNM_ENTRY(f)                                                                               \
    { #f, "libSceGnmDriver", Address(&f) }
// For entries that belong to another library than the main one. The library is spelled out for
// each entry and nothing checks it, so a misspelled one still compiles.
#define GNM_ENTRY_IN(f, library)                                                                   \
    { #f, library, Address(&f) }

// The last 16 entries belong to other libraries and the 238 before them to the main one. Three
// functions are listed twice, once in each part: the core clock query and two of the numbered
// stubs. Address is not constexpr, so the language lets the table be filled during dynamic
// initialisation; another static object's constructor should not rely on it.
const Entry entries[] = {
    GNM_ENTRY(sceGnmAddEqEvent),
    GNM_ENTRY(sceGnmAreSubmitsAllowed),
    GNM_ENTRY(sceGnmBeginWorkload),
    GNM_ENTRY(sceGnmComputeWaitOnAddress),
    GNM_ENTRY(sceGnmComputeWaitSemaphore),
    GNM_ENTRY(sceGnmCreateWorkloadStream),
    GNM_ENTRY(sceGnmDebuggerGetAddressWatch),
    GNM_ENTRY(sceGnmDebuggerHaltWavefront),
    GNM_ENTRY(sceGnmDebuggerReadGds),
    GNM_ENTRY(sceGnmDebuggerReadSqIndirectRegister),
    GNM_ENTRY(sceGnmDebuggerResumeWavefront),
    GNM_ENTRY(sceGnmDebuggerResumeWavefrontCreation),
    GNM_ENTRY(sceGnmDebuggerSetAddressWatch),
    GNM_ENTRY(sceGnmDebuggerWriteGds),
    GNM_ENTRY(sceGnmDebuggerWriteSqIndirectRegister),
    GNM_ENTRY(sceGnmDebugHardwareStatus),
    GNM_ENTRY(sceGnmDeleteEqEvent),
    GNM_ENTRY(sceGnmDestroyWorkloadStream),
    GNM_ENTRY(sceGnmDingDong),
    GNM_ENTRY(sceGnmDingDongForWorkload),
    GNM_ENTRY(sceGnmDisableMipStatsReport),
    GNM_ENTRY(sceGnmDispatchDirect),
    GNM_ENTRY(sceGnmDispatchIndirect),
    GNM_ENTRY(sceGnmDispatchIndirectOnMec),
    GNM_ENTRY(sceGnmDispatchInitDefaultHardwareState),
    GNM_ENTRY(sceGnmDrawIndex),
    GNM_ENTRY(sceGnmDrawIndexAuto),
    GNM_ENTRY(sceGnmDrawIndexIndirect),
    GNM_ENTRY(sceGnmDrawIndexIndirectCountMulti),
    GNM_ENTRY(sceGnmDrawIndexIndirectMulti),
    GNM_ENTRY(sceGnmDrawIndexMultiInstanced),
    GNM_ENTRY(sceGnmDrawIndexOffset),
    GNM_ENTRY(sceGnmDrawIndirect),
    GNM_ENTRY(sceGnmDrawIndirectCountMulti),
    GNM_ENTRY(sceGnmDrawIndirectMulti),
    GNM_ENTRY(sceGnmDrawInitDefaultHardwareState),
    GNM_ENTRY(sceGnmDrawInitDefaultHardwareState175),
    GNM_ENTRY(sceGnmDrawInitDefaultHardwareState200),
    GNM_ENTRY(sceGnmDrawInitDefaultHardwareState350),
    GNM_ENTRY(sceGnmDrawInitToDefaultContextState),
    GNM_ENTRY(sceGnmDrawInitToDefaultContextState400),
    GNM_ENTRY(sceGnmDrawOpaqueAuto),
    GNM_ENTRY(sceGnmDriverCaptureInProgress),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterface),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForReplay),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration),
    GNM_ENTRY(sceGnmDriverInternalRetrieveGnmInterfaceForValidation),
    GNM_ENTRY(sceGnmDriverInternalVirtualQuery),
    GNM_ENTRY(sceGnmDriverTraceInProgress),
    GNM_ENTRY(sceGnmDriverTriggerCapture),
    GNM_ENTRY(sceGnmEndWorkload),
    GNM_ENTRY(sceGnmFindResourcesPublic),
    GNM_ENTRY(sceGnmFlushGarlic),
    GNM_ENTRY(sceGnmGetCoredumpAddress),
    GNM_ENTRY(sceGnmGetCoredumpMode),
    GNM_ENTRY(sceGnmGetCoredumpProtectionFaultTimestamp),
    GNM_ENTRY(sceGnmGetDbgGcHandle),
    GNM_ENTRY(sceGnmGetDebugTimestamp),
    GNM_ENTRY(sceGnmGetEqEventType),
    GNM_ENTRY(sceGnmGetEqTimeStamp),
    GNM_ENTRY(sceGnmGetGpuBlockStatus),
    GNM_ENTRY(sceGnmGetGpuCoreClockFrequency),
    GNM_ENTRY(sceGnmGetGpuInfoStatus),
    GNM_ENTRY(sceGnmGetLastWaitedAddress),
    GNM_ENTRY(sceGnmGetNumTcaUnits),
    GNM_ENTRY(sceGnmGetOffChipTessellationBufferSize),
    GNM_ENTRY(sceGnmGetOwnerName),
    GNM_ENTRY(sceGnmGetPhysicalCounterFromVirtualized),
    GNM_ENTRY(sceGnmGetProtectionFaultTimeStamp),
    GNM_ENTRY(sceGnmGetResourceBaseAddressAndSizeInBytes),
    GNM_ENTRY(sceGnmGetResourceName),
    GNM_ENTRY(sceGnmGetResourceShaderGuid),
    GNM_ENTRY(sceGnmGetResourceType),
    GNM_ENTRY(sceGnmGetResourceUserData),
    GNM_ENTRY(sceGnmGetShaderProgramBaseAddress),
    GNM_ENTRY(sceGnmGetShaderStatus),
    GNM_ENTRY(sceGnmGetTheTessellationFactorRingBufferBaseAddress),
    GNM_ENTRY(sceGnmGpuPaDebugEnter),
    GNM_ENTRY(sceGnmGpuPaDebugLeave),
    GNM_ENTRY(sceGnmInsertDingDongMarker),
    GNM_ENTRY(sceGnmInsertPopMarker),
    GNM_ENTRY(sceGnmInsertPushColorMarker),
    GNM_ENTRY(sceGnmInsertPushMarker),
    GNM_ENTRY(sceGnmInsertSetColorMarker),
    GNM_ENTRY(sceGnmInsertSetMarker),
    GNM_ENTRY(sceGnmInsertThreadTraceMarker),
    GNM_ENTRY(sceGnmInsertWaitFlipDone),
    GNM_ENTRY(sceGnmIsCoredumpValid),
    GNM_ENTRY(sceGnmIsUserPaEnabled),
    GNM_ENTRY(sceGnmLogicalCuIndexToPhysicalCuIndex),
    GNM_ENTRY(sceGnmLogicalCuMaskToPhysicalCuMask),
    GNM_ENTRY(sceGnmLogicalTcaUnitToPhysical),
    GNM_ENTRY(sceGnmMapComputeQueue),
    GNM_ENTRY(sceGnmMapComputeQueueWithPriority),
    GNM_ENTRY(sceGnmPaDisableFlipCallbacks),
    GNM_ENTRY(sceGnmPaEnableFlipCallbacks),
    GNM_ENTRY(sceGnmPaHeartbeat),
    GNM_ENTRY(sceGnmQueryResourceRegistrationUserMemoryRequirements),
    GNM_ENTRY(sceGnmRaiseUserExceptionEvent),
    GNM_ENTRY(sceGnmRegisterGdsResource),
    GNM_ENTRY(sceGnmRegisterGnmLiveCallbackConfig),
    GNM_ENTRY(sceGnmRegisterOwner),
    GNM_ENTRY(sceGnmRegisterResource),
    GNM_ENTRY(sceGnmRequestFlipAndSubmitDone),
    GNM_ENTRY(sceGnmRequestFlipAndSubmitDoneForWorkload),
    GNM_ENTRY(sceGnmRequestMipStatsReportAndReset),
    GNM_ENTRY(sceGnmResetVgtControl),
    GNM_ENTRY(sceGnmSdmaClose),
    GNM_ENTRY(sceGnmSdmaConstFill),
    GNM_ENTRY(sceGnmSdmaCopyLinear),
    GNM_ENTRY(sceGnmSdmaCopyTiled),
    GNM_ENTRY(sceGnmSdmaCopyWindow),
    GNM_ENTRY(sceGnmSdmaFlush),
    GNM_ENTRY(sceGnmSdmaGetMinCmdSize),
    GNM_ENTRY(sceGnmSdmaOpen),
    GNM_ENTRY(sceGnmSetCsShader),
    GNM_ENTRY(sceGnmSetCsShaderWithModifier),
    GNM_ENTRY(sceGnmSetEmbeddedPsShader),
    GNM_ENTRY(sceGnmSetEmbeddedVsShader),
    GNM_ENTRY(sceGnmSetEsShader),
    GNM_ENTRY(sceGnmSetGsRingSizes),
    GNM_ENTRY(sceGnmSetGsShader),
    GNM_ENTRY(sceGnmSetHsShader),
    GNM_ENTRY(sceGnmSetLsShader),
    GNM_ENTRY(sceGnmSetPsShader),
    GNM_ENTRY(sceGnmSetPsShader350),
    GNM_ENTRY(sceGnmSetResourceRegistrationUserMemory),
    GNM_ENTRY(sceGnmSetResourceUserData),
    GNM_ENTRY(sceGnmSetSpiEnableSqCounters),
    GNM_ENTRY(sceGnmSetSpiEnableSqCountersForUnitInstance),
    GNM_ENTRY(sceGnmSetupMipStatsReport),
    GNM_ENTRY(sceGnmSetVgtControl),
    GNM_ENTRY(sceGnmSetVsShader),
    GNM_ENTRY(sceGnmSetWaveLimitMultiplier),
    GNM_ENTRY(sceGnmSetWaveLimitMultipliers),
    GNM_ENTRY(sceGnmSpmEndSpm),
    GNM_ENTRY(sceGnmSpmInit),
    GNM_ENTRY(sceGnmSpmInit2),
    GNM_ENTRY(sceGnmSpmSetDelay),
    GNM_ENTRY(sceGnmSpmSetMuxRam),
    GNM_ENTRY(sceGnmSpmSetMuxRam2),
    GNM_ENTRY(sceGnmSpmSetSelectCounter),
    GNM_ENTRY(sceGnmSpmSetSpmSelects),
    GNM_ENTRY(sceGnmSpmSetSpmSelects2),
    GNM_ENTRY(sceGnmSpmStartSpm),
    GNM_ENTRY(sceGnmSqttFini),
    GNM_ENTRY(sceGnmSqttFinishTrace),
    GNM_ENTRY(sceGnmSqttGetBcInfo),
    GNM_ENTRY(sceGnmSqttGetGpuClocks),
    GNM_ENTRY(sceGnmSqttGetHiWater),
    GNM_ENTRY(sceGnmSqttGetStatus),
    GNM_ENTRY(sceGnmSqttGetTraceCounter),
    GNM_ENTRY(sceGnmSqttGetTraceWptr),
    GNM_ENTRY(sceGnmSqttGetWrapCounts),
    GNM_ENTRY(sceGnmSqttGetWrapCounts2),
    GNM_ENTRY(sceGnmSqttGetWritebackLabels),
    GNM_ENTRY(sceGnmSqttInit),
    GNM_ENTRY(sceGnmSqttSelectMode),
    GNM_ENTRY(sceGnmSqttSelectTarget),
    GNM_ENTRY(sceGnmSqttSelectTokens),
    GNM_ENTRY(sceGnmSqttSetCuPerfMask),
    GNM_ENTRY(sceGnmSqttSetDceEventWrite),
    GNM_ENTRY(sceGnmSqttSetHiWater),
    GNM_ENTRY(sceGnmSqttSetTraceBuffer2),
    GNM_ENTRY(sceGnmSqttSetTraceBuffers),
    GNM_ENTRY(sceGnmSqttSetUserData),
    GNM_ENTRY(sceGnmSqttSetUserdataTimer),
    GNM_ENTRY(sceGnmSqttStartTrace),
    GNM_ENTRY(sceGnmSqttStopTrace),
    GNM_ENTRY(sceGnmSqttSwitchTraceBuffer),
    GNM_ENTRY(sceGnmSqttSwitchTraceBuffer2),
    GNM_ENTRY(sceGnmSqttWaitForEvent),
    GNM_ENTRY(sceGnmSubmitAndFlipCommandBuffers),
    GNM_ENTRY(sceGnmSubmitAndFlipCommandBuffersForWorkload),
    GNM_ENTRY(sceGnmSubmitCommandBuffers),
    GNM_ENTRY(sceGnmSubmitCommandBuffersForWorkload),
    GNM_ENTRY(sceGnmSubmitDone),
    GNM_ENTRY(sceGnmUnmapComputeQueue),
    GNM_ENTRY(sceGnmUnregisterAllResourcesForOwner),
    GNM_ENTRY(sceGnmUnregisterOwnerAndResources),
    GNM_ENTRY(sceGnmUnregisterResource),
    GNM_ENTRY(sceGnmUpdateGsShader),
    GNM_ENTRY(sceGnmUpdateHsShader),
    GNM_ENTRY(sceGnmUpdatePsShader),
    GNM_ENTRY(sceGnmUpdatePsShader350),
    GNM_ENTRY(sceGnmUpdateVsShader),
    GNM_ENTRY(sceGnmValidateCommandBuffers),
    GNM_ENTRY(sceGnmValidateDisableDiagnostics),
    GNM_ENTRY(sceGnmValidateDisableDiagnostics2),
    GNM_ENTRY(sceGnmValidateDispatchCommandBuffers),
    GNM_ENTRY(sceGnmValidateDrawCommandBuffers),
    GNM_ENTRY(sceGnmValidateGetDiagnosticInfo),
    GNM_ENTRY(sceGnmValidateGetDiagnostics),
    GNM_ENTRY(sceGnmValidateGetVersion),
    GNM_ENTRY(sceGnmValidateOnSubmitEnabled),
    GNM_ENTRY(sceGnmValidateResetState),
    GNM_ENTRY(sceGnmValidationRegisterMemoryCheckCallback),
    GNM_ENTRY(sceRazorCaptureCommandBuffersOnlyImmediate),
    GNM_ENTRY(sceRazorCaptureCommandBuffersOnlySinceLastFlip),
    GNM_ENTRY(sceRazorCaptureImmediate),
    GNM_ENTRY(sceRazorCaptureSinceLastFlip),
    GNM_ENTRY(sceRazorIsLoaded),
    GNM_ENTRY(Func_063D065A2D6359C3),
    GNM_ENTRY(Func_0CABACAFB258429D),
    GNM_ENTRY(Func_150CF336FC2E99A3),
    GNM_ENTRY(Func_17CA687F9EE52D49),
    GNM_ENTRY(Func_1870B89F759C6B45),
    GNM_ENTRY(Func_26F9029EF68A955E),
    GNM_ENTRY(Func_301E3DBBAB092DB0),
    GNM_ENTRY(Func_30BAFE172AF17FEF),
    GNM_ENTRY(Func_3E6A3E8203D95317),
    GNM_ENTRY(Func_40FEEF0C6534C434),
    GNM_ENTRY(Func_416B9079DE4CBACE),
    GNM_ENTRY(Func_4774D83BB4DDBF9A),
    GNM_ENTRY(Func_50678F1CCEEB9A00),
    GNM_ENTRY(Func_54A2EC5FA4C62413),
    GNM_ENTRY(Func_5A9C52C83138AE6B),
    GNM_ENTRY(Func_5D22193A31EA1142),
    GNM_ENTRY(Func_725A36DEBB60948D),
    GNM_ENTRY(Func_8021A502FA61B9BB),
    GNM_ENTRY(Func_9D002FE0FA40F0E6),
    GNM_ENTRY(Func_9D297F36A7028B71),
    GNM_ENTRY(Func_A2D7EC7A7BCF79B3),
    GNM_ENTRY(Func_AA12A3CB8990854A),
    GNM_ENTRY(Func_ADC8DDC005020BC6),
    GNM_ENTRY(Func_B0A8688B679CB42D),
    GNM_ENTRY(Func_B489020B5157A5FF),
    GNM_ENTRY(Func_BADE7B4C199140DD),
    GNM_ENTRY(Func_D1511B9DCFFB3DD9),
    GNM_ENTRY(Func_D53446649B02E58E),
    GNM_ENTRY(Func_D8B6E8E28E1EF0A3),
    GNM_ENTRY(Func_D93D733A19DD7454),
    GNM_ENTRY(Func_DE995443BC2A8317),
    GNM_ENTRY(Func_DF6E9528150C23FF),
    GNM_ENTRY(Func_ECB4C6BA41FE3350),
    GNM_ENTRY_IN(sceGnmDebugModuleReset, "libSceGnmDebugModuleReset"),
    GNM_ENTRY_IN(sceGnmDebugReset, "libSceGnmDebugReset"),
    GNM_ENTRY_IN(Func_C4C328B7CF3B4171, "libSceGnmDebugReset"),
    GNM_ENTRY_IN(sceGnmDrawInitToDefaultContextStateInternalCommand, "libSceGnmDriverCompat"),
    GNM_ENTRY_IN(sceGnmDrawInitToDefaultContextStateInternalSize, "libSceGnmDriverCompat"),
    GNM_ENTRY_IN(sceGnmFindResources, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(sceGnmGetResourceRegistrationBuffers, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(sceGnmRegisterOwnerForSystem, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(Func_1C43886B16EE5530, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(Func_81037019ECCD0E01, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(Func_BFB41C057478F0BF, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(Func_E51D44DB8151238C, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(Func_F916890425496553, "libSceGnmDriverResourceRegistration"),
    GNM_ENTRY_IN(sceGnmGetGpuCoreClockFrequency, "libSceGnmGetGpuCoreClockFrequency"),
    GNM_ENTRY_IN(Func_4774D83BB4DDBF9A, "libSceGnmWaitFreeSubmit"),
    GNM_ENTRY_IN(Func_BADE7B4C199140DD, "libSceGnmWaitFreeSubmit"),
};

#undef GNM_ENTRY
#undef GNM_ENTRY_IN

// Stops the build when an entry is dropped or added by accident, and has to be changed along with
// a deliberate one. It counts only: an entry that replaces another by mistake goes unnoticed.
static_assert(std::size(entries) == 254);

// A name of "Func_" and 16 hexadecimal digits stands for the number they
// spell, which the NID encodes as it encodes a hash; false for other names.
bool NumberNid(const char* name, char nid[12]) {
    // Five characters without the terminator, which is the 5 used in the comparison and as the
    // offset of the first digit.
    constexpr char Prefix[] = "Func_";
    // Base 64 with '-' as the last character where the usual alphabet has '/'. The position of
    // each character is its value, so the order must not change: 'A' is 0, 'a' is 26, '0' is 52.
    constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // The length of 21 is the prefix plus 16 digits. Sixteen digits of four bits fill the 64-bit
    // value exactly, so no digit is shifted out at the top and none is missing.
    if (std::strncmp(name, Prefix, 5) != 0 || std::strlen(name) != 21) return false;
    u64 value = 0;
    for (const char* c = name + 5; *c; ++c) {
        // Checked for every digit before nid is written, so a false result leaves the buffer
        // untouched for the caller to fill. The casts are needed because the character functions
        // are undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
        // Digits map to 0 to 9 and letters of either case to 10 to 15: 'C' gives 'C' - 'A' + 10 =
        // 12.
        const int digit = std::isdigit(static_cast<unsigned char>(*c))
                              ? *c - '0'
                              : std::toupper(static_cast<unsigned char>(*c)) - 'A' + 10;
        // The shift binds tighter than the or, so each digit enters at the bottom and pushes the
        // earlier ones up: after "06" and then "3" the value is 0x063.
        value = value << 4 | static_cast<u64>(digit);
    }
    // Ten groups of six bits are taken from the top, with shifts of 58, 52 and so on down to 4.
    // For Func_063D065A2D6359C3 the first groups are 000001, 100011 and 110100, that is 1, 35 and
    // 52, which give "Bj0".
    for (int i = 0; i < 10; ++i) {
        nid[i] = Alphabet[(value >> (58 - 6 * i)) & 0x3F];
    }
    // Ten groups use 60 bits and leave four, which are padded with two zero bits on the right. A
    // last digit of 3 becomes 3 << 2 = 12, the letter 'M'.
    nid[10] = Alphabet[(value & 0xF) << 2];
    // Eleven characters and the terminator fill the 12-byte buffer exactly.
    nid[11] = '\0';
    return true;
}

} // namespace

// Turns each table row into a symbol the guest can import: the name becomes a NID, and the NID,
// library and module together lead to the host address. Entries are added in table order, and the
// resolver must not be null. Nothing here skips duplicates, so a second call would add every entry
// again.
void RegisterSymbols(Core::Loader::SymbolsResolver* sym) {
    for (const Entry& e : entries) {
        // Room for one NID with its terminator. It is a local of the loop body, so its contents
        // last for a single entry.
        char nid[12];
        // The numbered form is tried first. Its names already spell the NID's value, so hashing
        // the text "Func_..." would give a NID that no guest import carries; every other name goes
        // through runtime_nid.
        if (!NumberNid(e.name, nid)) runtime_nid(e.name, nid);
        // The library varies by entry while the module stays the driver's own, even for entries
        // registered under another library name.
        sym->AddSymbol(nid, e.library, "libSceGnmDriver", Core::Loader::SymbolType::Function,
                       e.address);
    }
}

} // namespace Libraries::GnmDriver
