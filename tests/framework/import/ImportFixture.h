// An import-model device behind the exported interface, with a recorder for the import callback and a
// fake time (the framework's clock and the pacing sleep of the library's framework copy).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ImportModelControl.h"
#include "NCPluginLibrary.h"

namespace importtest {

// FILETIME units.
constexpr int64_t kSecond = 10000000;
constexpr uint64_t kNow = 133000000000000000ull;  // the fake clock's start (2022)

struct Status {
    uint32_t importId;
    uint32_t status;
    std::string text;
    bool operator==(const Status& o) const {
        return importId == o.importId && status == o.status && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << "{" << s.importId << ", " << s.status << ", \"" << s.text << "\"}";
}

// Collects what the import callback hears; the second context is the recorder.
class StatusRecorder {
public:
    static uint32_t NC_STDCALL Clbk(uintptr_t second, uint32_t importId, uint32_t status, const char* text,
                                    uintptr_t first) {
        auto* self = reinterpret_cast<StatusRecorder*>(second);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_firstOk = self->m_firstOk && first == kFirstContext;
        self->m_statuses.push_back({importId, status, text != nullptr ? text : "(null)"});
        self->m_changed.notify_all();
        return 0;
    }
    static constexpr uintptr_t kFirstContext = 0x5eed;

    std::vector<Status> Statuses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_statuses.size() >= n; });
    }
    bool FirstContextAlwaysPassed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstOk;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
    bool m_firstOk = true;
};

// The fake time the library's framework reads while installed.
class FakeTime {
public:
    static std::atomic<uint64_t>& Now() {
        static std::atomic<uint64_t> now{kNow};
        return now;
    }
    static uint64_t Clock() { return Now().load(); }
    // Records the pacing sleep and returns at once.
    static void Sleep(uint32_t milliseconds) {
        std::lock_guard<std::mutex> lock(Mutex());
        Sleeps().push_back(milliseconds);
    }
    static std::vector<uint32_t> RecordedSleeps() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Sleeps();
    }
    static void Reset() {
        Now() = kNow;
        std::lock_guard<std::mutex> lock(Mutex());
        Sleeps().clear();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<uint32_t>& Sleeps() {
        static std::vector<uint32_t> s;
        return s;
    }
};

class ImportLibrary {
public:
    static nchost::PluginLibrary& Get() {
        static nchost::PluginLibrary library(NC_IMPORTMODEL_PATH);
        return library;
    }
    template <typename Fn>
    static Fn Hook(const char* name) {
        return reinterpret_cast<Fn>(Get().Symbol(name));
    }
};

// Waits until pred holds (polling); false after the time-out.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ImportDevice : public ::testing::Test {
public:
    static const nchost::PluginExports& api() { return ImportLibrary::Get().Api(); }

protected:
    // Fake time unless a test says otherwise before SetUp.
    virtual bool UseFakeTime() const { return true; }

    void SetUp() override {
        FakeTime::Reset();
        SetTime(UseFakeTime());
        device_ = ImportLibrary::Hook<decltype(&ImportModel_Create)>("ImportModel_Create")(1, "root", "pass", 80,
                                                                                           "127.0.0.1");
        ASSERT_NE(device_, nullptr);
        model_ = ImportLibrary::Hook<decltype(&ImportModel_Control)>("ImportModel_Control")(device_);
        api().SetImportClbk(1, 2, 3, &StatusRecorder::Clbk, StatusRecorder::kFirstContext,
                            reinterpret_cast<uintptr_t>(&recorder_), device_);
    }
    void TearDown() override {
        if (device_ != nullptr) api().Quit(device_);
        SetTime(false);
    }

    static void SetTime(bool fake) {
        auto set = ImportLibrary::Hook<decltype(&ImportModel_SetTime)>("ImportModel_SetTime");
        if (fake) {
            set(&FakeTime::Clock, &FakeTime::Sleep);
        } else {
            set(nullptr, nullptr);
        }
    }

    uint64_t Now() const {
        if (UseFakeTime()) return FakeTime::Now();
        const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return 116444736000000000ull + static_cast<uint64_t>(since1970.count()) * 10;
    }
    // A range of the given length that ended a minute before now.
    int32_t Start(uint32_t id, int64_t length = 10 * kSecond, int32_t bandwidth = 1000, uint32_t extra = 0) {
        const uint64_t to = Now() - 60 * kSecond;
        return api().StartImport(id, 0, to - static_cast<uint64_t>(length), to, bandwidth, extra, device_);
    }
    // Waits for the worker to clear the running flag.
    bool WaitIdle() {
        return Eventually([&] { return !model_->ImportRunning(); });
    }

    NCDeviceHandle device_ = nullptr;
    IImportModel* model_ = nullptr;
    StatusRecorder recorder_;
};

}  // namespace importtest
