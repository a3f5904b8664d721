// The decoder and analytics attachment through its exports, with host factories, decoders and an
// engine written here: the hooks in front of the host's video and metadata callbacks, the chain they
// form, the engine's life and its text exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CTestModelCamera.h"
#include "NCDecoderAnalyticsApi.h"
#include "NCPluginApi.h"
#include "TestModelExports.h"

namespace {

// What the host objects and callbacks saw, in order.
struct Log {
    // All fakes and callbacks of a test write to one list, so comparing it checks the order of
    // calls across objects as well as the calls themselves.
    std::vector<std::string> events;
    void Add(const std::string& e) { events.push_back(e); }
};

class FakeDecoder final : public INC_CameraDecoder {
public:
    // id and channel belong to the interface's base object, not to this class; they are filled
    // here from what the factory was asked for.
    FakeDecoder(Log* log, uint32_t decoderId, uint32_t decoderChannel) : m_log(log) {
        id = decoderId;
        channel = decoderChannel;
    }
    // Written when the last reference goes, so a test can see that a decoder is released, and that
    // this comes after its stop.
    ~FakeDecoder() { m_log->Add("decoder" + std::to_string(id) + " destroyed"); }
    void Reserved0() override {}
    void Reserved1() override {}
    void Start() override { m_log->Add("decoder" + std::to_string(id) + " start"); }
    void Stop() override { m_log->Add("decoder" + std::to_string(id) + " stop"); }
    void Tick() override { m_log->Add("decoder" + std::to_string(id) + " tick"); }
    // The log keeps the length and not the content. Tests therefore send frames of different
    // lengths to tell them apart.
    void OnFrame(const uint8_t*, uint32_t length, uintptr_t, uint64_t, NCFrameInfo*) override {
        m_log->Add("decoder" + std::to_string(id) + " frame " + std::to_string(length));
    }

private:
    Log* m_log;
};

class FakeDecoderFactory final : public INC_CameraDecoderFactory {
public:
    explicit FakeDecoderFactory(Log* log) : m_log(log) {}
    void Reserved0() override {}
    std::shared_ptr<INC_CameraDecoder> Create(uint32_t version, uint32_t channel, uintptr_t word,
                                              CNC_DecoderAndAnalytics* owner, NCErrorLogSink* sink) override {
        EXPECT_EQ(version, 1u);
        EXPECT_NE(owner, nullptr);
        EXPECT_NE(sink, nullptr);
        m_log->Add("create decoder channel " + std::to_string(channel) + " word " + std::to_string(word));
        // The request is logged before the empty answer, and no id is used up by it.
        if (answerEmpty) return {};
        return std::make_shared<FakeDecoder>(m_log, nextId++, channel);
    }
    bool answerEmpty = false;
    // Ids follow the order of creation and are unrelated to channels: the first decoder made is 1
    // on whichever channel. StopVideoDecoding takes this id, not the channel.
    uint32_t nextId = 1;

private:
    Log* m_log;
};

class FakeEngine final : public INC_CameraAnalytics {
public:
    explicit FakeEngine(Log* log) : m_log(log) {}
    void Reserved0() override {}
    void Reserved1() override {}
    void Start(uintptr_t word) override { m_log->Add("engine start " + std::to_string(word)); }
    void Reserved3() override {}
    void StreamStarted(uint32_t channel) override { m_log->Add("engine stream started " + std::to_string(channel)); }
    void StreamStopped(uint32_t channel) override { m_log->Add("engine stream stopped " + std::to_string(channel)); }
    void SetMotionEnabled(uint32_t value) override { m_log->Add("engine motion " + std::to_string(value)); }
    // The text "throw" raises an exception, for checking how the export handles a failing host
    // object. Other texts are echoed, and the 17 lets a test see that the engine's own return
    // value comes through.
    int32_t SendJSON(const char* in, char* out, uint32_t size) override {
        if (in != nullptr && std::string(in) == "throw") throw std::runtime_error("engine failure");
        std::snprintf(out, size, "echo %s", in);
        return 17;
    }
    // Returns the argument plus one, so 4 gives 5: one result shows that the word arrived and that
    // the answer came back.
    int32_t SendConfig(uintptr_t word) override { return static_cast<int32_t>(word) + 1; }
    int32_t GetConfig(char* out, uint32_t size) override {
        std::snprintf(out, size, "config");
        return 0;
    }
    void Tick() override { m_log->Add("engine tick"); }
    void Stop() override { m_log->Add("engine stop"); }
    // Logs the first six characters of the document, so the text must have at least six bytes.
    // Returning true consumes the document, and the callback behind the engine is then not called.
    bool OnMetaData(uintptr_t text, uintptr_t length, uintptr_t, uintptr_t, uintptr_t, uintptr_t kind) override {
        m_log->Add("engine metadata kind " + std::to_string(kind) + " " +
                   std::string(reinterpret_cast<const char*>(text), 6) + " " + std::to_string(length > 0));
        // While consume is set, the right side is not evaluated and calls stays as it is. With
        // consume off, consumeAt = 3 lets two calls pass and consumes the third.
        return consume || ++calls >= consumeAt;
    }
    bool consume = false;
    // Consumes from this call on (counted over the engine's life), so that a chain that led back to
    // the engine would end instead of running away.
    size_t calls = 0;
    // The largest size_t, a count no test reaches, so consumption by count is off until a test
    // sets it.
    size_t consumeAt = SIZE_MAX;

private:
    Log* m_log;
};

class FakeAnalyticsFactory final : public INC_CameraAnalyticsFactory {
public:
    explicit FakeAnalyticsFactory(Log* log) : m_log(log) {}
    void Reserved0() override {}
    std::shared_ptr<INC_CameraAnalytics> Create(uint32_t version, uint8_t aiEnabled, CNC_DecoderAndAnalytics* owner,
                                                NCErrorLogSink* sink) override {
        EXPECT_EQ(version, 1u);
        EXPECT_NE(owner, nullptr);
        EXPECT_NE(sink, nullptr);
        m_log->Add("create engine ai " + std::to_string(aiEnabled));
        // The factory keeps a reference of its own next to the one it returns. Tests use it to
        // steer the engine, but the engine then also outlives the device unless this reference is
        // reset.
        engine = std::make_shared<FakeEngine>(m_log);
        return engine;
    }
    std::shared_ptr<FakeEngine> engine;

private:
    Log* m_log;
};

// The two host words arrive in swapped places: the second one is the first parameter and the first
// one the last. The log pointer travels in the first, so mixing them up would cast a plain number
// to a pointer.
uint32_t NC_STDCALL HostVideo(uintptr_t second, const uint8_t*, uint32_t length, uintptr_t, uint64_t, NCFrameInfo*,
                              int32_t streamIndex, uintptr_t first) {
    reinterpret_cast<Log*>(first)->Add("host frame " + std::to_string(length) + " stream " +
                                       std::to_string(streamIndex) + " second " + std::to_string(second));
    return 5;
}

// Takes the log from its last parameter too. The kind is logged so that the host's entry can be
// matched with the engine's entry for the same document.
uint32_t NC_STDCALL HostMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t kind, uintptr_t first) {
    reinterpret_cast<Log*>(first)->Add("host metadata kind " + std::to_string(kind));
    return 0;
}

