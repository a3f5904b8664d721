// State notices of the alarm and auxiliary tables (linked, no library load): told with the table free,
// in the order of the changes; a host that switches a state from a state notice does so on its own
// thread without waiting for itself; changes held back inside a locked export all reach the host, in
// order, except those a later change told meanwhile on another thread has overtaken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CNCDeferredNotices.h"
#include "CNetworkCamera.h"
#include "NCTimedCall.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHang = 10s;  // a call still running then waits for itself
constexpr uint32_t kInput = 9;   // alarm key of input 1
constexpr uint32_t kOther = 10;  // alarm key of input 2
constexpr uint32_t kRelay1 = 1;
constexpr uint32_t kRelay2 = 2;

enum class Table { Alarm, Aux };

const char* Name(Table t) { return t == Table::Alarm ? "alarm" : "aux"; }

// One state notice as the host heard it.
// One state notice as the host heard it (or, where presence notices are recorded, a presence notice,
// with present as its state).
struct Heard {
    Table table;
    uint32_t key;
    uint32_t state;
    bool presence = false;
    bool operator==(const Heard& o) const {
        return table == o.table && key == o.key && state == o.state && presence == o.presence;
    }
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << Name(h.table) << " " << h.key << (h.presence ? " present=" : "=") << h.state;
}

// A host: records every state notice and runs the reaction set for it, on the notifying thread.
class Host {
public:
    explicit Host(CNetworkCamera& device) : m_device(device) {
        device.SetAlarmClbk(&Host::OnAlarm, &Host::OnAlarmState, reinterpret_cast<uintptr_t>(this), 0);
        device.SetAuxClbk(&Host::OnAux, &Host::OnAuxState, reinterpret_cast<uintptr_t>(this), 0);
    }
    void RecordPresence(bool on) { m_presence = on; }
    void React(std::function<void(const Heard&)> reaction) { m_reaction = std::move(reaction); }
    std::vector<Heard> HeardSoFar() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }
    std::vector<uint32_t> States(Table table, uint32_t key) {
        std::vector<uint32_t> out;
        for (const Heard& h : HeardSoFar())
            if (h.table == table && h.key == key) out.push_back(h.state);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.clear();
    }

private:
    static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t, uint32_t,
                                       uintptr_t first) {
        auto* host = reinterpret_cast<Host*>(first);
        if (host->m_presence) host->Add(Heard{Table::Alarm, key, present, true});
        return 1;
    }
    static uint32_t NC_STDCALL OnAux(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t,
                                     uintptr_t first) {
        auto* host = reinterpret_cast<Host*>(first);
        if (host->m_presence) host->Add(Heard{Table::Aux, key, present, true});
        return 1;
    }
    static uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t state, uint32_t key, uint32_t, uintptr_t, uintptr_t,
                                            uintptr_t, uintptr_t first) {
        reinterpret_cast<Host*>(first)->Add(Heard{Table::Alarm, key, state});
        return 1;
    }
    static uint32_t NC_STDCALL OnAuxState(uintptr_t, uint32_t state, uint32_t key, uintptr_t first) {
        reinterpret_cast<Host*>(first)->Add(Heard{Table::Aux, key, state});
        return 1;
    }
    void Add(const Heard& h) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heard.push_back(h);
        }
        if (m_reaction) m_reaction(h);
    }

    CNetworkCamera& m_device;
    std::mutex m_mutex;
    std::vector<Heard> m_heard;
    std::function<void(const Heard&)> m_reaction;
    std::atomic<bool> m_presence{false};
};

class StateNotices : public ::testing::Test {
protected:
    void SetUp() override {
        device_.UpdateAlarm(kInput, "Input 1", 2, 0);
        device_.UpdateAlarm(kOther, "Input 2", 2, 0);
        device_.UpdateAuxEvent(kRelay1, "", 0);
        device_.UpdateAuxEvent(kRelay2, "", 0);
    }
    void Switch(Table table, uint32_t key, uint8_t state) {
        if (table == Table::Alarm)
            device_.SetAlarmStateByKey(key, state, 0, 0, 0);
        else
            device_.SetAuxState(key, state);
    }
    // Runs fn on a host thread of its own; ends the program when it waits for itself.
    void Bounded(const std::string& what, const std::function<void()>& fn) { nchost::TimeCall(what, fn, kHang); }

    CNetworkCamera device_{1, "u", "p", 80, "10.0.0.5"};
    Host host_{device_};
};

}  // namespace

