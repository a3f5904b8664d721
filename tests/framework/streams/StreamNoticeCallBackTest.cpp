// The notices a module passes through the device to the host (video frames, stream data, audio, dome
// data, configuration changes), made from inside the device's call into the module during a locked
// export. Those the plug-in understands whole (stream-data frames, configuration texts) are held back: a
// host that calls a locked export of the same device from one gets its answer, hears it after the
// export's earlier notices, with the module's bytes intact although the module's buffers are gone by
// then. Those that carry the module's own words (video frames, audio, dome data) come at once, and a
// locked export called from one answers 21 instead of waiting for its own thread. From a module thread of
// its own, each reaches the host before the module's call returns.
//
// An export that deadlocks cannot be failed and torn down like a test: the program ends there, saying
// which call it was.
#include "StreamFixture.h"
#include "NCTimedCall.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace streamtest;
using nchost::FakeAudioPacket;
using nchost::FakeProtocolModule;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 2s;  // what the export may take
constexpr auto kHang = 6s;   // taken as never returning

using nchost::Seconds;

double TimeCall(const std::string& what, const std::function<void()>& fn) { return nchost::TimeCall(what, fn, kHang); }

enum class Kind { Alarm, Video, Audio, DomeData, ConfigChanged };

// One notice as the host heard it, with copies of what it pointed to.
struct Heard {
    Kind kind = Kind::Alarm;
    std::thread::id thread;
    bool duringDelivery = false;  // the module's call had not returned yet
    uint32_t key = 0;
    std::vector<uint8_t> bytes;   // frame bytes
    std::string text;             // alarm or configuration text
    bool nullText = false;
    uintptr_t words[5] = {};      // module words (video: one), dome data
    uint64_t time = 0;
    int32_t streamIndex = -1;
    NCFrameInfo frame{};
    NCAudioInfo audio{};
};

// The host's side: keeps what it hears and calls back into the device from the notice of one kind.
struct Host {
    std::mutex mutex;
    std::vector<Heard> heard;
    std::atomic<bool> delivering{false};
    Kind callBackOn = Kind::Video;
    std::function<int32_t()> callBack;
    std::vector<int32_t> answers;

    static Host* From(uintptr_t first) { return reinterpret_cast<Host*>(first); }
    void Add(Heard h) {
        h.thread = std::this_thread::get_id();
        h.duringDelivery = delivering.load();
        const bool call = h.kind == callBackOn && callBack;
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(std::move(h));
        }
        if (!call) return;
        const int32_t answer = callBack();
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(answer);
    }
    std::vector<Heard> Copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        heard.clear();
        answers.clear();
    }

    static uint32_t NC_STDCALL OnVideo(uintptr_t, const uint8_t* data, uint32_t length, uintptr_t moduleWord,
                                       uint64_t time, NCFrameInfo* info, int32_t streamIndex, uintptr_t first) {
        Heard h;
        h.kind = Kind::Video;
        if (data != nullptr) h.bytes.assign(data, data + length);
        h.words[0] = moduleWord;
        h.time = time;
        h.streamIndex = streamIndex;
        if (info != nullptr) h.frame = *info;
        From(first)->Add(std::move(h));
        return 0;
    }
    static uint32_t NC_STDCALL OnAudio(uintptr_t, uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                       uintptr_t w5, NCAudioInfo* info, uintptr_t first) {
        Heard h;
        h.kind = Kind::Audio;
        const uintptr_t words[5] = {w1, w2, w3, w4, w5};
        std::memcpy(h.words, words, sizeof words);
        if (info != nullptr) h.audio = *info;
        From(first)->Add(std::move(h));
        return 0;
    }
    static uint32_t NC_STDCALL OnDomeData(uintptr_t, uintptr_t data, uintptr_t first) {
        Heard h;
        h.kind = Kind::DomeData;
        h.words[0] = data;
        From(first)->Add(std::move(h));
        return 0;
    }
    static uint32_t NC_STDCALL OnConfigChanged(uintptr_t, const char* text, uintptr_t first) {
        Heard h;
        h.kind = Kind::ConfigChanged;
        h.nullText = text == nullptr;
        if (text != nullptr) h.text = text;
        From(first)->Add(std::move(h));
        return 0;
    }
    static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char* text, uint32_t,
                                       uint32_t, uintptr_t first) {
        if (present == 0) return 0;
        Heard h;
        h.kind = Kind::Alarm;
        h.key = key;
        if (text != nullptr) h.text = text;
        From(first)->Add(std::move(h));
        return 0;
    }
};