class Attachment : public ::testing::Test {
protected:
    void SetUp() override {
        m_device = TestModel_Create(1, "u", "p", 80, "127.0.0.1");
        ASSERT_NE(m_device, nullptr);
    }
    // A test that calls Quit itself must set m_device to null, or the device would be released a
    // second time here.
    void TearDown() override {
        if (m_device != nullptr) Quit(m_device);
    }
    // Sends a zero-filled frame through the device's delivery path, where the decoders' hooks and
    // the host's callback are reached in chain order. The buffer lives until the call returns,
    // which is enough because the fakes read nothing from it later.
    uint32_t Frame(int32_t streamIndex, uint32_t length = 10) {
        std::vector<uint8_t> data(length, 0);
        NCFrameInfo info{};
        return TestModel_DeliverFrame(m_device, data.data(), length, &info, streamIndex);
    }
    // Registers the log as the first word and 9 as the second, hence the "second 9" in the
    // expected host entries.
    void HostVideoCallback() { SetVideoClbk(&HostVideo, reinterpret_cast<uintptr_t>(&m_log), 9, m_device); }
    // Hands out the events since the last call and empties the log. Calls whose result is ignored
    // drop the events of the preparation, so that the next comparison sees just the step under
    // test.
    std::vector<std::string> Take() {
        std::vector<std::string> events;
        events.swap(m_log.events);
        return events;
    }

