// The auxiliary-event table of the device object (linked, no library load).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CNCDeferredNotices.h"
#include "CNCOwnThreadScope.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"
#include "TableTestSupport.h"

using tabletest::HostLog;
using tabletest::Note;

namespace {

constexpr uint64_t kSecond = 10000000;

class AuxTable : public ::testing::Test {
protected:
    void SetUp() override { device_.SetAuxClbk(&HostLog::OnAux, &HostLog::OnAuxState, log_.First(), log_.Second()); }
    void TearDown() override {
        log_.Settle();
        EXPECT_TRUE(log_.ContextsInPlace());
    }
    NCAuxEventInfo Event(uint32_t key) {
        NCAuxEventInfo e;
        EXPECT_TRUE(device_.GetAuxEvent(key, &e)) << key;
        return e;
    }

    CNetworkCamera device_{1, "u", "p", 80, "10.0.0.5"};
    HostLog log_;
};

}  // namespace

TEST_F(AuxTable, InsertNotifiesOnceAndARepeatOnlyRefreshes) {
    device_.UpdateAuxEvent(2, "", 0);
    device_.UpdateAuxEvent(2, "", 0);
    auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 2u);
    EXPECT_EQ(notes[0].present, 1u);
    EXPECT_EQ(notes[0].text, "");
    EXPECT_EQ(notes[0].flag, 0u);
    // A name for an output found without one: notified with this call's flag, stored state kept.
    device_.UpdateAuxEvent(2, "Siren", 1);
    notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].text, "Siren");
    EXPECT_EQ(notes[1].flag, 1u);
    EXPECT_EQ(Event(2).text, "Siren");
    EXPECT_EQ(Event(2).state, 0u);
    // A new key stores its flag as the state.
    device_.UpdateAuxEvent(3, "Light", 1);
    EXPECT_EQ(Event(3).state, 1u);
}

TEST_F(AuxTable, EveryStateCallOnAKnownKeyNotifies) {
    device_.UpdateAuxEvent(2, "", 0);
    log_.Clear();
    device_.SetAuxState(2, 1);
    device_.SetAuxState(2, 1);
    device_.SetAuxState(7, 1);
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    for (const Note& n : notes) {
        EXPECT_EQ(n.kind, Note::State);
        EXPECT_EQ(n.state, 1u);
        EXPECT_EQ(n.key, 2u);
    }
    EXPECT_EQ(Event(2).state, 1u);
    EXPECT_FALSE(device_.GetAuxEvent(7, nullptr));
}

// As the alarm table's: a state held back inside a locked export is told unless a state set meanwhile
// on another thread has been told, which stays the last one the host hears.
TEST_F(AuxTable, AHeldBackStateIsToldUnlessOvertaken) {
    struct Case {
        const char* name;
        bool overtaken;
        std::vector<uint32_t> heard;
    };
    const Case cases[] = {
        {"not overtaken", false, {1}},
        {"overtaken on another thread", true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.UpdateAuxEvent(2, "Relay", 0);
        log_.Clear();
        {
            CNCDeferredNotices notices(&device_);
            device_.SetAuxState(2, 1);
            EXPECT_TRUE(log_.Notes().empty()) << "held back while the export runs";
            if (c.overtaken) std::thread([this] { device_.SetAuxState(2, 0); }).join();
        }
        std::vector<uint32_t> heard;
        for (const Note& n : log_.Notes()) {
            EXPECT_EQ(n.kind, Note::State);
            heard.push_back(n.state);
        }
        EXPECT_EQ(heard, c.heard);
        device_.RemoveAuxEvent(2);
    }
}

// As the alarm table's: after a Quit from a notice on a thread the device runs, nothing more of the
// device reaches the host from that thread. The scope frees the device when it ends.
TEST(AuxTableLife, AThreadThatQuitFromANoticeTellsTheHostNothingMore) {
    HostLog log;
    auto* device = new CNetworkCamera(1, "u", "p", 80, "10.0.0.5");
    device->SetAuxClbk(&HostLog::OnAux, &HostLog::OnAuxState, log.First(), log.Second());
    device->UpdateAuxEvent(2, "Relay", 0);
    device->UpdateAuxEvent(3, "Siren", 0);
    // A module's configuration change passes through the device as well.
    struct ConfigChanges {
        static uint32_t NC_STDCALL Clbk(uintptr_t second, const char*, uintptr_t) {
            ++*reinterpret_cast<std::atomic<int>*>(second);
            return 1;
        }
    };
    std::atomic<int> configChanges{0};
    device->SetConfigChangedClbk(&ConfigChanges::Clbk, 0, reinterpret_cast<uintptr_t>(&configChanges));
    log.Clear();
    std::thread([device] {
        CNCOwnThreadScope scope(device, nullptr);
        device->SetAuxState(2, 1);  // before the Quit: heard
        CNetworkCamera::ProtConfigChangedClbk("changed", device);
        scope.DeleteDeviceAtEnd();  // what Quit does from the notice
        device->UpdateAuxEvent(4, "Light", 0);
        device->SetAuxState(2, 0);
        device->RemoveAuxEvent(2);
        device->ExpireAuxEvents(~uint64_t{0} >> 1);
        CNetworkCamera::ProtConfigChangedClbk("changed again", device);
    }).join();
    const auto notes = log.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, Note::State);
    EXPECT_EQ(notes[0].key, 2u);
    EXPECT_EQ(configChanges.load(), 1);
}

