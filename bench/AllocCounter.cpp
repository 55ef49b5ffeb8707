// The counting operator new: count only, and leave the work to malloc. Every
// form that allocates through malloc is replaced, so that each delete meets
// the allocator of its new. Each thread counts its own allocations: a shared
// counter would move its cache line between the threads of the threads
// cases, and a locked increment would add its own cost to every allocation.
#include "AllocCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_allocations = 0;

void* counted(std::size_t size) noexcept {
    ++t_allocations;
    return std::malloc(size != 0 ? size : 1);
}

void* countedOrThrow(std::size_t size) {
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}

} // namespace

std::size_t bench::allocationCount() noexcept {
    return t_allocations;
}

void* operator new(std::size_t size) {
    return countedOrThrow(size);
}
void* operator new[](std::size_t size) {
    return countedOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
