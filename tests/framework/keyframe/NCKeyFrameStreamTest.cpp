// Key-frame verdicts and picture sizes on streams from real encoders, against what ffprobe reports
// for the same streams (the build encodes them; see streams.cmake).
#include "NCKeyFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CBitReader.h"
#include "H264Builder.h"
#include "KeyframeStreams.h"

namespace {

using kftest::ExactBuffer;

const char* const kStreams[] = {
    "h264-baseline-1920x1080.h264", "h264-baseline-1280x720.h264", "h264-baseline-352x288.h264",
    "h264-baseline-1918x1078.h264", "h264-high-1920x1080.h264",    "h264-high-1280x720.h264",
    "h264-high-352x288.h264",       "h264-high-1918x1078.h264",    "h264-interlaced-1920x1080.h264",
    "h264-sar4x3-1440x1080.h264",   "h264-sar64x45-720x576.h264",  "h264-high444-352x288.h264",
    "h264-high422-1918x1078.h264",  "h264-avcintra100-1920x1080.h264", "h264-avcintra50-1440x1080.h264",
    "h264-aud-1280x720.h264",
    "h265-closedgop-1920x1080.h265", "h265-closedgop-352x288.h265", "mpeg4-352x288.m4v",
    "mpeg4-bframes-1280x720.m4v",   "mjpeg-352x288.mjpeg",         "mjpeg-1918x1078.mjpeg",
};

std::string StreamPath(const std::string& name) { return std::string(NC_KEYFRAME_STREAM_DIR) + "/" + name; }

// What the aspect fields must hold after an H.264 key frame whose parameter set gives this ratio.
void ExpectedDisplayAspect(const kfstreams::ProbeStream& s, uint16_t* w, uint16_t* h) {
    int64_t x = int64_t(s.sarWidth) * s.width;
    int64_t y = int64_t(s.sarHeight) * s.height;
    if (x > 10000 || y > 10000) {
        x /= 100;
        y /= 100;
    }
    *w = uint16_t(x);
    *h = uint16_t(y);
}

class RealStream : public testing::TestWithParam<const char*> {};

TEST_P(RealStream, KeyFlagsAndSizesMatchFfprobe) {
    const std::string name = GetParam();
    const uint32_t codec = kfstreams::CodecOfFile(name);
    const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
    const std::vector<kfstreams::ProbePacket> packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
    const kfstreams::ProbeStream probe = kfstreams::ReadProbeStream(StreamPath(name) + ".stream");
    ASSERT_FALSE(stream.empty()) << "missing " << StreamPath(name) << " (is ffmpeg installed?)";
    ASSERT_GT(probe.width, 0u);

    // The cut must be the one ffprobe made, or the verdicts below compare different frames.
    const std::vector<kfstreams::Span> units = kfstreams::SplitAccessUnits(stream, codec);
    ASSERT_EQ(units.size(), packets.size());
    size_t keys = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(testing::Message() << name << " access unit " << i);
        if (codec == NC_CODEC_JPEG) {
            ASSERT_EQ(units[i].size, packets[i].size);  // ffprobe's positions are its read blocks here
        } else {
            ASSERT_EQ(kfstreams::StartCodePosition(stream, units[i].offset),
                      kfstreams::StartCodePosition(stream, packets[i].position));
        }
        const ExactBuffer frame(stream.data() + units[i].offset, units[i].size);
        NCFrameInfo info;
        std::memset(&info, 0, sizeof info);
        info.keyFlag = -1;
        info.codec = codec;
        EXPECT_EQ(NCIsKeyFrame(frame.data(), frame.size(), &info), packets[i].key ? 1 : 0);
        keys += packets[i].key;

        const bool sized = codec == NC_CODEC_JPEG || (codec == NC_CODEC_H264 && packets[i].key);
        EXPECT_EQ(info.width, sized ? probe.width : 0u);
        EXPECT_EQ(info.height, sized ? probe.height : 0u);
        uint16_t aspectWidth = 0, aspectHeight = 0;
        if (codec == NC_CODEC_H264 && packets[i].key) {
            ExpectedDisplayAspect(probe, &aspectWidth, &aspectHeight);
        }
        EXPECT_EQ(info.aspectWidth, aspectWidth);
        EXPECT_EQ(info.aspectHeight, aspectHeight);
    }
    // Every stream must show both verdicts, except the all-intra ones.
    EXPECT_GE(keys, 2u);
    if (codec != NC_CODEC_JPEG && name.find("avcintra") == std::string::npos) {
        EXPECT_LT(keys, units.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, RealStream, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// x265 with repeated headers opens every key access unit with its VPS, not with the IDR slice, which
// is why a leading VPS or SPS counts as a key frame.
TEST(RealStreamShape, X265KeyFramesOpenWithTheVps) {
    for (const char* name : {"h265-closedgop-1920x1080.h265", "h265-closedgop-352x288.h265"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(name));
        const auto packets = kfstreams::ReadProbePackets(StreamPath(name) + ".packets");
        const auto units = kfstreams::SplitAccessUnits(stream, NC_CODEC_H265);
        ASSERT_EQ(units.size(), packets.size());
        for (size_t i = 0; i < units.size(); ++i) {
            if (packets[i].key) {
                ASSERT_GE(units[i].size, 5u);
                EXPECT_EQ((stream[units[i].offset + 4] >> 1) & 0x3F, 32) << "unit " << i;
            }
        }
    }
}

// The parameter sets the encoders wrote, so that the size checks above are known to cover High 4:4:4
// Predictive (profile_idc 244) and the scaling matrices that AVC-Intra carries in its parameter set.
TEST(RealStreamShape, ParameterSetsCoverTheProfilesUnderTest) {
    struct Case {
        const char* name;
        uint32_t profileIdc;
        uint64_t chromaFormatIdc;
        bool scalingMatrix;
    };
    const Case cases[] = {
        {"h264-high-1920x1080.h264", 100, 1, false},
        {"h264-high444-352x288.h264", 244, 3, false},
        {"h264-high422-1918x1078.h264", 122, 2, false},
        {"h264-avcintra100-1920x1080.h264", 122, 2, true},
        {"h264-avcintra50-1440x1080.h264", 110, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = kfstreams::ReadFile(StreamPath(c.name));
        size_t sps = 0;
        while (sps + 4 < stream.size() &&
               !(stream[sps] == 0 && stream[sps + 1] == 0 && stream[sps + 2] == 1 && (stream[sps + 3] & 0x1F) == 7)) {
            ++sps;
        }
        ASSERT_LT(sps + 4, stream.size());
        CBitReader reader(stream.data() + sps + 4, uint32_t(stream.size() - sps - 4));
        EXPECT_EQ(reader.ReadBits(8), c.profileIdc);
        reader.SkipBits(16);
        reader.SkipUe();
        EXPECT_EQ(reader.ReadUe(), c.chromaFormatIdc);
        if (c.chromaFormatIdc == 3) {
            reader.SkipBits(1);
        }
        reader.SkipUe();
        reader.SkipUe();
        reader.SkipBits(1);
        EXPECT_EQ(reader.ReadBit() == 1, c.scalingMatrix);
    }
}

}  // namespace
