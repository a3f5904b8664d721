// The test model with the monitor pass's model operations recorded into a journal and scriptable
// through hooks, and the driver-side entry points of metadata output and the tables made reachable for
// tests (IMonitorModel). Lives inside libncmonitormodel.so; tests reach it through MonitorModel_Control.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CTestModelCamera.h"
#include "MonitorModelControl.h"

class CMonitorModelCamera : public CTestModelCamera, public monitortest::IMonitorModel {
public:
    using CTestModelCamera::CTestModelCamera;
    ~CMonitorModelCamera() override;

    // ---- Model operations of the monitor pass ----
    NCResult ReadIOConfiguration() override;
    NCResult SetupMotionDetection() override;
    NCResult PollMotionStatus() override;
    NCResult PollIOStates() override;
    bool GetConfigSignature(std::string& signature) override;

    // ---- IMonitorModel ----
    void SetHook(monitortest::MonitorOp op, std::function<void()> hook) override;
    std::vector<monitortest::JournalEntry> Journal() override;
    size_t JournalCount(const std::string& what) override;
    void Note(const std::string& what) override;
    void ClearJournal() override;
    void SetConfigSignature(bool answer, const std::string& text) override;
    void SetConfigSignaturePeriod(int32_t period) override;
    void SetCertificateInvalid(bool invalid) override;
    void SetMonitorThreadWanted(bool wanted) override;
    bool HasMonitorThread() override;
    void RequestMonitorStop() override;
    bool MonitorFinished() override;
    bool MonitorStopRequested() override;
    void SetMotionBoxesAvailable(bool available) override;
    void AddEventSource(monitortest::SourceKind kind, const std::string& name, uint32_t sourceId) override;
    uint32_t EventNumber(monitortest::SourceKind kind, const std::string& name) override;
    void StartMetaDataOutput(uint32_t width, uint32_t height) override;
    void SendMotionLevel(int32_t level) override;
    void UpdateMotionBoxes(const std::vector<kolvane_mtd::MotionBox>& boxes, int32_t level) override;
    void SetMotionAlarmValue(uint32_t value, int32_t id) override;
    std::string LastValuesDocument() override;
    void AddAlarm(int32_t id, const std::string& text, uint32_t type) override;
    void UpdateAuxEvent(uint32_t key, const std::string& text, uint8_t flag) override;
    size_t AlarmCount() override;
    bool HasAlarm(uint32_t key) override;
    bool HasAuxEvent(uint32_t key) override;

private:
    static constexpr size_t kOps = 5;
    void Record(monitortest::MonitorOp op);
    std::map<std::string, NCEventSourceInfo>& Sources(monitortest::SourceKind kind);

    std::mutex m_journalMutex;  // guards the journal, the hooks and the signature answer
    std::vector<monitortest::JournalEntry> m_journal;
    std::array<std::function<void()>, kOps> m_hooks;
    bool m_signatureAnswer = false;
    std::string m_signature;
};