    // Lives in the fixture and so outlasts the device, whose decoders and engine still write to it
    // while TearDown quits it.
    Log m_log;
    NCDeviceHandle m_device = nullptr;
};

using Events = std::vector<std::string>;

TEST_F(Attachment, DevicesHaveNoFactoriesOfTheirOwn) {
    EXPECT_EQ(CreateDecoderFactory(m_device), nullptr);
    EXPECT_EQ(CreateAnalyticsFactory(m_device), nullptr);
    // A null factory must be accepted, since that is what the two calls above hand out.
    DeleteFactory(nullptr);
}

TEST_F(Attachment, DecoderStartIsRefusedWithoutFactoryProductOrValidChannel) {
    HostVideoCallback();
    EXPECT_FALSE(StartVideoDecoding(0, 0, m_device)) << "no factory";
    auto factory = std::make_shared<FakeDecoderFactory>(&m_log);
    SetDecoderFactory(factory, m_device);
    // Channels run from 0 to 3, so 4 is the first invalid one. The factory is already set here,
    // which leaves the channel as the reason for the refusal.
    EXPECT_FALSE(StartVideoDecoding(4, 0, m_device));
    factory->answerEmpty = true;
    // Now the channel is valid and the factory is asked, but it answers with an empty pointer. The
    // start has to fail without leaving a hook behind, which the frame below confirms.
    EXPECT_FALSE(StartVideoDecoding(0, 0, m_device));
    Take();
    // The callback path is the host's own still.
    Frame(0);
    EXPECT_EQ(Take(), (Events{"host frame 10 stream 0 second 9"}));
}

TEST_F(Attachment, DecoderSeesOnlyItsChannelAndTheHostStillSeesEveryFrame) {
    HostVideoCallback();
    SetDecoderFactory(std::make_shared<FakeDecoderFactory>(&m_log), m_device);
    // The channel and the word 42 must both reach the factory unchanged, and the new decoder is
    // started before the call returns.
    ASSERT_TRUE(StartVideoDecoding(1, 42, m_device));
    EXPECT_EQ(Take(), (Events{"create decoder channel 1 word 42", "decoder1 start"}));
    EXPECT_FALSE(StartVideoDecoding(1, 0, m_device)) << "one decoder per channel";
    Take();

    // Channel 0 has no decoder, so just the host sees this frame. The next one is on channel 1 and
    // must reach the decoder first and then the host.
    Frame(0, 10);
    Frame(1, 11);
    EXPECT_EQ(Take(), (Events{"host frame 10 stream 0 second 9", "decoder1 frame 11",
                              "host frame 11 stream 1 second 9"}));

    // An id that was not given out is refused, and the running decoder is not disturbed: the next
    // comparison shows a single stop.
    EXPECT_FALSE(StopVideoDecoding(77, m_device));
    ASSERT_TRUE(StopVideoDecoding(1, m_device));
    // The decoder is destroyed within the stop call, after its own stop, so the device keeps no
    // reference to it.
    EXPECT_EQ(Take(), (Events{"decoder1 stop", "decoder1 destroyed"}));
    Frame(1, 12);
    EXPECT_EQ(Take(), (Events{"host frame 12 stream 1 second 9"}));
}

// Two decoders stopped in the order they started: the chain is mended, no hook refers to a released
// decoder, and the host's callback is back at the end.
TEST_F(Attachment, DecodersStoppedOutOfOrderLeaveASoundChain) {
    HostVideoCallback();
    SetDecoderFactory(std::make_shared<FakeDecoderFactory>(&m_log), m_device);
    ASSERT_TRUE(StartVideoDecoding(0, 0, m_device));  // id 1
    ASSERT_TRUE(StartVideoDecoding(2, 0, m_device));  // id 2, in front of id 1
    Take();
    Frame(0, 3);
    EXPECT_EQ(Take(), (Events{"decoder1 frame 3", "host frame 3 stream 0 second 9"}));

    // Decoder 1 sits between decoder 2 and the host. Removing it means that decoder 2's hook must
    // now lead to the host directly; if it still led to the old place, the frames below would
    // reach a released decoder or get lost.
    ASSERT_TRUE(StopVideoDecoding(1, m_device));
    Take();
    Frame(0, 4);
    // Goes through the hook that stayed: decoder 2 must see the frame and pass it on to the host.
    Frame(2, 5);
    EXPECT_EQ(Take(), (Events{"host frame 4 stream 0 second 9", "decoder2 frame 5", "host frame 5 stream 2 second 9"}));
    ASSERT_TRUE(StopVideoDecoding(2, m_device));
    Take();
    Frame(2, 6);
    EXPECT_EQ(Take(), (Events{"host frame 6 stream 2 second 9"}));
}

