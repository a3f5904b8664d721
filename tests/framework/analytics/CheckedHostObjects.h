// Host decoders and an analytics engine for the concurrency tests: they count what a sound attachment
// never does to them (a frame, tick or metadata document before Start or after Stop, a Stop while one of
// their calls is still under way) into a record that outlives them, and they write to memory of their
// own on every call, so that a call reaching a released object shows under ASan and TSan. Their calls
// allocate nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "NCDecoderAnalyticsApi.h"

namespace checked {

// Lives as long as the test; every counter but the first two must stay 0.
struct Violations {
    std::atomic<uint64_t> calls{0};      // OnFrame, Tick and OnMetaData that reached a started object
    std::atomic<int64_t> live{0};        // host objects not yet destroyed
    std::atomic<uint64_t> notStarted{0}; // a call before Start
    std::atomic<uint64_t> afterStop{0};  // a call that began after Stop
    std::atomic<uint64_t> stopDuring{0}; // Stop (or the destruction) came while a call was under way
    std::atomic<uint64_t> wrongChannel{0};

    uint64_t Faults() const { return notStarted + afterStop + stopDuring + wrongChannel; }
};

// Busy for about the given time, so that a stop racing the call meets it under way.
inline void Busy(std::chrono::nanoseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

enum class State : int { Created, Started, Stopped };

// The checks that decoders and the engine share.
class CheckedObject {
public:
    explicit CheckedObject(Violations* v) : m_v(v), m_scratch(std::make_unique<uint32_t[]>(16)) { ++m_v->live; }
    ~CheckedObject() {
        if (m_busy.load() != 0) ++m_v->stopDuring;
        --m_v->live;
    }
    CheckedObject(const CheckedObject&) = delete;
    CheckedObject& operator=(const CheckedObject&) = delete;

    void MarkStarted() { m_state = State::Started; }
    void MarkStopped() {
        if (m_busy.load() != 0) ++m_v->stopDuring;
        m_state = State::Stopped;
    }
    // One call of the host's object: checked on entry and on the way out, busy in between.
    void Call(uint32_t value, std::chrono::nanoseconds busy) {
        m_busy.fetch_add(1);
        Check();
        m_scratch[value % 16] += 1;  // the object's own memory: a released object shows here
        Busy(busy);
        Check();
        m_busy.fetch_sub(1);
        ++m_v->calls;
    }
    Violations* Record() const { return m_v; }

private:
    void Check() {
        const State s = m_state.load();
        if (s == State::Created) ++m_v->notStarted;
        if (s == State::Stopped) ++m_v->afterStop;
    }

    Violations* m_v;
    std::atomic<State> m_state{State::Created};
    std::atomic<int> m_busy{0};
    std::unique_ptr<uint32_t[]> m_scratch;  // written by one stream's thread at a time
};

class CheckedDecoder final : public INC_CameraDecoder, public CheckedObject {
public:
    CheckedDecoder(Violations* v, uint32_t decoderId, uint32_t decoderChannel, std::chrono::nanoseconds busy)
        : CheckedObject(v), m_busyFor(busy) {
        id = decoderId;
        channel = decoderChannel;
    }
    void Reserved0() override {}
    void Reserved1() override {}
    void Start() override { MarkStarted(); }
    void Stop() override { MarkStopped(); }
    void Tick() override { Call(0, std::chrono::nanoseconds(0)); }
    void OnFrame(const uint8_t*, uint32_t length, uintptr_t, uint64_t, NCFrameInfo* info) override {
        // The test's frames carry their stream index in the record's last module word.
        if (info == nullptr || info->moduleWords[3] != channel) ++Record()->wrongChannel;
        Call(length, m_busyFor);
    }

private:
    std::chrono::nanoseconds m_busyFor;
};

// Makes decoders with ids 1, 2, ...; remembers the id it made last per channel. Keeps no reference.
class CheckedDecoderFactory final : public INC_CameraDecoderFactory {
public:
    CheckedDecoderFactory(Violations* v, std::chrono::nanoseconds busy) : m_v(v), m_busy(busy) {}
    void Reserved0() override {}
    std::shared_ptr<INC_CameraDecoder> Create(uint32_t, uint32_t channel, uintptr_t, CNC_DecoderAndAnalytics*,
                                              NCErrorLogSink*) override {
        const uint32_t id = m_nextId.fetch_add(1);
        if (channel < lastId.size()) lastId[channel] = id;
        return std::make_shared<CheckedDecoder>(m_v, id, channel, m_busy);
    }
    std::array<std::atomic<uint32_t>, 4> lastId{};

private:
    Violations* m_v;
    std::chrono::nanoseconds m_busy;
    std::atomic<uint32_t> m_nextId{1};
};

class CheckedEngine final : public INC_CameraAnalytics, public CheckedObject {
public:
    explicit CheckedEngine(Violations* v) : CheckedObject(v) {}
    void Reserved0() override {}
    void Reserved1() override {}
    void Start(uintptr_t) override { MarkStarted(); }
    void Reserved3() override {}
    void StreamStarted(uint32_t) override {}
    void StreamStopped(uint32_t) override {}
    void SetMotionEnabled(uint32_t) override { ++motionCalls; }
    int32_t SendJSON(const char*, char* out, uint32_t size) override {
        if (out != nullptr && size > 0) out[0] = '\0';
        return 17;
    }
    int32_t SendConfig(uintptr_t) override { return 18; }
    int32_t GetConfig(char* out, uint32_t size) override {
        if (out != nullptr && size > 0) out[0] = '\0';
        return 19;
    }
    // Ticks come between runs too; only metadata is checked against Start and Stop.
    void Tick() override { ++ticks; }
    void Stop() override { MarkStopped(); }
    bool OnMetaData(uintptr_t, uintptr_t length, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
        Call(static_cast<uint32_t>(length), std::chrono::microseconds(2));
        ++documents;
        return false;  // the host still gets every document
    }

    std::atomic<uint64_t> ticks{0};
    std::atomic<uint64_t> documents{0};
    std::atomic<uint64_t> motionCalls{0};
};

class CheckedAnalyticsFactory final : public INC_CameraAnalyticsFactory {
public:
    explicit CheckedAnalyticsFactory(Violations* v) : m_v(v) {}
    void Reserved0() override {}
    std::shared_ptr<INC_CameraAnalytics> Create(uint32_t, uint8_t, CNC_DecoderAndAnalytics*, NCErrorLogSink*) override {
        ++creates;
        auto engine = std::make_shared<CheckedEngine>(m_v);
        made = engine;
        return engine;
    }
    std::atomic<uint32_t> creates{0};
    std::weak_ptr<CheckedEngine> made;

private:
    Violations* m_v;
};

}  // namespace checked
