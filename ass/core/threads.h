// Threads for the passes. The core starts none by itself: a program that wants its passes shared
// among threads hands assemble_program (or the passes in parts) these calls, and only a program
// that names them links the code that starts threads (velm-ass never does). velm-test's graders
// start on them too.
#ifndef VELM_THREADS_H
#define VELM_THREADS_H

struct pass_threads {
    // Starts up to n threads on work(context); *started receives how many did. The handle, which
    // may be null when none started, is handed to join.
    void* (*start)(unsigned n, void* (*work)(void*), void* context, unsigned* started);
    // Waits for the threads that start gave; results, when not null, receives what each returned.
    void (*join)(void* handle, unsigned started, void** results);
};

// Threads of the system, each on a stack of its own.
extern const pass_threads SystemThreads;

// The CPUs this process may run on (at least 1, at most 256).
unsigned usable_cpus();

#endif
