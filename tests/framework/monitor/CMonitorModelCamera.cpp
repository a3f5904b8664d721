/*
 * Stands in for a device whose monitor pass does no real work: the operations journal the call
 * with its time, run the test's hook for it and report success, or a scripted signature. Two
 * threads meet here, the monitor thread in the overrides and the test thread in the setters and
 * queries, so journal, hooks and signature share one mutex, while the event sources use the
 * metadata mutex. The remaining methods pass straight through to the base classes or to the
 * monitor thread object.
 */
#include "CMonitorModelCamera.h"

#include "CNCMotionThread.h"
#include "NCTextUtil.h"

using monitortest::MonitorOp;
using monitortest::SourceKind;

CMonitorModelCamera::~CMonitorModelCamera() {
    // The monitor thread calls this object's overrides: it must end before they go away.
    StopAllChannels();
}

// The entry is stored before the hook runs, so a hook that counts entries already finds its own.
// The value of op indexes m_hooks directly and must stay below kOps.
void CMonitorModelCamera::Record(MonitorOp op) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_journalMutex);
        // Reading the clock under the lock keeps the entries in the order of their clock readings.
        m_journal.push_back({monitortest::MonitorOpName(op), NowFileTime()});
        // A copy is called after unlocking: the mutex is not recursive, so a hook that calls Note
        // or SetHook would otherwise deadlock. A copy already taken still runs after SetHook
        // replaces it.
        hook = m_hooks[static_cast<size_t>(op)];
    }
    if (hook) hook();
}

NCResult CMonitorModelCamera::ReadIOConfiguration() {
    Record(MonitorOp::ReadIOConfiguration);
    return ENC_SUCCESSFUL;
}

NCResult CMonitorModelCamera::SetupMotionDetection() {
    Record(MonitorOp::SetupMotionDetection);
    return ENC_SUCCESSFUL;
}

NCResult CMonitorModelCamera::PollMotionStatus() {
    Record(MonitorOp::PollMotionStatus);
    return ENC_SUCCESSFUL;
}

NCResult CMonitorModelCamera::PollIOStates() {
    Record(MonitorOp::PollIOStates);
    return ENC_SUCCESSFUL;
}

bool CMonitorModelCamera::GetConfigSignature(std::string& signature) {
    Record(MonitorOp::GetConfigSignature);
    // Locked only after Record returns, so a hook can script the answer to this very call through
    // SetConfigSignature. On false the caller's string stays untouched.
    std::lock_guard<std::mutex> lock(m_journalMutex);
    if (m_signatureAnswer) signature = m_signature;
    return m_signatureAnswer;
}

void CMonitorModelCamera::SetHook(MonitorOp op, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    m_hooks[static_cast<size_t>(op)] = std::move(hook);
}

std::vector<monitortest::JournalEntry> CMonitorModelCamera::Journal() {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    return m_journal;
}

size_t CMonitorModelCamera::JournalCount(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    size_t n = 0;
    for (const auto& entry : m_journal) n += entry.what == what ? 1 : 0;
    return n;
}

void CMonitorModelCamera::Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    m_journal.push_back({what, NowFileTime()});
}

void CMonitorModelCamera::ClearJournal() {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    m_journal.clear();
}

void CMonitorModelCamera::SetConfigSignature(bool answer, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_journalMutex);
    m_signatureAnswer = answer;
    m_signature = text;
}

// Set before the first Connect: the monitor thread reads these without a lock.
void CMonitorModelCamera::SetConfigSignaturePeriod(int32_t period) {
    // A negative period wraps to a large one: -1 becomes 4294967295.
    m_configSignaturePeriod = static_cast<uint32_t>(period);
}
void CMonitorModelCamera::SetMonitorThreadWanted(bool wanted) { m_monitorThreadWanted = wanted ? 1 : 0; }

void CMonitorModelCamera::SetCertificateInvalid(bool invalid) { CNetworkCamera::SetCertificateInvalid(invalid ? 1 : 0); }