// Logs under another name than HostVideo, so that the entry shows which of the two registrations
// received the frame.
uint32_t NC_STDCALL NewHostVideo(uintptr_t, const uint8_t*, uint32_t length, uintptr_t, uint64_t, NCFrameInfo*,
                                 int32_t, uintptr_t first) {
    reinterpret_cast<Log*>(first)->Add("new host frame " + std::to_string(length));
    return 0;
}

uint32_t NC_STDCALL NewHostMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t kind,
                                    uintptr_t first) {
    reinterpret_cast<Log*>(first)->Add("new host metadata kind " + std::to_string(kind));
    return 0;
}

// The host registers a new callback while a decoder or the engine sits in front of the old one: the
// stop leaves the new registration in place instead of putting the old one back.
TEST_F(Attachment, RegistrationMadeDuringARunSurvivesTheStop) {
    HostVideoCallback();
    SetDecoderFactory(std::make_shared<FakeDecoderFactory>(&m_log), m_device);
    auto analytics = std::make_shared<FakeAnalyticsFactory>(&m_log);
    SetAnalyticFactory(analytics, m_device);
    SetMetaDataClbk(&HostMetadata, reinterpret_cast<uintptr_t>(&m_log), 0, m_device);
    // Makes the engine from the factory set above. Without this step StartAnalytics would answer
    // false.
    UpdateData(m_device);
    ASSERT_TRUE(StartVideoDecoding(0, 0, m_device));
    ASSERT_TRUE(StartAnalytics(0, m_device));
    // Both registrations change while the hooks are in place, so the callbacks remembered at the
    // start are out of date by the time of the two stops.
    SetVideoClbk(&NewHostVideo, reinterpret_cast<uintptr_t>(&m_log), 0, m_device);
    SetMetaDataClbk(&NewHostMetadata, reinterpret_cast<uintptr_t>(&m_log), 0, m_device);
    ASSERT_TRUE(StopVideoDecoding(1, m_device));
    ASSERT_TRUE(StopAnalytics(m_device));
    Take();
    Frame(0, 7);
    // Makes the device send one metadata document through its registered callback, which is how
    // these tests trigger metadata without a camera.
    reinterpret_cast<CNetworkCamera*>(m_device)->StartMetaDataOutput(100, 100);
    EXPECT_EQ(Take(), (Events{"new host frame 7", "new host metadata kind 0"}));
}

