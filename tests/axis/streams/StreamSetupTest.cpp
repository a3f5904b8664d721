// Stream set-up of every model through the exported interface: the stream instances that UpdateData
// asks the substitute host's modules for (module name, creation words, address, flags), which entries
// a pass rebuilds, where the metadata and audio offers go, and the key-frame and resolution operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"

namespace axistest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passed to Device() to leave the video channel unset. The rows that use it expect camera=65536 in
// the address, which is 0xFFFF + 1, so the unset channel still goes through the same plus-one step
// as a real one.
constexpr uint32_t kNoChannel = 0xFFFFFFFF;

// Fixture for the set-up tests. A test fills the device's stream entries through Api(), runs
// UpdateData, and then reads from module_ which instances the driver asked for. The helpers give
// two views of that record: CreatedSince and Rebuilt show what one pass created, Live and Flags
// show what now occupies a slot.
class Streams : public AxisDriver {
protected:
    // Channels are zero-based here and one-based in the addresses, so the default channel 0 shows
    // up as camera=1 and channel 2 on an encoder as camera=3.
    NCDeviceHandle Device(int model, uint32_t videoChannel = 0) {
        NCDeviceHandle device = Create(model);
        if (videoChannel != kNoChannel) Api().SetVideoChannel(videoChannel, 0, device);
        return device;
    }

    // Instances created since the given count of instances, in creation order.
    std::vector<nchost::FakeInstanceInfo> CreatedSince(size_t count) const {
        // The local vector is needed because both iterators below must come from the same
        // container. The count works as a start position because instances are listed in creation
        // order and replaced ones stay in the list.
        std::vector<nchost::FakeInstanceInfo> all = module_->Instances();
        // The clamp turns a count beyond the end into an empty result instead of an iterator past
        // the end.
        return std::vector<nchost::FakeInstanceInfo>(all.begin() + static_cast<long>(std::min(count, all.size())),
                                                     all.end());
    }

    // Stream indexes of the instances one UpdateData created.
    std::vector<uint32_t> Rebuilt(NCDeviceHandle device) {
        // The count has to be read before UpdateData, as it marks where the new instances begin.
        // Calling this helper is itself a pass: a second call with no change in between returns an
        // empty list, because entries already built are skipped.
        const size_t before = module_->Instances().size();
        EXPECT_EQ(Api().UpdateData(device), 0);
        std::vector<uint32_t> indexes;
        for (const auto& i : CreatedSince(before)) indexes.push_back(i.streamIndex);
        return indexes;
    }

    // Looks up the instance that now fills a stream slot. Handle 0 means the slot is empty and
    // gives nullopt, so callers must check the result before they dereference it.
    std::optional<nchost::FakeInstanceInfo> Live(uint32_t index) const {
        const uintptr_t handle = module_->LiveHandle(index);
        if (handle == 0) return std::nullopt;
        return module_->Instance(handle);
    }

    // Reads the flags word, words[1] of the creation record, of the instance now on the stream. A
    // slot that was skipped in the last pass still answers with the flags from its earlier
    // creation.
    uint32_t Flags(uint32_t index) const {
        const auto info = Live(index);
        EXPECT_TRUE(info.has_value()) << "no instance on stream " << index;
        // With an empty slot the expectation above has already failed. 0xDEAD matches none of the
        // expected flags and lets the test go on without dereferencing an empty optional.
        return info ? static_cast<uint32_t>(info->creation.words[1]) : 0xDEAD;
    }
};

// ---- The codec and transport table, per model ----

struct Row {
    // One case of the table: the fields down to secure are set on the device through the exported
    // calls, the rest is compared with the creation record. The rows use positional initialisers,
    // so a new field must be added to every row at the same position.
    const char* name;
    int model;
    uint32_t videoChannel;
    // The values used are 100 for a stream profile, 4 for MPEG-4, 6 for H.264 and 8 for JPEG; 14
    // is the H.265 row, which gives no instance.
    uint32_t codec;
    const char* transport;
    const char* resolution;
    // Its meaning depends on the codec. With a stream profile it picks the name: 1 Quality, 2
    // Balanced, 3 Bandwidth, 4 Mobile, and 0 or 7 fall back to Balanced. With H.264 it is the
    // rate: 15 gives fps=15, 0 leaves the parameter out, and 255 gives fps=0 for unlimited.
    uint32_t addInfo;
    bool audio;
    bool metadata;
    bool secure;
    // expected; a null module: no instance
    const char* module;
    std::string address;
    // Compared as a whole, so an extra bit fails too. In the rows the transport gives 0x02 for
    // HTTP, 0x0E for HTTPS and 0x40 for multicast, audio adds 0x80 and metadata 0x420. H.264 over
    // HTTPS with both offers is therefore 0x0E + 0x80 + 0x420 = 0x4AE. The secure switch gives
    // 0x08 on the "Web based" module but adds nothing to the multicast row.
    uint32_t flags;
    // True for Motion JPEG, whose frames come back through the device; the creation record must
    // then hold a callback with the device handle as its context. In the other rows both must be
    // null.
    bool frameCallback;
};

