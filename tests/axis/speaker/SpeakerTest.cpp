// The speaker as the host drives it: Connect runs the reduced probe and starts the keep-alive, which
// checks the device and hands the host's video callback a placeholder picture about every 1.8 s; no
// stream instance is ever built and the speaker always reports itself connected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"
#include "CTestCertificates.h"

namespace axistest {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

constexpr const char kDuplexPath[] = "/axis-cgi/param.cgi?action=list&group=Audio.DuplexMode";

// FILETIME of the system clock: 100 ns units since 1601.
uint64_t FileTimeNow() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<uint64_t>(since1970.count() / 100) + 116444736000000000ull;
}

struct Frame {
    std::vector<uint8_t> data;
    uint32_t length = 0;
    uintptr_t moduleWord = 0;
    uint64_t time = 0;
    uint64_t wallBefore = 0;
    NCFrameInfo info{};
    int32_t streamIndex = -1;
    uintptr_t first = 0, second = 0;
    Clock::time_point arrived;
};

class FrameRecorder {
public:
    static uint32_t NC_STDCALL Video(uintptr_t second, const uint8_t* data, uint32_t length, uintptr_t moduleWord,
                                     uint64_t time, NCFrameInfo* info, int32_t streamIndex, uintptr_t first) {
        auto* self = reinterpret_cast<FrameRecorder*>(first);
        Frame f;
        f.data.assign(data, data + length);
        f.length = length;
        f.moduleWord = moduleWord;
        f.time = time;
        f.wallBefore = FileTimeNow();
        if (info != nullptr) f.info = *info;
        f.streamIndex = streamIndex;
        f.first = first;
        f.second = second;
        f.arrived = Clock::now();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back(std::move(f));
        self->changed_.notify_all();
        return 0;
    }

