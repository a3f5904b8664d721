// The device's table of active alarms, and the base class of every device object.
//
// Alarms are stored under a key derived from (id, type): motion alarms (types 0 and 1) keep small ids
// (0 to 8) as they are and move larger ids up by 2000; every other type is id + 8.
// Thread-safety: every operation may be called from any thread. Every notice reaches the host after the
// alarm mutex is released, so the host may call back into the device from it, on that thread. State
// changes are also told in the order they were made: each change and its notice go under the table's
// notice-order lock, which the thread that holds it may take again (a state the host switches from a
// state notice is told inside that notice); another thread's change of the table (a state, or an alarm
// added, changed or removed) waits for that notice to return, reads do not. A change made inside a
// locked export on that export's own thread is held back (CNCDeferredNotices) until the device mutex is
// released, and then told in order; a held-back state change is dropped only when the host has
// meanwhile heard a later change of the same alarm (each change has a number, and each alarm keeps the
// number of the last one told). Nothing reaches the host from a thread that has quit the device from a
// notice. Not copyable.
#pragma once

#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "NCCallbacks.h"
#include "NCPluginApi.h"

class CNC_PluginAlarms {
public:
    struct NCAlarmsInfo {
        std::string text;          // name shown to the operator
        uint8_t state = 0;         // 0 off, 1 on
        uint32_t type = 0;         // ENC_ALARM_TYPES_ENUM, or a protocol module's own type
        uint32_t value = 0;        // motion level for motion alarms
        uint64_t lastUpdate = 0;   // FILETIME of the insertion or last UpdateAlarm
        uint64_t toldChange = 0;   // number of the last change whose state the host has been told
    };

    // Visitor of ForEachAlarm / ForEachAlarmLocked: (id, alarm) -> true to stop the walk.
    using Visitor = std::function<bool(int, NCAlarmsInfo&)>;

    explicit CNC_PluginAlarms(uint32_t ownerId);
    virtual ~CNC_PluginAlarms();
    CNC_PluginAlarms(const CNC_PluginAlarms&) = delete;
    CNC_PluginAlarms& operator=(const CNC_PluginAlarms&) = delete;

    virtual void SetAlarmClbk(AlarmClbk alarmFn, AlarmStateClbk stateFn, uintptr_t first, uintptr_t second);

    static uint32_t AlarmKey(int32_t id, uint32_t type);
    static int32_t AlarmId(uint32_t key, uint32_t type);

    void AddAlarm(int32_t id, const std::string& text, uint32_t type, uintptr_t unused = 0);
    void UpdateAlarm(uint32_t key, const std::string& text, uint32_t type, uint8_t state);
    void RemoveAlarm(uint32_t key);
    // UpdateAlarm for a key that a device's number chose: false, changing nothing, when an alarm of
    // another type holds the key (a device must not retitle or retype an alarm of another kind).
    bool UpdateAlarmOfType(uint32_t key, const std::string& text, uint32_t type, uint8_t state);
    // RemoveAlarm that leaves an alarm of another type where it is.
    void RemoveAlarmOfType(uint32_t key, uint32_t type);
    void SetAlarmState(int32_t id, uint32_t type, uint8_t state, uintptr_t unused1, uintptr_t unused2,
                       uintptr_t w);
    void SetAlarmStateByKey(uint32_t key, uint8_t state, uintptr_t w3, uintptr_t w4, uintptr_t w5);
    // SetAlarmState(id, type, state, 0, 0, 0) that switches only an alarm stored with that type: a number
    // from the device whose key belongs to an alarm of another kind changes nothing.
    void SetAlarmStateOfType(int32_t id, uint32_t type, uint8_t state);
    // Removes, with notification and in key order, every alarm last updated before limit (FILETIME), in
    // one walk over the table; stopRequested, when given, is asked before each removal and ends the walk.
    void ExpireAlarms(uint64_t limit, const std::function<bool()>& stopRequested = nullptr);
    // Visits a copy of the table without the mutex: the visitor may call the table.
    void ForEachAlarm(const Visitor& visitor);
    // Visits the table itself under the mutex: the visitor must not call the table.
    void ForEachAlarmLocked(const Visitor& visitor);
    // Runs fn under the mutex on the motion alarm of id, when present.
    void CallAlarmFunction(int32_t id, const std::function<void(NCAlarmsInfo&)>& fn);

    uint32_t OwnerId() const { return m_ownerId; }
    bool HasAlarm(uint32_t key);
    bool GetAlarm(uint32_t key, NCAlarmsInfo* out);

protected:
    const uint32_t m_ownerId;           // the device id
    uint8_t m_expiryEnabled = 1;        // nothing clears it
    // Presence and state notification, each with the two contexts (first: last argument, second: first
    // argument). Replaced whole, so a notice racing a new registration never mixes two of them.
    NCSharedClbkRecord m_alarmClbk{NCClbkRecord{}};
    NCSharedClbkRecord m_alarmStateClbk{NCClbkRecord{}};

    // A table's notice-order lock for a presence change, so that it never falls between another
    // thread's state change and its notice; not taken inside a locked export on this thread, whose
    // notices are held back anyway and whose holder may be a notice that waits for the device mutex.
    boost::unique_lock<boost::recursive_mutex> PresenceOrderLock(boost::recursive_mutex& order) const;

private:
    // SetAlarmStateByKey's body; with onlyType, an alarm of another type is left as it is.
    // onlyType, when given, leaves an alarm of another type under key as it is (false from StoreAlarm).
    bool StoreAlarm(uint32_t key, const std::string& text, uint32_t type, uint8_t state, const uint32_t* onlyType);
    void EraseAlarm(uint32_t key, const uint32_t* onlyType);
    void SwitchState(uint32_t key, const uint32_t* onlyType, uint8_t state, uintptr_t w3, uintptr_t w4, uintptr_t w5);
    // Tells a state change held back inside a locked export, unless the host has heard a later one.
    void TellHeldState(uint32_t key, uint8_t state, uint64_t change, uintptr_t w3, uintptr_t w4, uintptr_t w5);

    // Taken before m_alarmMutex, never while holding it; held from a state change to the end of its
    // notice, so that the host hears the changes in the order they were made.
    boost::recursive_mutex m_alarmNoticeOrder;
    boost::mutex m_alarmMutex;                    // guards m_alarms and m_alarmChanges; not recursive
    std::map<uint32_t, NCAlarmsInfo> m_alarms;    // ascending key order
    uint64_t m_alarmChanges = 0;                  // numbers the insertions and state changes
};

// Visitor for ForEachAlarmLocked: raises highest to the value of a motion alarm above it.
bool TakeHighestMotionLevel(int& highest, int id, CNC_PluginAlarms::NCAlarmsInfo& alarm);