// These two strings must stay above kRows. Its rows concatenate them during dynamic
// initialisation, which runs in order of definition within a source file, so a table placed
// earlier would read strings not yet constructed.
const std::string kProfile = "rtsp://127.0.0.1/axis-media/media.amp?streamprofile=";
const std::string kH264 = "rtsp://127.0.0.1/axis-media/media.amp?videocodec=h264";
// The resolution text that leaves the size to the camera. The addresses built with it carry no
// resolution parameter.
constexpr const char* kOwn = "Camera Settings";

// Each row runs on a device of its own with just entry 0 filled. Example: H.264 over RTSP at
// "640x480" with rate 15 on channel 0 gives kH264, then resolution=640x480, audio=0, camera=1 and
// fps=15, and the fixed event and analytics tail. The order of the parameters matters, because the
// whole address is compared as text.
const Row kRows[] = {
    // Stream profile: any transport, the profile from the additional information.
    {"profile quality", kCamera, 0, 100, "RTSP", kOwn, 1, false, false, false, "RTSP",
     kProfile + "Quality&camera=1&audio=0&event=on&analytics=polygon", 0, false},
    {"profile balanced over HTTP with audio", kCamera, 0, 100, "RTSP/RTP over HTTP", kOwn, 2, true, false, false,
     "RTSP", kProfile + "Balanced&camera=1&audio=1&event=on&analytics=polygon", 0x82, false},
    {"profile bandwidth over HTTPS with metadata", kDome, 0, 100, "RTSP/RTP over HTTPs", kOwn, 3, false, true, false,
     "RTSP GStreamer", kProfile + "Bandwidth&camera=1&audio=0&event=on&analytics=polygon", 0x42E, false},
    {"profile mobile over Web based", kCamera, 0, 100, "Web based", kOwn, 4, false, false, false, "RTSP",
     kProfile + "Mobile&camera=1&audio=0&event=on&analytics=polygon", 0, false},
    {"profile 0", kCamera, 0, 100, "RTSP", kOwn, 0, false, false, false, "RTSP",
     kProfile + "Balanced&camera=1&audio=0&event=on&analytics=polygon", 0, false},
    {"profile 7 on an encoder channel", kEncoders, 2, 100, "RTSP", kOwn, 7, false, false, false, "RTSP",
     kProfile + "Balanced&camera=3&audio=0&event=on&analytics=polygon", 0, false},
    {"profile, no video channel", kCamera, kNoChannel, 100, "RTSP", kOwn, 1, false, false, false, "RTSP",
     kProfile + "Quality&camera=65536&audio=0&event=on&analytics=polygon", 0, false},
    // MPEG-4: the literal channel 1 on cameras and domes, the video channel on encoders and 360.
    {"mpeg4 camera", kCamera, 2, 4, "RTSP", kOwn, 0, false, false, false, "RTSP",
     "rtsp://127.0.0.1/mpeg4/1/media.amp", 0, false},
    {"mpeg4 dome over HTTP with audio", kDome, 2, 4, "RTSP/RTP over HTTP", kOwn, 0, true, false, false, "RTSP",
     "rtsp://127.0.0.1/mpeg4/1/media.amp", 0x82, false},
    {"mpeg4 encoder over HTTPS", kEncoders, 2, 4, "RTSP/RTP over HTTPs", kOwn, 0, false, false, false,
     "RTSP GStreamer", "rtsp://127.0.0.1/mpeg4/3/media.amp", 0x0E, false},
    {"mpeg4 360", k360, 2, 4, "RTSP", kOwn, 0, false, true, false, "RTSP", "rtsp://127.0.0.1/mpeg4/3/media.amp",
     0x420, false},
    {"mpeg4 multicast", kCamera, 0, 4, "RTP Multicast", kOwn, 0, false, false, false, "RTSP",
     "http://127.0.0.1/mpeg4/video.sdp", 0x40, false},
    {"mpeg4 multicast with metadata", kCamera, 0, 4, "RTP Multicast", kOwn, 0, false, true, false, "RTSP",
     "http://127.0.0.1/mpeg4/video.sdp", 0x460, false},
    {"mpeg4 multicast with both offers", kEncoders, 1, 4, "RTP Multicast", kOwn, 0, true, true, true, "RTSP",
     "http://127.0.0.1/mpeg4/video.sdp", 0x4E0, false},
    // H.264: resolution and rate from the entry.
    {"h264 own resolution, camera rate", kCamera, 0, 6, "RTSP", kOwn, 0, false, false, false, "RTSP",
     kH264 + "&audio=0&camera=1&event=on&analytics=polygon", 0, false},
    {"h264 640x480 at 15", kCamera, 0, 6, "RTSP", "640x480", 15, false, false, false, "RTSP",
     kH264 + "&resolution=640x480&audio=0&camera=1&fps=15&event=on&analytics=polygon", 0, false},
    {"h264 unlimited rate", kDome, 0, 6, "RTSP", "1280x720", 255, false, false, false, "RTSP",
     kH264 + "&resolution=1280x720&audio=0&camera=1&fps=0&event=on&analytics=polygon", 0, false},
    {"h264 over HTTPS with both offers", kCamera, 0, 6, "RTSP/RTP over HTTPs", kOwn, 0, true, true, true,
     "RTSP GStreamer", kH264 + "&audio=1&camera=1&event=on&analytics=polygon", 0x4AE, false},
    {"h264 over HTTP on encoder channel 4", kEncoders, 3, 6, "RTSP/RTP over HTTP", "704x576", 30, false, false,
     false, "RTSP", kH264 + "&resolution=704x576&audio=0&camera=4&fps=30&event=on&analytics=polygon", 0x02, false},
    {"h264 on the 360 camera", k360, 1, 6, "RTSP", kOwn, 0, false, false, false, "RTSP",
     kH264 + "&audio=0&camera=2&event=on&analytics=polygon", 0, false},
    {"h264 without video channel", kCamera, kNoChannel, 6, "RTSP", kOwn, 0, false, false, false, "RTSP",
     kH264 + "&audio=0&camera=65536&event=on&analytics=polygon", 0, false},
    // JPEG: a snapshot path, or the Motion JPEG stream that comes back through the device.
    {"jpeg snapshot", kCamera, 0, 8, "Web based", kOwn, 0, true, true, false, "Web based",
     "/axis-cgi/jpg/image.cgi?camera=1", 0, false},
    {"jpeg snapshot sized, secure", kEncoders, 1, 8, "Web based", "640x480", 0, false, false, true, "Web based",
     "/axis-cgi/jpg/image.cgi?camera=2&resolution=640x480", 0x08, false},
    {"motion jpeg", kCamera, 2, 8, "Motion Jpeg", kOwn, 0, true, true, false, "Web based", "/mjpg/3/video.mjpg", 0,
     true},
    {"motion jpeg secure", kDome, 0, 8, "Motion Jpeg", "640x480", 0, false, false, true, "Web based",
     "/mjpg/1/video.mjpg", 0x08, true},
    // Combinations without a row: no instance.
    {"h264 over Web based", kCamera, 0, 6, "Web based", kOwn, 0, false, false, false, nullptr, "", 0, false},
    {"jpeg over RTSP", kCamera, 0, 8, "RTSP", kOwn, 0, false, false, false, nullptr, "", 0, false},
    {"mpeg4 over Motion Jpeg", kCamera, 0, 4, "Motion Jpeg", kOwn, 0, false, false, false, nullptr, "", 0, false},
    {"h265", kCamera, 0, 14, "RTSP", kOwn, 0, false, false, false, nullptr, "", 0, false},
    {"h264 multicast", kCamera, 0, 6, "RTP Multicast", kOwn, 0, false, false, false, nullptr, "", 0, false},
    // Mega Jpeg: entry 0, JPEG only.
    {"mega jpeg snapshot", kMegaJpeg, 0, 8, "Web based", kOwn, 0, true, true, false, "Web based",
     "/axis-cgi/jpg/image.cgi?camera=1", 0, false},
    {"mega jpeg snapshot sized, secure", kMegaJpeg, 0, 8, "Web based", "1280x720", 0, false, false, true,
     "Web based", "/axis-cgi/jpg/image.cgi?camera=1&resolution=1280x720", 0x08, false},
    {"mega jpeg motion jpeg", kMegaJpeg, 1, 8, "Motion Jpeg", kOwn, 0, false, true, false, "Web based",
     "/mjpg/2/video.mjpg", 0, true},
    {"mega jpeg h264", kMegaJpeg, 0, 6, "RTSP", kOwn, 0, false, false, false, nullptr, "", 0, false},
    // The speaker streams nothing.
    {"speaker", kSpeaker, 0, 6, "RTSP", kOwn, 0, false, false, false, nullptr, "", 0, false},
};

