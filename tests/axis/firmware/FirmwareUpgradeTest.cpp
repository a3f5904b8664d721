// Firmware upgrade through the exported interface: the host hands the image over in chunks, the device
// posts it as a multipart form to the simulated device, and FwUploadClbk asks for chunks and reports
// the outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"

namespace {

using namespace std::chrono_literals;

const std::string kPreamble =
    "--------------------------5c7023f32c31289b\r\n"
    "Content-Disposition: form-data; name=\"file\"\r\n"
    "filename=\"firmwarefile\";\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n";
const std::string kTrailer = "\r\n--------------------------5c7023f32c31289b--\r\n";
constexpr const char* kUpgradePath = "/axis-cgi/firmwareupgrade.cgi";
constexpr const char* kStatusPath = "/axis-cgi/firmwaremanagement.cgi";
constexpr int32_t kInvalidData = 1;
constexpr int32_t kNotAvailable = 21;
constexpr uint32_t kAbortedByCallback = 42;  // libcurl codes
constexpr uint32_t kCouldntConnect = 7;
constexpr uint32_t kOutOfMemory = 27;  // also a sink overflow

// An image with every byte value, NULs and CR LF included, so nothing text-like survives by luck.
std::string MakeImage(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return image;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The host side of an upgrade: answers the device's requests for chunks, inside the callback or later
// from the test's thread, and records every value it receives.
class FirmwareHost {
public:
    enum class Mode { Inline, Deferred };

    FirmwareHost(const nchost::PluginExports& api, NCDeviceHandle device, std::string image, size_t chunk,
                 Mode mode)
        : api_(api), device_(device), image_(std::move(image)), chunk_(chunk), mode_(mode) {}

    void Register() { api_.SetFwUploadClbk(&OnFwUpload, reinterpret_cast<uintptr_t>(this), 77, device_); }

    // The continuation calls (counted from 1) that hand an empty chunk instead of the next one.
    void HandEmptyAt(std::set<size_t> calls) { emptyCalls_ = std::move(calls); }

    // The first chunk (continuation 0).
    int32_t Start() {
        const size_t n = std::min(chunk_, image_.size());
        std::lock_guard<std::mutex> lock(mutex_);
        handed_ = n;
        lastHanded_ = n == image_.size();
        return api_.FirmwareUpgrade(Bytes(image_), static_cast<uint32_t>(n), static_cast<uint32_t>(image_.size()),
                                    lastHanded_ ? 1 : 0, 0, device_);
    }

    // Deferred mode: waits for a request for a chunk, then hands the next one over from this thread.
    bool HandNextWhenAsked() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, 10s, [&] { return asks_ > answered_; })) return false;
            ++answered_;
        }
        return HandNext() == 0;
    }

    // After an abort request the next call is the final one.
    void Aborting() {
        std::lock_guard<std::mutex> lock(mutex_);
        lastHanded_ = true;
    }

    bool WaitForAsks(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return asks_ >= n; });
    }
    bool WaitForFinal() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return !finals_.empty(); });
    }
    std::vector<uint32_t> Finals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finals_;
    }
    size_t Asks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return asks_;
    }
    bool ContextsInPlace() const { return contextsInPlace_; }
    const std::string& Image() const { return image_; }

private:
    int32_t HandNext() {
        size_t offset, n;
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            offset = handed_;
            n = emptyCalls_.count(++continuations_) != 0 ? 0 : std::min(chunk_, image_.size() - offset);
            last = offset + n == image_.size();
            handed_ += n;
            lastHanded_ = last;
        }
        return api_.FirmwareUpgrade(Bytes(image_) + offset, static_cast<uint32_t>(n),
                                    static_cast<uint32_t>(image_.size()), last ? 1 : 0, 1, device_);
    }

    static uint32_t NC_STDCALL OnFwUpload(uintptr_t second, uint32_t value, uintptr_t first) {
        auto* self = reinterpret_cast<FirmwareHost*>(first);
        bool ask = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (second != 77) self->contextsInPlace_ = false;
            // Once the last chunk is handed over, the next call is the final one.
            if (self->lastHanded_) {
                self->finals_.push_back(value);
            } else {
                EXPECT_EQ(value, 0u) << "a request for a chunk carries 0";
                ++self->asks_;
                ask = true;
            }
            // Under the mutex: a test that saw the final value may destroy the host at once.
            self->changed_.notify_all();
        }
        if (ask && self->mode_ == Mode::Inline) {
            EXPECT_EQ(self->HandNext(), 0);
        }
        return 0;
    }

    const nchost::PluginExports& api_;
    NCDeviceHandle device_;
    const std::string image_;
    const size_t chunk_;
    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t handed_ = 0;
    bool lastHanded_ = false;
    size_t asks_ = 0;
    size_t answered_ = 0;
    std::set<size_t> emptyCalls_;
    size_t continuations_ = 0;
    std::vector<uint32_t> finals_;
    bool contextsInPlace_ = true;
};