    // Waits until count frames have arrived or the time is up; answers the frames so far.
    std::vector<Frame> WaitFor(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
        return frames_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits as long as a loaded machine needs for the pictures that must come, then for one more only until
// quiet, before which a sound keep-alive gives none; answers what arrived.
template <typename Recorder>
auto WaitThenWatch(Recorder& recorder, size_t due, Clock::time_point quiet) {
    auto got = recorder.WaitFor(due, std::chrono::seconds(8));
    const Clock::time_point now = Clock::now();
    if (got.size() >= due && now < quiet) {
        got = recorder.WaitFor(due + 1, std::chrono::duration_cast<std::chrono::milliseconds>(quiet - now));
    }
    return got;
}

class Speaker : public AxisDriver {
protected:
    void StartSpeaker(devicesim::AuthMode auth = devicesim::AuthMode::None) {
        StartDevice(auth);
        sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    }
    NCDeviceHandle SpeakerDevice(const char* password = kPassword) {
        NCDeviceHandle device = Create(kSpeaker, kUser, password);
        Api().SetVideoClbk(&FrameRecorder::Video, reinterpret_cast<uintptr_t>(&recorder_), 0x5EC0D, device);
        return device;
    }
    size_t DuplexChecks() const {
        size_t n = 0;
        for (const std::string& t : Targets()) n += t == kDuplexPath ? 1 : 0;
        return n;
    }
    FrameRecorder recorder_;
};

TEST_F(Speaker, ConnectRunsTheReducedProbeAndBuildsNoStream) {
    StartSpeaker();
    const devicesim::PersonaFacts* facts = devicesim::FindPersonaFacts(devicesim::persona::kSpeaker);
    ASSERT_NE(facts, nullptr);
    NCDeviceHandle device = SpeakerDevice();
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    EXPECT_TRUE(Api().IsCamConnected(device));
    EXPECT_EQ(Api().UpdateData(device), 0);

    EXPECT_EQ(Api().Connect(device, 0), 0);
    // No image size, trigger data or motion requests; the device information of firmware 9.50 and newer
    // reads the rotation of the (unset) video channel as a camera's does.
    EXPECT_THAT(Targets(), ElementsAre(kDuplexPath, kApiPath, kInfoPath, RotationPath("65535")));
    const DeviceInfo info = Info(device);
    EXPECT_EQ(info.vendor, "Axis");
    EXPECT_EQ(info.model, facts->model);
    EXPECT_EQ(info.firmware, facts->firmware);
    EXPECT_EQ(info.serial, facts->serial);
    EXPECT_TRUE(Api().IsCamConnected(device));
    for (const std::string& name : ModuleNames()) EXPECT_EQ(module_->TableGets(name), 0u) << name;
    EXPECT_EQ(module_->LiveCount(), 0u);
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    EXPECT_TRUE(Api().IsCamConnected(device));
}

TEST_F(Speaker, DisconnectBeforeConnectAnswersZeroAndSendsNothing) {
    StartSpeaker();
    NCDeviceHandle device = SpeakerDevice();
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    EXPECT_EQ(Api().Disconnect(device, 3), 0);
    EXPECT_TRUE(Api().IsCamConnected(device));
    EXPECT_THAT(Targets(), ::testing::IsEmpty());
}

// The picture, its frame record and the keep-alive's pace: first after five 300 ms steps, then every six.
TEST_F(Speaker, KeepAliveHandsThePlaceholderPictureToTheVideoCallback) {
    StartSpeaker();
    NCDeviceHandle device = SpeakerDevice();
    const Clock::time_point connected = Clock::now();
    const uint64_t before = FileTimeNow();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    const std::vector<Frame> frames = recorder_.WaitFor(2, std::chrono::milliseconds(6000));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Api().Disconnect(device, 0), 0);

    EXPECT_GE(Seconds(frames[0].arrived - connected), 1.4);
    EXPECT_LT(Seconds(frames[0].arrived - connected), 3.0);
    EXPECT_GE(Seconds(frames[1].arrived - frames[0].arrived), 1.7);
    EXPECT_LT(Seconds(frames[1].arrived - frames[0].arrived), 3.0);
    // One check before every picture, besides the one of Connect.
    EXPECT_EQ(DuplexChecks(), 1u + frames.size());

    for (const Frame& f : frames) {
        EXPECT_EQ(f.length, 643u);
        EXPECT_EQ(f.data.size(), 643u);
        EXPECT_EQ(f.data, frames[0].data);
        EXPECT_EQ(f.streamIndex, 0);
        EXPECT_EQ(f.moduleWord, 0u);
        EXPECT_EQ(f.first, reinterpret_cast<uintptr_t>(&recorder_));
        EXPECT_EQ(f.second, 0x5EC0Du);
        EXPECT_GE(f.time, before);
        EXPECT_LE(f.time, f.wallBefore);
        const NCFrameInfo& i = f.info;
        EXPECT_EQ(i.keyFlag, -1);
        EXPECT_EQ(i.codec, 8u);
        EXPECT_EQ(i.moduleWord1, 0u);
        EXPECT_EQ(i.height, 1u);
        EXPECT_EQ(i.width, 4u);
        EXPECT_EQ(i.moduleWord2, 0u);
        EXPECT_EQ(i.aspectWidth, 0u);
        EXPECT_EQ(i.aspectHeight, 0u);
        for (uint32_t w : i.moduleWords) EXPECT_EQ(w, 0u);
    }
}

// The picture's structure, segment by segment.
TEST_F(Speaker, PlaceholderIsAUniformBaselineJfifPicture) {
    StartSpeaker();
    NCDeviceHandle device = SpeakerDevice();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    const std::vector<Frame> frames = recorder_.WaitFor(1, std::chrono::milliseconds(4000));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    const std::vector<uint8_t>& j = frames[0].data;
    ASSERT_EQ(j.size(), 643u);
    ASSERT_EQ(j[0], 0xFF);
    ASSERT_EQ(j[1], 0xD8);

    struct Segment {
        uint8_t marker;
        std::vector<uint8_t> payload;
    };
    std::vector<Segment> segments;
    size_t at = 2, scanData = 0, scanLength = 0;
    while (at + 4 <= j.size()) {
        ASSERT_EQ(j[at], 0xFF) << at;
        const uint8_t marker = j[at + 1];
        const size_t length = (static_cast<size_t>(j[at + 2]) << 8) | j[at + 3];
        ASSERT_LE(at + 2 + length, j.size());
        segments.push_back({marker, std::vector<uint8_t>(j.begin() + at + 4, j.begin() + at + 2 + length)});
        at += 2 + length;
        if (marker == 0xDA) {
            scanData = at;
            break;
        }
    }
    ASSERT_NE(scanData, 0u);
    ASSERT_GE(j.size(), scanData + 2);
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    scanLength = j.size() - 2 - scanData;
    EXPECT_EQ(scanLength, 18u);

    std::vector<uint8_t> markers;
    for (const Segment& s : segments) markers.push_back(s.marker);
    EXPECT_THAT(markers, ElementsAre(0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA));
    ASSERT_EQ(segments.size(), 9u);

    // JFIF 1.01, 96 by 96 dots per inch, no thumbnail.
    EXPECT_THAT(segments[0].payload,
                ElementsAre('J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 96, 0, 96, 0, 0));
    // 8-bit tables 0 and 1.
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(segments[1 + t].payload.size(), 65u);
        EXPECT_EQ(segments[1 + t].payload[0], t);
    }
    // Baseline, 8 bits, 24 high, 32 wide; Y 2x2 on table 0, Cb and Cr 1x1 on table 1.
    EXPECT_THAT(segments[3].payload, ElementsAre(8, 0, 24, 0, 32, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1));
    // The four tables of Annex K: luminance DC and AC (class and id 0x00, 0x10), chrominance (0x01, 0x11).
    struct Table {
        uint8_t classAndId;
        std::vector<uint8_t> counts;
        size_t values;
    };
    const Table annexK[] = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 12},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, 162},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, 162},
    };
    for (const Table& t : annexK) {
        bool found = false;
        for (int s = 4; s < 8; ++s) {
            const std::vector<uint8_t>& p = segments[s].payload;
            if (p.empty() || p[0] != t.classAndId) continue;
            found = true;
            ASSERT_EQ(p.size(), 17 + t.values);
            EXPECT_EQ(std::vector<uint8_t>(p.begin() + 1, p.begin() + 17), t.counts);
        }
        EXPECT_TRUE(found) << int(t.classAndId);
    }
    // One interleaved scan of all three components, full spectral range.
    EXPECT_THAT(segments[8].payload, ElementsAre(3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0));

    // A real decoder reads it as a 32x24 picture of one colour.
    const std::string file = ::testing::TempDir() + "/speaker-placeholder.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
    }
    const std::string command = std::string(NC_FFMPEG_PATH) + " -v error -i '" + file +
                                "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> raw;
    uint8_t buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) raw.insert(raw.end(), buffer, buffer + n);
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(file.c_str());
    ASSERT_EQ(raw.size(), 32u * 24u * 3u / 2u);
    const size_t planes[3][2] = {{0, 32 * 24}, {32 * 24, 16 * 12}, {32 * 24 + 16 * 12, 16 * 12}};
    for (const auto& plane : planes) {
        for (size_t k = plane[0]; k < plane[0] + plane[1]; ++k) ASSERT_EQ(raw[k], raw[plane[0]]) << k;
    }
}

