// The alarm table on its own (linked, no library load): keys, notifications, locking, expiry and the
// two walks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CNCDeferredNotices.h"
#include "CNCOwnThreadScope.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"
#include "TableTestSupport.h"

using tabletest::HostLog;
using tabletest::Note;
using Info = CNC_PluginAlarms::NCAlarmsInfo;

namespace {

constexpr uint64_t kSecond = 10000000;  // FILETIME units

class AlarmTable : public ::testing::Test {
protected:
    void SetUp() override {
        table_.SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log_.First(), log_.Second());
    }
    void TearDown() override {
        log_.Settle();
        EXPECT_TRUE(log_.ContextsInPlace());
    }
    uint64_t LastUpdate(uint32_t key) {
        Info info;
        EXPECT_TRUE(table_.GetAlarm(key, &info)) << key;
        return info.lastUpdate;
    }

    CNC_PluginAlarms table_{42};
    HostLog log_;
};

}  // namespace

TEST(AlarmKeys, KeyRuleAndReverseRule) {
    struct Case {
        int32_t id;
        uint32_t type;
        uint32_t key;
    };
    const Case cases[] = {
        {0, 0, 0},      {8, 0, 8},       {9, 0, 2009},    {3, 0, 3},      {40, 1, 2040},  {8, 1, 8},
        {1, 2, 9},      {0, 2, 8},       {80, 3, 88},     {1000, 21, 1008}, {5, 4, 13},   {2, 7, 10},
        {-1, 0, 0xFFFFFFFFu},  // negative ids are small ids (signed comparison)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNC_PluginAlarms::AlarmKey(c.id, c.type), c.key) << c.id << "/" << c.type;
        if (c.id >= 0) {
            EXPECT_EQ(CNC_PluginAlarms::AlarmId(c.key, c.type), c.id) << c.key << "/" << c.type;
        }
    }
    // A motion key below 2000 is its own id, whatever made it.
    EXPECT_EQ(CNC_PluginAlarms::AlarmId(1999, 0), 1999);
    EXPECT_EQ(CNC_PluginAlarms::AlarmId(2000, 1), 0);
}

TEST_F(AlarmTable, AddAlarmStoresUnderTheKeyAndForEachAlarmGivesTheIdsBack) {
    table_.AddAlarm(9, "x", 0);
    table_.AddAlarm(8, "x", 0);
    table_.AddAlarm(1, "x", 2);
    std::vector<std::pair<int, uint32_t>> seen;
    table_.ForEachAlarm([&](int id, Info& a) {
        seen.emplace_back(id, a.type);
        return false;
    });
    // Ascending key order: 8, 9, 2009.
    EXPECT_THAT(seen, ::testing::ElementsAre(std::make_pair(8, 0u), std::make_pair(1, 2u), std::make_pair(9, 0u)));
    EXPECT_TRUE(table_.HasAlarm(2009));
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].key, 2009u);
    EXPECT_EQ(notes[0].present, 1u);
    EXPECT_EQ(notes[0].state, 0u);
    EXPECT_EQ(notes[2].key, 9u);
    EXPECT_EQ(notes[2].type, 2u);
}

TEST_F(AlarmTable, UpdateAlarmNotifiesOnlyNewAlarmsAndChanges) {
    table_.UpdateAlarm(20, "Input 1", 2, 1);
    Info info;
    ASSERT_TRUE(table_.GetAlarm(20, &info));
    EXPECT_EQ(info.state, 1u);
    EXPECT_EQ(info.value, 0u);
    table_.UpdateAlarm(20, "Input 1", 2, 0);
    EXPECT_EQ(log_.Count(Note::Presence), 1u) << "same text and type: a refresh only";
    table_.UpdateAlarm(20, "Door", 2, 0);
    table_.UpdateAlarm(20, "Door", 4, 1);
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].text, "Door");
    EXPECT_EQ(notes[1].state, 0u) << "the state argument, not the stored state";
    EXPECT_EQ(notes[2].type, 4u) << "a type change notifies too";
    ASSERT_TRUE(table_.GetAlarm(20, &info));
    EXPECT_EQ(info.state, 1u) << "UpdateAlarm never changes the stored state";
    EXPECT_EQ(info.text, "Door");
    EXPECT_EQ(info.type, 4u);
}