class FirmwareUpgrade : public axistest::AxisDriver {
protected:
    std::shared_ptr<devicesim::CUploadSink> RouteUpgrade(int status = 200, const std::string& body = "OK") {
        devicesim::SimAnswer answer = devicesim::MakeAnswer(status, "text/html", body);
        answer.upload = std::make_shared<devicesim::CUploadSink>();
        sim_->SetRoute("POST", kUpgradePath, answer);
        sim_->SetRoute("POST", kStatusPath,
                       devicesim::MakeAnswer(200, "application/json", R"({"apiVersion":"1.0","data":{}})"));
        return answer.upload;
    }

    std::vector<devicesim::SimRequest> RequestsTo(const std::string& path) const {
        std::vector<devicesim::SimRequest> out;
        for (const devicesim::SimRequest& r : sim_->Requests())
            if (r.target == path) out.push_back(r);
        return out;
    }
    // Digest-only requests begin with a bodiless pass (libcurl's authentication negotiation, answered
    // by a challenge on a protected device); these are the passes that carried the body.
    std::vector<devicesim::SimRequest> BodyRequestsTo(const std::string& path) const {
        std::vector<devicesim::SimRequest> out;
        for (const devicesim::SimRequest& r : RequestsTo(path))
            if (r.Header("Content-Length") != "0") out.push_back(r);
        return out;
    }

    // The upgrade request whose body arrived (under Digest the first, bodiless pass is a challenge).
    devicesim::SimRequest UpgradeRequest() const {
        devicesim::SimRequest last;
        for (const devicesim::SimRequest& r : BodyRequestsTo(kUpgradePath)) last = r;
        return last;
    }

    void ExpectBody(const devicesim::SimRequest& request, const std::string& image) const {
        const std::string expected = kPreamble + image + kTrailer;
        EXPECT_EQ(request.body.size(), expected.size());
        EXPECT_TRUE(request.body == expected) << "multipart body differs";
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(157 + image.size() + 48));
        EXPECT_EQ(request.Header("Content-Type"),
                  "multipart/form-data; boundary=------------------------5c7023f32c31289b");
        EXPECT_FALSE(request.HasHeader("Expect"));
    }
};

TEST_F(FirmwareUpgrade, MultipartFramingHasTheSizesTheBodyAnnounces) {
    EXPECT_EQ(kPreamble.size(), 157u);
    EXPECT_EQ(kTrailer.size(), 48u);
}

TEST_F(FirmwareUpgrade, OneCallImageIsPostedWithoutStatusRequestOrChunkRequests) {
    StartDevice();
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    FirmwareHost host(Api(), device, MakeImage(3000), 3000, FirmwareHost::Mode::Inline);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
    EXPECT_EQ(host.Asks(), 0u);
    EXPECT_TRUE(host.ContextsInPlace());
    EXPECT_TRUE(RequestsTo(kStatusPath).empty());
    ASSERT_EQ(BodyRequestsTo(kUpgradePath).size(), 1u);
    ExpectBody(UpgradeRequest(), host.Image());
    EXPECT_EQ(UpgradeRequest().method, "POST");
}

