// Frames through decoder hooks cost no heap allocation either: this program replaces the global
// allocation functions with counting ones (the loaded library binds to them too) and counts from the
// module's call, through two chained decoder hooks, to the host's callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "CheckedHostObjects.h"
#include "NCFactoryExports.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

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

void Count() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t n) {
    Count();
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

namespace {

nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

template <typename Fn>
Fn Export(nchost::UntypedExport address) {
    return reinterpret_cast<Fn>(address);
}

uint32_t NC_STDCALL HostVideo(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                              uintptr_t first) {
    ++*reinterpret_cast<uint64_t*>(first);
    return 0;
}

}  // namespace

TEST(HookAllocation, NoHeapAllocationPerFrameThroughDecoders) {
    const nchost::PluginExports& api = Library().Api();
    nchost::FakeProtocolModule module;
    module.Install(api);
    NCDeviceHandle device =
        reinterpret_cast<TestModel_Create_Fn>(Library().Symbol("TestModel_Create"))(1, "u", "p", 80, "10.0.0.5");
    ASSERT_NE(device, nullptr);
    uint64_t hostFrames = 0;
    api.SetVideoClbk(&HostVideo, reinterpret_cast<uintptr_t>(&hostFrames), 0, device);
    api.SetProtocol("RTSP", 0, device);
    api.SetCodec(6, 0, device);
    api.SetProtocol("Web based", 1, device);
    api.SetCodec(8, 1, device);
    ASSERT_EQ(api.UpdateData(device), 0);
    const auto rtsp = module.Instance(module.LiveHandle(0));
    const auto web = module.Instance(module.LiveHandle(1));
    ASSERT_TRUE(rtsp && web);
    ASSERT_NE(rtsp->registered.video, nullptr);
    ASSERT_NE(web->frameCallback, nullptr);

    checked::Violations v;
    Export<decltype(&::SetDecoderFactory)>(api.SetDecoderFactory)(
        std::make_shared<checked::CheckedDecoderFactory>(&v, std::chrono::nanoseconds(0)), device);
    const auto start = Export<decltype(&::StartVideoDecoding)>(api.StartVideoDecoding);
    ASSERT_TRUE(start(0, 0, device));
    ASSERT_TRUE(start(1, 0, device));

    const uint8_t pframe[] = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04, 0x05};
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    constexpr int kRounds = 2000;
    g_allocations = 0;
    g_counting = true;
    for (int r = 0; r < kRounds; ++r) {
        NCFrameInfo info{};
        info.keyFlag = -1;
        rtsp->registered.video(pframe, sizeof pframe, 0, 0, 0, &info, 0, rtsp->registered.videoContext);
        web->frameCallback(jpeg, sizeof jpeg, 1, 0, web->frameContext, 8);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0u);
    EXPECT_EQ(hostFrames, uint64_t(kRounds) * 2);
    EXPECT_EQ(v.calls.load(), uint64_t(kRounds) * 2) << "each decoder saw its own stream's frames";
    api.Quit(device);
    api.SetProtInt(nullptr, nullptr, nullptr);
}
