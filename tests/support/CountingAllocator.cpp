// The replaced global allocation functions behind CountingAllocator.h.
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NC_ALLOC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NC_ALLOC_SANITIZED 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_failFrom{0};  // 0: never fail

bool MustFail(std::size_t n) {
    const uint64_t from = g_failFrom.load(std::memory_order_relaxed);
    return from != 0 && n >= from;
}

void Count() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t n) {
    Count();
    if (MustFail(n)) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t n, std::align_val_t a) {
    Count();
    const std::size_t align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    Count();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    Count();
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#ifndef NC_ALLOC_SANITIZED
// C allocations too (the sanitizers own malloc in their builds; there operator new is counted only).
// Visible to the loaded library, which binds its allocations to the first definition in the process.
#define NC_VISIBLE __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
NC_VISIBLE void* malloc(std::size_t n) {
    Count();
    return __libc_malloc(n);
}
NC_VISIBLE void* calloc(std::size_t n, std::size_t size) {
    Count();
    return __libc_calloc(n, size);
}
NC_VISIBLE void* realloc(void* p, std::size_t n) {
    Count();
    return __libc_realloc(p, n);
}
}
#endif

namespace nctest {

void StartCounting() {
    g_allocations = 0;
    g_counting = true;
}

uint64_t StopCounting() {
    g_counting = false;
    return g_allocations.load();
}

uint64_t AllocationsSoFar() { return g_allocations.load(); }

void FailAllocationsFrom(uint64_t bytes) { g_failFrom = bytes; }

}  // namespace nctest
