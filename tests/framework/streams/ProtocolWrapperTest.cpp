// The host binding and the stream instances behind it, seen from the host's protocol modules: which
// table the plug-in fetches, what entry 0 receives, which entry each operation reaches with which
// words, and that every instance built is destroyed and its table released exactly once.
#include "StreamFixture.h"

#include <tuple>

using namespace streamtest;
using nchost::FakeEntryCall;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Reduces recorded calls to their entry numbers, so that a test can compare the order of calls
// without regard to handles and words.
std::vector<int> Entries(const std::vector<FakeEntryCall>& calls) {
    std::vector<int> out;
    for (const auto& c : calls) out.push_back(c.entry);
    return out;
}

}  // namespace

class ProtocolWrapper : public StreamDevice {};

// Index 0 is left unconfigured on purpose: the index word of each creation must then be the
// stream's own index, 1 and 2, and not a running count of instances, which would give 0 and 1.
TEST_F(ProtocolWrapper, CreationWordsReachEntryZeroInOrder) {
    Stream(1, "RTSP");
    api().SetUrl("rtsp://10.0.0.5/axis-media/media.amp?camera=1", 1, device_);
    api().SetVideoPort(0x12345, 1, device_);  // only the low 16 bits are a port
    Stream(2, "Web based", 8);
    api().SetUrl("/axis-cgi/mjpg/video.cgi", 2, device_);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);

    const auto creates = module_->Calls(nchost::kEntryCreate);
    ASSERT_EQ(creates.size(), 2u);
    const FakeEntryCall& rtsp = creates[0];
    EXPECT_EQ(rtsp.module, "RTSP");
    EXPECT_EQ(rtsp.words[0], api().GetIP(device_));
    EXPECT_EQ(rtsp.words[1], 0u);
    EXPECT_EQ(rtsp.user, "root");
    EXPECT_EQ(rtsp.password, "secret");
    EXPECT_EQ(rtsp.streamAddress, "rtsp://10.0.0.5/axis-media/media.amp?camera=1");
    // 0x12345 loses its 0x10000 and leaves 0x2345.
    EXPECT_EQ(rtsp.words[5], 0x2345u);
    EXPECT_EQ(rtsp.words[6], 0u);
    EXPECT_EQ(rtsp.words[7], 0u) << "no frame callback for an RTSP stream";
    EXPECT_EQ(rtsp.words[8], 1u);
    EXPECT_EQ(rtsp.words[9], 0u);

    const FakeEntryCall& web = creates[1];
    EXPECT_EQ(web.module, "Web based");
    EXPECT_EQ(web.streamAddress, "/axis-cgi/mjpg/video.cgi");
    EXPECT_NE(web.words[7], 0u) << "the frame callback";
    EXPECT_EQ(web.words[8], 2u);
    // The frame callback and its context come as a pair: the RTSP stream above gets 0 for both,
    // this one gets both filled in.
    EXPECT_EQ(web.words[9], reinterpret_cast<uintptr_t>(device_)) << "the device as the frame context";
    EXPECT_EQ(module_->TableGets("RTSP"), 1u);
    EXPECT_EQ(module_->TableGets("Web based"), 1u);
}

// The getter is asked once for the name but hands out no table. With no table there is no instance
// to create, and at the end nothing to give back; a release here would be one without a matching
// get.
TEST_F(ProtocolWrapper, UnknownModuleNameBuildsNothingAndReleasesNothing) {
    Stream(0, "HTTP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->GetterCalls("HTTP"), 1u);
    EXPECT_EQ(module_->TableGets("HTTP"), 0u);
    EXPECT_EQ(module_->Count(nchost::kEntryCreate), 0u);
    // The channel behaves as an empty slot.
    EXPECT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    // Connect and Disconnect on a channel without an instance report success, while an operation
    // that needs a running stream answers ENC_NOT_CONNECTED.
    EXPECT_EQ(api().ForceKeyFrame(device_, 0), ENC_NOT_CONNECTED);
    EXPECT_EQ(api().IsConnected(device_, 0), 0);
    EXPECT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
    // The device is closed inside the test because the release count means something only after
    // its destruction.
    QuitDevice();
    EXPECT_EQ(module_->TableReleases("HTTP"), 0u);
}

TEST_F(ProtocolWrapper, WithoutBindingNothingIsAsked) {
    // Takes back the binding that the fixture had installed. UpdateData still succeeds without it,
    // and the channel is simply left without an instance.
    api().SetProtInt(nullptr, nullptr, nullptr);
    Stream(0, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->GetterCalls("RTSP"), 0u);
    EXPECT_EQ(api().ForceKeyFrame(device_, 0), ENC_NOT_CONNECTED);
    // Bound later, the next rebuild finds the module.
    module_->Install(api());
    // The stream settings were kept and are not set again. An entry that has no instance is tried
    // anew, although nothing in it has changed.
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->TableGets("RTSP"), 1u);
    EXPECT_NE(Handle(0), 0u);
}

