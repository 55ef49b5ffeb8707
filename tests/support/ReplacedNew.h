// ReplacedNew: every form of the global operator new and delete, replaced so
// that each allocation asks the program's failAllocation() whether to fail,
// and the allocations not yet released are counted. Include it in exactly
// one source file of a program: replacements are defined once.
#ifndef QARMSG61_TESTS_REPLACEDNEW_H
#define QARMSG61_TESTS_REPLACEDNEW_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace replacednew {

// Defined by the program: true when this allocation is to fail; nothrow
// tells its form.
bool failAllocation(bool nothrow) noexcept;

// allocations not yet released, all threads
inline std::atomic<long> g_live{0};

// Windows' C runtime has no aligned_alloc, and frees its aligned blocks apart.
inline void* alignedAlloc(std::size_t n, std::size_t align) {
#ifdef _WIN32
    return _aligned_malloc(n, align);
#else
    return std::aligned_alloc(align, (n + align - 1) / align * align);
#endif
}

inline void alignedFree(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// align: 0 for the plain forms of new
inline void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    void* p = nullptr;
    if (!failAllocation(nothrow)) {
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

inline void release(void* p, bool aligned = false) noexcept {
    if (p == nullptr)
        return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    if (aligned)
        alignedFree(p);
    else
        std::free(p);
}

constexpr std::size_t kPlain = 0;

} // namespace replacednew

void* operator new(std::size_t n) {
    return replacednew::allocate(n, replacednew::kPlain, false);
}
void* operator new[](std::size_t n) {
    return replacednew::allocate(n, replacednew::kPlain, false);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return replacednew::allocate(n, replacednew::kPlain, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return replacednew::allocate(n, replacednew::kPlain, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return replacednew::allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return replacednew::allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return replacednew::allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return replacednew::allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept {
    replacednew::release(p);
}
void operator delete[](void* p) noexcept {
    replacednew::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    replacednew::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    replacednew::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    replacednew::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    replacednew::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    replacednew::release(p, true);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    replacednew::release(p, true);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    replacednew::release(p, true);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    replacednew::release(p, true);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    replacednew::release(p, true);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    replacednew::release(p, true);
}

#endif
