// The discovery check's certificate record: a rejected device certificate that either HTTP client of
// the device has seen becomes the device's certificate-invalid flag, but only while a certificate file
// is configured. On a device class linked directly, because the second client carries no request that
// an export could make fail.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "CAxisModels.h"
#include "CDeviceSim.h"
#include "CTestCertificates.h"

namespace {

class IoCertificateRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        certificates_ = std::make_unique<devicesim::CTestCertificates>(::testing::TempDir());
        ASSERT_TRUE(certificates_->Make());
        devicesim::SimOptions options;
        options.certFile = certificates_->Device().cert;
        options.keyFile = certificates_->Device().key;
        sim_ = std::make_unique<devicesim::CDeviceSim>(options);
        ASSERT_TRUE(sim_->Start());
    }

    std::unique_ptr<devicesim::CTestCertificates> certificates_;
    std::unique_ptr<devicesim::CDeviceSim> sim_;
};

TEST_F(IoCertificateRecord, EitherClientsRejectedCertificateSetsTheFlagWhileAFileIsConfigured) {
    struct Case {
        const char* name;
        bool mainRefused, secondRefused;  // the client made a request that failed verification
        bool fileRemoved;                 // the certificate file was taken away after that
        uint8_t flag;
    };
    const Case cases[] = {
        {"the main client was refused", true, false, false, 1},
        {"the second client was refused", false, true, false, 1},
        {"no client was refused", false, false, false, 0},
        {"the file was removed since", true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAxisGenericCamera camera(1, "root", "pass", sim_->Port(), "127.0.0.1");
        camera.SetVideoChannel(0, 0);
        // A file that does not vouch for the device.
        camera.SetSecureConnection(1, certificates_->OtherCaFile().c_str());
        camera.ApplyHttpSettings();
        int32_t status = -1;
        if (c.mainRefused) {
            EXPECT_FALSE(camera.MainClient()->Get("/axis-cgi/ping.cgi", nullptr, &status));
        }
        if (c.secondRefused) {
            EXPECT_FALSE(camera.SecondClient()->Get("/axis-cgi/ping.cgi", nullptr, &status));
        }
        ASSERT_EQ(camera.MainClient()->VerificationFailed(), c.mainRefused);
        ASSERT_EQ(camera.SecondClient()->VerificationFailed(), c.secondRefused);
        if (c.fileRemoved) camera.SetSecureConnection(1, "");

        // A new device's first check is due for the discovery.
        EXPECT_EQ(camera.ReadIOConfiguration(), 0);
        EXPECT_EQ(camera.CertificateInvalid(), c.flag);
        camera.DeviceDisconnect();
    }
}

}  // namespace
