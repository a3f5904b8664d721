// The exports that carry the host's C++ decoder and analytics objects: factory boxes, factory hand-over,
// decoder and analytics start and stop, and the engine's text exchange. Host and plug-in share the
// object and shared-pointer layouts of these types (INC_CameraAnalytics.h), so this header is C++ only;
// the host resolves these names as plain addresses.
#pragma once

#include <cstdint>
#include <memory>

#include "INC_CameraAnalytics.h"
#include "NCPluginApi.h"

extern "C" {

// A box holding the device's own decoder (analytics) factory, or null when it has none; freed by the
// host with DeleteFactory.
NC_EXPORT INC_DeletableObject* NC_CDECL CreateDecoderFactory(NCDeviceHandle device);
NC_EXPORT INC_DeletableObject* NC_CDECL CreateAnalyticsFactory(NCDeviceHandle device);
NC_EXPORT void NC_CDECL DeleteFactory(INC_DeletableObject* box);

NC_EXPORT void NC_CDECL SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetAnalyticFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory,
                                           NCDeviceHandle device);

NC_EXPORT bool NC_CDECL StartVideoDecoding(uint32_t channel, uintptr_t word, NCDeviceHandle device);
NC_EXPORT bool NC_CDECL StopVideoDecoding(uint32_t id, NCDeviceHandle device);
NC_EXPORT bool NC_CDECL StartAnalytics(uintptr_t word, NCDeviceHandle device);
NC_EXPORT bool NC_CDECL StopAnalytics(NCDeviceHandle device);

// With an engine: its answer. Without: 2, and "Not Implemented" in out (cut to size, always terminated
// when size is not 0).
NC_EXPORT int32_t NC_CDECL SendJSON_Kolvane(const char* in, char* out, uint32_t size, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL SendConfig_Kolvane(uintptr_t word, NCDeviceHandle device);
NC_EXPORT int32_t NC_CDECL GetConfig_Kolvane(char* out, uint32_t size, NCDeviceHandle device);

}  // extern "C"
