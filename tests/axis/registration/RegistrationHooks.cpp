// Test hooks of the axisplugin_reghooks build: remove and put back a description resource, and watch
// the process-wide set-up that registration performs (libcurl's global initialisation, the OpenSSL lock
// table). Exported by name for the substitute host's PluginLibrary::Symbol.
#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>

#include <curl/curl.h>

#include "AxisRegistration.h"
#include "NCPluginApi.h"
#include "NCResources.h"

namespace {

std::atomic<uint32_t> g_curlGlobalInitCalls{0};
std::mutex g_savedMutex;
std::map<int, ncplatform::NCResource> g_saved;

}  // namespace

// The library's own calls land here (it is linked -Bsymbolic); counted, then handed to libcurl.
extern "C" CURLcode curl_global_init(long flags) {
    ++g_curlGlobalInitCalls;
    using InitFn = CURLcode (*)(long);
    static const InitFn real = reinterpret_cast<InitFn>(dlsym(RTLD_NEXT, "curl_global_init"));
    return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

extern "C" {

NC_EXPORT void NCTestHook_RemoveDescription(int id) {
    ncplatform::NCResource block{nullptr, 0};
    if (ncplatform::FindModuleResource(axisreg::kDescriptionType, id, &block)) {
        std::lock_guard<std::mutex> lock(g_savedMutex);
        g_saved[id] = block;
    }
    ncplatform::UnregisterModuleResource(axisreg::kDescriptionType, id);
}

NC_EXPORT void NCTestHook_RestoreDescription(int id) {
    std::lock_guard<std::mutex> lock(g_savedMutex);
    const auto it = g_saved.find(id);
    if (it == g_saved.end()) return;
    ncplatform::RegisterModuleResource(axisreg::kDescriptionType, id, it->second.data, it->second.size);
}

NC_EXPORT uint32_t NCTestHook_CurlGlobalInitCalls() { return g_curlGlobalInitCalls.load(); }

NC_EXPORT uint32_t NCTestHook_OpenSslLockCount() { return static_cast<uint32_t>(axisreg::OpenSslLockCount()); }

NC_EXPORT const void* NCTestHook_OpenSslLock(uint32_t n) { return axisreg::OpenSslLockAddress(n); }

}  // extern "C"
