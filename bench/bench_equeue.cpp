// A user event passed back and forth between two threads through two event
// queues, against the same ping-pong over a mutex and condition variable.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench_timing.h"
#include "core/libraries/kernel/equeue.h"

namespace {

using namespace Libraries::Kernel;
using bench::clock_type;

// Each thread waits on one queue and triggers the other, both with event id 1. The events are
// added before the second thread starts, so no trigger can come before its event exists. Creating
// and deleting the queues falls outside the timing, while starting and joining the thread falls
// inside, as in CondvarPingPong.
double EqueuePingPong(int rounds) {
    s64 ping = 0, pong = 0;
    sceKernelCreateEqueue(&ping, "ping");
    sceKernelCreateEqueue(&pong, "pong");
    sceKernelAddUserEventEdge(ping, 1);
    sceKernelAddUserEventEdge(pong, 1);
    auto start = clock_type::now();
    std::thread other([&] {
        OrbisKernelEvent ev;
        int n = 0;
        for (int i = 0; i < rounds; ++i) {
            sceKernelWaitEqueue(ping, &ev, 1, &n, nullptr);
            sceKernelTriggerUserEvent(pong, 1, nullptr);
        }
    });
    OrbisKernelEvent ev;
    int n = 0;
    for (int i = 0; i < rounds; ++i) {
        // This side triggers first and then waits for the answer, so at most one event is under
        // way in each direction.
        sceKernelTriggerUserEvent(ping, 1, nullptr);
        sceKernelWaitEqueue(pong, &ev, 1, &n, nullptr);
    }
    // The other thread uses both queue handles, so it has to end before they are deleted.
    other.join();
    const double t = bench::seconds_since(start);
    sceKernelDeleteEqueue(ping);
    sceKernelDeleteEqueue(pong);
    return t;
}

// The two flags carry the turn and the mutex guards both. A notify that comes before the other
// side waits isn't lost, because the predicate reads the flag before sleeping.
double CondvarPingPong(int rounds) {
    std::mutex m;
    std::condition_variable cv_ping, cv_pong;
    bool ping = false, pong = false;
    auto start = clock_type::now();
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            std::unique_lock lock(m);
            cv_ping.wait(lock, [&] { return ping; });
            ping = false;
            pong = true;
            cv_pong.notify_one();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        std::unique_lock lock(m);
        ping = true;
        cv_ping.notify_one();
        // Waiting releases the mutex, which is what lets the other thread in to take ping and set
        // pong.
        cv_pong.wait(lock, [&] { return pong; });
        pong = false;
    }
    other.join();
    return bench::seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    double best_queue = 1e9, best_cv = 1e9;
    for (int i = 0; i < 5; ++i) {
        best_cv = std::min(best_cv, CondvarPingPong(rounds));
        best_queue = std::min(best_queue, EqueuePingPong(rounds));
    }
    // Seconds for all rounds become microseconds for one: 0.1 s over 20000 rounds is 5 us.
    std::printf("equeue: user-event round trip %.2f us, %.2fx a condition-variable round trip "
                "(%.2f us)\n",
                best_queue / rounds * 1e6, best_queue / best_cv, best_cv / rounds * 1e6);
}
