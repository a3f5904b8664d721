/*
 * Calls a device's exports as a host would and checks their answers: creation values read back,
 * operations the test model does not provide, the connection calls, and which calls wait for the
 * device mutex. The tests go through api(), work on the fixture's device_ or on a handle made with
 * create_, and look inside the device with functions that hook finds by name. A handle from
 * create_ is ended by the test that made it. Within a test, later calls often depend on the state
 * left by earlier ones.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "TestModelFixture.h"

namespace {

using namespace std::chrono_literals;

using InterfaceTest = TestModelDevice;

TEST_F(InterfaceTest, IdentityGettersReadTheDeviceFields) {
    EXPECT_EQ(api().GetId(device_), 42u);
    EXPECT_EQ(api().GetIP(device_), inet_addr("10.0.0.5"));
    EXPECT_STREQ(api().GetIPAddr(device_), "10.0.0.5");
    EXPECT_EQ(api().GetSigPort(device_), 80u);
    EXPECT_STREQ(api().GetUser(device_), "root");
    EXPECT_STREQ(api().GetPwd(device_), "secret");
    EXPECT_EQ(api().GetMountingType(device_), 1u);
    // Starts at 0, so the 65535 checked below must have been written by the getter.
    uint16_t channel = 0;
    EXPECT_EQ(api().GetVideoChannelIdx(&channel, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(channel, 65535) << "no video channel set yet";
    EXPECT_EQ(api().SetVideoChannel(3, 0, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().GetVideoChannelIdx(&channel, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(api().SetMountingType(4, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().GetMountingType(device_), 4u);
}

TEST_F(InterfaceTest, PortIsAnUnsignedSixteenBitWord) {
    NCDeviceHandle d = create_(1, "u", "p", 0x1FFFF, "10.0.0.5");
    EXPECT_EQ(api().GetSigPort(d), 0xFFFFu) << "only the low 16 bits are read";
    api().Quit(d);
}

TEST_F(InterfaceTest, CreationEdgeCasesVisibleToTheHost) {
    struct Case {
        const char* name;
        // A plain pointer because one case passes null, which a std::string cannot hold.
        const char* address;
        std::string user;
        const char* expectedIp;
        std::string expectedUser;
    };
    const std::string u255(255, 'a');
    const std::string u256(256, 'a');
    const Case cases[] = {
        {"dotted", "10.0.0.5", "root", "10.0.0.5", "root"},
        {"unresolvable", "no-such-host.invalid", "root", "255.255.255.255", "root"},
        {"null address", nullptr, "root", "", "root"},
        {"255-character user", "10.0.0.5", u255, "10.0.0.5", u255},
        {"256-character user", "10.0.0.5", u256, "10.0.0.5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle d = create_(1, c.user.c_str(), "p", 80, c.address);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(api().GetIPAddr(d), c.expectedIp);
        EXPECT_EQ(std::string(api().GetUser(d)), c.expectedUser);
        api().Quit(d);
    }
}

TEST_F(InterfaceTest, OperationsNoModelProvidesAnswerNotImplemented) {
    const auto& a = api();
    NCDeviceHandle d = device_;
    struct Case {
        const char* name;
        int32_t result;
    };
    // Declared ahead of the table because the TalkTurnOnOff row passes it while the table is being
    // built.
    uint32_t format[4] = {};
    // The exports run here, row by row, as the array is filled; the loop below only compares
    // stored answers. A crash in one of them therefore comes before any row name is printed.
    const Case cases[] = {
        {"PtzTour", a.PtzTour(1, 2, 3, d)},
        {"SetWiperState", a.SetWiperState(1, d)},
        {"SetWashDome", a.SetWashDome(1, d)},
        {"SendOSDCommand", a.SendOSDCommand(1, d)},
        {"SetThermalDome", a.SetThermalDome(1, d)},
        {"ScrollThermalDome", a.ScrollThermalDome(d)},
        {"SendAudioLocal", a.SendAudioLocal(1, 2, 3, 4, 5, 6, 7, d)},
        {"SendVideo", a.SendVideo(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, d)},
        {"SendText", a.SendText(1, 2, 3, d)},
        {"GetConfigInfo", a.GetConfigInfo(1, 2, 3, d)},
        {"GetConfiguration", a.GetConfiguration(1, 2, 3, 4, 5, 6, d)},
        {"SendConfiguration", a.SendConfiguration(1, 2, d)},
        {"SET_DeviceBlob", a.SET_DeviceBlob(1, 2, d)},
        {"SET_ChannelBlob", a.SET_ChannelBlob(1, 2, d)},
        {"SET_EncoderBlob", a.SET_EncoderBlob(1, 2, 3, d)},
        {"SET_ProtocolBlob", a.SET_ProtocolBlob(1, 2, 3, d)},
        {"ChangeDevicePwd", a.ChangeDevicePwd(1, d)},
        {"GetVideoChannelName", a.GetVideoChannelName()},
        {"SavePreset", a.SavePreset(1, d)},
        {"GoToPreset", a.GoToPreset(1, d)},
        {"SetDomeAuxState", a.SetDomeAuxState(1, 1, d)},
        {"SetAuxValue", a.SetAuxValue(1, 1, d)},
        {"TalkTurnOnOff", a.TalkTurnOnOff(0, 1, format, d)},
        {"SendTalk", a.SendTalk(0, nullptr, 0, d)},
        {"FirmwareUpgrade", a.FirmwareUpgrade(nullptr, 0, 0, 1, 0, d)},
        {"StartImport", a.StartImport(1, 0, 100, 200, 10, 0, d)},
        {"SetImportBandwidth", a.SetImportBandwidth(1, 10, d)},
        {"AbortImport", a.AbortImport(1, d)},
        {"ImportCamRemoteRecording", a.ImportCamRemoteRecording(1, 2, d)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, ENC_NOT_IMPLEMENTED) << c.name;
    // Checked apart from the table because its default answer is 0, not ENC_NOT_IMPLEMENTED.
    EXPECT_EQ(a.GetILocalView(d), 0u);
}

TEST_F(InterfaceTest, GetVideoChannelNameReadsNoArgument) {
    // The host may pass anything: called through a pointer that pushes arguments, it still answers 2.
    using AnyArgs = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    auto fn = reinterpret_cast<AnyArgs>(reinterpret_cast<void*>(api().GetVideoChannelName));
    EXPECT_EQ(fn(1, 2, 3, 4), ENC_NOT_IMPLEMENTED);
}

// A bad channel is answered differently by each export: Connect and Disconnect refuse 4 as invalid
// data, ForceKeyFrame gives 9 the same "not connected" as the idle channel 0, and IsConnected just
// says 0.
TEST_F(InterfaceTest, ConnectionExportsWithoutStreamInstances) {
    const auto& a = api();
    EXPECT_EQ(a.Connect(device_, 4), ENC_INVALID_DATA) << "channel out of range";
    EXPECT_EQ(a.Disconnect(device_, 4), ENC_INVALID_DATA);
    EXPECT_EQ(a.ForceKeyFrame(device_, 0), ENC_NOT_CONNECTED);
    EXPECT_EQ(a.ForceKeyFrame(device_, 9), ENC_NOT_CONNECTED);
    EXPECT_EQ(a.IsConnected(device_, 0), 0);
    EXPECT_EQ(a.IsConnected(device_, 9), 0);
    EXPECT_EQ(a.IsCamConnected(device_), 0);
    EXPECT_EQ(a.SendMsg("x", 1, 0, 0, 0, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(a.UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(a.DeviceConnect(device_), ENC_SUCCESSFUL);

    // An empty slot still marks the channel active.
    auto mask = hook<uint32_t (*)(NCDeviceHandle)>("TestModel_ActiveStreamMask");
    // Bit n of the mask stands for channel n, so channel 2 alone gives 4, and disconnecting it
    // brings the mask back to 0.
    EXPECT_EQ(a.Connect(device_, 2), ENC_SUCCESSFUL);
    EXPECT_EQ(mask(device_), 1u << 2);
    EXPECT_EQ(a.Disconnect(device_, 2), ENC_SUCCESSFUL);
    EXPECT_EQ(mask(device_), 0u);
    // These exports return nothing, so the test can only show that they come back, for an idle
    // channel and for the out-of-range 99 alike.
    a.SetToDisconnect(device_, 0);
    a.SetToDisconnect(device_, 99);
    a.DeviceSetToDisconnect(device_);
    EXPECT_EQ(a.DeviceDisconnect(device_), ENC_SUCCESSFUL);
}

// Both channels are left connected on purpose: Quit has to end them without a Disconnect first.
// The monitor thread is checked before Quit because the handle cannot be asked afterwards.
TEST_F(InterfaceTest, QuitStopsTwoConnectedChannelsAndTheMonitorThread) {
    auto hasMonitor = hook<int32_t (*)(NCDeviceHandle)>("TestModel_HasMonitorThread");
    EXPECT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    EXPECT_EQ(hasMonitor(device_), 1);
    api().Quit(device_);  // joins the monitor thread; the sanitizer builds catch anything left running
    // The handle is dead after Quit, so the shared member must not keep it.
    device_ = nullptr;
}

TEST_F(InterfaceTest, LockedExportsExcludeEachOtherButNotTheOthers) {
    auto arm = hook<void (*)(NCDeviceHandle)>("TestModel_ArmBlock");
    auto entered = hook<int32_t (*)(NCDeviceHandle, int32_t)>("TestModel_WaitEntered");
    auto release = hook<void (*)(NCDeviceHandle)>("TestModel_Release");
    // Must come before DeviceConnect starts, or the call could run through without stopping and
    // the mutex would be free again.
    arm(device_);
    // The async policy forces a separate thread; a deferred call would not start until get() and
    // would never enter its operation.
    auto holder = std::async(std::launch::async, [&] { return api().DeviceConnect(device_); });
    ASSERT_TRUE(entered(device_, 5000)) << "DeviceConnect should hold inside its operation";

    struct Locked {
        const char* name;
        std::function<int32_t()> call;
    };
    // Channel 4 is out of range, so Connect and Disconnect leave nothing connected. That they wait
    // all the same shows the mutex is taken before the channel is checked.
    const Locked locked[] = {
        {"UpdateData", [&] { return api().UpdateData(device_); }},
        {"Connect", [&] { return api().Connect(device_, 4); }},
        {"Disconnect", [&] { return api().Disconnect(device_, 4); }},
        {"DeviceDisconnect", [&] { return api().DeviceDisconnect(device_); }},
    };
    // Futures are stored in the order of the locked table; the loops below use one index for both.
    std::vector<std::future<int32_t>> waiting;
    for (const Locked& l : locked) waiting.push_back(std::async(std::launch::async, l.call));
    // Unlocked exports run at once while the mutex is held.
    EXPECT_EQ(api().SetCodec(6, 0, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().GetCodec(0, device_), 6u);
    EXPECT_EQ(api().Move(3, 10, device_), ENC_PTZ_WAITING_SECOND_MOVE);
    EXPECT_EQ(api().IsCamConnected(device_), 0);
    // A timeout is the passing result here: each call must still be blocked after its 200 ms,
    // which makes this loop take about 0.8 s.
    for (size_t i = 0; i < waiting.size(); ++i) {
        EXPECT_EQ(waiting[i].wait_for(200ms), std::future_status::timeout) << locked[i].name << " did not wait";
    }
    // Has to precede every get(), since the held DeviceConnect and the calls queued behind it
    // cannot finish until the block is lifted.
    release(device_);
    EXPECT_EQ(holder.get(), ENC_SUCCESSFUL);
    // In the order of the locked table. The waiting calls may get the mutex in any order, and
    // these answers do not depend on which goes first.
    const int32_t expected[] = {ENC_SUCCESSFUL, ENC_INVALID_DATA, ENC_INVALID_DATA, ENC_SUCCESSFUL};
    for (size_t i = 0; i < waiting.size(); ++i) {
        ASSERT_EQ(waiting[i].wait_for(5s), std::future_status::ready) << locked[i].name;
        EXPECT_EQ(waiting[i].get(), expected[i]) << locked[i].name;
    }
}

// Checks the answers alone: a file with the setting at 1, then null with it at 0.
TEST_F(InterfaceTest, SecureConnectionAcceptsNullFile) {
    EXPECT_EQ(api().SetSecureConn(device_, 1, "/etc/ssl/ca.pem"), ENC_SUCCESSFUL);
    EXPECT_EQ(api().SetSecureConn(device_, 0, nullptr), ENC_SUCCESSFUL);
}

}  // namespace