// Runs the table row by row. All settings are made before the single UpdateData call, since the
// creation words are filled from the state the device has at that moment.
TEST_F(Streams, EachCodecAndTransportGivesItsModuleAddressFlagsAndCreationWords) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(ModelName(row.model)) + ": " + row.name);
        NCDeviceHandle device = Device(row.model, row.videoChannel);
        SetStream(device, 0, row.codec, row.transport, row.resolution, row.addInfo);
        Api().SetVideoPort(8554, 0, device);
        if (row.audio) Api().SetAudioChannel("0", 1, device);
        if (row.metadata) RegisterMetadata(device);
        if (row.secure) Api().SetSecureConn(device, 1, "");

        // The rows share one fake module, whose list grows from row to row. The start count keeps
        // instances of earlier rows out of the comparison.
        const size_t before = module_->Instances().size();
        EXPECT_EQ(Api().UpdateData(device), 0);
        const std::vector<nchost::FakeInstanceInfo> created = CreatedSince(before);
        if (row.module == nullptr) {
            EXPECT_THAT(created, IsEmpty());
            // The continue below jumps over the Quit at the end of the loop body, so the device
            // has to be closed here as well.
            Quit(device);
            continue;
        }
        // An assertion, not an expectation: created[0] would be out of bounds on an empty list. It
        // ends the whole test, so later rows do not run after such a failure.
        ASSERT_EQ(created.size(), 1u);
        const nchost::FakeInstanceInfo& i = created[0];
        EXPECT_EQ(i.module, row.module);
        EXPECT_EQ(i.creation.streamAddress, row.address);
        EXPECT_EQ(i.creation.words[0], inet_addr("127.0.0.1")) << "device address, network order";
        // The streamed hex value affects just the failure message; the comparison is on the
        // numbers.
        EXPECT_EQ(i.creation.words[1], row.flags) << std::hex << i.creation.words[1];
        EXPECT_EQ(i.creation.user, "root");
        EXPECT_EQ(i.creation.password, "pass");
        EXPECT_EQ(i.creation.words[5], 8554u) << "video port";
        EXPECT_EQ(i.creation.words[6], 0u) << "reserved";
        EXPECT_EQ(i.streamIndex, 0u);
        if (row.frameCallback) {
            EXPECT_NE(i.frameCallback, nullptr);
            // The context is what ties a delivered frame to its device, so it must be the same
            // handle that Create returned.
            EXPECT_EQ(i.frameContext, static_cast<void*>(device));
        } else {
            EXPECT_EQ(i.frameCallback, nullptr);
            EXPECT_EQ(i.frameContext, nullptr);
        }
        // The common tail registered the framework's callbacks on the new instance.
        const auto live = module_->Instance(i.handle);
        ASSERT_TRUE(live.has_value());
        EXPECT_NE(live->registered.video, nullptr);
        EXPECT_NE(live->registered.metadata, nullptr);
        EXPECT_EQ(live->registered.videoContext, static_cast<void*>(device));
        Quit(device);
    }
}

