// The stand-in's allocations, seen through a replaced global operator new: a
// sink that cannot be stored leaves the old one in place, and the records of
// exited threads serve later threads instead of piling up.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <zkdg61.h>

namespace {

std::atomic<long> g_live{0};      // allocations not yet released, all threads
thread_local bool t_fail = false; // every allocation of this thread fails

// Windows' C runtime has no aligned_alloc, and frees its aligned blocks apart.
void* alignedAlloc(std::size_t n, std::size_t align) {
#ifdef _WIN32
    return _aligned_malloc(n, align);
#else
    return std::aligned_alloc(align, (n + align - 1) / align * align);
#endif
}

void alignedFree(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// align: 0 for the plain forms of new
void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    void* p = nullptr;
    if (!t_fail) {
        if (n == 0)
            n = 1;
        p = align == 0 ? std::malloc(n) : alignedAlloc(n, align);
    }
    if (p == nullptr) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void release(void* p, bool aligned = false) noexcept {
    if (p == nullptr)
        return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    if (aligned)
        alignedFree(p);
    else
        std::free(p);
}

constexpr std::size_t kPlain = 0;

} // namespace

void* operator new(std::size_t n) {
    return allocate(n, kPlain, false);
}
void* operator new[](std::size_t n) {
    return allocate(n, kPlain, false);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kPlain, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kPlain, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p, true);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p, true);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p, true);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p, true);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p, true);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p, true);
}

TEST(StandInAllocation, SinkThatCannotBeStoredLeavesTheOldOne) {
    std::vector<std::string> log;
    ZkdgSetTraceSink([&log](const char* text) { log.push_back(std::string("old ") + text); });
    ZkdgSetDumpSink([&log](const char*, int, const char* text) {
        log.push_back(std::string("old dump ") + text);
    });
    // made before the failing window: moving them allocates nothing
    std::function<void(const char*)> trace = [&log](const char* text) {
        log.push_back(std::string("new ") + text);
    };
    std::function<void(const char*, int, const char*)> dump = [&log](const char*, int,
                                                                     const char* text) {
        log.push_back(std::string("new dump ") + text);
    };
    const long live = g_live.load();
    t_fail = true;
    ZkdgSetTraceSink(std::move(trace));
    ZkdgSetDumpSink(std::move(dump));
    t_fail = false;
    EXPECT_EQ(g_live.load(), live);

    ZkdgTrace("a\n");
    ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "f.cpp", 1, "b\n");
    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumpSink(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"old a\n", "old dump b\n"}));
}

// More threads at once than the records kept in static storage, generation
// after generation: after the first, no allocation is left behind.
TEST(StandInAllocation, RecordsOfExitedThreadsAreReused) {
    constexpr int kThreads = 80;
    std::atomic<long> heard{0};
    ZkdgSetTraceSink([&heard](const char*) { ++heard; });
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    const auto generation = [&threads] {
        std::atomic<int> arrived{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&arrived] {
                ZkdgTrace("first\n");
                ++arrived;
                while (arrived.load() < kThreads)
                    std::this_thread::yield();
                ZkdgTrace("second\n");
            });
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    };
    generation();
    const long live = g_live.load();
    for (int g = 0; g < 10; ++g)
        generation();
    EXPECT_EQ(g_live.load(), live);
    ZkdgSetTraceSink(nullptr);
    EXPECT_EQ(heard.load(), 11 * kThreads * 2);
}
