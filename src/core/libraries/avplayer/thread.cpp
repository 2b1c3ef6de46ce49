/*
 * Runs a body on a host thread attached to the guest runtime, and lets the owner stop it, join it
 * or ask whether it is done. Run joins the previous thread, then shares a fresh flag with the new
 * one; the flag is set after the body returns and Finished reads it. Because the thread holds its
 * own reference, it can still set the flag once detached and the Thread object is gone.
 */
#include "core/libraries/avplayer/thread.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "runtime/services.h"

namespace Libraries::Kernel {

namespace {

thread_local const void* t_owner = nullptr;

} // namespace

Thread::~Thread() {
    if (thread.joinable()) {
        thread.request_stop();
        Join();
    }
}

void Thread::Run(std::function<void(std::stop_token)> body, const void* owner) {
    Join();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The body starts once the handle is stored: a body that joins itself
    // must see its own thread there, not the empty one being replaced.
    auto stored = std::make_shared<std::atomic<bool>>(false);
    thread = std::jthread([flag, stored, owner, body = std::move(body)](std::stop_token stop) {
        stored->wait(false, std::memory_order_acquire);
        runtime_thread_attach_host("zarn:hle");
        t_owner = owner;
        body(stop);
        flag->store(true, std::memory_order_release);
    });
    finished = std::move(flag);
    stored->store(true, std::memory_order_release);
    stored->notify_one();
}

void Thread::RequestStop() {
    thread.request_stop();
}

void Thread::Join() {
    if (!thread.joinable()) return;
    const bool self = thread.get_id() == std::this_thread::get_id();
    // Joining itself would throw a deadlock error, so the running body is let go instead.
    if (self) {
        thread.detach();
        return;
    }
    try {
        thread.join();
        return;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "HLE thread: join failed (%s); waiting for it to finish\n",
                     error.what());
    }
    // Polls for at least five seconds at most steps of 1 ms, then detaches even an unfinished
    // thread.
    for (int i = 0; i < 5000 && !Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread.joinable()) thread.detach();
}

bool Thread::Finished() const {
    return !finished || finished->load(std::memory_order_acquire);
}

const void* Thread::CurrentOwner() {
    return t_owner;
}

} // namespace Libraries::Kernel