// Every change made inside a locked export reaches the host when the export ends, in the order made, so
// a pulse is heard whole; a held change is dropped only when the host has meanwhile heard a later change
// of the same entry from another thread (which a comparison of states cannot tell from an older one).
TEST_F(StateNotices, HeldBackChangesAreToldInOrderUnlessOvertaken) {
    struct Case {
        const char* name;
        Table table;
        std::vector<uint8_t> held;       // made inside the export, in order
        std::vector<uint8_t> other;      // then made on another thread while the export still runs
        bool otherHeld;                  // ... inside a locked export of its own there
        std::vector<uint32_t> heard;     // every state the host hears of the entry, in order
    };
    const Case cases[] = {
        {"one change", Table::Alarm, {1}, {}, false, {1}},
        {"an on-off pulse", Table::Alarm, {1, 0}, {}, false, {1, 0}},
        {"overtaken at once", Table::Alarm, {1}, {0}, false, {0}},
        {"overtaken and switched back", Table::Alarm, {1}, {0, 1}, false, {0, 1}},
        {"a pulse overtaken", Table::Alarm, {1, 0}, {1}, false, {1}},
        {"overtaken by another export's change", Table::Alarm, {1}, {0}, true, {0}},
        {"one call", Table::Aux, {1}, {}, false, {1}},
        {"an off-on pulse", Table::Aux, {0, 1}, {}, false, {0, 1}},
        {"a repeat", Table::Aux, {1, 1}, {}, false, {1, 1}},
        {"overtaken at once", Table::Aux, {1}, {0}, false, {0}},
        {"overtaken and switched back", Table::Aux, {1}, {0, 1}, false, {0, 1}},
        {"overtaken by another export's change", Table::Aux, {1}, {0}, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.table)) + ": " + c.name);
        const uint32_t key = c.table == Table::Alarm ? kInput : kRelay1;
        // Both tables start from 0 with nothing heard; the alarm's 0 is a change only from 1.
        if (c.table == Table::Alarm) Switch(c.table, key, 0);
        host_.Clear();
        {
            CNCDeferredNotices notices(&device_);
            for (uint8_t s : c.held) Switch(c.table, key, s);
            EXPECT_TRUE(host_.HeardSoFar().empty()) << "held back while the export runs";
            std::thread([&] {
                if (c.otherHeld) {
                    CNCDeferredNotices own(&device_);
                    for (uint8_t s : c.other) Switch(c.table, key, s);
                } else {
                    for (uint8_t s : c.other) Switch(c.table, key, s);
                }
            }).join();
        }
        EXPECT_EQ(host_.States(c.table, key), c.heard);
        // What the host heard last is what the table holds.
        uint32_t stored = 0;
        if (c.table == Table::Alarm) {
            CNC_PluginAlarms::NCAlarmsInfo info;
            ASSERT_TRUE(device_.GetAlarm(key, &info));
            stored = info.state;
        } else {
            NCAuxEventInfo info;
            ASSERT_TRUE(device_.GetAuxEvent(key, &info));
            stored = info.state;
        }
        ASSERT_FALSE(c.heard.empty());
        EXPECT_EQ(c.heard.back(), stored);
    }
}

// A held change of an entry that has meanwhile been removed and registered again is not the new
// entry's: the new entry's presence notice told its state.
TEST_F(StateNotices, AHeldChangeOfARemovedEntryIsNotToldOfItsSuccessor) {
    {
        CNCDeferredNotices notices(&device_);
        device_.SetAlarmStateByKey(kInput, 1, 0, 0, 0);
        device_.SetAuxState(kRelay1, 1);
        std::thread([this] {
            device_.RemoveAlarm(kInput);
            device_.UpdateAlarm(kInput, "Input 1", 2, 1);
            device_.RemoveAuxEvent(kRelay1);
            device_.UpdateAuxEvent(kRelay1, "", 1);
        }).join();
    }
    EXPECT_TRUE(host_.HeardSoFar().empty()) << ::testing::PrintToString(host_.HeardSoFar());
}

// The host mirrors: input 1 switches relay 1, relay 1 switches relay 2, input 1 on also switches input
// 2 (a protocol module's state, say). Each switch is made from a state notice on the thread that told
// it, from a host call, from inside a locked export (held back) and from a module's thread; every one
// returns, and the host hears every change in the order it was made: a notice's own switches inside it.
TEST_F(StateNotices, AStateNoticeMaySwitchStatesOnItsOwnThread) {
    host_.React([this](const Heard& h) {
        if (h.table == Table::Alarm && h.key == kInput) {
            Switch(Table::Aux, kRelay1, static_cast<uint8_t>(h.state));
            Switch(Table::Alarm, kOther, static_cast<uint8_t>(h.state));
        } else if (h.table == Table::Aux && h.key == kRelay1) {
            Switch(Table::Aux, kRelay2, static_cast<uint8_t>(h.state));
        }
    });
    struct Case {
        const char* name;
        bool held;
    };
    const Case cases[] = {{"told at once", false}, {"held back inside a locked export", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t state : {1, 0}) {
            host_.Clear();
            Bounded(std::string("a switch of input 1 ") + c.name, [&] {
                if (c.held) {
                    CNCDeferredNotices notices(&device_);
                    Switch(Table::Alarm, kInput, state);
                } else {
                    Switch(Table::Alarm, kInput, state);
                }
            });
            const std::vector<Heard> expected = {{Table::Alarm, kInput, state},
                                                 {Table::Aux, kRelay1, state},
                                                 {Table::Aux, kRelay2, state},
                                                 {Table::Alarm, kOther, state}};
            EXPECT_EQ(host_.HeardSoFar(), expected);
        }
    }
    // The relay alone, as SetAuxValue switches it.
    host_.Clear();
    Bounded("a switch of relay 1", [&] { Switch(Table::Aux, kRelay1, 1); });
    EXPECT_EQ(host_.HeardSoFar(), (std::vector<Heard>{{Table::Aux, kRelay1, 1}, {Table::Aux, kRelay2, 1}}));
}

