// The host's analytics engine and decoder objects, as far as the device uses them. Host and plug-in
// share these layouts: the slot order matches the host's definitions, and slots the device never calls
// are kept as placeholders.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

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
    NCClbkRecord savedMetadataRecord;  // the device's: the record current when analytics started

protected:
    ~INC_CameraAnalytics() = default;
};

class CNC_DecoderAndAnalytics;

// A host decoder for one stream channel; its hook sees that channel's frames before the host's video
// callback does.
class INC_CameraDecoder {
public:
    virtual void Reserved0() = 0;
    virtual void Reserved1() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Tick() = 0;
    virtual void OnFrame(const uint8_t* data, uint32_t length, uintptr_t word, uint64_t time, NCFrameInfo* info) = 0;

    uint32_t id = 0;               // the host's; StopVideoDecoding looks decoders up by it
    uint32_t channel = 0;          // the stream index whose frames the decoder sees
    uintptr_t hostWord = 0;        // the host's; never touched by the device
    NCClbkRecord savedVideoRecord; // the device's: the record the decoder's hook passes frames on to

protected:
    ~INC_CameraDecoder() = default;
};

class INC_CameraDecoderFactory {
public:
    virtual void Reserved0() = 0;
    // May answer an empty pointer.
    virtual std::shared_ptr<INC_CameraDecoder> Create(uint32_t version, uint32_t channel, uintptr_t word,
                                                      CNC_DecoderAndAnalytics* owner, NCErrorLogSink* logSink) = 0;

protected:
    ~INC_CameraDecoderFactory() = default;
};

class INC_CameraAnalyticsFactory {
public:
    virtual void Reserved0() = 0;
    // May answer an empty pointer.
    virtual std::shared_ptr<INC_CameraAnalytics> Create(uint32_t version, uint8_t aiEnabled,
                                                        CNC_DecoderAndAnalytics* owner, NCErrorLogSink* logSink) = 0;

protected:
    ~INC_CameraAnalyticsFactory() = default;
};

// What the factory exports hand out; the host frees it with DeleteFactory.
class INC_DeletableObject {
public:
    virtual ~INC_DeletableObject() = default;
};

template <typename T>
class TNC_BoxedNotCopyable : public INC_DeletableObject {
public:
    explicit TNC_BoxedNotCopyable(T value) : m_value(std::move(value)) {}
    TNC_BoxedNotCopyable(const TNC_BoxedNotCopyable&) = delete;
    TNC_BoxedNotCopyable& operator=(const TNC_BoxedNotCopyable&) = delete;
    const T& Value() const { return m_value; }

private:
    T m_value;
};
