// Host callbacks for the alarm and auxiliary tables that record each notification, check that the two
// contexts arrived in their places, and can probe from the callback whether the table is locked.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "NCPluginApi.h"
#include "NCTextUtil.h"

namespace tabletest {

struct Note {
    enum Kind { Presence, State } kind = Presence;
    uint32_t key = 0;
    uint32_t present = 0;
    std::string text;
    uint32_t state = 0;
    uint32_t type = 0;
    uint32_t flag = 0;
    uintptr_t w[3] = {};
    bool tableFree = false;  // a probe from another thread got through the table during the call
    bool probed = false;
};

class HostLog {
public:
    uintptr_t First() const { return reinterpret_cast<uintptr_t>(this); }
    uintptr_t Second() const { return reinterpret_cast<uintptr_t>(this) ^ 1u; }

    // When set, each notification runs probe on another thread and notes whether it finished within
    // the wait (it cannot while the caller holds the table's mutex).
    void SetProbe(std::function<void()> probe, std::chrono::milliseconds wait) {
        m_probe = std::move(probe);
        m_wait = wait;
    }

    std::vector<Note> Notes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }
    size_t Count(Note::Kind kind) {
        size_t n = 0;
        for (const Note& note : Notes()) n += note.kind == kind ? 1 : 0;
        return n;
    }
    // The keys of the removal notices, in the order the host heard them.
    std::vector<uint32_t> Removed() {
        std::vector<uint32_t> keys;
        for (const Note& note : Notes()) {
            if (note.kind == Note::Presence && note.present == 0) keys.push_back(note.key);
        }
        return keys;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.clear();
    }
    bool ContextsInPlace() const { return m_badContexts == 0; }
    // Waits for probes that were still blocked when their notification returned.
    void Settle() {
        for (auto& f : m_pending) f.wait();
        m_pending.clear();
    }

    static uint32_t NC_STDCALL OnAlarm(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                       uint32_t state, uint32_t type, uintptr_t first) {
        Note n;
        n.key = key;
        n.present = present;
        n.text = text ? text : "";
        n.state = state;
        n.type = type;
        return From(first, second)->Add(std::move(n));
    }
    static uint32_t NC_STDCALL OnAlarmState(uintptr_t second, uint32_t state, uint32_t key, uint32_t type,
                                            uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t first) {
        Note n;
        n.kind = Note::State;
        n.key = key;
        n.state = state;
        n.type = type;
        n.w[0] = w3;
        n.w[1] = w4;
        n.w[2] = w5;
        return From(first, second)->Add(std::move(n));
    }
    static uint32_t NC_STDCALL OnAux(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                     uint32_t flag, uintptr_t first) {
        Note n;
        n.key = key;
        n.present = present;
        n.text = text ? text : "";
        n.flag = flag;
        return From(first, second)->Add(std::move(n));
    }
    static uint32_t NC_STDCALL OnAuxState(uintptr_t second, uint32_t state, uint32_t key, uintptr_t first) {
        Note n;
        n.kind = Note::State;
        n.key = key;
        n.state = state;
        return From(first, second)->Add(std::move(n));
    }

private:
    static HostLog* From(uintptr_t first, uintptr_t second) {
        auto* log = reinterpret_cast<HostLog*>(first);
        if (second != log->Second()) ++log->m_badContexts;
        return log;
    }
    uint32_t Add(Note n) {
        if (m_probe) {
            n.probed = true;
            auto f = std::async(std::launch::async, m_probe);
            n.tableFree = f.wait_for(m_wait) == std::future_status::ready;
            m_pending.push_back(std::move(f));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(std::move(n));
        return 1;
    }

    std::mutex m_mutex;
    std::vector<Note> m_notes;
    std::function<void()> m_probe;
    std::chrono::milliseconds m_wait{0};
    std::vector<std::future<void>> m_pending;
    std::atomic<int> m_badContexts{0};
};

// The table's locking rule as the probes saw it: every notice, of a presence or a state change, is
// made after the table's mutex is released. One text per note that broke it (or was not probed).
inline std::vector<std::string> LockRuleBreaches(const std::vector<Note>& notes) {
    std::vector<std::string> breaches;
    for (const Note& n : notes) {
        const std::string key = std::to_string(n.key);
        if (!n.probed) {
            breaches.push_back("note of " + key + " was not probed");
        } else if (!n.tableFree) {
            breaches.push_back(std::string(n.kind == Note::Presence ? "presence" : "state") + " of " + key +
                               " notified under the table's mutex");
        }
    }
    return breaches;
}

// The tables' clock for the expiry walks: stale and fresh entries need times apart. Installed for the
// life of the object, at start; one at a time.
class TableClock {
public:
    explicit TableClock(uint64_t start) {
        Now() = start;
        SetFileTimeClock(&Read);
    }
    ~TableClock() { SetFileTimeClock(nullptr); }
    TableClock(const TableClock&) = delete;
    TableClock& operator=(const TableClock&) = delete;
    void Set(uint64_t now) { Now() = now; }

private:
    static std::atomic<uint64_t>& Now() {
        static std::atomic<uint64_t> now{0};
        return now;
    }
    static uint64_t Read() { return Now().load(); }
};

}  // namespace tabletest