TEST_F(AlarmTable, StateChangesNotifyOnceWithTheStoredType) {
    table_.AddAlarm(3, "Motion", 0);
    log_.Clear();
    table_.SetAlarmState(3, 0, 0, 1, 2, 0x99);
    EXPECT_TRUE(log_.Notes().empty()) << "already 0";
    table_.SetAlarmState(3, 0, 1, 1, 2, 0x99);
    table_.SetAlarmStateByKey(3, 1, 7, 8, 9);
    table_.SetAlarmStateByKey(77, 1, 0, 0, 0);
    table_.SetAlarmStateByKey(3, 0, 7, 8, 9);
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].kind, Note::State);
    EXPECT_EQ(notes[0].key, 3u);
    EXPECT_EQ(notes[0].state, 1u);
    EXPECT_EQ(notes[0].type, 0u);
    EXPECT_EQ(notes[0].w[0], 0u) << "SetAlarmState passes 0, 0 and its sixth word";
    EXPECT_EQ(notes[0].w[1], 0u);
    EXPECT_EQ(notes[0].w[2], 0x99u);
    EXPECT_EQ(notes[1].state, 0u);
    EXPECT_EQ(notes[1].w[0], 7u);
    EXPECT_EQ(notes[1].w[2], 9u);
}

// A state change made inside a locked export is held back until the export ends; by then another
// thread may have changed the state again and told the host at once: the held-back word is stale and
// must not become the last one the host hears. (More cases with both tables: StateNoticeOrderTest.)
TEST_F(AlarmTable, AHeldBackStateChangeIsToldUnlessOvertaken) {
    struct Case {
        const char* name;
        bool overtaken;               // another thread switches back while the export runs
        std::vector<uint32_t> heard;  // the states the host hears, in order
    };
    const Case cases[] = {
        {"not overtaken", false, {1}},
        {"overtaken on another thread", true, {0}},
    };
    const uint32_t key = CNC_PluginAlarms::AlarmKey(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table_.AddAlarm(3, "Input", 2);
        log_.Clear();
        {
            CNCDeferredNotices notices(&table_);
            table_.SetAlarmStateByKey(key, 1, 7, 8, 9);
            EXPECT_TRUE(log_.Notes().empty()) << "held back while the export runs";
            if (c.overtaken) std::thread([this, key] { table_.SetAlarmStateByKey(key, 0, 7, 8, 9); }).join();
        }
        std::vector<uint32_t> heard;
        for (const Note& n : log_.Notes()) {
            EXPECT_EQ(n.kind, Note::State);
            heard.push_back(n.state);
        }
        EXPECT_EQ(heard, c.heard);
        table_.RemoveAlarm(key);
    }
}

TEST_F(AlarmTable, RemoveAlarmNotifiesWithTheStoredTextAndType) {
    table_.RemoveAlarm(5);
    EXPECT_TRUE(log_.Notes().empty());
    table_.UpdateAlarm(88, "Tampering", 3, 1);
    table_.RemoveAlarm(88);
    table_.RemoveAlarm(88);
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].present, 0u);
    EXPECT_EQ(notes[1].text, "Tampering");
    EXPECT_EQ(notes[1].state, 0u);
    EXPECT_EQ(notes[1].type, 3u);
    EXPECT_FALSE(table_.HasAlarm(88));
}

TEST_F(AlarmTable, EveryNoticeComesWithTheTableFree) {
    table_.UpdateAlarm(9, "seed", 2, 0);
    log_.Clear();
    log_.SetProbe([this] { (void)table_.HasAlarm(9); }, std::chrono::seconds(2));
    table_.UpdateAlarm(10, "a", 2, 0);
    table_.SetAlarmStateByKey(10, 1, 0, 0, 0);
    table_.RemoveAlarm(10);
    table_.UpdateAlarm(11, "b", 2, 0);
    table_.ExpireAlarms(LastUpdate(11) + 1);
    log_.SetProbe(nullptr, std::chrono::milliseconds(0));
    log_.Settle();
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_THAT(tabletest::LockRuleBreaches(notes), ::testing::IsEmpty());
}

TEST_F(AlarmTable, HostMayCallBackIntoTheTableFromAPresenceNotification) {
    // The host reacts to a new alarm by changing the table on the same thread.
    struct Reentry {
        CNC_PluginAlarms* table;
        static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t,
                                           uint32_t, uintptr_t first) {
            auto* self = reinterpret_cast<Reentry*>(first);
            if (present && key == 30) self->table->SetAlarmStateByKey(30, 1, 0, 0, 0);
            if (present && key == 30) self->table->RemoveAlarm(31);
            return 1;
        }
    } reentry{&table_};
    table_.SetAlarmClbk(&Reentry::OnAlarm, nullptr, reinterpret_cast<uintptr_t>(&reentry), 0);
    table_.UpdateAlarm(31, "other", 2, 0);
    table_.UpdateAlarm(30, "x", 2, 0);
    Info info;
    ASSERT_TRUE(table_.GetAlarm(30, &info));
    EXPECT_EQ(info.state, 1u);
    EXPECT_FALSE(table_.HasAlarm(31));
}