// One pass has one metadata offer to give. In the first pass entries 0 and 1 are both built and
// entry 0 takes it. In the second pass just entry 1 is built, and the skipped entry 0 does not use
// the offer up, so afterwards both live instances carry 0x420.
TEST_F(Streams, MetadataOfferGoesToTheFirstRebuiltEntryThatCarriesIt) {
    NCDeviceHandle device = Device(kCamera);
    RegisterMetadata(device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    SetStream(device, 1, NC_CODEC_H264, "RTSP");
    EXPECT_THAT(Rebuilt(device), ElementsAre(0u, 1u));
    EXPECT_EQ(Flags(0), 0x420u);
    EXPECT_EQ(Flags(1), 0u);

    // Entry 0 unchanged and skipped: the changed entry 1 now takes the offer.
    Api().SetAddInfo(25, 1, device);
    EXPECT_THAT(Rebuilt(device), ElementsAre(1u));
    EXPECT_EQ(Flags(0), 0x420u) << "a skipped entry keeps its flags";
    EXPECT_EQ(Flags(1), 0x420u);
}

// Audio and metadata are offered separately, and what entry 0 does not take reaches entry 1. A
// snapshot takes neither, so entry 1 gets 0x420 + 0x80 = 0x4A0. Motion JPEG uses up the metadata
// offer although its own flags stay 0, which leaves 0x80. An entry without an instance uses up
// nothing.
TEST_F(Streams, OffersSkipEntriesThatCannotCarryThem) {
    struct Case {
        const char* name;
        uint32_t codec0;
        const char* transport0;
        uint32_t flags0;  // 0xFFFFFFFF: no instance on entry 0
        uint32_t flags1;  // the H.264 entry behind it
    };
    const Case cases[] = {
        {"jpeg snapshot first", NC_CODEC_JPEG, "Web based", 0, 0x4A0},
        {"motion jpeg first takes the metadata", NC_CODEC_JPEG, "Motion Jpeg", 0, 0x80},
        {"no row for entry 0", NC_CODEC_H264, "Web based", 0xFFFFFFFF, 0x4A0},
        {"mpeg4 first takes both", NC_CODEC_MPEG4, "RTSP", 0x4A0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Device(kCamera);
        RegisterMetadata(device);
        Api().SetAudioChannel("1", 1, device);
        SetStream(device, 0, c.codec0, c.transport0);
        SetStream(device, 1, NC_CODEC_H264, "RTSP");
        Api().UpdateData(device);
        if (c.flags0 == 0xFFFFFFFF) {
            EXPECT_EQ(module_->LiveHandle(0), 0u);
        } else {
            EXPECT_EQ(Flags(0), c.flags0);
        }
        EXPECT_EQ(Flags(1), c.flags1);
        const auto h264 = Live(1);
        ASSERT_TRUE(h264.has_value());
        // The audio parameter in the address has to agree with the 0x80 flag. When an MPEG-4 entry
        // 0 has taken the audio, the H.264 entry behind it must say audio=0 even though the device
        // has an audio channel set.
        EXPECT_NE(h264->creation.streamAddress.find(c.flags1 & 0x80 ? "&audio=1" : "&audio=0"), std::string::npos);
        Quit(device);
    }
}

// Each case builds all four entries, makes one change and lists the entries the next pass must
// build again. Setting a value an entry already has is no change. Some device-wide settings touch
// every entry: the audio channel does on a camera, the video channel does on encoders and the 360
// camera but not on cameras and domes.
TEST_F(Streams, SkipRuleRebuildsOnlyChangedEntries) {
    struct Case {
        const char* name;
        int model;
        // A plain function pointer, so the lambdas in the table cannot capture anything. The
        // exports and the device are handed in as arguments for that reason.
        void (*change)(const nchost::PluginExports&, NCDeviceHandle);
        // In ascending stream order, as one pass creates them. An empty list means the pass
        // created nothing.
        std::vector<uint32_t> rebuilt;
    };
    const Case cases[] = {
        {"nothing", kCamera, [](const nchost::PluginExports&, NCDeviceHandle) {}, {}},
        {"resolution of 1", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetResolution("640x480", 1, d); }, {1}},
        {"same resolution again", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetResolution("Camera Settings", 1, d); }, {}},
        {"transport of 2", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetProtocol("RTSP/RTP over HTTP", 2, d); },
         {2}},
        {"codec of 0", kDome, [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetCodec(100, 0, d); },
         {0}},
        {"rate of 3", kCamera, [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetAddInfo(10, 3, d); },
         {3}},
        {"video port of 1", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetVideoPort(554, 1, d); }, {1}},
        {"audio channel", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetAudioChannel("0", 1, d); }, {0, 1, 2, 3}},
        {"video channel on a camera", kCamera,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetVideoChannel(1, 0, d); }, {}},
        {"video channel on a dome", kDome,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetVideoChannel(1, 0, d); }, {}},
        {"video channel on an encoder", kEncoders,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetVideoChannel(1, 0, d); }, {0, 1, 2, 3}},
        {"video channel on a 360 camera", k360,
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetVideoChannel(1, 0, d); }, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + ": " + c.name);
        NCDeviceHandle device = Device(c.model);
        for (uint32_t i = 0; i < 4; ++i) SetStream(device, i, NC_CODEC_H264, "RTSP");
        // This first pass sets the state that the next one compares with. If it did not build all
        // four entries, the list after the change would mix first builds with rebuilds.
        ASSERT_THAT(Rebuilt(device), ElementsAre(0u, 1u, 2u, 3u));
        c.change(Api(), device);
        EXPECT_EQ(Rebuilt(device), c.rebuilt);
        Quit(device);
    }
}

