#include "CNC_PluginAlarms.h"

#include <vector>

#include "CNCDeferredNotices.h"
#include "NCTextUtil.h"

CNC_PluginAlarms::CNC_PluginAlarms(uint32_t ownerId) : m_ownerId(ownerId) {}

CNC_PluginAlarms::~CNC_PluginAlarms() {
    boost::mutex::scoped_lock lock(m_alarmMutex);
    m_alarms.clear();  // no notifications: the device is going away
}

void CNC_PluginAlarms::SetAlarmClbk(AlarmClbk alarmFn, AlarmStateClbk stateFn, uintptr_t first,
                                    uintptr_t second) {
    m_alarmClbk.Store(MakeClbkRecord(alarmFn, nullptr, first, second));
    m_alarmStateClbk.Store(MakeClbkRecord(stateFn, nullptr, first, second));
}

uint32_t CNC_PluginAlarms::AlarmKey(int32_t id, uint32_t type) {
    if (type == 0 || type == 1) return id <= 8 ? static_cast<uint32_t>(id) : static_cast<uint32_t>(id) + 2000u;
    return static_cast<uint32_t>(id) + 8u;
}

int32_t CNC_PluginAlarms::AlarmId(uint32_t key, uint32_t type) {
    if (type == 0 || type == 1) return static_cast<int32_t>(key >= 2000u ? key - 2000u : key);
    return static_cast<int32_t>(key - 8u);
}

void CNC_PluginAlarms::AddAlarm(int32_t id, const std::string& text, uint32_t type, uintptr_t) {
    UpdateAlarm(AlarmKey(id, type), text, type, 0);
}

boost::unique_lock<boost::recursive_mutex> CNC_PluginAlarms::PresenceOrderLock(
    boost::recursive_mutex& order) const {
    boost::unique_lock<boost::recursive_mutex> lock(order, boost::defer_lock);
    if (CNCDeferredNotices::For(this) == nullptr) lock.lock();
    return lock;
}

void CNC_PluginAlarms::UpdateAlarm(uint32_t key, const std::string& text, uint32_t type, uint8_t state) {
    (void)StoreAlarm(key, text, type, state, nullptr);  // stores whatever the key held
}

bool CNC_PluginAlarms::UpdateAlarmOfType(uint32_t key, const std::string& text, uint32_t type, uint8_t state) {
    return StoreAlarm(key, text, type, state, &type);
}

bool CNC_PluginAlarms::StoreAlarm(uint32_t key, const std::string& text, uint32_t type, uint8_t state,
                                  const uint32_t* onlyType) {
    bool notify = false;
    {
        const auto order = PresenceOrderLock(m_alarmNoticeOrder);
        // Checked and stored under one lock: another thread's registration cannot slip in between.
        boost::mutex::scoped_lock lock(m_alarmMutex);
        const uint64_t now = NowFileTime();
        auto it = m_alarms.find(key);
        if (it != m_alarms.end()) {
            if (onlyType != nullptr && it->second.type != *onlyType) return false;
            if (it->second.text != text) {
                it->second.text = text;
                it->second.type = type;
                notify = true;
            } else if (it->second.type != type) {
                it->second.type = type;
                notify = true;
            }
            it->second.lastUpdate = now;
        } else {
            NCAlarmsInfo info;
            info.text = text;
            info.state = state;
            info.type = type;
            info.lastUpdate = now;
            info.toldChange = ++m_alarmChanges;  // the presence notice tells the state
            m_alarms.emplace(key, std::move(info));
            notify = true;
        }
    }
    if (!notify) return true;
    const NCClbkRecord r = m_alarmClbk.Load();
    if (!r.set) return true;
    NCDeliverPresenceNotice(this, m_alarmNoticeOrder, [r, key, text, state, type] {
        r.As<AlarmClbk>()(r.second, key, 1, text.c_str(), state, type, r.first);
    });
    return true;
}

void CNC_PluginAlarms::RemoveAlarm(uint32_t key) { EraseAlarm(key, nullptr); }

void CNC_PluginAlarms::RemoveAlarmOfType(uint32_t key, uint32_t type) { EraseAlarm(key, &type); }

void CNC_PluginAlarms::EraseAlarm(uint32_t key, const uint32_t* onlyType) {
    std::string text;
    uint32_t type = 0;
    {
        const auto order = PresenceOrderLock(m_alarmNoticeOrder);
        boost::mutex::scoped_lock lock(m_alarmMutex);
        auto it = m_alarms.find(key);
        if (it == m_alarms.end()) return;
        if (onlyType != nullptr && it->second.type != *onlyType) return;
        text = std::move(it->second.text);
        type = it->second.type;
        m_alarms.erase(it);
    }
    const NCClbkRecord r = m_alarmClbk.Load();
    if (!r.set) return;
    NCDeliverPresenceNotice(this, m_alarmNoticeOrder, [r, key, text, type] {
        r.As<AlarmClbk>()(r.second, key, 0, text.c_str(), 0, type, r.first);
    });
}

void CNC_PluginAlarms::SetAlarmState(int32_t id, uint32_t type, uint8_t state, uintptr_t, uintptr_t, uintptr_t w) {
    SetAlarmStateByKey(AlarmKey(id, type), state, 0, 0, w);
}

void CNC_PluginAlarms::SetAlarmStateByKey(uint32_t key, uint8_t state, uintptr_t w3, uintptr_t w4, uintptr_t w5) {
    SwitchState(key, nullptr, state, w3, w4, w5);
}

