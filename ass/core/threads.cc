// The system's threads for the passes in parts (threads.h). Only a program that names
// SystemThreads links this.
#include <cstdint>
#include <new>
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include "threads.h"

namespace {

// The stacks of up to n threads, each above a page that no thread may touch, in one mapping
// that lives until the threads are joined. The C library gives the pages of its own stacks back
// as each thread ends, which stops every other thread of the process for a moment (a TLB
// shootdown); a thread on one of these gives nothing back.
class thread_stacks {
public:
    static constexpr size_t Bytes = size_t{1} << 20;

    explicit thread_stacks(unsigned n)
    {
        const long page = sysconf(_SC_PAGESIZE);
#if defined(__EMSCRIPTEN__)
        n = 0;
#endif
        if (page <= 0 || n == 0 || n > SIZE_MAX / (static_cast<size_t>(page) + Bytes))
            return;
        page_ = static_cast<size_t>(page);
        count_ = n;
        void* at = mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return;
        base_ = static_cast<char*>(at);
        for (unsigned t = 0; t < n; ++t)
            if (mprotect(base_ + t * (page_ + Bytes), page_, PROT_NONE) != 0) {     // the guard below each stack
                munmap(base_, size());
                base_ = nullptr;
                return;
            }
    }
    ~thread_stacks()
    {
        if (base_)
            munmap(base_, size());
    }
    thread_stacks(const thread_stacks&) = delete;
    thread_stacks& operator=(const thread_stacks&) = delete;

    // The stack of thread t, or null: the thread then runs on one of the C library's.
    char* stack(unsigned t) const { return base_ && t < count_ ? base_ + t * (page_ + Bytes) + page_ : nullptr; }

private:
    size_t size() const { return count_ * (page_ + Bytes); }

    size_t   page_ = 0;
    unsigned count_ = 0;
    char*    base_ = nullptr;
};

// Up to n threads on work(context), for the caller to join while `stacks` lives; returns how
// many started.
unsigned start_threads(pthread_t* ids, unsigned n, void* (*work)(void*), void* context, const thread_stacks& stacks)
{
    unsigned started = 0;
    for (unsigned t = 0; t < n; ++t) {
        pthread_attr_t attr;
        bool own = false;
#if defined(__EMSCRIPTEN__)     // the browser's build starts no thread, and has no pthread_attr_setstack
        (void)stacks;
#else
        own = stacks.stack(t) && pthread_attr_init(&attr) == 0;
        if (own && pthread_attr_setstack(&attr, stacks.stack(t), thread_stacks::Bytes) != 0) {
            pthread_attr_destroy(&attr);
            own = false;
        }
#endif
        if (pthread_create(&ids[started], own ? &attr : nullptr, work, context) == 0)
            ++started;
        if (own)
            pthread_attr_destroy(&attr);
    }
    return started;
}

struct started_threads {
    thread_stacks stacks;
    pthread_t*    ids;

    explicit started_threads(unsigned n) : stacks(n), ids(new (std::nothrow) pthread_t[n]) {}
    ~started_threads() { delete[] ids; }
    started_threads(const started_threads&) = delete;
    started_threads& operator=(const started_threads&) = delete;
};

// The C library gives each thread a heap of its own, and grows it by what each request lacks,
// one mprotect at a time; each of those holds up the page faults of every other thread of the
// process for a moment, and the parts' threads made some 550 of them on a 25 MB source. Grown
// 16 MB at a time, a heap takes a few: the pages it does not touch take no memory.
void pad_the_heaps()
{
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    static const bool padded = mallopt(M_TOP_PAD, 16 << 20) != 0;
    (void)padded;
#endif
}

void* start(unsigned n, void* (*work)(void*), void* context, unsigned* started)
{
    *started = 0;
    if (n == 0)
        return nullptr;
    pad_the_heaps();
    auto* t = new (std::nothrow) started_threads(n);
    if (!t || !t->ids) {
        delete t;
        return nullptr;
    }
    *started = start_threads(t->ids, n, work, context, t->stacks);
    return t;
}

void join(void* handle, unsigned started, void** results)
{
    auto* t = static_cast<started_threads*>(handle);
    for (unsigned k = 0; t && k < started; ++k)
        pthread_join(t->ids[k], results ? &results[k] : nullptr);
    delete t;
}

}  // namespace

const pass_threads SystemThreads = {.start = start, .join = join};

unsigned usable_cpus()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(CPU_COUNT) && !defined(__EMSCRIPTEN__)      // the browser's build has no affinity
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = CPU_COUNT(&allowed);
#endif
    return cores < 1 ? 1 : cores > 256 ? 256 : static_cast<unsigned>(cores);
}
