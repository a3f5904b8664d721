// Decoder and analytics exports of the Axis device plug-in, and the C++ objects they pass.
//
// A host attaches its own video decoders and one analytics engine to a device: it hands the device a
// decoder factory and an analytics factory as std::shared_ptr by value, and the device asks them for
// decoder objects (one per stream channel) and one engine, whose hooks sit in front of the host's video
// and metadata callbacks. The classes below are what the host implements (the four INC_ interfaces) and
// what it receives (the owner pointer, the log sink, the factory boxes).
//
// ABI: these types cross the C interface as C++ objects, so the host must be built with the plug-in's
// C++ runtime and standard library (the same std::shared_ptr and std::string layout, the same
// virtual-table layout: g++ with libstdc++ on this build's platform). The slot order of each interface
// is fixed; slots the device never calls are kept as placeholders. A host that cannot share the runtime
// leaves these exports alone: the rest of the interface is plain C (NCPluginApi.h).
//
// Threads: the exports run on the host's threads without the device mutex; the hooks call the decoders
// and the engine on the protocol modules' threads, the ticks come from the device's monitor thread. The
// host changes factories, decoders and the engine only while the device is not streaming.
#ifndef NC_DECODER_ANALYTICS_API_H
#define NC_DECODER_ANALYTICS_API_H

#ifndef __cplusplus
#error "NCDecoderAnalyticsApi.h is C++ (C++17); a C host includes NCPluginApi.h only"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "NCPluginApi.h"

// Registration of the video, audio or metadata callback, as the device keeps it; a decoder and the
// engine hold the one that was current when they went in front of the host's callback.
struct NCClbkRecord {
    void* function = nullptr;  // host function or the do-nothing default
    uintptr_t first = 0;       // first context: last argument of every call
    uintptr_t second = 0;      // second context: first argument of every call
    bool set = false;          // function is neither null nor the record's default

    template <typename Fn>
    Fn As() const {
        return reinterpret_cast<Fn>(function);
    }
};

// The error log's do-nothing default.
inline uint32_t NC_STDCALL NullErrorLogClbk(const char*, int32_t, int32_t, void*) { return 0; }

// The host's error log as the device keeps it; the factories receive a pointer to the device's copy
// and may write through it from any thread.
struct NCErrorLogSink {
    ErrorLogClbk function = NullErrorLogClbk;
    void* context = nullptr;
    bool set = false;  // function is neither null nor NullErrorLogClbk
    std::string text;

    static NCErrorLogSink For(ErrorLogClbk fn, void* context) {
        NCErrorLogSink sink;
        sink.function = fn;
        sink.context = context;
        sink.set = fn != nullptr && fn != &NullErrorLogClbk;
        return sink;
    }

    // Hands text to the host at the given level when the sink is set.
    void Write(const std::string& message, int32_t level = 100) const {
        if (!set) return;
        function(message.c_str(), static_cast<int32_t>(message.size()), level, context);
    }
};

// The device's attachment that owns the host's objects; the host receives its address and never
// looks inside.
class CNC_DecoderAndAnalytics;

// The host's analytics engine: told about streams and motion detection, ticked every few seconds by
// the monitor thread, and in front of the host's metadata callback while analytics runs.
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
    // The metadata callback's six payload words; true consumes the document.
    virtual bool OnMetaData(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6) = 0;

    uintptr_t hostWords[2] = {0, 0};  // the host's; never touched by the device
    NCClbkRecord savedMetadataRecord;  // the device's: the record current when analytics started

protected:
    ~INC_CameraAnalytics() = default;
};

// A host decoder for one stream channel; it sees that channel's frames before the host's video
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
    // May answer an empty pointer. owner and logSink live as long as the device.
    virtual std::shared_ptr<INC_CameraDecoder> Create(uint32_t version, uint32_t channel, uintptr_t word,
                                                      CNC_DecoderAndAnalytics* owner, NCErrorLogSink* logSink) = 0;

protected:
    ~INC_CameraDecoderFactory() = default;
};

class INC_CameraAnalyticsFactory {
public:
    virtual void Reserved0() = 0;
    // May answer an empty pointer. owner and logSink live as long as the device.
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

// A box holding one value, here a std::shared_ptr to one of the two factories.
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

extern "C" {

// A box holding the device's own decoder (analytics) factory, or null when it has none (every model of
// this plug-in); freed by the host with DeleteFactory.
NC_EXPORT INC_DeletableObject* NC_CDECL CreateDecoderFactory(NCDeviceHandle device);
NC_EXPORT INC_DeletableObject* NC_CDECL CreateAnalyticsFactory(NCDeviceHandle device);
NC_EXPORT void NC_CDECL DeleteFactory(INC_DeletableObject* box);

// The device keeps a copy; the engine is made from the analytics factory at the next UpdateData.
NC_EXPORT void NC_CDECL SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory, NCDeviceHandle device);
NC_EXPORT void NC_CDECL SetAnalyticFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory,
                                           NCDeviceHandle device);

// False without a factory or engine, for a channel out of range, or when the factory makes nothing.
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

#endif  // NC_DECODER_ANALYTICS_API_H