void CNC_PluginAlarms::SetAlarmStateOfType(int32_t id, uint32_t type, uint8_t state) {
    SwitchState(AlarmKey(id, type), &type, state, 0, 0, 0);
}

void CNC_PluginAlarms::SwitchState(uint32_t key, const uint32_t* onlyType, uint8_t state, uintptr_t w3,
                                   uintptr_t w4, uintptr_t w5) {
    if (CNCDeferredNotices* queue = CNCDeferredNotices::For(this)) {
        // Inside a locked export: the change is made now, its notice once the device mutex is released.
        // The order lock is not taken here: its holder may be a notice that waits for the device mutex.
        uint64_t change = 0;
        {
            boost::mutex::scoped_lock lock(m_alarmMutex);
            auto it = m_alarms.find(key);
            if (it == m_alarms.end() || it->second.state == state) return;
            if (onlyType != nullptr && it->second.type != *onlyType) return;
            it->second.state = state;
            change = ++m_alarmChanges;
        }
        queue->Push([this, key, state, change, w3, w4, w5] { TellHeldState(key, state, change, w3, w4, w5); });
        return;
    }
    boost::recursive_mutex::scoped_lock order(m_alarmNoticeOrder);
    uint32_t type = 0;
    {
        boost::mutex::scoped_lock lock(m_alarmMutex);
        auto it = m_alarms.find(key);
        if (it == m_alarms.end() || it->second.state == state) return;
        if (onlyType != nullptr && it->second.type != *onlyType) return;
        it->second.state = state;
        it->second.toldChange = ++m_alarmChanges;
        type = it->second.type;
    }
    if (CNCOwnThreadScope::QuitHere(this)) return;
    const NCClbkRecord r = m_alarmStateClbk.Load();
    if (r.set) r.As<AlarmStateClbk>()(r.second, state, key, type, w3, w4, w5, r.first);
}

void CNC_PluginAlarms::TellHeldState(uint32_t key, uint8_t state, uint64_t change, uintptr_t w3, uintptr_t w4,
                                     uintptr_t w5) {
    boost::recursive_mutex::scoped_lock order(m_alarmNoticeOrder);
    uint32_t type = 0;
    {
        boost::mutex::scoped_lock lock(m_alarmMutex);
        auto it = m_alarms.find(key);
        // Gone, or the host has heard a later change of it (made on another thread, or a newer insertion).
        if (it == m_alarms.end() || it->second.toldChange > change) return;
        it->second.toldChange = change;
        type = it->second.type;
    }
    const NCClbkRecord r = m_alarmStateClbk.Load();
    if (r.set) r.As<AlarmStateClbk>()(r.second, state, key, type, w3, w4, w5, r.first);
}

void CNC_PluginAlarms::ExpireAlarms(uint64_t limit, const std::function<bool()>& stopRequested) {
    if (!m_expiryEnabled) return;
    // Each search goes on behind the last removal instead of from the start: with many fresh alarms
    // before the stale ones a pass would otherwise cost the table's size per removal. An alarm added or
    // refreshed meanwhile is fresh, so nothing the walk has passed can have become stale.
    bool started = false;
    uint32_t key = 0;
    for (;;) {
        if (stopRequested && stopRequested()) return;
        bool found = false;
        {
            boost::mutex::scoped_lock lock(m_alarmMutex);
            for (auto it = started ? m_alarms.upper_bound(key) : m_alarms.begin(); it != m_alarms.end(); ++it) {
                if (static_cast<int64_t>(it->second.lastUpdate) < static_cast<int64_t>(limit)) {
                    key = it->first;
                    found = true;
                    break;
                }
            }
        }
        if (!found) return;
        started = true;
        RemoveAlarm(key);
    }
}

void CNC_PluginAlarms::ForEachAlarm(const Visitor& visitor) {
    std::map<uint32_t, NCAlarmsInfo> copy;
    {
        boost::mutex::scoped_lock lock(m_alarmMutex);
        copy = m_alarms;
    }
    for (auto& entry : copy) {
        if (visitor(AlarmId(entry.first, entry.second.type), entry.second)) return;
    }
}

void CNC_PluginAlarms::ForEachAlarmLocked(const Visitor& visitor) {
    boost::mutex::scoped_lock lock(m_alarmMutex);
    for (auto& entry : m_alarms) {
        if (visitor(AlarmId(entry.first, entry.second.type), entry.second)) return;
    }
}

void CNC_PluginAlarms::CallAlarmFunction(int32_t id, const std::function<void(NCAlarmsInfo&)>& fn) {
    const uint32_t key = AlarmKey(id, 0);  // the motion rule, whatever the alarm's type
    boost::mutex::scoped_lock lock(m_alarmMutex);
    auto it = m_alarms.find(key);
    if (it != m_alarms.end()) fn(it->second);
}

bool CNC_PluginAlarms::HasAlarm(uint32_t key) {
    boost::mutex::scoped_lock lock(m_alarmMutex);
    return m_alarms.count(key) != 0;
}

bool CNC_PluginAlarms::GetAlarm(uint32_t key, NCAlarmsInfo* out) {
    boost::mutex::scoped_lock lock(m_alarmMutex);
    auto it = m_alarms.find(key);
    if (it == m_alarms.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
}

bool TakeHighestMotionLevel(int& highest, int, CNC_PluginAlarms::NCAlarmsInfo& alarm) {
    if (alarm.type == 0 && static_cast<int32_t>(alarm.value) > highest) highest = static_cast<int32_t>(alarm.value);
    return false;
}
