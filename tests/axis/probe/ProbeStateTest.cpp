// What the probe stores that no export reads back: rotation matrices, API level, metadata grid,
// discovery counter and certificate flag, on device objects linked directly.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "ScriptedDevice.h"
#include "CAxisModels.h"
#include "CStreamFeed.h"
#include "CTestCertificates.h"

namespace axistest {
namespace {

// Drives CAxisGenericCamera without the plug-in's exports, so the state a probe leaves can be read
// from the object. Each test starts with a running simulated device that has the scripted answers,
// then replaces what its case needs.
class ProbeState : public ::testing::Test {
protected:
    // libcurl's global set-up belongs before its first use and before other threads run, so it is
    // done once for the suite.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        sim_ = std::make_unique<devicesim::CDeviceSim>();
        ASSERT_TRUE(sim_->Start());
        ScriptedDevice().Install(*sim_);
    }

    // As the host's Quit does: streams and the monitor thread stop before the object goes.
    struct Quit {
        void operator()(CAxisGenericCamera* camera) const {
            camera->DeviceDisconnect();
            delete camera;
        }
    };
    using CameraPtr = std::unique_ptr<CAxisGenericCamera, Quit>;

    // Builds an object in its initial state, aimed at the port sim_ has at this moment. A test
    // that replaces sim_ therefore needs a new camera afterwards.
    CameraPtr Camera(uint16_t videoChannel = 0) {
        CameraPtr camera(new CAxisGenericCamera(1, "root", "pass", sim_->Port(), "127.0.0.1"));
        camera->SetVideoChannel(videoChannel, 0);
        return camera;
    }

    void Rotation(const std::string& chan, int status, const std::string& body) {
        sim_->SetRoute("GET", RotationPath(chan), devicesim::MakeAnswer(status, "text/plain", body));
    }

    static std::array<double, 4> Matrix(const CAxisCamera& camera, uint32_t channel) {
        // Entries of a rotation matrix lie between -1 and 1, so any 9 that RotationMatrix leaves
        // unwritten fails the comparison.
        std::array<double, 4> m{{9, 9, 9, 9}};
        EXPECT_TRUE(camera.RotationMatrix(channel, &m)) << "no matrix for channel " << channel;
        return m;
    }

