// Connect, Disconnect and the other stream operations through the exports, with the host's modules
// answering as scripted: results, which entries run on which instance, the active-stream mask, the
// monitor thread and metadata output that the first stream starts and the last one stops.
#include "StreamFixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace streamtest;
using nchost::CallKind;
using ::testing::ElementsAre;

namespace {

// Reduces recorded calls to their entry numbers, in recorded order, so that a whole sequence can
// be compared at once. Handles and arguments are lost, so a test that cares about one instance
// passes in the result of CallsOn.
std::vector<int> Entries(const std::vector<nchost::FakeEntryCall>& calls) {
    std::vector<int> out;
    for (const auto& c : calls) {
        // The monitor thread asks IsConnected whenever it likes; leave it out of sequences.
        if (c.entry != nchost::kEntryIsConnected) out.push_back(c.entry);
    }
    return out;
}

// Counts the metadata callbacks whose value is 0 and passes over those with another value. The
// tests use the count as the number of times metadata output was started.
size_t ConfigDocuments(const nchost::CallbackRecorder& r) {
    size_t n = 0;
    for (const auto& c : r.Calls(CallKind::Metadata)) n += c.value == 0 ? 1 : 0;
    return n;
}

}  // namespace

// Each test starts with streams 0 to 3 built as RTSP instances, none of them connected, and with
// an empty call log. Any Create a test finds in the log is therefore a rebuild.
class StreamLifecycle : public StreamDevice {
protected:
    void SetUp() override {
        // The base has to run first, because it makes the device and the module that the next
        // lines use.
        StreamDevice::SetUp();
        for (uint32_t n = 0; n < 4; ++n) Stream(n, "RTSP");
        ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
        // UpdateData itself calls into the module. Without this the exact counts and the empty-log
        // checks below would include the building of the instances.
        module_->ClearCalls();
    }
};

TEST_F(StreamLifecycle, ChannelOutOfRangeIsRefusedAndTouchesNoInstance) {
    // Index 4 is the first one past the four channels. Connect and Disconnect answer that the data
    // is invalid, while ForceKeyFrame and IsConnected answer as for a channel that is not
    // connected.
    EXPECT_EQ(api().Connect(device_, 4), ENC_INVALID_DATA);
    EXPECT_EQ(api().Disconnect(device_, 4), ENC_INVALID_DATA);
    EXPECT_EQ(api().ForceKeyFrame(device_, 4), ENC_NOT_CONNECTED);
    EXPECT_EQ(api().IsConnected(device_, 4), 0);
    api().SetToDisconnect(device_, 4);
    // The largest unsigned value would be -1 in a signed comparison and would pass a plain "less
    // than 4" test.
    EXPECT_EQ(api().Connect(device_, 0xFFFFFFFFu), ENC_INVALID_DATA);
    EXPECT_TRUE(module_->Calls().empty());
    EXPECT_EQ(ActiveMask(), 0u);
    EXPECT_FALSE(HasMonitorThread());
}

TEST_F(StreamLifecycle, StartAnswerDecidesWhetherTheChannelConnects) {
    struct Case {
        uint32_t start;
        bool connects;
    };
    // Start answers 0 and 20 both count as connected, and the others leave the mask at 0. Connect
    // hands the answer back unchanged either way, so a result of 20 is no failure. Channel 2 is
    // bit 2 of the mask, hence 0x4.
    for (const Case c : {Case{0, true}, Case{20, true}, Case{7, false}, Case{11, false}, Case{1, false}}) {
        module_->SetAnswerForStream(2, nchost::kEntryStart, c.start);
        EXPECT_EQ(api().Connect(device_, 2), static_cast<int32_t>(c.start)) << c.start;
        EXPECT_EQ(ActiveMask(), c.connects ? 0x4u : 0u) << c.start;
        EXPECT_EQ(HasMonitorThread(), c.connects) << c.start;
        EXPECT_EQ(api().IsConnected(device_, 2), c.connects ? 1 : 0) << c.start;
        EXPECT_EQ(ConfigDocuments(recorder_), c.connects ? 1u : 0u) << c.start;
        // Disconnect succeeds after a refused Start too. It returns the device to no active
        // stream, so the next case is again a first stream and starts metadata output anew.
        EXPECT_EQ(api().Disconnect(device_, 2), ENC_SUCCESSFUL);
        EXPECT_EQ(ActiveMask(), 0u);
        EXPECT_FALSE(HasMonitorThread());
        recorder_.Clear();
    }
}