// Traces the balance of gets and releases: three instances are built, the second UpdateData adds
// none, and the third replaces channel 0 and drops channel 1, which makes two destructions.
// Closing the device destroys the new channel 0 and channel 3, for four in all.
TEST_F(ProtocolWrapper, EveryCreationIsDestroyedAndReleasedOnce) {
    Stream(0, "RTSP");
    Stream(1, "RTSP GStreamer");
    Stream(3, "Web based", 8);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    // An unchanged entry keeps its instance; a changed one gets a new one and the old one goes.
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(module_->Count(nchost::kEntryCreate), 3u);
    const uintptr_t old0 = Handle(0);
    api().SetUrl("rtsp://elsewhere", 0, device_);
    api().SetProtocol("", 1, device_);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_NE(Handle(0), old0);
    EXPECT_EQ(Handle(1), 0u);
    // The second get belongs to the replacement on channel 0, and the single release to the
    // instance it replaced. The table is counted per instance and not per module name.
    EXPECT_EQ(module_->TableGets("RTSP"), 2u);
    EXPECT_EQ(module_->TableReleases("RTSP"), 1u);
    EXPECT_EQ(module_->TableReleases("RTSP GStreamer"), 1u);
    EXPECT_EQ(module_->TableReleases("Web based"), 0u);
    // Entry 11 comes before the release, once per instance (the module flags any other order).
    EXPECT_EQ(module_->Count(nchost::kEntryDestroy), 2u);
    QuitDevice();
    EXPECT_EQ(module_->Count(nchost::kEntryDestroy), 4u);
    EXPECT_EQ(module_->TableReleases("RTSP"), 2u);
    EXPECT_EQ(module_->TableReleases("Web based"), 1u);
    // The fake module keeps its records of destroyed instances, so this covers the replaced ones
    // as well as those that lasted until the device closed.
    for (const auto& info : module_->Instances()) EXPECT_TRUE(info.destroyed) << info.handle;
}

