// A joinable host thread that the guest runtime knows as a guest thread, so
// guest callbacks (event, memory and file callbacks) may run on it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace Libraries::Kernel {

class Thread {
  public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Joins the previous thread, if any, then starts body on a new host
    // thread that is attached to the runtime ("zarn:hle") before body runs.
    // The body names itself. owner tags the thread (CurrentOwner).
    // Throws std::system_error when no thread can be made.
    void Run(std::function<void(std::stop_token)> body, const void* owner = nullptr);
    void RequestStop();
    // Nothing for a thread that is not joinable; detaches when called on the
    // thread itself; otherwise joins.
    void Join();
    bool Joinable() const { return thread.joinable(); }
    // True once the body has returned, and for a thread never started.
    bool Finished() const;

    // The owner given to Run for the calling thread; null on threads that no
    // Thread started.
    static const void* CurrentOwner();

  private:
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

} // namespace Libraries::Kernel