TEST_F(FirmwareUpgrade, ChunkedImageIsAskedForChunkByChunk) {
    struct Row {
        const char* name;
        size_t size, chunk;
        FirmwareHost::Mode mode;
        size_t asks;
    };
    const Row rows[] = {
        {"three chunks handed inside the callback", 3000, 1000, FirmwareHost::Mode::Inline, 2},
        {"uneven chunks handed inside the callback", 70001, 16384, FirmwareHost::Mode::Inline, 4},
        {"three chunks handed later from another thread", 3000, 1000, FirmwareHost::Mode::Deferred, 2},
        {"large chunks handed later from another thread", 300000, 65536, FirmwareHost::Mode::Deferred, 4},
    };
    StartDevice();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim_->ClearLog();
        RouteUpgrade();
        NCDeviceHandle device = Create(axistest::kCamera);
        FirmwareHost host(Api(), device, MakeImage(row.size), row.chunk, row.mode);
        host.Register();
        ASSERT_EQ(host.Start(), 0);
        if (row.mode == FirmwareHost::Mode::Deferred) {
            for (size_t i = 0; i < row.asks; ++i) ASSERT_TRUE(host.HandNextWhenAsked()) << "chunk " << i + 1;
        }
        ASSERT_TRUE(host.WaitForFinal());
        EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
        EXPECT_EQ(host.Asks(), row.asks);
        const std::vector<devicesim::SimRequest> status = BodyRequestsTo(kStatusPath);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].method, "POST");
        EXPECT_EQ(status[0].body, R"({"apiVersion":"1.0","context":"tolvan","method":"status"})");
        ASSERT_EQ(BodyRequestsTo(kUpgradePath).size(), 1u);
        ExpectBody(UpgradeRequest(), host.Image());
        Quit(device);
    }
}

TEST_F(FirmwareUpgrade, DigestProtectedDeviceReceivesTheWholeBody) {
    StartDevice(devicesim::AuthMode::Digest);
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    FirmwareHost host(Api(), device, MakeImage(5000), 2000, FirmwareHost::Mode::Inline);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
    EXPECT_EQ(UpgradeRequest().status, 200);
    ExpectBody(UpgradeRequest(), host.Image());
}

TEST_F(FirmwareUpgrade, DeviceAnswerDecidesTheFinalValue) {
    struct Row {
        int status;
        const char* answer;
        uint32_t final;
    };
    const Row rows[] = {
        {200, "OK", 0},
        {200, "Error: invalid fwinfo", 202},
        {200, "Error: Invalid FWINFO in image", 202},
        {200, "Error: UNAUTHORIZED", 201},
        {200, "Error: unAuthorized and invalid fwinfo", 201},
        {200, "Error: flash failed", 200},
        {500, "Internal failure", 0},             // no "Error": the HTTP status is not looked at
        {200, "error: unauthorized", 0},          // the word must be written "Error"
        {401, "ERROR invalid fwinfo", 0},
    };
    StartDevice();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        RouteUpgrade(row.status, row.answer);
        NCDeviceHandle device = Create(axistest::kCamera);
        FirmwareHost host(Api(), device, MakeImage(100), 100, FirmwareHost::Mode::Inline);
        host.Register();
        ASSERT_EQ(host.Start(), 0);
        ASSERT_TRUE(host.WaitForFinal());
        EXPECT_EQ(host.Finals(), std::vector<uint32_t>{row.final});
        Quit(device);
    }
}

TEST_F(FirmwareUpgrade, UnreachableDeviceEndsWithTheLibcurlCode) {
    NCDeviceHandle device = Create(axistest::kCamera);  // port 9: nothing listens
    FirmwareHost host(Api(), device, MakeImage(100), 100, FirmwareHost::Mode::Inline);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{kCouldntConnect});
}

// Two host threads start one-call upgrades back to back against a device that refuses the connection,
// so each upload ends almost at once and the next first call joins the thread the other call stored.
TEST_F(FirmwareUpgrade, UpgradesStartedBackToBackFromTwoHostThreadsEachEndOnce) {
    NCDeviceHandle device = Create(axistest::kCamera);  // port 9: nothing listens
    struct Finals {
        std::atomic<uint32_t> count{0};
        std::atomic<uint32_t> other{0};  // a final value that is not the refused connection
        static uint32_t NC_STDCALL On(uintptr_t, uint32_t value, uintptr_t first) {
            Finals& f = *reinterpret_cast<Finals*>(first);
            if (value == 0) return 0;  // a chunk request; a one-call image never asks
            ++f.count;
            if (value != kCouldntConnect) ++f.other;
            return 0;
        }
    } finals;
    Api().SetFwUploadClbk(&Finals::On, reinterpret_cast<uintptr_t>(&finals), 0, device);
    const std::string image = MakeImage(200);
    std::atomic<uint32_t> started{0};
    std::atomic<uint32_t> unexpected{0};
    auto starter = [&] {
        const auto end = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < end) {
            const int32_t answer = Api().FirmwareUpgrade(Bytes(image), 200, 200, 1, 0, device);
            if (answer == 0) {
                ++started;
            } else if (answer != kNotAvailable) {
                ++unexpected;
            }
        }
    };
    std::thread other(starter);
    starter();
    other.join();
    EXPECT_EQ(unexpected.load(), 0u);
    EXPECT_GE(started.load(), 2u);
    // Every started upgrade reports exactly one final value.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (finals.count.load() < started.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(finals.count.load(), started.load());
    EXPECT_EQ(finals.other.load(), 0u);
    Quit(device);
}

