/*
 * Runs one shared I/O context on a dedicated thread that starts on first use, sleeps until work is
 * signalled, and then runs the context until it has no work left. Callers arm a timer on the
 * context first and signal afterwards, because the thread sleeps whenever the context is idle. The
 * remaining functions are small direct calls for clocks, sleeping, the error slot and the SDK
 * version.
 */
#include "core/libraries/kernel/kernel_service.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <x86intrin.h>

#include "common/thread.h"
#include "core/libraries/kernel/kernel_error.h"
#include "runtime/services.h"

namespace Libraries::Kernel {

std::atomic<u32> g_sdk_version{0};

namespace {

// Declared in teardown order's reverse: the thread is stopped and joined
// first, then its request signal, then the context it ran.
struct Service {
    boost::asio::io_context io_context;
    std::mutex m_asio_req;
    std::condition_variable_any cv_asio_req;
    std::atomic<s32> asio_requests{0};
    std::once_flag started;
    std::jthread service_thread;
};

Service& State() {
    static Service service;
    return service;
}

void KernelServiceThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zarn:kernel_service");
    Service& s = State();
    // A periodic timer keeps the context busy for ever: the stop must end
    // the run too, or the join at exit would never return.
    std::stop_callback stop_running(stop, [&s] { s.io_context.stop(); });
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(s.m_asio_req);
            s.cv_asio_req.wait(lock, stop, [&] { return s.asio_requests.load() != 0; });
            if (stop.stop_requested()) return;
            // Requests collapse into one: three signals before this point lead to a single run,
            // which serves all the work queued by then.
            s.asio_requests = 0;
        }
        s.io_context.run();
        // A context that ran out of work stays stopped, and its next run would return at once
        // without this.
        s.io_context.restart();
    }
}

} // namespace

boost::asio::io_context& IoContext() {
    return State().io_context;
}

void KernelSignalRequest() {
    StartKernelService();
    Service& s = State();
    {
        std::lock_guard lock(s.m_asio_req);
        // Raised under the mutex, so that the service thread cannot test the count and fall asleep
        // between the change and the notify.
        ++s.asio_requests;
    }
    s.cv_asio_req.notify_one();
}

void StartKernelService() {
    Service& s = State();
    std::call_once(s.started, [&] { s.service_thread = std::jthread(KernelServiceThread); });
}

u64 sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

u64 sceKernelReadTsc() {
    // The fences keep the counter read from drifting before earlier instructions or after later
    // ones.
    _mm_lfence();
    const u64 tsc = __rdtsc();
    _mm_lfence();
    return tsc;
}

u64 sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

u64 sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

u64 sceKernelGetProcessTimeCounterFrequency() {
    return 1'000'000'000;
}

bool sceKernelIsNeoMode() {
    return false;
}

s32 sceKernelGetCompiledSdkVersion(u32* version) {
    if (!version) return ORBIS_KERNEL_ERROR_EINVAL;
    *version = g_sdk_version.load();
    return 0;
}

s32 sceKernelUsleep(u32 microseconds) {
    if (microseconds) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return 0;
}

int* __Error() {
    return runtime_errno();
}

} // namespace Libraries::Kernel