TEST_F(StreamLifecycle, FirstStreamStartsTheSharedPartsAndTheLastStopsThem) {
    auto ptzQueries = Hook<uint32_t (*)(NCDeviceHandle)>("TestModel_PtzQueries");
    EXPECT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    EXPECT_TRUE(HasMonitorThread());
    EXPECT_EQ(ConfigDocuments(recorder_), 1u);
    EXPECT_EQ(ptzQueries(device_), 1u);
    EXPECT_EQ(api().Connect(device_, 3), ENC_SUCCESSFUL);
    EXPECT_EQ(ConfigDocuments(recorder_), 1u) << "a second stream starts no new metadata output";
    EXPECT_EQ(ptzQueries(device_), 1u);
    // Channels 1 and 3 give 0x2 + 0x8 = 0xA.
    EXPECT_EQ(ActiveMask(), 0xAu);
    // Connecting a connected channel again starts it again and changes nothing else.
    EXPECT_EQ(api().Connect(device_, 3), ENC_SUCCESSFUL);
    EXPECT_EQ(ActiveMask(), 0xAu);

    EXPECT_EQ(api().Disconnect(device_, 1), ENC_SUCCESSFUL);
    EXPECT_TRUE(HasMonitorThread()) << "channel 3 still streams";
    // The mask keeps one bit per channel and not a count of connects. Channel 3 was connected
    // twice, yet this single Disconnect clears it and ends the monitor thread.
    EXPECT_EQ(api().Disconnect(device_, 3), ENC_SUCCESSFUL);
    EXPECT_FALSE(HasMonitorThread());
    EXPECT_EQ(ActiveMask(), 0u);
    EXPECT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(ConfigDocuments(recorder_), 2u) << "a new first stream starts metadata output again";
    EXPECT_EQ(ptzQueries(device_), 2u);
}

TEST_F(StreamLifecycle, ModelWithoutMonitorThreadStillStartsTheRest) {
    Hook<void (*)(NCDeviceHandle, int32_t)>("TestModel_SetMonitorThreadWanted")(device_, 0);
    EXPECT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_FALSE(HasMonitorThread());
    EXPECT_EQ(ActiveMask(), 0x1u);
    EXPECT_EQ(ConfigDocuments(recorder_), 1u);
    EXPECT_EQ(Hook<uint32_t (*)(NCDeviceHandle)>("TestModel_PtzQueries")(device_), 1u);
    EXPECT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(ActiveMask(), 0u);
}

TEST_F(StreamLifecycle, DisconnectStopsButKeepsTheInstanceForTheNextConnect) {
    const uintptr_t h = Handle(0);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    // A nonzero Stop answer reaches the caller, but the channel still leaves the mask.
    module_->SetAnswerForHandle(h, nchost::kEntryStop, 9);
    EXPECT_EQ(api().Disconnect(device_, 0), 9) << "the Stop answer, not interpreted";
    EXPECT_EQ(ActiveMask(), 0u);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(Handle(0), h);
    // The export's own SetToStop, then the operation's, then Stop; no entry 11.
    EXPECT_THAT(Entries(module_->CallsOn(h)),
                ElementsAre(nchost::kEntryStart, nchost::kEntrySetToStop, nchost::kEntrySetToStop,
                            nchost::kEntryStop, nchost::kEntryStart));
}

TEST_F(StreamLifecycle, EmptySlotConnectsAndDisconnectsWithoutAnInstance) {
    // An empty transport name leaves the slot without an instance once UpdateData has run, and
    // Handle then gives 0.
    api().SetProtocol("", 2, device_);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    ASSERT_EQ(Handle(2), 0u);
    // With no instance to refuse the start, the channel joins the mask and starts the monitor
    // thread. ForceKeyFrame and IsConnected still report it as not connected, so the mask alone
    // doesn't prove that an instance is running.
    EXPECT_EQ(api().Connect(device_, 2), ENC_SUCCESSFUL);
    EXPECT_EQ(ActiveMask(), 0x4u);
    EXPECT_TRUE(HasMonitorThread());
    EXPECT_EQ(api().ForceKeyFrame(device_, 2), ENC_NOT_CONNECTED);
    EXPECT_EQ(api().IsConnected(device_, 2), 0);
    EXPECT_EQ(api().Disconnect(device_, 2), ENC_SUCCESSFUL);
    EXPECT_FALSE(HasMonitorThread());
}

TEST_F(StreamLifecycle, IsCamConnectedLooksAtEveryChannel) {
    EXPECT_EQ(api().IsCamConnected(device_), 0);
    ASSERT_EQ(api().Connect(device_, 3), ENC_SUCCESSFUL);
    EXPECT_EQ(api().IsCamConnected(device_), 1);
    EXPECT_EQ(api().IsConnected(device_, 3), 1);
    EXPECT_EQ(api().IsConnected(device_, 0), 0);
    // The module's word, whatever it is, passes through.
    module_->SetAnswerForStream(3, nchost::kEntryIsConnected, 77);
    EXPECT_EQ(api().IsConnected(device_, 3), 77);
    api().Disconnect(device_, 3);
    // Drops the scripted 77, so that the last check sees the module's own state after the
    // Disconnect.
    module_->ClearAnswers();
    EXPECT_EQ(api().IsCamConnected(device_), 0);
}