// The table is fetched from one module and released to another, which shows that the plug-in looks
// up the binding when it destroys an instance and does not remember the one used to create it.
TEST_F(ProtocolWrapper, ReleaseGoesThroughTheBindingInForceAtDestruction) {
    Stream(0, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    nchost::FakeProtocolModule other;
    other.Install(api());
    QuitDevice();
    EXPECT_EQ(other.TableReleases("RTSP"), 1u);
    EXPECT_EQ(module_->TableReleases("RTSP"), 0u);
    // The first module's get has no release of its own now; square its books for TearDown.
    nchost::FakeProtocolModule::ReleaseTable(module_->HostContext(), "RTSP");
    // other saw a release without a get: that is what the plug-in was told to do.
    EXPECT_EQ(other.Faults().size(), 1u);
    // other is a local object, so the binding must point back to the fixture's module before other
    // goes out of scope.
    module_->Install(api());
}

TEST_F(ProtocolWrapper, UpdateDataRegistersTheCallbacksOnEveryInstanceEachTime) {
    Stream(0, "RTSP");
    Stream(2, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    // The order is part of what is checked: these nine registrations follow the creation directly
    // and nothing comes between them.
    const std::vector<int> order = {nchost::kEntrySetVideoClbk,          nchost::kEntrySetAudioClbk,
                                    nchost::kEntrySetAlarmClbks,         nchost::kEntrySetNotifyClbk,
                                    nchost::kEntrySetAuxClbks,           nchost::kEntrySetDomeDataClbk,
                                    nchost::kEntrySetMetaDataClbk,       nchost::kEntrySetConfigChangedClbk,
                                    nchost::kEntrySetErrorLogClbk};
    for (uint32_t index : {0u, 2u}) {
        const uintptr_t h = Handle(index);
        auto calls = module_->CallsOn(h);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().entry, nchost::kEntryCreate);
        // The creation has been checked on its own and is removed, which leaves just the
        // registrations to compare with the list.
        calls.erase(calls.begin());
        EXPECT_THAT(Entries(calls), ElementsAreArray(order)) << index;
        for (const auto& c : calls) {
            // The alarm and auxiliary entries take two callbacks in words 0 and 1, which moves
            // their context to word 2. The others take one callback, with the context right after
            // it.
            const size_t contextWord = c.entry == nchost::kEntrySetAlarmClbks || c.entry == nchost::kEntrySetAuxClbks ? 2 : 1;
            if (c.entry == nchost::kEntrySetErrorLogClbk) {
                // The error log differs from the rest: the module is given the host's own function
                // and context, where the other entries carry the device as their context.
                EXPECT_EQ(c.words[0], reinterpret_cast<uintptr_t>(&nchost::CallbackRecorder::OnErrorLog));
                EXPECT_EQ(c.words[1], reinterpret_cast<uintptr_t>(&recorder_));
            } else {
                EXPECT_EQ(c.words[contextWord], reinterpret_cast<uintptr_t>(device_)) << c.entry;
                EXPECT_NE(c.words[0], 0u) << c.entry;
            }
        }
    }
    const uintptr_t h0 = Handle(0);
    // Clearing the record leaves out the creation and the first registrations, so the list below
    // must come from the second UpdateData alone. The unchanged handle shows that no instance was
    // rebuilt.
    module_->ClearCalls();
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(Handle(0), h0);
    EXPECT_THAT(Entries(module_->CallsOn(h0)), ElementsAreArray(order)) << "registered again on the same instance";
}

// Each operation reaches one entry with the handle first and hands the entry's word back unchanged.
TEST_F(ProtocolWrapper, OperationsPassTheHandleAndTheAnswerThrough) {
    Stream(1, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    const uintptr_t h = Handle(1);
    ASSERT_NE(h, 0u);
    struct Case {
        const char* name;
        int entry;
        uint32_t word;
        std::function<int32_t()> run;
    };
    // Each row has a different answer word, so an operation that returned a fixed code, or the
    // answer of another entry, would fail.
    const std::vector<Case> cases = {
        {"ForceKeyFrame", nchost::kEntryForceKeyFrame, 13, [&] { return api().ForceKeyFrame(device_, 1); }},
        {"IsConnected", nchost::kEntryIsConnected, 5, [&] { return api().IsConnected(device_, 1); }},
        {"Connect", nchost::kEntryStart, 20, [&] { return api().Connect(device_, 1); }},
        {"Disconnect", nchost::kEntryStop, 14, [&] { return api().Disconnect(device_, 1); }},
        {"SendMsg", nchost::kEntrySendMsg, 6, [&] { return api().SendMsg("keyframe", 3, 0, 0, 0, device_); }},
    };
    for (const Case& c : cases) {
        module_->SetAnswerForHandle(h, c.entry, c.word);
        // Cleared for each row, so that the last recorded call belongs to the operation just run.
        module_->ClearCalls();
        EXPECT_EQ(c.run(), static_cast<int32_t>(c.word)) << c.name;
        const auto calls = module_->Calls(c.entry);
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls.back().handle, h) << c.name;
    }
    // This relies on SendMsg being the last row, since the record is cleared before each one. A
    // row added after it would empty this list.
    const auto sent = module_->Calls(nchost::kEntrySendMsg);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "key") << "the message's length bytes only";
    EXPECT_EQ(sent[0].words[1], 3u);
}

// Two calls to apply on two instances give the four entries, in channel order within each call.
// The exact count also shows that SetSecureConn alone sends nothing: the new path reaches the
// modules with the next apply.
TEST_F(ProtocolWrapper, ApplyHttpSettingsHandsTheCertificateFileToEveryInstance) {
    Stream(0, "RTSP");
    Stream(3, "Web based", 8);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    auto apply = Hook<void (*)(NCDeviceHandle)>("TestModel_ApplyHttpSettings");
    apply(device_);
    api().SetSecureConn(device_, 1, "/etc/ssl/device.pem");
    apply(device_);
    const auto calls = module_->Calls(nchost::kEntrySetSecureParam);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "");
    EXPECT_EQ(calls[0].handle, Handle(0));
    EXPECT_EQ(calls[1].handle, Handle(3));
    EXPECT_EQ(calls[2].text, "/etc/ssl/device.pem");
    EXPECT_EQ(calls[3].text, "/etc/ssl/device.pem");
}

TEST_F(ProtocolWrapper, EntriesNeverReachedStayUncalled) {
    Stream(0, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    api().Connect(device_, 0);
    api().ForceKeyFrame(device_, 0);
    api().SendMsg("x", 1, 0, 0, 0, device_);
    api().Disconnect(device_, 0);
    api().DeviceDisconnect(device_);
    QuitDevice();
    // Counted after the device has closed, so that creation, operation and destruction are all
    // covered.
    for (int entry : {1, 2, 3, 4, 5, 14, 24, 25}) EXPECT_EQ(module_->Count(entry), 0u) << entry;
}