// What the module hands over. Every buffer lives on the heap only during the module's call, and is
// overwritten before it is freed: a notice that kept the module's pointer sees other bytes (and the
// sanitizer builds see the freed memory).
const std::vector<uint8_t> kPFrame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
const std::vector<uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0xFF, 0xD9};
const char kConfigText[] = "root.Image.I0.Appearance.Resolution=1280x720";
constexpr uint32_t kAudioValue[2] = {0x1234, 0x5678};
constexpr uint64_t kFrameTime = 0x01D0000012345678ull;

template <typename T>
void Scrub(std::unique_ptr<T>& buffer) {
    std::memset(buffer->data(), 0xEE, buffer->size());
    buffer.reset();
}

struct Handles {
    uintptr_t rtsp = 0;  // stream 0, H.264 1280x720
    uintptr_t web = 0;   // stream 2, JPEG 640x480 through the frame callback
};

struct Case {
    const char* name;
    Kind kind;
    bool heldBack;  // inside a locked export: after the device mutex is released
    std::function<void(FakeProtocolModule&, const Handles&)> deliver;
    std::function<void(const Heard&)> check;
};

std::vector<Case> Cases() {
    return {
        {"video frame", Kind::Video, false,
         [](FakeProtocolModule& m, const Handles& h) {
             auto frame = std::make_unique<std::vector<uint8_t>>(kPFrame);
             auto info = std::make_unique<NCFrameInfo>();
             info->keyFlag = 0;
             info->moduleWord1 = 0x11;
             info->moduleWords[3] = 0x33;
             EXPECT_EQ(m.DeliverVideo(h.rtsp, frame->data(), uint32_t(frame->size()), info.get(), 0, 0xABCD,
                                      kFrameTime),
                       1u);
             EXPECT_EQ(info->codec, 6u) << "the module's record is completed in place";
             Scrub(frame);
             std::memset(info.get(), 0xEE, sizeof(NCFrameInfo));
         },
         [](const Heard& h) {
             EXPECT_EQ(h.bytes, kPFrame);
             EXPECT_EQ(h.words[0], 0xABCDu);
             EXPECT_EQ(h.time, kFrameTime);
             EXPECT_EQ(h.streamIndex, 0);
             EXPECT_EQ(h.frame.keyFlag, 0);
             EXPECT_EQ(h.frame.codec, 6u);
             EXPECT_EQ(h.frame.width, 1280u);
             EXPECT_EQ(h.frame.height, 720u);
             EXPECT_EQ(h.frame.moduleWord1, 0x11u);
             EXPECT_EQ(h.frame.moduleWords[3], 0x33u);
         }},
        {"stream data frame", Kind::Video, true,
         [](FakeProtocolModule& m, const Handles& h) {
             auto jpeg = std::make_unique<std::vector<uint8_t>>(kJpeg);
             EXPECT_EQ(m.DeliverStreamData(h.web, jpeg->data(), uint32_t(jpeg->size()), 0, 8), 1u);
             Scrub(jpeg);
         },
         [](const Heard& h) {
             EXPECT_EQ(h.bytes, kJpeg);
             EXPECT_EQ(h.streamIndex, 2);
             EXPECT_EQ(h.frame.codec, 8u);
             EXPECT_EQ(h.frame.width, 640u);
             EXPECT_EQ(h.frame.height, 480u);
         }},
        {"audio packet", Kind::Audio, false,
         [](FakeProtocolModule& m, const Handles& h) {
             auto value = std::make_unique<std::vector<uint32_t>>(std::begin(kAudioValue), std::end(kAudioValue));
             FakeAudioPacket p;
             for (uintptr_t n = 0; n < 5; ++n) p.words[n] = 0xA0 + n;
             p.infoType = 1;
             p.moduleWord = 0x77;
             p.flag = 0x101;
             p.value = value->data();
             p.valueSize = 8;
             EXPECT_EQ(m.DeliverAudio(h.rtsp, p), 1u);
             std::memset(value->data(), 0xEE, value->size() * sizeof(uint32_t));
             value.reset();
         },
         [](const Heard& h) {
             for (uintptr_t n = 0; n < 5; ++n) EXPECT_EQ(h.words[n], 0xA0 + n);
             EXPECT_EQ(h.audio.infoType, 1u);
             EXPECT_EQ(h.audio.flag, 1u);
             EXPECT_EQ(h.audio.moduleWord, 0x77u);
             EXPECT_EQ(h.audio.value2, kAudioValue[0]);
             EXPECT_EQ(h.audio.value3, kAudioValue[1]);
         }},
        {"dome data", Kind::DomeData, false,
         [](FakeProtocolModule& m, const Handles& h) { EXPECT_EQ(m.DeliverDomeData(h.rtsp, 0xC0FFEE), 1u); },
         [](const Heard& h) { EXPECT_EQ(h.words[0], 0xC0FFEEu); }},
        {"configuration change", Kind::ConfigChanged, true,
         [](FakeProtocolModule& m, const Handles& h) {
             auto text = std::make_unique<std::string>(kConfigText);
             EXPECT_EQ(m.DeliverConfigChanged(h.rtsp, text->c_str()), 1u);
             Scrub(text);
         },
         [](const Heard& h) {
             EXPECT_FALSE(h.nullText);
             EXPECT_EQ(h.text, kConfigText);
         }},
        {"configuration change without a text", Kind::ConfigChanged, true,
         [](FakeProtocolModule& m, const Handles& h) { EXPECT_EQ(m.DeliverConfigChanged(h.rtsp, nullptr), 1u); },
         [](const Heard& h) { EXPECT_TRUE(h.nullText); }},
    };
}