TEST_F(AlarmTable, ExpiryRemovesWhatWasNotRefreshedInTime) {
    table_.UpdateAlarm(9, "old", 2, 0);
    table_.UpdateAlarm(12, "older", 2, 0);
    table_.UpdateAlarm(2003, "young", 0, 0);
    const uint64_t refreshed = LastUpdate(9);
    log_.Clear();
    // The monitor passes now - 240 s: an alarm refreshed 239 s ago stays, one refreshed 241 s ago goes.
    table_.ExpireAlarms(refreshed - 1 * kSecond);
    EXPECT_TRUE(log_.Notes().empty());
    table_.ExpireAlarms(LastUpdate(12) + 1 * kSecond);
    EXPECT_FALSE(table_.HasAlarm(9));
    EXPECT_FALSE(table_.HasAlarm(12));
    const auto notes = log_.Notes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0].key, 9u) << "in key order";
    EXPECT_EQ(notes[0].present, 0u);
    EXPECT_EQ(notes[0].text, "old");
    // State changes do not keep an alarm alive.
    table_.UpdateAlarm(40, "s", 2, 0);
    const uint64_t t40 = LastUpdate(40);
    table_.SetAlarmStateByKey(40, 1, 0, 0, 0);
    EXPECT_EQ(LastUpdate(40), t40);
    // Expiry compares signed: a limit with the top bit set is far in the past.
    table_.ExpireAlarms(0x8000000000000000ull);
    EXPECT_TRUE(table_.HasAlarm(40));
}

TEST_F(AlarmTable, ForEachAlarmWalksACopyAndStopsOnTrue) {
    table_.AddAlarm(1, "in1", 2);
    table_.AddAlarm(2, "in2", 2);
    table_.AddAlarm(3, "in3", 2);
    int visited = 0;
    table_.ForEachAlarm([&](int id, Info& a) {
        ++visited;
        a.value = 99;                                   // the copy only
        table_.SetAlarmState(id, 2, 1, 0, 0, 0);        // the table, from inside the walk
        table_.RemoveAlarm(CNC_PluginAlarms::AlarmKey(3, 2));
        return id == 2;
    });
    EXPECT_EQ(visited, 2);
    Info info;
    ASSERT_TRUE(table_.GetAlarm(9, &info));
    EXPECT_EQ(info.value, 0u);
    EXPECT_EQ(info.state, 1u);
    EXPECT_FALSE(table_.HasAlarm(11));
}

TEST_F(AlarmTable, ForEachAlarmLockedWalksTheTableUnderTheMutex) {
    table_.AddAlarm(1, "m1", 0);
    table_.AddAlarm(2, "m2", 0);
    table_.AddAlarm(1, "in", 2);
    bool tableFree = false;
    std::vector<std::future<void>> probes;  // they finish once the walk lets go of the mutex
    table_.ForEachAlarmLocked([&](int id, Info& a) {
        a.value = static_cast<uint32_t>(id == 1 && a.type == 0 ? 20 : id == 2 ? 70 : 90);
        probes.push_back(std::async(std::launch::async, [this] { (void)table_.HasAlarm(1); }));
        tableFree = tableFree || probes.back().wait_for(std::chrono::milliseconds(30)) == std::future_status::ready;
        return false;
    });
    for (auto& p : probes) p.wait();
    EXPECT_FALSE(tableFree);
    Info info;
    ASSERT_TRUE(table_.GetAlarm(9, &info));
    EXPECT_EQ(info.value, 90u) << "the table itself was visited";
    int highest = 0;
    table_.ForEachAlarmLocked([&](int id, Info& a) { return TakeHighestMotionLevel(highest, id, a); });
    EXPECT_EQ(highest, 70) << "the input alarm's 90 does not count";
}