// While a state notice runs, the table is free for every other thread's reads, but another thread's
// change of the same table (a state, or an entry removed) waits for the notice to return, so that the
// host hears the changes in the order they were made and never a state after the entry's removal.
TEST_F(StateNotices, AnotherThreadsChangeWaitsForTheNoticeWhileTheTableStaysReadable) {
    for (Table table : {Table::Alarm, Table::Aux}) {
        SCOPED_TRACE(Name(table));
        const uint32_t first = table == Table::Alarm ? kInput : kRelay1;
        const uint32_t second = table == Table::Alarm ? kOther : kRelay2;
        std::mutex m;
        std::condition_variable cv;
        bool inNotice = false, release = false;
        host_.React([&](const Heard& h) {
            if (h.key != first || h.table != table) return;
            std::unique_lock<std::mutex> lock(m);
            inNotice = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
        host_.Clear();
        std::thread notifier([&] { Switch(table, first, 1); });
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, kHang, [&] { return inNotice; }));
        }
        std::atomic<bool> readDone{false};
        std::thread reader([&] {
            (void)device_.HasAlarm(first);
            (void)device_.GetAuxEvent(first, nullptr);
            device_.ForEachAlarm([](int, CNC_PluginAlarms::NCAlarmsInfo&) { return false; });
            readDone = true;
        });
        std::atomic<bool> switched{false}, removed{false};
        std::thread switcher([&] {
            Switch(table, second, 1);
            switched = true;
        });
        std::thread remover([&] {
            if (table == Table::Alarm)
                device_.RemoveAlarm(first);
            else
                device_.RemoveAuxEvent(first);
            removed = true;
        });
        const auto end = std::chrono::steady_clock::now() + kHang;
        while (!readDone && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(readDone.load()) << "the table stayed locked during the state notice";
        // The changers stand behind the notice for as long as it runs: give them time to get past.
        const auto grace = std::chrono::steady_clock::now() + 300ms;
        while (!switched && !removed && std::chrono::steady_clock::now() < grace) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(switched.load()) << "a state change was told while an earlier one's notice ran";
        EXPECT_FALSE(removed.load()) << "an entry was removed while its state notice ran";
        EXPECT_EQ(host_.HeardSoFar().size(), 1u);
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        notifier.join();
        reader.join();
        switcher.join();
        remover.join();
        host_.React(nullptr);
        EXPECT_EQ(host_.HeardSoFar(), (std::vector<Heard>{{table, first, 1}, {table, second, 1}}));
    }
}

// A presence change made inside a locked export, held back, does not overtake a state notice under way
// on another thread for a change made before it: the host hears the state, then the removal.
TEST_F(StateNotices, AHeldRemovalWaitsForAStateNoticeUnderWay) {
    for (Table table : {Table::Alarm, Table::Aux}) {
        SCOPED_TRACE(Name(table));
        const uint32_t key = table == Table::Alarm ? kInput : kRelay1;
        std::mutex m;
        std::condition_variable cv;
        bool inNotice = false, release = false;
        host_.React([&](const Heard& h) {
            if (h.key != key || h.table != table || h.presence) return;
            std::unique_lock<std::mutex> lock(m);
            inNotice = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
        host_.Clear();
        host_.RecordPresence(true);
        std::thread notifier([&] { Switch(table, key, 1); });
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, kHang, [&] { return inNotice; }));
        }
        std::atomic<bool> removedInExport{false}, exportDone{false};
        std::thread exporter([&] {
            {
                CNCDeferredNotices notices(&device_);
                if (table == Table::Alarm)
                    device_.RemoveAlarm(key);
                else
                    device_.RemoveAuxEvent(key);
                removedInExport = true;
            }
            exportDone = true;
        });
        const auto end = std::chrono::steady_clock::now() + kHang;
        while (!removedInExport && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(removedInExport.load()) << "inside a locked export the removal must not wait";
        const auto grace = std::chrono::steady_clock::now() + 300ms;
        while (!exportDone && std::chrono::steady_clock::now() < grace) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(exportDone.load()) << "the held removal was told during the earlier state's notice";
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        notifier.join();
        exporter.join();
        host_.React(nullptr);
        host_.RecordPresence(false);
        EXPECT_EQ(host_.HeardSoFar(), (std::vector<Heard>{{table, key, 1}, {table, key, 0, true}}));
    }
}