TEST_F(AuxTable, RemoveNotifiesWithTheStoredTextAndFlagZero) {
    device_.RemoveAuxEvent(5);
    EXPECT_TRUE(log_.Notes().empty());
    device_.UpdateAuxEvent(5, "Gate", 1);
    device_.RemoveAuxEvent(5);
    device_.RemoveAuxEvent(5);
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].present, 0u);
    EXPECT_EQ(notes[1].text, "Gate");
    EXPECT_EQ(notes[1].flag, 0u);
}

TEST_F(AuxTable, ExpiryRemovesStaleEventsAndStateDoesNotRefresh) {
    device_.UpdateAuxEvent(1, "a", 0);
    device_.UpdateAuxEvent(4, "b", 1);
    const uint64_t t = Event(1).lastRefresh;
    device_.SetAuxState(1, 1);
    EXPECT_EQ(Event(1).lastRefresh, t) << "state changes do not keep an event alive";
    log_.Clear();
    device_.ExpireAuxEvents(t - 1 * kSecond);  // refreshed 239 s before the pass
    EXPECT_TRUE(log_.Notes().empty());
    device_.ExpireAuxEvents(Event(4).lastRefresh + 1 * kSecond);  // 241 s
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].key, 1u) << "in key order";
    EXPECT_EQ(notes[0].present, 0u);
    EXPECT_EQ(notes[0].text, "a");
    EXPECT_EQ(notes[0].flag, 0u);
    EXPECT_EQ(notes[1].key, 4u);
    EXPECT_FALSE(device_.GetAuxEvent(4, nullptr));
}

TEST_F(AuxTable, EveryNoticeComesWithTheTableFree) {
    device_.UpdateAuxEvent(9, "seed", 0);
    log_.Clear();
    log_.SetProbe([this] { (void)device_.GetAuxEvent(9, nullptr); }, std::chrono::seconds(2));
    device_.UpdateAuxEvent(2, "x", 0);
    device_.SetAuxState(2, 1);
    device_.RemoveAuxEvent(2);
    device_.UpdateAuxEvent(3, "y", 0);
    device_.ExpireAuxEvents(Event(3).lastRefresh + 1);
    log_.SetProbe(nullptr, std::chrono::milliseconds(0));
    log_.Settle();
    const auto notes = log_.Notes();
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_THAT(tabletest::LockRuleBreaches(notes), ::testing::IsEmpty());
}