TEST_F(AlarmTable, CallAlarmFunctionUsesTheMotionRule) {
    table_.AddAlarm(1, "in", 2);     // key 9
    table_.AddAlarm(9, "motion", 0); // key 2009
    int calls = 0;
    table_.CallAlarmFunction(9, [&](Info& a) {
        ++calls;
        EXPECT_EQ(a.text, "motion");
    });
    table_.CallAlarmFunction(1, [&](Info&) { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(MotionAlarmValue, StoredOnlyWithTheMotionLevelCapability) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    device.AddAlarm(40, "level", 0);
    device.SetMotionAlarmValue(55, 40);
    CNC_PluginAlarms::NCAlarmsInfo info;
    ASSERT_TRUE(device.GetAlarm(2040, &info));
    EXPECT_EQ(info.value, 0u) << "capability bit clear";
    device.SetCapabilities(0, NC_CAP_MOTION_LEVEL, 0);
    device.SetMotionAlarmValue(55, 40);
    device.SetMotionAlarmValue(66, 41);  // no such alarm
    ASSERT_TRUE(device.GetAlarm(2040, &info));
    EXPECT_EQ(info.value, 55u);
    EXPECT_FALSE(device.HasAlarm(2041));
}

TEST(AlarmTableLife, DestructionNotifiesNothing) {
    HostLog log;
    {
        auto table = std::make_unique<CNC_PluginAlarms>(1);
        table->SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log.First(), log.Second());
        table->AddAlarm(1, "a", 2);
        log.Clear();
    }
    EXPECT_TRUE(log.Notes().empty());
}

TEST(AlarmTableLife, UnsetCallbacksAreSkipped) {
    CNC_PluginAlarms table(1);
    table.UpdateAlarm(9, "a", 2, 0);
    table.SetAlarmStateByKey(9, 1, 0, 0, 0);
    table.RemoveAlarm(9);
    EXPECT_FALSE(table.HasAlarm(9));
}

// A host that quits the device from a notice on a thread the device runs has let go of it: whatever
// the rest of that thread's pass changes in the table reaches the host no more (other threads' notices
// are not its concern here). The scope frees the table when it ends.
TEST(AlarmTableLife, AThreadThatQuitFromANoticeTellsTheHostNothingMore) {
    HostLog log;
    auto* table = new CNC_PluginAlarms(42);
    table->SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log.First(), log.Second());
    table->UpdateAlarm(20, "Input 1", 2, 0);
    table->UpdateAlarm(30, "Input 3", 2, 0);
    log.Clear();
    std::thread([table] {
        CNCOwnThreadScope scope(table, nullptr);
        table->UpdateAlarm(21, "Input 2", 2, 0);  // before the Quit: heard
        scope.DeleteDeviceAtEnd();                // what Quit does from the notice
        table->UpdateAlarm(22, "Input 4", 2, 0);
        table->SetAlarmStateByKey(20, 1, 0, 0, 0);
        table->RemoveAlarm(21);
        table->ExpireAlarms(~uint64_t{0} >> 1);
    }).join();
    const auto notes = log.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 21u);
    EXPECT_EQ(notes[0].present, 1u);
}