TEST_F(Speaker, NoVideoCallbackStillChecksTheDevice) {
    StartSpeaker();
    NCDeviceHandle device = Create(kSpeaker);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    // The second check is due after about 1.5 s, the third 1.8 s later: the wait ends at the second.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(8);
    while (DuplexChecks() < 2 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(DuplexChecks(), 2u);
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
}

// Disconnect and Quit end the thread within one step; no check or picture follows.
TEST_F(Speaker, DisconnectAndQuitStopTheKeepAlive) {
    StartSpeaker();
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "Quit" : "Disconnect");
        sim_->ClearLog();
        NCDeviceHandle device = SpeakerDevice();
        const size_t framesBefore = recorder_.Count();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point start = Clock::now();
        if (quit) {
            Quit(device);
        } else {
            EXPECT_EQ(Api().Disconnect(device, 0), 0);
        }
        EXPECT_LT(Seconds(Clock::now() - start), 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(recorder_.Count(), framesBefore);
        EXPECT_EQ(DuplexChecks(), 1u);
        if (!quit) {
            EXPECT_TRUE(Api().IsCamConnected(device));
            Quit(device);
        }
    }
}

TEST_F(Speaker, TwoConnectsLeaveOneKeepAlive) {
    StartSpeaker();
    NCDeviceHandle device = SpeakerDevice();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Clock::time_point second = Clock::now();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    // One thread gives pictures at about 1.5 and 3.3 s after the second Connect (its third at 5.1 s), two
    // threads twice as many.
    const std::vector<Frame> frames = WaitThenWatch(recorder_, 2, second + std::chrono::milliseconds(3700));
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GE(Seconds(frames[0].arrived - second), 1.4);
    EXPECT_GE(Seconds(frames[1].arrived - frames[0].arrived), 1.7);
}

// A device that goes away ends the keep-alive at the next check, silently; the speaker still reports
// itself connected and connects again once the device is back.
TEST_F(Speaker, DeviceThatGoesAwayEndsTheKeepAlive) {
    StartSpeaker();
    NCDeviceHandle device = SpeakerDevice();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(recorder_.WaitFor(1, std::chrono::milliseconds(4000)).size(), 1u);
    const uint16_t port = sim_->Port();
    sim_->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2400));
    EXPECT_EQ(recorder_.Count(), 1u);
    EXPECT_TRUE(Api().IsCamConnected(device));

    // Back on the same port: the next Connect starts a new keep-alive.
    devicesim::SimOptions options;
    options.port = port;
    sim_ = std::make_unique<devicesim::CDeviceSim>(options);
    ASSERT_TRUE(sim_->Start());
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(recorder_.WaitFor(2, std::chrono::milliseconds(4000)).size(), 2u);
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
}