TEST_F(AuxTable, UnsetCallbacksAreSkipped) {
    device_.SetAuxClbk(nullptr, nullptr, 0, 0);
    device_.UpdateAuxEvent(1, "a", 0);
    device_.SetAuxState(1, 1);
    device_.RemoveAuxEvent(1);
    EXPECT_FALSE(device_.GetAuxEvent(1, nullptr));
    EXPECT_TRUE(log_.Notes().empty());
}

TEST(AuxTableThreads, ConcurrentUsers) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    HostLog log;
    device.SetAuxClbk(&HostLog::OnAux, &HostLog::OnAuxState, log.First(), log.Second());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&device, t] {
            for (int i = 0; i < 2000; ++i) {
                const uint32_t key = uint32_t((i + t) % 5);
                switch ((i * 7 + t) % 4) {
                case 0: device.UpdateAuxEvent(key, i % 2 ? "a" : "b", uint8_t(i % 2)); break;
                case 1: device.SetAuxState(key, uint8_t(i % 2)); break;
                case 2: device.RemoveAuxEvent(key); break;
                default: device.ExpireAuxEvents(0); break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(log.ContextsInPlace());
}

namespace {

class AuxExpiry : public AuxTable {
protected:
    static constexpr uint64_t kOld = 133000000000000000ull;
    static constexpr uint64_t kYoung = kOld + 300 * kSecond;

    void SetUp() override {}  // Listen() sets the table up, after the test has filed its events
    void Listen() { AuxTable::SetUp(); }

    tabletest::TableClock clock_{kOld};
};

}  // namespace

TEST_F(AuxExpiry, OneWalkPastManyFreshEventsRemovesTheStaleOnesInKeyOrder) {
    // Fresh events before the stale ones in key order: a walk that starts again from the first key for
    // every removal costs fresh x stale steps and takes minutes.
    constexpr uint32_t kFresh = 200000;
    constexpr uint32_t kStale = 20000;
    clock_.Set(kYoung);
    for (uint32_t key = 0; key < kFresh; ++key) device_.UpdateAuxEvent(key, "fresh", 0);
    for (uint32_t n = 0; n < 2 * kStale; ++n) {
        clock_.Set(n % 2 == 0 ? kOld : kYoung);
        device_.UpdateAuxEvent(kFresh + n, "upper", 0);
    }
    Listen();
    clock_.Set(kYoung);

    const auto start = std::chrono::steady_clock::now();
    // The walk ends when asked, so a walk that repeats from the start cannot hold the test for long.
    device_.ExpireAuxEvents(kOld + 1,
                            [start] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(30); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const std::vector<uint32_t> removed = log_.Removed();
    ASSERT_EQ(removed.size(), kStale);
    for (uint32_t n = 0; n < kStale; ++n) ASSERT_EQ(removed[n], kFresh + 2 * n) << "each stale key once, ascending";
    EXPECT_TRUE(device_.GetAuxEvent(0, nullptr));
    EXPECT_TRUE(device_.GetAuxEvent(kFresh + 2 * kStale - 1, nullptr));
    EXPECT_FALSE(device_.GetAuxEvent(kFresh + 2 * kStale - 2, nullptr));
}

TEST_F(AuxExpiry, AStopRequestEndsTheWalkBetweenTwoRemovals) {
    for (uint32_t key = 1; key < 101; ++key) device_.UpdateAuxEvent(key, "stale", 0);
    Listen();
    clock_.Set(kYoung);
    // Asked before each removal: the stop comes once ten were made.
    device_.ExpireAuxEvents(kOld + 1, [this] { return log_.Removed().size() >= 10; });
    std::vector<uint32_t> expected;
    for (uint32_t key = 1; key < 11; ++key) expected.push_back(key);
    EXPECT_EQ(log_.Removed(), expected);
    EXPECT_TRUE(device_.GetAuxEvent(11, nullptr));
    // The next pass removes the rest, from the lowest key on.
    log_.Clear();
    device_.ExpireAuxEvents(kOld + 1);
    const std::vector<uint32_t> rest = log_.Removed();
    ASSERT_EQ(rest.size(), 90u);
    EXPECT_EQ(rest.front(), 11u);
    EXPECT_EQ(rest.back(), 100u);
}