TEST(AlarmTableThreads, ConcurrentUsersKeepTheTableConsistent) {
    CNC_PluginAlarms table(1);
    HostLog log;
    table.SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log.First(), log.Second());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 2000; ++i) {
                const uint32_t key = 9 + uint32_t((i + t) % 7);
                switch ((i + t) % 6) {
                case 0: table.UpdateAlarm(key, "a" + std::to_string(i % 3), 2, 0); break;
                case 1: table.SetAlarmStateByKey(key, uint8_t(i % 2), 0, 0, 0); break;
                case 2: table.RemoveAlarm(key); break;
                case 3: table.ExpireAlarms(0); break;
                case 4: table.ForEachAlarm([&](int id, CNC_PluginAlarms::NCAlarmsInfo&) {
                            table.SetAlarmState(id, 2, 1, 0, 0, 0);
                            return false;
                        });
                        break;
                default: {
                    int highest = 0;
                    table.ForEachAlarmLocked([&](int id, CNC_PluginAlarms::NCAlarmsInfo& a) {
                        return TakeHighestMotionLevel(highest, id, a);
                    });
                }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(log.ContextsInPlace());
    // Every alarm present at the end was announced.
    for (uint32_t key = 9; key < 16; ++key) {
        if (!table.HasAlarm(key)) continue;
        // Present now: it was inserted after its last removal, which a presence note announced.
        bool announced = false;
        for (const Note& n : log.Notes()) announced = announced || (n.key == key && n.present == 1);
        EXPECT_TRUE(announced) << key;
    }
}

namespace {

class AlarmExpiry : public ::testing::Test {
protected:
    static constexpr uint64_t kOld = 133000000000000000ull;
    static constexpr uint64_t kYoung = kOld + 300 * kSecond;

    tabletest::TableClock clock_{kOld};  // before the table: it outlives the table's last use
    CNC_PluginAlarms table_{42};
    HostLog log_;
};

}  // namespace

TEST_F(AlarmExpiry, OneWalkPastManyFreshAlarmsRemovesTheStaleOnesInKeyOrder) {
    // Fresh alarms before the stale ones in key order: a walk that starts again from the first key for
    // every removal costs fresh x stale steps (here 4 * 10^9) and takes minutes.
    constexpr uint32_t kFresh = 200000;
    constexpr uint32_t kStale = 20000;
    clock_.Set(kYoung);
    for (uint32_t key = 0; key < kFresh; ++key) table_.UpdateAlarm(key, "fresh", 2, 0);
    // Above them stale and fresh keys alternate: the walk must skip the fresh ones it meets.
    for (uint32_t n = 0; n < 2 * kStale; ++n) {
        clock_.Set(n % 2 == 0 ? kOld : kYoung);
        table_.UpdateAlarm(kFresh + n, "upper", 2, 0);
    }
    table_.SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log_.First(), log_.Second());
    clock_.Set(kYoung);

    const auto start = std::chrono::steady_clock::now();
    // The walk also ends when asked, so a mutant that repeats from the start cannot hold the test for long.
    table_.ExpireAlarms(kOld + 1, [start] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(30); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const std::vector<uint32_t> removed = log_.Removed();
    ASSERT_EQ(removed.size(), kStale);
    for (uint32_t n = 0; n < kStale; ++n) ASSERT_EQ(removed[n], kFresh + 2 * n) << "each stale key once, ascending";
    EXPECT_TRUE(table_.HasAlarm(0));
    EXPECT_TRUE(table_.HasAlarm(kFresh + 1));
    EXPECT_TRUE(table_.HasAlarm(kFresh + 2 * kStale - 1));
    EXPECT_FALSE(table_.HasAlarm(kFresh + 2 * kStale - 2));
}

TEST_F(AlarmExpiry, AStopRequestEndsTheWalkBetweenTwoRemovals) {
    for (uint32_t key = 9; key < 109; ++key) table_.UpdateAlarm(key, "stale", 2, 0);
    table_.SetAlarmClbk(&HostLog::OnAlarm, &HostLog::OnAlarmState, log_.First(), log_.Second());
    clock_.Set(kYoung);
    // Asked before each removal: the stop comes once ten were made.
    table_.ExpireAlarms(kOld + 1, [this] { return log_.Count(Note::Presence) >= 10; });
    std::vector<uint32_t> expected;
    for (uint32_t key = 9; key < 19; ++key) expected.push_back(key);
    EXPECT_EQ(log_.Removed(), expected);
    EXPECT_TRUE(table_.HasAlarm(19));
    // The next pass removes the rest, from the lowest key on.
    log_.Clear();
    table_.ExpireAlarms(kOld + 1);
    const std::vector<uint32_t> rest = log_.Removed();
    ASSERT_EQ(rest.size(), 90u);
    EXPECT_EQ(rest.front(), 19u);
    EXPECT_EQ(rest.back(), 108u);
    // A stop asked before the walk removes nothing.
    table_.UpdateAlarm(200, "stale", 2, 0);
    clock_.Set(kYoung + 300 * kSecond);
    table_.ExpireAlarms(kYoung + 1, [] { return true; });
    EXPECT_TRUE(table_.HasAlarm(200));
}

TEST_F(AlarmExpiry, AlarmsTheHostAddsFromARemovalNoticeAreFreshAndStay) {
    // The host answers a removal by re-adding the key and a key behind it: both are fresh.
    struct Reentry {
        CNC_PluginAlarms* table;
        std::vector<uint32_t> removed;
        static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t,
                                           uint32_t, uintptr_t first) {
            auto* self = reinterpret_cast<Reentry*>(first);
            if (present != 0) return 1;
            self->removed.push_back(key);
            self->table->UpdateAlarm(key, "again", 2, 0);
            self->table->UpdateAlarm(key + 1000, "behind", 2, 0);
            return 1;
        }
    } reentry{&table_, {}};
    for (uint32_t key = 9; key < 14; ++key) table_.UpdateAlarm(key, "stale", 2, 0);
    clock_.Set(kYoung);
    table_.SetAlarmClbk(&Reentry::OnAlarm, nullptr, reinterpret_cast<uintptr_t>(&reentry), 0);
    table_.ExpireAlarms(kOld + 1);
    EXPECT_THAT(reentry.removed, ::testing::ElementsAre(9u, 10u, 11u, 12u, 13u));
    for (uint32_t key = 9; key < 14; ++key) {
        EXPECT_TRUE(table_.HasAlarm(key));
        EXPECT_TRUE(table_.HasAlarm(key + 1000));
    }
}