    std::unique_ptr<devicesim::CDeviceSim> sim_;
};

// The order is cos, -sin, sin, cos: 90 degrees gives 0, -1, 1, 0. The tolerance is needed because
// the cosine of 90 degrees comes out near 6e-17 in double arithmetic, not 0.
void ExpectMatrix(const std::array<double, 4>& m, double a, double b, double c, double d) {
    EXPECT_NEAR(m[0], a, 1e-12);
    EXPECT_NEAR(m[1], b, 1e-12);
    EXPECT_NEAR(m[2], c, 1e-12);
    EXPECT_NEAR(m[3], d, 1e-12);
}

TEST_F(ProbeState, RotationAnswerBecomesTheChannelsMatrix) {
    struct Case {
        int status;
        const char* body;
        double a, b, c, d;
    };
    // The angle is the number after the "=". A leading blank and trailing text do no harm, and 270
    // equals -90, both giving 0, 1, -1, 0. Text that is no number yields the identity, as 0
    // degrees would, and so does an answer without a line end after the "=".
    const Case cases[] = {
        {200, "root.Image.I0.Appearance.Rotation=180\n", -1, 0, 0, -1},
        {200, "root.Image.I0.Appearance.Rotation=90\n", 0, -1, 1, 0},
        {200, "root.Image.I0.Appearance.Rotation= -90\n", 0, 1, -1, 0},
        {200, "root.Image.I0.Appearance.Rotation=270 degrees\n", 0, 1, -1, 0},
        {404, "x=270\n", 0, 1, -1, 0},  // whatever the status
        {200, "root.Image.I0.Appearance.Rotation=upside\n", 1, 0, 0, 1},
        {200, "root.Image.I0.Appearance.Rotation=180", 1, 0, 0, 1},  // no line end
        {200, "\nroot.Image.I0.Appearance.Rotation=180", 1, 0, 0, 1},  // the last line end before the "="
        {200, "", 1, 0, 0, 1},
        {200, "r=99999999999999999999999\n", 0, 0, 0, 0},  // saturates; only finite values matter here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Rotation("0", c.status, c.body);
        // Each row needs a new object, because a channel's first matrix is not replaced by a later
        // answer.
        auto camera = Camera();
        EXPECT_EQ(camera->Connect(0), 0);
        const std::array<double, 4> m = Matrix(*camera, 0);
        // Four zeros cannot be a rotation matrix, so they mark the row whose exact result is left
        // open.
        if (c.a == 0 && c.b == 0 && c.c == 0 && c.d == 0) {
            for (double v : m) EXPECT_TRUE(std::isfinite(v));
        } else {
            ExpectMatrix(m, c.a, c.b, c.c, c.d);
        }
    }
}

TEST_F(ProbeState, FirstMatrixOfAChannelStaysAndOtherChannelsGetTheirOwn) {
    Rotation("0", 200, "root.Image.I0.Appearance.Rotation=180\n");
    auto camera = Camera();
    ASSERT_EQ(camera->Connect(0), 0);
    ASSERT_EQ(camera->Disconnect(0), 0);
    // Without a pending probe the next Connect would not ask for the rotation, and the unchanged
    // matrix below would prove nothing.
    ASSERT_TRUE(camera->ProbePending());

    Rotation("0", 200, "root.Image.I0.Appearance.Rotation=90\n");
    ASSERT_EQ(camera->Connect(0), 0);
    ExpectMatrix(Matrix(*camera, 0), -1, 0, 0, -1);

    camera->Disconnect(0);
    // Matrices are kept by video channel: channel 2 has none yet and takes 90 degrees, while
    // channel 0 keeps its 180.
    camera->SetVideoChannel(2, 0);
    Rotation("2", 200, "root.Image.I2.Appearance.Rotation=90\n");
    ASSERT_EQ(camera->Connect(0), 0);
    ExpectMatrix(Matrix(*camera, 2), 0, -1, 1, 0);
    ExpectMatrix(Matrix(*camera, 0), -1, 0, 0, -1);
}

// A rotation answer that breaks off did not go through: nothing is stored, so the next full answer
// still sets the channel's matrix.
TEST_F(ProbeState, RotationAnswerThatBreaksOffStoresNothing) {
    auto feed = std::make_shared<devicesim::CStreamFeed>();
    devicesim::SimAnswer broken;
    broken.stream = feed;
    sim_->SetRoute("GET", RotationPath("0"), broken);
    // Connect blocks the test's thread while it reads the answer, so a second thread must feed and
    // break it. The deadline ends the wait even if no rotation request comes.
    std::thread breaker([&feed] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (feed->Readers() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // This is a complete line that would give 180 degrees, so only the break can keep the
        // matrix away. The pause gives the client time to read it first.
        feed->Push("root.Image.I0.Appearance.Rotation=180\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        feed->Abort();
    });
    auto camera = Camera();
    EXPECT_EQ(camera->Connect(0), 0);
    breaker.join();
    EXPECT_EQ(feed->Readers(), 1);
    EXPECT_FALSE(camera->RotationMatrix(0, nullptr)) << "a matrix from an answer that did not come through";

    ASSERT_EQ(camera->Disconnect(0), 0);
    Rotation("0", 200, "root.Image.I0.Appearance.Rotation=90\n");
    ASSERT_EQ(camera->Connect(0), 0);
    ExpectMatrix(Matrix(*camera, 0), 0, -1, 1, 0);
}

// With firmware 9.40.1 the probe stores no matrix and the grid stays at 100 by 100; the default
// script raises it to 10000 by 10000. The null pointer asks RotationMatrix only whether a matrix
// exists.
TEST_F(ProbeState, NoMotionBoxesNoRotationAndTheGridStays) {
    ScriptedDevice script;
    script.firmware = "9.40.1";
    script.Install(*sim_);
    auto camera = Camera();
    ASSERT_EQ(camera->Connect(0), 0);
    EXPECT_FALSE(camera->RotationMatrix(0, nullptr));
    EXPECT_EQ(camera->MetadataGridWidth(), 100u);
    EXPECT_EQ(camera->MetadataGridHeight(), 100u);

    ScriptedDevice().Install(*sim_);
    auto current = Camera();
    ASSERT_EQ(current->Connect(0), 0);
    EXPECT_EQ(current->MetadataGridWidth(), 10000u);
    EXPECT_EQ(current->MetadataGridHeight(), 10000u);
}

TEST_F(ProbeState, ApiLevelFollowsTheAnswerAndStaysWhenTheRequestFails) {
    struct Case {
        int status;
        std::string body;
        uint32_t level;
    };
    // The level depends on the status, not on the text: 511 letters still give 300. One character
    // more and the request counts as failed, which leaves the initial 0xFFFF.
    const Case cases[] = {
        {200, "root.Properties.API.HTTP.Version=3\n", 300},
        {404, "Not Found\n", 200},
        {500, "Error\n", 300},                 // any status but 404
        {200, std::string(512, 'x'), 0xFFFF},  // does not fit the buffer: not through
        {200, std::string(511, 'x'), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        sim_->SetRoute("GET", kApiPath, devicesim::MakeAnswer(c.status, "text/plain", c.body));
        auto camera = Camera();
        EXPECT_EQ(camera->ApiLevel(), 0xFFFFu);
        camera->QueryApiLevel();
        EXPECT_EQ(camera->ApiLevel(), c.level);
    }
}

TEST_F(ProbeState, ProbeSetsTheDiscoveryCounterAndOnlyAFullProbeEndsPending) {
    auto camera = Camera();
    EXPECT_EQ(camera->DiscoveryCounter(), 6u);
    EXPECT_TRUE(camera->ProbePending());
    ASSERT_EQ(camera->Connect(0), 0);
    EXPECT_EQ(camera->DiscoveryCounter(), 4u);
    EXPECT_FALSE(camera->ProbePending());
    EXPECT_TRUE(camera->EventMode());

    // A probe that stops early keeps the event-mode flag of the last full probe.
    camera->Disconnect(0);
    // Failing the device information stops the probe before the mode is decided anew, so the true
    // flag below is left from the first Connect.
    sim_->SetRoute("GET", kInfoPath, devicesim::MakeAnswer(500, "text/plain", "Error\n"));
    EXPECT_EQ(camera->Connect(0), 7);
    EXPECT_TRUE(camera->ProbePending());
    EXPECT_TRUE(camera->EventMode());
}

TEST_F(ProbeState, RejectedCertificateSetsTheFlagAndTheNextProbeClearsIt) {
    devicesim::CTestCertificates certificates(::testing::TempDir());
    ASSERT_TRUE(certificates.Make());
    devicesim::SimOptions options;
    // The device shows a certificate from another CA than the one in CaFile, which the camera
    // trusts, so verification fails and Connect answers 22.
    options.certFile = certificates.OtherCa().cert;
    options.keyFile = certificates.OtherCa().key;
    sim_ = std::make_unique<devicesim::CDeviceSim>(options);
    ASSERT_TRUE(sim_->Start());
    ScriptedDevice().Install(*sim_);

    auto camera = Camera();
    camera->SetSecureConnection(1, certificates.CaFile().c_str());
    EXPECT_EQ(camera->Connect(0), 22);
    EXPECT_EQ(camera->CertificateInvalid(), 1);
    EXPECT_TRUE(camera->ProbePending());

    // Trusting the device's own CA: the flag goes at the start of the next probe.
    sim_->Stop();
    options.certFile = certificates.Device().cert;
    options.keyFile = certificates.Device().key;
    options.port = 0;
    sim_ = std::make_unique<devicesim::CDeviceSim>(options);
    ASSERT_TRUE(sim_->Start());
    ScriptedDevice().Install(*sim_);
    auto verified = Camera();
    verified->SetSecureConnection(1, certificates.CaFile().c_str());
    // Set by hand, since this new object has seen no rejection; otherwise the 0 after Connect
    // would not show that the probe clears the flag.
    verified->SetCertificateInvalid(1);
    EXPECT_EQ(verified->Connect(0), 0);
    EXPECT_EQ(verified->CertificateInvalid(), 0);
}

}  // namespace
}  // namespace axistest
