// Event mode once the event-topic discovery has learnt the relay outputs: the I/O discovery stops
// until the last stream's Disconnect forgets them. On a device class linked directly, because the topic
// set reaches the driver only through the event-service query.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "AxisPersonas.h"
#include "CAxisModels.h"
#include "CDeviceSim.h"

namespace {

const char kIoPortList[] = "/axis-cgi/param.cgi?action=list&group=root.IOPort";

// One relay topic as the event service lists it, with outputs 0 and 1.
const char kRelayTopic[] =
    "<tns1:Device aev:NiceName=\"Device\"><Trigger wstop:topic=\"true\" aev:NiceName=\"Relay\">"
    "<aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance aev:NiceName=\"Port\" "
    "Type=\"xsd:int\" Name=\"RelayToken\"><aev:Value>0</aev:Value><aev:Value>1</aev:Value></aev:SimpleItemInstance>"
    "</aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Type=\"xsd:boolean\" Name=\"LogicalState\" "
    "isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></Trigger></tns1:Device>";

class OutputsKnown : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        // A topic set without relays: the outputs are learnt when the test hands them over.
        sim_.LoadPersona(*devicesim::FindPersona(devicesim::persona::kEventServiceNoTopics));
        camera_ = std::make_unique<CAxisGenericCamera>(1, "root", "pass", sim_.Port(), "127.0.0.1");
        camera_->SetVideoChannel(0, 0);
    }
    void TearDown() override {
        camera_->DeviceDisconnect();
        camera_.reset();
    }

    size_t ListRequests() const {
        size_t n = 0;
        for (const devicesim::SimRequest& r : sim_.Requests()) n += r.target == kIoPortList ? 1 : 0;
        return n;
    }
    // Five housekeeping checks: one of them is due for the discovery.
    void FiveChecks() {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(camera_->ReadIOConfiguration(), 0);
    }

    devicesim::CDeviceSim sim_;
    std::unique_ptr<CAxisGenericCamera> camera_;
};

TEST_F(OutputsKnown, LearntOutputsStopTheDiscoveryUntilTheLastStreamStops) {
    ASSERT_EQ(camera_->Connect(0), 0);
    ASSERT_TRUE(camera_->EventMode());
    FiveChecks();
    EXPECT_EQ(ListRequests(), 1u);

    camera_->ParseEventInstances({kRelayTopic});
    ASSERT_TRUE(camera_->OutputsKnownFromEvents());
    FiveChecks();
    FiveChecks();
    EXPECT_EQ(ListRequests(), 1u);

    ASSERT_EQ(camera_->Disconnect(0), 0);
    EXPECT_FALSE(camera_->OutputsKnownFromEvents());
    ASSERT_EQ(camera_->Connect(0), 0);
    EXPECT_EQ(camera_->ReadIOConfiguration(), 0);  // the probe's counter makes the first check due
    EXPECT_EQ(ListRequests(), 2u);
}

}  // namespace