TEST_F(FirmwareUpgrade, AbortWhileWaitingForAChunkEndsWith42) {
    // Both forms of the abort request only abort: no second upload starts.
    for (uint32_t continuation : {1u, 0u}) {
        SCOPED_TRACE(continuation);
        StartDevice();
        std::shared_ptr<devicesim::CUploadSink> upload = RouteUpgrade();
        NCDeviceHandle device = Create(axistest::kCamera);
        FirmwareHost host(Api(), device, MakeImage(4000), 1000, FirmwareHost::Mode::Deferred);
        host.Register();
        ASSERT_EQ(host.Start(), 0);
        ASSERT_TRUE(host.WaitForAsks(1));
        EXPECT_TRUE(upload->WaitForSize(157 + 1000, 5s));
        host.Aborting();
        EXPECT_EQ(Api().FirmwareUpgrade(nullptr, 0, 4000, 1, continuation, device), 0);
        ASSERT_TRUE(host.WaitForFinal());
        EXPECT_EQ(host.Finals(), std::vector<uint32_t>{kAbortedByCallback});
        EXPECT_EQ(upload->Size(), 157u + 1000u) << "nothing after the first chunk";
        // A chunk after the upload ended is refused.
        const std::string chunk(1000, 'x');
        EXPECT_EQ(Api().FirmwareUpgrade(Bytes(chunk), 1000, 4000, 0, 1, device), kNotAvailable);
        Quit(device);
        EXPECT_EQ(BodyRequestsTo(kUpgradePath).size(), 1u);
        sim_->Stop();
        sim_.reset();
    }
}

TEST_F(FirmwareUpgrade, QuitInMidUploadAbortsAndJoinsBeforeReturning) {
    StartDevice();
    std::shared_ptr<devicesim::CUploadSink> upload = RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kDome);
    FirmwareHost host(Api(), device, MakeImage(50000), 10000, FirmwareHost::Mode::Deferred);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.HandNextWhenAsked());
    ASSERT_TRUE(host.WaitForAsks(2));
    ASSERT_TRUE(upload->WaitForSize(157 + 20000, 5s));
    host.Aborting();
    const auto before = std::chrono::steady_clock::now();
    Quit(device);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // The thread delivered its final value before the device went away.
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{kAbortedByCallback});
    EXPECT_EQ(upload->Size(), 157u + 20000u);
}

