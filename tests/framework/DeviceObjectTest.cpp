/*
 * Checks a bare CNetworkCamera object, built in each test with no exported interface, module or
 * simulated device behind it. The tests follow the object's life: what construction makes of the
 * address and credentials, what the base class answers where a model adds nothing, how setters
 * store their values, and what the callback records hold before and after a registration. Two
 * pieces of state link the groups: the address flag, raised by construction and lowered by
 * UpdateData, and the snapshot, which keeps its old values until UpdateData copies the current
 * settings into it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CNetworkCamera.h"

namespace {

// Exposes the probe-filled texts, which only a model writes.
class InfoCamera : public CNetworkCamera {
public:
    using CNetworkCamera::CNetworkCamera;
    // Assigns the texts without any length limit, so a cut seen by the caller can only come from
    // GetDeviceInformation.
    void SetInfo(const std::string& vendor, const std::string& serial, const std::string& description) {
        m_vendor = vendor;
        m_serialNumber = serial;
        m_deviceDescription = description;
    }
};

TEST(DeviceConstruction, DottedAddressIsStoredInNetworkOrder) {
    CNetworkCamera device(7, "root", "pass", 80, "10.0.0.5");
    // inet_addr already returns network order, so the stored number is compared without
    // conversion: its bytes in memory are 10, 0, 0, 5 on any host.
    EXPECT_EQ(device.IPv4Address(), inet_addr("10.0.0.5"));
    EXPECT_EQ(device.IPText(), "10.0.0.5");
    EXPECT_EQ(device.HostName(), "10.0.0.5");
    EXPECT_TRUE(device.AddressChanged());
    EXPECT_EQ(device.Id(), 7u);
    EXPECT_EQ(device.SignallingPort(), 80);
}

TEST(DeviceConstruction, HostNameIsLookedUp) {
    // Relies on the test machine's resolver mapping localhost to the IPv4 loopback address.
    CNetworkCamera device(1, "u", "p", 80, "localhost");
    EXPECT_EQ(device.IPText(), "127.0.0.1");
}

TEST(DeviceConstruction, UnresolvableNameKeepsAllOnesAddress) {
    // .invalid never resolves (RFC 2606).
    CNetworkCamera device(1, "u", "p", 80, "no-such-host.invalid");
    // All ones is also what inet_addr returns for text it cannot parse, and it reads the same in
    // either byte order.
    EXPECT_EQ(device.IPv4Address(), 0xFFFFFFFFu);
    EXPECT_EQ(device.IPText(), "255.255.255.255");
}

TEST(DeviceConstruction, NullAddressLeavesEverythingEmptyUntilResolved) {
    CNetworkCamera device(1, "u", "p", 80, nullptr);
    EXPECT_EQ(device.IPv4Address(), 0u);
    EXPECT_EQ(device.IPText(), "");
    EXPECT_FALSE(device.AddressChanged());
    EXPECT_TRUE(device.ResolveHost()) << "the empty name formats as 0.0.0.0, a change";
    EXPECT_EQ(device.IPText(), "0.0.0.0");
    EXPECT_FALSE(device.ResolveHost()) << "the same text again is no change";
}

TEST(DeviceConstruction, CredentialsOfMoreThan255CharactersAreDroppedWhole) {
    struct Case {
        size_t length;
        bool kept;
    };
    // 255 and 256 sit on either side of the limit. A text of 256 characters reads back as empty,
    // not as its first 255, so a shortened credential is never used.
    for (const Case c : {Case{0, true}, Case{255, true}, Case{256, false}, Case{4000, false}}) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'u');
        CNetworkCamera device(1, text.c_str(), text.c_str(), 80, "10.0.0.5");
        EXPECT_EQ(std::string(device.User()), c.kept ? text : "");
        EXPECT_EQ(std::string(device.Password()), c.kept ? text : "");
    }
    // Null credentials read back as empty strings, so callers get a valid pointer.
    CNetworkCamera device(1, nullptr, nullptr, 80, "10.0.0.5");
    EXPECT_STREQ(device.User(), "");
    EXPECT_STREQ(device.Password(), "");
}

TEST(DeviceInformation, TextsAreCutToTheCallersBuffers) {
    InfoCamera device(1, "u", "p", 80, "10.0.0.5");
    // The call passes no buffer sizes, so these lengths are part of its contract: 100 bytes for
    // the short texts and 2048 for the description.
    char vendor[100], model[100], firmware[100], serial[100], description[2048];
    // Filled first, so the empty serial below proves that the call wrote a terminator.
    std::memset(serial, 'x', sizeof serial);
    EXPECT_EQ(device.GetDeviceInformation(vendor, model, firmware, serial, description), ENC_SUCCESSFUL);
    EXPECT_STREQ(vendor, "") << "empty before the first probe";
    EXPECT_STREQ(serial, "");

    device.SetInfo("Axis", std::string(150, 's'), std::string(5000, 'd'));
    EXPECT_EQ(device.GetDeviceInformation(vendor, model, firmware, serial, description), ENC_SUCCESSFUL);
    EXPECT_STREQ(vendor, "Axis");
    // One byte of each buffer goes to the terminator: 150 characters are cut to 99, and 5000 to
    // 2047.
    EXPECT_EQ(std::string(serial), std::string(99, 's'));
    EXPECT_EQ(std::string(description), std::string(2047, 'd'));
}

TEST(DeviceDefaults, OptionalOperationsAnswerNotImplemented) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    EXPECT_EQ(device.SavePreset(1), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.PollIOStates(), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.FirmwareUpgrade(nullptr, 0, 0, 0, 0), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.QueryPtzPosition(), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.SetupMotionDetection(), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.ReadIOConfiguration(), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.HandleMetadataPacket(nullptr, 0, 0, 0, 0), ENC_NOT_IMPLEMENTED);
    // Not every default refuses: motion polling and connecting report success, so a caller cannot
    // tell from these answers that a model lacks them.
    EXPECT_EQ(device.PollMotionStatus(), ENC_SUCCESSFUL);
    EXPECT_EQ(device.GetILocalView(), 0u);
    EXPECT_EQ(device.DeviceConnect(), ENC_SUCCESSFUL);
    EXPECT_EQ(device.ReadRemoteRecording(0, 0, 0, 0, 0, 0, nullptr), ENC_INVALID_DATA);
    EXPECT_EQ(device.OpenRemoteRecording(0, 0, 0, 0, 0, 0, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(device.GetDeviceClock(), 0u);
    EXPECT_EQ(device.GetJsonDescription(), "{}");
    // A preset text shows that a false answer leaves the output argument untouched.
    std::string signature = "unchanged";
    EXPECT_FALSE(device.GetConfigSignature(signature));
    EXPECT_EQ(signature, "unchanged");
    EXPECT_FALSE(device.CreateDecoderFactory());
    EXPECT_FALSE(device.CreateAnalyticsFactory());
}

TEST(DeviceSettings, SecureConnectionClearsTheCertificateFailureRecord) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    // Set beforehand, so the 0 read below can only come from SetSecureConnection.
    device.SetCertificateInvalid(1);
    device.SetSecureConnection(1, "/tmp/ca.pem");
    EXPECT_EQ(device.CertificateInvalid(), 0);
    EXPECT_EQ(device.Secure(), 1);
    EXPECT_EQ(device.GetSecureConnParam(), "/tmp/ca.pem");
    // A null path replaces the earlier one with an empty text.
    device.SetSecureConnection(0, nullptr);
    EXPECT_EQ(device.GetSecureConnParam(), "");
}

TEST(DeviceSettings, MotionSwitchIsStoredAsZeroOrOne) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    device.SetMotionEnabled(5);
    EXPECT_EQ(device.MotionEnabled(), 1u);
    device.SetMotionEnabled(0);
    EXPECT_EQ(device.MotionEnabled(), 0u);
    device.SetIOEnabled(7);
    // Unlike the motion switch, this value is kept as given and not reduced to 0 or 1.
    EXPECT_EQ(device.IOEnabled(), 7u);
    // Three distinct arguments, so the check below shows that Capabilities returns the middle one
    // with all 64 bits.
    device.SetCapabilities(0xAAAA, 0x0000000100020003ull, 0xBBBB);
    EXPECT_EQ(device.Capabilities(), 0x0000000100020003ull);
}

TEST(DeviceSettings, UpdateDataTakesTheSnapshotAndClearsTheAddressFlag) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    device.SetCodec(6, 0);
    device.SetResolution("1280x720", 0);
    device.SetVideoChannel(2, 0);
    // Codec 6 is already set, but the snapshot still holds 0 because UpdateData has not run.
    EXPECT_EQ(device.SnapshotSettings(0)->codec.Load(), 0u);
    ASSERT_TRUE(device.AddressChanged());
    EXPECT_EQ(device.UpdateData(), ENC_SUCCESSFUL);
    EXPECT_EQ(device.SnapshotSettings(0)->codec.Load(), 6u);
    EXPECT_EQ(device.SnapshotSettings(0)->width.Load(), 1280);
    EXPECT_EQ(device.SnapshotVideoChannel(), 2);
    EXPECT_FALSE(device.AddressChanged());
    device.SetCodec(8, 0);
    EXPECT_EQ(device.SnapshotSettings(0)->codec.Load(), 6u) << "setters change only the current list";
}

TEST(DeviceCallbacks, RecordsStartWithTheDoNothingDefaults) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    EXPECT_FALSE(device.VideoRecord().set);
    // An unset record still holds a callable function, so the set flag, not a null test, tells
    // whether the host registered one.
    EXPECT_EQ(device.VideoRecord().function, reinterpret_cast<void*>(&NullVideoClbk));
    EXPECT_EQ(device.AudioRecord().function, reinterpret_cast<void*>(&NullDataClbk));
    EXPECT_EQ(device.MetadataRecord().function, reinterpret_cast<void*>(&NullDataClbk));
    EXPECT_FALSE(device.ErrorLogSink().set);
    EXPECT_EQ(device.ErrorLogSink().function, &NullErrorLogClbk);
    // The raw word differs from the sink: it stays null until a registration, while the sink
    // starts with the do-nothing function.
    EXPECT_EQ(device.RawErrorLogFunction(), nullptr);
}

// Never called here; it only supplies an address different from NullErrorLogClbk, so that the
// registration counts as set.
uint32_t NC_STDCALL SomeErrorLog(const char*, int32_t, int32_t, void*) { return 0; }

TEST(DeviceCallbacks, ErrorLogRegistrationSetsRawWordsAndSink) {
    CNetworkCamera device(1, "u", "p", 80, "10.0.0.5");
    int context = 0;
    device.SetErrorLogClbk(&SomeErrorLog, &context);
    EXPECT_EQ(device.RawErrorLogFunction(), &SomeErrorLog);
    EXPECT_EQ(device.RawErrorLogContext(), &context);
    EXPECT_TRUE(device.ErrorLogSink().set);
    EXPECT_TRUE(device.ErrorLogSink().text.empty());

    device.SetErrorLogClbk(&NullErrorLogClbk, nullptr);
    EXPECT_FALSE(device.ErrorLogSink().set) << "the do-nothing function counts as unset";
    device.SetErrorLogClbk(nullptr, nullptr);
    EXPECT_FALSE(device.ErrorLogSink().set);
}

}  // namespace