// What Connect answers when the probe fails, and whether the keep-alive started before it goes on.
TEST_F(Speaker, FailedProbeAnswersAndTheKeepAliveFollowsTheCheck) {
    {
        SCOPED_TRACE("nothing listens");
        NCDeviceHandle device = SpeakerDevice();  // no device: port 9
        EXPECT_EQ(Api().Connect(device, 0), 7);
        EXPECT_TRUE(Api().IsCamConnected(device));
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        EXPECT_EQ(recorder_.Count(), 0u);
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
        Quit(device);
    }
    {
        SCOPED_TRACE("wrong password");
        StartSpeaker(devicesim::AuthMode::Digest);
        NCDeviceHandle device = SpeakerDevice("wrong");
        EXPECT_EQ(Api().Connect(device, 0), 11);
        // The check goes through with status 401, so the keep-alive goes on.
        EXPECT_EQ(recorder_.WaitFor(1, std::chrono::milliseconds(4000)).size(), 1u);
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
    }
}

TEST_F(Speaker, RejectedCertificateAnswers22AndTheKeepAliveEnds) {
    devicesim::CTestCertificates certificates(::testing::TempDir());
    ASSERT_TRUE(certificates.Make());
    const devicesim::CertificatePair other = certificates.OtherCa();
    StartDevice(devicesim::AuthMode::Digest, other.cert, other.key);
    ASSERT_TRUE(sim_->IsHttps());
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    NCDeviceHandle device = SpeakerDevice();
    Api().SetSecureConn(device, 1, certificates.CaFile().c_str());
    EXPECT_EQ(Api().Connect(device, 0), 22);
    EXPECT_THAT(Targets(), ::testing::IsEmpty()) << "nothing may reach an unverified device";
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(recorder_.Count(), 0u);
    EXPECT_THAT(Targets(), ::testing::IsEmpty());

    // Verified against the right CA the speaker connects over HTTPS.
    const devicesim::CertificatePair good = certificates.Device();
    StartDevice(devicesim::AuthMode::Digest, good.cert, good.key);
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    NCDeviceHandle verified = SpeakerDevice();
    Api().SetSecureConn(verified, 1, certificates.CaFile().c_str());
    EXPECT_EQ(Api().Connect(verified, 0), 0);
    EXPECT_EQ(Info(verified).vendor, "Axis");
    EXPECT_EQ(Api().Disconnect(verified, 0), 0);
}

// A certificate file that cannot be read (libcurl's 77) is a certificate failure too, not a failed request.
TEST_F(Speaker, UnreadableCertificateFileAnswers22) {
    devicesim::CTestCertificates certificates(::testing::TempDir());
    ASSERT_TRUE(certificates.Make());
    const devicesim::CertificatePair good = certificates.Device();
    StartDevice(devicesim::AuthMode::Digest, good.cert, good.key);
    ASSERT_TRUE(sim_->IsHttps());
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    NCDeviceHandle device = SpeakerDevice();
    const std::string missing = certificates.CaFile() + ".missing";
    ASSERT_FALSE(std::ifstream(missing).good());
    Api().SetSecureConn(device, 1, missing.c_str());
    EXPECT_EQ(Api().Connect(device, 0), 22);
    EXPECT_THAT(Targets(), ::testing::IsEmpty()) << "nothing may reach an unverified device";
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
}

// A host that calls back into the speaker from the picture the keep-alive hands it, on the keep-alive
// thread itself: the thread cannot join itself, so it is handed over and waited for later.
class CallingBackHost {
public:
    // DelayedConnect waits a little first, so that a Disconnect of the host's thread surely overlaps it.
    enum class Action { Connect, Quit, DelayedConnect };

    CallingBackHost(const nchost::PluginExports& api, Action action) : api_(api), action_(action) {}

