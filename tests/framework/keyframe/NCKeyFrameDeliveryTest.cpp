// The encoded test streams delivered the way a camera's frames arrive: one access unit at a time from
// a fake protocol module into the plug-in's video callback, through the exported interface of the
// test-model library (loaded with dlopen), to the host's video callback. What the host receives must
// carry ffprobe's key-frame verdict and picture size, and the frame bytes themselves, not a copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KeyframeStreams.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

namespace {

// Filled by OnVideo on every call, so the fields describe the latest frame only, while calls
// counts all of them. The data pointer is kept for comparison with the module's buffer.
struct Received {
    size_t calls = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t streamIndex = -1;
    NCFrameInfo info{};
};

// The address of the test's Received is registered as the user value and comes back here as the
// first argument. The frame info is copied by value, so the test can examine it after the
// delivering call has returned.
uint32_t NC_STDCALL OnVideo(uintptr_t second, const uint8_t* data, uint32_t length, uintptr_t, uint64_t,
                            NCFrameInfo* info, int32_t streamIndex, uintptr_t) {
    Received* r = reinterpret_cast<Received*>(second);
    ++r->calls;
    r->data = data;
    r->length = length;
    r->streamIndex = streamIndex;
    r->info = *info;
    return 0;
}

std::string StreamPath(const std::string& name) { return std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name; }

// Loaded on first use and then shared by all cases in the process, so whatever a case installs in
// the library has to be undone in TearDown.
nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

// How the host configured the stream entry: no resolution, or the stream's own (a 1920x1080 stream
// then gets its 1920:1080 display aspect from the video callback before the key-frame test).
enum class Resolution { Unset, Stream };

struct DeliveryCase {
    const char* stream;
    const char* transport;  // "RTSP": the video callback; "Web based": the frame callback
    Resolution resolution;
};

// gtest finds this overload by argument-dependent lookup and prints it for a failing case instead
// of the raw bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.stream << " over " << c.transport; }

// gtest accepts only letters, digits and underscores here and requires unique names.
// "mjpeg-352x288.mjpeg" over "Web based" becomes mjpeg_352x288_mjpeg_Web_based; the _sized suffix
// separates two cases that differ only in resolution.
std::string CaseName(const testing::TestParamInfo<DeliveryCase>& info) {
    std::string n = std::string(info.param.stream) + "_" + info.param.transport +
                    (info.param.resolution == Resolution::Stream ? "_sized" : "");
    for (char& ch : n) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

class Delivery : public testing::TestWithParam<DeliveryCase> {
protected:
    void SetUp() override {
        const nchost::PluginExports& api = Library().Api();
        module_ = std::make_unique<nchost::FakeProtocolModule>();
        module_->Install(api);
        auto create = reinterpret_cast<TestModel_Create_Fn>(Library().Symbol("TestModel_Create"));
        ASSERT_NE(create, nullptr);
        device_ = create(7, "root", "pass", 80, "10.0.0.9");
        ASSERT_NE(device_, nullptr);
    }
    // Runs even if an assertion in SetUp failed, hence the null checks. The order counts: the
    // device quits while the module is still installed, the faults are read afterwards so that
    // they cover the shutdown, and the interface is unset before the module object is destroyed.
    void TearDown() override {
        const nchost::PluginExports& api = Library().Api();
        if (device_ != nullptr) api.Quit(device_);
        if (module_) {
            // The streamed message is evaluated only on failure, so front() is never called on an
            // empty list.
            EXPECT_TRUE(module_->Faults().empty()) << module_->Faults().front();
        }
        api.SetProtInt(nullptr, nullptr, nullptr);
        module_.reset();
    }

    std::unique_ptr<nchost::FakeProtocolModule> module_;
    NCDeviceHandle device_ = nullptr;
};

TEST_P(Delivery, HostReceivesFfprobesVerdictAndSize) {
    const DeliveryCase& c = GetParam();
    const std::string name = c.stream;
    const uint32_t codec = kfstreams::CodecOfFile(name);
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
    const kfstreams::ProbeStream probe = kfstreams::ReadProbeStream(StreamPath(name) + ".stream");
    ASSERT_FALSE(stream.empty()) << "missing " << StreamPath(name);
    const auto units = kfstreams::SplitAccessUnits(stream, codec);
    // Unit i is judged by packet i below, so equal counts are what keep that index valid and the
    // pairing meaningful.
    ASSERT_EQ(units.size(), packets.size());

    const nchost::PluginExports& api = Library().Api();
    Received received;
    api.SetVideoClbk(&OnVideo, 0, reinterpret_cast<uintptr_t>(&received), device_);
    ASSERT_EQ(api.SetProtocol(c.transport, 0, device_), 1);
    ASSERT_EQ(api.SetCodec(codec, 0, device_), 0);
    const std::string size = std::to_string(probe.width) + "x" + std::to_string(probe.height);
    ASSERT_EQ(api.SetResolution(c.resolution == Resolution::Stream ? size.c_str() : "", 0, device_), 0);
    ASSERT_EQ(api.UpdateData(device_), 0);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);

    const uint32_t setWidth = c.resolution == Resolution::Stream ? probe.width : 0;
    const uint32_t setHeight = c.resolution == Resolution::Stream ? probe.height : 0;
    // Compared as text, since comparing two char pointers would compare addresses.
    const bool webBased = std::string(c.transport) == "Web based";
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(testing::Message() << name << " access unit " << i);
        const uint8_t* frame = stream.data() + units[i].offset;
        const uint32_t length = uint32_t(units[i].size);
        const size_t callsBefore = received.calls;
        if (webBased) {
            ASSERT_TRUE(module_->DeliverStreamData(handle, frame, length, 0, codec).has_value());
        } else {
            // As a module hands a frame over: key flag undecided, every other field 0, codec from the
            // stream entry.
            NCFrameInfo info{};
            info.keyFlag = -1;
            ASSERT_TRUE(module_->DeliverVideo(handle, frame, length, &info, 0).has_value());
        }
        // The host callback has to run exactly once, before the delivering call returns.
        ASSERT_EQ(received.calls, callsBefore + 1);
        EXPECT_EQ(received.data, frame) << "the host must get the module's bytes, not a copy";
        EXPECT_EQ(received.length, length);
        EXPECT_EQ(received.streamIndex, 0);
        const NCFrameInfo& got = received.info;
        EXPECT_EQ(got.codec, codec);
        EXPECT_EQ(got.keyFlag, packets[i].key ? 1 : 0);

        // The picture's own size is expected on every JPEG frame but only on H.264 key frames.
        // Other frames keep the configured size, or 0 when none was set.
        const bool sized = codec == NC_CODEC_JPEG || (codec == NC_CODEC_H264 && packets[i].key);
        EXPECT_EQ(got.width, sized ? probe.width : setWidth);
        EXPECT_EQ(got.height, sized ? probe.height : setHeight);
        uint16_t aspectWidth = 0, aspectHeight = 0;
        if (codec == NC_CODEC_H264 && packets[i].key) {
            // With a probe line of 720,576,64:45 the products are 46080 and 25920; both exceed
            // 10000, so 460:259 is expected.
            kfstreams::ExpectedDisplayAspect(probe, &aspectWidth, &aspectHeight);
        } else if (!webBased && setWidth == 1920 && setHeight == 1080) {
            // Expected for H.264 frames without the key flag and for other codecs; on an H.264 key
            // frame the ratio from the stream takes precedence.
            aspectWidth = 1920;
            aspectHeight = 1080;
        }
        EXPECT_EQ(got.aspectWidth, aspectWidth);
        EXPECT_EQ(got.aspectHeight, aspectHeight);
    }
}

std::vector<DeliveryCase> Cases() {
    std::vector<DeliveryCase> cases;
    for (const char* name : kfstreams::kAllStreams) {
        cases.push_back({name, "RTSP", Resolution::Unset});
        if (kfstreams::CodecOfFile(name) == NC_CODEC_JPEG) {
            cases.push_back({name, "Web based", Resolution::Unset});
        }
    }
    // The three 1920x1080 streams reach the 1920:1080 expectation; the other three sizes must not
    // trigger it.
    for (const char* name : {"h264-high-1920x1080.h264", "h264-interlaced-1920x1080.h264",
                             "h264-sar4x3-1440x1080.h264", "h265-closedgop-1920x1080.h265", "mpeg4-352x288.m4v",
                             "mjpeg-352x288.mjpeg"}) {
        cases.push_back({name, "RTSP", Resolution::Stream});
    }
    cases.push_back({"mjpeg-1918x1078.mjpeg", "Web based", Resolution::Stream});
    return cases;
}

// Cases() needs no stream file, because the codec comes from the name; a missing file fails only
// the cases that use it.
INSTANTIATE_TEST_SUITE_P(RealStreams, Delivery, testing::ValuesIn(Cases()), CaseName);

}  // namespace
