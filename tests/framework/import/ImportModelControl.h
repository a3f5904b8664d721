// Test control of the import model library (libncimportmodel.so), loaded with dlopen like the plug-in.
//
// The library holds a device model with import supported whose three recording operations run hooks
// that the test sets (on the import worker's thread); without a hook an operation answers what the
// device base class answers. Clock and pacing sleep of the library's framework copy can be replaced.
// The interface is used across the library boundary through its virtual functions only (same compiler,
// same standard library). Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "NCPluginApi.h"

namespace importtest {

// What the worker passed to OpenRemoteRecording.
struct OpenCall {
    uint32_t importId = 0;
    uintptr_t word = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t clockOffset = 0;
    int32_t bandwidth = 0;
    uint32_t extra = 0;
};

// What the worker passed to one ReadRemoteRecording.
struct ReadCall {
    uint32_t importId = 0;
    uintptr_t word = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    int32_t bandwidth = 0;
    uint32_t extra = 0;
};

using ClockHook = std::function<uint64_t()>;
using OpenHook = std::function<int32_t(const OpenCall&)>;
// n: the 0-based number of the read since the last open; sets the byte count and answers the read's code.
using ReadHook = std::function<int32_t(size_t n, uint32_t* byteCount)>;

class IImportModel {
public:
    // Empty functions put the base class's answers back.
    virtual void SetClockHook(ClockHook hook) = 0;
    virtual void SetOpenHook(OpenHook hook) = 0;
    virtual void SetReadHook(ReadHook hook) = 0;
    virtual std::vector<OpenCall> OpenCalls() = 0;
    virtual std::vector<ReadCall> ReadCalls() = 0;
    virtual bool ImportRunning() = 0;
    virtual int32_t ImportExtraWord() = 0;

protected:
    ~IImportModel() = default;
};

}  // namespace importtest

extern "C" {
// An import-model device (the handle the exports take; Quit frees it).
NC_EXPORT NCDeviceHandle ImportModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                            const char* address);
NC_EXPORT importtest::IImportModel* ImportModel_Control(NCDeviceHandle device);
// Clock of the framework copy inside the library (null: the system clock) and its pacing sleep (null:
// the real one).
// Reads that reached a model while it was being destroyed, over all devices.
NC_EXPORT uint32_t ImportModel_LateReads();
NC_EXPORT void ImportModel_SetTime(uint64_t (*clock)(), void (*sleep)(uint32_t milliseconds));
}