    static uint32_t NC_STDCALL Video(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                                     uintptr_t first) {
        auto* self = reinterpret_cast<CallingBackHost*>(first);
        bool callBack = false;
        {
            // Notified under the mutex: once the test has seen the change it may destroy this object.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->threads_.push_back(std::this_thread::get_id());
            callBack = self->threads_.size() == 1;
            self->changed_.notify_all();
        }
        if (callBack) {
            if (self->action_ == Action::DelayedConnect) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                self->answer_ = self->api_.Connect(self->device_, 0);
            } else if (self->action_ == Action::Connect) {
                self->answer_ = self->api_.Connect(self->device_, 0);
            } else {
                self->api_.Quit(self->device_);
            }
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calledBack_ = true;
            self->changed_.notify_all();
        }
        return 0;
    }

    void Register(NCDeviceHandle device) {
        device_ = device;
        api_.SetVideoClbk(&Video, reinterpret_cast<uintptr_t>(this), 0, device);
    }
    // Waits until count pictures have arrived or the time is up; answers the delivering threads in order.
    std::vector<std::thread::id> WaitFor(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return threads_.size() >= count; });
        return threads_;
    }
    bool CalledBack() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calledBack_;
    }
    int32_t Answer() const { return answer_.load(); }

private:
    const nchost::PluginExports& api_;
    const Action action_;
    NCDeviceHandle device_ = nullptr;
    std::atomic<int32_t> answer_{-1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
    bool calledBack_ = false;
};

TEST_F(Speaker, ConnectFromTheVideoCallbackLeavesOneKeepAlive) {
    StartSpeaker();
    CallingBackHost host(Api(), CallingBackHost::Action::Connect);
    NCDeviceHandle device = Create(kSpeaker);
    host.Register(device);
    const Clock::time_point connected = Clock::now();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    // The first picture (about 1.5 s) reconnects; the new run's first picture follows about 1.5 s later
    // and its second 1.8 s after that. The replaced run, left going, would add one at about 3.3 s.
    const std::vector<std::thread::id> threads = WaitThenWatch(host, 2, connected + std::chrono::milliseconds(4000));
    EXPECT_EQ(host.Answer(), 0);
    ASSERT_GE(threads.size(), 2u);
    EXPECT_EQ(threads.size(), 2u);
    for (size_t i = 1; i < threads.size(); ++i) {
        EXPECT_NE(threads[i], threads[0]) << "picture " << i << " came from the run that was replaced";
        EXPECT_EQ(threads[i], threads[1]) << "picture " << i << " came from a second run";
    }
    // Quit from the host's thread waits for both runs; nothing arrives afterwards.
    Quit(device);
    const size_t atQuit = host.WaitFor(0, std::chrono::milliseconds(0)).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(host.WaitFor(0, std::chrono::milliseconds(0)).size(), atQuit);
}

// A Quit from inside the picture frees the device under the keep-alive's own callback: the run ends
// after the callback without touching the freed device (the sanitizer build reads any such access).
TEST_F(Speaker, QuitFromTheVideoCallbackEndsTheKeepAlive) {
    StartSpeaker();
    CallingBackHost host(Api(), CallingBackHost::Action::Quit);
    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn create = Api().createDevice_5;
    NCDeviceHandle device = create(1, kUser, kPassword, sim_->Port(), "127.0.0.1");  // freed by the host's callback
    ASSERT_NE(device, nullptr);
    host.Register(device);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(host.WaitFor(1, std::chrono::milliseconds(3000)).size(), 1u);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1000);
    while (!host.CalledBack() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(host.CalledBack());
    const size_t checks = DuplexChecks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(host.WaitFor(0, std::chrono::milliseconds(0)).size(), 1u);
    EXPECT_EQ(DuplexChecks(), checks) << "the run went on checking for a freed device";
}

// Disconnect holds the device mutex and waits for the keep-alive, whose picture callback meanwhile asks
// for the mutex in Connect: that Connect gives up (the run has been told to stop), so Disconnect returns
// at once and no picture follows it.
TEST_F(Speaker, DisconnectWhileThePictureCallbackIsInConnect) {
    StartSpeaker();
    CallingBackHost host(Api(), CallingBackHost::Action::DelayedConnect);
    NCDeviceHandle device = Create(kSpeaker);
    host.Register(device);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(host.WaitFor(1, std::chrono::milliseconds(5000)).size(), 1u);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    const double took = Seconds(Clock::now() - t0);
    std::printf("[ timing ] speaker Disconnect while the picture callback is in Connect: %.3f s\n", took);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(host.CalledBack());
    EXPECT_EQ(host.Answer(), ENC_NOT_AVAILABLE);
    const size_t checks = DuplexChecks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(host.WaitFor(0, std::chrono::milliseconds(0)).size(), 1u) << "a picture came after Disconnect";
    EXPECT_EQ(DuplexChecks(), checks) << "a keep-alive still runs";
}

}  // namespace
}  // namespace axistest
