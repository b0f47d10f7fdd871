// Starts a thread with a stack of a given size and joins it: what std::thread
// cannot do. Workers whose work keeps its own stack need little of the native
// one, and a small stack keeps their address space small too (the system's
// default reserves megabytes per thread). POSIX threads where they exist,
// _beginthreadex on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

struct CoreThread {
    uintptr_t handle; // pthread_t or the Windows handle
    void *start;      // what the thread was given, freed by the join
};

// Starts main(context) on a new thread whose stack holds at least
// `stack_bytes` (rounded up to what the system accepts). False when the
// system refuses the thread; nothing then runs.
bool core_thread_start(CoreThread *thread, void (*main)(void *context), void *context,
                       size_t stack_bytes);
// Waits until the thread's main has returned, and releases the thread. The
// new thread itself allocates and frees nothing here, so a thread that never
// touches the C heap leaves no per-thread heap state behind.
void core_thread_join(CoreThread *thread);