bool CMonitorModelCamera::HasMonitorThread() { return MonitorThread() != nullptr; }

void CMonitorModelCamera::RequestMonitorStop() {
    if (CNCMotionThread* thread = MonitorThread()) thread->RequestStop();
}

// False also when no thread exists; HasMonitorThread tells the two cases apart.
bool CMonitorModelCamera::MonitorFinished() {
    CNCMotionThread* thread = MonitorThread();
    return thread != nullptr && thread->IsFinished();
}

bool CMonitorModelCamera::MonitorStopRequested() {
    CNCMotionThread* thread = MonitorThread();
    return thread != nullptr && thread->IsStopRequested();
}

void CMonitorModelCamera::SetMotionBoxesAvailable(bool available) { m_motionBoxesAvailable = available ? 1 : 0; }

// Returns the live map, so callers hold m_metadataMutex for as long as they use it.
std::map<std::string, NCEventSourceInfo>& CMonitorModelCamera::Sources(SourceKind kind) {
    switch (kind) {
        case SourceKind::PeopleCounting: return m_peopleCountingSources;
        case SourceKind::Queue: return m_queueSources;
        case SourceKind::DwellTime: break;
    }
    return m_dwellTimeSources;
}

// The source maps are written under the metadata mutex, as StartMetaDataOutput writes them.
void CMonitorModelCamera::AddEventSource(SourceKind kind, const std::string& name, uint32_t sourceId) {
    boost::mutex::scoped_lock lock(m_metadataMutex);
    // A new name creates an entry; a known one only gets a new sourceId and keeps its eventNumber.
    Sources(kind)[name].sourceId = sourceId;
}

uint32_t CMonitorModelCamera::EventNumber(SourceKind kind, const std::string& name) {
    boost::mutex::scoped_lock lock(m_metadataMutex);
    const auto& sources = Sources(kind);
    auto it = sources.find(name);
    // Zero means an unknown name or a source not registered yet, since numbering starts at 1.
    return it != sources.end() ? it->second.eventNumber : 0;
}

void CMonitorModelCamera::StartMetaDataOutput(uint32_t width, uint32_t height) {
    // The qualifier is essential: without it the method would call itself forever.
    CNetworkCamera::StartMetaDataOutput(width, height);
}
void CMonitorModelCamera::SendMotionLevel(int32_t level) { CNetworkCamera::SendMotionLevel(level); }
void CMonitorModelCamera::UpdateMotionBoxes(const std::vector<kolvane_mtd::MotionBox>& boxes, int32_t level) {
    CNetworkCamera::UpdateMotionBoxes(boxes, level);
}
void CMonitorModelCamera::SetMotionAlarmValue(uint32_t value, int32_t id) {
    CNetworkCamera::SetMotionAlarmValue(value, id);
}
std::string CMonitorModelCamera::LastValuesDocument() { return CNetworkCamera::LastValuesDocument(); }

void CMonitorModelCamera::AddAlarm(int32_t id, const std::string& text, uint32_t type) {
    CNC_PluginAlarms::AddAlarm(id, text, type);
}
void CMonitorModelCamera::UpdateAuxEvent(uint32_t key, const std::string& text, uint8_t flag) {
    CNetworkCamera::UpdateAuxEvent(key, text, flag);
}

size_t CMonitorModelCamera::AlarmCount() {
    size_t n = 0;
    ForEachAlarm([&n](int, NCAlarmsInfo&) {
        ++n;
        return false;
    });
    return n;
}

// Takes the table key, not the id given to AddAlarm: motion alarm 40 has key 2040, motion alarm 3
// has key 3.
bool CMonitorModelCamera::HasAlarm(uint32_t key) { return CNC_PluginAlarms::HasAlarm(key); }
bool CMonitorModelCamera::HasAuxEvent(uint32_t key) { return GetAuxEvent(key, nullptr); }
