/*
 * Keeps each thread's name in thread-local storage and passes a shortened copy to the kernel.
 */
#include "platform/thread_name.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {
thread_local char full_name[128];
}

void set_current_thread_name(const char* name) {
    // The last byte is never written and stays zero, so a name cut at 127 characters still ends.
    strncpy(full_name, name ? name : "", sizeof full_name - 1);
    char kernel_name[16];
    strncpy(kernel_name, full_name, 15);
    kernel_name[15] = '\0';
    pthread_setname_np(pthread_self(), kernel_name);
}

const char* current_thread_name() {
    return full_name;
}

unsigned long current_thread_id() {
    return static_cast<unsigned long>(gettid());
}

} // namespace platform