TEST_F(StreamLifecycle, SendMsgGoesToTheFirstConnectedChannel) {
    // With no channel connected the message goes nowhere, and the result is still success.
    EXPECT_EQ(api().SendMsg("abc", 3, 0, 0, 0, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->Count(nchost::kEntrySendMsg), 0u);
    // Channel 2 is connected before channel 1, which shows that "first" means the lowest index and
    // not the earliest connect.
    ASSERT_EQ(api().Connect(device_, 2), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    module_->SetAnswer(nchost::kEntrySendMsg, 4);
    EXPECT_EQ(api().SendMsg("abcdef", 4, 1, 2, 3, device_), 4);
    const auto sent = module_->Calls(nchost::kEntrySendMsg);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, Handle(1));
    // The length argument decides how much is sent: 4 of the 6 characters.
    EXPECT_EQ(sent[0].text, "abcd");
}

TEST_F(StreamLifecycle, DeviceOperationsReachEveryChannel) {
    EXPECT_EQ(api().DeviceConnect(device_), ENC_SUCCESSFUL);
    EXPECT_TRUE(Entries(module_->Calls()).empty()) << "DeviceConnect touches no instance";
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 2), ENC_SUCCESSFUL);
    module_->ClearCalls();
    api().DeviceSetToDisconnect(device_);
    // All four instances are told to stop, including the unconnected 1 and 3. The mask stays at
    // 0x5 (channels 0 and 2) until DeviceDisconnect runs Stop.
    EXPECT_EQ(module_->Count(nchost::kEntrySetToStop), 4u);
    EXPECT_EQ(module_->Count(nchost::kEntryStop), 0u);
    EXPECT_EQ(ActiveMask(), 0x5u);
    module_->SetAnswer(nchost::kEntryStop, 7);  // answers are not used
    EXPECT_EQ(api().DeviceDisconnect(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->Count(nchost::kEntryStop), 4u);
    EXPECT_EQ(ActiveMask(), 0u);
    EXPECT_FALSE(HasMonitorThread());
    EXPECT_TRUE(module_->RunningHandles().empty());
    EXPECT_EQ(module_->LiveCount(), 4u) << "the instances stay until the device goes";
}

TEST_F(StreamLifecycle, ConnectRebuildsTheInstancesWhenTheAddressChanged) {
    const uintptr_t before = Handle(0);
    Hook<void (*)(NCDeviceHandle, const char*)>("TestModel_SetHostName")(device_, "10.0.0.9");
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    const uintptr_t after = Handle(0);
    EXPECT_NE(after, before);
    EXPECT_STREQ(api().GetIPAddr(device_), "10.0.0.9");
    const auto creates = module_->Calls(nchost::kEntryCreate);
    // One Connect rebuilds all four instances, but starts just the channel asked for.
    ASSERT_EQ(creates.size(), 4u);
    EXPECT_EQ(creates[0].words[0], api().GetIP(device_));
    const auto starts = module_->Calls(nchost::kEntryStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].handle, after) << "the new instance is the one started";
    EXPECT_TRUE(module_->Instance(before)->destroyed);
    // The same address again rebuilds nothing.
    api().Disconnect(device_, 0);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(Handle(0), after);
}

TEST_F(StreamLifecycle, DisconnectAnnouncesTheStopBeforeWaitingForTheDeviceMutex) {
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    module_->ClearCalls();
    Hook<void (*)(NCDeviceHandle)>("TestModel_ArmBlock")(device_);
    auto holder = std::async(std::launch::async, [&] { return api().DeviceConnect(device_); });
    // Disconnect may be launched only once DeviceConnect is known to be inside and holding the
    // mutex. Otherwise it could get the mutex first and run Stop at once.
    ASSERT_TRUE(Hook<int32_t (*)(NCDeviceHandle, int32_t)>("TestModel_WaitEntered")(device_, 5000));
    auto disconnect = std::async(std::launch::async, [&] { return api().Disconnect(device_, 1); });
    for (int i = 0; i < 5000 && module_->Count(nchost::kEntrySetToStop) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is 1 here because the operation's own SetToStop comes after the mutex is taken.
    EXPECT_EQ(module_->Count(nchost::kEntrySetToStop), 1u) << "SetToStop runs while another export holds the mutex";
    EXPECT_EQ(module_->Count(nchost::kEntryStop), 0u) << "Stop waits for the mutex";
    // Has to come before both get() calls, since neither export can return while the block holds.
    Hook<void (*)(NCDeviceHandle)>("TestModel_Release")(device_);
    EXPECT_EQ(holder.get(), ENC_SUCCESSFUL);
    EXPECT_EQ(disconnect.get(), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->Count(nchost::kEntryStop), 1u);
}

TEST_F(StreamLifecycle, QuitStopsStreamsAndDestroysEveryInstance) {
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 3), ENC_SUCCESSFUL);
    // QuitDevice also clears the device handle, so TearDown doesn't quit a second time. The module
    // object outlives the device, which keeps its call log readable here.
    QuitDevice();
    // Stop runs on all four instances, though two were connected.
    EXPECT_EQ(module_->Count(nchost::kEntryStop), 4u);
    EXPECT_EQ(module_->Count(nchost::kEntryDestroy), 4u);
    EXPECT_EQ(module_->LiveCount(), 0u);
}
