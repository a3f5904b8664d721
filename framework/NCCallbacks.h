// Host callback registrations as the device stores them, and the error-log sink that the device hands
// on to the objects that log.
#pragma once

#include <cstdint>
#include <string>

#include "NCPluginApi.h"

// Do-nothing defaults of the video, audio/metadata and error-log registrations.
uint32_t NC_STDCALL NullVideoClbk(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*,
                                  int32_t, uintptr_t);
uint32_t NC_STDCALL NullDataClbk(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                 uintptr_t);
uint32_t NC_STDCALL NullErrorLogClbk(const char*, int32_t, int32_t, void*);

// Registration of the video, audio or metadata callback. The function pointer is stored untyped
// (the audio and metadata records share NullDataClbk as their default) and cast back by the caller.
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

// nullDefault is the record's do-nothing function (compared by address).
template <typename Fn>
NCClbkRecord MakeClbkRecord(Fn fn, const void* nullDefault, uintptr_t first, uintptr_t second) {
    NCClbkRecord r;
    r.function = reinterpret_cast<void*>(fn);
    r.first = first;
    r.second = second;
    r.set = fn != nullptr && r.function != nullDefault;
    return r;
}

NCClbkRecord DefaultVideoRecord();
NCClbkRecord DefaultDataRecord();

// A plain registration (function plus two contexts); called only while the function is not null.
template <typename Fn>
struct NCHostClbk {
    Fn function = nullptr;
    uintptr_t first = 0;
    uintptr_t second = 0;
};

// The host's error log as the device and its HTTP clients keep it.
struct NCErrorLogSink {
    ErrorLogClbk function = NullErrorLogClbk;
    void* context = nullptr;
    bool set = false;  // function is neither null nor NullErrorLogClbk
    std::string text;

    static NCErrorLogSink For(ErrorLogClbk fn, void* context);

    // Hands text to the host at the given level when the sink is set.
    void Write(const std::string& message, int32_t level = 100) const;
};