TEST_F(Attachment, EngineIsMadeOnceAndMayConsumeMetadata) {
    auto factory = std::make_shared<FakeAnalyticsFactory>(&m_log);
    SetAnalyticFactory(factory, m_device);
    SetMetaDataClbk(&HostMetadata, reinterpret_cast<uintptr_t>(&m_log), 0, m_device);
    EXPECT_FALSE(StartAnalytics(3, m_device)) << "no engine before UpdateData";
    // Set before UpdateData, because the factory receives the value when the engine is made; the
    // expected entry "ai 1" depends on this order.
    SetAI_Enabled(1, m_device);
    EXPECT_EQ(UpdateData(m_device), 0);
    // The second call must find the engine and leave it as it is, so the log holds a single
    // creation.
    EXPECT_EQ(UpdateData(m_device), 0);
    EXPECT_EQ(Take(), (Events{"create engine ai 1"}));

    auto* device = reinterpret_cast<CNetworkCamera*>(m_device);
    ASSERT_TRUE(StartAnalytics(3, m_device));
    EXPECT_FALSE(StartAnalytics(3, m_device)) << "a second start would chain the engine to itself";
    // The test reaches the device's engine through the reference the factory kept, and can change
    // its answer between two documents.
    factory->engine->consume = true;
    Take();
    device->StartMetaDataOutput(100, 100);
    EXPECT_EQ(Take(), (Events{"engine metadata kind 0 <metad 1"})) << "consumed: the host sees nothing";

    factory->engine->consume = false;
    device->StartMetaDataOutput(100, 100);
    EXPECT_EQ(Take(), (Events{"engine metadata kind 0 <metad 1", "host metadata kind 0"}));

    // Ends the run but not the engine's attachment. The next document goes straight to the host,
    // which shows that the hook is gone.
    ASSERT_TRUE(StopAnalytics(m_device));
    EXPECT_EQ(Take(), (Events{"engine stop"}));
    device->StartMetaDataOutput(100, 100);
    EXPECT_EQ(Take(), (Events{"host metadata kind 0"}));

    // The engine stays attached: it can start again and still answers the text exports.
    ASSERT_TRUE(StartAnalytics(4, m_device));
    // The text exports go to the engine and return its result: 4 comes back as 5, and the calls
    // below give 17 and 0.
    EXPECT_EQ(SendConfig_Kolvane(4, m_device), 5);
    char out[32] = {};
    EXPECT_EQ(SendJSON_Kolvane("{}", out, sizeof out, m_device), 17);
    EXPECT_STREQ(out, "echo {}");
    EXPECT_EQ(GetConfig_Kolvane(out, sizeof out, m_device), 0);
    EXPECT_STREQ(out, "config");
    // A host object that throws: the export answers 4 and nothing crosses the C boundary.
    EXPECT_EQ(SendJSON_Kolvane("throw", out, sizeof out, m_device), ENC_INTERNAL_ERROR);
}

// A stop unlinks the engine's hook, so a new start chains it in front of the host's callback once, not
// in front of itself: each document reaches the engine and the host once.
TEST_F(Attachment, EngineStartedAgainAfterAStopSeesEachDocumentOnce) {
    auto factory = std::make_shared<FakeAnalyticsFactory>(&m_log);
    SetAnalyticFactory(factory, m_device);
    SetMetaDataClbk(&HostMetadata, reinterpret_cast<uintptr_t>(&m_log), 0, m_device);
    ASSERT_EQ(UpdateData(m_device), 0);
    ASSERT_TRUE(StartAnalytics(1, m_device));
    ASSERT_TRUE(StopAnalytics(m_device));
    ASSERT_TRUE(StartAnalytics(2, m_device));
    // Counted from the present number of calls, so documents seen earlier do not matter. If the
    // engine were chained to itself, it would be entered a second and a third time, the third call
    // would end the loop, and the log would show three engine entries instead of one.
    factory->engine->consumeAt = factory->engine->calls + 3;
    Take();
    reinterpret_cast<CNetworkCamera*>(m_device)->StartMetaDataOutput(100, 100);
    EXPECT_EQ(Take(), (Events{"engine metadata kind 0 <metad 1", "host metadata kind 0"}));
}

// The engine hears of every stream start and stop and of the motion switch, whose value it gets as the
// host passed it (the device itself keeps only 0 or 1).
TEST_F(Attachment, EngineIsToldOfStreamsAndTheMotionSwitch) {
    // Without an engine the same calls reach nothing and still answer.
    EXPECT_EQ(Connect(m_device, 1), 0);
    EXPECT_EQ(Disconnect(m_device, 1), 0);
    SetMotionEnabled(5, m_device);
    EXPECT_EQ(Take(), Events{});

    // From here on the calls made above without an engine are repeated with one. No StartAnalytics
    // follows, so the engine hears of streams and of the switch without running.
    SetAnalyticFactory(std::make_shared<FakeAnalyticsFactory>(&m_log), m_device);
    ASSERT_EQ(UpdateData(m_device), 0);
    EXPECT_EQ(Take(), (Events{"create engine ai 0"}));
    EXPECT_EQ(Connect(m_device, 0), 0);
    EXPECT_EQ(Connect(m_device, 2), 0);
    EXPECT_EQ(Disconnect(m_device, 2), 0);
    EXPECT_EQ(Disconnect(m_device, 0), 0);
    // 5 and not 1, because a value already reduced to 0 or 1 would look the same whether the
    // engine got the host's number or the device's stored one.
    SetMotionEnabled(5, m_device);
    SetMotionEnabled(0, m_device);
    EXPECT_EQ(Connect(m_device, 4), ENC_INVALID_DATA) << "no such channel: nothing to tell";
    EXPECT_EQ(Disconnect(m_device, 4), ENC_INVALID_DATA);
    EXPECT_EQ(Take(), (Events{"engine stream started 0", "engine stream started 2", "engine stream stopped 2",
                              "engine stream stopped 0", "engine motion 5", "engine motion 0"}));
    // The last switch was 0, and the device's own state has to follow it as well as the engine.
    EXPECT_EQ(reinterpret_cast<CNetworkCamera*>(m_device)->MotionEnabled(), 0u);
}

