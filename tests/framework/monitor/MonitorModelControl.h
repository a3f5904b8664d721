// Test control of the monitor model library (libncmonitormodel.so), loaded with dlopen like the plug-in.
//
// The library holds the test model with the operations that the monitor pass calls recorded into a
// journal, and a fake time: a FILETIME clock and a gated sleep installed into the framework's seams,
// so the real monitor thread runs its passes one at a time under the test's control.
//
// Both interfaces are used across the library boundary through their virtual functions only (the test
// program and the library are built by the same compiler with the same standard library); their code
// lives in the library, so they act on the library's own framework copy. Thread-safety: every function
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MotionBox.h"
#include "NCPluginApi.h"

namespace monitortest {

// The model operations that the monitor pass reaches.
enum class MonitorOp { ReadIOConfiguration, SetupMotionDetection, PollMotionStatus, PollIOStates, GetConfigSignature };

inline const char* MonitorOpName(MonitorOp op) {
    switch (op) {
        case MonitorOp::ReadIOConfiguration: return "ReadIOConfiguration";
        case MonitorOp::SetupMotionDetection: return "SetupMotionDetection";
        case MonitorOp::PollMotionStatus: return "PollMotionStatus";
        case MonitorOp::PollIOStates: return "PollIOStates";
        case MonitorOp::GetConfigSignature: return "GetConfigSignature";
    }
    return "?";
}

// One journal line: a model operation (its name) or a note the test added, with the clock's time then.
struct JournalEntry {
    std::string what;
    uint64_t time = 0;  // FILETIME of the framework's clock (the fake one while installed)
};

enum class SourceKind { PeopleCounting, Queue, DwellTime };

class IMonitorModel {
public:
    // Runs hook inside op (on the monitor thread) after the journal line is written; an empty function
    // removes it. A hook may throw: the exception leaves the operation.
    virtual void SetHook(MonitorOp op, std::function<void()> hook) = 0;
    virtual std::vector<JournalEntry> Journal() = 0;
    // Journal lines whose text is what.
    virtual size_t JournalCount(const std::string& what) = 0;
    virtual void Note(const std::string& what) = 0;
    virtual void ClearJournal() = 0;

    // What GetConfigSignature answers, and the period of the signature check.
    virtual void SetConfigSignature(bool answer, const std::string& text) = 0;
    virtual void SetConfigSignaturePeriod(int32_t period) = 0;
    // The device's record of a certificate verification failure.
    virtual void SetCertificateInvalid(bool invalid) = 0;
    // Models without a monitor thread (cleared before the first Connect).
    virtual void SetMonitorThreadWanted(bool wanted) = 0;
    virtual bool HasMonitorThread() = 0;
    // Stop flag of the running monitor thread (no-op without one).
    virtual void RequestMonitorStop() = 0;
    // The running monitor thread's finished flag (false without one).
    virtual bool MonitorFinished() = 0;
    // The stop flag as the driver reads it inside a pass: through the device's monitor thread (false
    // without one).
    virtual bool MonitorStopRequested() = 0;

    // Metadata output as the driver reaches it.
    virtual void SetMotionBoxesAvailable(bool available) = 0;
    virtual void AddEventSource(SourceKind kind, const std::string& name, uint32_t sourceId) = 0;
    // The source's eventNumber, or 0 when there is no such source.
    virtual uint32_t EventNumber(SourceKind kind, const std::string& name) = 0;
    virtual void StartMetaDataOutput(uint32_t width, uint32_t height) = 0;
    virtual void SendMotionLevel(int32_t level) = 0;
    virtual void UpdateMotionBoxes(const std::vector<kolvane_mtd::MotionBox>& boxes, int32_t level) = 0;
    virtual void SetMotionAlarmValue(uint32_t value, int32_t id) = 0;
    virtual std::string LastValuesDocument() = 0;

    // Alarm and auxiliary tables as the driver fills them.
    virtual void AddAlarm(int32_t id, const std::string& text, uint32_t type) = 0;
    virtual void UpdateAuxEvent(uint32_t key, const std::string& text, uint8_t flag) = 0;
    virtual size_t AlarmCount() = 0;
    virtual bool HasAlarm(uint32_t key) = 0;
    virtual bool HasAuxEvent(uint32_t key) = 0;

protected:
    ~IMonitorModel() = default;
};

// The fake time. While installed, the framework's clock reads Now() and every monitor sleep advances
// it by the sleep's length, is recorded, and then waits for the test's permission (AllowSleeps), or
// returns at once in free run. A gated sleep gives up after 20 s so that a failing test cannot hang
// a join. Uninstall puts the system clock and the real sleep back.
class IMonitorTime {
public:
    virtual void Install(uint64_t start) = 0;
    virtual void Uninstall() = 0;
    virtual uint64_t Now() = 0;
    virtual void Set(uint64_t now) = 0;
    virtual void Advance(int64_t ticks) = 0;
    // Lengths of the sleeps so far, in milliseconds.
    virtual std::vector<uint32_t> Sleeps() = 0;
    virtual size_t SleepCount() = 0;
    // Lets n more sleeps return.
    virtual void AllowSleeps(size_t n) = 0;
    // True once at least n sleeps have begun.
    virtual bool WaitForSleeps(size_t n, std::chrono::milliseconds timeout) = 0;
    // Every sleep returns at once from now on (until the next Install).
    virtual void FreeRun() = 0;

protected:
    ~IMonitorTime() = default;
};

}  // namespace monitortest

extern "C" {
// A monitor-model device (the handle the exports take; Quit frees it).
NC_EXPORT NCDeviceHandle MonitorModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                             const char* address);
NC_EXPORT monitortest::IMonitorModel* MonitorModel_Control(NCDeviceHandle device);
NC_EXPORT monitortest::IMonitorTime* MonitorModel_Time();
}