class StreamNoticeCallBack : public StreamDevice {
protected:
    void SetUp() override {
        StreamDevice::SetUp();
        Hook<void (*)(NCDeviceHandle, int32_t)>("TestModel_SetMonitorThreadWanted")(device_, 0);
        Stream(0, "RTSP", 6, "1280x720");
        Stream(2, "Web based", 8, "640x480");
        ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
        handles_.rtsp = Handle(0);
        handles_.web = Handle(2);
        ASSERT_NE(handles_.rtsp, 0u);
        ASSERT_NE(handles_.web, 0u);
        const uintptr_t first = reinterpret_cast<uintptr_t>(&host_);
        api().SetVideoClbk(&Host::OnVideo, first, 0, device_);
        api().SetAudioClbk(&Host::OnAudio, first, 0, device_);
        api().SetDomeDataClbk(&Host::OnDomeData, first, 0, device_);
        api().SetConfigChangedClbk(&Host::OnConfigChanged, first, 0, device_);
        api().SetAlarmClbk(&Host::OnAlarm, nullptr, first, 0, device_);
        NCDeviceHandle device = device_;
        host_.callBack = [this, device] { return api().UpdateData(device); };
    }

    void TearDown() override {
        module_->SetEntryHook(nchost::kEntryStart, nullptr);
        module_->SetEntryHook(nchost::kEntrySetErrorLogClbk, nullptr);
        StreamDevice::TearDown();
    }

    // What the module hands over inside its call: first an alarm, then the case's notice.
    void DeliverAlarmThen(const Case& c, uint32_t key) {
        host_.delivering = true;
        EXPECT_EQ(module_->DeliverAlarm(handles_.rtsp, key, 1, c.name, 0, 1), 1u);
        c.deliver(*module_, handles_);
        host_.delivering = false;
    }

    Handles handles_;
    Host host_;
};

