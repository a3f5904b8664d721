#include "AxisRegistration.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <curl/curl.h>
#include <openssl/crypto.h>

#include "CAxisModels.h"
#include "NCPluginApi.h"
#include "NCResources.h"

namespace {

// One description per model; written by registerPlugin, read by GetXmlDesc_N from any host thread.
struct DescriptionSlot {
    std::atomic<const char*> data{nullptr};
    std::atomic<uint32_t> size{0};
};
DescriptionSlot g_descriptions[axisreg::kModelCount];

// One mutex per OpenSSL lock index. Filled once; never changed afterwards, so the locking callback
// reads it without a lock of its own.
std::vector<boost::shared_ptr<boost::mutex>> g_openSslLocks;
std::atomic<bool> g_openSslLocksFilled{false};

// OpenSSL 1.0.x calls this on whichever thread uses it; n < CRYPTO_num_locks() by its contract. From
// OpenSSL 1.1 on the library locks internally and the installing macro drops it, hence maybe_unused.
[[maybe_unused]] void OpenSslLockCallback(int mode, int n, const char* /*file*/, int /*line*/) {
    if (n < 0 || static_cast<size_t>(n) >= g_openSslLocks.size()) return;
    if ((mode & CRYPTO_LOCK) != 0) {
        g_openSslLocks[static_cast<size_t>(n)]->lock();
    } else {
        g_openSslLocks[static_cast<size_t>(n)]->unlock();
    }
}

// OpenSSL's thread id is the system's current-thread id.
[[maybe_unused]] unsigned long OpenSslThreadId() { return static_cast<unsigned long>(pthread_self()); }

// Builds the table at its full size before publishing it; false when memory ran out.
bool FillOpenSslLocks() {
    if (g_openSslLocksFilled.load()) return true;
    const int count = CRYPTO_num_locks();
    std::vector<boost::shared_ptr<boost::mutex>> table;
    try {
        table.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        for (int n = 0; n < count; ++n) table.push_back(boost::make_shared<boost::mutex>());
    } catch (...) {
        return false;
    }
    g_openSslLocks.swap(table);
    g_openSslLocksFilled = true;
    return true;
}

bool TakeDescription(int index) {
    ncplatform::NCResource block{nullptr, 0};
    if (!ncplatform::FindModuleResource(axisreg::kDescriptionType, axisreg::kDescriptionIds[index], &block) ||
        block.data == nullptr) {
        return false;
    }
    g_descriptions[index].data = static_cast<const char*>(block.data);
    g_descriptions[index].size = static_cast<uint32_t>(block.size);
    return true;
}

int32_t CopyName(char* out, const char* name) {
    const size_t n = std::strlen(name);
    if (out != nullptr) std::memcpy(out, name, n + 1);
    return static_cast<int32_t>(n);
}

uint32_t Description(int index, const char** data, uint32_t* size) {
    const char* text = g_descriptions[index].data.load();
    const uint32_t bytes = g_descriptions[index].size.load();
    if (data != nullptr) *data = text;
    if (size != nullptr) *size = bytes;
    return bytes;
}

// The host owns the device from here until Quit, which deletes it through the base class.
template <typename Model>
NCDeviceHandle Create(uint32_t id, const char* user, const char* password, uint32_t port,
                      const char* address) noexcept {
    try {
        auto device = std::make_unique<Model>(id, user, password, static_cast<uint16_t>(port), address);
        CNetworkCamera* base = device.release();
        return reinterpret_cast<NCDeviceHandle>(base);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace axisreg {

size_t OpenSslLockCount() { return g_openSslLocksFilled.load() ? g_openSslLocks.size() : 0; }

const void* OpenSslLockAddress(size_t n) {
    if (!g_openSslLocksFilled.load() || n >= g_openSslLocks.size()) return nullptr;
    return g_openSslLocks[n].get();
}

}  // namespace axisreg

extern "C" {

NC_EXPORT void NC_CDECL registerPlugin(uint8_t* first, uint8_t* second) {
    try {
        if (first != nullptr) *first = 20;
        if (second != nullptr) *second = static_cast<uint8_t>(axisreg::kModelCount);
        // A missing description ends registration here, before the process-wide set-up.
        for (int index = 0; index < axisreg::kModelCount; ++index) {
            if (!TakeDescription(index)) return;
        }
        (void)curl_global_init(CURL_GLOBAL_ALL);
        if (!FillOpenSslLocks()) return;
        CRYPTO_set_locking_callback(OpenSslLockCallback);
        CRYPTO_set_id_callback(OpenSslThreadId);
    } catch (...) {
        // Nothing reaches the host from registration.
    }
}

NC_EXPORT int32_t NC_CDECL GetDeviceVendor(char* out) { return CopyName(out, "Axis"); }

NC_EXPORT int32_t NC_CDECL GetDeviceModel_0(char* out) { return CopyName(out, "Camera"); }
NC_EXPORT int32_t NC_CDECL GetDeviceModel_1(char* out) { return CopyName(out, "Dome"); }
NC_EXPORT int32_t NC_CDECL GetDeviceModel_2(char* out) { return CopyName(out, "Mega Jpeg"); }
NC_EXPORT int32_t NC_CDECL GetDeviceModel_3(char* out) { return CopyName(out, "Encoders"); }
NC_EXPORT int32_t NC_CDECL GetDeviceModel_4(char* out) { return CopyName(out, "360"); }
NC_EXPORT int32_t NC_CDECL GetDeviceModel_5(char* out) { return CopyName(out, "Speaker"); }

NC_EXPORT uint32_t NC_CDECL GetXmlDesc_0(const char** data, uint32_t* size) { return Description(0, data, size); }
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_1(const char** data, uint32_t* size) { return Description(1, data, size); }
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_2(const char** data, uint32_t* size) { return Description(2, data, size); }
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_3(const char** data, uint32_t* size) { return Description(3, data, size); }
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_4(const char** data, uint32_t* size) { return Description(4, data, size); }
NC_EXPORT uint32_t NC_CDECL GetXmlDesc_5(const char** data, uint32_t* size) { return Description(5, data, size); }

NC_EXPORT NCDeviceHandle NC_CDECL createDevice_0(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxisGenericCamera>(id, user, password, port, address);
}
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_1(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxisDomeCamera>(id, user, password, port, address);
}
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_2(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxisMegaJpegCamera>(id, user, password, port, address);
}
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_3(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxisEncodersCamera>(id, user, password, port, address);
}
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_4(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxis360Camera>(id, user, password, port, address);
}
NC_EXPORT NCDeviceHandle NC_CDECL createDevice_5(uint32_t id, const char* user, const char* password, uint32_t port,
                                                 const char* address) {
    return Create<CAxisSpeaker>(id, user, password, port, address);
}

}  // extern "C"