TEST_F(Streams, ReplacedInstanceIsReleasedAfterItsSuccessorExists) {
    NCDeviceHandle device = Device(kCamera);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    Api().UpdateData(device);
    const uintptr_t first = module_->LiveHandle(0);
    ASSERT_NE(first, 0u);
    // Drops the calls of the first build. Otherwise the search for a creation below would find the
    // first instance's own creation, and the order check would hold whatever the second pass did.
    module_->ClearCalls();

    Api().SetResolution("640x480", 0, device);
    Api().UpdateData(device);
    const uintptr_t second = module_->LiveHandle(0);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    // The fake keeps the record of a destroyed instance, so its old handle can still be looked up.
    EXPECT_TRUE(module_->Instance(first)->destroyed);
    const std::vector<nchost::FakeEntryCall> calls = module_->Calls();
    const auto created = std::find_if(calls.begin(), calls.end(), [](const nchost::FakeEntryCall& c) {
        return c.entry == nchost::kEntryCreate;
    });
    const auto destroyed = std::find_if(calls.begin(), calls.end(), [first](const nchost::FakeEntryCall& c) {
        return c.entry == nchost::kEntryDestroy && c.handle == first;
    });
    // Both searches must succeed before the positions are compared, because an end iterator would
    // give a position that belongs to no call.
    ASSERT_NE(created, calls.end());
    ASSERT_NE(destroyed, calls.end());
    EXPECT_LT(created - calls.begin(), destroyed - calls.begin());
}

// On this model the transport alone decides whether entry 0 is rebuilt, while other settings are
// read when a rebuild happens. The steps build on each other, each starting from the state the one
// before left behind.
TEST_F(Streams, MegaJpegRebuildsOnlyOnATransportChange) {
    NCDeviceHandle device = Device(kMegaJpeg);
    SetStream(device, 0, NC_CODEC_JPEG, "Web based");
    SetStream(device, 1, NC_CODEC_H264, "RTSP");  // entry 1 is never looked at
    EXPECT_THAT(Rebuilt(device), ElementsAre(0u));
    const uintptr_t first = module_->LiveHandle(0);

    Api().SetResolution("640x480", 0, device);
    Api().SetCodec(NC_CODEC_H264, 0, device);
    EXPECT_THAT(Rebuilt(device), IsEmpty());
    EXPECT_EQ(module_->LiveHandle(0), first) << "a resolution or codec change alone keeps the instance";

    // The codec goes back to JPEG first, because the transport change on the next line starts a
    // rebuild and this model streams JPEG only.
    Api().SetCodec(NC_CODEC_JPEG, 0, device);
    Api().SetProtocol("Motion Jpeg", 0, device);
    EXPECT_THAT(Rebuilt(device), ElementsAre(0u));
    EXPECT_EQ(Live(0)->creation.streamAddress, "/mjpg/1/video.mjpg");

    // JPEG has no stream over RTSP, so the pass removes the old instance and creates none in its
    // place.
    Api().SetProtocol("RTSP", 0, device);
    EXPECT_THAT(Rebuilt(device), IsEmpty());
    EXPECT_EQ(module_->LiveHandle(0), 0u) << "the slot is emptied and stays empty";
    // Connecting still succeeds with an empty slot.
    EXPECT_EQ(Api().Connect(device, 0), 0);
}