// The device's calls into the module inside a locked export: Start during Connect, and the last
// callback registration during UpdateData.
struct LockedExport {
    const char* name;
    int entry;
    int32_t (*call)(const nchost::PluginExports&, NCDeviceHandle);
    bool disconnect;  // the case ends with a Disconnect of channel 0
};

const LockedExport kLockedExports[] = {
    {"Connect", nchost::kEntryStart,
     [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.Connect(d, 0); }, true},
    {"UpdateData", nchost::kEntrySetErrorLogClbk,
     [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.UpdateData(d); }, false},
};

TEST_F(StreamNoticeCallBack, FromInsideTheDevicesCallIntoTheModuleDuringALockedExport) {
    uint32_t key = 100;
    for (const LockedExport& e : kLockedExports) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.name);
            host_.Clear();
            host_.callBackOn = c.kind;
            ++key;
            std::atomic<int> hooked{0};
            module_->SetEntryHook(e.entry, [&](uintptr_t handle) {
                if (handle != handles_.rtsp || hooked.exchange(1) != 0) return;
                DeliverAlarmThen(c, key);
            });
            int32_t answer = -1;
            std::thread::id thread;
            size_t heardAtReturn = 0;
            const double took = TimeCall(std::string(e.name) + " whose module delivers the " + c.name, [&] {
                thread = std::this_thread::get_id();
                answer = e.call(api(), device_);
                heardAtReturn = host_.Copy().size();
            });
            module_->SetEntryHook(e.entry, nullptr);
            EXPECT_EQ(answer, ENC_SUCCESSFUL);
            EXPECT_LT(took, Seconds(kLimit));
            EXPECT_EQ(hooked.load(), 1) << "the module was not called";

            const std::vector<Heard> heard = host_.Copy();
            EXPECT_EQ(heard.size(), heardAtReturn) << "notices of the export came after it returned";
            ASSERT_EQ(heard.size(), 2u);
            for (const Heard& h : heard) EXPECT_EQ(h.thread, thread) << "heard on another thread than the export's";
            // The alarm is held back in either case; a notice that comes at once overtakes it.
            const Heard& alarm = heard[c.heldBack ? 0 : 1];
            const Heard& notice = heard[c.heldBack ? 1 : 0];
            EXPECT_EQ(alarm.kind, Kind::Alarm);
            EXPECT_EQ(alarm.key, key);
            EXPECT_FALSE(alarm.duringDelivery) << "the alarm reached the host under the device mutex";
            EXPECT_EQ(notice.kind, c.kind);
            EXPECT_EQ(notice.duringDelivery, !c.heldBack);
            c.check(notice);
            {
                std::lock_guard<std::mutex> lock(host_.mutex);
                EXPECT_EQ(host_.answers, std::vector<int32_t>{c.heldBack ? ENC_SUCCESSFUL : ENC_NOT_AVAILABLE})
                    << "the UpdateData from the notice";
            }
            if (e.disconnect) {
                EXPECT_LT(TimeCall("Disconnect after the case", [&] { EXPECT_EQ(api().Disconnect(device_, 0), 0); }),
                          Seconds(kLimit));
            }
        }
    }
}

// A module thread of its own holds no device mutex: each notice reaches the host before the module's
// call returns, and the host may call a locked export from it there and then.
TEST_F(StreamNoticeCallBack, FromAModuleThreadAtOnce) {
    uint32_t key = 200;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        host_.Clear();
        host_.callBackOn = c.kind;
        ++key;
        const double took =
            TimeCall(std::string("a module thread delivering the ") + c.name, [&] { DeliverAlarmThen(c, key); });
        EXPECT_LT(took, Seconds(kLimit));
        const std::vector<Heard> heard = host_.Copy();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].kind, Kind::Alarm);
        EXPECT_EQ(heard[1].kind, c.kind);
        for (const Heard& h : heard) EXPECT_TRUE(h.duringDelivery) << "heard after the module's call returned";
        c.check(heard[1]);
        std::lock_guard<std::mutex> lock(host_.mutex);
        EXPECT_EQ(host_.answers, std::vector<int32_t>{ENC_SUCCESSFUL});
    }
}

}  // namespace