TEST_F(FirmwareUpgrade, SecondUpgradeIsRefusedWhileOneRuns) {
    StartDevice();
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    FirmwareHost host(Api(), device, MakeImage(2000), 1000, FirmwareHost::Mode::Deferred);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.WaitForAsks(1));
    const std::string other = MakeImage(500);
    EXPECT_EQ(Api().FirmwareUpgrade(Bytes(other), 500, 500, 1, 0, device), kNotAvailable);
    EXPECT_EQ(Api().FirmwareUpgrade(Bytes(other), 100, 500, 0, 0, device), kNotAvailable);
    // The running upload goes on undisturbed.
    ASSERT_TRUE(host.HandNextWhenAsked());
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
    ExpectBody(UpgradeRequest(), host.Image());

    // Once its final callback has returned, a new upgrade runs.
    sim_->ClearLog();
    FirmwareHost again(Api(), device, MakeImage(700), 700, FirmwareHost::Mode::Inline);
    again.Register();
    int32_t started = -1;
    const auto until = std::chrono::steady_clock::now() + 5s;  // the previous upgrade may end late
    while (started != 0 && std::chrono::steady_clock::now() < until) {
        started = again.Start();
        if (started != 0) {
            EXPECT_EQ(started, kNotAvailable);
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(again.WaitForFinal());
    EXPECT_EQ(again.Finals(), std::vector<uint32_t>{0u});
    ExpectBody(UpgradeRequest(), again.Image());
}

TEST_F(FirmwareUpgrade, BadArgumentsAreRefusedWithoutStartingAnUpload) {
    StartDevice();
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    const std::string image = MakeImage(1000);
    struct Row {
        const char* name;
        const uint8_t* data;
        uint32_t length, total, last, continuation;
        int32_t result;
    };
    const uint32_t huge = std::numeric_limits<uint32_t>::max() - 100;
    const Row rows[] = {
        {"no data but a length", nullptr, 10, 1000, 0, 0, kInvalidData},
        {"one call shorter than total", Bytes(image), 999, 1000, 1, 0, kInvalidData},
        {"chunk longer than total", Bytes(image), 1000, 999, 0, 0, kInvalidData},
        {"one call longer than total", Bytes(image), 1000, 999, 1, 0, kInvalidData},
        {"body size beyond 32 bits", Bytes(image), 1000, huge, 0, 0, kInvalidData},
        {"continuation without an upload", Bytes(image), 1000, 1000, 0, 1, kNotAvailable},
        {"last continuation without an upload", Bytes(image), 1000, 1000, 1, 1, kNotAvailable},
        {"no data but a length, continued", nullptr, 10, 1000, 1, 1, kInvalidData},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Api().FirmwareUpgrade(row.data, row.length, row.total, row.last, row.continuation, device),
                  row.result)
            << row.name;
    // An abort request with nothing running is harmless.
    EXPECT_EQ(Api().FirmwareUpgrade(nullptr, 0, 0, 1, 1, device), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(RequestsTo(kUpgradePath).empty());
    EXPECT_TRUE(RequestsTo(kStatusPath).empty());
}

TEST_F(FirmwareUpgrade, ContinuationsThatDoNotFitTheAnnouncedSizeAreRefused) {
    StartDevice();
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    FirmwareHost host(Api(), device, MakeImage(3000), 1000, FirmwareHost::Mode::Deferred);
    host.Register();
    ASSERT_EQ(host.Start(), 0);
    ASSERT_TRUE(host.WaitForAsks(1));
    const std::string big = MakeImage(2500);
    EXPECT_EQ(Api().FirmwareUpgrade(Bytes(big), 2500, 3000, 0, 1, device), kInvalidData) << "beyond total";
    EXPECT_EQ(Api().FirmwareUpgrade(Bytes(big), 1000, 3000, 1, 1, device), kInvalidData) << "last but short";
    // The upload still waits for a proper chunk and completes with it.
    ASSERT_TRUE(host.HandNextWhenAsked());
    ASSERT_TRUE(host.HandNextWhenAsked());
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
    ExpectBody(UpgradeRequest(), host.Image());
}

// An empty chunk that is not the last answers the request for a chunk without bytes: the buffer stays
// used up and the device asks again at once, however the host hands its chunks over.
TEST_F(FirmwareUpgrade, EmptyChunkIsAnsweredByAskingAgain) {
    struct Row {
        const char* name;
        FirmwareHost::Mode mode;
        std::set<size_t> empty;  // continuation calls that hand nothing
        size_t asks;
    };
    const Row rows[] = {
        {"empty second chunk handed inside the callback", FirmwareHost::Mode::Inline, {1}, 3},
        {"empty second chunk handed later from another thread", FirmwareHost::Mode::Deferred, {1}, 3},
        {"empty chunks in a row and before the last, inside the callback", FirmwareHost::Mode::Inline, {1, 2, 4}, 5},
        {"empty chunks in a row and before the last, later", FirmwareHost::Mode::Deferred, {1, 2, 4}, 5},
    };
    StartDevice();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim_->ClearLog();
        RouteUpgrade();
        NCDeviceHandle device = Create(axistest::kCamera);
        FirmwareHost host(Api(), device, MakeImage(3000), 1000, row.mode);
        host.HandEmptyAt(row.empty);
        host.Register();
        ASSERT_EQ(host.Start(), 0);
        if (row.mode == FirmwareHost::Mode::Deferred) {
            for (size_t i = 0; i < row.asks; ++i) ASSERT_TRUE(host.HandNextWhenAsked()) << "ask " << i + 1;
        }
        ASSERT_TRUE(host.WaitForFinal());
        EXPECT_EQ(host.Finals(), std::vector<uint32_t>{0u});
        EXPECT_EQ(host.Asks(), row.asks);
        ASSERT_EQ(BodyRequestsTo(kUpgradePath).size(), 1u);
        ExpectBody(UpgradeRequest(), host.Image());
        Quit(device);
    }
}

TEST_F(FirmwareUpgrade, WithoutCallbackTheUploadWaitsAfterTheFirstChunkUntilAborted) {
    StartDevice();
    std::shared_ptr<devicesim::CUploadSink> upload = RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kSpeaker);
    const std::string image = MakeImage(3000);
    ASSERT_EQ(Api().FirmwareUpgrade(Bytes(image), 1000, 3000, 0, 0, device), 0);
    ASSERT_TRUE(upload->WaitForSize(157 + 1000, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(upload->Size(), 157u + 1000u);
    EXPECT_EQ(upload->Bytes(), kPreamble + image.substr(0, 1000));
    EXPECT_EQ(Api().FirmwareUpgrade(nullptr, 0, 3000, 1, 1, device), 0);
    ASSERT_TRUE(sim_->WaitForRequests(1, 5s, true));
    // The aborted upload has ended: a new one may start.
    const std::string small = MakeImage(10);
    bool started = false;
    const auto until = std::chrono::steady_clock::now() + 5s;  // the previous upgrade may end late
    while (!started && std::chrono::steady_clock::now() < until) {
        const int32_t r = Api().FirmwareUpgrade(Bytes(small), 10, 10, 1, 0, device);
        started = r == 0;
        if (!started) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(started);
}

// The status request of a first call takes up to its 20-second limit; an abort meanwhile must end the
// upgrade before anything is posted.
TEST_F(FirmwareUpgrade, AbortDuringTheStatusRequestEndsTheUpgrade) {
    StartDevice();
    RouteUpgrade();
    devicesim::SimAnswer slow = devicesim::MakeAnswer(200, "application/json", R"({"apiVersion":"1.0","data":{}})");
    slow.delayMs = 500;
    sim_->SetRoute("POST", kStatusPath, slow);
    NCDeviceHandle device = Create(axistest::kCamera);
    FirmwareHost host(Api(), device, MakeImage(3000), 1000, FirmwareHost::Mode::Deferred);
    host.Register();
    host.Aborting();  // the next callback is the final one
    int32_t started = -1;
    std::thread first([&] {
        started = Api().FirmwareUpgrade(Bytes(host.Image()), 1000, 3000, 0, 0, device);
    });
    const bool underWay = sim_->WaitForRequests(1, 5s);
    EXPECT_TRUE(underWay) << "the status request is under way";
    EXPECT_EQ(Api().FirmwareUpgrade(nullptr, 0, 3000, 1, 1, device), 0);
    first.join();
    ASSERT_TRUE(underWay);
    EXPECT_EQ(started, 0);
    ASSERT_TRUE(host.WaitForFinal());
    EXPECT_EQ(host.Finals(), std::vector<uint32_t>{kAbortedByCallback});
    EXPECT_EQ(host.Asks(), 0u);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(RequestsTo(kUpgradePath).empty()) << "nothing was posted after the abort";
    // The device is free for the next upgrade.
    FirmwareHost again(Api(), device, MakeImage(500), 500, FirmwareHost::Mode::Inline);
    again.Register();
    int32_t result = -1;
    const auto until = std::chrono::steady_clock::now() + 5s;  // the previous upgrade may end late
    while (result != 0 && std::chrono::steady_clock::now() < until) {
        result = again.Start();
        if (result != 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(again.WaitForFinal());
    EXPECT_EQ(again.Finals(), std::vector<uint32_t>{0u});
}

// Both firmware requests accept Digest only: a device that asks for Basic never gets the credentials.
TEST_F(FirmwareUpgrade, BasicDeviceNeverReceivesTheCredentials) {
    StartDevice(devicesim::AuthMode::Basic);
    RouteUpgrade();
    NCDeviceHandle device = Create(axistest::kCamera);
    const std::string image = MakeImage(3000);
    // No FwUploadClbk: the first chunk's call makes the status request and starts the upload.
    ASSERT_EQ(Api().FirmwareUpgrade(Bytes(image), 1000, 3000, 0, 0, device), 0);
    const auto until = std::chrono::steady_clock::now() + 5s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until) {
        const std::vector<devicesim::SimRequest> upgrade = RequestsTo(kUpgradePath);
        done = !upgrade.empty() && upgrade.back().complete;
        if (!done) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(done) << "the upload request was answered";
    const std::vector<devicesim::SimRequest> status = RequestsTo(kStatusPath);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().status, 401);
    for (const devicesim::SimRequest& r : sim_->Requests()) {
        SCOPED_TRACE(r.target);
        EXPECT_FALSE(r.HasHeader("Authorization")) << r.Header("Authorization");
    }
}

// A device that answers the upload without end: the answer is bounded like every text answer, and
// the upgrade ends with the overflow's code instead of filling the memory.
TEST_F(FirmwareUpgrade, EndlessAnswerEndsTheUpgradeAsAnOverflow) {
    struct Case {
        const char* name;
        devicesim::AuthMode auth;
        size_t bodyBytes;
    };
    const Case cases[] = {
        // The answer to the image goes to the upload's text sink.
        {"protected device", devicesim::AuthMode::Digest, 157 + 2000 + 48},
        // Digest-only authentication begins with a bodiless pass; libcurl reads past and drops the
        // answer to it, so no sink sees that one: the upload bounds it all the same.
        {"open device answering the bodiless pass", devicesim::AuthMode::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.auth);
        devicesim::SimAnswer answer = devicesim::MakeAnswer(200, "text/html", "Error: flash failed. ");
        answer.endless = true;
        answer.upload = std::make_shared<devicesim::CUploadSink>();
        sim_->SetRoute("POST", kUpgradePath, answer);
        NCDeviceHandle device = Create(axistest::kCamera);
        FirmwareHost host(Api(), device, MakeImage(2000), 2000, FirmwareHost::Mode::Inline);
        host.Register();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(host.Start(), 0);
        ASSERT_TRUE(host.WaitForFinal());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(host.Finals(), std::vector<uint32_t>{kOutOfMemory});
        EXPECT_EQ(answer.upload->Size(), c.bodyBytes);
        Quit(device);
        sim_->Stop();
        sim_.reset();
    }
}

// A host that quits the device from the upload's own request for a chunk: Quit returns inside the
// callback, the upload ends at once instead of waiting for the next chunk, the device is freed on the
// upload thread afterwards (the sanitizer builds see any later access), and the host hears no more.
size_t ThreadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
    return n;
}

struct QuittingFirmwareHost {
    const nchost::PluginExports* api = nullptr;
    std::atomic<NCDeviceHandle> device{nullptr};
    std::atomic<int> calls{0};
    std::atomic<double> quitTook{-1};
    static uint32_t NC_STDCALL OnFwUpload(uintptr_t, uint32_t, uintptr_t first) {
        auto* self = reinterpret_cast<QuittingFirmwareHost*>(first);
        if (++self->calls == 1) {
            const auto t0 = std::chrono::steady_clock::now();
            self->api->Quit(self->device.load());
            self->quitTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        return 0;
    }
};

TEST_F(FirmwareUpgrade, QuitFromTheRequestForAChunkEndsTheUpload) {
    StartDevice();
    std::shared_ptr<devicesim::CUploadSink> upload = RouteUpgrade();
    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn create = Api().createDevice_0;
    NCDeviceHandle device = create(1, kUser, kPassword, sim_->Port(), "127.0.0.1");  // freed by the callback
    ASSERT_NE(device, nullptr);
    QuittingFirmwareHost host;
    host.api = &Api();
    host.device = device;
    Api().SetFwUploadClbk(&QuittingFirmwareHost::OnFwUpload, reinterpret_cast<uintptr_t>(&host), 77, device);
    const std::string image = MakeImage(4000);
    const size_t threadsBefore = ThreadCount();
    ASSERT_EQ(Api().FirmwareUpgrade(Bytes(image), 1000, 4000, 0, 0, device), 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (host.quitTook.load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(host.quitTook.load(), 0) << "Quit from the callback did not return";
    EXPECT_LT(host.quitTook.load(), 2.0);
    EXPECT_TRUE(upload->WaitForSize(157 + 1000, 5s)) << "the first chunk reaches the device";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.calls.load(), 1) << "the host heard of the device after its Quit";
    EXPECT_EQ(upload->Size(), 157u + 1000u) << "nothing after the first chunk";
    // The upload thread (and the device's connection) ends at once rather than after the wait for a
    // chunk: the process is back to the threads it had before the upgrade.
    const auto ended = std::chrono::steady_clock::now() + 5s;
    while (ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(1ms);
    EXPECT_LE(ThreadCount(), threadsBefore) << "the upload still waits for the next chunk";
}

}  // namespace
