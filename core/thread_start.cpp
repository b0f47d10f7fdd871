/*
 * Starts a native thread with a chosen stack size and joins it. core_thread_start allocates a
 * ThreadStart record holding the function and its context, passes it to run_thread through the
 * native call, and keeps it in CoreThread::start; core_thread_join waits for the thread and only
 * then deletes that record, so the new thread neither allocates nor frees it. The native handle
 * lives in a uintptr_t, copied byte by byte on POSIX.
 */
#include "core/thread_start.h"

#include <cstring>
#include <new>

#include "core/windows_api.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <pthread.h>
#endif

namespace {

// What the new thread reads; allocated and freed by the starting thread.
struct ThreadStart {
    void (*main)(void *context);
    void *context;
};

#if defined(_WIN32)
unsigned __stdcall run_thread(void *argument) {
    const auto *start = static_cast<const ThreadStart *>(argument);
    start->main(start->context);
    return 0;
}
#else
void *run_thread(void *argument) {
    const auto *start = static_cast<const ThreadStart *>(argument);
    start->main(start->context);
    return nullptr;
}
#endif

// Starts run_thread(start); false when the system refuses.
bool start_native(CoreThread *thread, ThreadStart *start, size_t stack_bytes) {
#if defined(_WIN32)
    const uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_thread, start,
                       0, nullptr);
    // A refused _beginthreadex returns 0, which is stored as the handle too.
    thread->handle = handle;
    return handle != 0;
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    // Below the system's least stack the default stays.
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t native{};
    const bool started = pthread_create(&native, &attributes, run_thread, start) == 0;
    pthread_attr_destroy(&attributes);
    static_assert(sizeof(native) <= sizeof(thread->handle), "a pthread_t fits the handle");
    // Zeroing first keeps the handle's spare bytes defined when pthread_t is smaller than
    // uintptr_t.
    thread->handle = 0;
    std::memcpy(&thread->handle, &native, sizeof(native));
    return started;
#endif
}

} // namespace

bool core_thread_start(CoreThread *thread, void (*main)(void *context), void *context,
                       size_t stack_bytes) {
    auto *start = new (std::nothrow) ThreadStart{main, context};
    if (start == nullptr) {
        return false;
    }
    thread->start = start;
    if (!start_native(thread, start, stack_bytes)) {
        // No thread was started, so nothing else reads the record and the starter frees it.
        delete start;
        *thread = CoreThread{0, nullptr};
        return false;
    }
    return true;
}

void core_thread_join(CoreThread *thread) {
#if defined(_WIN32)
    auto handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
#else
    pthread_t native{};
    std::memcpy(&native, &thread->handle, sizeof(native));
    pthread_join(native, nullptr);
#endif
    // Deleted only after the join, since run_thread reads the record until main returns.
    delete static_cast<ThreadStart *>(thread->start);
    *thread = CoreThread{0, nullptr};
}