// The entries hold a set-up that streams on other models. The check covers the whole call log, so
// any entry call into the module would fail it, not just a creation.
TEST_F(Streams, SpeakerUpdateDataTouchesNothing) {
    NCDeviceHandle device = Device(kSpeaker);
    for (uint32_t i = 0; i < 4; ++i) SetStream(device, i, NC_CODEC_H264, "RTSP");
    EXPECT_EQ(Api().UpdateData(device), 0);
    EXPECT_THAT(module_->Calls(), IsEmpty());
}

TEST_F(Streams, MissingHostModuleLeavesTheSlotEmpty) {
    // A host without the "Web based" module.
    Api().SetProtInt(nullptr, nullptr, nullptr);
    // The order matters. The driver has been given null pointers before the old fake goes away, so
    // it holds none into a destroyed object, and the new fake is installed afterwards.
    module_.reset();
    module_ = std::make_unique<nchost::FakeProtocolModule>(std::vector<std::string>{"RTSP"});
    module_->Install(Api());

    NCDeviceHandle device = Device(kCamera);
    SetStream(device, 0, NC_CODEC_JPEG, "Web based");
    SetStream(device, 1, NC_CODEC_H264, "RTSP");
    EXPECT_EQ(Api().UpdateData(device), 0);
    EXPECT_EQ(module_->LiveHandle(0), 0u);
    // The failure on entry 0 does not end the pass; the entry behind it is still built.
    EXPECT_NE(module_->LiveHandle(1), 0u);
    // The host is asked once for the missing module and not again within the pass.
    EXPECT_EQ(module_->GetterCalls("Web based"), 1u);
    // With no instance in the slot there is nothing to send the request through, and the call
    // answers 3.
    EXPECT_EQ(Api().ForceKeyFrame(device, 0), 3);
}

// The two entries use different modules, "RTSP GStreamer" and "Web based", to show that the file
// does not depend on the kind of stream. It is set before UpdateData, which passes it on while it
// sets up each instance.
TEST_F(Streams, CommonTailHandsTheCertificateFileToEveryInstance) {
    NCDeviceHandle device = Device(kDome);
    SetStream(device, 0, NC_CODEC_H264, "RTSP/RTP over HTTPs");
    SetStream(device, 1, NC_CODEC_JPEG, "Web based");
    Api().SetSecureConn(device, 1, "/etc/ssl/device-ca.pem");
    Api().UpdateData(device);
    std::vector<std::string> files;
    for (const auto& call : module_->Calls(nchost::kEntrySetSecureParam)) files.push_back(call.text);
    EXPECT_THAT(files, ElementsAre("/etc/ssl/device-ca.pem", "/etc/ssl/device-ca.pem"));
}

TEST_F(Streams, SetResolutionRecordsWhetherTheCameraChoosesTheSize) {
    NCDeviceHandle device = Device(kCamera);
    // Entries run from 0 to 3, so index 4 is refused with 1.
    EXPECT_EQ(Api().SetResolution("640x480", 4, device), 1);
    struct Step {
        const char* resolution;
        std::string address;
    };
    // The order alternates between a given size and the camera's own, so each step has to overturn
    // what the previous one recorded. "0x0" counts as the camera's own size, just like "Camera
    // Settings".
    const Step steps[] = {
        {"640x480", "/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480"},
        {"Camera Settings", "/axis-cgi/jpg/image.cgi?camera=1"},
        {"High", "/axis-cgi/jpg/image.cgi?camera=1&resolution=3x3"},  // a named size is no own size
        {"0x0", "/axis-cgi/jpg/image.cgi?camera=1"},
    };
    SetStream(device, 0, NC_CODEC_JPEG, "Web based");
    for (const Step& s : steps) {
        SCOPED_TRACE(s.resolution);
        EXPECT_EQ(Api().SetResolution(s.resolution, 0, device), 0);
        // The additional information does not appear in a snapshot address, so raising it leaves
        // the expected texts as they are.
        Api().SetAddInfo(Api().GetAddInfo(0, device) + 1, 0, device);  // a change, so the entry is rebuilt
        Api().UpdateData(device);
        ASSERT_TRUE(Live(0).has_value());
        EXPECT_EQ(Live(0)->creation.streamAddress, s.address);
    }
}

// ---- Key frames ----

