#include "NCDecoderAnalyticsApi.h"

#include <cstring>

#include "CNetworkCamera.h"
#include "NCResultCodes.h"

namespace {

CNetworkCamera* Dev(NCDeviceHandle device) { return reinterpret_cast<CNetworkCamera*>(device); }

CNC_DecoderAndAnalytics& Attachment(NCDeviceHandle device) { return Dev(device)->DecoderAndAnalytics(); }

// The host's objects may throw; nothing crosses the C boundary.
template <typename R, typename Fn>
R Guarded(R onException, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return onException;
    }
}

// strncpy's filling, and a terminating zero in the last byte whatever the text's length.
void CopyNotImplemented(char* out, uint32_t size) {
    if (out == nullptr || size == 0) return;
    static const char kText[] = "Not Implemented";
    std::strncpy(out, kText, size);
    out[size - 1] = '\0';
}

template <typename Factory>
INC_DeletableObject* Box(std::shared_ptr<Factory> factory) {
    if (!factory) return nullptr;
    return new TNC_BoxedNotCopyable<std::shared_ptr<Factory>>(std::move(factory));  // owned by the host
}

}  // namespace

extern "C" {

NC_EXPORT INC_DeletableObject* NC_CDECL CreateDecoderFactory(NCDeviceHandle d) {
    return Guarded<INC_DeletableObject*>(nullptr, [&] { return Box(Dev(d)->CreateDecoderFactory()); });
}

NC_EXPORT INC_DeletableObject* NC_CDECL CreateAnalyticsFactory(NCDeviceHandle d) {
    return Guarded<INC_DeletableObject*>(nullptr, [&] { return Box(Dev(d)->CreateAnalyticsFactory()); });
}

NC_EXPORT void NC_CDECL DeleteFactory(INC_DeletableObject* box) {
    Guarded<int>(0, [&] {
        delete box;
        return 0;
    });
}

NC_EXPORT void NC_CDECL SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory, NCDeviceHandle d) {
    Guarded<int>(0, [&] {
        Attachment(d).SetDecoderFactory(std::move(factory));
        return 0;
    });
}

NC_EXPORT void NC_CDECL SetAnalyticFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory, NCDeviceHandle d) {
    Guarded<int>(0, [&] {
        Attachment(d).SetAnalyticsFactory(std::move(factory));
        return 0;
    });
}

NC_EXPORT bool NC_CDECL StartVideoDecoding(uint32_t channel, uintptr_t word, NCDeviceHandle d) {
    return Guarded(false, [&] { return Attachment(d).StartVideoDecoding(channel, word); });
}

NC_EXPORT bool NC_CDECL StopVideoDecoding(uint32_t id, NCDeviceHandle d) {
    return Guarded(false, [&] { return Attachment(d).StopVideoDecoding(id); });
}

NC_EXPORT bool NC_CDECL StartAnalytics(uintptr_t word, NCDeviceHandle d) {
    return Guarded(false, [&] { return Attachment(d).StartAnalytics(word); });
}

NC_EXPORT bool NC_CDECL StopAnalytics(NCDeviceHandle d) {
    return Guarded(false, [&] { return Attachment(d).StopAnalytics(); });
}

NC_EXPORT int32_t NC_CDECL SendJSON_Kolvane(const char* in, char* out, uint32_t size, NCDeviceHandle d) {
    return Guarded<int32_t>(ENC_INTERNAL_ERROR, [&]() -> int32_t {
        if (const auto engine = Attachment(d).Engine()) return engine->SendJSON(in, out, size);
        CopyNotImplemented(out, size);
        return ENC_NOT_IMPLEMENTED;
    });
}

NC_EXPORT int32_t NC_CDECL SendConfig_Kolvane(uintptr_t word, NCDeviceHandle d) {
    return Guarded<int32_t>(ENC_INTERNAL_ERROR, [&]() -> int32_t {
        if (const auto engine = Attachment(d).Engine()) return engine->SendConfig(word);
        return ENC_NOT_IMPLEMENTED;
    });
}

NC_EXPORT int32_t NC_CDECL GetConfig_Kolvane(char* out, uint32_t size, NCDeviceHandle d) {
    return Guarded<int32_t>(ENC_INTERNAL_ERROR, [&]() -> int32_t {
        if (const auto engine = Attachment(d).Engine()) return engine->GetConfig(out, size);
        CopyNotImplemented(out, size);
        return ENC_NOT_IMPLEMENTED;
    });
}

}  // extern "C"
