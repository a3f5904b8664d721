// The host's analytics engine and decoder objects, as far as the device uses them. Host and plug-in
// share these layouts: the slot order matches the host's definitions, and slots the device never calls
// are kept as placeholders.
#pragma once

#include <cstdint>

#include "NCCallbacks.h"

class INC_CameraAnalytics {
public:
    virtual void Reserved0() = 0;
    virtual void Reserved1() = 0;
    virtual void Start(uintptr_t word) = 0;
    virtual void Reserved3() = 0;
    virtual void StreamStarted(uint32_t channel) = 0;
    virtual void StreamStopped(uint32_t channel) = 0;
    virtual void SetMotionEnabled(uint32_t value) = 0;
    virtual int32_t SendJSON(const char* in, char* out, uint32_t size) = 0;
    virtual int32_t SendConfig(uintptr_t word) = 0;
    virtual int32_t GetConfig(char* out, uint32_t size) = 0;
    virtual void Tick() = 0;
    virtual void Stop() = 0;
    virtual bool OnMetaData(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6) = 0;

    uintptr_t hostWords[2] = {0, 0};  // the host's; never touched by the device
    NCClbkRecord savedMetadataRecord;  // written and read by the device while analytics runs

protected:
    ~INC_CameraAnalytics() = default;
};

class INC_CameraDecoderFactory;
class INC_CameraAnalyticsFactory;