class KeyFrames : public Streams {
protected:
    void SetUp() override {
        Streams::SetUp();
        StartDevice();
        ScriptedDevice().Install(*sim_);
    }
    // Compares the whole request target, so camera 1 is not mistaken for a longer number that
    // begins with 1. It counts what the log holds, so tests clear the log before the call they
    // measure.
    size_t RestartRequests(const std::string& camera) const {
        const std::vector<std::string> targets = Targets();
        return static_cast<size_t>(std::count(targets.begin(), targets.end(),
                                              "/axis-cgi/mpeg4/restart_stream.cgi?camera=" + camera));
    }
};

// No Connect is made here, so the device has not been probed and is still in polling mode.
// Encoders ask for their video channel, 2 + 1 = 3, while cameras, domes and the Mega Jpeg camera
// ask for 1 even with channel 2 set. The Mega Jpeg case has no instance on entry 1, which shows
// that the request does not need one.
TEST_F(KeyFrames, Mpeg4EntriesAskTheDeviceInPollingMode) {
    struct Case {
        int model;
        uint32_t videoChannel;
        std::string camera;
    };
    const Case cases[] = {{kCamera, 2, "1"}, {kDome, 2, "1"}, {kEncoders, 2, "3"}, {k360, 0, "1"}, {kMegaJpeg, 2, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelName(c.model));
        NCDeviceHandle device = Device(c.model, c.videoChannel);
        SetStream(device, 1, NC_CODEC_MPEG4, "RTSP");
        Api().UpdateData(device);
        sim_->ClearLog();
        EXPECT_EQ(Api().ForceKeyFrame(device, 1), 0);
        EXPECT_EQ(RestartRequests(c.camera), 1u);
        EXPECT_EQ(module_->Count(nchost::kEntrySendMsg), 0u);
        Quit(device);
    }
}

// After a probe that chose event mode an MPEG-4 entry still asks the device, never its stream.
TEST_F(KeyFrames, Mpeg4EntriesAskTheDeviceAlsoInEventMode) {
    struct Case {
        int model;
        uint32_t videoChannel;
        std::string camera;
    };
    const Case cases[] = {{kCamera, 2, "1"}, {kDome, 2, "1"}, {kEncoders, 2, "3"}, {k360, 0, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ModelName(c.model));
        NCDeviceHandle device = Device(c.model, c.videoChannel);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        SetStream(device, 1, NC_CODEC_MPEG4, "RTSP");
        Api().UpdateData(device);
        ASSERT_EQ(Api().Connect(device, 0), 0);  // firmware 9.80: event mode
        ASSERT_EQ(Api().ForceKeyFrame(device, 0), 0);
        // Proves that the probe really chose event mode. Without this check the MPEG-4 result
        // below could come from polling mode and would show nothing new.
        ASSERT_EQ(module_->Count(nchost::kEntrySendMsg), 1u) << "the H.264 stream asks in event mode";
        // Removes the H.264 message just counted, so the zero expected below speaks for entry 1
        // alone.
        module_->ClearCalls();
        sim_->ClearLog();

        EXPECT_EQ(Api().ForceKeyFrame(device, 1), 0);
        EXPECT_EQ(RestartRequests(c.camera), 1u);
        EXPECT_EQ(module_->Count(nchost::kEntrySendMsg), 0u);
        Quit(device);
    }
}

// The answer depends on whether the device replied, not on what it said: a 404 still gives 0,
// while a stopped device gives 3. UpdateData is not called, as the request goes to the device and
// not through a stream.
TEST_F(KeyFrames, Mpeg4RestartAnyStatusCountsAndAFailedRequestAnswers3) {
    NCDeviceHandle device = Device(kCamera);
    SetStream(device, 0, NC_CODEC_MPEG4, "RTSP");
    sim_->SetRoute("GET", "/axis-cgi/mpeg4/restart_stream.cgi", devicesim::MakeAnswer(404, "text/plain", "No\n"));
    EXPECT_EQ(Api().ForceKeyFrame(device, 0), 0);
    sim_->Stop();
    EXPECT_EQ(Api().ForceKeyFrame(device, 0), 3);
}