TEST_F(Attachment, TextExportsWithoutEngineAnswerNotImplemented) {
    struct Row {
        uint32_t size;
        const char* expected;
    };
    // "Not Implemented" has 15 letters and needs 16 bytes with its terminator. Size 16 therefore
    // fits exactly, 15 loses the last letter, 8 keeps seven letters, and 1 leaves room for the
    // terminator alone.
    const Row rows[] = {{32, "Not Implemented"}, {16, "Not Implemented"}, {15, "Not Implemente"},
                        {8, "Not Imp"},          {1, ""}};
    for (const Row& row : rows) {
        char out[40];
        // Filled with a letter that is not in the text, so that each byte the export writes, or
        // leaves alone, can be told apart.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(SendJSON_Kolvane("{}", out, row.size, m_device), ENC_NOT_IMPLEMENTED);
        EXPECT_STREQ(out, row.expected) << row.size;
        // The whole rest of the buffer up to the given size must be zero, not just the byte after
        // the text.
        for (uint32_t i = static_cast<uint32_t>(std::strlen(row.expected)); i < row.size; ++i) {
            EXPECT_EQ(out[i], '\0') << "byte " << i << " of " << row.size;
        }
        // Stays inside the array, as out has 40 bytes and the largest size is 32.
        EXPECT_EQ(out[row.size], 'X') << "nothing past size " << row.size;

        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(GetConfig_Kolvane(out, row.size, m_device), ENC_NOT_IMPLEMENTED);
        EXPECT_STREQ(out, row.expected);
    }
    char untouched[4] = {'X', 'X', 'X', 'X'};
    // With size 0 there is no room even for a terminator: the code is still returned and the
    // buffer must stay as it was.
    EXPECT_EQ(SendJSON_Kolvane("{}", untouched, 0, m_device), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(untouched[0], 'X');
    EXPECT_EQ(SendConfig_Kolvane(0, m_device), ENC_NOT_IMPLEMENTED);
    EXPECT_FALSE(StopAnalytics(m_device));
}

TEST_F(Attachment, TickReachesEngineThenDecodersAndDestructionStopsThem) {
    auto analytics = std::make_shared<FakeAnalyticsFactory>(&m_log);
    SetAnalyticFactory(analytics, m_device);
    SetDecoderFactory(std::make_shared<FakeDecoderFactory>(&m_log), m_device);
    UpdateData(m_device);
    // Channel 3 is started first and gets id 1, channel 0 gets id 2. The tick and the stops below
    // expect decoder 2 before decoder 1, so the order is not the order of starting.
    ASSERT_TRUE(StartVideoDecoding(3, 0, m_device));
    ASSERT_TRUE(StartVideoDecoding(0, 0, m_device));
    Take();
    // The engine gets its tick although StartAnalytics was not called: being attached is enough.
    reinterpret_cast<CNetworkCamera*>(m_device)->DecoderAndAnalytics().DecoderAnalyticsTick();
    EXPECT_EQ(Take(), (Events{"engine tick", "decoder2 tick", "decoder1 tick"}));

    analytics->engine.reset();  // the device's reference is the last one
    // Destroys the device with two decoders still running. The log must show the decoders stopped,
    // then the engine, and the decoders released after that.
    Quit(m_device);
    // Keeps TearDown from quitting the same device again.
    m_device = nullptr;
    // Quit disconnects every channel first, and each disconnect tells the engine.
    EXPECT_EQ(Take(), (Events{"engine stream stopped 0", "engine stream stopped 1", "engine stream stopped 2",
                              "engine stream stopped 3", "decoder2 stop", "decoder1 stop", "engine stop",
                              "decoder2 destroyed", "decoder1 destroyed"}));
}

}  // namespace