TEST_F(KeyFrames, EventModeSendsTheKeyMessageThroughTheStream) {
    NCDeviceHandle device = Device(kCamera);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    SetStream(device, 1, NC_CODEC_JPEG, "Motion Jpeg");
    SetStream(device, 2, NC_CODEC_STREAM_PROFILE, "RTSP");
    SetStream(device, 3, NC_CODEC_H264, "Web based");  // no instance
    Api().UpdateData(device);

    // Not probed yet: polling mode.
    EXPECT_EQ(Api().ForceKeyFrame(device, 0), 3);
    ASSERT_EQ(Api().Connect(device, 0), 0);  // firmware 9.80: event mode

    // 6 is told apart from the 0 and 3 that ForceKeyFrame gives elsewhere, so seeing it proves
    // that the module's answer is passed through unchanged.
    module_->SetAnswer(nchost::kEntrySendMsg, 6);
    sim_->ClearLog();
    EXPECT_EQ(Api().ForceKeyFrame(device, 0), 6) << "the module's answer";
    EXPECT_EQ(Api().ForceKeyFrame(device, 2), 6);
    EXPECT_EQ(Api().ForceKeyFrame(device, 1), 3) << "JPEG streams have no key frames to ask for";
    EXPECT_EQ(Api().ForceKeyFrame(device, 3), 3) << "no instance";
    EXPECT_EQ(Api().ForceKeyFrame(device, 4), 3);
    // In event mode none of these five calls may fall back to a request to the device, not even
    // those that answer 3.
    EXPECT_THAT(Targets(), IsEmpty());

    const std::vector<nchost::FakeEntryCall> sent = module_->Calls(nchost::kEntrySendMsg);
    // Just entries 0 and 2 have sent something. The other three calls must fail before they reach
    // the module.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].handle, module_->LiveHandle(0));
    EXPECT_EQ(sent[0].words[1], 14u);
    // The explicit length keeps the terminating NUL in the expected text. Built from the literal
    // alone, the string would stop after 13 characters and not match.
    EXPECT_EQ(sent[0].text, std::string("AXIS-FORCEKEY", 14));
    EXPECT_EQ(sent[1].handle, module_->LiveHandle(2));
}

// Every streaming model asks with the same 14 bytes: the 13 characters and their terminating NUL.
TEST_F(KeyFrames, EveryModelInEventModeSendsTheSameKeyMessage) {
    for (int model : {kCamera, kDome, kEncoders, k360}) {
        SCOPED_TRACE(ModelName(model));
        // The fake is shared by all models in this loop, and the check below expects exactly one
        // message for the current one.
        module_->ClearCalls();
        NCDeviceHandle device = Device(model, 1);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        Api().UpdateData(device);
        sim_->SetRoute("GET", RotationPath("1"), devicesim::MakeAnswer(200, "text/plain", "x=0\n"));
        ASSERT_EQ(Api().Connect(device, 0), 0);
        // No answer is set for the module in this test, so its default of 0 comes back.
        EXPECT_EQ(Api().ForceKeyFrame(device, 0), 0);
        const std::vector<nchost::FakeEntryCall> sent = module_->Calls(nchost::kEntrySendMsg);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].handle, module_->LiveHandle(0));
        EXPECT_EQ(sent[0].words[1], 14u);
        EXPECT_EQ(sent[0].text, std::string("AXIS-FORCEKEY", 14));
        Quit(device);
    }
}

// The host sets transports on its own thread while UpdateData builds the stream addresses from them
// under the device mutex; transport texts longer than a small-string buffer make a racing copy read
// freed memory. The camera's and the Mega Jpeg camera's set-ups both read the entries.
TEST_F(Streams, TransportsSetWhileUpdateDataBuildsFromThem) {
    for (int model : {kCamera, kMegaJpeg}) {
        SCOPED_TRACE(ModelName(model));
        NCDeviceHandle device = Device(model);
        SetStream(device, 0, NC_CODEC_JPEG, "Motion Jpeg");
        SetStream(device, 1, NC_CODEC_H264, "RTSP/RTP over HTTP");
        // The setter takes text i % 4 for entry i % 2. Entry 0 thus alternates between "Motion
        // Jpeg" and "Web based", and entry 1 between the HTTP transport and the unknown name. Each
        // entry gets a different text every time, so the passes keep finding changes to act on.
        const char* const transports[] = {"Motion Jpeg", "RTSP/RTP over HTTP", "Web based", "an unknown transport name"};
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> writes{0};
        // The lambda holds references to the locals of this loop body, so the thread must be
        // joined before they go out of scope.
        std::thread setter([&] {
            for (uint64_t i = 0; !stop.load(); ++i) {
                Api().SetProtocol(transports[i % 4], uint32_t(i % 2), device);
                ++writes;
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        uint64_t rounds = 0;
        // All three conditions must be met to stop: 200 ms have passed, 50 passes have run and 50
        // writes were made. The counts keep a slow or busy machine from ending the loop before the
        // two threads have overlapped.
        while (std::chrono::steady_clock::now() < until || rounds < 50 || writes.load() < 50) {
            // An expectation, not an assertion. An assertion would return from the test with the
            // thread still running, and destroying a joinable std::thread ends the process.
            EXPECT_EQ(Api().UpdateData(device), 0);
            ++rounds;
        }
        stop = true;
        // Once the thread has ended nothing can overwrite entry 0 any more, so the transport set
        // next is the one the last pass reads.
        setter.join();
        SetStream(device, 0, NC_CODEC_JPEG, "Motion Jpeg");
        EXPECT_EQ(Api().UpdateData(device), 0);
        const auto live = Live(0);
        ASSERT_TRUE(live.has_value());
        // Motion JPEG is served by the "Web based" module. Whichever text the setter wrote last,
        // the final pass must leave a proper instance on entry 0, either a new one or one that
        // already fits.
        EXPECT_EQ(live->module, "Web based");
        Quit(device);
    }
}

}  // namespace
}  // namespace axistest
